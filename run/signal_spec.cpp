/*
 * Turns the text of a requested channel into a SignalSpec, and a finished spec back into a
 * readable summary of its audio settings. Text is cut at each ':' and read from left to right:
 * name, frequency, factor or rate, then a mode and options, each handed to a small parser for its
 * kind of value. Separate fields are joined into the same text first, so a single parser holds the
 * grammar. Parsing stops at the first error, and the caller's spec is written only on success.
 */
#include "run/signal_spec.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "text/numbers.h"

namespace ddc::cli {
namespace {

// Empty fields are kept, so "a::b" gives "a", "" and "b", and an empty text gives one empty field;
// the result therefore has at least one element. The views point into text and must not outlive
// it.
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> out;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(':', from);
        out.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

// A plain decimal ("0.5", "-40", "1e-3"), nothing after it.
bool ParseDecimal(std::string_view text, double& value) {
    // The copy gives strtod the terminating NUL that a string_view lacks, and the length cap
    // bounds that copy.
    if (text.empty() || text.size() > 64) return false;
    const std::string s(text);
    char* end = nullptr;
    value = std::strtod(s.c_str(), &end);
    // Requiring the end pointer at the end of the string refuses trailing characters such as "5x";
    // isfinite refuses "inf", "nan" and overflow such as "1e999". value may have been written even
    // when the result is false.
    return end == s.c_str() + s.size() && std::isfinite(value);
}

// "0.5s", "500ms", "0.5" (seconds).
bool ParseSeconds(std::string_view text, double& seconds) {
    double scale = 1.0;
    // "ms" has to be tried before "s", which it also ends in: otherwise "500ms" would leave "500m"
    // and fail. As written it becomes 500 * 1e-3 = 0.5.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        scale = 1e-3;
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        text.remove_suffix(1);
    }
    if (!ParseDecimal(text, seconds) || seconds < 0) return false;
    seconds *= scale;
    return true;
}

// "12.5k", "200k", "2700" (Hz, fractions allowed).
bool ParseHertz(std::string_view text, double& hz) {
    // The unit comes off before the multiplier: "12.5kHz" becomes "12.5k", then 12.5 * 1000 =
    // 12500. Case matters, so "12.5K" is refused. Negative values pass, and callers that need a
    // positive one test for it.
    if (text.size() > 2 && text.substr(text.size() - 2) == "Hz") text.remove_suffix(2);
    double scale = 1.0;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'M')) {
        scale = text.back() == 'k' ? 1e3 : 1e6;
        text.remove_suffix(1);
    }
    if (!ParseDecimal(text, hz)) return false;
    hz *= scale;
    return true;
}

// The field must contain '=', which ParseSignalSpec checks beforehand. Values go straight into s,
// even some that are then refused, so s has to be a scratch copy. When a key is repeated, the last
// one wins.
bool ParseOption(std::string_view field, SignalSpec& s, std::string& why) {
    const size_t eq = field.find('=');
    const std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
    const std::string v(value);
    auto bad = [&](const std::string& accepted) {
        why = "option '" + std::string(field) + "': " + accepted;
        return false;
    };
    if (key == "bw") {
        if (!ParseHertz(value, s.bandwidth) || !(s.bandwidth > 0))
            return bad("the bandwidth must be a positive frequency (e.g. bw=12.5k)");
    } else if (key == "deemph") {
        // Zero is an explicit "none" and differs from leaving the option out: DescribeAudio reads
        // a negative value as the mode's default.
        if (v == "none")
            s.audio.deemphasis = 0.0;
        else if (v == "50u")
            s.audio.deemphasis = 50e-6;
        else if (v == "75u")
            s.audio.deemphasis = 75e-6;
        else if (v == "750u")
            s.audio.deemphasis = 750e-6;
        else
            return bad("de-emphasis is none, 50u, 75u or 750u");
    } else if (key == "agc") {
        if (v == "on")
            s.audio.agc = true;
        else if (v == "off")
            s.audio.agc = false;
        else
            return bad("agc is on or off");
    } else if (key == "bfo") {
        if (!ParseHertz(value, s.audio.bfo) || s.audio.bfo <= 0)
            return bad("the bfo is a positive frequency (e.g. bfo=700)");
    } else if (key == "sq") {
        ddc::audio::SquelchOptions& q = s.audio.squelch;
        if (v == "off") {
            q.enabled = false;
        } else if (v == "auto") {
            q.enabled = true;
            q.automatic = true;
        } else {
            std::string_view level = value;
            // The unit is optional, so "-40" and "-40dBFS" mean the same. Levels count down from
            // full scale at 0, hence anything above 0 is refused.
            if (level.size() > 4 && level.substr(level.size() - 4) == "dBFS") level.remove_suffix(4);
            double db = 0;
            if (!ParseDecimal(level, db) || db > 0)
                return bad("the squelch is auto, off or a level such as -40dBFS");
            q.enabled = true;
            // Clearing automatic matters when an earlier sq=auto in the same text has set it; the
            // later level would otherwise be ignored.
            q.automatic = false;
            q.levelDbfs = db;
        }
    } else if (key == "hang" || key == "attack") {
        // The time is read into a local first because two keys share this branch and the limit is
        // tested before either field changes. Neither key switches the squelch on; only sq does.
        double t = 0;
        if (!ParseSeconds(value, t) || t > 60) return bad("give a time such as 0.5s or 200ms (at most 60 s)");
        (key == "hang" ? s.audio.squelch.hang : s.audio.squelch.attack) = t;
    } else if (key == "margin") {
        std::string_view m = value;
        if (m.size() > 2 && m.substr(m.size() - 2) == "dB") m.remove_suffix(2);
        if (!ParseDecimal(m, s.audio.squelch.marginDb) || s.audio.squelch.marginDb < 3)
            return bad("the squelch margin is at least 3 dB (e.g. margin=6dB)");
    } else if (key == "iq") {
        if (v == "keep")
            s.keepIq = true;
        else if (v == "off")
            s.keepIq = false;
        else
            return bad("iq is keep (the channel's I/Q beside the audio) or off");
    } else {
        why = "unknown option '" + std::string(key) +
              "' (accepted: bw, deemph, agc, bfo, sq, hang, attack, margin, iq)";
        return false;
    }
    return true;
}

}  // namespace

