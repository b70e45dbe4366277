// The sample format of `ddc run`'s input: from --format (or its short forms
// --iq and --real), a known extension, or SigMF's core:datatype, and the
// refusals when they disagree. Pure functions: every problem is one line.
#pragma once

#include <optional>
#include <string>

#include "engine/formats.h"

namespace ddc::cli {

// What the command line and the job file say about the format.
struct FormatChoice {
    std::optional<engine::Format>
        format;                   // --format F, --iq (ci16_le), --real (ri16_le) or the job's "format"
    std::string flag;             // as a message names it: "--format cu8", "--iq", "the job's format cu8"
    std::string leaveOut;         // what to leave out: "--format", "--iq", "the job's \"format\""
    std::optional<bool> jobIsIQ;  // the job file's "kind": a kind only, not a format
};

// --format's text and the flags into a choice; the job's "format" when the
// command line names none. Refused: an unknown name, and --format beside
// --iq or --real that name another format.
bool ParseFormatChoice(const std::optional<std::string>& format, bool iq, bool real,
                       const std::optional<std::string>& jobFormat, std::optional<bool> jobIsIQ,
                       FormatChoice& choice, std::string& problem);

// The format of a raw input (a file, "-" or a pipe): the flag's, else the
// extension's (.cu8, .cs8, .cs16, .cf32, .cfile, .fc32), else ci16_le /
// ri16_le by the job's kind. Refused: a flag or kind that contradicts the
// extension, and no format at all.
std::optional<engine::Format> RawInputFormat(const std::string& path, const FormatChoice& choice,
                                             std::string& problem);

// The format of a SigMF recording whose core:datatype is datatype (already
// known to be one ddc reads). Refused: a flag or kind that contradicts it.
std::optional<engine::Format> SigmfInputFormat(engine::Format datatype, const std::string& metaPath,
                                               const FormatChoice& choice, std::string& problem);

// "cu8 (I/Q, unsigned 8-bit)": a format for messages and the dry run.
std::string DescribeFormat(engine::Format format);

}  // namespace ddc::cli
