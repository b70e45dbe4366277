/*
 * Divides a run's blocks among N segments, names and describes the part files each segment leaves,
 * and checks a directory of parts before they are joined. PartMetaText writes a description as
 * JSON and ParsePartMeta reads it back, leaving the run inside it as raw JSON, so that CheckParts
 * can compare runs by value and take the one most descriptions share as its reference. RunFromJson
 * turns that reference into a PartRun, from which names, block ranges, sample ranges and sizes are
 * computed afresh and held against each part's claims. A key written by one of the ToJson
 * functions must be read by its FromJson partner.
 */
#include "cluster/parts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "channelizer/geometry.h"
#include "converter/converter.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "text/json_util.h"
#include "text/names.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string JoinPath(const std::string& dir, const std::string& name) { return JoinedPath(dir, name); }

#ifndef _WIN32
std::string SysError(int e) { return std::strerror(e); }
#endif

// The first top-level key in which two descriptions of runs differ.
std::string FirstDifference(const json& a, const json& b) {
    // This pass finds keys that b lacks or holds with another value, so the second pass only has
    // to look for keys that a lacks.
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!b.contains(it.key()) || b.at(it.key()) != it.value()) return it.key();
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key())) return it.key();
    return "?";
}

}  // namespace

int64_t BlockCount(int64_t elements, bool isIQ, int32_t order) {
    return BlockGeometry(isIQ, order).BlockCount(elements);
}

// Half-open ranges that meet without gap or overlap, since the end for k is the same expression as
// the begin for k + 1. With 10 blocks and n = 4 they are 0..2, 2..5, 5..7 and 7..10. With fewer
// blocks than segments some are empty: 2 blocks in 4 segments give 0..0, 0..1, 1..1 and 1..2.
Range SegmentBlocks(int64_t blocks, int k, int n) {
    // The product with k + 1 can pass 64 bits for a large block count. The quotient fits again,
    // because k + 1 is at most n.
    const __int128 b = blocks;
    return {static_cast<int64_t>(b * k / n), static_cast<int64_t>(b * (k + 1) / n)};
}

// Asked for both ends of a segment's blocks, this gives the range of output samples its part must
// hold; asked for the block count, it gives the signal's total.
int64_t OutputSamplesBefore(int64_t elements, bool isIQ, int32_t decimation, int64_t block, int32_t order) {
    return BlockGeometry(isIQ, order).OutputsBefore(elements, decimation, block);
}

