/*
 * Reads SigMF metadata into a SigmfSource and builds the metadata of a channel cut from such a
 * recording. On the way in, FindSigmfRecording resolves the file pair and ReadSigmfMeta loads the
 * text for ParseSigmfMeta, which checks and sorts it. On the way out, MakeSigmfMeta maps captures,
 * annotations and transmissions onto output samples, and WriteSigmfMeta puts the text on disk. The
 * two halves meet in the capture and annotation lists: the output side relies on captures sorted
 * by start and on starts that are not negative.
 */
#include "sigmf/sigmf.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "text/json_util.h"
#include "text/names.h"
#include "text/numbers.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::string kMetaExt = ".sigmf-meta";
const std::string kDataExt = ".sigmf-data";

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A path that cannot be examined counts as absent, since the error_code form does not throw.
bool Exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(PathOf(p), ec);
}

std::string SupportedTypes() { return "ddc reads " + engine::FormatNames(); }

}  // namespace

// The three spellings are reduced to a common base name, and the pair is built from that. A bare
// name is tried as a base only when no file of exactly that name exists, so an existing raw file
// is not taken for a recording.
std::optional<SigmfPaths> FindSigmfRecording(const std::string& input) {
    std::string base;
    if (EndsWith(input, kMetaExt))
        base = input.substr(0, input.size() - kMetaExt.size());
    else if (EndsWith(input, kDataExt))
        base = input.substr(0, input.size() - kDataExt.size());
    else if (!Exists(input) && Exists(input + kMetaExt))
        base = input;
    // A .sigmf-data file without its metadata is read raw (then --rate is needed).
    if (base.empty() || !Exists(base + kMetaExt)) {
        // A metadata file asked for by name is returned even when it does not exist, so that
        // ReadSigmfMeta reports it missing instead of the input being treated as raw.
        if (EndsWith(input, kMetaExt)) return SigmfPaths{input, base + kDataExt};
        return std::nullopt;
    }
    return SigmfPaths{base + kMetaExt, base + kDataExt};
}

