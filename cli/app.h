// The command line of `ddc`: argument parsing and dispatch to the modes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ddc::cli {

// args: the arguments after the program name. Returns the exit code:
// 0 success, 1 run failure, 2 usage or bad input.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool stderrIsTerminal);

}  // namespace ddc::cli

namespace ddc::survey {
struct SurveyResult;
}

namespace ddc::cli {

// As Main; a `ddc survey` that ran also gives its arrays and detections
// (left as they were for any other command).
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool stderrIsTerminal,
         survey::SurveyResult* surveyResult);

}  // namespace ddc::cli
