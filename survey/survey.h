// What is in a recording: the engine's block spectra folded into a picture
// (time rows by frequency columns, each row's mean and peak both kept), a
// noise floor estimated per frequency, and the signals that stand above it.
//
// Frequencies are offsets from the recording's centre for I/Q input
// (-rate/2 .. rate/2) and from 0 for real input (0 .. rate/2); levels are
// powers relative to int16 full scale within a bin's band (dBFS), so that a
// bin's value does not depend on how many transform bins it gathers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/spectrum_tap.h"
#include "spectral/block_order.h"

namespace ddc::survey {

struct SurveyOptions {
    // Rows of the picture at most this far apart, in seconds; 0 (the
    // default) or anything at least a block's advance: one row per block
    // of the engine (2^23 - 2^18 samples, 0.81 s at 10 MS/s). Finer rows
    // come from short transforms of each block's samples (Hann windowed),
    // at least 2 * columns samples long.
    double resolution = 0;
    double threshold =
        4;  // dB over the floor that makes a signal in the mean spectrum (the peak-hold: 6 more)
    double minDuration = 0;            // seconds a signal must be present (0: one row)
    double minBandwidth = 0;           // Hz a signal must span (0: one column)
    int32_t columns = 8192;            // frequency columns of the detection grid (power of two)
    int32_t maxRows = 1024;            // rows kept; a longer recording folds pairs of rows into one
    bool detect = true;                // false: the picture only
    int32_t blockOrder = kBlockOrder;  // the engine's (log2 of its transform's complex points)
};

// A signal found: where, how wide, how strong over the floor, how often.
struct Detection {
    double centre = 0;           // Hz, the power-weighted centre
    double bandwidth = 0;        // Hz, holding 99 % of the signal's power above the floor
    double low = 0, high = 0;    // Hz, the columns it occupies
    double peakDb = 0;           // the band's highest row power over the floor's, dB
    double meanDb = 0;           // the band's mean power over the floor's, dB
    double fraction = 0;         // of the recording's time (its rows, by their length) it is present
    double first = 0, last = 0;  // seconds from the start: first row seen, end of the last
};

struct SurveyResult {
    int64_t rate = 0;
    bool isIQ = true;
    int64_t samples = 0;    // input samples (pairs, or values) behind the rows
    double seconds = 0;     // the recording's length
    double rowSeconds = 0;  // time each row stands for
    int32_t columns = 0, rows = 0;
    double columnHz = 0;  // width of a column
    double firstHz = 0;   // centre of column 0
    // rows x columns, row-major, power (linear, full scale 1): each row's
    // mean over its time, and its peak (the highest short-term power in it).
    std::vector<float> rowMean, rowPeak;
    // Over the whole recording, per column: mean and peak-hold power, and
    // the estimated noise floor.
    std::vector<float> mean, peak, floor;
    std::vector<Detection> detections;  // by centre frequency

    double ColumnHz(int32_t c) const { return firstHz + columnHz * c; }
};

// The tap the engine calls: folds every block as it comes, in block order,
// on whichever thread ran it. Finish() after the engine's Finish.
class SurveyTap final : public engine::SpectrumTap {
public:
    // rate and kind as the engine's; throws std::invalid_argument for
    // options out of range (columns not a power of two of 64 .. 65536,
    // maxRows < 2, a negative resolution).
    SurveyTap(int64_t rate, bool isIQ, const SurveyOptions& options);
    ~SurveyTap() override;

    bool WantsSamples() const override { return shortOrder_ > 0; }
    void OnSamples(int64_t block, const float* samples, int64_t count) override;
    void OnSpectrum(int64_t block, const Ipp32fc* spectrum, int32_t bins, int32_t count, bool last) override;

    // The picture's arrays, the floor and the detections of what was tapped.
    SurveyResult Finish();

    // Samples per short transform (0: rows are blocks) and rows' seconds.
    int32_t shortLength() const { return shortOrder_ > 0 ? int32_t{1} << shortOrder_ : 0; }
    double firstRowSeconds() const { return frameSeconds_ * framesPerRowStart_; }  // before any folding

private:
    struct Pending;
    struct ShortFft;
    Pending& Entry(int64_t block);  // under mutex_
    void FoldReady();               // under mutex_: every block now in order
    void Fold(Pending& p);          // under mutex_: one block, the next in order
    void CorrectShortBlock(Pending& p);
    void AddFrame(const float* frame, double weight);
    std::unique_ptr<ShortFft> TakeFft();
    void GiveFft(std::unique_ptr<ShortFft> fft);

    int64_t rate_;
    bool isIQ_;
    SurveyOptions options_;
    int64_t advance_;                // input samples between blocks
    int shortOrder_ = 0;             // log2 of the short transforms; 0: none
    int32_t framesPerRowStart_ = 1;  // short frames making one row before any folding

    std::mutex mutex_;
    std::map<int64_t, std::unique_ptr<Pending>> pending_;
    std::vector<std::unique_ptr<Pending>> spare_;
    std::vector<std::unique_ptr<ShortFft>> ffts_;
    int64_t nextBlock_ = 0;
    // The final block when its samples stop short of its transform: folded
    // at Finish, once the whole blocks' mean can take out its skirts.
    std::unique_ptr<Pending> shortFinal_;

    // Folded so far (in block order). Means are weighed by the time behind
    // each frame (a block's own samples over its advance; a short frame: 1),
    // so that a final block of a few samples counts for its few samples.
    std::vector<double> fineSum_;  // per fine column, the weighed sum of blocks' power
    std::vector<float> finePeak_;
    double fineWeight_ = 0;
    std::vector<double> sum_;  // per column, the weighed sum of frames' power
    std::vector<float> peak_;
    double weight_ = 0;
    int64_t samples_ = 0;
    double frameSeconds_ = 0;
    std::vector<float> rowMean_, rowPeak_;  // rows_ x columns (weighed sums until Finish)
    std::vector<int32_t> rowFrames_;
    std::vector<double> rowWeight_;
    int32_t rows_ = 0;
    int32_t framesPerRow_ = 1;
};

// The floor of a spectrum: per column, the median of the rows' power over
// time, then a low percentile of that across a window of frequency wide
// enough that no signal fills it. Exposed for the tests.
std::vector<float> NoiseFloor(const std::vector<float>& rowMean, int32_t rows, int32_t columns);

}  // namespace ddc::survey
