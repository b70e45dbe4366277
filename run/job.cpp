#include "run/job.h"

#include <filesystem>

#include "text/json_util.h"
#include "text/numbers.h"
#include "engine/formats.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

using nlohmann::json;

std::string Resolve(const std::string& baseDir, const std::string& path) {
    if (baseDir.empty() || path.empty() || PathOf(path).is_absolute()) return path;
    return TextOf((PathOf(baseDir) / PathOf(path)).lexically_normal());
}

bool ReadString(const json& v, const char* key, std::string& out, std::string& error) {
    if (!v.is_string()) {
        error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    out = v.get<std::string>();
    return true;
}

// A frequency or rate: a JSON whole number, or a string such as "1.2345M".
bool ReadFrequencyValue(const json& v, const std::string& what, int64_t& out, std::string& error,
                        bool isRate = false) {
    if (v.is_string()) {
        std::string why;
        if (isRate ? !ParseRate(v.get<std::string>(), out, why)
                   : !ParseFrequency(v.get<std::string>(), out, why)) {
            error = what + ": " + why;
            return false;
        }
        return true;
    }
    if (v.is_number()) {
        if (!JsonWholeNumber(v, out)) {
            error = what + ": " + v.dump() +
                    " is not a whole number in int64 range: frequencies and rates are exact integers";
            return false;
        }
        return true;
    }
    error = what + " must be a number or a string such as \"1.2345M\"";
    return false;
}

bool ReadSignal(const json& v, size_t index, SignalSpec& spec, std::string& error) {
    std::string where = "signals[" + std::to_string(index) + "]";
    if (v.is_string()) {
        std::string why;
        if (!ParseSignalSpec(v.get<std::string>(), spec, why)) {
            error = where + ": " + why;
            return false;
        }
        return true;
    }
    if (!v.is_object()) {
        error =
            where + " must be an object {\"name\", \"frequency\", \"decimation\"} or a string NAME:FREQ:D";
        return false;
    }
    bool hasName = false, hasFrequency = false, hasDecimation = false, hasRate = false;
    std::string tail;  // ":MODE:key=value...", read by the signal parser itself
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        if (key == "name") {
            if (!ReadString(*it, "name", spec.name, error)) {
                error = where + ": " + error;
                return false;
            }
            hasName = true;
        } else if (key == "frequency") {
            if (!ReadFrequencyValue(*it, where + ".frequency", spec.frequency, error)) return false;
            hasFrequency = true;
        } else if (key == "decimation") {
            int64_t d = 0;
            if (!JsonWholeNumber(*it, d) || d <= 0 || d > INT32_MAX) {
                error = where + ".decimation must be a positive integer, a power of two (e.g. 8, 32, 256)";
                return false;
            }
            spec.decimation = static_cast<int32_t>(d);
            hasDecimation = true;
        } else if (key == "rate") {
            // The output rate, in place of a factor (NAME:FREQ:@RATE).
            if (!ReadFrequencyValue(*it, where + ".rate", spec.outputRate, error)) return false;
            if (spec.outputRate <= 0) {
                error = where + ".rate must be a positive output rate (e.g. 48000 or \"48k\")";
                return false;
            }
            hasRate = true;
        } else if (key == "mode") {
            std::string mode;
            if (!ReadString(*it, "mode", mode, error)) {
                error = where + ": " + error;
                return false;
            }
            tail = ":" + mode + tail;
        } else if (key == "options") {
            // {"bw": "12.5k", "sq": "auto", ...}: as key=value after the mode.
            if (!it->is_object()) {
                error = where + ".options must be an object such as {\"bw\": \"12.5k\", \"sq\": \"auto\"}";
                return false;
            }
            for (auto o = it->begin(); o != it->end(); ++o) {
                std::string value;
                if (o->is_string())
                    value = o->get<std::string>();
                else if (o->is_number())
                    value = o->dump();
                else {
                    error = where + ".options." + o.key() + " must be a string or a number";
                    return false;
                }
                tail += ":" + o.key() + "=" + value;
            }
        } else {
            error = where + ": unknown key \"" + key +
                    "\" (accepted: name, frequency, decimation, rate, mode, options)";
            return false;
        }
    }
    const char* missing = !hasName                     ? "name"
                          : !hasFrequency              ? "frequency"
                          : !hasDecimation && !hasRate ? "decimation"
                                                       : nullptr;
    if (missing) {
        error =
            where + " has no \"" + missing + "\" (each signal needs name, frequency and decimation or rate)";
        return false;
    }
    if (hasDecimation && hasRate) {
        error = where + ": give \"decimation\" or \"rate\", not both";
        return false;
    }
    if (!tail.empty()) {
        // The mode's options through the one signal parser.
        SignalSpec parsed;
        std::string why;
        if (!ParseSignalSpec(spec.name + ":0:1" + tail, parsed, why)) {
            error = where + ": " + why;
            return false;
        }
        spec.demodulated = parsed.demodulated;
        spec.bandwidth = parsed.bandwidth;
        spec.audio = parsed.audio;
        spec.keepIq = parsed.keepIq;
    }
    if (spec.name.empty()) {
        error = where + ": the name is empty";
        return false;
    }
    return true;
}

}  // namespace