// Fills a local SigmfSource and moves it to the caller at the very end, so a refusal at any step
// leaves source as it was. Wrong values in "global" or in a capture mostly refuse the recording,
// because they would change how samples are read or placed; a bad annotation is merely skipped and
// counted.
bool ParseSigmfMeta(std::string_view text, const std::string& metaPath, const std::string& dataPath,
                    SigmfSource& source, std::string& error) {
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        error = "not valid JSON: " + JsonErrorText(e);
        return false;
    }
    if (!root.is_object() || !root.contains("global") || !root["global"].is_object()) {
        error = "no \"global\" object: not SigMF metadata";
        return false;
    }
    const json& global = root["global"];
    SigmfSource parsed;
    parsed.dataPath = dataPath;

    auto type = global.find("core:datatype");
    if (type == global.end() || !type->is_string()) {
        error = "no core:datatype string in \"global\" (" + SupportedTypes() + ")";
        return false;
    }
    std::string datatype = type->get<std::string>();
    const std::optional<engine::Format> format = engine::ParseFormat(datatype);
    if (!format) {
        error = "data type '" + datatype + "' is not supported: " + SupportedTypes();
        return false;
    }
    parsed.format = *format;
    parsed.isIQ = engine::Info(*format).complex;

    auto rate = global.find("core:sample_rate");
    // A missing rate is accepted and leaves sampleRate empty; a rate that is present has to be a
    // positive whole number.
    if (rate != global.end()) {
        int64_t r = 0;
        if (!rate->is_number()) {
            error = "core:sample_rate must be a number";
            return false;
        }
        if (!JsonWholeNumber(*rate, r)) {
            error = "core:sample_rate " + rate->dump() +
                    " is not a whole number: ddc needs an integer sample rate (frequencies and output rates "
                    "are exact integers in its unit)";
            return false;
        }
        if (r <= 0) {
            error = "core:sample_rate " + rate->dump() + " is not positive";
            return false;
        }
        parsed.sampleRate = r;
    }

    auto channels = global.find("core:num_channels");
    if (channels != global.end()) {
        int64_t n = 0;
        // An absent key passes as one channel. A value that is not a whole number is refused like
        // a wrong count, since n means nothing after a failed conversion.
        if (!JsonWholeNumber(*channels, n) || n != 1) {
            error = "core:num_channels " + channels->dump() +
                    " is not supported: ddc reads single-channel recordings";
            return false;
        }
    }
    auto trailing = global.find("core:trailing_bytes");
    if (trailing != global.end()) {
        int64_t n = 0;
        if (!JsonWholeNumber(*trailing, n) || n != 0) {
            error = "core:trailing_bytes is not supported: the data file must hold samples only";
            return false;
        }
    }
    auto dataset = global.find("core:dataset");
    if (dataset != global.end()) {
        if (!dataset->is_string() || dataset->get<std::string>().empty()) {
            error = "core:dataset must be a file name";
            return false;
        }
        // The data file lies beside its metadata: a recording from elsewhere
        // must not make ddc read any file the user can read.
        const std::string name = dataset->get<std::string>();
        if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
            !NameProblem(name).empty()) {
            error =
                "core:dataset " + dataset->dump() +
                " is not the name of a file beside the metadata (a plain file name, without directories): "
                "ddc reads only the data file next to the .sigmf-meta file";
            return false;
        }
        // The name is joined to the metadata's own directory: "b.bin" named in rec/a.sigmf-meta
        // gives rec/b.bin, replacing the default data path.
        parsed.dataPath = TextOf(PathOf(metaPath).parent_path() / PathOf(name));
    }
    // These two are descriptive, so a value that is not a string is ignored rather than refused.
    for (const char* key : {"core:hw", "core:description"}) {
        auto it = global.find(key);
        if (it != global.end() && it->is_string())
            (std::string(key) == "core:hw" ? parsed.hw : parsed.description) = it->get<std::string>();
    }

    auto captures = root.find("captures");
    if (captures != root.end()) {
        if (!captures->is_array()) {
            error = "\"captures\" must be an array";
            return false;
        }
        for (const json& capture : *captures) {
            if (!capture.is_object()) {
                error = "every capture must be an object";
                return false;
            }
            SigmfCapture c;
            auto s = capture.find("core:sample_start");
            // A capture without a start keeps 0. A negative start has to be refused here because
            // the rounding in MakeSigmfMeta holds only for starts of 0 or more.
            if (s != capture.end() && (!JsonWholeNumber(*s, c.sampleStart) || c.sampleStart < 0)) {
                error = "core:sample_start of a capture must be a whole number, 0 or more";
                return false;
            }
            auto header = capture.find("core:header_bytes");
            int64_t headerBytes = 0;
            if (header != capture.end() && (!JsonWholeNumber(*header, headerBytes) || headerBytes != 0)) {
                error = "core:header_bytes is not supported: the data file must hold samples only";
                return false;
            }
            auto f = capture.find("core:frequency");
            if (f != capture.end()) {
                if (!f->is_number()) {
                    error = "core:frequency of a capture must be a number";
                    return false;
                }
                // Both forms are kept: the double serves comparisons and fractional centres, and
                // the integer lets MakeSigmfMeta compute band edges without rounding.
                c.frequency = f->get<double>();
                int64_t whole = 0;
                if (JsonWholeNumber(*f, whole)) c.frequencyInteger = whole;
            }
            auto dt = capture.find("core:datetime");
            if (dt != capture.end() && dt->is_string()) c.datetime = dt->get<std::string>();
            parsed.captures.push_back(c);
        }
        // Stable, so captures with the same start keep their order in the file; MakeSigmfMeta then
        // lets the last of them win.
        std::stable_sort(
            parsed.captures.begin(), parsed.captures.end(),
            [](const SigmfCapture& a, const SigmfCapture& b) { return a.sampleStart < b.sampleStart; });
        if (!parsed.captures.empty()) {
            const SigmfCapture& first = parsed.captures.front();
            parsed.centreFrequency = first.frequency;
            parsed.centreInteger = first.frequencyInteger;
            // The time belongs to the capture's own first sample, so it is the time of the
            // recording's start only when that sample is 0.
            if (first.sampleStart == 0) parsed.datetime = first.datetime;
        }
        for (size_t i = 1; i < parsed.captures.size(); ++i) {
            const SigmfCapture& c = parsed.captures[i];
            // These are optionals, so going from a known frequency to none, or back, also counts
            // as a change.
            if (c.frequency != parsed.captures[i - 1].frequency)
                parsed.warnings.push_back(
                    "the capture at sample " + std::to_string(c.sampleStart) +
                    " changes core:frequency: the outputs' captures follow it, each channel "
                    "at its offset from the centre of the moment");
        }
    }

    auto annotations = root.find("annotations");
    if (annotations != root.end() && annotations->is_array()) {
        size_t skipped = 0;
        for (const json& a : *annotations) {
            SigmfAnnotation note;
            bool ok = a.is_object();
            if (ok) {
                auto s = a.find("core:sample_start");
                ok = s != a.end() && JsonWholeNumber(*s, note.sampleStart) && note.sampleStart >= 0;
            }
            if (ok) {
                auto n = a.find("core:sample_count");
                int64_t count = 0;
                if (n != a.end()) {
                    // A count that is present must be valid; an absent one leaves sampleCount
                    // empty, which stands for "to the end" and is different from a count of 0.
                    ok = JsonWholeNumber(*n, count) && count >= 0;
                    note.sampleCount = count;
                }
            }
            if (ok) {
                // Edges are taken as a pair with lower <= upper. Anything else that mentions an
                // edge spoils the annotation, while no edges at all is fine.
                auto lo = a.find("core:freq_lower_edge"), hi = a.find("core:freq_upper_edge");
                if (lo != a.end() && hi != a.end() && lo->is_number() && hi->is_number() &&
                    lo->get<double>() <= hi->get<double>()) {
                    note.lowerEdge = lo->get<double>();
                    note.upperEdge = hi->get<double>();
                } else if (lo != a.end() || hi != a.end()) {
                    ok = false;  // one edge, or edges that are not numbers
                }
            }
            if (!ok) {
                ++skipped;
                continue;
            }
            // The keys that get remapped are removed from the copy, so merging otherKeys back in
            // MakeSigmfMeta cannot overwrite the new positions with the source's.
            json rest = a;
            for (const char* key :
                 {"core:sample_start", "core:sample_count", "core:freq_lower_edge", "core:freq_upper_edge"})
                rest.erase(key);
            note.otherKeys = rest.dump();
            parsed.annotations.push_back(std::move(note));
        }
        std::stable_sort(
            parsed.annotations.begin(), parsed.annotations.end(),
            [](const SigmfAnnotation& x, const SigmfAnnotation& y) { return x.sampleStart < y.sampleStart; });
        if (skipped != 0)
            parsed.warnings.push_back(
                std::to_string(skipped) +
                " annotation(s) without a whole core:sample_start, with a bad core:sample_count "
                "or with one frequency edge are not carried over");
    }
    source = std::move(parsed);
    return true;
}

