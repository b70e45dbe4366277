// Recordings in every format through the command: SigMF archives read in
// place, pipes, and the format flags and their refusals.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/sigmf_archive.h"
#include "cli_test_util.h"

namespace ddc::cli::test {
namespace {

std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// tar cf ARCHIVE -C DIR MEMBER...; true on success.
bool Tar(const std::string& archive, const fs::path& dir, const std::vector<std::string>& members) {
    std::string command = "tar cf " + Quote(archive) + " -C " + Quote(dir.string());
    for (const std::string& m : members) command += " " + Quote(m);
    return std::system(command.c_str()) == 0;
}

std::string Drain(engine::ByteSource& source, size_t chunk, Status& status) {
    engine::ChunkReader reader(source, 4, chunk);
    std::string all;
    for (;;) {
        const unsigned char* data = nullptr;
        size_t bytes = 0;
        status = reader.Next(data, bytes);
        if (!status || bytes == 0) break;
        all.append(reinterpret_cast<const char*>(data), bytes);
    }
    return all;
}

class Archive : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        if (!ArchivesSupported()) GTEST_SKIP() << "built without libarchive";
    }
};

// The layout SigMF describes (a folder named as the archive) with two
// recordings: listed in order, picked by full or short name, the metadata
// read whole and the data streamed across libarchive's blocks.
TEST_F(Archive, ListsPicksReadsAndStreams) {
    fs::create_directories(dir / "set");
    const std::string meta = SigmfMetaText("cu8", "2400000");
    const std::string data = Bytes(3 * 1048576 + 12345, 3);
    WriteFile(Path("set/a.sigmf-meta"), meta);
    WriteFile(Path("set/a.sigmf-data"), data);
    WriteFile(Path("set/b.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    WriteFile(Path("set/b.sigmf-data"), "xyzw");
    WriteFile(Path("set/README"), "not a recording");
    ASSERT_TRUE(Tar(Path("set.sigmf"), dir,
                    {"set/a.sigmf-meta", "set/README", "set/a.sigmf-data", "set/b.sigmf-data", "set/b.sigmf-meta"}));

    std::vector<ArchiveRecording> recordings;
    ASSERT_TRUE(ListArchive(Path("set.sigmf"), recordings).ok());
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(RecordingNames(recordings), "set/a, set/b");
    EXPECT_EQ(recordings[0].metaMember, "set/a.sigmf-meta");
    EXPECT_EQ(recordings[0].dataMember, "set/a.sigmf-data");
    EXPECT_EQ(recordings[0].dataBytes, static_cast<int64_t>(data.size()));
    EXPECT_EQ(PickRecording(recordings, ""), nullptr);
    EXPECT_EQ(PickRecording(recordings, "b"), &recordings[1]);
    EXPECT_EQ(PickRecording(recordings, "set/a"), &recordings[0]);
    EXPECT_EQ(PickRecording(recordings, "c"), nullptr);

    std::string text;
    ASSERT_TRUE(ReadArchiveMember(Path("set.sigmf"), "set/a.sigmf-meta", text).ok());
    EXPECT_EQ(text, meta);
    EXPECT_EQ(ReadArchiveMember(Path("set.sigmf"), "set/a.sigmf-meta", text, 10).code, Status::Code::Refused);

    std::unique_ptr<engine::ByteSource> source;
    ASSERT_TRUE(OpenArchiveMember(Path("set.sigmf"), "set/a.sigmf-data", source).ok());
    EXPECT_EQ(source->Size(), static_cast<int64_t>(data.size()));
    Status status;
    const std::string got = Drain(*source, 100000, status);
    EXPECT_TRUE(status.ok()) << status.Message();
    EXPECT_EQ(got.size(), data.size() / 4 * 4);
    EXPECT_TRUE(got == data.substr(0, got.size()));
}

// Members at the top level, one recording: the empty name picks it; a
// recording with metadata only is listed without data.
TEST_F(Archive, TopLevelMembersAndMissingData) {
    WriteFile(Path("r.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    WriteFile(Path("r.sigmf-data"), "abcd");
    WriteFile(Path("m.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    ASSERT_TRUE(Tar(Path("one.sigmf"), dir, {"./r.sigmf-meta", "./r.sigmf-data"}));
    ASSERT_TRUE(Tar(Path("nodata.sigmf"), dir, {"m.sigmf-meta"}));
    std::vector<ArchiveRecording> recordings;
    ASSERT_TRUE(ListArchive(Path("one.sigmf"), recordings).ok());
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].name, "r");
    EXPECT_EQ(PickRecording(recordings, ""), &recordings[0]);
    ASSERT_TRUE(ListArchive(Path("nodata.sigmf"), recordings).ok());
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].metaMember, "m.sigmf-meta");
    EXPECT_EQ(recordings[0].dataMember, "");
}

// What is not a whole tar: a missing file, a text file, an archive cut in the
// middle of its data member (an error while streaming, not a short end).
TEST_F(Archive, BrokenArchivesAreErrors) {
    std::vector<ArchiveRecording> recordings;
    Status missing = ListArchive(Path("none.sigmf"), recordings);
    EXPECT_EQ(missing.code, Status::Code::Open);
    WriteFile(Path("text.sigmf"), std::string(2000, 'x'));
    Status text = ListArchive(Path("text.sigmf"), recordings);
    EXPECT_EQ(text.code, Status::Code::Open);
    EXPECT_NE(text.Message().find("not a SigMF archive"), std::string::npos) << text.Message();

    WriteFile(Path("r.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    WriteFile(Path("r.sigmf-data"), Bytes(200000, 5));
    ASSERT_TRUE(Tar(Path("cut.sigmf"), dir, {"r.sigmf-meta", "r.sigmf-data"}));
    fs::resize_file(Path("cut.sigmf"), 100000);
    std::unique_ptr<engine::ByteSource> source;
    ASSERT_TRUE(OpenArchiveMember(Path("cut.sigmf"), "r.sigmf-data", source).ok());
    Status status;
    Drain(*source, 65536, status);
    EXPECT_EQ(status.code, Status::Code::Read) << status.Message();
    EXPECT_EQ(OpenArchiveMember(Path("cut.sigmf"), "other.sigmf-data", source).code, Status::Code::Open);
}

TEST(ArchivePath, SigmfExtensionOnly) {
    EXPECT_TRUE(IsSigmfArchivePath("x.sigmf"));
    EXPECT_TRUE(IsSigmfArchivePath("dir/X.SigMF"));
    EXPECT_FALSE(IsSigmfArchivePath("x.sigmf-meta"));
    EXPECT_FALSE(IsSigmfArchivePath("x.sigmf-data"));
    EXPECT_FALSE(IsSigmfArchivePath(".sigmf"));
    EXPECT_FALSE(IsSigmfArchivePath("dir/.sigmf"));
}

}  // namespace
}  // namespace ddc::cli::test
