/*
 * Turns an input name into a pair of metadata and data files, checks that metadata against what
 * ddc can read, and builds and writes the metadata of each output channel. For reading,
 * FindSigmfRecording picks the paths, ReadSigmfMeta loads the text and ParseSigmfMeta validates
 * it, filling the caller's SigmfSource only when everything has passed. For writing,
 * WriteSigmfMeta takes its text from MakeSigmfMeta, writes a temporary and renames it into place.
 * Whole-number rates and frequencies are carried as integers, so that large values are not rounded
 * by a double.
 */
#include "cli/sigmf.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "cli/json_util.h"
#include "cli/names.h"
#include "cli/numbers.h"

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

bool Exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

const char kSupportedTypes[] = "ddc reads ci16_le (I/Q) and ri16_le (real)";

}  // namespace

// Strips a known extension to get the base name, then asks for the metadata beside it:
// "rec/a.sigmf-data" gives the base "rec/a" and needs "rec/a.sigmf-meta" on disk. Whether the data
// file exists is not looked at here.
std::optional<SigmfPaths> FindSigmfRecording(const std::string& input) {
    std::string base;
    // A name without either extension counts as a base only if no file has that very name. An
    // existing file "a" is therefore read raw even when "a.sigmf-meta" lies beside it.
    if (EndsWith(input, kMetaExt)) base = input.substr(0, input.size() - kMetaExt.size());
    else if (EndsWith(input, kDataExt)) base = input.substr(0, input.size() - kDataExt.size());
    else if (!Exists(input) && Exists(input + kMetaExt)) base = input;
    // A .sigmf-data file without its metadata is read raw (then --rate is needed).
    if (base.empty() || !Exists(base + kMetaExt)) {
        // A .sigmf-meta file that does not exist still yields paths, so that ReadSigmfMeta can
        // report it as missing instead of the name being taken for raw samples.
        if (EndsWith(input, kMetaExt)) return SigmfPaths{input, base + kDataExt};
        return std::nullopt;
    }
    return SigmfPaths{base + kMetaExt, base + kDataExt};
}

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
    // Values are collected in a local and moved to source at the very end, so a failed parse
    // leaves the caller's source untouched.
    SigmfSource parsed;
    parsed.dataPath = dataPath;

    auto type = global.find("core:datatype");
    if (type == global.end() || !type->is_string()) {
        error = "no core:datatype string in \"global\" (" + std::string(kSupportedTypes) + ")";
        return false;
    }
    std::string datatype = type->get<std::string>();
    if (datatype == "ci16_le") parsed.isIQ = true;
    else if (datatype == "ri16_le") parsed.isIQ = false;
    else {
        error = "data type '" + datatype + "' is not supported: " + kSupportedTypes;
        return false;
    }

    // An absent rate is accepted and stays empty. One that is present must be a positive whole
    // number: 2400000.5, 0 and -1 are all refused, each with its own reason.
    auto rate = global.find("core:sample_rate");
    if (rate != global.end()) {
        int64_t r = 0;
        if (!rate->is_number()) {
            error = "core:sample_rate must be a number";
            return false;
        }
        if (!JsonWholeNumber(*rate, r)) {
            error = "core:sample_rate " + rate->dump() +
                    " is not a whole number: ddc needs an integer sample rate (frequencies and output rates are exact integers in its unit)";
            return false;
        }
        if (r <= 0) {
            error = "core:sample_rate " + rate->dump() + " is not positive";
            return false;
        }
        parsed.sampleRate = r;
    }

    // This key and the next are optional, and absence passes. A value that would change the layout
    // of the data file is refused, because reading such a file as plain samples would give wrong
    // samples without any sign of it.
    auto channels = global.find("core:num_channels");
    if (channels != global.end()) {
        int64_t n = 0;
        if (!JsonWholeNumber(*channels, n) || n != 1) {
            error = "core:num_channels " + channels->dump() + " is not supported: ddc reads single-channel recordings";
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
        // Both kinds of slash are refused on every platform. "." and ".." need their own test,
        // since they hold no separator and yet name directories.
        if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
            !NameProblem(name).empty()) {
            error = "core:dataset " + dataset->dump() +
                    " is not the name of a file beside the metadata (a plain file name, without directories): "
                    "ddc reads only the data file next to the .sigmf-meta file";
            return false;
        }
        // With the metadata at "rec/a.sigmf-meta" and the dataset "b.bin" this gives "rec/b.bin",
        // which replaces the default path the caller passed.
        parsed.dataPath = (fs::path(metaPath).parent_path() / name).string();
    }
    // These two are information only, so a value that is not a string is passed over instead of
    // refusing the recording.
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
        bool first = true;
        std::optional<double> firstFrequency;
        for (const json& capture : *captures) {
            if (!capture.is_object()) {
                error = "every capture must be an object";
                return false;
            }
            // A capture without core:sample_start is taken to start at sample 0.
            int64_t start = 0;
            auto s = capture.find("core:sample_start");
            if (s != capture.end() && !JsonWholeNumber(*s, start)) {
                error = "core:sample_start of a capture must be a whole number";
                return false;
            }
            auto header = capture.find("core:header_bytes");
            int64_t headerBytes = 0;
            if (header != capture.end() && (!JsonWholeNumber(*header, headerBytes) || headerBytes != 0)) {
                error = "core:header_bytes is not supported: the data file must hold samples only";
                return false;
            }
            auto f = capture.find("core:frequency");
            if (f != capture.end() && !f->is_number()) {
                error = "core:frequency of a capture must be a number";
                return false;
            }
            // The first capture alone sets the centre and the time. A whole-number centre is
            // stored twice, as a double and as an integer, so that it can be written out again
            // without rounding.
            if (first) {
                if (f != capture.end()) {
                    parsed.centreFrequency = f->get<double>();
                    int64_t whole = 0;
                    if (JsonWholeNumber(*f, whole)) parsed.centreInteger = whole;
                }
                auto dt = capture.find("core:datetime");
                // The time belongs to the capture's first sample, so it is the start of the
                // recording only when that capture begins at sample 0.
                if (dt != capture.end() && dt->is_string() && start == 0) parsed.datetime = dt->get<std::string>();
                firstFrequency = parsed.centreFrequency;
                first = false;
            } else if (f != capture.end() && (!firstFrequency || f->get<double>() != *firstFrequency)) {
                // Reached when a later capture gives a frequency that differs from the first
                // one's, or gives one where the first had none. A later capture without a
                // frequency stays silent.
                parsed.warnings.push_back("the capture at sample " + std::to_string(start) +
                                          " changes core:frequency; ddc uses the first capture's centre for all of the recording");
            }
        }
    }
    source = std::move(parsed);
    return true;
}

