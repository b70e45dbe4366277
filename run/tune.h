// `ddc tune`: lets FFTW measure its plans once and saves them as wisdom, which
// `ddc run` loads on later runs (the library itself never loads anything).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ddc::cli {

struct TuneArgs {
    std::optional<std::string> wisdom;  // default: DefaultWisdomPath()
    std::vector<int> decimations;       // the factors to plan for; empty: all
    double secondsPerPlan = 0;          // 0: no limit
    bool quiet = false;
};

// $XDG_CONFIG_HOME/ddc/fftw-wisdom, else $HOME/.config/ddc/fftw-wisdom; empty
// when neither variable is set.
std::string DefaultWisdomPath();

int TuneCommand(const TuneArgs& args, std::ostream& out, std::ostream& err);

// For `ddc run`: loads the wisdom file given (an error if it cannot be read),
// or the default one if it exists. False only for an explicit file that
// could not be loaded; the message is on err.
bool LoadRunWisdom(const std::optional<std::string>& explicitPath, bool noWisdom, bool quiet,
                   std::ostream& err);
// The same with the refusal handed back in problem instead of printed.
bool LoadRunWisdom(const std::optional<std::string>& explicitPath, bool noWisdom, bool quiet,
                   std::ostream& err, std::string& problem);

}  // namespace ddc::cli
