// The instruction-set choice: DDC_ISA and PinIsa are honoured where the
// processor can, fall back visibly where not, and the FFT and the kernels run
// what was chosen. The choice is made once per process, so every case runs in
// a fresh one (a death test in "threadsafe" style re-runs the binary).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "channelizer/kernels.h"
#include "platform/cpu.h"
#include "spectral/aligned.h"
#include "spectral/ipps.h"
#if DDC_FFT_BUILTIN
#include "spectral/fft_builtin.h"
#endif

namespace {

using ddc::cpu::Isa;

void SetIsaVariable(const char* value) {
#if defined(_WIN32)
    _putenv_s("DDC_ISA", value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv("DDC_ISA", value, 1);
    } else {
        unsetenv("DDC_ISA");
    }
#endif
}

// Runs body in a fresh process: it passes when body returns an empty string,
// and fails with the string otherwise.
void InFreshProcess(const std::function<std::string()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failure = body();
            if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
            std::exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Cpu, NamesParseBack) {
    for (Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) {
        Isa parsed = Isa::Avx2;
        EXPECT_TRUE(ddc::cpu::Parse(ddc::cpu::Name(isa), &parsed) && parsed == isa) << ddc::cpu::Name(isa);
    }
    Isa parsed = Isa::Scalar;
    for (const char* bad : {"", "AVX2", "avx", "sse4", "avx2 "}) {
        EXPECT_FALSE(ddc::cpu::Parse(bad, &parsed)) << bad;
    }
    EXPECT_TRUE(ddc::cpu::Supported(Isa::Scalar));
    EXPECT_TRUE(ddc::cpu::Supported(ddc::cpu::Best()));
}

struct ChoiceCase {
    const char* variable;  // DDC_ISA, or null when unset
    bool pin;              // PinIsa(pinned) before first use
    Isa pinned;
    Isa wanted;       // the form asked for (honoured where supported)
    bool valid;       // the request names a form
    const char* why;  // part of the reason given
};

class IsaChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(IsaChoice, IsHonouredOrFallsBackVisibly) {
    const ChoiceCase c = GetParam();
    InFreshProcess([c]() -> std::string {
        SetIsaVariable(c.variable);
        if (c.pin && !ddc::cpu::PinIsa(c.pinned)) return "PinIsa refused before first use";
        const ddc::cpu::IsaChoice& got = ddc::cpu::Chosen();
        const bool asked = (c.variable != nullptr && c.variable[0] != '\0') || c.pin;
        const bool can = c.valid && ddc::cpu::Supported(c.wanted);
        const Isa expected = asked && can ? c.wanted : ddc::cpu::Best();
        std::string failure;
        if (got.isa != expected) failure += std::string("ran ") + ddc::cpu::Name(got.isa) + "; ";
        if (got.pinned != asked) failure += "pinned wrong; ";
        if (got.honoured != (asked && can)) failure += "honoured wrong; ";
        if (got.why.find(c.why) == std::string::npos) failure += "why lacks '" + std::string(c.why) + "'; ";
        if (!asked && ddc::cpu::ChosenIsa() != ddc::cpu::Best()) failure += "not the best; ";
        return failure.empty() ? failure : failure + "why: " + got.why;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Requests, IsaChoice,
    ::testing::Values(ChoiceCase{nullptr, false, Isa::Scalar, Isa::Scalar, true, "best"},
                      ChoiceCase{"", false, Isa::Scalar, Isa::Scalar, true, "best"},
                      ChoiceCase{"sse2", false, Isa::Scalar, Isa::Sse2, true, "DDC_ISA=sse2"},
                      ChoiceCase{"scalar", false, Isa::Scalar, Isa::Scalar, true, "DDC_ISA=scalar"},
                      // Honoured on an AVX2 machine, a fallback elsewhere.
                      ChoiceCase{"avx2", false, Isa::Scalar, Isa::Avx2, true, "DDC_ISA=avx2"},
                      ChoiceCase{"AVX2", false, Isa::Scalar, Isa::Avx2, false, "not one of"},
                      ChoiceCase{"fast", false, Isa::Scalar, Isa::Scalar, false, "DDC_ISA=fast"},
                      // The pin wins over the variable.
                      ChoiceCase{"avx2", true, Isa::Sse2, Isa::Sse2, true, "pinned to sse2"},
                      ChoiceCase{nullptr, true, Isa::Scalar, Isa::Scalar, true, "pinned"}));

TEST(Cpu, ChoiceIsFixedOnceMade) {
    InFreshProcess([]() -> std::string {
        SetIsaVariable(nullptr);
        const Isa first = ddc::cpu::ChosenIsa();
        const Isa other = first == Isa::Scalar ? Isa::Sse2 : Isa::Scalar;
        if (ddc::cpu::PinIsa(other)) return "a pin after first use was accepted";
        if (!ddc::cpu::PinIsa(first)) return "a pin of the form in use was refused";
        if (ddc::cpu::ChosenIsa() != first) return "the choice changed";
        return "";
    });
}

// With SSE2 pinned, the library's own entry points (the FFT's init without an
// instruction set, the kernels' forms without one) give the SSE2 forms' bytes.
TEST(Cpu, PinnedSse2RunsTheSse2Forms) {
    if (!ddc::cpu::Supported(Isa::Sse2)) GTEST_SKIP() << "no SSE2 on this processor";
    InFreshProcess([]() -> std::string {
        SetIsaVariable(nullptr);
        if (!ddc::cpu::PinIsa(Isa::Sse2)) return "PinIsa refused";
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
#if DDC_FFT_BUILTIN
        for (int order : {12, 20}) {
            const int n = 1 << order;
            int specSize = 0, initSize = 0, workSize = 0;
            if (ippsFFTGetSize_C_32fc(order, IPP_FFT_NODIV_BY_ANY, 0, &specSize, &initSize, &workSize) !=
                ippStsNoErr) {
                return "GetSize failed";
            }
            ddc::AlignedArray<Ipp8u> chosenMem(ippsMalloc_8u(specSize)), sse2Mem(ippsMalloc_8u(specSize));
            ddc::AlignedArray<Ipp8u> work(ippsMalloc_8u(workSize));
            IppsFFTSpec_C_32fc* chosen = nullptr;
            IppsFFTSpec_C_32fc* sse2 = nullptr;
            if (ippsFFTInit_C_32fc(&chosen, order, IPP_FFT_NODIV_BY_ANY, 0, chosenMem.get(), nullptr) !=
                    ippStsNoErr ||
                ddc::fftb::InitComplexSpec(&sse2, order, IPP_FFT_NODIV_BY_ANY, sse2Mem.get(), Isa::Sse2) !=
                    ippStsNoErr) {
                return "Init failed";
            }
            if (std::strcmp(ddc::fftb::KernelName(chosen), "sse2") != 0) {
                return std::string("the FFT runs ") + ddc::fftb::KernelName(chosen);
            }
            ddc::AlignedArray<Ipp32fc> src(ippsMalloc_32fc(n)), a(ippsMalloc_32fc(n)), b(ippsMalloc_32fc(n));
            for (int k = 0; k < n; ++k) src[k] = Ipp32fc{u(rng), u(rng)};
            ippsFFTFwd_CToC_32fc(src.get(), a.get(), chosen, work.get());
            ippsFFTFwd_CToC_32fc(src.get(), b.get(), sse2, work.get());
            if (std::memcmp(a.get(), b.get(), sizeof(Ipp32fc) * n) != 0) {
                return "FFT of order " + std::to_string(order) + " differs from the SSE2 form";
            }
        }
#endif
        const int32_t n = 5000;
        std::vector<Ipp32fc> x(n);
        for (Ipp32fc& v : x) v = Ipp32fc{u(rng), u(rng)};
        std::vector<Ipp16sc> a(n), b(n);
        ddc::kernels::MixScaleConvert(x.data(), a.data(), n, 0.0123, 1e6, 777, 16.0);
        ddc::kernels::MixScaleConvert(Isa::Sse2, x.data(), b.data(), n, 0.0123, 1e6, 777, 16.0);
        if (std::memcmp(a.data(), b.data(), sizeof(Ipp16sc) * n) != 0) return "kernels differ";
        return "";
    });
}

}  // namespace
