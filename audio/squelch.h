// Squelch on a channel's band-limited I/Q: the power of 5 ms blocks against a
// threshold, an attack (how long the power must stay above it before the
// squelch opens, counted from the first block above it) and a hang (how long
// it stays open after the power falls below the closing threshold).
//
// Thresholds: with a level, open above it and close 3 dB under it. With
// `auto`, the channel's noise floor is the 10th percentile of the block
// powers of the last 30 s (so a channel busy up to 90 % of the time still
// shows its floor); open `margin` dB above it (6 dB by default), close 3 dB
// lower. Until 0.5 s of the channel has been seen the floor is that of what
// was seen. Levels in dBFS of the I/Q (full scale: |z| = 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "spectral/ipps.h"

namespace ddc {
namespace audio {

struct SquelchOptions {
    bool enabled = false;
    bool automatic = true;  // false: level
    double levelDbfs = -40.0;
    double marginDb = 6.0;  // auto: over the floor
    double attack = 0.02;   // s
    double hang = 0.2;      // s
};

// One transmission, in input samples of the channel (the I/Q rate).
struct Transmission {
    int64_t start = 0;    // first sample of the first block above the threshold
    int64_t end = 0;      // one past the last block above the closing threshold
    double peakDbfs = 0;  // highest block power
    double meanDbfs = 0;  // mean power over start..end
};

class Squelch {
public:
    Squelch(const SquelchOptions& options, int64_t rate);

    // Takes n band-limited samples.
    void Push(const Ipp32fc* in, int32_t n);
    // No more samples: an open squelch closes at the end.
    void Finish();

    // Everything before this input position is decided.
    int64_t decided() const { return decided_; }
    // Whether input position p (< decided()) is open, hang included. Asked in
    // increasing order of p.
    bool OpenAt(int64_t p);
    // Transmissions closed so far (taken by the caller).
    std::vector<Transmission>& finished() { return finished_; }
    double floorDbfs() const { return floorDb_; }

private:
    void Block(double powerDb);
    void Decide(int64_t b, double powerDb);
    void Remember(double powerDb);
    void Seed();
    void Take(double powerDb, bool updateFloor);
    double OpenThreshold() const;
    double CloseThreshold() const;
    void UpdateFloor();
    void Close(int64_t hangEndBlock);

    SquelchOptions options_;
    int32_t blockLen_;
    int32_t attackBlocks_;
    int32_t hangBlocks_;
    int64_t blocks_ = 0;  // blocks completed
    double acc_ = 0.0;
    int32_t accN_ = 0;
    int64_t taken_ = 0;

    std::vector<float> history_;  // ring of block powers (dB), 30 s
    size_t historyNext_ = 0;
    bool historyFull_ = false;
    std::vector<float> scratch_;
    double floorDb_ = 0.0;
    // The first seconds' block powers, held undecided until the floor is
    // seeded from all of them (a recording may begin inside a transmission).
    std::vector<double> startup_;
    bool seeded_ = false;

    std::deque<double> candidate_;  // closed: blocks above threshold since candidateStart_
    int64_t candidateStart_ = -1;
    bool open_ = false;
    Transmission current_{};
    double sumPower_ = 0.0;    // linear, blocks since the start
    double activeSum_ = 0.0;   // sumPower_ at the last block above the closing threshold
    int64_t lastActive_ = -1;  // block index
    int64_t decided_ = 0;

    // Open intervals [start, end) in input samples, hang included.
    std::deque<std::pair<int64_t, int64_t>> intervals_;
    std::vector<Transmission> finished_;
};

}  // namespace audio
}  // namespace ddc
