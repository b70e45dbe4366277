/* Compares two channel files of int16 values.
 * Usage: ddc_compare A B
 * Prints one line: "identical", or how many values differ and by how much.
 * Exit status: 0 identical; 1 not identical but every value within 1 LSB and
 * at most 0.1 % of them differing; 2 otherwise (sizes differ, a file is
 * missing, or the differences are larger). */
#include <stdint.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s A B\n", argv[0]);
        return 2;
    }
    FILE* a = fopen(argv[1], "rb");
    FILE* b = fopen(argv[2], "rb");
    if (a == NULL || b == NULL) {
        printf("%s: cannot open\n", a == NULL ? argv[1] : argv[2]);
        return 2;
    }
    static int16_t x[65536], y[65536];
    long long total = 0, differing = 0, firstDiff = -1;
    int maxDiff = 0;
    for (;;) {
        const size_t n = fread(x, 2, 65536, a);
        const size_t m = fread(y, 2, 65536, b);
        if (n != m) {
            printf("sizes differ (after %lld values)\n", total + (long long)(n < m ? n : m));
            return 2;
        }
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) {
            const int d = x[i] > y[i] ? x[i] - y[i] : y[i] - x[i];
            if (d == 0) continue;
            if (firstDiff < 0) firstDiff = total + (long long)i;
            ++differing;
            if (d > maxDiff) maxDiff = d;
        }
        total += (long long)n;
    }
    fclose(a);
    fclose(b);
    if (differing == 0) {
        printf("identical, %lld values\n", total);
        return 0;
    }
    const double share = (double)differing / (double)total;
    printf("%lld of %lld values differ (%.4f %%), max |diff| %d LSB, first at value %lld\n", differing, total,
           100.0 * share, maxDiff, firstDiff);
    return (maxDiff <= 1 && share <= 0.001) ? 1 : 2;
}
