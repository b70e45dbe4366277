// The baseline FFT with the primitives layer's entry points, for
// ddc_bench_host_base (bench_fft links it beside today's, without them).
#define DDC_FFT_BASELINE_EXPORTS 1
// Its specification types hold the copy's file-local head, as the copy means.
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#include "bench/fft_baseline/ipps_builtin.cpp"