bool ParseSignalSpec(std::string_view text, SignalSpec& spec, std::string& error) {
    const std::vector<std::string_view> f = Fields(text);
    // Splitting yields at least one field, but f[0] to f[2] are all read below, so fewer than
    // three must end here.
    if (f.size() < 3) {
        error = "'" + std::string(text) +
                "' is not a signal: expected NAME:FREQ:D (e.g. fm1:-250k:32) or NAME:FREQ:@RATE (e.g. "
                "adsb:3.1M:@2M), then an optional mode and options (e.g. ch1:145.5M:@48k:nfm:sq=auto)";
        return false;
    }
    if (f[0].empty()) {
        error =
            "'" + std::string(text) + "': the signal has no name: expected NAME:FREQ:D (e.g. fm1:-250k:32)";
        return false;
    }
    std::string why;
    SignalSpec parsed;
    parsed.name = std::string(f[0]);
    const std::string who = "signal '" + parsed.name + "': ";
    int64_t probe = 0;
    std::string ignored;
    // With "a:b:100k:32" the frequency field is "b", which fails, while the last field but one,
    // "100k", parses, so the name gets the blame. Four fields are required because with three that
    // field would be f[1] itself, which has just failed.
    if (!ParseFrequency(f[1], parsed.frequency, why)) {
        // "a:b:100k:32": a name that held ':' before the fields were read from the left.
        if (f.size() >= 4 && ParseFrequency(f[f.size() - 2], probe, ignored))
            error =
                "'" + std::string(text) +
                "': a signal's name cannot hold ':' (the fields are read from the left: "
                "NAME:FREQ:D|@RATE[:MODE][:key=value...]; ':' is not valid in a file name on Windows either)";
        else
            error = who + "frequency " + why;
        return false;
    }
    const std::string_view factor = f[2];
    // The '@' decides which of two fields is filled: outputRate with decimation left at 0, or
    // decimation with outputRate left at 0. CheckSignals tells the two forms apart by outputRate
    // being above zero.
    if (!factor.empty() && factor[0] == '@') {
        if (!ParseFrequency(factor.substr(1), parsed.outputRate, why)) {
            error = who + "output rate " + why;
            return false;
        }
        if (parsed.outputRate <= 0) {
            error = who + "output rate '" + std::string(factor) +
                    "' is not positive: give the rate in samples per second (e.g. @48k, @2M)";
            return false;
        }
    } else if (!ParseDecimation(factor, parsed.decimation, why)) {
        error = who + why;
        return false;
    }
    for (size_t i = 3; i < f.size(); ++i) {
        // A field without '=' can only be a mode, and only at index 3. This settles
        // parsed.demodulated before any option is read, which the test for options without a mode
        // depends on.
        if (f[i].find('=') == std::string_view::npos) {
            if (i != 3) {
                error = who + "field '" + std::string(f[i]) +
                        "': the mode comes right after the rate, options are key=value";
                return false;
            }
            if (!ddc::audio::ParseMode(std::string(f[i]), parsed.audio.mode)) {
                error = who + "mode '" + std::string(f[i]) +
                        "' is not known (accepted: am, nfm, wfm, wfm-mono, usb, lsb, cw)";
                return false;
            }
            parsed.demodulated = true;
            continue;
        }
        if (!ParseOption(f[i], parsed, why)) {
            error = who + why;
            return false;
        }
        // This comes after ParseOption, so a misspelt key or bad value is reported as such rather
        // than as a missing mode. bw is exempt because it also narrows a plain I/Q channel.
        const std::string_view key = f[i].substr(0, f[i].find('='));
        if (!parsed.demodulated && key != "bw") {
            error = who + "option '" + std::string(f[i]) + "' needs a mode (e.g. " + parsed.name +
                    ":...:nfm:" + std::string(f[i]) + "); without one only bw= applies";
            return false;
        }
    }
    if (parsed.demodulated) {
        using ddc::audio::Mode;
        const Mode m = parsed.audio.mode;
        const bool fm = m == Mode::kNfm || m == Mode::kWfm || m == Mode::kWfmMono;
        // Testing for above zero lets deemph=none through with any mode, as it asks for nothing.
        if (parsed.audio.deemphasis > 0 && !fm) {
            error = who + "de-emphasis applies to nfm and wfm only";
            return false;
        }
        // Both fields must agree, since planning reads spec.bandwidth while the audio options
        // carry their own copy. A 0 is copied too and still stands for the mode's default.
        parsed.audio.bandwidth = parsed.bandwidth;
    }
    spec = parsed;
    return true;
}

