/* Writes a deterministic test recording: raw int16, I/Q pairs or real values,
 * a few tones plus noise from a fixed-seed generator.
 * Usage: ddc_make_recording OUT iq|real COUNT RATE [FREQ:AMPLITUDE ...]
 * COUNT is in I/Q pairs or real values. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_TONES 16

static uint32_t state = 12345u;

/* Uniform in [-1, 1), the same sequence everywhere. */
static double Uniform(void) {
    state = state * 1664525u + 1013904223u;
    return (double)(state >> 8) / 8388608.0 - 1.0;
}

static int16_t Clamp(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return (int16_t)lround(v);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s OUT iq|real COUNT RATE [FREQ:AMPLITUDE ...]\n", argv[0]);
        return 2;
    }
    const int iq = strcmp(argv[2], "iq") == 0;
    const long long count = atoll(argv[3]);
    const double rate = atof(argv[4]);
    double freq[MAX_TONES], amp[MAX_TONES];
    int tones = 0;
    for (int i = 5; i < argc && tones < MAX_TONES; ++i) {
        if (sscanf(argv[i], "%lf:%lf", &freq[tones], &amp[tones]) == 2) ++tones;
    }
    FILE* f = fopen(argv[1], "wb");
    if (f == NULL || count < 0 || rate <= 0) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    const double twoPi = 6.283185307179586;
    int16_t buf[8192];
    size_t fill = 0;
    for (long long n = 0; n < count; ++n) {
        double re = 300.0 * (Uniform() + Uniform() + Uniform());
        double im = 300.0 * (Uniform() + Uniform() + Uniform());
        for (int t = 0; t < tones; ++t) {
            /* The phase from the exact product modulo one cycle keeps long tones clean. */
            const double a = twoPi * fmod(freq[t] * (double)n / rate, 1.0);
            re += amp[t] * cos(a);
            im += amp[t] * sin(a);
        }
        buf[fill++] = Clamp(re);
        if (iq) buf[fill++] = Clamp(im);
        if (fill >= 8190 || n + 1 == count) {
            if (fwrite(buf, 2, fill, f) != fill) return 1;
            fill = 0;
        }
    }
    return fclose(f) == 0 ? 0 : 1;
}
