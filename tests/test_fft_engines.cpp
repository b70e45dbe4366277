#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "spectral/fft.h"

namespace {

TEST(FftEngine, NewEngineHoldsNothingAndDeletesCleanly) {
    std::unique_ptr<ddc::IfeFFT> never = std::make_unique<ddc::IfeRTCFFT>();
    ddc::IfeCTCFFT e;
    EXPECT_EQ(e.specSize, 0);
    EXPECT_EQ(e.initSize, 0);
    EXPECT_EQ(e.workSize, 0);
    EXPECT_EQ(e.specMem, nullptr);
    EXPECT_EQ(e.initMem, nullptr);
    EXPECT_EQ(e.workMem, nullptr);
    EXPECT_EQ(e.spec, nullptr);
    never.reset();  // no Init: nothing to free
}

// Buffers the size query reports as 0 stay null and are passed on as null.
TEST(FftEngine, ZeroSizedBuffersStayNullAndTransformsWork) {
    for (int order : {0, 1, 5, 12}) {
        ddc::IfeCTCFFT e;
        ASSERT_EQ(e.Init(order, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast), ippStsNoErr) << order;
        EXPECT_NE(e.spec, nullptr);
        EXPECT_EQ(e.initMem == nullptr, e.initSize == 0);
        EXPECT_EQ(e.workMem == nullptr, e.workSize == 0);
        const int n = 1 << order;
        ddc::AlignedArray<Ipp32fc> a(ippsMalloc_32fc(n));
        for (int i = 0; i < n; ++i) a[i] = Ipp32fc{static_cast<float>(i % 7) - 3, static_cast<float>(i % 5)};
        std::vector<Ipp32fc> before(a.get(), a.get() + n);
        ASSERT_EQ(e.ForwardInPlace(a.get()), ippStsNoErr);
        // Unscaled forward: bin 0 is the plain sum.
        double sumRe = 0;
        for (const Ipp32fc& v : before) sumRe += v.re;
        EXPECT_NEAR(a[0].re, sumRe, 1e-3 * n);
        ASSERT_EQ(e.InverseInPlace(a.get()), ippStsNoErr);  // divided by n: back to the start
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(a[i].re, before[i].re, 1e-5) << order << " " << i;
            ASSERT_NEAR(a[i].im, before[i].im, 1e-5) << order << " " << i;
        }
    }
}

}  // namespace
