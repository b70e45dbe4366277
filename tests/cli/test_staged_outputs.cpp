// The command's outputs: written beside their final names and put in place
// only when complete; given up without touching what was there before.
#include <gtest/gtest.h>

#include <set>

#include "run/staged_outputs.h"
#include "cli_test_util.h"
#include "platform/files.h"

namespace ddc::cli::test {
namespace {

class Staged : public ScratchDir {
protected:
    // The full set of names in the directory, so that a forgotten temporary shows up in a
    // comparison as well as a missing output.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
};

// Two outputs replace existing files: a is closed and committed, b is abandoned and discarded.
// Only a's pair may change.
TEST_F(Staged, CommitPutsDataThenMetadataInPlaceAndDiscardLeavesTheOldOnes) {
    WriteFile(Path("a.sigmf-data"), "old a");
    WriteFile(Path("a.sigmf-meta"), "old a meta");
    WriteFile(Path("b.sigmf-data"), "old b");
    WriteFile(Path("b.sigmf-meta"), "old b meta");
    {
        // With false, discarded data is not kept as a .partial file.
        StagedOutputs staged(false);
        Status why;
        auto a = staged.Stage(Path("a.sigmf-data"), why);
        auto b = staged.Stage(Path("b.sigmf-data"), why);
        ASSERT_TRUE(a && b) << why.Message();
        EXPECT_EQ(a->label(), Path("a.sigmf-data"));
        EXPECT_TRUE(a->Write("new a data", 10));
        EXPECT_TRUE(b->Write("new b", 5));
        EXPECT_EQ(Entries().size(), 6u) << "two temporaries beside the four files";
        // Nothing is replaced before the commit.
        EXPECT_EQ(ReadFile(Path("a.sigmf-data")), "old a");
        EXPECT_TRUE(a->Close().ok());
        b->Abandon();
        a.reset();  // the engine drops its sinks before the command commits
        b.reset();
        EXPECT_TRUE(staged.Commit(Path("a.sigmf-data"), Path("a.sigmf-meta"), "{new meta}").ok());
        // The empty string means that no partial file was kept; otherwise the path of that file is
        // returned.
        EXPECT_EQ(staged.Discard(Path("b.sigmf-data")), "");
        EXPECT_FALSE(staged.Commit(Path("b.sigmf-data"), "", "").ok()) << "a discarded output is gone";
    }
    EXPECT_EQ(ReadFile(Path("a.sigmf-data")), "new a data");
    EXPECT_EQ(ReadFile(Path("a.sigmf-meta")), "{new meta}");
    EXPECT_EQ(ReadFile(Path("b.sigmf-data")), "old b");
    EXPECT_EQ(ReadFile(Path("b.sigmf-meta")), "old b meta");
    EXPECT_EQ(Entries(),
              (std::set<std::string>{"a.sigmf-data", "a.sigmf-meta", "b.sigmf-data", "b.sigmf-meta"}));
}

TEST_F(Staged, FailedOrUnfinishedOutputsAreRemovedOrKeptAsPartial) {
    WriteFile(Path("x"), "old x");
    {
        // With true, the whole samples of an output that was never committed are kept under its
        // name plus .partial.
        StagedOutputs staged(true);
        Status why;
        auto x = staged.Stage(Path("x"), why);
        auto y = staged.Stage(Path("y"), why);
        auto empty = staged.Stage(Path("empty"), why);
        // The last argument is the sample size in bytes. The other outputs use the default of 4,
        // so x's 10 bytes are cut to 8, while these 19 are cut to 16.
        auto floats = staged.Stage(Path("f"), why, 8);  // cf32 samples
        ASSERT_TRUE(x && y && empty && floats);
        EXPECT_TRUE(empty->Write("abc", 3));      // not one whole sample: nothing to keep
        EXPECT_TRUE(x->Write("0123456789", 10));  // 2.5 samples
        EXPECT_TRUE(y->Write("abcd", 4));
        EXPECT_TRUE(floats->Write("0123456789abcdef012", 19));  // 2 samples and 3 bytes
        x->Abandon();
        // y is left to the destructor, as on an early return.
        EXPECT_EQ(staged.Discard(Path("x")), Path("x.partial"));
    }
    EXPECT_EQ(ReadFile(Path("x")), "old x");
    EXPECT_EQ(ReadFile(Path("x.partial")), "01234567") << "whole samples only";
    EXPECT_EQ(ReadFile(Path("y.partial")), "abcd");
    EXPECT_EQ(ReadFile(Path("f.partial")), "0123456789abcdef") << "whole samples of 8 bytes";
    // There is no empty.partial: its 3 bytes do not make one sample.
    EXPECT_EQ(Entries(), (std::set<std::string>{"x", "x.partial", "y.partial", "f.partial"}));

    StagedOutputs staged(false);
    Status why;
    // Stage does not create a missing directory; it returns null and puts the reason in why.
    EXPECT_EQ(staged.Stage(Path("missing/z"), why), nullptr);
    EXPECT_EQ(why.Message(),
              "cannot create a temporary file for " + Path("missing/z") + ": No such file or directory");
}

// A stale name is a dot, the output's file name, a dot, eight hexadecimal digits and .tmp.
TEST_F(Staged, StaleTemporariesOfOurOutputsOnlyAreRemoved) {
    const std::vector<std::string> stale = {".a.sigmf-data.0123abcd.tmp", ".a.sigmf-meta.ffffffff.tmp"};
    // Each name misses the pattern in one way: a g among the digits, another output's name, a
    // letter after .tmp, no leading dot, and seven digits instead of eight.
    const std::vector<std::string> others = {".a.sigmf-data.0123abcg.tmp", ".b.sigmf-data.0123abcd.tmp",
                                             ".a.sigmf-data.0123abcd.tmpx", "a.sigmf-data.0123abcd.tmp",
                                             ".a.sigmf-data.0123abc.tmp"};
    for (const auto& n : stale) WriteFile(Path(n), "x");
    for (const auto& n : others) WriteFile(Path(n), "x");
    // This name fits the pattern, but the entry is a symbolic link, so it must stay and is not
    // counted in the 2.
    fs::create_symlink(Path("elsewhere"), Path(".a.sigmf-data.00000000.tmp"));
    EXPECT_EQ(RemoveStaleTemporaries({Path("a.sigmf-data"), Path("a.sigmf-meta")}), 2);
    std::set<std::string> want(others.begin(), others.end());
    want.insert(".a.sigmf-data.00000000.tmp");
    EXPECT_EQ(Entries(), want);
}

}  // namespace
}  // namespace ddc::cli::test
