// Segments of a run: the block arithmetic, and `ddc join` on hand-made parts.
#include <algorithm>
#include <cstring>
#include <functional>

#include <sys/stat.h>

#include "cluster/checksum.h"
#include "cluster/join.h"
#include "cluster/segments.h"
#include "cli_test_util.h"
#include "converter/converter.h"

namespace ddc::cli::test {
namespace {

// Tests how a recording is cut into blocks and segments, and how the parts that segments write
// become one output again. Plain arithmetic comes first: how many blocks an input has, how many
// output samples precede a block, and which blocks a segment takes. One fixture then forges parts
// with known bytes and descriptions, damages them and checks what the join says and leaves alone.
// The other runs real segments on small recordings and compares the joined directory with that of
// one unsplit run. In both, parts must be complete and agree on one run before a join succeeds,
// and a refused join must leave the directory as it was.
constexpr int64_t kN = int64_t{1} << 23, kL = int64_t{1} << 18;    // I/Q block and overlap
// A real block has twice the points of an I/Q block, so after the half-length spectrum both come
// to 2^23 bins and a 2^18 overlap.
constexpr int64_t kNr = int64_t{1} << 24, kLr = int64_t{1} << 19;  // real
// The runs of segments and joins go through the command at blocks of 2^12
// points (its hidden --block-order): the same logic in milliseconds.
constexpr int64_t kSN = int64_t{1} << 12, kSL = int64_t{1} << 7;
constexpr int64_t kSNr = int64_t{1} << 13;

// Both sides of each boundary are tried, since an error of one element there moves a whole block
// from one segment to another.
TEST(SegmentGeometry, BlockCountsAtTheEdges) {
    struct Case {
        int64_t elements;
        bool iq;
        int64_t blocks;
    };
    // Blocks start N - L elements apart, and a last block that is not full follows the full ones.
    // So kN elements make 2 blocks: a full one, and one that starts at kN - kL with only kL
    // elements. For real input, kNr + 5 * (kNr - kLr) elements fill 6 blocks, and the last one
    // makes 7.
    for (const Case& c :
         {Case{0, true, 1}, Case{1, true, 1}, Case{kN - 1, true, 1}, Case{kN, true, 2},
          Case{kN + (kN - kL) - 1, true, 2}, Case{kN + (kN - kL), true, 3}, Case{kN, false, 1},
          Case{kNr - 1, false, 1}, Case{kNr, false, 2}, Case{kNr + 5 * (kNr - kLr), false, 7}})
        EXPECT_EQ(BlockCount(c.elements, c.iq), c.blocks) << c.elements << (c.iq ? " I/Q" : " real");
}

// The output bookkeeping, block by block: the first block keeps M - discard/2,
// later full blocks M - discard, and the whole run T / D samples (what the
// library writes, ExpectedOutputSamples).
TEST(SegmentGeometry, OutputSamplesPerBlock) {
    // I/Q, D = 8: M = 2^20, discard 2^15.
    const int64_t s = 3 * kN;
    // The third number is a count of blocks that come before, not an index of the block itself, so
    // 0 gives the start of the output.
    EXPECT_EQ(OutputSamplesBefore(s, true, 8, 0), 0);
    // The first block gives up only half the discard: 1048576 - 16384 = 1032192 samples.
    EXPECT_EQ(OutputSamplesBefore(s, true, 8, 1), (1 << 20) - (1 << 14));
    // The second block gives up the whole discard, 1048576 - 32768 = 1015808 samples, which brings
    // the sum to 2048000.
    EXPECT_EQ(OutputSamplesBefore(s, true, 8, 2), (1 << 20) - (1 << 14) + (1 << 20) - (1 << 15));
    // Real, D = 32 (groups of D/2 on the half-length spectrum): M = 2^23 / 16, discard 2^18 / 16.
    EXPECT_EQ(OutputSamplesBefore(3 * kNr, false, 32, 1), (1 << 19) - (1 << 13));

    // The sum over all blocks must agree with the converter's own count for lengths around every
    // kind of edge, or the last part would be longer or shorter than what an unsplit run writes.
    for (bool iq : {true, false}) {
        const int64_t n = iq ? kN : kNr, l = iq ? kL : kLr;
        // The last length, 7 * (n - l) + l, fills 7 blocks exactly and leaves an eighth that holds
        // just the overlap.
        for (int64_t elements : {int64_t{0}, int64_t{1000}, n - 1, n, n + 1, n + (n - l) - 1, n + (n - l),
                                 4 * n + 12345, 7 * (n - l) + l}) {
            // The largest decimations leave very little per block: for I/Q, 2^23 / 131072 = 64
            // samples with a discard of 2, so half the discard is a single sample. Real input goes
            // to twice the decimation and reaches the same 64 and 2.
            for (int32_t d : {iq ? 1 : 2, 8, 256, iq ? 131072 : 262144}) {
                const int64_t blocks = BlockCount(elements, iq);
                // ExpectedOutputSamples takes bytes, hence 4 per I/Q pair and 2 per real value.
                EXPECT_EQ(OutputSamplesBefore(elements, iq, d, blocks),
                          ExpectedOutputSamples(elements * (iq ? 4 : 2), iq, d))
                    << elements << (iq ? " I/Q" : " real") << " D " << d;
                // Equal neighbours are allowed because a short block may add no sample; with 0
                // elements the single block adds none. A decrease would give a part a negative
                // length.
                for (int64_t b = 1; b <= blocks; ++b)
                    EXPECT_LE(OutputSamplesBefore(elements, iq, d, b - 1),
                              OutputSamplesBefore(elements, iq, d, b));
            }
        }
    }
}

// Segments must cover the blocks in order without gap or overlap, because the join puts the parts
// one after another. Their sizes may differ by one block at most: 1000 blocks in 64 segments gives
// sizes of 15 and 16, while 3 blocks in 7 leaves four segments empty.
TEST(SegmentGeometry, SegmentsTileTheBlocks) {
    for (int64_t blocks : {1, 2, 3, 7, 8, 1000}) {
        for (int n : {1, 2, 3, 7, 64}) {
            // The extremes start at the opposite ends of the possible range, so the first segment
            // replaces both, whatever its size.
            int64_t next = 0, smallest = blocks, largest = 0;
            for (int k = 0; k < n; ++k) {
                Range r = SegmentBlocks(blocks, k, n);
                EXPECT_EQ(r.begin, next) << blocks << " blocks, segment " << k << " of " << n;
                next = r.end;
                smallest = std::min(smallest, r.size());
                largest = std::max(largest, r.size());
            }
            // The last segment must end at the block count; the check inside the loop only proves
            // that each segment starts where the one before it ended.
            EXPECT_EQ(next, blocks);
            EXPECT_LE(largest - smallest, 1) << blocks << " blocks in " << n;
        }
    }
}

// K counts from 0 and must be below N, so 3/4 is the last of four and 4/4 is refused. The whole
// text has to be used up, which rules out a trailing letter or an inner space, and N has an upper
// limit somewhere below 100001.
TEST(SegmentArgument, Forms) {
    struct Case {
        const char* text;
        bool ok;
        int k, n;
    };
    for (const Case& c : {Case{"0/1", true, 0, 1}, Case{"3/4", true, 3, 4}, Case{"6/7", true, 6, 7},
                          Case{"4/4", false, 0, 0}, Case{"1/0", false, 0, 0}, Case{"-1/4", false, 0, 0},
                          Case{"1/4x", false, 0, 0}, Case{"a/b", false, 0, 0}, Case{"", false, 0, 0},
                          Case{"1 /4", false, 0, 0}, Case{"0/100001", false, 0, 0}}) {
        SegmentId id;
        std::string why;
        EXPECT_EQ(ParseSegment(c.text, id, why), c.ok) << c.text;
        // Both numbers are folded into one for a single comparison, 3/4 becoming 3004. This is
        // unambiguous as long as the accepted cases keep N below 1000. A refused text must instead
        // produce a message that shows the K/N form.
        if (c.ok)
            EXPECT_EQ(id.k * 1000 + id.n, c.k * 1000 + c.n) << c.text;
        else
            EXPECT_NE(why.find("K/N"), std::string::npos) << why;
    }
}

// A directory of parts made by hand: a run of two channels over an input of
// `elements` I/Q pairs, each part filled with a pattern that tells its bytes'
// position in the channel's output.
class JoinParts : public ScratchDir {
protected:
    struct Sig {
        std::string name;
        int32_t d;
    };
    // Fills `run` and then writes every part of both channels. Without sigmf the channels get raw
    // names and their metadata fields stay empty, which tells the join to write no metadata.
    void MakeRun(int64_t elements, int n, bool sigmf = true) {
        // Starting from a fresh value drops the channels of an earlier call and any change a
        // damage step made to the run.
        run = PartRun{};
        run.inputPath = "/data/rec.sigmf-data";
        run.inputSize = elements * 4;
        run.format = "ci16_le";
        run.sampleBytes = 4;
        run.dataBytes = elements * 4;
        run.inputMtimeNs = 1700000000123456789;
        run.isIQ = true;
        run.rate = 10000000;
        run.n = n;
        // The order matters to the tests, which reach channel a as signals[0] and channel b as
        // signals[1].
        for (const Sig& s : {Sig{"a", 1024}, Sig{"b", 131072}}) {
            PartSignal p;
            p.name = s.name;
            p.file = sigmf ? s.name + ".sigmf-data" : s.name + ".cs16";
            p.offset = -250000;
            p.decimation = s.d;
            // The total is the bookkeeping taken past the last block. For 5 * kN pairs that is
            // 40960 samples for a and 320 for b.
            p.totalSamples = OutputSamplesBefore(elements, true, s.d, BlockCount(elements, true));
            if (sigmf) {
                p.metaFile = s.name + ".sigmf-meta";
                p.metaText = "{\"the metadata of\": \"" + s.name + "\"}\n";
            }
            run.signals.push_back(p);
        }
        // Parts are written only after both channels are in the run, because each description
        // carries the whole run and the join compares them.
        for (const PartSignal& s : run.signals)
            for (int k = 0; k < n; ++k) WritePart(s, k);
    }
    // Each sample is 4 bytes: the low 24 bits of 7 * i plus the channel's letter, lowest byte
    // first, then the letter again. Sample 23 of a gives 161 + 97 = 258, so the bytes 2, 1, 0, 97.
    // A part put in the wrong place or under the wrong channel therefore shows up in a plain
    // comparison.
    static std::string Pattern(const std::string& name, int64_t first, int64_t end) {
        std::string bytes;
        for (int64_t i = first; i < end; ++i) {
            const int64_t v = i * 7 + name[0];
            bytes += {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                      static_cast<char>(name[0])};
        }
        return bytes;
    }
    // Writes one part and its description from the present state of `run`. Changing `run` before a
    // call therefore makes a part that belongs to another run, which one damage case uses.
    void WritePart(const PartSignal& s, int k) {
        const int64_t elements = run.dataBytes / 4;
        PartMeta meta;
        meta.run = RunToJson(run);
        meta.file = s.file;
        meta.k = k;
        // The block range is turned into a sample range per channel, since the same blocks give
        // different sample counts at different decimations.
        meta.blocks = SegmentBlocks(BlockCount(elements, true), k, run.n);
        meta.samples = {OutputSamplesBefore(elements, true, s.decimation, meta.blocks.begin),
                        OutputSamplesBefore(elements, true, s.decimation, meta.blocks.end)};
        const std::string bytes = Pattern(s.name, meta.samples.begin, meta.samples.end);
        Checksum sum;
        sum.Update(bytes.data(), bytes.size());
        // The checksum is that of the intact pattern, so bytes changed in the file later no longer
        // match it.
        meta.checksum = sum.Hex();
        WriteFile(Path(PartName(s.file, k, run.n)), bytes);
        std::string why;
        // A fatal assertion returns from this function only; the caller goes on with its remaining
        // parts.
        ASSERT_TRUE(WritePartMeta(dir.string(), meta, run.n, why)) << why;
    }
    // Calls the join in-process and hands back its exit code. The messages of an earlier call are
    // overwritten, and normal output is dropped.
    int Join(std::string& err) {
        std::ostringstream o, e;
        int code = JoinCommand({dir.string(), true}, o, e);
        err = e.str();
        return code;
    }
    // Counts data files and descriptions alike, as both carry ".part-" in their names: an intact
    // run of two channels in 3 segments counts 12.
    int PartFiles() const {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(dir))
            count += entry.path().filename().string().find(".part-") != std::string::npos;
        return count;
    }
    // The run that the next WritePart call describes, and the source of the expected outputs.
    PartRun run;
};

TEST_F(JoinParts, JoinsCompletePartsIntoTheWholeOutput) {
    struct Case {
        int64_t elements;
        int n;
        bool sigmf;
    };
    // 3 blocks in 1, 2 and 7 segments (7: four of them empty), and a short input.
    for (const Case& c :
         {Case{2 * kN, 1, true}, Case{2 * kN, 2, true}, Case{2 * kN, 7, false}, Case{5000, 3, true}}) {
        SCOPED_TRACE(std::to_string(c.elements) + " pairs in " + std::to_string(c.n));
        // Leftovers of the previous case would make this join fail, since parts of different
        // segment counts may not stand side by side.
        fs::remove_all(dir);
        fs::create_directories(dir);
        MakeRun(c.elements, c.n, c.sigmf);
        std::string err;
        ASSERT_EQ(Join(err), 0) << err;
        // A successful join uses up the parts and their descriptions.
        EXPECT_EQ(PartFiles(), 0);
        for (const PartSignal& s : run.signals) {
            EXPECT_EQ(ReadFile(Path(s.file)), Pattern(s.name, 0, s.totalSamples)) << s.name;
            if (c.sigmf) {
                EXPECT_EQ(ReadFile(Path(s.name + ".sigmf-meta")), s.metaText);
            }
        }
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().extension(), ".tmp") << "temporary left: " << entry.path();
        // A raw run has no metadata, so none may appear beside its data.
        if (!c.sigmf) {
            EXPECT_FALSE(fs::exists(Path("a.sigmf-meta")));
        }
    }
}

