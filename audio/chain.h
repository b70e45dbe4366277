// From a channel's complex baseband to audio: band limit, demodulate,
// de-emphasis, audio low-pass and decimation, rational resampling to the
// audio rate, AGC, squelch. Single precision on the samples, double in the
// designs and the oscillators' phases.
//
// Stages (rates: the channel's I/Q rate `iqRate`, the audio rate `audioRate`):
//  - band limit at iqRate: a Kaiser low-pass (70 dB) passing +-bw/2, its
//    stopband from bw/2 + max(bw/4, 100 Hz); skipped for am/nfm/wfm when the
//    channel's own passband is already within 5 % of bw/2; wfm's stopband
//    from 1.1 bw/2. usb/lsb: the same filter
//    centred on +-bw/2 (the band 0..bw above or below the carrier) with a
//    200 Hz transition, so the opposite sideband is 70 dB down from 200 Hz
//    beyond the carrier.
//  - am: the envelope less its mean (a 50 ms one-pole); with AGC divided by
//    that mean, so that 100 % modulation peaks at -6 dBFS, but by no less
//    than a quarter of the envelope's peak (held, 50 ms decay), so
//    that a carrier keying up over the noise's mean peaks at +6 dBFS at most.
//  - nfm / wfm: the phase step between samples; the nominal deviation (nfm
//    bw / 5, 2.5 kHz at 12.5 kHz; wfm 75 kHz) peaks at -6 dBFS. De-emphasis:
//    a one-pole, bilinear with its corner pre-warped, run at iqRate.
//  - wfm near threshold: clicks (the noise cancelling the carrier, the phase
//    slipping by 2 pi) are suppressed. While the envelope's power is below
//    0.15 of its mean (a 2 ms one-pole) the discriminator holds a smoothed
//    last clean step (a one-pole of 4 samples); the first step after the
//    dip completes the turn from the sample before it, the short way round
//    from what the held steps gave: a slip is dropped, a dip without one
//    keeps its phase. A clean carrier never reaches the gate (the output is
//    the plain discriminator's); at 10 dB C/N in 200 kHz the SINAD still
//    follows the C/N one for one, as above threshold.
//  - nfm with de-emphasis is voice: its audio is also low-passed to the
//    voice band (VoiceLowPass), at the lower of iqRate and audioRate. Without
//    de-emphasis (the default) nfm stays flat to bw/2 for data decoders.
//  - wfm stereo: a phase-locked loop on the 19 kHz pilot (10 Hz loop); while
//    it holds the pilot, L-R from the 38 kHz subcarrier at twice its phase.
//  - usb / lsb / cw: the real part after the band is moved back into place
//    (cw: the carrier lands at bfo Hz).
//  - to the audio rate: a decimating Kaiser low-pass by D = floor(iqRate /
//    audioRate) (wfm: passing 15 kHz, stopping the pilot) and the
//    channelizer's rational resampler for the rest; or, where the audio rate
//    is L times the I/Q rate, a Kaiser interpolator (passing the mode's audio
//    band, up to 0.4 of the I/Q rate). Output frame j stands for input
//    instant j * iqRate / audioRate: the delays are compensated.
//  - AGC (usb/lsb/cw): a peak follower, attack 10 ms, decay 500 ms, to
//    -6 dBFS, gain at most 60 dB. agc=off: absolute levels.
//  - squelch: see squelch.h; audio is zero while it is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/filters.h"
#include "audio/squelch.h"
#include "spectral/ipps.h"

namespace ddc {
class Resampler;
namespace audio {

enum class Mode { kIq, kAm, kNfm, kWfm, kWfmMono, kUsb, kLsb, kCw };

// Name as in a signal ("am", "nfm", ...); false for an unknown name.
bool ParseMode(const std::string& text, Mode& mode);
const char* ModeName(Mode mode);
// The bandwidth a mode takes without bw= (Hz).
double DefaultBandwidth(Mode mode);
// The I/Q rate a mode's demodulator needs at least (Hz): wfm 250 kHz, the
// others their bandwidth.
double MinimumIqRate(Mode mode, double bandwidth);
// The band a mode's signal occupies around the channel's centre (Hz):
// +-bw/2; usb 0..bw, lsb -bw..0.
void ModeBand(Mode mode, double bandwidth, double& lowerHz, double& upperHz);
// The voice low-pass of nfm with de-emphasis (deemphasis > 0, in s), a
// Kaiser design of 70 dB (passband ripple under 0.01 dB, at least 65 dB down
// at the stop edge, 70 dB beyond): for a channel of up to 12.5 kHz flat to
// 2.4 kHz and stopping from 2.8 kHz (-6 dB at 2.6 kHz: the voice band of a
// 12.5 kHz channel ends near 2.55 kHz); wider, flat to 3.0 kHz and stopping
// from 3.4 kHz. False for every other mode.
bool VoiceLowPass(Mode mode, double bandwidth, double deemphasis, double& passHz, double& stopHz);

struct AudioOptions {
    Mode mode = Mode::kNfm;
    double bandwidth = 0.0;    // Hz; 0: the mode's default
    double deemphasis = -1.0;  // s; 0: none; < 0: the mode's default (wfm 75 us, else none)
    bool agc = true;
    double bfo = 700.0;  // cw: the tone (Hz)
    SquelchOptions squelch;
};

class AudioChain {
public:
    // channelPassband: the half-width (Hz) the channel's own filter passes.
    // Throws std::invalid_argument when the rates cannot carry the mode.
    AudioChain(int64_t iqRate, int64_t audioRate, const AudioOptions& options, double channelPassband);
    ~AudioChain();
    AudioChain(const AudioChain&) = delete;
    AudioChain& operator=(const AudioChain&) = delete;