bool MakeSignalSpec(const std::string& name, std::string_view frequency, std::string_view factor,
                    SignalSpec& spec, std::string& error, const std::vector<std::string>& more) {
    if (name.empty()) {
        error = "a signal has no name: give every signal a name";
        return false;
    }
    // A ':' inside any part would shift the fields after it once they are joined: the name "a:1k"
    // would supply its own frequency. The parts are therefore checked one by one, while it is
    // still known which is at fault.
    if (name.find(':') != std::string::npos) {
        error = "signal '" + name +
                "': a signal's name cannot hold ':' (':' is not valid in a file name on Windows)";
        return false;
    }
    std::string text = name;
    for (std::string_view field : {frequency, factor}) {
        if (field.find(':') != std::string_view::npos) {
            error = "signal '" + name + "': field '" + std::string(field) + "' cannot hold ':'";
            return false;
        }
        text += ":" + std::string(field);
    }
    for (const std::string& field : more) {
        if (field.find(':') != std::string::npos) {
            error = "signal '" + name + "': field '" + field + "' cannot hold ':'";
            return false;
        }
        text += ":" + field;
    }
    // By now "fm1", "-250k" and "32" have become "fm1:-250k:32", so all other rules and messages
    // come from the text parser.
    return ParseSignalSpec(text, spec, error);
}

// When text is present it wins, and the separate fields are not looked at.
bool ParseGivenSignal(const GivenSignal& given, SignalSpec& spec, std::string& error) {
    if (given.text) return ParseSignalSpec(*given.text, spec, error);
    return MakeSignalSpec(given.name, given.frequency, given.factor, spec, error, given.more);
}

std::string DescribeAudio(const SignalSpec& s) {
    using ddc::audio::Mode;
    if (!s.demodulated) return "";
    const Mode m = s.audio.mode;
    // The same fallback that CheckSignals plans with, so the bandwidth shown is the one the
    // channel rate was chosen for.
    const double bw = s.bandwidth > 0 ? s.bandwidth : ddc::audio::DefaultBandwidth(m);
    std::string t =
        std::string(ddc::audio::ModeName(m)) + ", bandwidth " + std::to_string(std::llround(bw)) + " Hz";
    const bool fm = m == Mode::kNfm || m == Mode::kWfm || m == Mode::kWfmMono;
    if (fm) {
        double tau = s.audio.deemphasis;
        // A negative value means that none was given: nfm then shows no de-emphasis, and the two
        // wfm modes 75 us.
        if (tau < 0) tau = (m == Mode::kNfm) ? 0.0 : 75e-6;
        t +=
            tau > 0 ? ", de-emphasis " + std::to_string(std::llround(tau * 1e6)) + " us" : ", no de-emphasis";
        double pass = 0, stop = 0;
        // pass and stop are printed only when VoiceLowPass returns true. Without that filter nfm
        // is described as flat audio, and the wfm modes get no remark.
        if (ddc::audio::VoiceLowPass(m, bw, tau, pass, stop))
            t += ", voice low-pass (flat to " + std::to_string(std::llround(pass)) + " Hz, 65 dB down from " +
                 std::to_string(std::llround(stop)) + " Hz)";
        else if (m == Mode::kNfm)
            t += ", flat audio";
    }
    if (m == Mode::kAm || m == Mode::kUsb || m == Mode::kLsb || m == Mode::kCw)
        t += s.audio.agc ? ", AGC" : ", AGC off";
    if (m == Mode::kCw) t += ", bfo " + std::to_string(std::llround(s.audio.bfo)) + " Hz";
    const auto& q = s.audio.squelch;
    if (q.enabled) {
        // snprintf is bounded by the buffer, so an extremely long number would be cut short rather
        // than overrun it. Times are held in seconds and shown in milliseconds: 0.5 prints as 500.
        char buf[160];
        if (q.automatic)
            std::snprintf(buf, sizeof buf,
                          ", squelch %.0f dB over the noise floor, attack %.0f ms, hang %.0f ms", q.marginDb,
                          q.attack * 1e3, q.hang * 1e3);
        else
            std::snprintf(buf, sizeof buf, ", squelch at %.1f dBFS, attack %.0f ms, hang %.0f ms",
                          q.levelDbfs, q.attack * 1e3, q.hang * 1e3);
        t += buf;
    }
    if (s.keepIq) t += ", I/Q kept";
    return t;
}

}  // namespace ddc::cli
