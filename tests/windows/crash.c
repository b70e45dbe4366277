/* Writes through a null pointer: its test is WILL_FAIL, so it passes only if
 * the crash is seen as a failure (under Wine, a crash could exit 0 while the
 * crash debugger is on). With --no-crash it just exits 0. */
#include <stddef.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--no-crash") == 0) return 0;
    /* Both volatile: the compiler can neither see that p is null nor drop the store. */
    volatile int* volatile p = NULL;
    *p = 42;
    return 0;
}