// Existence and file type are tested before reading so that each gets its own message. Read and
// parse failures share the last branch, where why holds whichever reason came first.
bool ReadSigmfMeta(const SigmfPaths& paths, SigmfSource& source, std::string& error) {
    std::string text, why;
    std::error_code ec;
    if (!fs::exists(PathOf(paths.meta), ec)) {
        error = paths.meta + ": does not exist";
        return false;
    }
    if (!fs::is_regular_file(PathOf(paths.meta), ec)) {
        error = paths.meta + ": not a regular file";
        return false;
    }
    if (!ReadWholeFile(paths.meta, text, why) || !ParseSigmfMeta(text, paths.meta, paths.data, source, why)) {
        error = paths.meta + ": " + why;
        return false;
    }
    return true;
}

std::string MakeSigmfMeta(const ChannelMeta& m) {
    // Exact decimals go in as placeholders and are substituted after dump(),
    // since a double cannot hold every one of them.
    std::map<std::string, std::string> exact;
    // Gives an integer when the division is exact and fits 64 bits, otherwise a placeholder string
    // whose final text waits in exact. With 1000000 / 8 the result is the integer 125000; 1000000
    // / 7 gives a key. Numbering by the map's size makes each key new, so each one stands in the
    // text once.
    auto exactNumber = [&](__int128 num, __int128 den) -> ordered_json {
        if (num % den == 0) {
            __int128 q = num / den;
            if (q >= INT64_MIN && q <= INT64_MAX) return static_cast<int64_t>(q);
        }
        std::string key = "@@ddc-exact-" + std::to_string(exact.size()) + "@@";
        exact[key] = FormatRatio(num, den);
        return key;
    };

    // The channel's rate is fs / d: rate / D, or the rate it was resampled to.
    // Output sample j stands for input sample j * den / num (j * D, or
    // j * rate / RATE), so input sample s maps to the first output at or
    // after it, ceil(s * num / den).
    const bool resampled = m.outputRate > 0;
    // Two ratios: fs / d is the output rate, and num / den converts input positions to output
    // positions. At 1000000 samples/s with decimation 8 they are 1000000 / 8 and 1 / 8; resampled
    // to 48000 they are 48000 / 1 and 48000 / 1000000.
    const __int128 fs = resampled ? m.outputRate : m.inputRate, d = resampled ? 1 : m.decimation;
    const __int128 num = resampled ? m.outputRate : 1, den = resampled ? m.inputRate : m.decimation;
    // Adding den - 1 before dividing rounds up: with D = 8, input 16 gives 23 / 8 = 2 and input 17
    // gives 24 / 8 = 3. This holds for s >= 0, as C++ division truncates towards zero. The 128-bit
    // type keeps s * num from overflowing.
    auto firstOutput = [&](__int128 s) -> __int128 { return (s * num + den - 1) / den; };
    // Half the passband's width in Hz: at 125000 samples/s it is 50000. Used where the centre is
    // not a whole number or not known.
    const double half = 0.4 * static_cast<double>(fs) / static_cast<double>(d);
    ordered_json global;
    global["core:datatype"] = m.datatype;
    global["core:version"] = "1.2.5";
    global["core:sample_rate"] = exactNumber(fs, d);
    global["core:recorder"] = m.recorder;
    std::string description =
        "Channel " + m.name + " cut by ddc from " + m.sourceDataPath + ": centre offset " +
        std::to_string(m.offset) + " Hz, decimation " + std::to_string(m.decimation) +
        (resampled ? ", resampled to " + std::to_string(m.outputRate) + " samples/s" : "");
    if (m.sourceDescription && !m.sourceDescription->empty())
        description += ". Source: " + *m.sourceDescription;
    global["core:description"] = description;
    if (m.hw) global["core:hw"] = *m.hw;
    // Both namespaces are marked optional, so a reader that does not know them can still use the
    // recording.
    global["core:extensions"] =
        ordered_json::array({ordered_json{{"name", "traceability"}, {"version", "1.0.0"}, {"optional", true}},
                             ordered_json{{"name", "ddc"}, {"version", "1.0.0"}, {"optional", true}}});
    global["traceability:origin"] = ordered_json{{"file_path", m.sourceDataPath}};
    global["ddc:offset"] = m.offset;
    global["ddc:decimation"] = m.decimation;
    if (resampled) global["ddc:resampled_rate"] = m.outputRate;

    // The source's captures at the output rate: a capture from input sample s
    // starts at the first output at or after it.
    struct Segment {
        int64_t start = 0;  // output samples
        SigmfCapture source;
    };
    std::vector<Segment> segments;
    std::vector<SigmfCapture> sourceCaptures = m.captures;
    // A raw input brings no captures, so a blank one at sample 0 is put in. From here on segments
    // is never empty, which rfAt depends on when it falls back to front().
    if (sourceCaptures.empty()) sourceCaptures.push_back(SigmfCapture{});
    for (const SigmfCapture& c : sourceCaptures) {
        const int64_t start = static_cast<int64_t>(firstOutput(c.sampleStart));
        // A capture that would begin at or past the end of the output is dropped, unless it is the
        // first one: the metadata then still has a capture to carry the frequency.
        if (!segments.empty() && start >= m.sampleCount && segments.back().start < start) continue;
        // Two captures can land on one output sample, and the later one replaces the earlier. With
        // D = 8, captures at inputs 1 and 5 both start at output 1, and from there on the second
        // describes the signal.
        if (!segments.empty() && segments.back().start == start)
            segments.back() = {start, c};
        else
            segments.push_back({start, c});
    }

    // Finds the capture in force at an input sample: the last segment whose source start is not
    // after it, or the first segment when the sample lies before them all. The pointer leads into
    // segments, so that vector must not change while it is in use.
    auto rfAt = [&](int64_t inputSample) -> const SigmfCapture* {
        const SigmfCapture* found = nullptr;
        for (const Segment& seg : segments)
            if (seg.source.sampleStart <= inputSample) found = &seg.source;
        return found ? found : &segments.front().source;
    };

    ordered_json captures = ordered_json::array();
    ordered_json annotations = ordered_json::array();
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& seg = segments[i];
        const int64_t end = i + 1 < segments.size() ? segments[i + 1].start : m.sampleCount;
        ordered_json capture;
        capture["core:sample_start"] = seg.start;
        ordered_json annotation;
        annotation["core:sample_start"] = seg.start;
        // The clamp matters when the kept first capture starts past the end of the output: the
        // difference would be negative.
        annotation["core:sample_count"] = std::max<int64_t>(0, end - seg.start);
        // A whole-number centre goes through integer arithmetic. For centre 100000000, fs 1000000
        // and D = 8 the lower edge is (4000000000 - 2000000) / 40 = 99950000, exactly 50000 below.
        // A fractional centre takes the double path, and with no centre no frequency keys are
        // written.
        if (seg.source.frequencyInteger) {
            // Edges: centre +- 0.4 fs / D = (5 D centre +- 2 fs) / (5 D).
            const __int128 centre = static_cast<__int128>(*seg.source.frequencyInteger) + m.offset;
            capture["core:frequency"] = exactNumber(centre, 1);
            annotation["core:freq_lower_edge"] = exactNumber(5 * d * centre - 2 * fs, 5 * d);
            annotation["core:freq_upper_edge"] = exactNumber(5 * d * centre + 2 * fs, 5 * d);
        } else if (seg.source.frequency) {
            const double centre = *seg.source.frequency + static_cast<double>(m.offset);
            capture["core:frequency"] = centre;
            annotation["core:freq_lower_edge"] = centre - half;
            annotation["core:freq_upper_edge"] = centre + half;
        }
        // The time is copied only when the output sample falls exactly on the capture's first
        // input sample. With D = 8, a capture at input 16 starts at output 2 and keeps it; one at
        // 17 starts at output 3, which is input 24, so its time would be 7 input samples off.
        if (seg.source.datetime &&
            static_cast<__int128>(seg.start) * den == static_cast<__int128>(seg.source.sampleStart) * num)
            capture["core:datetime"] = *seg.source.datetime;
        annotation["core:label"] = m.name;
        annotation["core:comment"] = "the channel's passband, +-0.4 of its sample rate";
        captures.push_back(capture);
        annotations.push_back(annotation);
    }

    // The source's annotations inside the channel: output samples j with
    // at input times from s to before s + count, edges cut to the passband of
    // the moment.
    for (const SigmfAnnotation& a : m.annotations) {
        const int64_t first = static_cast<int64_t>(firstOutput(a.sampleStart));
        if (first >= m.sampleCount) continue;
        ordered_json note;
        note["core:sample_start"] = first;
        if (a.sampleCount) {
            // The end is rounded up like the start, and the range excludes it. With D = 8, inputs
            // 10 to 29 give first = 2 and last = 4, so outputs 2 and 3 (inputs 16 and 24). Inputs
            // 9 to 12 give 2 and 2: no output sample falls inside and the annotation is dropped.
            const __int128 stop = static_cast<__int128>(a.sampleStart) + *a.sampleCount;
            const __int128 last = firstOutput(stop);
            const int64_t count = static_cast<int64_t>(std::min<__int128>(last, m.sampleCount)) - first;
            if (count <= 0) continue;
            note["core:sample_count"] = count;
        }
        if (a.lowerEdge && a.upperEdge) {
            const SigmfCapture* c = rfAt(a.sampleStart);
            // Without an RF centre the source's edges are taken as offsets from the source's
            // centre, so the channel sits at its offset. With offset 200000 and half 50000, edges
            // 180000 and 300000 are cut to 180000 and 250000, and the shift below turns them into
            // -20000 and 50000.
            const double centre = (c->frequency ? *c->frequency : 0.0) + static_cast<double>(m.offset);
            const double low = std::max(*a.lowerEdge, centre - half),
                         high = std::min(*a.upperEdge, centre + half);
            // Strict, so a band that merely touches the passband's edge, or has no width, is left
            // out together with its annotation.
            if (!(low < high)) continue;
            const double shift =
                c->frequency ? 0.0 : static_cast<double>(m.offset);  // to the channel's baseband
            note["core:freq_lower_edge"] = low - shift;
            note["core:freq_upper_edge"] = high - shift;
        }
        // Parsed with exceptions off: text that is not JSON yields a discarded value, fails
        // is_object() and adds nothing, while the mapped range and edges are still written.
        ordered_json rest = ordered_json::parse(a.otherKeys, nullptr, false);
        if (rest.is_object())
            for (auto it = rest.begin(); it != rest.end(); ++it) note[it.key()] = it.value();
        annotations.push_back(note);
    }
    // The transmissions, at RF where the capture of their start gives it.
    for (const ChannelTransmission& t : m.transmissions) {
        // Transmissions are already counted in output samples, so they need no mapping, just a cut
        // at the end of the output.
        if (t.sampleStart >= m.sampleCount || t.sampleCount <= 0) continue;
        ordered_json note;
        note["core:sample_start"] = t.sampleStart;
        note["core:sample_count"] = std::min(t.sampleCount, m.sampleCount - t.sampleStart);
        // rfAt works in input samples, so the start is converted back: with D = 8, output 3 asks
        // for the capture at input 24. Multiplying first in 128 bits avoids both overflow and
        // early rounding.
        const SigmfCapture* c = rfAt(static_cast<int64_t>(static_cast<__int128>(t.sampleStart) * den / num));
        // With no frequency the offset is left out too, which keeps the edges relative to the
        // channel's own centre, as lowerHz and upperHz are.
        const double centre = c->frequency ? *c->frequency + static_cast<double>(m.offset) : 0.0;
        note["core:freq_lower_edge"] = centre + t.lowerHz;
        note["core:freq_upper_edge"] = centre + t.upperHz;
        char comment[96];
        std::snprintf(comment, sizeof comment, "transmission: peak %.1f dBFS, mean %.1f dBFS", t.peakDbfs,
                      t.meanDbfs);
        note["core:label"] = m.name;
        note["core:comment"] = comment;
        // Rounded to a tenth so that the numbers carry the same precision as the comment: -23.456
        // becomes -23.5.
        note["ddc:peak_dbfs"] = std::round(t.peakDbfs * 10.0) / 10.0;
        note["ddc:mean_dbfs"] = std::round(t.meanDbfs * 10.0) / 10.0;
        annotations.push_back(note);
    }
    // The three groups were appended one after another, so they need one common order by start.
    // Being stable, the sort keeps a segment's passband annotation ahead of others that begin at
    // the same sample.
    std::stable_sort(annotations.begin(), annotations.end(),
                     [](const ordered_json& x, const ordered_json& y) {
                         return x["core:sample_start"].get<int64_t>() < y["core:sample_start"].get<int64_t>();
                     });

    ordered_json root;
    root["global"] = global;
    root["captures"] = captures;
    root["annotations"] = annotations;
    // Replace, not throw: a path that is not UTF-8 (a Latin-1 file name)
    // is recorded with U+FFFD for the bytes JSON cannot hold.
    std::string text = root.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    // The search includes the quotation marks, so replacing the match turns a JSON string into a
    // bare number.
    for (const auto& [key, value] : exact) {
        std::string quoted = "\"" + key + "\"";
        size_t at = text.find(quoted);
        if (at != std::string::npos) text.replace(at, quoted.size(), value);
    }
    return text + "\n";
}

