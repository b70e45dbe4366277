/*
 * Turns a channel's complex I/Q samples into interleaved float audio frames. The constructor
 * chooses and designs the stages from mode and rates, and a stage left null is skipped. Push cuts
 * its input into blocks for Process, which band-limits, feeds the squelch, demodulates into pairs
 * (re: mono or sum, im: stereo difference) and passes them through ToAudio and Emit into pending_,
 * from which Release hands out finished frames. Filter, oscillator and detector state carries over
 * between blocks, so one object serves one continuous stream. Finish drains the stages from first
 * to last and has to come after the last Push.
 */
#include "audio/chain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "channelizer/resampler.h"

namespace ddc {
namespace audio {

namespace {

// Largest block given to Process. The work buffers hold kPiece + 1024 pairs, so every block fits,
// and Finish also drains the band filter's tail into one of them.
constexpr int32_t kPiece = 4096;
constexpr double kTwoPi = 2.0 * M_PI;
constexpr float kTarget = 0.5f;  // -6 dBFS
// The channel's own filter stands for the band limit when its passband is
// within 5 % of bw/2.
constexpr double kSkipBand = 1.05;

bool IsFm(Mode m) { return m == Mode::kNfm || m == Mode::kWfm || m == Mode::kWfmMono; }
bool IsWfm(Mode m) { return m == Mode::kWfm || m == Mode::kWfmMono; }
bool IsSideband(Mode m) { return m == Mode::kUsb || m == Mode::kLsb || m == Mode::kCw; }

// Step coefficient of y += a (x - y): after `seconds` the state has covered 63 % of a step. For
// 0.05 s at 48 kHz, a = 1 - exp(-1/2400), about 0.000417.
double OnePole(double seconds, double rate) { return 1.0 - std::exp(-1.0 / (seconds * rate)); }

// atan2 by a minimax polynomial of atan on [0, 1] (error under 1e-5 rad):
// the discriminator's cost, a quarter of the library call's; the error is
// -90 dB of the nominal deviation's phase step.
inline float FastAtan2(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float hi = std::max(ax, ay), lo = std::min(ax, ay);
    // Both inputs zero would give 0/0 below. It happens on the first FM sample, whose predecessor
    // last_ starts as zero; the phase step is then taken as 0.
    if (hi == 0.0f) return 0.0f;
    const float a = lo / hi;
    const float s = a * a;
    float r = ((((0.0208351f * s - 0.0851330f) * s + 0.1801410f) * s - 0.3302995f) * s + 0.9998660f) * a;
    // The polynomial covers the first octant only; these steps unfold it to the full circle. For y
    // = 1, x = -1: a = 1, r = 0.7854, then pi - r = 2.356, which is 135 degrees.
    if (ay > ax) r = 1.57079637f - r;
    if (x < 0.0f) r = 3.14159274f - r;
    return y < 0.0f ? -r : r;
}

}  // namespace

// Exact, case-sensitive match; m is left untouched when it fails. "iq" is not in the table, so the
// name ModeName gives for kIq is refused here.
bool ParseMode(const std::string& t, Mode& m) {
    static const struct {
        const char* name;
        Mode mode;
    } kModes[] = {{"am", Mode::kAm},   {"nfm", Mode::kNfm}, {"wfm", Mode::kWfm}, {"wfm-mono", Mode::kWfmMono},
                  {"usb", Mode::kUsb}, {"lsb", Mode::kLsb}, {"cw", Mode::kCw}};
    for (const auto& e : kModes)
        if (t == e.name) {
            m = e.mode;
            return true;
        }
    return false;
}

const char* ModeName(Mode m) {
    switch (m) {
        case Mode::kIq: return "iq";
        case Mode::kAm: return "am";
        case Mode::kNfm: return "nfm";
        case Mode::kWfm: return "wfm";
        case Mode::kWfmMono: return "wfm-mono";
        case Mode::kUsb: return "usb";
        case Mode::kLsb: return "lsb";
        case Mode::kCw: return "cw";
    }
    return "?";
}

double DefaultBandwidth(Mode m) {
    switch (m) {
        case Mode::kAm: return 10e3;
        case Mode::kNfm: return 12.5e3;
        case Mode::kWfm:
        case Mode::kWfmMono: return 200e3;
        case Mode::kUsb:
        case Mode::kLsb: return 2.7e3;
        case Mode::kCw: return 500.0;
        case Mode::kIq: return 0.0;
    }
    return 0.0;
}

// usb and lsb lie wholly on one side of the carrier, so their outer edge is at the full bandwidth
// and the rate must exceed twice that: 2.7 kHz needs 6750 Hz. The centred modes reach only half
// the bandwidth: nfm at 12.5 kHz needs 15625 Hz. cw counts as centred.
double MinimumIqRate(Mode m, double bandwidth) {
    if (IsWfm(m)) return std::max(250e3, 1.25 * bandwidth);
    if (m == Mode::kUsb || m == Mode::kLsb) return 2.5 * bandwidth;
    return 1.25 * bandwidth;
}

void ModeBand(Mode m, double bandwidth, double& lowerHz, double& upperHz) {
    lowerHz = m == Mode::kUsb ? 0.0 : m == Mode::kLsb ? -bandwidth : -bandwidth / 2;
    upperHz = m == Mode::kUsb ? bandwidth : m == Mode::kLsb ? 0.0 : bandwidth / 2;
}

bool VoiceLowPass(Mode m, double bandwidth, double deemphasis, double& passHz, double& stopHz) {
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // values. The output edges are not written when the result is false.
    if (m != Mode::kNfm || !(deemphasis > 0.0)) return false;
    // The factor leaves room for rounding in a computed bandwidth: up to 12501.25 Hz still counts
    // as narrow.
    const bool narrow = bandwidth <= 12.5e3 * 1.0001;
    passHz = narrow ? 2400.0 : 3000.0;
    stopHz = narrow ? 2800.0 : 3400.0;
    return true;
}

AudioChain::AudioChain(int64_t iqRate, int64_t audioRate, const AudioOptions& options, double channelPassband)
    : iqRate_(iqRate), audioRate_(audioRate), options_(options), mode_(options.mode) {
    if (mode_ == Mode::kIq) throw std::invalid_argument("no demodulator for plain I/Q");
    // Upsampling is done by a whole-number interpolator, so 16000 to 48000 is accepted and 32000
    // to 48000 is refused. Downwards the ratio need not be whole.
    if (audioRate <= 0 || iqRate <= 0 || (iqRate < audioRate && audioRate % iqRate != 0))
        throw std::invalid_argument("the audio rate must be at most the I/Q rate, or a whole multiple of it");
    const double fs = static_cast<double>(iqRate);
    bandwidth_ = options.bandwidth > 0.0 ? options.bandwidth : DefaultBandwidth(mode_);
    stereo_ = mode_ == Mode::kWfm;
    if (IsWfm(mode_) && fs < 250e3) throw std::invalid_argument("wfm needs an I/Q rate of at least 250 kHz");

    // Band limit.
    double centre = 0.0;
    // The one-sided band is treated as a symmetric one around its middle: Process shifts it down
    // by centre, so a filter with real taps can select one sideband.
    if (mode_ == Mode::kUsb) centre = bandwidth_ / 2;
    if (mode_ == Mode::kLsb) centre = -bandwidth_ / 2;
    const double half = bandwidth_ / 2;
    // usb/lsb: a steep edge at the carrier, the opposite sideband being
    // where the unwanted voice is.
    // wfm: a steep edge too, near its threshold the noise let in past the
    // band makes the clicks.
    double stop = half + ((mode_ == Mode::kUsb || mode_ == Mode::kLsb) ? 200.0
                          : IsWfm(mode_)                               ? bandwidth_ / 20
                                                                       : std::max(bandwidth_ / 4, 100.0));
    if (std::fabs(centre) + half >= fs / 2)
        throw std::invalid_argument("the bandwidth does not fit the I/Q rate");
    // Keeps the stopband edge, seen from the shifted centre, within half the I/Q rate. The check
    // above guarantees the clamped value still exceeds half, which KaiserLowPass requires.
    stop = std::min(stop, fs / 2 - std::fabs(centre));
    // The channel's passband is a half-width around its centre and cannot separate the sidebands,
    // so usb, lsb and cw get their own filter in any case. For nfm at 12.5 kHz the filter is built
    // once channelPassband exceeds 6562.5 Hz.
    const bool needed = IsSideband(mode_) || channelPassband > half * kSkipBand;
    if (needed) {
        bandDesign_ = KaiserLowPass(half, stop, fs, kDesignDb);
        band_.reset(new Fir(bandDesign_, 1));
    }
    shift_ = centre / fs;
    // Demodulate turns the band back by this amount. For cw the centre is 0, so it is the tone
    // alone: 700 Hz at 12 kHz is 0.0583 cycles per sample.
    outShift_ = (centre + (mode_ == Mode::kCw ? options.bfo : 0.0)) / fs;

    // Demodulators.
    if (mode_ == Mode::kNfm) fmScale_ = kTarget * fs / (kTwoPi * (bandwidth_ / 5.0));
    if (IsWfm(mode_)) fmScale_ = fs / (kTwoPi * 75e3);  // composite: 75 kHz = 1
    dcAlpha_ = static_cast<float>(OnePole(0.05, fs));
    double tau = options.deemphasis;
    // Resolve the default before the mode check: am or usb with a negative setting get 0 and pass,
    // while an explicit positive value throws. The resolved tau, not the option, also decides on
    // the voice filter below.
    if (tau < 0.0) tau = IsWfm(mode_) ? 75e-6 : 0.0;
    if (tau > 0.0) {
        if (!IsFm(mode_)) throw std::invalid_argument("de-emphasis is for FM modes");
        // The coefficients satisfy 2 deB_ + deA_ = 1, so the gain at DC is 1 and low tones keep
        // their level. For 75 us at 250 kHz: k = 0.0267, deB_ = 0.0260, deA_ = 0.9480.
        const double k = std::tan(0.5 / (tau * fs));
        deemph_ = true;
        deB_ = static_cast<float>(k / (1.0 + k));
        deA_ = static_cast<float>((1.0 - k) / (1.0 + k));
    }
    if (stereo_) {
        // Loop frequencies are in radians per sample: 19 kHz at 250 kHz is 0.4775. The gains are
        // those of a second-order loop with damping 0.707, and the 300 Hz one-poles clean the
        // mixed pilot before its phase is measured.
        pllFreq0_ = pllFreq_ = kTwoPi * 19e3 / fs;
        const double wn = kTwoPi * 10.0 / fs;
        pllKp_ = 2.0 * 0.707 * wn;
        pllKi_ = wn * wn;
        pllLpA_ = 1.0 - std::exp(-kTwoPi * 300.0 / fs);
        levelA_ = OnePole(0.05, fs);
    }

    // To the audio rate.
    if (audioRate > iqRate) {
        const int64_t l = audioRate / iqRate;
        const double audioBand = mode_ == Mode::kCw  ? options.bfo + half
                                 : IsSideband(mode_) ? bandwidth_
                                                     : half;
        const double pass = std::min(audioBand, 0.4 * fs);
        // After zero-stuffing, the audio band repeats around fs, its lower edge at fs - pass. For
        // nfm at 12.5 kHz and fs = 16 kHz: pass = 6250, istop = 9750. With pass held to 0.4 fs,
        // istop stays above it.
        const double istop = std::max(fs - pass, 0.5 * fs);  // where the first image starts
        interpolator_.reset(new Interpolator(
            KaiserLowPass(pass, istop, static_cast<double>(audioRate), kDesignDb), static_cast<int32_t>(l)));
    }
    const int64_t d = std::max<int64_t>(1, iqRate / audioRate);
    const double fa = static_cast<double>(audioRate);
    const double f1 = fs / static_cast<double>(d);
    // With d = 1 the audio needs no decimating filter, except for wfm, whose composite must still
    // be cut to 15 kHz to remove the pilot and the stereo subcarrier.
    if (!interpolator_ && (d > 1 || IsWfm(mode_))) {
        double audioBand = IsWfm(mode_)         ? 15e3
                           : mode_ == Mode::kCw ? options.bfo + half
                           : IsSideband(mode_)  ? bandwidth_
                                                : half;
        double pass = std::min(audioBand, 0.4 * fa);
        // Decimation to f1 folds a frequency f to f1 - f, so what lies below f1 - fa/2 lands above
        // half the audio rate, outside the wanted band. From 250 kHz to 48 kHz: d = 5, f1 = 50
        // kHz, edge 26 kHz, which wfm tightens to 18.5 kHz.
        double lstop = d > 1 ? f1 - 0.5 * fa : 0.5 * fa;
        if (IsWfm(mode_)) lstop = std::min(lstop, 18.5e3);
        if (pass >= lstop) pass = 0.8 * lstop;
        decimator_.reset(new Fir(KaiserLowPass(pass, lstop, fs, kDesignDb), static_cast<int32_t>(d)));
    }
    if (!interpolator_) {
        if (!ResampleRatio(iqRate, static_cast<int32_t>(d), audioRate, resampleUp_, resampleDown_))
            throw std::invalid_argument("no resampler for these rates");
        // Equal factors mean the decimated rate already is the audio rate, as with 240 kHz to 48
        // kHz at d = 5, so no resampler is built.
        if (resampleUp_ != resampleDown_) resampler_.reset(new Resampler(resampleUp_, resampleDown_));
    }

    agcOn_ = options.agc && IsSideband(mode_);
    // The follower runs in Emit on finished audio, so its time constants are taken at the audio
    // rate and not at the I/Q rate.
    agcAttack_ = static_cast<float>(OnePole(0.010, fa));
    agcDecay_ = static_cast<float>(OnePole(0.500, fa));

    if (options.squelch.enabled) squelch_.reset(new Squelch(options.squelch, iqRate));

    // Where it costs least: the interpolated audio above the I/Q rate, the
    // I/Q rate above a lower audio rate. Below 2 stop Hz the rate's own
    // band is narrower than the voice band.
    double voicePass = 0.0, voiceStop = 0.0;
    if (VoiceLowPass(mode_, bandwidth_, tau, voicePass, voiceStop)) {
        // Selects which of AfterDemodulation and EmitVoiced runs the filter. Design rate and place
        // of use must agree, or the cutoff would scale with the ratio of the rates.
        voiceAtIq_ = iqRate <= audioRate;
        const double r = voiceAtIq_ ? fs : fa;
        if (voiceStop <= 0.5 * r)
            voice_.reset(new RealFir(KaiserLowPass(voicePass, voiceStop, r, kDesignDb)));
    }

    a_.resize(kPiece + 1024);
    b_.resize(kPiece + 1024);
    c_.resize(kPiece + 1024);
    // Resampler and interpolator can share d_ because the constructor never builds both.
    d_.resize(static_cast<size_t>(resampler_      ? resampler_->MaxOutputs(kPiece + 1024)
                                  : interpolator_ ? interpolator_->MaxOutputs(kPiece + 1024)
                                                  : kPiece + 1024));
}

AudioChain::~AudioChain() = default;

void AudioChain::Demodulate(const Ipp32fc* in, int32_t n, Ipp32fc* out) {
    switch (mode_) {
        case Mode::kAm:
            for (int32_t i = 0; i < n; ++i) {
                const float env = std::sqrt(in[i].re * in[i].re + in[i].im * in[i].im);
                // Start the mean at the first envelope; from zero it would take several 50 ms time
                // constants to settle, and the carrier itself would come out as a thump.
                if (!dcPrimed_) {
                    dc_ = env;
                    amPeak_ = env;
                    dcPrimed_ = true;
                }
                dc_ += dcAlpha_ * (env - dc_);
                float v = env - dc_;
                if (options_.agc) {
                    // A carrier keying up finds the mean still at the noise's level for tens
                    // of ms: divided by it alone the audio would reach C/N times full scale.
                    // Divided by no less than a quarter of the envelope's peak (held, 50 ms
                    // decay) it stays within +6 dBFS; a steady carrier's envelope peaks at
                    // most at twice its mean, so there the mean alone still sets the gain.
                    amPeak_ = env > amPeak_ ? env : amPeak_ + dcAlpha_ * (env - amPeak_);
                    // Take a carrier jumping from 0.01 to 1: dc_ is still near 0.01, the peak is
                    // 1, so level = 0.25 and v is about 0.5 * 0.99 / 0.25 = 1.98. The comparison
                    // below avoids dividing by zero on silent input.
                    const float level = std::max(dc_, 0.25f * amPeak_);
                    v = level > 1e-9f ? kTarget * v / level : 0.0f;
                }
                out[i] = Ipp32fc{v, 0.0f};
            }
            break;
        case Mode::kNfm:
        case Mode::kWfm:
        case Mode::kWfmMono:
            for (int32_t i = 0; i < n; ++i) {
                // z[n] conj(z[n-1]): the phase step.
                const float re = in[i].re * last_.re + in[i].im * last_.im;
                const float im = in[i].im * last_.re - in[i].re * last_.im;
                last_ = in[i];
                const float f = static_cast<float>(fmScale_) * FastAtan2(im, re);
                float diff = 0.0f;
                if (stereo_) {
                    // Multiplying by cos and -sin mixes the pilot down to DC. In lock a pilot of
                    // amplitude A leaves A/2 in lp2r_ and nearly nothing in lp2i_, so the angle of
                    // the pair is the phase error.
                    const double c = std::cos(pllPhase_), s = std::sin(pllPhase_);
                    lp1r_ += pllLpA_ * (f * c - lp1r_);
                    lp1i_ += pllLpA_ * (-f * s - lp1i_);
                    lp2r_ += pllLpA_ * (lp1r_ - lp2r_);
                    lp2i_ += pllLpA_ * (lp1i_ - lp2i_);
                    const double err = std::atan2(lp2i_, lp2r_);
                    pilotLevel_ += levelA_ * (lp2r_ - pilotLevel_);
                    // Two thresholds keep the lock from chattering. A pilot deviating 7.5 kHz is
                    // 0.1 of the composite and settles at a level of 0.05, above both. Without
                    // lock diff stays 0 and both channels carry the same sum.
                    if (!pilotLocked_ && pilotLevel_ > 0.02) pilotLocked_ = true;
                    if (pilotLocked_ && pilotLevel_ < 0.01) pilotLocked_ = false;
                    // The pilot is sin(wt) = cos(phase): the subcarrier sin(2wt) = -sin(2 phase).
                    if (pilotLocked_) diff = f * static_cast<float>(-4.0 * s * c);
                    pllFreq_ += pllKi_ * err;
                    const double lim = kTwoPi * 50.0 / static_cast<double>(iqRate_);
                    // Holding the integrator within 50 Hz of 19 kHz keeps noise, or a station
                    // without a pilot, from dragging the loop away.
                    pllFreq_ = std::min(std::max(pllFreq_, pllFreq0_ - lim), pllFreq0_ + lim);
                    pllPhase_ += pllFreq_ + pllKp_ * err;
                    if (pllPhase_ > M_PI) pllPhase_ -= kTwoPi;
                }
                out[i] = Ipp32fc{f, diff};
            }
            // De-emphasis follows the stereo decoding because it would weaken the pilot and the 38
            // kHz subcarrier. Sum and difference get the same filter, so they still match when
            // Emit combines them.
            if (deemph_)
                for (int32_t i = 0; i < n; ++i) {
                    const float x0 = out[i].re, x1 = out[i].im;
                    deY_[0] = deB_ * (x0 + deX_[0]) + deA_ * deY_[0];
                    deY_[1] = deB_ * (x1 + deX_[1]) + deA_ * deY_[1];
                    deX_[0] = x0;
                    deX_[1] = x1;
                    out[i] = Ipp32fc{deY_[0], deY_[1]};
                }
            break;
        case Mode::kUsb:
        case Mode::kLsb:
        case Mode::kCw:
            for (int32_t i = 0; i < n; ++i) {
                const double ph = kTwoPi * outPhase_;
                outPhase_ += outShift_;
                // The phase is in cycles, kept in [0, 1) so that precision does not fade over a
                // long run. floor handles lsb's negative step too: -0.1 becomes 0.9.
                outPhase_ -= std::floor(outPhase_);
                const float c = static_cast<float>(std::cos(ph)), s = static_cast<float>(std::sin(ph));
                out[i] = Ipp32fc{in[i].re * c - in[i].im * s, 0.0f};
            }
            break;
        case Mode::kIq: break;
    }
}

// The voice low-pass over the real parts of n pairs; the outputs in voiced_.
int32_t AudioChain::Voice(const Ipp32fc* p, int32_t n) {
    voiceIn_.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) voiceIn_[static_cast<size_t>(i)] = p[i].re;
    voiceOut_.resize(static_cast<size_t>(n));
    return Voiced(voice_->Push(voiceIn_.data(), n, voiceOut_.data()));
}

int32_t AudioChain::FinishVoice() {
    voiceOut_.resize(static_cast<size_t>(voice_->half()) + 1);
    return Voiced(voice_->Finish(voiceOut_.data()));
}

// Packs real samples back into pairs, as the later stages take complex input. The im part can be
// zero because the voice filter exists for nfm alone, which is mono. Each call overwrites voiced_,
// so its contents must be consumed before the next.
int32_t AudioChain::Voiced(int32_t m) {
    voiced_.resize(static_cast<size_t>(std::max(m, 1)));
    for (int32_t i = 0; i < m; ++i)
        voiced_[static_cast<size_t>(i)] = Ipp32fc{voiceOut_[static_cast<size_t>(i)], 0.0f};
    return m;
}

// One of two possible places for the voice filter. Here it runs before the rate change; otherwise
// EmitVoiced runs it after. The flag makes the two exclusive, so no sample is filtered twice.
void AudioChain::AfterDemodulation(const Ipp32fc* p, int32_t n, std::vector<float>& out) {
    if (!voice_ || !voiceAtIq_) return ToAudio(p, n, out);
    const int32_t m = Voice(p, n);
    ToAudio(voiced_.data(), m, out);
}

void AudioChain::EmitVoiced(const Ipp32fc* p, int32_t n, std::vector<float>& out) {
    if (!voice_ || voiceAtIq_) return Emit(p, n, out);
    const int32_t m = Voice(p, n);
    Emit(voiced_.data(), m, out);
}

void AudioChain::Emit(const Ipp32fc* p, int32_t n, std::vector<float>& out) {
    const int64_t ch = channels();
    for (int32_t i = 0; i < n; ++i) {
        // Frames already released plus those waiting make the index of the next frame. limit_ is
        // out of reach until Finish sets it; then the surplus from flushing is dropped.
        if (pendingStart_ + static_cast<int64_t>(pending_.size()) / ch >= limit_) break;
        if (stereo_) {
            // Sum and difference give left and right, scaled to the -6 dBFS target: re = 0.6, im =
            // 0.2 become 0.4 and 0.2.
            pending_.push_back(0.5f * (p[i].re + p[i].im));
            pending_.push_back(0.5f * (p[i].re - p[i].im));
            continue;
        }
        float v = mode_ == Mode::kWfmMono ? 0.5f * p[i].re : p[i].re;
        if (agcOn_) {
            const float m = std::fabs(v);
            agcLevel_ += (m > agcLevel_ ? agcAttack_ : agcDecay_) * (m - agcLevel_);
            // Gain follows the tracked level: 0.1 is raised by 5. The lower bound of the divisor
            // caps the gain at 1000 and keeps silence from dividing by zero.
            v *= kTarget / std::max(agcLevel_, kTarget * 1e-3f);
        }
        pending_.push_back(v);
    }
    Release(out, false);
}

// Moves frames from pending_ to out, in order. Without a squelch all go at once and no gates are
// written, but pendingStart_ still advances because Emit counts frames with it.
void AudioChain::Release(std::vector<float>& out, bool all) {
    const size_t ch = static_cast<size_t>(channels());
    if (!squelch_) {
        out.insert(out.end(), pending_.begin(), pending_.end());
        pendingStart_ += static_cast<int64_t>(pending_.size() / ch);
        pending_.clear();
        return;
    }
    const size_t frames = pending_.size() / ch;
    size_t f = 0;
    for (; f < frames; ++f) {
        const int64_t j = pendingStart_ + static_cast<int64_t>(f);
        float gate = 1.0f;
        if (squelch_) {
            // The squelch works in I/Q samples, so the frame index is converted: at 250 kHz and 48
            // kHz, frame 48 belongs to sample 250. A frame whose sample is still undecided stops
            // the loop and waits, unless `all` forces it out.
            const int64_t p = j * iqRate_ / audioRate_;
            if (!all && p >= squelch_->decided()) break;
            gate = squelch_->OpenAt(p) ? 1.0f : 0.0f;
            if (gates_) gates_->push_back(gate != 0.0f);
        }
        for (size_t c = 0; c < ch; ++c) out.push_back(gate * pending_[f * ch + c]);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(f * ch));
    pendingStart_ += static_cast<int64_t>(f);
}

// Applies whichever rate stages exist; with none the pairs pass unchanged. n must not exceed
// kPiece + 1024, the input length c_ and d_ are sized for.
void AudioChain::ToAudio(const Ipp32fc* pairs, int32_t n, std::vector<float>& out) {
    const Ipp32fc* p = pairs;
    int32_t m = n;
    if (decimator_) {
        m = decimator_->Push(p, n, c_.data());
        p = c_.data();
    }
    if (resampler_) {
        m = resampler_->Push(p, m, d_.data());
        p = d_.data();
    }
    if (interpolator_) {
        m = interpolator_->Push(p, m, d_.data());
        p = d_.data();
    }
    EmitVoiced(p, m, out);
}

void AudioChain::Process(const Ipp32fc* in, int32_t n, std::vector<float>& out) {
    const Ipp32fc* x = in;
    if (band_) {
        if (shift_ != 0.0) {
            for (int32_t i = 0; i < n; ++i) {
                const double ph = -kTwoPi * shiftPhase_;
                shiftPhase_ += shift_;
                shiftPhase_ -= std::floor(shiftPhase_);
                const float c = static_cast<float>(std::cos(ph)), s = static_cast<float>(std::sin(ph));
                // b_ is only scratch here: the filter copies its result to a_, which frees b_ for
                // the demodulated pairs below.
                b_[i] = Ipp32fc{in[i].re * c - in[i].im * s, in[i].re * s + in[i].im * c};
            }
            x = b_.data();
        }
        // n shrinks at the start of a stream, while the filter waits for the samples right of its
        // first centre. Everything below has to use the returned count.
        n = band_->Push(x, n, a_.data());
        x = a_.data();
    }
    // The squelch sees the band-limited samples, the same ones the demodulator gets, and sees them
    // first, so Release can use its newest decisions for this block.
    if (squelch_) squelch_->Push(x, n);
    Demodulate(x, n, b_.data());
    AfterDemodulation(b_.data(), n, out);
}

void AudioChain::Push(const Ipp32fc* in, int32_t n, std::vector<float>& out, std::vector<char>* gates) {
    // Kept for Release, deep in the call chain. Each call replaces it, so the caller's vector
    // needs to live only as long as the call.
    gates_ = gates;
    inputs_ += n;
    for (int32_t i = 0; i < n; i += kPiece) Process(in + i, std::min(kPiece, n - i), out);
}

void AudioChain::Finish(std::vector<float>& out, std::vector<char>* gates) {
    gates_ = gates;
    if (band_) {
        // The flush returns the outputs still owed, so the squelch and the demodulator have then
        // seen exactly as many samples as were pushed.
        const int32_t n = band_->Finish(a_.data());
        if (squelch_) squelch_->Push(a_.data(), n);
        std::vector<Ipp32fc> tmp(a_.begin(), a_.begin() + n);
        Demodulate(tmp.data(), n, b_.data());
        AfterDemodulation(b_.data(), n, out);
    }
    if (voice_ && voiceAtIq_) {
        const int32_t k = FinishVoice();
        // voiced_ stays valid through this loop: with voiceAtIq_ set, EmitVoiced goes straight to
        // Emit and does not refill it.
        for (int32_t i = 0; i < k; i += kPiece) ToAudio(voiced_.data() + i, std::min(kPiece, k - i), out);
    }
    // Rounds down: 1000 inputs at 250 kHz give 192 frames at 48 kHz. From here on Emit drops any
    // frame past this count.
    const int64_t total = inputs_ * audioRate_ / iqRate_;
    limit_ = total;
    int32_t m = 0;
    std::vector<Ipp32fc> rest;
    if (decimator_) {
        rest.resize(static_cast<size_t>(decimator_->MaxOutputs(decimator_->half() + 1)));
        m = decimator_->Finish(rest.data());
    }
    std::vector<Ipp32fc> tail;
    if (resampler_) {
        tail.resize(static_cast<size_t>(resampler_->MaxOutputs(m) + 16));
        // The decimator's tail must enter the resampler before that is finished, or the last audio
        // would be lost. Without a decimator m is 0.
        int32_t k = resampler_->Push(rest.data(), m, tail.data());
        EmitVoiced(tail.data(), k, out);
        tail.resize(4096);
        while ((k = resampler_->Finish(total, tail.data(), 4096)) > 0) EmitVoiced(tail.data(), k, out);
    } else if (interpolator_) {
        const int32_t k = interpolator_->Finish(total, d_.data());
        EmitVoiced(d_.data(), k, out);
    } else {
        EmitVoiced(rest.data(), m, out);
    }
    if (voice_ && !voiceAtIq_) {
        const int32_t k = FinishVoice();
        // Emit, not EmitVoiced: these samples have already been through the voice filter.
        Emit(voiced_.data(), k, out);
    }
    // The squelch has to settle its last decisions before the remaining frames are released.
    if (squelch_) squelch_->Finish();
    Release(out, true);
}

std::vector<AudioChain::Event> AudioChain::TakeTransmissions() {
    std::vector<Event> events;
    if (!squelch_) return events;
    // Squelch positions count I/Q samples; audio positions are derived by rounding down, sample
    // 500000 at 250 kHz being frame 96000 at 48 kHz. Clearing the list afterwards means each
    // transmission is reported once.
    for (const Transmission& t : squelch_->finished())
        events.push_back(Event{t.start * audioRate_ / iqRate_, t.end * audioRate_ / iqRate_, t.peakDbfs,
                               t.meanDbfs, t.start, t.end});
    squelch_->finished().clear();
    return events;
}

}  // namespace audio
}  // namespace ddc
