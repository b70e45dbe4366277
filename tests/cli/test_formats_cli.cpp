// Recordings in every format through the command: SigMF archives read in
// place, pipes, and the format flags and their refusals.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run/run.h"
#include "sigmf/sigmf_archive.h"
#include "cli_binary.h"
#include "cli_test_util.h"
#include "engine/formats.h"

namespace ddc::cli::test {
namespace {

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run and platform. The result may hold NUL bytes, so it must be handled by its size and not as a
// C string.
std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// tar cf ARCHIVE -C DIR MEMBER...; true on success.
bool Tar(const std::string& archive, const fs::path& dir, const std::vector<std::string>& members) {
    std::string command = "tar cf " + Quote(archive) + " -C " + Quote(dir.string());
    // Members go into the archive in the order given. Tests rely on this: to separate a
    // recording's two members, to place a link after its target, and to know where a header
    // starts.
    for (const std::string& m : members) command += " " + Quote(m);
    return std::system(command.c_str()) == 0;
}

// Reads the source to its end and returns the bytes, leaving the last status to the caller. An
// error and a normal end both stop the loop, and whatever arrived before an error is still
// returned, so callers must look at status to tell the two apart. The reader works in units of 4
// bytes and leaves out a final partial one.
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
        // The base runs first, as it prepares the scratch directory the tests use. A GTEST_SKIP
        // raised in SetUp keeps the test body from running, so the tests of this fixture need no
        // check of their own.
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
    // The length is no multiple of 512, of 4 or of the 100000-byte chunks read below, so the reads
    // do not line up with the archive's blocks and the end of the member falls inside a unit.
    const std::string data = Bytes(3 * 1048576 + 12345, 3);
    WriteFile(Path("set/a.sigmf-meta"), meta);
    WriteFile(Path("set/a.sigmf-data"), data);
    WriteFile(Path("set/b.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    WriteFile(Path("set/b.sigmf-data"), "xyzw");
    WriteFile(Path("set/README"), "not a recording");
    // The README stands between the two members of a, and b has its data ahead of its metadata.
    // Pairing therefore has to go by name; taking neighbours, or expecting metadata first, would
    // fail here.
    ASSERT_TRUE(
        Tar(Path("set.sigmf"), dir,
            {"set/a.sigmf-meta", "set/README", "set/a.sigmf-data", "set/b.sigmf-data", "set/b.sigmf-meta"}));

    std::vector<ArchiveRecording> recordings;
    ASSERT_TRUE(ListArchive(Path("set.sigmf"), recordings).ok());
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(RecordingNames(recordings), "set/a, set/b");
    EXPECT_EQ(recordings[0].metaMember, "set/a.sigmf-meta");
    EXPECT_EQ(recordings[0].dataMember, "set/a.sigmf-data");
    EXPECT_EQ(recordings[0].dataBytes, static_cast<int64_t>(data.size()));
    // An empty name picks a recording only when there is just one; with two it gives nullptr
    // instead of silently taking the first. The pointers returned point into the vector, so they
    // are good only while it stays unchanged.
    EXPECT_EQ(PickRecording(recordings, ""), nullptr);
    EXPECT_EQ(PickRecording(recordings, "b"), &recordings[1]);
    EXPECT_EQ(PickRecording(recordings, "set/a"), &recordings[0]);
    EXPECT_EQ(PickRecording(recordings, "c"), nullptr);

    std::string text;
    ASSERT_TRUE(ReadArchiveMember(Path("set.sigmf"), "set/a.sigmf-meta", text).ok());
    EXPECT_EQ(text, meta);
    // The last argument caps the size. A member longer than 10 bytes is refused outright, not cut
    // to fit, so a caller never gets half a metadata text with a good status.
    EXPECT_EQ(ReadArchiveMember(Path("set.sigmf"), "set/a.sigmf-meta", text, 10).code, Status::Code::Refused);

    std::unique_ptr<engine::ByteSource> source;
    ASSERT_TRUE(OpenArchiveMember(Path("set.sigmf"), "set/a.sigmf-data", source).ok());
    EXPECT_EQ(source->Size(), static_cast<int64_t>(data.size()));
    Status status;
    const std::string got = Drain(*source, 100000, status);
    EXPECT_TRUE(status.ok()) << status.Message();
    // Of the 3158073 bytes, 3158072 come back: the last one does not fill a unit of 4. Size()
    // above still reports the full length.
    EXPECT_EQ(got.size(), data.size() / 4 * 4);
    EXPECT_TRUE(got == data.substr(0, got.size()));
}

// Members at the top level, one recording: the empty name picks it; a
// recording with metadata only is listed without data.
TEST_F(Archive, TopLevelMembersAndMissingData) {
    WriteFile(Path("r.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    WriteFile(Path("r.sigmf-data"), "abcd");
    WriteFile(Path("m.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    // tar stores the leading ./ as part of the member names, and the recording must still be
    // listed as plain r.
    ASSERT_TRUE(Tar(Path("one.sigmf"), dir, {"./r.sigmf-meta", "./r.sigmf-data"}));
    ASSERT_TRUE(Tar(Path("nodata.sigmf"), dir, {"m.sigmf-meta"}));
    std::vector<ArchiveRecording> recordings;
    ASSERT_TRUE(ListArchive(Path("one.sigmf"), recordings).ok());
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].name, "r");
    EXPECT_EQ(PickRecording(recordings, ""), &recordings[0]);
    // The vector still holds the recording of one.sigmf. Expecting a single entry afterwards
    // checks that ListArchive replaces the contents and does not append to them.
    ASSERT_TRUE(ListArchive(Path("nodata.sigmf"), recordings).ok());
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].metaMember, "m.sigmf-meta");
    // A missing member is shown by an empty name; the recording is listed all the same, so that a
    // caller can say which data is missing.
    EXPECT_EQ(recordings[0].dataMember, "");
}

// What is not a whole tar: a missing file, a text file, an archive cut in the
// middle of its data member (an error while streaming, not a short end).
TEST_F(Archive, BrokenArchivesAreErrors) {
    std::vector<ArchiveRecording> recordings;
    Status missing = ListArchive(Path("none.sigmf"), recordings);
    EXPECT_EQ(missing.code, Status::Code::Open);
    // 2000 bytes are more than one 512-byte tar block, so the reader gets a full header's worth of
    // bytes and has to reject them for their content, not for their shortness.
    WriteFile(Path("text.sigmf"), std::string(2000, 'x'));
    Status text = ListArchive(Path("text.sigmf"), recordings);
    EXPECT_EQ(text.code, Status::Code::Open);
    EXPECT_NE(text.Message().find("not a SigMF archive"), std::string::npos) << text.Message();

    WriteFile(Path("r.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    WriteFile(Path("r.sigmf-data"), Bytes(200000, 5));
    ASSERT_TRUE(Tar(Path("cut.sigmf"), dir, {"r.sigmf-meta", "r.sigmf-data"}));
    // The two headers and the metadata take up a small part of the first 100000 bytes, so the cut
    // falls inside the 200000 bytes of data.
    fs::resize_file(Path("cut.sigmf"), 100000);
    std::unique_ptr<engine::ByteSource> source;
    // Opening still succeeds, because the member's header is whole. The damage comes to light only
    // while the data is read, so Drain must end with a Read error; treating it as the end of the
    // data would give a short recording without notice.
    ASSERT_TRUE(OpenArchiveMember(Path("cut.sigmf"), "r.sigmf-data", source).ok());
    Status status;
    Drain(*source, 65536, status);
    EXPECT_EQ(status.code, Status::Code::Read) << status.Message();
    EXPECT_EQ(OpenArchiveMember(Path("cut.sigmf"), "other.sigmf-data", source).code, Status::Code::Open);
}

// Members that tar writes with holes (--sparse, in each of its sparse
// forms) read as the file they came from: the holes as zeros, also a member
// that is all hole and one that ends in one.
TEST_F(Archive, SparseMembersReadAsTheFileTheyCameFrom) {
    WriteFile(Path("r.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    const std::string data = Bytes(5000, 9);
    // Each piece is an offset and a length, filled from the start of the 5000 random bytes, so no
    // length may exceed 5000. What lies between the pieces, up to size, remains a hole.
    struct Layout {
        const char* what;
        std::vector<std::pair<int64_t, size_t>> pieces;
        int64_t size;
    };
    // The second layout ends in a hole, as its last piece stops 1000 bytes past 6 MiB in a file of
    // 7 MiB. In the third, the last piece starts 4000 bytes before 4 MiB and ends exactly at the
    // end of the file.
    const std::vector<Layout> layouts = {
        {"all hole", {}, 8 << 20},
        {"data in holes", {{3 << 20, 5000}, {6 << 20, 1000}}, 7 << 20},
        {"data at both ends", {{0, 5000}, {(4 << 20) - 4000, 4000}}, 4 << 20}};
    for (const Layout& l : layouts) {
        // Emptying the file first drops the data of the previous layout; growing it then adds
        // nothing but zeros. Resizing alone would keep the old pieces in place.
        WriteFile(Path("r.sigmf-data"), "");
        fs::resize_file(Path("r.sigmf-data"), static_cast<uintmax_t>(l.size));
        {
            // Opening for both reading and writing keeps the file's size and holes, where writing
            // alone would truncate it. The enclosing block closes the stream, so the pieces are on
            // disk before the file is read back and archived.
            std::fstream f(Path("r.sigmf-data"), std::ios::in | std::ios::out | std::ios::binary);
            for (const auto& [at, n] : l.pieces) {
                f.seekp(at);
                f.write(data.data(), static_cast<std::streamsize>(n));
            }
        }
        const std::string file = ReadFile(Path("r.sigmf-data"));
        for (const char* form :
             {"--format=gnu", "--format=pax --sparse-version=0.1", "--format=pax --sparse-version=1.0"}) {
            SCOPED_TRACE(std::string(l.what) + ", " + form);
            // The form is left unquoted on purpose of the shell's word splitting: two of the three
            // hold two options each, and quoting would make them one unknown option.
            const std::string tar = std::string("tar --sparse ") + form + " -cf " + Quote(Path("s.sigmf")) +
                                    " -C " + Quote(dir.string()) + " r.sigmf-meta r.sigmf-data";
            ASSERT_EQ(std::system(tar.c_str()), 0);
            std::unique_ptr<engine::ByteSource> source;
            ASSERT_TRUE(OpenArchiveMember(Path("s.sigmf"), "r.sigmf-data", source).ok());
            // The size must be the file's full length with its holes, not the far smaller number
            // of bytes the archive stores for it.
            EXPECT_EQ(source->Size(), l.size);
            Status status;
            const std::string got = Drain(*source, 1 << 20, status);
            EXPECT_TRUE(status.ok()) << status.Message();
            EXPECT_TRUE(got == file) << got.size() << " bytes of " << file.size();
        }
    }
}

// A data member that tar itself reports (a header declaring fewer bytes than
// the member holds) or cannot give bytes (a link) is refused as what it is.
TEST_F(Archive, ShortHeaderAndLinkMembersAreNamedAsSuch) {
    WriteFile(Path("r.sigmf-meta"), SigmfMetaText("ci16_le", "1000"));
    WriteFile(Path("x.bin"), Bytes(4000, 2));
    // The header of r.sigmf-data says 1000 bytes, 4000 follow.
    fs::copy_file(Path("x.bin"), Path("r.sigmf-data"));
    ASSERT_TRUE(Tar(Path("short.sigmf"), dir, {"r.sigmf-meta", "r.sigmf-data"}));
    std::string bytes = ReadFile(Path("short.sigmf"));
    // A tar member is a 512-byte header followed by its content, padded to whole blocks. The
    // second header thus starts after one block plus the metadata rounded up: for 300 bytes of
    // metadata, 512 * (1 + 1) = 1024. The comparison below confirms the spot before anything there
    // is overwritten.
    const size_t header = 512 * (1 + (ReadFile(Path("r.sigmf-meta")).size() + 511) / 512);
    ASSERT_EQ(bytes.compare(header, 12, "r.sigmf-data"), 0);
    // The size field lies at byte 124 of the header and holds octal digits: eleven of them and a
    // NUL fill its 12 bytes, and 1000 is written as 00000001750.
    std::snprintf(&bytes[header + 124], 12, "%011o", 1000u);
    // The header's checksum is defined with its own 8 bytes counted as spaces, so they must be
    // blanked before the sum is taken. With a stale checksum the header would be rejected as
    // damaged and the test would not reach the size mismatch.
    std::memset(&bytes[header + 148], ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(bytes[header + i]);
    // Six digits and the NUL take 7 of the 8 bytes, and the last keeps the space set above, as tar
    // writes it. Six are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
    std::snprintf(&bytes[header + 148], 8, "%06o", sum);
    WriteFile(Path("short.sigmf"), bytes);
    fs::remove(Path("r.sigmf-data"));
    // Both names now refer to the same file. As x.bin is archived first, tar stores r.sigmf-data
    // merely as a link to it, with no data of its own.
    fs::create_hard_link(Path("x.bin"), Path("r.sigmf-data"));
    ASSERT_TRUE(Tar(Path("hard.sigmf"), dir, {"r.sigmf-meta", "x.bin", "r.sigmf-data"}));
    fs::remove(Path("r.sigmf-data"));
    fs::create_symlink("x.bin", Path("r.sigmf-data"));
    ASSERT_TRUE(Tar(Path("soft.sigmf"), dir, {"r.sigmf-meta", "x.bin", "r.sigmf-data"}));
    struct Case {
        const char* archive;
        std::string said;
    };
    for (const Case& c : {Case{"short.sigmf", "member holds more bytes than its header declares"},
                          Case{"hard.sigmf", "r.sigmf-data is a hard link to x.bin"},
                          Case{"soft.sigmf", "r.sigmf-data is a symbolic link to x.bin"}}) {
        Outcome o = RunMain({"run", Path(c.archive), "-o", Path("out"), "a:0:8"});
        EXPECT_EQ(o.code, 2) << c.archive;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        // The refusal must come before any output is created. The three cases share the directory
        // name, so one that creates it would make the later ones fail too.
        EXPECT_FALSE(fs::exists(Path("out")));
    }
}

// The number is odd, so it is no whole multiple of the decimations 8, 16 and 32 used below, and
// each run has leftover input at its end.
constexpr int64_t kSamples = 150001;  // samples of the test recordings: less than a block

using engine::Format;

// A tone and noise, in -0.9 .. 0.9 of full scale.
std::vector<double> Signal(size_t values, unsigned seed) {
    std::vector<double> x(values);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 0.05);
    // Neighbouring values share the time i / 2, and the odd ones are shifted by 1.3 radians, so
    // read as I/Q they form pairs of one tone. The clamp matters for Encode: noise has no bound,
    // and a value beyond full scale would overflow the narrow integer types.
    for (size_t i = 0; i < values; ++i)
        x[i] = std::max(-0.9,
                        std::min(0.9, 0.6 * std::cos(0.0123 * double(i / 2) + (i % 2) * 1.3) + noise(rng)));
    return x;
}

// The signal on the format's grid: the file's bytes, and the int16 values
// they stand for (which the int16 form of the same recording holds).
void Encode(Format f, const std::vector<double>& x, std::string& bytes, std::vector<int16_t>& values) {
    // Each branch has to set both the bytes in b and the matching q, because the tests convert
    // both files and expect equal output. The q must stand for the rounded value in the file, not
    // for the original v; otherwise the two recordings differ by the rounding error.
    const engine::FormatInfo& info = engine::Info(f);
    bytes.clear();
    values.clear();
    for (double v : x) {
        int16_t q = 0;
        unsigned char b[8];
        switch (info.element) {
            case engine::Element::Int16: {
                q = static_cast<int16_t>(std::lround(v * 32767));
                const uint16_t u = static_cast<uint16_t>(q);
                // Shifting picks the bytes by value, so the order written follows the format and
                // not the machine the test runs on.
                b[0] = static_cast<unsigned char>(info.bigEndian ? u >> 8 : u & 0xff);
                b[1] = static_cast<unsigned char>(info.bigEndian ? u & 0xff : u >> 8);
                break;
            }
            case engine::Element::Uint8: {
                // Unsigned bytes have their zero at 127.5, hence 32640 = 256 * 127.5. For v = 0.9,
                // 242.25 rounds to 242 and q is 256 * 242 - 32640 = 29312. The clamped signal
                // keeps u from 13 to 242, so it fits the byte.
                const long u = std::lround(v * 127.5 + 127.5);
                b[0] = static_cast<unsigned char>(u);
                q = static_cast<int16_t>(256 * u - 32640);
                break;
            }
            case engine::Element::Int8: {
                // The scale is 127 and not 128, which keeps the positive side within a signed
                // byte: 0.9 gives 114, and q is 256 * 114 = 29184.
                const long s8 = std::lround(v * 127);
                b[0] = static_cast<unsigned char>(static_cast<signed char>(s8));
                q = static_cast<int16_t>(256 * s8);
                break;
            }
            case engine::Element::Float32: {
                q = static_cast<int16_t>(std::lround(v * 32767));
                // Dividing a 16-bit integer by a power of two loses nothing in a float's 24-bit
                // significand, so the reader can get back exactly q. The signal is rounded to q
                // first for this reason; v itself would not lie on the int16 grid.
                const float fl = static_cast<float>(q / 32768.0);  // exact
                std::memcpy(b, &fl, 4);
                break;
            }
            case engine::Element::Float64: {
                q = static_cast<int16_t>(std::lround(v * 32767));
                const double d = q / 32768.0;
                std::memcpy(b, &d, 8);
                break;
            }
        }
        // Only the element's own width is taken from b, which is sized for the widest case, a
        // double. The rest of the buffer is unset for narrower elements.
        bytes.append(reinterpret_cast<const char*>(b), static_cast<size_t>(info.elementBytes));
        values.push_back(q);
    }
}

// Copies the values in the machine's own byte order. The results are read as ci16_le or ri16_le,
// so this presumes a little-endian host, as do the float cases of Encode.
std::string Int16Bytes(const std::vector<int16_t>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * 2);
}

// The spectrum of a real recording mirrors about zero, so a negative offset is used for I/Q alone.
// At 1 MS/s a real recording reaches 500 kHz, which leaves room for 300k at D = 16.
std::vector<std::string> SignalsFor(bool isIQ) {
    return isIQ ? std::vector<std::string>{"a:100k:8", "b:-230k:32"}
                : std::vector<std::string>{"a:100k:8", "b:300k:16"};
}

class Formats : public ScratchDir {
protected:
    // ddc run ARGS... -o DIR SIGNALS, in this process; the exit code.
    Outcome Run(std::vector<std::string> args, const std::string& out, bool isIQ) {
        args.insert(args.begin(), "run");
        // Blocks of 2^14 points (the command's hidden --block-order): the
        // formats' logic without the library's 32 MiB blocks.
        args.insert(args.end(), {"-o", Path(out), "--quiet", "--block-order", "14"});
        for (const std::string& s : SignalsFor(isIQ)) args.push_back(s);
        return RunMain(args);
    }
    // The outputs of two runs are the same bytes, and not empty.
    void ExpectSameOutputs(const std::string& a, const std::string& b, bool isIQ, const std::string& what) {
        // Both runs must have used SignalsFor with the same kind, as the file names are derived
        // from it.
        for (const std::string& s : SignalsFor(isIQ)) {
            const std::string name = s.substr(0, s.find(':')) + ".sigmf-data";
            const std::string x = ReadFile(Path(a + "/" + name)), y = ReadFile(Path(b + "/" + name));
            // Guards against two equally empty or stunted files passing as the same. The smallest
            // output expected is far above the bound: 150001 samples at D = 32 give 4687 samples,
            // or 18748 bytes.
            EXPECT_GT(x.size(), 1000u) << what << " " << name;
            EXPECT_TRUE(x == y) << what << ": " << name << " differs (" << x.size() << " and " << y.size()
                                << " bytes)";
        }
    }
};

// Every format: the recording on the format's grid, run as that format
// (named by --format, or by the extension where there is one) and as the
// same values in int16 first: the same output bytes.
TEST_F(Formats, EveryFormatGivesTheBytesOfItsInt16Form) {
    struct Case {
        Format format;
        const char* extension;  // picks the format with no --format; "" for none
    };
    const Case cases[] = {
        {Format::Ci16Le, ".cs16"},  {Format::Ci16Be, ""}, {Format::Ri16Le, ""},  {Format::Ri16Be, ""},
        {Format::Cu8, ".cu8"},      {Format::Ru8, ""},    {Format::Ci8, ".cs8"}, {Format::Ri8, ""},
        {Format::Cf32Le, ".cfile"}, {Format::Rf32Le, ""}, {Format::Cf64Le, ""},
    };
    for (const Case& c : cases) {
        const engine::FormatInfo& info = engine::Info(c.format);
        const std::string name = info.name;
        std::string bytes;
        std::vector<int16_t> values;
        // A complex format needs two values for each sample, so the sample count, and with it the
        // length of the output, is the same for both kinds.
        Encode(c.format, Signal(static_cast<size_t>(kSamples * (info.complex ? 2 : 1)), 11), bytes, values);
        WriteFile(Path(name + ".raw"), bytes);
        // The extension .int16 names no format, so the reference run depends on its --format alone
        // and cannot pick up the format under test.
        WriteFile(Path(name + ".int16"), Int16Bytes(values));
        const std::string int16 = info.complex ? "ci16_le" : "ri16_le";
        Outcome ref =
            Run({Path(name + ".int16"), "--rate", "1M", "--format", int16}, "ref-" + name, info.complex);
        ASSERT_EQ(ref.code, 0) << ref.err;
        Outcome got =
            Run({Path(name + ".raw"), "--rate", "1M", "--format", name}, "out-" + name, info.complex);
        ASSERT_EQ(got.code, 0) << name << ": " << got.err;
        ExpectSameOutputs("ref-" + name, "out-" + name, info.complex, name);
        if (*c.extension) {
            const std::string named = Path(std::string("rec") + c.extension);
            // The copy exists only for its name: the run on it has no --format, so the extension
            // is the one thing that can tell ddc how to read the bytes.
            fs::copy_file(Path(name + ".raw"), named, fs::copy_options::overwrite_existing);
            Outcome byName = Run({named, "--rate", "1M"}, "ext-" + name, info.complex);
            ASSERT_EQ(byName.code, 0) << name << ": " << byName.err;
            ExpectSameOutputs("ref-" + name, "ext-" + name, info.complex, std::string(c.extension));
        }
    }
}

// A SigMF recording of each kind of data type is read as its datatype says.
TEST_F(Formats, SigmfDataTypesAreRead) {
    for (Format f : {Format::Cu8, Format::Rf32Le, Format::Ci16Be}) {
        const engine::FormatInfo& info = engine::Info(f);
        const std::string name = info.name;
        std::string bytes;
        std::vector<int16_t> values;
        Encode(f, Signal(static_cast<size_t>(kSamples * (info.complex ? 2 : 1)), 12), bytes, values);
        WriteFile(Path(name + ".sigmf-data"), bytes);
        WriteFile(Path(name + ".sigmf-meta"), SigmfMetaText(name, "1000000"));
        WriteFile(Path(name + ".int16"), Int16Bytes(values));
        // --iq and --real stand for ci16_le and ri16_le, the layout of the .int16 file. The SigMF
        // run that follows gets neither a format nor a rate, so both have to come from its
        // metadata.
        Outcome ref = Run({Path(name + ".int16"), "--rate", "1M", info.complex ? "--iq" : "--real"},
                          "ref-" + name, info.complex);
        ASSERT_EQ(ref.code, 0) << ref.err;
        Outcome got = Run({Path(name + ".sigmf-meta")}, "out-" + name, info.complex);
        ASSERT_EQ(got.code, 0) << name << ": " << got.err;
        ExpectSameOutputs("ref-" + name, "out-" + name, info.complex, name);
    }
}

// The same cu8 recording from a file, through `cat FILE | ddc run -`,
// through a FIFO, and from a pipe that stops in the middle of a sample:
// the pipe runs give the file run's bytes (of the whole samples it got),
// show progress without an end, and the cut one says what it dropped.
TEST_F(Formats, PipesGiveTheFileBytes) {
    std::string bytes;
    std::vector<int16_t> values;
    Encode(Format::Cu8, Signal(2 * kSamples, 13), bytes, values);
    WriteFile(Path("rec.cu8"), bytes);
    // The file has 300002 bytes, so cut is 100001, an odd number: 50000 whole pairs and one byte.
    // The file cut.cu8 gets just the whole pairs and serves as the expected result for the pipe
    // that stops early.
    const size_t cut = bytes.size() / 3 + 1;  // half an I/Q pair at the end
    WriteFile(Path("cut.cu8"), bytes.substr(0, cut - 1));
    Outcome file = Run({Path("rec.cu8"), "--rate", "1M"}, "file", true);
    ASSERT_EQ(file.code, 0) << file.err;
    Outcome cutFile = Run({Path("cut.cu8"), "--rate", "1M"}, "cutfile", true);
    ASSERT_EQ(cutFile.code, 0) << cutFile.err;

    // The redirections are appended to the end, so they apply to the last command, which is ddc in
    // each use. Both output files are overwritten by the next call, so they are read into the
    // Outcome at once.
    auto shell = [&](const std::string& command) {
        const std::string full =
            command + " >" + Quote(Path("stdout.txt")) + " 2>" + Quote(Path("stderr.txt"));
        const int status = std::system(full.c_str());
        Outcome o;
        // std::system returns a wait status, not an exit code. A shell ended by a signal has no
        // exit code and is reported as -1, which no test here expects.
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.out = ReadFile(Path("stdout.txt"));
        o.err = ReadFile(Path("stderr.txt"));
        return o;
    };
    // The signals and the block order repeat those of SignalsFor(true) and Run. They must stay the
    // same, as these outputs are compared with files made by Run. The text ends in -o so that each
    // call can add its own directory.
    const std::string tail =
        " --rate 1M --format cu8 a:100k:8 b:-230k:32 --progress plain --block-order 14 -o ";

    Outcome piped =
        shell("cat " + Quote(Path("rec.cu8")) + " | " + Quote(kDdc) + " run -" + tail + Quote(Path("pipe")));
    ASSERT_EQ(piped.code, 0) << piped.err;
    ExpectSameOutputs("file", "pipe", true, "cat | ddc run -");
    EXPECT_NE(piped.err.find(std::to_string(kSamples) + " samples, "), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find(", done in "), std::string::npos) << piped.err;
    // The time left can be worked out only when the input's length is known, so a pipe's progress
    // must not mention it.
    EXPECT_EQ(piped.err.find(" left"), std::string::npos) << piped.err;
    EXPECT_NE(piped.out.find("input: " + std::to_string(kSamples) + " I/Q samples"), std::string::npos)
        << piped.out;

    // A FIFO blocks its opener until the other end is opened too. The writer is therefore started
    // in the background before ddc, and the message checked below tells a user why nothing happens
    // until then.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    // The writer gives up after a minute should the reader never come.
    Outcome fifo =
        shell("(timeout 60 cat " + Quote(Path("rec.cu8")) + " > " + Quote(Path("fifo")) + " &) ; " +
              Quote(kDdc) + " run " + Quote(Path("fifo")) + tail + Quote(Path("fifo-out")));
    ASSERT_EQ(fifo.code, 0) << fifo.err;
    ExpectSameOutputs("file", "fifo-out", true, "FIFO");
    EXPECT_NE(fifo.err.find("waiting for a writer on the pipe " + Path("fifo")), std::string::npos)
        << fifo.err;

    Outcome stopped = shell("head -c " + std::to_string(cut) + " " + Quote(Path("rec.cu8")) + " | " +
                            Quote(kDdc) + " run -" + tail + Quote(Path("stopped")));
    ASSERT_EQ(stopped.code, 0) << stopped.err;
    ExpectSameOutputs("cutfile", "stopped", true, "a pipe cut mid-sample");
    // An I/Q sample in cu8 takes 2 bytes, so of the 100001 that arrive one is left over. The run
    // still succeeds and reports the loss in its summary.
    EXPECT_NE(stopped.out.find("the last 1 bytes (a partial sample) were ignored"), std::string::npos)
        << stopped.out;
}

// A SigMF archive made with tar gives the bytes of its extracted recording;
// with two recordings, --recording picks one.
TEST_F(Formats, ArchiveGivesTheExtractedRecordingsBytes) {
    // This fixture also serves tests that need no archives, so the check is made here and not in a
    // SetUp.
    if (!ArchivesSupported()) GTEST_SKIP() << "built without libarchive";
    fs::create_directories(dir / "set");
    std::string bytes;
    std::vector<int16_t> values;
    Encode(Format::Cu8, Signal(2 * kSamples, 14), bytes, values);
    WriteFile(Path("set/one.sigmf-data"), bytes);
    WriteFile(Path("set/one.sigmf-meta"), SigmfMetaText("cu8", "1000000"));
    Encode(Format::Cf32Le, Signal(2 * kSamples, 15), bytes, values);
    WriteFile(Path("set/two.sigmf-data"), bytes);
    WriteFile(Path("set/two.sigmf-meta"), SigmfMetaText("cf32_le", "1000000"));
    ASSERT_TRUE(Tar(Path("one.sigmf"), dir, {"set/one.sigmf-meta", "set/one.sigmf-data"}));
    ASSERT_TRUE(
        Tar(Path("both.sigmf"), dir,
            {"set/one.sigmf-meta", "set/one.sigmf-data", "set/two.sigmf-meta", "set/two.sigmf-data"}));

    // The members are named set/one and set/two, so the names passed to --recording are the short
    // ones. The x- outputs come from the files on disk, and x-one is used again after the loop.
    for (const char* name : {"one", "two"}) {
        Outcome extracted =
            Run({Path(std::string("set/") + name + ".sigmf-meta")}, std::string("x-") + name, true);
        ASSERT_EQ(extracted.code, 0) << extracted.err;
        Outcome archived = Run({Path("both.sigmf"), "--recording", name}, std::string("a-") + name, true);
        ASSERT_EQ(archived.code, 0) << archived.err;
        ExpectSameOutputs(std::string("x-") + name, std::string("a-") + name, true, name);
    }
    Outcome single = Run({Path("one.sigmf")}, "single", true);
    ASSERT_EQ(single.code, 0) << single.err;
    ExpectSameOutputs("x-one", "single", true, "the only recording");
    const std::string meta = ReadFile(Path("single/a.sigmf-meta"));
    // The metadata names the origin as the archive, a colon and the member inside it. The closing
    // quote in the search makes sure that nothing follows the member's name.
    EXPECT_NE(meta.find("one.sigmf:set/one.sigmf-data\""), std::string::npos) << meta;
}

// The dry run names the format, and counts samples in it; a pipe's length
// is not known before its end.
TEST_F(Formats, DryRunNamesTheFormat) {
    // 4002 bytes of cu8 are 2001 samples, an input that D = 8 does not divide: 250 samples come
    // out, of 4 bytes each, which makes the 1000 bytes expected below.
    WriteFile(Path("rec.cu8"), std::string(4002, '\x80'));
    Outcome o = RunMain({"run", Path("rec.cu8"), "--rate", "1M", "-o", Path("out"), "--dry-run", "a:100k:8"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find(
                  ": I/Q, 1000000 S/s, 2001 samples (4002 bytes, 0.002 s), format cu8 (I/Q, unsigned 8-bit)"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find(", 125000 S/s, 250 samples (0.002 s, 1000 bytes) -> "), std::string::npos) << o.out;
    // Without a length there is no number to print, so the plan gives the output as a formula in
    // the input's length. The dry run must get this far without waiting for data on standard
    // input.
    o = RunMain(
        {"run", "-", "--rate", "1M", "--format", "rf32_le", "-o", Path("out"), "--dry-run", "a:100k:8"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(
        o.out.find(
            "input:  -: real, 1000000 S/s, length unknown until its end, format rf32_le (real, float32)"),
        std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find(", 125000 S/s, floor(input samples / 8) samples -> "), std::string::npos) << o.out;
}

// A job file names the format as --format does (the command line's flags
// win), and its input "-" is standard input, not a file beside the job.
TEST_F(Formats, JobFileFormat) {
    fs::create_directories(dir / "jobs");
    // As cu8 the 4000 bytes make 2000 samples. The job files lie one directory lower and say
    // ../rec.raw, so the dry run finds the input only if the path is taken relative to the job
    // file.
    WriteFile(Path("rec.raw"), std::string(4000, '\x80'));
    WriteFile(Path("jobs/cu8.json"),
              R"({"input": "../rec.raw", "rate": "1M", "format": "cu8", "signals": ["a:100k:8"]})");
    WriteFile(Path("jobs/stdin.json"),
              R"({"input": "-", "rate": "1M", "format": "ci8", "signals": ["a:100k:8"]})");
    WriteFile(Path("jobs/bad.json"), R"({"format": "cs8"})");
    WriteFile(Path("jobs/mixed.json"),
              R"({"input": "../rec.raw", "rate": "1M", "kind": "real", "format": "cu8"})");
    Outcome o = RunMain({"run", "--job", Path("jobs/cu8.json"), "-o", Path("out"), "--dry-run"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("2000 samples (4000 bytes, 0.002 s), format cu8 "), std::string::npos) << o.out;
    // The job says cu8 and the flag --real. The flag replaces the job's format altogether, and the
    // result is ri16_le, not a real form of cu8.
    o = RunMain({"run", "--job", Path("jobs/cu8.json"), "--real", "-o", Path("out"), "--dry-run"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("format ri16_le "), std::string::npos) << o.out;
    o = RunMain({"run", "--job", Path("jobs/stdin.json"), "-o", Path("out"), "--dry-run"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("input:  -: I/Q, 1000000 S/s, length unknown until its end, format ci8 "),
              std::string::npos)
        << o.out;
    o = RunMain({"run", "--job", Path("jobs/bad.json"), "-o", Path("out")});
    EXPECT_NE(o.err.find("job file " + Path("jobs/bad.json") +
                         ": format \"cs8\" is not known: use one of ci16_le, "),
              std::string::npos)
        << o.err;
    // The job lists no signals, so one is given on the command line; that leaves the clash between
    // kind and format as the thing to refuse. Both come from the same job file, so neither can
    // override the other.
    o = RunMain({"run", "--job", Path("jobs/mixed.json"), "-o", Path("out"), "a:100k:8"});
    EXPECT_NE(o.err.find("the job's kind \"real\" disagrees with its format cu8 (I/Q, unsigned 8-bit)"),
              std::string::npos)
        << o.err;
}

// Every refusal of the format and archive handling: one line, exit 2,
// nothing converted.
TEST_F(Formats, RefusalsNameWhatDisagrees) {
    WriteFile(Path("rec.cu8"), std::string(4000, '\x80'));
    WriteFile(Path("rec.raw"), std::string(4000, '\x80'));
    WriteFile(Path("s.sigmf-data"), std::string(4000, '\x80'));
    WriteFile(Path("s.sigmf-meta"), SigmfMetaText("cu8", "1000000"));
    WriteFile(Path("r.sigmf-data"), std::string(4000, '\x80'));
    WriteFile(Path("r.sigmf-meta"), SigmfMetaText("ri8", "1000000"));
    WriteFile(Path("job.json"), R"({"kind": "real"})");
    WriteFile(Path("text.sigmf"), std::string(3000, 'x'));
    const bool archives = ArchivesSupported();
    if (archives) {
        // Each archive lacks or doubles one thing: nodata has metadata without data, two holds a
        // second recording, and none contains a file that belongs to no recording.
        ASSERT_TRUE(Tar(Path("nodata.sigmf"), dir, {"s.sigmf-meta"}));
        ASSERT_TRUE(
            Tar(Path("two.sigmf"), dir, {"s.sigmf-meta", "s.sigmf-data", "r.sigmf-meta", "r.sigmf-data"}));
        ASSERT_TRUE(Tar(Path("none.sigmf"), dir, {"job.json"}));
        WriteFile(Path("big.sigmf-data"), std::string(100000, '\x80'));
        WriteFile(Path("big.sigmf-meta"), SigmfMetaText("cu8", "1000000"));
        ASSERT_TRUE(Tar(Path("cut.sigmf"), dir, {"big.sigmf-meta", "big.sigmf-data"}));
        // The metadata and headers fit well within 50000 bytes, so the end of the file falls in
        // the 100000 bytes of data. Unlike the earlier cut archive, this one has to be refused by
        // the whole command before conversion starts.
        fs::resize_file(Path("cut.sigmf"), 50000);
    }
    // needsArchives defaults to false, so a case that leaves it out runs in both builds. The case
    // of text.sigmf does so and chooses its message by build instead.
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool needsArchives = false;
    };
    // The messages list the formats in this order, so a format added to the program has to be
    // added here at the same place.
    const std::string all =
        "ci16_le, ci16_be, ri16_le, ri16_be, cu8, ru8, ci8, ri8, cf32_le, rf32_le, cf64_le";
    const Case cases[] = {
        {{Path("rec.raw"), "--rate", "1M", "--format", "cs16"},
         "unknown sample format 'cs16': give --format as one of " + all + " (e.g. cu8 for rtl_sdr"},
        {{Path("rec.raw"), "--rate", "1M", "--format", "cu8", "--iq"},
         "--format cu8 disagrees with --iq (short for --format ci16_le): give one of them"},
        {{Path("rec.cu8"), "--rate", "1M", "--format", "ci8"},
         "--format ci8 contradicts the extension .cu8 of " + Path("rec.cu8") +
             " (cu8): rename the file, or leave --format out"},
        {{Path("rec.cu8"), "--rate", "1M", "--iq"},
         "--iq contradicts the extension .cu8 of " + Path("rec.cu8") +
             " (cu8): rename the file, or leave --iq out"},
        {{Path("rec.cu8"), "--rate", "1M", "--job", Path("job.json")},
         "the job's kind \"real\" contradicts the extension .cu8 of " + Path("rec.cu8") +
             " (cu8 (I/Q, unsigned 8-bit))"},
        {{"-", "--rate", "1M"}, "say what the raw input - holds: --format F, one of " + all},
        {{Path("s.sigmf-meta"), "--format", "ci16_le"},
         "--format ci16_le disagrees with the data type cu8 (I/Q) in " + Path("s.sigmf-meta") +
             ": leave it out for SigMF input"},
        {{Path("r"), "--iq"}, "--iq disagrees with the data type ri8 (real) in " + Path("r.sigmf-meta")},
        {{Path("rec.raw"), "--rate", "1M", "--iq", "--recording", "x"},
         "--recording picks a recording of a SigMF archive (X.sigmf), and " + Path("rec.raw") + " is none"},
        {{Path("text.sigmf")},
         archives ? "not a SigMF archive (a tar file): " + Path("text.sigmf")
                  : "this build of ddc reads no SigMF archives (built without libarchive): extract " +
                        Path("text.sigmf")},
        {{Path("cut.sigmf")}, "damaged archive " + Path("cut.sigmf") + ": Truncated input file", true},
        {{Path("nodata.sigmf")},
         Path("nodata.sigmf") + ": the recording s has no data member (s.sigmf-data)",
         true},
        {{Path("none.sigmf")},
         Path("none.sigmf") + " holds no SigMF recording (no NAME.sigmf-meta and NAME.sigmf-data members)",
         true},
        {{Path("two.sigmf")},
         Path("two.sigmf") + " holds 2 recordings: pick one with --recording NAME (s, r)",
         true},
        {{Path("two.sigmf"), "--recording", "q"},
         Path("two.sigmf") + " has no recording 'q' (or more than one by that name): it holds s, r",
         true},
        {{Path("two.sigmf"), "--recording", "r", "--format", "cu8"},
         "--format cu8 disagrees with the data type ri8 (real) in " + Path("two.sigmf") + ":r.sigmf-meta",
         true},
    };
    for (const Case& c : cases) {
        if (c.needsArchives && !archives) continue;
        std::vector<std::string> args = {"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The output directory and the signal are valid in each case, so what the case itself gets
        // wrong is the only reason left for a refusal.
        args.insert(args.end(), {"-o", Path("fresh"), "a:100k:8"});
        Outcome o = RunMain(args);
        std::string line;
        for (const std::string& a : args) line += a + " ";
        EXPECT_EQ(o.code, kExitBadInput) << line << "\n" << o.err;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix. Together with the newline count it pins the output to one line that begins as
        // an error.
        EXPECT_EQ(o.err.rfind("ddc: error: ", 0), 0u) << line << "\n" << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << line << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << line << "\ngave: " << o.err;
        // The cases share this directory and nothing removes it in between, so if one case creates
        // it, the later ones fail here as well; the first failure is the one to look at.
        EXPECT_FALSE(fs::exists(Path("fresh"))) << line;
    }
}

// The extension is matched without regard to case and must end the path, so .sigmf-meta and
// .sigmf-data do not count. It also needs a name before it: a file called just .sigmf is a hidden
// file with no extension, in a directory or not.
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
