// One requested channel, as given on the command line or in a job file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/chain.h"

namespace ddc::cli {

struct SignalSpec {
    std::string name;
    int64_t frequency = 0;   // as given: an offset, or an absolute frequency with --absolute
    int32_t decimation = 0;  // given, or chosen for outputRate when the input is known
    int64_t outputRate = 0;  // NAME:FREQ:@RATE: the rate asked for instead of a factor
    // NAME:FREQ:D|@RATE[:MODE][:key=value...]
    bool demodulated = false;        // a mode was given: the output is audio at the channel's rate
    double bandwidth = 0.0;          // bw= (Hz); 0: the mode's default, or the channel's own band
    ddc::audio::AudioOptions audio;  // mode and options (audio.bandwidth follows bandwidth)
    bool keepIq = false;             // iq=keep: the channel's I/Q beside the audio, as SigMF cf32
};

// Parses NAME:FREQ:D or NAME:FREQ:@RATE, then an optional mode (am, nfm,
// wfm, wfm-mono, usb, lsb, cw) and key=value options: bw=BW, deemph=
// none|50u|75u|750u, agc=on|off, bfo=HZ, sq=auto|off|LEVELdBFS, hang=Ts,
// attack=Ts, margin=DB, iq=keep|off. The fields are read from the left, so a name cannot
// hold ':'. On failure, error is one line that names the field.
bool ParseSignalSpec(std::string_view text, SignalSpec& spec, std::string& error);

// The same from its fields, as a caller that holds them apart gives them
// (the Python module): name, frequency, factor (D or @RATE), then the mode
// and options, each field text with the rules above (a field cannot hold
// ':'). The text parser is the one that reads them.
bool MakeSignalSpec(const std::string& name, std::string_view frequency, std::string_view factor,
                    SignalSpec& spec, std::string& error, const std::vector<std::string>& more = {});

// A signal as a caller hands it over: NAME:FREQ:D... text, or its fields.
struct GivenSignal {
    std::optional<std::string> text;
    std::string name, frequency, factor;  // when there is no text
    std::vector<std::string> more;        // the mode and key=value options, if any
};
bool ParseGivenSignal(const GivenSignal& given, SignalSpec& spec, std::string& error);

// The I/Q rate a demodulated NAME:FREQ:@RATE:MODE channel runs at for its
// audio rate RATE from an input at inputRate: the smallest multiple of RATE
// that holds the mode's band, or RATE / L (L up to 8) where that still holds
// it and the input reaches it. The command and the Python module both plan
// with it, so that their audio has the same bits.
int64_t ChannelRateForAudio(const SignalSpec& spec, int64_t audioRate, int64_t inputRate, bool isIQ);

// The text of a signal's mode and options, as the dry run names them.
std::string DescribeAudio(const SignalSpec& spec);

}  // namespace ddc::cli
