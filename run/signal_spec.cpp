#include "run/signal_spec.h"

#include "text/numbers.h"

namespace ddc::cli {

bool ParseSignalSpec(std::string_view text, SignalSpec& spec, std::string& error) {
    size_t last = text.rfind(':');
    size_t middle = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                : text.rfind(':', last - 1);
    if (middle == std::string_view::npos) {
        error = "'" + std::string(text) + "' is not a signal: expected NAME:FREQ:D (e.g. fm1:-250k:32) or NAME:FREQ:@RATE (e.g. adsb:3.1M:@2M)";
        return false;
    }
    std::string_view name = text.substr(0, middle);
    std::string_view freq = text.substr(middle + 1, last - middle - 1);
    std::string_view factor = text.substr(last + 1);
    if (name.empty()) {
        error = "'" + std::string(text) + "': the signal has no name: expected NAME:FREQ:D (e.g. fm1:-250k:32)";
        return false;
    }
    std::string why;
    SignalSpec parsed;
    parsed.name = std::string(name);
    if (!ParseFrequency(freq, parsed.frequency, why)) {
        error = "signal '" + parsed.name + "': frequency " + why;
        return false;
    }
    if (!factor.empty() && factor[0] == '@') {
        if (!ParseFrequency(factor.substr(1), parsed.outputRate, why)) {
            error = "signal '" + parsed.name + "': output rate " + why;
            return false;
        }
        if (parsed.outputRate <= 0) {
            error = "signal '" + parsed.name + "': output rate '" + std::string(factor) +
                    "' is not positive: give the rate in samples per second (e.g. @48k, @2M)";
            return false;
        }
    } else if (!ParseDecimation(factor, parsed.decimation, why)) {
        error = "signal '" + parsed.name + "': " + why;
        return false;
    }
    spec = parsed;
    return true;
}

}  // namespace ddc::cli