// The steps run in a fixed order: write, sync, close, then move to the real name. A failure at any
// of them skips the move, removes the temporary and reports the first cause.
bool WriteSigmfMeta(const std::string& path, const ChannelMeta& meta, std::string& error) {
    const std::string text = MakeSigmfMeta(meta);
    // A temporary of a fresh name, made exclusively: nothing planted at a
    // predictable name can redirect the JSON.
    std::string dir = TextOf(PathOf(path).parent_path());
    // A bare file name has an empty parent path, which here means the current directory.
    if (dir.empty()) dir = ".";
    std::string temp;
    errno = 0;
    std::FILE* f = ddc::CreateTempFile(dir, TextOf(PathOf(path).filename()), temp);
    if (f == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Cleared so that why can only come from the steps below; if they fail without setting errno
    // it stays 0 and the message gives no reason.
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && ddc::SyncFile(f);
    int why = errno;
    // The close runs even after a failed write, so the handle is not leaked. Its own error counts
    // only if things had gone well so far, since buffered data can still fail to reach the disk
    // here; otherwise the earlier reason is kept.
    if (std::fclose(f) != 0 && ok) ok = false, why = errno;
    if (ok && !ddc::MoveIntoPlace(temp.c_str(), path.c_str())) ok = false, why = errno;
    if (!ok) {
        ddc::RemoveFile(temp.c_str());
        error = "cannot write " + path + (why != 0 ? std::string(": ") + std::strerror(why) : std::string());
        return false;
    }
    return true;
}

}  // namespace ddc::cli