// Every fault is named, nothing is replaced, and the parts stay for a rerun.
TEST_F(JoinParts, MissingOrBadPartsAreNamedAndNothingIsReplaced) {
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::vector<std::string> named;  // each appears in the messages
    };
    // Each damage step runs after MakeRun has written a complete run in 3 segments, so it is the
    // only thing wrong with the directory.
    const std::vector<Case> cases = {
        {"missing part and description",
         [this] { RemovePart(dir.string(), "a.sigmf-data", 1, 3); },
         {"missing part", "a.sigmf-data.part-1-of-3", "--segment 1/3"}},
        {"two missing, of both channels",
         [this] {
             RemovePart(dir.string(), "a.sigmf-data", 0, 3);
             RemovePart(dir.string(), "b.sigmf-data", 2, 3);
         },
         {"a.sigmf-data.part-0-of-3", "b.sigmf-data.part-2-of-3"}},
        {"data without its description (a task that died)",
         [this] { fs::remove(Path("b.sigmf-data.part-2-of-3.json")); },
         {"b.sigmf-data.part-2-of-3: unfinished"}},
        {"description without data",
         [this] { fs::remove(Path("a.sigmf-data.part-2-of-3")); },
         {"missing part", "a.sigmf-data.part-2-of-3 (its description is there)"}},
        {"a short part",
         [this] { fs::resize_file(Path("a.sigmf-data.part-1-of-3"), 100); },
         {"a.sigmf-data.part-1-of-3: 100 bytes, expected"}},
        {"a part from a run over another version of the input",
         [this] {
             // Only this one part is rewritten with the new time, so it disagrees with the other
             // five. The next MakeRun sets the time back.
             run.inputMtimeNs += 1;
             WritePart(run.signals[1], 0);
         },
         {"b.sigmf-data.part-0-of-3: from another run", "'input'"}},
        {"an unreadable description",
         [this] { WriteFile(Path("a.sigmf-data.part-0-of-3.json"), "{\"ddc_part\": 1, \"run\""); },
         {"a.sigmf-data.part-0-of-3.json: unreadable description"}},
        {"parts of another segment count beside",
         [this] { WriteFile(Path("a.sigmf-data.part-0-of-2"), ""); },
         {"runs in 2, 3 segments"}},
        {"a stray channel",
         [this] { WriteFile(Path("c.cs16.part-0-of-3"), "xxxx"); },
         {"c.cs16.part-0-of-3: not a part of this run"}},
        {"a part with one byte changed (its size kept)",
         [this] {
             std::fstream f(Path("b.sigmf-data.part-2-of-3"),
                            std::ios::in | std::ios::out | std::ios::binary);
             // Byte 3 is the last byte of the first sample and holds the letter b, 0x62, so
             // writing 0x5a is sure to change it while the size stays the same.
             f.seekp(3);
             f.put('\x5a');
         },
         {"b.sigmf-data.part-2-of-3: its bytes are not those its segment wrote", "--segment 2/3"}},
        {"a directory where a channel's metadata goes (the first channel's data would go in first)",
         [this] { fs::create_directories(Path("b.sigmf-meta") + "/x"); },
         {"b.sigmf-meta is a directory"}},
        {"a description by an earlier version, without checksum",
         [this] {
             std::string text = ReadFile(Path("a.sigmf-data.part-0-of-3.json"));
             // The 13 characters are the quoted key, the colon, the space and the digit. If the
             // description were ever written differently, find would fail and replace would throw
             // instead of leaving the file undamaged.
             text.replace(text.find("\"ddc_part\": 2"), 13, "\"ddc_part\": 1");
             WriteFile(Path("a.sigmf-data.part-0-of-3.json"), text);
         },
         {"a.sigmf-data.part-0-of-3.json: a description by an earlier ddc", "rerun this segment"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        // 5 * kN pairs make 6 blocks, two for each segment, so no part is empty. Part 1 of channel
        // a covers samples 16000 to 31872, or 63488 bytes, far more than the 100 the short part is
        // cut to.
        MakeRun(5 * kN, 3);
        // An older output of channel a is there to be lost; channel b has none, so the checks
        // below also catch a new file appearing.
        WriteFile(Path("a.sigmf-data"), "the old output");
        c.damage();
        // Counted after the damage, because several cases add or remove part files themselves.
        const int before = PartFiles();
        std::string err;
        EXPECT_EQ(Join(err), 1);
        for (const std::string& n : c.named) EXPECT_NE(err.find(n), std::string::npos) << err;
        EXPECT_NE(err.find("nothing replaced"), std::string::npos) << err;
        EXPECT_EQ(ReadFile(Path("a.sigmf-data")), "the old output");
        EXPECT_FALSE(fs::exists(Path("b.sigmf-data")));
        EXPECT_FALSE(fs::exists(Path("a.sigmf-meta")));
        EXPECT_EQ(PartFiles(), before);
        // A refusal must also clean up whatever the join had staged before it met the fault.
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
                << "left: " << name;
        }
    }
}

