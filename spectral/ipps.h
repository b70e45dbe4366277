// Signal-processing primitives used by the library: aligned sample memory,
// zeroing, and power-of-two FFTs (complex, and real with CCS packing).
//
// The names and calling conventions are those of the classic ipps interface,
// so the engines above read like the code they replace; the implementation is
// our own, with two interchangeable backends chosen at build time
// (DDC_FFT=fftw: FFTW3 single precision; DDC_FFT=builtin: our own transform).
//
// Contract shared by both backends:
//  - orders 0..24 (length 2^order); other orders give ippStsFftOrderErr;
//  - flag IPP_FFT_DIV_INV_BY_N: forward unscaled, inverse divided by the length;
//    IPP_FFT_NODIV_BY_ANY: neither scaled. Other flags give ippStsFftFlagErr;
//  - hint is accepted and ignored;
//  - every array passed to a transform must come from ippsMalloc_* (64-byte
//    aligned); in-place calls take one array, out-of-place calls two that
//    do not overlap;
//  - the same input gives the same output bits in every run and process;
//  - specifications are independent: two of them may be used on two threads
//    at once (one specification is used by one thread at a time).
#pragma once

#include <stdint.h>

typedef unsigned char Ipp8u;
typedef int16_t Ipp16s;
typedef float Ipp32f;
typedef struct {
    Ipp16s re, im;
} Ipp16sc;
typedef struct {
    Ipp32f re, im;
} Ipp32fc;
typedef int IppStatus;

enum {
    ippStsNoErr = 0,
    ippStsSizeErr = -6,
    ippStsNullPtrErr = -8,
    ippStsMemAllocErr = -9,
    ippStsFftOrderErr = -15,
    ippStsFftFlagErr = -16,
    ippStsMisalignedBuf = -17,
};

enum {
    IPP_FFT_DIV_FWD_BY_N = 1,
    IPP_FFT_DIV_INV_BY_N = 2,
    IPP_FFT_DIV_BY_SQRTN = 4,
    IPP_FFT_NODIV_BY_ANY = 8,
};

enum { ippAlgHintNone = 0, ippAlgHintFast = 1, ippAlgHintAccurate = 2 };

// Alignment of every block from the allocator, in bytes.
enum { kIppAlignment = 64 };

// Largest transform order supported (2^24 points).
enum { kIppMaxFFTOrder = 24 };

typedef struct IppsFFTSpec_C_32fc IppsFFTSpec_C_32fc;
typedef struct IppsFFTSpec_R_32f IppsFFTSpec_R_32f;

#ifdef __cplusplus
extern "C" {
#endif

// Aligned allocation; len is an element count (> 0). Contents undefined.
// Null when len <= 0 or memory is exhausted.
Ipp8u* ippsMalloc_8u(int len);
Ipp16s* ippsMalloc_16s(int len);
Ipp16sc* ippsMalloc_16sc(int len);
Ipp32f* ippsMalloc_32f(int len);
Ipp32fc* ippsMalloc_32fc(int len);
// Releases a block from any ippsMalloc_*; null is a no-op.
void ippsFree(void* ptr);

IppStatus ippsZero_32f(Ipp32f* dst, int len);
IppStatus ippsZero_32fc(Ipp32fc* dst, int len);

// Byte sizes of the specification, the initialisation buffer and the work
// buffer for a transform of 2^order points. A size of 0 means "not needed"
// and the matching pointer may then be null.
IppStatus ippsFFTGetSize_C_32fc(int order, int flag, int hint, int* specSize, int* initSize, int* workSize);
IppStatus ippsFFTGetSize_R_32f(int order, int flag, int hint, int* specSize, int* initSize, int* workSize);

// Builds the specification inside specMem (which must stay allocated while the
// specification is used; releasing it with ippsFree releases everything the
// specification holds). initMem may be released after the call.
IppStatus ippsFFTInit_C_32fc(IppsFFTSpec_C_32fc** spec, int order, int flag, int hint, Ipp8u* specMem,
                             Ipp8u* initMem);
IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** spec, int order, int flag, int hint, Ipp8u* specMem,
                            Ipp8u* initMem);

// Complex transforms of 2^order points, natural order in and out.
IppStatus ippsFFTFwd_CToC_32fc(const Ipp32fc* src, Ipp32fc* dst, const IppsFFTSpec_C_32fc* spec, Ipp8u* work);
IppStatus ippsFFTInv_CToC_32fc(const Ipp32fc* src, Ipp32fc* dst, const IppsFFTSpec_C_32fc* spec, Ipp8u* work);
IppStatus ippsFFTFwd_CToC_32fc_I(Ipp32fc* srcDst, const IppsFFTSpec_C_32fc* spec, Ipp8u* work);
IppStatus ippsFFTInv_CToC_32fc_I(Ipp32fc* srcDst, const IppsFFTSpec_C_32fc* spec, Ipp8u* work);

// Real transforms of 2^order points. The spectrum is in CCS form: bins 0 to
// 2^order/2 as (re, im) pairs, 2^order + 2 floats; the imaginary parts of bin
// 0 and bin 2^order/2 are 0. The out-of-place forms leave their source
// unchanged; the in-place forms need an array of 2^order + 2 floats.
IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec, Ipp8u* work);
IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec, Ipp8u* work);
IppStatus ippsFFTFwd_RToCCS_32f_I(Ipp32f* srcDst, const IppsFFTSpec_R_32f* spec, Ipp8u* work);
IppStatus ippsFFTInv_CCSToR_32f_I(Ipp32f* srcDst, const IppsFFTSpec_R_32f* spec, Ipp8u* work);

#ifdef __cplusplus
}
#endif
