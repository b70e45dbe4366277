// The floor of every whole run: read the recording in 64 MiB chunks, convert
// it into overlapping blocks and run the one forward transform per block
// through the same FFT layer as the library, and nothing else.
//
//   ddc_bench_floor iq|real INPUT [WISDOM]
//   ddc_bench_floor ifft ORDER COUNT [WISDOM]   the channel groups' transform alone
//
// Prints one result line for ddc_bench_host report. With WISDOM, the FFT layer
// first loads that wisdom file (the library's own fast-plan path).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/jobs.h"
#include "spectral/aligned.h"
#include "spectral/fft.h"
#include "spectral/ipps_tuning.h"
#include "spectral/real_forward.h"

namespace {

constexpr int32_t kReadValues = 33554432;  // 64 MiB of int16

template <class T>
T* Check(T* p) {
    if (p == nullptr) {
        std::fprintf(stderr, "out of memory\n");
        std::exit(1);
    }
    return p;
}

// I/Q: blocks of 2^23 pairs overlapping by 2^18, in-place complex transform.
int64_t RunIQ(std::FILE* in) {
    const int32_t n = 1 << 23, l = 1 << 18;
    ddc::AlignedArray<Ipp16s> raw(Check(ippsMalloc_16s(kReadValues)));
    ddc::AlignedArray<Ipp32fc> block(Check(ippsMalloc_32fc(n)));
    ddc::AlignedArray<Ipp32fc> kept(Check(ippsMalloc_32fc(l)));
    ippsZero_32fc(block.get(), n);
    ddc::IfeCTCFFT fft;
    if (fft.Init(23, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast) != ippStsNoErr) std::exit(1);
    int32_t fill = 0;
    int64_t transforms = 0;
    for (;;) {
        const size_t got = std::fread(raw.get(), 4, kReadValues / 2, in);
        if (got == 0) break;
        const Ipp16s* src = raw.get();
        int32_t count = static_cast<int32_t>(got);
        while (count > 0) {
            const int32_t take = std::min(count, n - fill);
            Ipp32fc* dst = block.get() + fill;
            for (int32_t i = 0; i < take; ++i) {
                dst[i].re = static_cast<float>(src[2 * i]);
                dst[i].im = static_cast<float>(src[2 * i + 1]);
            }
            src += 2 * static_cast<ptrdiff_t>(take);
            count -= take;
            fill += take;
            if (fill < n) break;
            std::memcpy(kept.get(), block.get() + n - l, sizeof(Ipp32fc) * l);
            fft.ForwardInPlace(block.get());
            ++transforms;
            std::memcpy(block.get(), kept.get(), sizeof(Ipp32fc) * l);
            fill = l;
        }
    }
    ippsZero_32fc(block.get() + fill, n - fill);  // the zero-padded last block
    fft.ForwardInPlace(block.get());
    return transforms + 1;
}

// Real: blocks of 2^24 values overlapping by 2^19, the real transform the
// producer runs (in place, through the half-length complex transform).
int64_t RunReal(std::FILE* in) {
    const int32_t n = 1 << 24, l = 1 << 19;
    ddc::AlignedArray<Ipp16s> raw(Check(ippsMalloc_16s(kReadValues)));
    ddc::AlignedArray<Ipp32f> block(Check(ippsMalloc_32f(n + 2)));
    ddc::AlignedArray<Ipp32f> kept(Check(ippsMalloc_32f(l)));
    ippsZero_32f(block.get(), n + 2);
    ddc::RealForward fft(24);
    int32_t fill = 0;
    int64_t transforms = 0;
    for (;;) {
        const size_t got = std::fread(raw.get(), 2, kReadValues, in);
        if (got == 0) break;
        const Ipp16s* src = raw.get();
        int32_t count = static_cast<int32_t>(got);
        while (count > 0) {
            const int32_t take = std::min(count, n - fill);
            Ipp32f* dst = block.get() + fill;
            for (int32_t i = 0; i < take; ++i) dst[i] = static_cast<float>(src[i]);
            src += take;
            count -= take;
            fill += take;
            if (fill < n) break;
            std::memcpy(kept.get(), block.get() + n - l, sizeof(Ipp32f) * l);
            fft.Transform(block.get());
            ++transforms;
            std::memcpy(block.get(), kept.get(), sizeof(Ipp32f) * l);
            fill = l;
        }
    }
    ippsZero_32f(block.get() + fill, n - fill);
    fft.Transform(block.get());
    return transforms + 1;
}

}  // namespace

// The reference of the channel cost: count inverse transforms of 2^order
// points in place, unscaled, as a channel group runs them; the time of the
// transforms alone (fresh data copied in between, untimed).
int RunInverse(int order, int count) {
    const int32_t m = 1 << order;
    ddc::IfeCTCFFT fft;
    if (fft.Init(order, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast) != ippStsNoErr) return 1;
    ddc::AlignedArray<Ipp32fc> work(Check(ippsMalloc_32fc(m)));
    std::vector<Ipp32fc> fresh(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) {
        fresh[i] = Ipp32fc{static_cast<float>((i * 7919) % 2001 - 1000),
                           static_cast<float>((i * 104729) % 2001 - 1000)};
    }
    double seconds = 0;
    for (int k = 0; k < count; ++k) {
        std::memcpy(work.get(), fresh.data(), sizeof(Ipp32fc) * m);
        const auto t0 = std::chrono::steady_clock::now();
        fft.InverseInPlace(work.get());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::printf("ifft%d %.4f %ld 0 0\n", order, seconds, bench::PeakRssKiB());
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "ifft") == 0) {
        if (argc >= 5 && !ddc::ipps::LoadWisdom(argv[4])) return 1;
        return RunInverse(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    if (argc < 3 || (std::strcmp(argv[1], "iq") != 0 && std::strcmp(argv[1], "real") != 0)) {
        std::fprintf(stderr,
                     "usage: ddc_bench_floor iq|real INPUT [WISDOM]\n"
                     "       ddc_bench_floor ifft ORDER COUNT [WISDOM]\n");
        return 2;
    }
    const bool iq = std::strcmp(argv[1], "iq") == 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (argc >= 4 && !ddc::ipps::LoadWisdom(argv[3])) {
        std::fprintf(stderr, "cannot load wisdom %s\n", argv[3]);
        return 1;
    }
    std::FILE* in = std::fopen(argv[2], "rb");
    if (in == nullptr) return 1;
    const int64_t transforms = iq ? RunIQ(in) : RunReal(in);
    std::fclose(in);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Budget: the read buffer and the block (as the producers hold them).
    const long long budget = (64 + 64) * 1024;
    std::printf("%s %.4f %ld %lld %lld\n", iq ? "floor-iq" : "floor-real", seconds, bench::PeakRssKiB(),
                static_cast<long long>(bench::kRecordingSamples), budget);
    std::fprintf(stderr, "%lld transforms\n", static_cast<long long>(transforms));
    return 0;
}