// The join's checksum sees every byte wherever the writes were cut, and
// any one changed byte.
TEST(PartChecksum, PiecesOfAnySizeAndOneChangedByte) {
    // The data are not uniform, so bytes taken twice, skipped or in the wrong order can show in
    // the value.
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    Checksum whole;
    whole.Update(bytes.data(), bytes.size());
    // Sizes of 31, 32 and 33 cut just before, at and just after a multiple of 32, and 999 leaves a
    // final piece of one byte.
    for (size_t piece : {1u, 3u, 31u, 32u, 33u, 999u}) {
        Checksum sum;
        for (size_t at = 0; at < bytes.size(); at += piece)
            sum.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(sum.Value(), whole.Value()) << "pieces of " << piece;
    }
    for (size_t at : {0u, 31u, 500u, 999u}) {
        std::string changed = bytes;
        // Flips the lowest bit only, at the first byte, the last and two between.
        changed[at] ^= 1;
        Checksum sum;
        sum.Update(changed.data(), changed.size());
        EXPECT_NE(sum.Value(), whole.Value()) << "byte " << at;
    }
    // One byte of input must not give the same value as no input at all.
    Checksum empty, zero;
    zero.Update("", 1);
    EXPECT_NE(empty.Value(), zero.Value());
}

// The failed join has to leave the five good parts usable: writing the missing one is enough for
// the second join to succeed.
TEST_F(JoinParts, RerunOfTheMissingSegmentThenJoins) {
    MakeRun(5 * kN, 3);
    RemovePart(dir.string(), "a.sigmf-data", 1, 3);
    std::string err;
    ASSERT_EQ(Join(err), 1);
    WritePart(run.signals[0], 1);
    ASSERT_EQ(Join(err), 0) << err;
    EXPECT_EQ(ReadFile(Path("a.sigmf-data")), Pattern("a", 0, run.signals[0].totalSamples));
}

