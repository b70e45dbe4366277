/* The public header compiles as C99 and its functions link from C. */
#include "ddc.h"

#include <stddef.h>

int ddc_c_header_smoke(void);

int ddc_c_header_smoke(void) {
    DDConverter* h = InitDDC(NULL, 0, false, NULL);
    bool added = AddSignal(h, "x", 0, 8);
    bool ran = Start(h);
    FreeDDC(h);
    return (h == NULL && !added && !ran) ? 0 : 1;
}
