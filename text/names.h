// Names and paths as the command shows them and accepts them: a signal's
// name becomes a file name, a SigMF label and a word in every message, so
// it must be valid UTF-8 without control characters; anything else a
// message quotes (paths the user gave, text from a recording) is escaped so
// that it cannot move the cursor, recolour the terminal or forge a line.
#pragma once

#include <string>

namespace ddc::cli {

// Whether s is well-formed UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF).
bool IsValidUtf8(const std::string& s);

// Why a signal's name is not acceptable beyond the file-name rules (not
// valid UTF-8; a control character: C0, DEL or C1), or empty.
std::string NameProblem(const std::string& name);

// s with every byte that is not printable text escaped: \n, \r, \t and \\x..
// for the other C0 controls, DEL, C1 controls (as their UTF-8 bytes) and
// bytes that are not valid UTF-8. Printable text, including any script,
// passes unchanged.
std::string Printable(const std::string& s);

}  // namespace ddc::cli