// The two failures have different exit codes: 1 for a directory without parts, 2 for an argument
// that is no directory.
TEST_F(JoinParts, EmptyDirectoryAndNoDirectory) {
    std::string err;
    EXPECT_EQ(Join(err), 1);
    EXPECT_NE(err.find("no parts in"), std::string::npos) << err;
    std::ostringstream o, e;
    EXPECT_EQ(JoinCommand({Path("absent"), false}, o, e), 2);
    EXPECT_NE(e.str().find("is not a directory"), std::string::npos) << e.str();
}

// Segments converted by hand, then joined: the whole run's bytes.
class SegmentsByHand : public ScratchDir {
protected:
    enum class Form { Sigmf, Raw, RawIQ, Cf32, Archive };
    struct Kind {
        const char* what;
        Form form;
        // An I/Q pair counts as two values, hence the factor 2 in the sizes below.
        int64_t values;  // scalar values of the recording
        std::vector<std::string> signals;
        std::vector<int> counts;  // segment counts to try
    };
    // Tests further down take element 0 and rely on it being a SigMF recording with channels a and
    // b and more than one block, so new kinds belong after it.
    static std::vector<Kind> Kinds() {
        // This is 4096 + 3968 + 100 = 8164 pairs. The third block begins to count at 8064 and a
        // fourth at 12032, so there are 3. The unusual kind at the end of the list has 7936 + 4064
        // = 12000 pairs, just 32 short of that fourth block.
        const int64_t iq3 = 2 * (kSN + (kSN - kSL) + 100);                              // 3 blocks of I/Q
        return {{"I/Q, SigMF", Form::Sigmf, iq3, {"a:1M:8", "b:-250k:64"}, {1, 2, 7}},  // 7: some parts empty
                {"real, raw", Form::Raw, kSNr + 100, {"a:1M:32", "b:2.5M:2"}, {1, 2, 7}},  // 2 blocks
                {"I/Q, raw cf32_le", Form::Cf32, iq3, {"a:1M:8", "b:-250k:64"}, {3}},
                {"I/Q, SigMF archive", Form::Archive, iq3, {"a:1M:8", "b:-250k:64"}, {3}},
                // The final block nearly full (its tail comes from the edge block after it),
                // alone in the last segment.
                {"I/Q, raw, final block nearly full",
                 Form::RawIQ,
                 2 * (2 * (kSN - kSL) + kSN - kSL / 4),
                 {"a:1M:8", "b:-2M:2"},
                 {3}}};
    }
    // A SigMF recording's captures and annotations reach every channel's
    // metadata; the float format goes into the transform as floats; an
    // archive's member is read from its start by every segment.
    void Write(const Kind& k) {
        switch (k.form) {
            case Form::Raw:
            case Form::RawIQ: WriteRecording(Path("rec"), k.values, 4); return;
            case Form::Cf32: {
                WriteRecording(Path("rec16"), k.values, 5);
                const std::string bytes = ReadFile(Path("rec16"));
                // Each 2-byte integer becomes a 4-byte float, so the buffer is twice as long.
                std::string floats(bytes.size() * 2, '\0');
                for (size_t i = 0; i < bytes.size() / 2; ++i) {
                    int16_t v;
                    std::memcpy(&v, bytes.data() + 2 * i, 2);
                    // The small addition, at most 6e-7, moves values off the 16-bit steps of about
                    // 3e-5, so the floats are not just integers in another form.
                    const float f = static_cast<float>(v) / 32768.0f + 1e-7f * static_cast<float>(i % 7);
                    std::memcpy(&floats[4 * i], &f, 4);
                }
                WriteFile(Path("rec.cf32"), floats);
                return;
            }
            case Form::Sigmf:
            case Form::Archive:
                WriteRecording(Path("rec.sigmf-data"), k.values, 3);
                WriteFile(
                    Path("rec.sigmf-meta"),
                    R"({"global": {"core:datatype": "ci16_le", "core:version": "1.2.5", "core:sample_rate": 10000000,
                              "core:hw": "test rig"},
                              "captures": [{"core:sample_start": 0, "core:frequency": 100000000,
                                            "core:datetime": "2026-01-02T03:04:05Z"},
                                           {"core:sample_start": 9000000, "core:frequency": 100000000}],
                              "annotations": [{"core:sample_start": 100000, "core:sample_count": 9000000,
                                               "core:freq_lower_edge": 100900000, "core:freq_upper_edge": 101100000,
                                               "core:label": "burst"}]})");
                if (k.form == Form::Archive) {
                    // With -C the members are stored under their bare names, not under the scratch
                    // directory's path.
                    const std::string tar = "tar cf " + Quote(Path("rec.sigmf")) + " -C " +
                                            Quote(dir.string()) + " rec.sigmf-meta rec.sigmf-data";
                    ASSERT_EQ(std::system(tar.c_str()), 0);
                    // With the loose files gone, the archive is the only source the command can
                    // read.
                    fs::remove(Path("rec.sigmf-data"));
                    fs::remove(Path("rec.sigmf-meta"));
                }
                return;
        }
    }
    // The command word stays at index 0, so callers can insert more options at begin() + 1, ahead
    // of the channels.
    std::vector<std::string> Args(const Kind& k, const std::string& out) {
        std::vector<std::string> a;
        switch (k.form) {
            case Form::Sigmf: a = {"run", Path("rec.sigmf-meta")}; break;
            case Form::Archive: a = {"run", Path("rec.sigmf")}; break;
            case Form::Raw: a = {"run", Path("rec"), "--rate", "10M", "--real"}; break;
            case Form::RawIQ: a = {"run", Path("rec"), "--rate", "10M", "--iq"}; break;
            case Form::Cf32: a = {"run", Path("rec.cf32"), "--rate", "10M", "--format", "cf32_le"}; break;
        }
        // Whole runs and segments get the same block order; the sizes in Kinds() are worked out
        // for it.
        a.insert(a.end(), {"-o", Path(out), "-q", "--block-order", kSmallOrder});
        a.insert(a.end(), k.signals.begin(), k.signals.end());
        return a;
    }
    Outcome Segment(const Kind& k, const std::string& out, int i, int n) {
        std::vector<std::string> a = Args(k, out);
        a.insert(a.begin() + 1, {"--segment", std::to_string(i) + "/" + std::to_string(n)});
        return RunMain(a);
    }
    // Compares names first, then contents. The names alone already catch parts or temporaries that
    // a join left in b, and files it failed to make.
    void ExpectSameOutputs(const std::string& a, const std::string& b) {
        std::vector<std::string> whole, left;
        for (const auto& e : fs::directory_iterator(Path(a))) whole.push_back(e.path().filename().string());
        for (const auto& e : fs::directory_iterator(Path(b))) left.push_back(e.path().filename().string());
        // A directory is listed in no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(whole.begin(), whole.end());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, whole) << "in " << b;
        // The contents are compared inside EXPECT_TRUE so that a mismatch reports the file's name
        // and not the whole binary contents.
        for (const std::string& f : whole)
            EXPECT_TRUE(ReadFile(Path(a) + "/" + f) == ReadFile(Path(b) + "/" + f)) << f << " differs";
    }
};