namespace {

// One to six decimal digits and nothing else: their value, or -1.
int SmallNumber(const std::string& text) {
    // Six digits give at most 999999, so the sum below cannot overflow an int. Leading zeros pass:
    // "007" is 7.
    if (text.empty() || text.size() > 6) return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// NAME.part-K-of-N or NAME.part-K-of-N.json (NAME not empty).
bool ParsePartName(const std::string& name, std::string& file, int& k, int& n, bool& isMeta) {
    static const std::string kJson = ".json", kPart = ".part-", kOf = "-of-";
    std::string rest = name;
    // The description's suffix is taken off first, so both kinds of file go through the same
    // parsing below. A name that is only ".json" does not count as a description.
    isMeta = rest.size() > kJson.size() && rest.compare(rest.size() - kJson.size(), kJson.size(), kJson) == 0;
    if (isMeta) rest.resize(rest.size() - kJson.size());
    // The last marker counts, so a file whose own name holds one stays whole:
    // "a.part-0-of-2.part-1-of-4" is part 1 of 4 of "a.part-0-of-2".
    const size_t part = rest.rfind(kPart);
    if (part == std::string::npos || part == 0) return false;
    const std::string numbers = rest.substr(part + kPart.size());
    const size_t of = numbers.find(kOf);
    if (of == std::string::npos) return false;
    k = SmallNumber(numbers.substr(0, of));
    n = SmallNumber(numbers.substr(of + kOf.size()));
    // A k that is not below n is let through here. CheckParts reports such a file later, as its
    // path is not among those it expects.
    if (k < 0 || n < 0) return false;
    file = rest.substr(0, part);
    return true;
}

}  // namespace

bool ParseSegment(const std::string& text, SegmentId& id, std::string& why) {
    // The message is set before any check, so each return of false below already carries it;
    // success clears it.
    why = "--segment " + text + ": give K/N, segment K (from 0) of N (1.." + std::to_string(kMaxSegments) +
          "), e.g. 0/4";
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    // SmallNumber refuses signs, spaces and a second slash, so "-1/4" and "1/2/3" both fail. "3/4"
    // passes and "4/4" does not, as K counts from 0. On failure id keeps its old value.
    const int k = SmallNumber(text.substr(0, slash)), n = SmallNumber(text.substr(slash + 1));
    if (k < 0 || n < 1 || n > kMaxSegments || k >= n) return false;
    id = {k, n};
    why.clear();
    return true;
}

// ParsePartName takes this form apart again, so the two must change together. For "x.iq", 1 and 4
// the name is "x.iq.part-1-of-4".
std::string PartName(const std::string& fileName, int k, int n) {
    return fileName + ".part-" + std::to_string(k) + "-of-" + std::to_string(n);
}

std::string PartMetaName(const std::string& fileName, int k, int n) {
    return PartName(fileName, k, n) + ".json";
}

namespace {

// The audio chain's settings are described field by field: a setting added
// to them must be added here too, or a join would run the chain without it.
static_assert(sizeof(ddc::audio::SquelchOptions) == 40 && sizeof(ddc::audio::AudioOptions) == 80,
              "a new audio setting: describe it in the parts (AudioToJson, AudioFromJson)");
#if defined(__GLIBCXX__) && defined(__x86_64__) && !defined(_WIN32)
// This size depends on the standard library's string and on the platform's layout, so it is
// checked for one combination only.
static_assert(sizeof(ddc::audio::AudioSinkOptions) == 248,
              "a new audio sink setting: describe it in the parts (AudioToJson, AudioFromJson)");
#endif

// These words are stored in the descriptions and compared between parts. Changing one makes
// existing parts unreadable to ConversionNamed.
const char* ConversionName(ddc::Conversion c) {
    switch (c) {
        case ddc::Conversion::Truncate: return "truncate";
        case ddc::Conversion::Round: return "round";
        case ddc::Conversion::Float: return "float";
    }
    return "?";
}

// An unknown word throws instead of falling back to a default, which would join the samples with
// another rounding. RunFromJson catches the exception and refuses the run.
ddc::Conversion ConversionNamed(const std::string& name) {
    if (name == "truncate") return ddc::Conversion::Truncate;
    if (name == "round") return ddc::Conversion::Round;
    if (name == "float") return ddc::Conversion::Float;
    throw std::runtime_error("conversion");
}

json AudioToJson(const PartFinish& f) {
    const ddc::audio::AudioSinkOptions& a = f.audio;
    const ddc::audio::AudioOptions& c = a.chain;
    const ddc::audio::SquelchOptions& q = c.squelch;
    return {{"name", a.name},
            {"format", f.audioFormat},
            {"iq_rate", a.iqRate},
            {"audio_rate", a.audioRate},
            {"channel_passband", a.channelPassband},
            {"mode", ddc::audio::ModeName(c.mode)},
            {"bandwidth", c.bandwidth},
            {"deemphasis", c.deemphasis},
            {"agc", c.agc},
            {"bfo", c.bfo},
            {"squelch",
             {{"enabled", q.enabled},
              {"automatic", q.automatic},
              {"level_dbfs", q.levelDbfs},
              {"margin_db", q.marginDb},
              {"attack", q.attack},
              {"hang", q.hang}}},
            {"rf_hz", a.rfHz},
            {"split", a.split},
            {"datetime", a.datetime},
            {"first_sample", a.firstSample}};
}

// Each key is read with at(), which throws when it is absent, so a missing setting is refused and
// not silently left at its default.
void AudioFromJson(const json& j, PartFinish& f) {
    ddc::audio::AudioSinkOptions& a = f.audio;
    ddc::audio::AudioOptions& c = a.chain;
    ddc::audio::SquelchOptions& q = c.squelch;
    a.name = j.at("name").get<std::string>();
    f.audioFormat = j.at("format").get<std::string>();
    a.iqRate = j.at("iq_rate").get<int64_t>();
    a.audioRate = j.at("audio_rate").get<int64_t>();
    a.channelPassband = j.at("channel_passband").get<double>();
    // The mode travels as its name, not its enum value, so reordering the enum does not change
    // what stored parts mean.
    if (!ddc::audio::ParseMode(j.at("mode").get<std::string>(), c.mode)) throw std::runtime_error("mode");
    c.bandwidth = j.at("bandwidth").get<double>();
    c.deemphasis = j.at("deemphasis").get<double>();
    c.agc = j.at("agc").get<bool>();
    c.bfo = j.at("bfo").get<double>();
    const json& sq = j.at("squelch");
    q.enabled = sq.at("enabled").get<bool>();
    q.automatic = sq.at("automatic").get<bool>();
    q.levelDbfs = sq.at("level_dbfs").get<double>();
    q.marginDb = sq.at("margin_db").get<double>();
    q.attack = sq.at("attack").get<double>();
    q.hang = sq.at("hang").get<double>();
    a.rfHz = j.at("rf_hz").get<double>();
    a.split = j.at("split").get<bool>();
    a.datetime = j.at("datetime").get<std::string>();
    a.firstSample = j.at("first_sample").get<int64_t>();
    // The name comes from a file on disk, so it is held to a plain file name, and rates of zero or
    // less are refused before anything can divide by them.
    if (a.iqRate <= 0 || a.audioRate <= 0 || a.firstSample < 0 || !ddc::IsPlainFileName(a.name))
        throw std::runtime_error("audio");
}

#if defined(__GLIBCXX__) && defined(__x86_64__) && !defined(_WIN32)
static_assert(sizeof(ChannelMeta) == 320 && sizeof(SigmfCapture) == 80 && sizeof(SigmfAnnotation) == 88,
              "a new metadata field: describe it in the parts (MetaToJson, MetaFromJson)");
#endif

// An absent value is written as null and its key stays. The reader can then tell "no value" from a
// description that lacks the key, which at() refuses.
template <class T>
json Optional(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

// The reading counterpart: null clears v, so a value left from earlier does not survive.
template <class T>
void Optional(const json& j, std::optional<T>& v) {
    if (j.is_null())
        v.reset();
    else
        v = j.get<T>();
}

// A channel's metadata but its transmissions, which the join finds.
json MetaToJson(const ChannelMeta& m) {
    json captures = json::array(), annotations = json::array();
    for (const SigmfCapture& c : m.captures)
        captures.push_back({{"sample_start", c.sampleStart},
                            {"frequency", Optional(c.frequency)},
                            {"frequency_integer", Optional(c.frequencyInteger)},
                            {"datetime", Optional(c.datetime)}});
    for (const SigmfAnnotation& a : m.annotations)
        annotations.push_back({{"sample_start", a.sampleStart},
                               {"sample_count", Optional(a.sampleCount)},
                               {"lower_edge", Optional(a.lowerEdge)},
                               {"upper_edge", Optional(a.upperEdge)},
                               {"other_keys", a.otherKeys}});
    return {{"name", m.name},
            {"input_rate", m.inputRate},
            {"decimation", m.decimation},
            {"offset", m.offset},
            {"sample_count", m.sampleCount},
            {"captures", captures},
            {"annotations", annotations},
            {"hw", Optional(m.hw)},
            {"description", Optional(m.sourceDescription)},
            {"source_data", m.sourceDataPath},
            {"recorder", m.recorder},
            {"datatype", m.datatype},
            {"output_rate", m.outputRate}};
}

// Captures and annotations are appended to what m already holds, so m must come in empty.
// RunFromJson ensures this by starting each signal from a fresh PartSignal.
void MetaFromJson(const json& j, ChannelMeta& m) {
    m.name = j.at("name").get<std::string>();
    m.inputRate = j.at("input_rate").get<int64_t>();
    m.decimation = j.at("decimation").get<int32_t>();
    m.offset = j.at("offset").get<int64_t>();
    m.sampleCount = j.at("sample_count").get<int64_t>();
    for (const json& c : j.at("captures")) {
        SigmfCapture capture;
        capture.sampleStart = c.at("sample_start").get<int64_t>();
        Optional(c.at("frequency"), capture.frequency);
        Optional(c.at("frequency_integer"), capture.frequencyInteger);
        Optional(c.at("datetime"), capture.datetime);
        m.captures.push_back(capture);
    }
    for (const json& a : j.at("annotations")) {
        SigmfAnnotation annotation;
        annotation.sampleStart = a.at("sample_start").get<int64_t>();
        Optional(a.at("sample_count"), annotation.sampleCount);
        Optional(a.at("lower_edge"), annotation.lowerEdge);
        Optional(a.at("upper_edge"), annotation.upperEdge);
        annotation.otherKeys = a.at("other_keys").get<std::string>();
        m.annotations.push_back(annotation);
    }
    Optional(j.at("hw"), m.hw);
    Optional(j.at("description"), m.sourceDescription);
    m.sourceDataPath = j.at("source_data").get<std::string>();
    m.recorder = j.at("recorder").get<std::string>();
    m.datatype = j.at("datatype").get<std::string>();
    m.outputRate = j.at("output_rate").get<int64_t>();
}

json FinishToJson(const PartFinish& f) {
    // The audio key is null for a signal that is not demodulated, and FinishFromJson derives the
    // demodulated flag from that alone; there is no separate key for it.
    json j = {{"resample", {f.up, f.down}},        {"conversion", ConversionName(f.conversion)},
              {"bandwidth", f.bandwidth},          {"rate", f.rate},
              {"output_samples", f.outputSamples}, {"audio", f.demodulated ? AudioToJson(f) : json(nullptr)}};
    if (f.keepIq)  // iq=keep only: parts without it describe the same as before
        j["kept_iq"] = {{"file", f.iqFile},
                        {"meta_file", f.iqMetaFile},
                        {"band", {f.iqLowerHz, f.iqUpperHz}},
                        {"meta", MetaToJson(f.iqMeta)}};
    return j;
}

void FinishFromJson(const json& j, PartFinish& f) {
    f.up = j.at("resample").at(0).get<int64_t>();
    f.down = j.at("resample").at(1).get<int64_t>();
    f.conversion = ConversionNamed(j.at("conversion").get<std::string>());
    f.bandwidth = j.at("bandwidth").get<double>();
    f.rate = j.at("rate").get<double>();
    f.outputSamples = j.at("output_samples").get<int64_t>();
    f.demodulated = !j.at("audio").is_null();
    if (f.demodulated) AudioFromJson(j.at("audio"), f);
    // Here the flag is the presence of the key, unlike audio, whose key is required and may be
    // null.
    f.keepIq = j.contains("kept_iq");
    if (f.keepIq) {
        const json& k = j.at("kept_iq");
        f.iqFile = k.at("file").get<std::string>();
        f.iqMetaFile = k.at("meta_file").get<std::string>();
        f.iqLowerHz = k.at("band").at(0).get<double>();
        f.iqUpperHz = k.at("band").at(1).get<double>();
        MetaFromJson(k.at("meta"), f.iqMeta);
        // Kept I/Q is accepted only beside a demodulated signal, and both of its file names must
        // be plain ones.
        if (!f.demodulated || !ddc::IsPlainFileName(f.iqFile) || !ddc::IsPlainFileName(f.iqMetaFile))
            throw std::runtime_error("kept");
    }
    // Both resampling factors must be positive. Equal factors are valid: CheckParts then expects
    // as many output samples as the parts hold.
    if (f.up <= 0 || f.down <= 0 || f.bandwidth < 0 || !(f.rate > 0) || f.outputSamples < 0)
        throw std::runtime_error("finish");
}

bool AnyFinished(const json& run) {
    for (const json& s : run.at("signals"))
        if (s.contains("finish")) return true;
    return false;
}

}  // namespace

// The result must be identical for all segments of a run, because CheckParts compares it by value
// and treats a difference as another run. Nothing that depends on the segment, such as k, a range
// or a checksum, may be added here; those belong in PartMetaText.
json RunToJson(const PartRun& run) {
    json signals = json::array();
    for (const PartSignal& s : run.signals) {
        json j = {{"name", s.name},
                  {"file", s.file},
                  {"offset", s.offset},
                  {"decimation", s.decimation},
                  {"total_samples", s.totalSamples},
                  {"meta_file", s.metaFile.empty() ? json(nullptr) : json(s.metaFile)},
                  {"sigmf_meta", s.metaFile.empty() ? json(nullptr) : json(s.metaText)}};
        // Signals that are not finished at the join get none of these keys, and RunFromJson
        // recognises the finished ones by the finish key.
        if (s.finished) {
            j["part_file"] = s.partFile;
            j["part_format"] = "cf32_le";
            j["finish"] = FinishToJson(s.finish);
        }
        signals.push_back(std::move(j));
    }
    json j = {{"input", {{"path", run.inputPath}, {"size", run.inputSize}, {"mtime_ns", run.inputMtimeNs}}},
              {"format", run.format},
              {"data_bytes", run.dataBytes},
              {"kind", run.isIQ ? "iq" : "real"},
              {"rate", run.rate},
              {"segments", run.n},
              {"signals", signals}};
    // Left out at the standard order, which RunFromJson fills in when the key is absent.
    if (run.blockOrder != kBlockOrder) j["block_order"] = run.blockOrder;  // tests only
    return j;
}

// Every failure below throws and ends in the one catch, which reports a general message; the words
// thrown only mark the place. On false, run may be partly filled and must not be used.
bool RunFromJson(const json& j, PartRun& run, std::string& why) {
    try {
        run = PartRun{};
        const json& in = j.at("input");
        run.inputPath = in.at("path").get<std::string>();
        run.inputSize = in.at("size").get<int64_t>();
        run.inputMtimeNs = in.at("mtime_ns").get<int64_t>();
        run.format = j.at("format").get<std::string>();
        // The size of a sample is not stored but derived from the format's name, so an unknown
        // format is refused here. CheckParts divides the data's bytes by this size.
        const std::optional<engine::Format> format = engine::ParseFormat(run.format);
        if (!format) throw std::runtime_error("format");
        run.sampleBytes = engine::Info(*format).sampleBytes();
        run.dataBytes = j.at("data_bytes").get<int64_t>();
        if (run.dataBytes < 0) throw std::runtime_error("range");
        const std::string kind = j.at("kind").get<std::string>();
        if (kind != "iq" && kind != "real") throw std::runtime_error("kind");
        run.isIQ = kind == "iq";
        run.rate = j.at("rate").get<int64_t>();
        run.n = j.at("segments").get<int>();
        run.blockOrder = j.value("block_order", kBlockOrder);
        if (run.blockOrder < 10 || run.blockOrder > kBlockOrder) throw std::runtime_error("range");
        // The limits match those of ParseSegment, so n can be used as a divisor and as a loop
        // bound afterwards.
        if (run.n < 1 || run.n > kMaxSegments || run.rate <= 0 || run.inputSize < 0)
            throw std::runtime_error("range");
        for (const json& s : j.at("signals")) {
            PartSignal p;
            p.name = s.at("name").get<std::string>();
            p.file = s.at("file").get<std::string>();
            p.offset = s.at("offset").get<int64_t>();
            p.decimation = s.at("decimation").get<int32_t>();
            p.totalSamples = s.at("total_samples").get<int64_t>();
            // A null meta_file means the signal has no SigMF metadata; sigmf_meta is then not read
            // and metaFile stays empty.
            if (!s.at("meta_file").is_null()) {
                p.metaFile = s.at("meta_file").get<std::string>();
                p.metaText = s.at("sigmf_meta").get<std::string>();
            }
            // Parts of ci16 I/Q (every part before finishing existed), or
            // cf32 finished at the join.
            if (s.contains("finish")) {
                p.finished = true;
                p.partFile = s.at("part_file").get<std::string>();
                if (s.at("part_format").get<std::string>() != "cf32_le") throw std::runtime_error("part");
                FinishFromJson(s.at("finish"), p.finish);
            }
            // Names a file in DIR, nothing beyond it.
            auto plain = [](const std::string& f) {
                return !f.empty() && f != "." && f != ".." && f.find('/') == std::string::npos;
            };
            if (!plain(p.file) || (!p.metaFile.empty() && !plain(p.metaFile)) || p.decimation <= 0 ||
                (p.finished && !plain(p.partFile)))
                throw std::runtime_error("signal");
            run.signals.push_back(p);
        }
    } catch (const std::exception&) {
        why = "the run it describes is incomplete or malformed";
        return false;
    }
    return true;
}

// The version is 3 as soon as one signal of the run is finished at the join, even if this part
// belongs to another signal, and 2 otherwise. ParsePartMeta reads both the same way.
std::string PartMetaText(const PartMeta& meta) {
    json j = {{"ddc_part", AnyFinished(meta.run) ? 3 : 2},
              {"run", meta.run},
              {"file", meta.file},
              {"segment", meta.k},
              {"blocks", {meta.blocks.begin, meta.blocks.end}},
              {"first_sample", meta.samples.begin},
              {"end_sample", meta.samples.end},
              {"checksum", meta.checksum}};
    return j.dump(1) + "\n";
}

bool ParsePartMeta(const std::string& text, PartMeta& meta, std::string& why) {
    try {
        json j = json::parse(text);
        // The version is looked at before the other keys, so a version 1 description gets its own
        // advice instead of an error about its missing checksum.
        const int version = j.at("ddc_part").get<int>();
        if (version == 1) {
            why = "a description by an earlier ddc, without the part's checksum: rerun this segment";
            return false;
        }
        if (version != 2 && version != 3) {
            why = "a description of an unknown version";
            return false;
        }
        meta.checksum = j.at("checksum").get<std::string>();
        // The run is kept as JSON and not checked here. CheckParts needs it in this form to count
        // and compare runs, and converts only the chosen one.
        meta.run = j.at("run");
        meta.file = j.at("file").get<std::string>();
        meta.k = j.at("segment").get<int>();
        const json& b = j.at("blocks");
        meta.blocks = {b.at(0).get<int64_t>(), b.at(1).get<int64_t>()};
        meta.samples = {j.at("first_sample").get<int64_t>(), j.at("end_sample").get<int64_t>()};
    } catch (const json::exception& e) {
        why = "unreadable description (" + JsonErrorText(e) + ")";
        return false;
    }
    return true;
}

bool IdentifyInput(const std::string& path, int64_t& size, int64_t& mtimeNs, std::string& why) {
#ifdef _WIN32
    std::error_code ec;
    const fs::path p = PathOf(path);
    size = static_cast<int64_t>(fs::file_size(p, ec));
    // The time is asked for only once the size has been read, and through the same error code, so
    // the single check below covers both calls. The time counts from the file clock's own epoch,
    // so it can only be compared with one taken the same way.
    if (!ec) {
        mtimeNs = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           fs::last_write_time(p, ec).time_since_epoch())
                                           .count());
    }
    if (ec) {
        why = "cannot examine the input " + path + ": " + ec.message();
        return false;
    }
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = "cannot examine the input " + path + ": " + SysError(errno);
        return false;
    }
    size = static_cast<int64_t>(st.st_size);
    // The seconds are widened before the multiplication. 1700000000 seconds become 1.7e18
    // nanoseconds, within the 9.2e18 that 64 bits hold.
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
#endif
    return true;
}

