/*
 * Export macro of the gnuradio-ddc library, as GNU Radio's own modules have
 * (GR_DDC_API: DDC_API is the C library's, in ddc.h).
 */

#ifndef INCLUDED_GR_DDC_API_H
#define INCLUDED_GR_DDC_API_H

#include <gnuradio/attributes.h>

#ifdef gnuradio_ddc_EXPORTS
#define GR_DDC_API __GR_ATTR_EXPORT
#else
#define GR_DDC_API __GR_ATTR_IMPORT
#endif

#endif /* INCLUDED_GR_DDC_API_H */