TEST_F(SegmentsByHand, JoinedPartsAreTheWholeRunsBytes) {
    for (const Kind& k : Kinds()) {
        SCOPED_TRACE(k.what);
        Write(k);
        // One thread for the whole run, the default workers for the segments.
        std::vector<std::string> one = Args(k, "whole");
        // The differing worker counts mean the comparison also covers independence from the number
        // of threads.
        one.insert(one.begin() + 1, {"-j", "1"});
        Outcome whole = RunMain(one);
        ASSERT_EQ(whole.code, 0) << whole.err;
        for (int n : k.counts) {
            // Each segment count gets its own directory, since a join refuses parts of different
            // counts together.
            const std::string out = "parts-" + std::to_string(n);
            for (int i = n - 1; i >= 0; --i) {  // any order
                Outcome o = Segment(k, out, i, n);
                ASSERT_EQ(o.code, 0) << "segment " << i << " of " << n << ": " << o.err;
            }
            // Parts of ci16 I/Q keep the description's version 2, which a
            // ddc from before parts of other kinds joins too.
            EXPECT_NE(ReadFile(Path(out + "/a.sigmf-data.part-0-of-" + std::to_string(n) + ".json"))
                          .find("\"ddc_part\": 2"),
                      std::string::npos);
            Outcome j = RunMain({"join", Path(out), "-q"});
            ASSERT_EQ(j.code, 0) << j.err;
            ExpectSameOutputs("whole", out);
        }
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

// A part that is not what its segment wrote, and an input overwritten after
// the segments ran, are refused by name; nothing is replaced.
TEST_F(SegmentsByHand, ChangedPartOrInputIsRefused) {
    const Kind k = Kinds()[0];
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string named;
    };
    // The join checks the input as well as the parts, so a recording written again after the
    // segments must stop it even though every part is intact.
    const std::vector<Case> cases = {
        {"one byte of a part",
         [this] {
             std::fstream f(Path("parts/b.sigmf-data.part-1-of-2"),
                            std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(1);
             f.put('\x01');
         },
         "parts/b.sigmf-data.part-1-of-2: its bytes are not those its segment wrote"},
        {"the input rewritten", [&] { Write(k); }, "changed after the segments ran"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(k);
        ASSERT_EQ(Segment(k, "parts", 0, 2).code, 0);
        ASSERT_EQ(Segment(k, "parts", 1, 2).code, 0);
        WriteFile(Path("parts/a.sigmf-data"), "the old output");
        c.damage();
        Outcome join = RunMain({"join", Path("parts")});
        EXPECT_EQ(join.code, 1);
        EXPECT_NE(join.err.find(c.named), std::string::npos) << join.err;
        EXPECT_EQ(ReadFile(Path("parts/a.sigmf-data")), "the old output");
        EXPECT_FALSE(fs::exists(Path("parts/a.sigmf-meta")));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

// Links planted where a part's description or the join's metadata might be
// staged are never followed: nothing outside the directory is written, and
// every output is a file of its own.
TEST_F(SegmentsByHand, LinksAtTemporaryNamesAreNotFollowed) {
    const Kind k = Kinds()[0];
    Write(k);
    // The directory is made ahead of the segments so that the links are waiting when they start.
    fs::create_directories(dir / "parts");
    WriteFile(Path("victim"), "keep me");
    for (const char* name : {"a.sigmf-data.part-0-of-2.json.tmp", "a.sigmf-data.part-1-of-2.json.tmp",
                             "a.sigmf-meta.tmp", ".a.sigmf-data.part-0-of-2.tmp", "b.sigmf-meta.tmp"})
        fs::create_symlink(Path("victim"), dir / "parts" / name);
    ASSERT_EQ(Segment(k, "parts", 0, 2).code, 0);
    ASSERT_EQ(Segment(k, "parts", 1, 2).code, 0);
    Outcome join = RunMain({"join", Path("parts"), "-q"});
    ASSERT_EQ(join.code, 0) << join.err;
    EXPECT_EQ(ReadFile(Path("victim")), "keep me");
    // symlink_status looks at the entry itself; a status that follows links would accept a link to
    // a regular file.
    for (const char* name : {"a.sigmf-data", "a.sigmf-meta", "b.sigmf-data", "b.sigmf-meta"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "parts" / name))) << name;
}

// Nothing ever opens the pipe for writing, so a command that opened it for an ordinary blocking
// read would hang here instead of returning the error.
TEST_F(SegmentsByHand, APipeIsRefused) {
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Outcome o =
        RunMain({"run", fifo, "--rate", "10M", "--iq", "-o", Path("out"), "--segment", "0/2", "a:1M:8"});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("segments need a regular file"), std::string::npos) << o.err;
}

TEST_F(SegmentsByHand, AFailedSegmentIsNamedByTheJoinAndRerun) {
    const Kind k = Kinds()[0];
    Write(k);
    ASSERT_EQ(RunMain(Args(k, "whole")).code, 0);
    // Where segment 1's part must go stands a directory: the segment fails
    // (as root too, which a read-only directory would not stop).
    const std::string obstacle = Path("parts") + "/a.sigmf-data.part-1-of-2";
    // The inner directory keeps the obstacle from being empty, so it cannot be cleared away by
    // removing a single empty directory.
    fs::create_directories(obstacle + "/x");
    ASSERT_EQ(Segment(k, "parts", 0, 2).code, 0);
    Outcome failed = Segment(k, "parts", 1, 2);
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("a.sigmf-data.part-1-of-2 not written"), std::string::npos) << failed.err;
    Outcome join = RunMain({"join", Path("parts")});
    EXPECT_EQ(join.code, 1);
    // A directory under a part's name counts as a missing part, and the message gives the segment
    // to run again.
    EXPECT_NE(join.err.find("missing part " + obstacle), std::string::npos) << join.err;
    EXPECT_NE(join.err.find("--segment 1/2"), std::string::npos) << join.err;
    fs::remove_all(obstacle);
    // Only the failed segment is repeated; the part of segment 0 has survived both the failure and
    // the refused join.
    ASSERT_EQ(Segment(k, "parts", 1, 2).code, 0);
    Outcome again = RunMain({"join", Path("parts"), "-q"});
    ASSERT_EQ(again.code, 0) << again.err;
    ExpectSameOutputs("whole", "parts");
}

// A link where a part or a joined output goes is replaced, never followed:
// the file it points at keeps its bytes. A killed segment's temporary goes
// when the segment is run again.
TEST_F(SegmentsByHand, LinksAtPartsAndOutputsAreNotFollowed) {
    const Kind k = Kinds()[0];
    Write(k);
    ASSERT_EQ(RunMain(Args(k, "whole")).code, 0);
    fs::create_directories(Path("parts"));
    WriteFile(Path("victim"), "keep");
    const std::string part = Path("parts") + "/a.sigmf-data.part-0-of-1";
    fs::create_symlink(Path("victim"), part);
    // The name has the shape of a segment's own temporary: a leading dot, the part's name, eight
    // hex digits and .tmp.
    const std::string stale = Path("parts") + "/.a.sigmf-data.part-0-of-1.0123abcd.tmp";
    WriteFile(stale, "left by a killed run");
    Outcome seg = Segment(k, "parts", 0, 1);
    ASSERT_EQ(seg.code, 0) << seg.err;
    EXPECT_FALSE(fs::is_symlink(part));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(ReadFile(Path("victim")), "keep");
    // This link is planted after the segment has run, so it tests the join's output and not the
    // part. The victim must be read again afterwards, because comparing the outputs would read
    // through a link that was still there.
    fs::create_symlink(Path("victim"), Path("parts") + "/a.sigmf-data");
    Outcome join = RunMain({"join", Path("parts"), "-q"});
    ASSERT_EQ(join.code, 0) << join.err;
    EXPECT_EQ(ReadFile(Path("victim")), "keep");
    ExpectSameOutputs("whole", "parts");
}

}  // namespace
}  // namespace ddc::cli::test