// Call this after the part's data is complete: CheckParts takes data without a description as
// unfinished, so the description is what declares the part done. The n in the name must equal the
// run's own segment count, or CheckParts refuses the set.
bool WritePartMeta(const std::string& dir, const PartMeta& meta, int n, std::string& why) {
    const ddc::Status st =
        ddc::ReplaceFileContents(JoinPath(dir, PartMetaName(meta.file, meta.k, n)), PartMetaText(meta));
    if (!st.ok()) why = st.Message();
    return st.ok();
}

void RemovePart(const std::string& dir, const std::string& fileName, int k, int n) {
    // The description goes first. If the process ends between the two calls, the data left behind
    // counts as unfinished and not as a valid part.
    ddc::RemoveFile(JoinPath(dir, PartMetaName(fileName, k, n)).c_str());
    ddc::RemoveFile(JoinPath(dir, PartName(fileName, k, n)).c_str());
}

// Problems with the directory or the run as a whole return at once, since nothing further could be
// judged. Problems of single parts are collected, so one call names them all. The set is fit to
// join only if problems is empty, and even then the checksums have not been compared with the
// data.
PartSet CheckParts(const std::string& dir) {
    PartSet set;
    std::error_code ec;
    if (!fs::is_directory(PathOf(dir), ec)) {
        set.problems.push_back(dir + " is not a directory");
        return set;
    }
    // Every file that looks like a part or its description, by segment count.
    struct Found {
        std::string file;
        int k, n;
        bool isMeta;
        std::string path;
    };
    std::vector<Found> found;
    std::set<int> counts;
    // Stepping with increment(ec) reports an error in ec where ++ would throw. The loop then ends
    // and the check after it reports the failure, so a half-read listing is not used.
    for (fs::directory_iterator it(PathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = TextOf(it->path().filename());
        Found f;
        if (!ParsePartName(name, f.file, f.k, f.n, f.isMeta)) continue;
        f.path = TextOf(it->path());
        counts.insert(f.n);
        found.push_back(f);
    }
    if (ec) {
        set.problems.push_back("cannot list " + dir + ": " + ec.message());
        return set;
    }
    // A directory is listed in no fixed order; sorting keeps the order of the reported problems
    // the same from call to call. The order is that of text, so part-10 comes before part-2.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    if (found.empty()) {
        set.problems.push_back("no parts in " + dir +
                               " (files FILE.part-K-of-N from 'ddc run --segment K/N')");
        return set;
    }
    if (counts.size() > 1) {
        std::string list;
        for (int n : counts) list += (list.empty() ? "" : ", ") + std::to_string(n);
        set.problems.push_back(
            dir + " holds parts of runs in " + list +
            " segments; a join takes the parts of one run: remove the others (FILE.part-K-of-N*)");
        return set;
    }
    // Exactly one count is left: found is not empty, and more than one count has returned above.
    const int n = *counts.begin();

    // The descriptions; the run most of them share is the one to join.
    std::map<std::string, PartMeta> metas;  // by path
    std::map<std::string, int> votes;
    for (const Found& f : found) {
        if (!f.isMeta) continue;
        std::string text, why;
        PartMeta meta;
        if (!ReadWholeFile(f.path, text, why) || !ParsePartMeta(text, meta, why)) {
            set.problems.push_back(f.path + ": " + why);
            continue;
        }
        // Catches a description that was renamed or copied over another. Without this its ranges
        // would be held against the wrong segment.
        if (meta.file != f.file || meta.k != f.k) {
            set.problems.push_back(f.path + ": describes another part (" + PartName(meta.file, meta.k, n) +
                                   ")");
            continue;
        }
        // Equal runs dump to equal text, because the library keeps an object's keys sorted, so the
        // text can serve as the key for counting. With three descriptions of one run and one of
        // another, the three win and the fourth is reported below.
        votes[meta.run.dump()] += 1;
        metas.emplace(f.path, std::move(meta));
    }
    if (votes.empty()) {
        set.problems.push_back("no readable part description (FILE.part-K-of-" + std::to_string(n) +
                               ".json) in " + dir);
        return set;
    }
    // On a tie max_element returns the first, which is the run whose text sorts first, so the
    // choice does not depend on the directory's order.
    const std::string chosen = std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
                                   return a.second < b.second;
                               })->first;
    // Doubles are dumped with enough digits to read back unchanged, so this equals the run of each
    // description that voted for it.
    const json reference = json::parse(chosen);
    std::string why;
    if (!RunFromJson(reference, set.run, why)) {
        set.problems.push_back(dir + ": " + why);
        return set;
    }
    // The names and the content must agree on N, as the paths below are built from n while the run
    // carries its own count.
    if (set.run.n != n) {
        set.problems.push_back(dir + ": the parts are named for " + std::to_string(n) +
                               " segments but describe " + std::to_string(set.run.n));
        return set;
    }

    const PartRun& run = set.run;
    // Bytes at the end that do not fill a whole element are dropped: at 4 bytes each, 1003 bytes
    // give 250 elements.
    const int64_t elements = run.dataBytes / run.sampleBytes;
    const int64_t blocks = BlockCount(elements, run.isIQ, run.blockOrder);
    std::set<std::string> expected;  // paths of the run's parts and descriptions
    set.parts.resize(run.signals.size());
    set.checksums.resize(run.signals.size());
    for (size_t s = 0; s < run.signals.size(); ++s) {
        const PartSignal& sig = run.signals[s];
        for (int k = 0; k < n; ++k) {
            const std::string data = JoinPath(dir, PartName(sig.partBase(), k, n));
            const std::string metaPath = JoinPath(dir, PartMetaName(sig.partBase(), k, n));
            expected.insert(data);
            expected.insert(metaPath);
            set.parts[s].push_back(data);
            // The path and an empty checksum are added for each k before any check, so index k
            // stays right in both lists when a check below skips the part. The checksum is filled
            // in only once all of them have passed.
            set.checksums[s].emplace_back();
            const std::string rerun = " (rerun segment " + std::to_string(k) + " with --segment " +
                                      std::to_string(k) + "/" + std::to_string(n) + ")";
            // The keys are paths as the directory listing spelled them, so JoinPath has to spell
            // them the same way for a description to be found.
            auto it = metas.find(metaPath);
            const bool dataThere = fs::is_regular_file(PathOf(data), ec);
            if (it == metas.end()) {
                // unreadable descriptions were named above
                if (!fs::exists(PathOf(metaPath), ec))
                    set.problems.push_back(dataThere ? data + ": unfinished (no description " + metaPath +
                                                           ")" + rerun
                                                     : "missing part " + data + rerun);
                continue;
            }
            // Listed before the checks on its content, so a description that fails them is in
            // set.metas too.
            set.metas.push_back(metaPath);
            const PartMeta& meta = it->second;
            if (meta.run != reference) {
                set.problems.push_back(data + ": from another run (its '" +
                                       FirstDifference(meta.run, reference) +
                                       "' differs from that of the other parts)" + rerun);
                continue;
            }
            // The ranges are worked out from the input's size and not taken from the description.
            // As SegmentBlocks leaves no gaps, parts that match them cover the run exactly once.
            const Range wantBlocks = SegmentBlocks(blocks, k, n);
            const Range wantSamples{
                OutputSamplesBefore(elements, run.isIQ, sig.decimation, wantBlocks.begin, run.blockOrder),
                OutputSamplesBefore(elements, run.isIQ, sig.decimation, wantBlocks.end, run.blockOrder)};
            if (!(meta.blocks == wantBlocks) || !(meta.samples == wantSamples)) {
                set.problems.push_back(
                    data + ": holds blocks " + std::to_string(meta.blocks.begin) + ".." +
                    std::to_string(meta.blocks.end) + " and samples " + std::to_string(meta.samples.begin) +
                    ".." + std::to_string(meta.samples.end) + ", but segment " + std::to_string(k) + " of " +
                    std::to_string(n) + " is blocks " + std::to_string(wantBlocks.begin) + ".." +
                    std::to_string(wantBlocks.end) + ", samples " + std::to_string(wantSamples.begin) + ".." +
                    std::to_string(wantSamples.end));
                continue;
            }
            if (!dataThere) {
                set.problems.push_back("missing part " + data + " (its description is there)" + rerun);
                continue;
            }
            const int64_t size = static_cast<int64_t>(fs::file_size(PathOf(data), ec));
            // A segment with no samples wants 0 bytes, but its file must still exist, as checked
            // above.
            const int64_t want = sig.partSampleBytes() * wantSamples.size();
            if (ec || size != want) {
                set.problems.push_back(data + ": " + std::to_string(ec ? -1 : size) + " bytes, expected " +
                                       std::to_string(want) + rerun);
                continue;
            }
            set.checksums[s].back() = meta.checksum;  // the bytes are checked as they are joined
        }
        // Compares the signal's stated total with what all blocks give. For a finished signal
        // without audio, the length after resampling is checked as well: equal factors keep the
        // total, others go through ResampledTotal. Demodulated signals are left out of that second
        // check.
        if (OutputSamplesBefore(elements, run.isIQ, sig.decimation, blocks, run.blockOrder) !=
            sig.totalSamples)
            set.problems.push_back("signal '" + sig.name + "': the parts describe a total of " +
                                   std::to_string(sig.totalSamples) +
                                   " samples, which the input's size does not give");
        else if (sig.finished && !sig.finish.demodulated &&
                 sig.finish.outputSamples !=
                     (sig.finish.up == sig.finish.down
                          ? sig.totalSamples
                          : ResampledTotal(elements, sig.decimation, sig.finish.up, sig.finish.down)))
            set.problems.push_back("signal '" + sig.name + "': the parts describe an output of " +
                                   std::to_string(sig.finish.outputSamples) +
                                   " samples, which the input's size and the rates do not give");
    }
    // What remains has the right segment count but a path that is not expected: another channel's
    // file, a K not below N, or a number with leading zeros such as part-01-of-4.
    for (const Found& f : found)
        if (!expected.count(f.path))
            set.problems.push_back(f.path +
                                   ": not a part of this run (its channel is not among the run's signals)");
    // The input, where this machine sees it, must still be the file the
    // segments read: a recording overwritten since would join into outputs
    // that no longer belong to it.
    int64_t nowSize = 0, nowMtime = 0;
    // An input that cannot be examined here adds no problem, and the reason is dropped, so parts
    // can be checked on a machine that does not have the recording.
    std::string unreachable;
    // A difference in either value counts: a recording rewritten at the same length is noticed by
    // its time alone.
    if (IdentifyInput(run.inputPath, nowSize, nowMtime, unreachable) &&
        (nowSize != run.inputSize || nowMtime != run.inputMtimeNs))
        set.problems.push_back("the input " + run.inputPath + " changed after the segments ran (" +
                               std::to_string(run.inputSize) + " bytes then, " + std::to_string(nowSize) +
                               " now" + (nowMtime != run.inputMtimeNs ? ", modified since" : "") +
                               "): rerun every segment on it");
    return set;
}

}  // namespace ddc::cli
