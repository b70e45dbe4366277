/* An input over 4 GiB through the DLL: 2^31 + 12345 real values and an odd
 * trailing byte, all zero (a sparse file) except a tone in the last 2^20
 * values. Every channel must get floor(values / D) samples, and the tone must
 * come out at the end of the channel, where it stands in the input: a size or
 * offset kept in 32 bits would lose or misplace it.
 * Usage: ddc_large_input DIR (the file is created there and removed). */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ddc.h>

#define VALUES ((int64_t)2147483648 + 12345)
#define TONE_VALUES ((int64_t)1 << 20)
#define RATE 1000000
#define WIDE_D 4096
#define NARROW_D 262144

static int Fail(const char* what) {
    fprintf(stderr, "large_input: %s\n", what);
    return 1;
}

/* Sparse up to the tone: a seek past the end, then the tone and the odd byte.
 * (Sparse under Wine on a Linux file system; NTFS fills the gap with zeros,
 * so on Windows itself the test needs 4 GiB of disk.) */
static int MakeInput(const char* path) {
    FILE* f = fopen(path, "wb");
    if (f == NULL) return 0;
    int ok = _fseeki64(f, 2 * (VALUES - TONE_VALUES), SEEK_SET) == 0;
    static int16_t tone[TONE_VALUES];
    for (int64_t n = 0; n < TONE_VALUES; ++n) {
        /* 100020 Hz: 20 Hz inside the wide channel at 100 kHz. */
        tone[n] = (int16_t)lround(10000.0 * cos(6.283185307179586 * fmod(0.10002 * (double)n, 1.0)));
    }
    ok = ok && fwrite(tone, 2, TONE_VALUES, f) == TONE_VALUES && fputc(0x7f, f) != EOF;
    return fclose(f) == 0 && ok;
}

static int64_t SizeOf(const char* path) {
    struct _stat64 st;
    return _stat64(path, &st) == 0 ? (int64_t)st.st_size : -1;
}

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: ddc_large_input DIR");
    char in[1024], wide[1024], narrow[1024];
    snprintf(in, sizeof in, "%s/large-input.raw", argv[1]);
    snprintf(wide, sizeof wide, "%s/large-wide", argv[1]);
    snprintf(narrow, sizeof narrow, "%s/large-narrow", argv[1]);
    if (!MakeInput(in)) return Fail("cannot write the input");
    if (SizeOf(in) != 2 * VALUES + 1) return Fail("the input has the wrong size");

    int status = 0;
    DDConverter* h = InitDDC(in, RATE, false, argv[1]);
    if (h == NULL) {
        status = Fail("InitDDC refused the input");
    } else {
        if (!AddSignal(h, "large-wide", 100000, WIDE_D) || !AddSignal(h, "large-narrow", 200000, NARROW_D)) {
            status = Fail("AddSignal refused a channel");
        } else if (!Start(h)) {
            status = Fail("Start failed");
        }
        FreeDDC(h);
    }
    remove(in);
    if (status != 0) return status;

    if (SizeOf(narrow) != 4 * (VALUES / NARROW_D)) status = Fail("narrow channel: wrong length");
    const int64_t samples = VALUES / WIDE_D;
    if (SizeOf(wide) != 4 * samples) status = Fail("wide channel: wrong length");
    remove(narrow);
    if (status != 0) {
        remove(wide);
        return status;
    }

    /* Output sample j stands for input value j * D: the tone starts at
     * (VALUES - TONE_VALUES) / D; the filter spreads the edge over about 64
     * samples each way. */
    const int64_t edge = (VALUES - TONE_VALUES) / WIDE_D;
    int16_t* out = (int16_t*)malloc(4 * (size_t)samples);
    FILE* f = fopen(wide, "rb");
    const int read = f != NULL && out != NULL && fread(out, 4, (size_t)samples, f) == (size_t)samples;
    if (f != NULL) fclose(f);
    remove(wide);
    if (!read) {
        free(out);
        return Fail("cannot read the wide channel");
    }
    int quietMax = 0;
    double loudMin = 1e9;
    for (int64_t j = 0; j < samples; ++j) {
        const int re = out[2 * j], im = out[2 * j + 1];
        const double mag = sqrt((double)re * re + (double)im * im);
        if (j < edge - 100 && (abs(re) > quietMax || abs(im) > quietMax)) {
            quietMax = abs(re) > abs(im) ? abs(re) : abs(im);
        }
        if (j > edge + 100 && j < samples - 100 && mag < loudMin) loudMin = mag;
    }
    free(out);
    printf("large_input: %lld samples; before the tone max |x| %d, in it min |z| %.1f\n", (long long)samples,
           quietMax, loudMin);
    /* A real cosine of amplitude A gives A / 2 at its positive frequency. */
    if (quietMax > 1) return Fail("output before the tone is not silent");
    if (loudMin < 4000.0) return Fail("the tone is missing at the end");
    return 0;
}