bool CheckJobs(int64_t jobs, std::string& why) {
    if (jobs >= 0 && jobs <= kMaxJobs) return true;
    why = std::to_string(jobs) + " is not a number of worker threads: use 1 to " + std::to_string(kMaxJobs) +
          " (1 runs on one core), or 0 for every core this process may use (the default)";
    return false;
}

bool ParseJob(std::string_view text, const std::string& baseDir, Job& job, std::string& error) {
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        error = "not valid JSON: " + JsonErrorText(e);
        return false;
    }
    if (!root.is_object()) {
        error = "the top level must be a JSON object";
        return false;
    }
    Job parsed;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::string& key = it.key();
        const json& v = *it;
        std::string s;
        if (key == "input" || key == "output") {
            if (!ReadString(v, key.c_str(), s, error)) return false;
            if (s.empty()) {
                error = "\"" + key + "\" is empty";
                return false;
            }
            // "-": standard input or output, not a file beside the job.
            (key == "input" ? parsed.input : parsed.output) = s == "-" ? s : Resolve(baseDir, s);
        } else if (key == "recording") {
            if (!ReadString(v, "recording", s, error)) return false;
            if (s.empty()) {
                error = "\"recording\" is empty: name a recording of the archive (e.g. \"site/rec\")";
                return false;
            }
            parsed.recording = s;
        } else if (key == "rate") {
            int64_t rate = 0;
            if (!ReadFrequencyValue(v, "rate", rate, error, true)) return false;
            if (rate <= 0) {
                error = "rate " + std::to_string(rate) +
                        " is not positive: give the input's rate as a positive integer";
                return false;
            }
            parsed.rate = rate;
        } else if (key == "kind") {
            if (!ReadString(v, "kind", s, error)) return false;
            if (s == "iq")
                parsed.isIQ = true;
            else if (s == "real")
                parsed.isIQ = false;
            else {
                error = "kind \"" + s + "\" is not known: use \"iq\" or \"real\"";
                return false;
            }
        } else if (key == "format") {
            if (!ReadString(v, "format", s, error)) return false;
            if (!engine::ParseFormat(s)) {
                error = "format \"" + s + "\" is not known: use one of " + engine::FormatNames();
                return false;
            }
            parsed.format = s;
        } else if (key == "absolute" || key == "raw") {
            if (!v.is_boolean()) {
                error = "\"" + key + "\" must be true or false";
                return false;
            }
            (key == "absolute" ? parsed.absolute : parsed.raw) = v.get<bool>();
        } else if (key == "truncate") {
            if (!v.is_boolean()) {
                error = "\"truncate\" must be true or false";
                return false;
            }
            parsed.truncate = v.get<bool>();
        } else if (key == "output_format") {
            if (!ReadString(v, "output_format", s, error)) return false;
            parsed.outputFormat = s;
        } else if (key == "jobs") {
            int64_t n = 0;
            std::string why;
            if (!JsonWholeNumber(v, n) || !CheckJobs(n, why)) {
                error =
                    "\"jobs\" " +
                    (why.empty() ? std::string("must be a whole number of worker threads (e.g. 8)") : why);
                return false;
            }
            parsed.jobs = static_cast<int>(n);
        } else if (key == "signals") {
            if (!v.is_array()) {
                error = "\"signals\" must be an array";
                return false;
            }
            std::vector<SignalSpec> signals;
            for (size_t i = 0; i < v.size(); ++i) {
                SignalSpec spec;
                if (!ReadSignal(v[i], i, spec, error)) return false;
                signals.push_back(spec);
            }
            parsed.signals = std::move(signals);
        } else {
            error = "unknown key \"" + key +
                    "\" (accepted: input, recording, output, rate, kind, format, absolute, raw, jobs, "
                    "output_format, truncate, signals)";
            return false;
        }
    }
    job = std::move(parsed);
    return true;
}

bool ReadJob(const std::string& path, Job& job, std::string& error) {
    std::string text, why;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(PathOf(path), ec)) {
        error = "job file " + path +
                (std::filesystem::exists(PathOf(path), ec) ? ": not a regular file" : ": does not exist");
        return false;
    }
    if (!ReadWholeFile(path, text, why)) {
        error = "job file " + path + ": " + why;
        return false;
    }
    std::string baseDir = TextOf(PathOf(path).parent_path());
    if (!ParseJob(text, baseDir, job, why)) {
        error = "job file " + path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace ddc::cli