bool ReadSigmfMeta(const SigmfPaths& paths, SigmfSource& source, std::string& error) {
    std::string text, why;
    std::error_code ec;
    if (!fs::exists(paths.meta, ec)) {
        error = paths.meta + ": does not exist";
        return false;
    }
    // Directories and pipes exist too, and opening a named pipe could wait without end.
    if (!fs::is_regular_file(paths.meta, ec)) {
        error = paths.meta + ": not a regular file";
        return false;
    }
    // Evaluated left to right: parsing starts only on text that was read, and why holds the reason
    // of whichever step failed.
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
    // Returns an integer when the division is even and the quotient fits 64 bits: 1000000 / 64 is
    // 15625. Otherwise, as for 1000000 / 128, which is 7812.5, it stores the decimal in exact and
    // returns its key as a string. Keys are unique because the map grows by one with each of them.
    auto exactNumber = [&](__int128 num, __int128 den) -> ordered_json {
        if (num % den == 0) {
            __int128 q = num / den;
            if (q >= INT64_MIN && q <= INT64_MAX) return static_cast<int64_t>(q);
        }
        std::string key = "@@ddc-exact-" + std::to_string(exact.size()) + "@@";
        exact[key] = FormatRatio(num, den);
        return key;
    };

    const __int128 fs = m.inputRate, d = m.decimation;
    ordered_json global;
    global["core:datatype"] = "ci16_le";
    global["core:version"] = "1.2.5";
    global["core:sample_rate"] = exactNumber(fs, d);
    global["core:recorder"] = m.recorder;
    std::string description = "Channel " + m.name + " cut by ddc from " + m.sourceDataPath + ": centre offset " +
                              std::to_string(m.offset) + ", decimation " + std::to_string(m.decimation);
    if (m.sourceDescription && !m.sourceDescription->empty())
        description += ". Source: " + *m.sourceDescription;
    global["core:description"] = description;
    if (m.hw) global["core:hw"] = *m.hw;
    global["core:extensions"] = ordered_json::array(
        {ordered_json{{"name", "traceability"}, {"version", "1.0.0"}, {"optional", true}}});
    global["traceability:origin"] = ordered_json{{"file_path", m.sourceDataPath}};

    ordered_json capture;
    capture["core:sample_start"] = 0;
    ordered_json annotation;
    annotation["core:sample_start"] = 0;
    annotation["core:sample_count"] = m.sampleCount;
    // Edges: centre +- 0.4 fs / D = (5 D centre +- 2 fs) / (5 D).
    if (m.centreFrequency && !m.centreInteger) {
        // Doubles are used only for a source centre that is known but not whole; such a value has
        // no exact integer to start from.
        double centre = *m.centreFrequency + static_cast<double>(m.offset);
        double half = 0.4 * static_cast<double>(m.inputRate) / static_cast<double>(m.decimation);
        capture["core:frequency"] = centre;
        annotation["core:freq_lower_edge"] = centre - half;
        annotation["core:freq_upper_edge"] = centre + half;
    } else {
        // Taken for a whole centre, and also when no centre is known. Then the base is 0 and the
        // frequencies written are the channel's offset from the source's centre.
        __int128 centre = static_cast<__int128>(m.centreInteger.value_or(0)) + m.offset;
        capture["core:frequency"] = exactNumber(centre, 1);
        // With a centre of 100000000, an input rate of 1000000 and D = 64 this is (32000000000 -
        // 2000000) / 320 = 99993750, which is 6250 below the centre. The products fit 128 bits
        // even for the largest int32_t D and 64-bit centre.
        annotation["core:freq_lower_edge"] = exactNumber(5 * d * centre - 2 * fs, 5 * d);
        annotation["core:freq_upper_edge"] = exactNumber(5 * d * centre + 2 * fs, 5 * d);
    }
    if (m.datetime) capture["core:datetime"] = *m.datetime;
    annotation["core:label"] = m.name;

    ordered_json root;
    root["global"] = global;
    root["captures"] = ordered_json::array({capture});
    root["annotations"] = ordered_json::array({annotation});
    // Replace, not throw: a path that is not UTF-8 (a Latin-1 file name)
    // is recorded with U+FFFD for the bytes JSON cannot hold.
    std::string text = root.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    // dump() wrote each key as a quoted string. The quotes are replaced together with the key, so
    // that the value stands in the JSON as a number and not as text.
    for (const auto& [key, value] : exact) {
        std::string quoted = "\"" + key + "\"";
        size_t at = text.find(quoted);
        if (at != std::string::npos) text.replace(at, quoted.size(), value);
    }
    return text + "\n";
}

bool WriteSigmfMeta(const std::string& path, const ChannelMeta& meta, std::string& error) {
    std::string text = MakeSigmfMeta(meta);
    std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Brings errors of buffered writes to light before the test below. A temporary that could
        // not be opened fails the same test.
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            error = "cannot write " + path;
            return false;
        }
    }
    // The block above has ended, so the stream is closed before the rename; Windows refuses to
    // rename a file that is still open this way.
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace ddc::cli
