// `ddc tune` and the wisdom `ddc run` loads.
#include "cli_test_util.h"

#include "spectral/ipps_tuning.h"

namespace ddc::cli::test {
namespace {

// Wisdom loaded by a run outlives the RunMain call, as the WisdomInUse check after it shows, so
// each test has to drop it before the next one plans.
class Tune : public ScratchDir {
protected:
    void TearDown() override {
        ddc::ipps::ForgetWisdom();  // later tests plan as by default
        ScratchDir::TearDown();
    }
};

TEST_F(Tune, SavedWisdomIsUsedAndAMissingFileIsRefused) {
    const std::string wisdom = Path("plans/fftw-wisdom");
    const Outcome tuned =
        RunMain({"tune", "--wisdom", wisdom, "--decimation", "131072", "--seconds-per-plan", "0.5", "-q"});
#if defined(DDC_FFT_FFTW)
    ASSERT_EQ(tuned.code, 0) << tuned.err;
    EXPECT_TRUE(fs::is_regular_file(wisdom));
    WriteRecording(Path("in.iq"), 2 * 100000);
    // The run uses the decimation that was just tuned, so the saved plans fit the transform it
    // needs.
    const Outcome run = RunMain({"run", Path("in.iq"), "-o", Path("out"), "--rate", "1M", "--iq", "--raw",
                                 "--wisdom", wisdom, "-q", "a:0:131072"});
    EXPECT_EQ(run.code, 0) << run.err;
    // Integer division makes this 0: 100000 pairs are less than one output sample at decimation
    // 131072. The file must exist but be empty.
    EXPECT_EQ(fs::file_size(Path("out/a.cs16")), 4u * (100000 / 131072));
    EXPECT_TRUE(ddc::ipps::WisdomInUse());
#else
    EXPECT_EQ(tuned.code, 0);
    EXPECT_NE(tuned.out.find("needs no tuning"), std::string::npos) << tuned.out;
#endif
    WriteRecording(Path("in2.iq"), 2 * 1000);
    const Outcome missing = RunMain({"run", Path("in2.iq"), "-o", Path("out2"), "--rate", "1M", "--iq",
                                     "--wisdom", Path("nowhere"), "a:0:8"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("wisdom"), std::string::npos) << missing.err;
    // Without --raw the output would be a.sigmf-data, so its absence shows the refusal came before
    // any channel data was written.
    EXPECT_FALSE(fs::exists(Path("out2/a.sigmf-data")));
}

TEST_F(Tune, InadmissibleFactorIsRefused) {
#if defined(DDC_FFT_FFTW)
    const Outcome o = RunMain({"tune", "--wisdom", Path("w"), "--decimation", "12"});
    EXPECT_EQ(o.code, 2);
    // A missing wisdom file also exits with 2, so the message is what tells the two refusals
    // apart.
    EXPECT_NE(o.err.find("decimation 12 is not admissible"), std::string::npos) << o.err;
#else
    GTEST_SKIP() << "the built-in FFT takes no tuning";
#endif
}

}  // namespace
}  // namespace ddc::cli::test
