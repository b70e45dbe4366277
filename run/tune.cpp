/*
 * Picks the FFT wisdom a run starts with. The LoadRunWisdom that takes problem makes the whole
 * decision, and the shorter one calls it and prints the refusal. A named file that cannot be
 * loaded stops the caller, while a missing or unusable default file leaves the default plans in
 * place.
 */
#include "run/tune.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "spectral/ipps_tuning.h"

namespace fs = std::filesystem;

namespace ddc::cli {

std::string DefaultWisdomPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty variable counts as unset, so it falls through to HOME instead of giving a path at
    // the root.
    if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/ddc/fftw-wisdom";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/ddc/fftw-wisdom";
    return std::string();
}

bool LoadRunWisdom(const std::optional<std::string>& explicitPath, bool noWisdom, bool quiet,
                   std::ostream& err) {
    std::string problem;
    if (LoadRunWisdom(explicitPath, noWisdom, quiet, err, problem)) return true;
    err << "ddc: error: " << problem << "\n";
    return false;
}

bool LoadRunWisdom(const std::optional<std::string>& explicitPath, bool noWisdom, bool quiet,
                   std::ostream& err, std::string& problem) {
    // noWisdom wins even over an explicit path, which is then not opened.
    if (noWisdom) return true;
    if (explicitPath) {
        if (!ddc::ipps::LoadWisdom(explicitPath->c_str())) {
#if defined(DDC_FFT_FFTW)
            problem = "the wisdom file " + *explicitPath +
                      " cannot be read as FFTW single-precision wisdom (make one with ddc tune)";
#else
            problem = "--wisdom: this ddc uses its built-in FFT, which takes no wisdom";
#endif
            return false;
        }
        return true;
    }
#if defined(DDC_FFT_FFTW)
    const std::string path = DefaultWisdomPath();
    std::error_code ec;
    // With the error_code form a failed lookup counts as no file instead of throwing.
    if (!path.empty() && fs::is_regular_file(PathOf(path), ec)) {
        if (ddc::ipps::LoadWisdom(path.c_str())) {
            if (!quiet) err << "ddc: using the tuned FFT plans of " << path << "\n";
        } else if (!quiet) {
            err << "ddc: warning: " << path << " is not FFTW wisdom; using the default plans\n";
        }
    }
#else
    (void)quiet;
    (void)err;
#endif
    return true;
}

}  // namespace ddc::cli
