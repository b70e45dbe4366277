#include "run/input_format.h"

namespace ddc::cli {
namespace {

using engine::Format;
using engine::Info;

std::string KindOf(bool isIQ) { return isIQ ? "I/Q" : "real"; }

std::string Accepted() {
    return "one of " + engine::FormatNames() +
           " (e.g. cu8 for rtl_sdr, ci8 for HackRF, cf32_le for GNU Radio's file sink)";
}

}  // namespace

std::string DescribeFormat(Format format) {
    const engine::FormatInfo& f = Info(format);
    std::string element;
    switch (f.element) {
        case engine::Element::Int16: element = f.bigEndian ? "int16 big-endian" : "int16"; break;
        case engine::Element::Uint8: element = "unsigned 8-bit"; break;
        case engine::Element::Int8: element = "signed 8-bit"; break;
        case engine::Element::Float32: element = "float32"; break;
        case engine::Element::Float64: element = "float64"; break;
    }
    return std::string(f.name) + " (" + KindOf(f.complex) + ", " + element + ")";
}

bool ParseFormatChoice(const std::optional<std::string>& format, bool iq, bool real,
                       const std::optional<std::string>& jobFormat, std::optional<bool> jobIsIQ,
                       FormatChoice& choice, std::string& problem) {
    choice = FormatChoice{};
    choice.jobIsIQ = jobIsIQ;
    if (iq && real) {
        problem = "--iq and --real exclude each other";
        return false;
    }
    if (iq || real) {
        choice.format = iq ? Format::Ci16Le : Format::Ri16Le;
        choice.flag = choice.leaveOut = iq ? "--iq" : "--real";
    }
    if (format) {
        const std::optional<Format> f = engine::ParseFormat(*format);
        if (!f) {
            problem = "unknown sample format '" + *format + "': give --format as " + Accepted();
            return false;
        }
        if (choice.format && *choice.format != *f) {
            problem = "--format " + *format + " disagrees with " + choice.flag + " (short for --format " +
                      Info(*choice.format).name + "): give one of them";
            return false;
        }
        choice.format = f;
        choice.flag = "--format " + *format;
        choice.leaveOut = "--format";
    }
    const std::optional<Format> jobs = jobFormat ? engine::ParseFormat(*jobFormat) : std::nullopt;
    if (jobs && jobIsIQ && Info(*jobs).complex != *jobIsIQ) {
        problem = std::string("the job's kind ") + (*jobIsIQ ? "\"iq\"" : "\"real\"") +
                  " disagrees with its format " + DescribeFormat(*jobs);
        return false;
    }
    // The command line's flags override the job's format (ParseJob checked the name).
    if (!choice.format && jobFormat) {
        choice.format = engine::ParseFormat(*jobFormat);
        if (choice.format) {
            choice.flag = "the job's format " + *jobFormat;
            choice.leaveOut = "the job's \"format\"";
        }
    }
    return true;
}

std::optional<Format> RawInputFormat(const std::string& path, const FormatChoice& choice,
                                     std::string& problem) {
    std::string extension;
    const std::optional<Format> byName = engine::FormatFromExtension(path, &extension);
    if (choice.format) {
        if (byName && *byName != *choice.format) {
            problem = choice.flag + " contradicts the extension " + extension + " of " + path + " (" +
                      Info(*byName).name + "): rename the file, or leave " + choice.leaveOut + " out";
            return std::nullopt;
        }
        return choice.format;
    }
    if (byName) {
        if (choice.jobIsIQ && *choice.jobIsIQ != Info(*byName).complex) {
            problem = "the job's kind " + std::string(*choice.jobIsIQ ? "\"iq\"" : "\"real\"") +
                      " contradicts the extension " + extension + " of " + path + " (" +
                      DescribeFormat(*byName) + ")";
            return std::nullopt;
        }
        return byName;
    }
    if (choice.jobIsIQ) return *choice.jobIsIQ ? Format::Ci16Le : Format::Ri16Le;
    problem = "say what the raw input " + path + " holds: --format F, " + Accepted() +
              "; or --iq (interleaved int16 I/Q pairs) or --real (int16 real samples)";
    return std::nullopt;
}

std::optional<Format> SigmfInputFormat(Format datatype, const std::string& metaPath,
                                       const FormatChoice& choice, std::string& problem) {
    if (choice.format && *choice.format != datatype) {
        problem = choice.flag + " disagrees with the data type " + Info(datatype).name + " (" +
                  KindOf(Info(datatype).complex) + ") in " + metaPath + ": leave it out for SigMF input";
        return std::nullopt;
    }
    if (!choice.format && choice.jobIsIQ && *choice.jobIsIQ != Info(datatype).complex) {
        problem = std::string("the job's kind ") + (*choice.jobIsIQ ? "\"iq\"" : "\"real\"") +
                  " disagrees with the data type " + Info(datatype).name + " (" +
                  KindOf(Info(datatype).complex) + ") in " + metaPath;
        return std::nullopt;
    }
    return datatype;
}

}  // namespace ddc::cli
