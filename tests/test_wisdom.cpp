// The optional FFT wisdom of the primitives layer (spectral/ipps_tuning.h).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "spectral/fft.h"
#include "spectral/ipps_tuning.h"
#include "support/files.h"
#include "support/model.h"

#if defined(DDC_FFT_FFTW)
#include <fftw3.h>
#endif

namespace {

using testfiles::TempDir;

#if defined(DDC_FFT_FFTW)

// True when FFTW can make the measured plan of this inverse from wisdom alone:
// the very problem an engine asks for (in place, FFTW-aligned planning arrays).
bool WisdomHoldsInverse(int order) {
    const int n = 1 << order;
    fftwf_complex* a = fftwf_alloc_complex(static_cast<size_t>(n));
    // With FFTW_WISDOM_ONLY the planner returns null instead of measuring when no wisdom fits the
    // problem, so the null test below is the answer. The flags, direction and in-place layout are
    // part of what is looked up.
    fftwf_plan p = fftwf_plan_dft_1d(n, a, a, FFTW_BACKWARD, FFTW_MEASURE | FFTW_WISDOM_ONLY);
    const bool held = p != nullptr;
    if (p != nullptr) fftwf_destroy_plan(p);
    fftwf_free(a);
    return held;
}

// Builds a fresh engine on each call, so calling it twice also repeats the planning. The input
// must hold no more than 2^order values; the result is not divided by the length.
std::vector<Ipp32fc> InverseOf(int order, const std::vector<Ipp32fc>& in) {
    ddc::IfeCTCFFT fft;
    EXPECT_EQ(fft.Init(order, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast), ippStsNoErr);
    ddc::AlignedArray<Ipp32fc> a(ippsMalloc_32fc(1 << order));
    std::memcpy(a.get(), in.data(), sizeof(Ipp32fc) * in.size());
    fft.InverseInPlace(a.get());
    return std::vector<Ipp32fc>(a.get(), a.get() + in.size());
}

TEST(Wisdom, TunedPlansAreSavedLoadedAndUsedByLaterEngines) {
    TempDir dir;
    const std::string path = dir / "ddc.wisdom";
    ddc::ipps::TuneOptions options;
    options.forwardOrder = -1;  // the large transforms take minutes to measure
    // Order 8 is left out between the two, so that the checks below have a size without wisdom.
    options.inverseOrders = {7, 9};
    std::vector<int> seen;
    options.progress = [&](const char*, int order) { seen.push_back(order); };
    ASSERT_TRUE(ddc::ipps::TuneAndSaveWisdom(path.c_str(), options));
    EXPECT_EQ(seen, (std::vector<int>{7, 9}));
    EXPECT_GT(testfiles::SizeOf(path), 0);
    EXPECT_TRUE(ddc::ipps::WisdomInUse());

    // Tuning leaves its wisdom in the process. It has to go first, or the checks after LoadWisdom
    // would pass without the file being read.
    ddc::ipps::ForgetWisdom();
    EXPECT_FALSE(ddc::ipps::WisdomInUse());
    EXPECT_FALSE(WisdomHoldsInverse(9));

    ASSERT_TRUE(ddc::ipps::LoadWisdom(path.c_str()));
    EXPECT_TRUE(ddc::ipps::WisdomInUse());
    EXPECT_TRUE(WisdomHoldsInverse(7));
    EXPECT_TRUE(WisdomHoldsInverse(9));
    EXPECT_FALSE(WisdomHoldsInverse(8));  // not tuned: engines fall back to estimate

    // Engines made with the wisdom: a correct transform, the same bits each time.
    const int order = 9, n = 1 << order;
    std::vector<Ipp32fc> in(n);
    std::vector<model::cd> x(n);
    for (int i = 0; i < n; ++i) {
        // Fixed values, so runs are repeatable: i = 3 gives 111 % 101 - 50 = -40 and 33 % 13 = 7.
        in[i] = Ipp32fc{static_cast<float>((i * 37) % 101 - 50), static_cast<float>((i * 11) % 13)};
        x[i] = model::cd(in[i].re, in[i].im);
    }
    const auto first = InverseOf(order, in), second = InverseOf(order, in);
    EXPECT_EQ(std::memcmp(first.data(), second.data(), sizeof(Ipp32fc) * n), 0);
    // +1 is the sign of the exponent in FFTW's backward transform.
    model::Fft(x, +1);
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(first[i].re, x[i].real(), 1e-2) << i;
        ASSERT_NEAR(first[i].im, x[i].imag(), 1e-2) << i;
    }
    // The untuned order still has to work: with 256 ones as input, bin 0 is their undivided sum,
    // 256.
    EXPECT_EQ(InverseOf(8, std::vector<Ipp32fc>(256, Ipp32fc{1, 0}))[0].re, 256.0f);
    ddc::ipps::ForgetWisdom();  // the other tests plan by estimate
}

TEST(Wisdom, FilesThatAreNotWisdomAreRefused) {
    TempDir dir;
    testfiles::WriteBytes(dir / "junk", "not wisdom at all\n");
    // No file, a file with other content, and a directory.
    for (const std::string& path : {dir / "missing", dir / "junk", dir.path()}) {
        EXPECT_FALSE(ddc::ipps::LoadWisdom(path.c_str())) << path;
    }
    EXPECT_FALSE(ddc::ipps::LoadWisdom(nullptr));
    EXPECT_FALSE(ddc::ipps::WisdomInUse());
    ddc::ipps::TuneOptions nothing;
    nothing.forwardOrder = -1;
    // One small transform keeps the tuning short; the save fails because the directory does not
    // exist.
    nothing.inverseOrders = {6};
    EXPECT_FALSE(ddc::ipps::TuneAndSaveWisdom((dir / "no-such-dir/ddc.wisdom").c_str(), nothing));
    // FFTW's wisdom belongs to the whole process, so anything gathered before the failed save
    // would reach later tests.
    ddc::ipps::ForgetWisdom();
}

#else

TEST(Wisdom, BuiltinBackendHasNothingToTune) {
    TempDir dir;
    EXPECT_FALSE(ddc::ipps::TuneAndSaveWisdom((dir / "w").c_str()));
    EXPECT_FALSE(ddc::ipps::LoadWisdom((dir / "w").c_str()));
    EXPECT_FALSE(ddc::ipps::WisdomInUse());
    // The refused tuning must not leave even an empty file behind.
    EXPECT_FALSE(testfiles::Exists(dir / "w"));
}

#endif

}  // namespace