    int channels() const { return stereo_ ? 2 : 1; }
    // Takes n I/Q samples; appends the finished audio frames (interleaved
    // floats) to out, and with a squelch, to gates whether each frame is open
    // (1) or closed (0).
    void Push(const Ipp32fc* in, int32_t n, std::vector<float>& out, std::vector<char>* gates = nullptr);
    // No more samples: appends the rest, floor(inputs * audioRate / iqRate)
    // frames in all.
    void Finish(std::vector<float>& out, std::vector<char>* gates = nullptr);

    // Transmissions finished so far, positions in audio frames (taken by the caller).
    struct Event {
        int64_t start, end;  // audio frames, end exclusive, without the hang
        double peakDbfs, meanDbfs;
        int64_t iqStart, iqEnd;  // the same in I/Q samples of the channel
    };
    std::vector<Event> TakeTransmissions();

    bool pilotLocked() const { return pilotLocked_; }
    double bandwidth() const { return bandwidth_; }
    int32_t bandTaps() const { return band_ ? band_->taps() : 0; }
    int32_t voiceTaps() const { return voice_ ? voice_->taps() : 0; }
    const std::vector<double>& bandDesign() const { return bandDesign_; }
    double squelchFloorDbfs() const { return squelch_ ? squelch_->floorDbfs() : 0.0; }

private:
    void Process(const Ipp32fc* in, int32_t n, std::vector<float>& out);
    void Demodulate(const Ipp32fc* in, int32_t n, Ipp32fc* out);
    void ToAudio(const Ipp32fc* pairs, int32_t n, std::vector<float>& out);
    void Emit(const Ipp32fc* pairs, int32_t n, std::vector<float>& out);
    void EmitVoiced(const Ipp32fc* pairs, int32_t n, std::vector<float>& out);
    int32_t Voice(const Ipp32fc* pairs, int32_t n);
    int32_t FinishVoice();
    int32_t Voiced(int32_t m);
    void AfterDemodulation(const Ipp32fc* pairs, int32_t n, std::vector<float>& out);
    void Release(std::vector<float>& out, bool all);

    int64_t iqRate_, audioRate_;
    AudioOptions options_;
    Mode mode_;
    double bandwidth_;
    bool stereo_;

    std::vector<double> bandDesign_;
    std::unique_ptr<Fir> band_;
    double shift_ = 0.0;  // band centre (cycles/sample) for usb/lsb
    double shiftPhase_ = 0.0;
    double outShift_ = 0.0;  // usb/lsb/cw: cycles/sample added back
    double outPhase_ = 0.0;

    // Demodulators' state.
    Ipp32fc last_{0.0f, 0.0f};
    double fmScale_ = 0.0;
    float dc_ = 0.0f, dcAlpha_ = 0.0f;
    float amPeak_ = 0.0f;  // am with AGC: bounds the divisor at a key-up
    bool dcPrimed_ = false;
    // wfm's click gate: the envelope's power against its mean.
    bool clickGate_ = false, powerPrimed_ = false, inDip_ = false;
    float powerAlpha_ = 0.0f, meanPower_ = 0.0f;
    float heldStep_ = 0.0f, dipTurn_ = 0.0f;  // rad per sample; turned in the dip so far
    Ipp32fc dipFrom_{0.0f, 0.0f};             // the sample before the dip
    // De-emphasis y = b (x + x1) + a y1 per part.
    bool deemph_ = false;
    float deB_ = 0.0f, deA_ = 0.0f;
    float deX_[2] = {0, 0}, deY_[2] = {0, 0};
    // Pilot loop.
    double pllPhase_ = 0.0, pllFreq_ = 0.0, pllFreq0_ = 0.0, pllKp_ = 0.0, pllKi_ = 0.0;
    double pllLpA_ = 0.0, lp1r_ = 0.0, lp1i_ = 0.0, lp2r_ = 0.0, lp2i_ = 0.0;
    double pilotLevel_ = 0.0, levelA_ = 0.0;
    bool pilotLocked_ = false;

    // The voice low-pass, at the I/Q rate or at the audio rate.
    std::unique_ptr<RealFir> voice_;
    bool voiceAtIq_ = false;
    std::vector<float> voiceIn_, voiceOut_;
    std::vector<Ipp32fc> voiced_;

    std::unique_ptr<Fir> decimator_;
    std::unique_ptr<Interpolator> interpolator_;  // audio rate L times the I/Q rate
    std::unique_ptr<Resampler> resampler_;
    int64_t resampleUp_ = 1, resampleDown_ = 1;

    // AGC.
    bool agcOn_ = false;
    float agcLevel_ = 0.0f, agcAttack_ = 0.0f, agcDecay_ = 0.0f;

    std::unique_ptr<Squelch> squelch_;
    std::vector<float> pending_;  // frames waiting for the squelch's decision
    int64_t pendingStart_ = 0;    // audio frame of pending_[0]
    int64_t inputs_ = 0;
    int64_t limit_ = INT64_MAX;  // frames in all, known at the end

    std::vector<Ipp32fc> a_, b_, c_, d_;  // work buffers
    std::vector<char>* gates_ = nullptr;  // of the current call
};

}  // namespace audio
}  // namespace ddc
