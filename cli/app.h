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
