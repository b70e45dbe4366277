/* A C program that uses the installed library: the header compiles as C, the
 * library links and loads, and a refused call gives its sentinel. */
#include <ddc.h>
#include <stdio.h>

int main(void) {
    DDConverter* h = InitDDC("/nonexistent/ddc-consumer-input", 10000000, true, ".");
    if (h != NULL) {
        FreeDDC(h);
        return 1;
    }
    FreeDDC(NULL);
    puts("ddc consumer: ok");
    return 0;
}
