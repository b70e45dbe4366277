// ddc run --isa: the pin of the instruction set, and the warnings when a pin
// or DDC_ISA cannot be honoured. The choice is made once per process, so the
// runs are separate processes of the built command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/app.h"
#include "platform/cpu.h"
#include "run/run.h"
#include "cli_test_util.h"

namespace ddc::cli::test {
namespace {

class IsaOption : public ScratchDir {
protected:
    // ddc run with DDC_ISA=variable (empty: unset) and the extra arguments.
    Outcome Run(const std::string& variable, const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {variable.empty() ? "-u" : "DDC_ISA=" + variable};
        if (variable.empty()) args.push_back("DDC_ISA");
        for (const std::string& a :
             {std::string(DDC_CLI_BINARY), std::string("run"), Path("rec.raw"), std::string("--rate"),
              std::string("10M"), std::string("--iq"), std::string("--raw"), std::string("-q"),
              std::string("-o"), Path(out), std::string("a:1M:8")}) {
            args.push_back(a);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgram("env", args, dir);
    }
};

TEST_F(IsaOption, PinsTheSetAndWarnsWhereItCannot) {
    WriteRecording(Path("rec.raw"), 2 * 300000);
    // A pin on the command line: honoured, nothing said, and the same bytes
    // as the same pin through the environment.
    const Outcome pinned = Run("fast", "pinned", {"--isa", "sse2"});
    ASSERT_EQ(pinned.code, 0) << pinned.err;
    EXPECT_EQ(pinned.err, "");
    const Outcome viaEnv = Run("sse2", "env", {});
    ASSERT_EQ(viaEnv.code, 0) << viaEnv.err;
    EXPECT_EQ(viaEnv.err, "");
    EXPECT_EQ(ReadFile(Path("pinned/a.cs16")), ReadFile(Path("env/a.cs16")));
    EXPECT_FALSE(ReadFile(Path("pinned/a.cs16")).empty());
    // An unknown DDC_ISA: the best set, with a warning naming the value.
    const Outcome unknown = Run("fast", "unknown", {});
    ASSERT_EQ(unknown.code, 0) << unknown.err;
    EXPECT_EQ(unknown.err.rfind("ddc: warning: DDC_ISA=fast is not one of avx2, sse2, scalar", 0), 0u)
        << unknown.err;
    // AVX2 where the processor lacks it: a warning; where it has it: silence.
    const Outcome avx2 = Run("", "avx2", {"--isa", "avx2"});
    ASSERT_EQ(avx2.code, 0) << avx2.err;
    if (ddc::cpu::Supported(ddc::cpu::Isa::Avx2)) {
        EXPECT_EQ(avx2.err, "");
    } else {
        EXPECT_NE(avx2.err.find("cannot run avx2"), std::string::npos) << avx2.err;
    }
}

TEST_F(IsaOption, UnknownSetIsAUsageError) {
    const Outcome o = RunMain({"run", Path("rec.raw"), "--isa", "avx512"});
    EXPECT_EQ(o.code, kExitBadInput);
    EXPECT_NE(o.err.find("avx512 not in {avx2,sse2,scalar}"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace ddc::cli::test
