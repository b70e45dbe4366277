#include "audio/squelch.h"

#include <algorithm>
#include <cmath>

namespace ddc {
namespace audio {

namespace {
constexpr double kBlockSeconds = 0.005;
constexpr double kFloorWindow = 30.0;
constexpr double kPercentile = 0.10;
// The seed looks ahead over the first seconds, where transmissions may fill
// most of the time: a lower percentile, so that a few tenths of a second of
// noise among them are enough.
constexpr double kSeedSeconds = 10.0;
constexpr double kSeedPercentile = 0.02;
constexpr double kHysteresisDb = 3.0;
constexpr int kFloorEvery = 20;  // blocks between estimates
constexpr int64_t kOpenEnd = INT64_MAX;
}  // namespace

Squelch::Squelch(const SquelchOptions& options, int64_t rate) : options_(options) {
    blockLen_ =
        std::max<int32_t>(1, static_cast<int32_t>(std::llround(static_cast<double>(rate) * kBlockSeconds)));
    const double blockSeconds = static_cast<double>(blockLen_) / static_cast<double>(rate);
    attackBlocks_ = std::max<int32_t>(1, static_cast<int32_t>(std::llround(options.attack / blockSeconds)));
    hangBlocks_ = std::max<int32_t>(0, static_cast<int32_t>(std::llround(options.hang / blockSeconds)));
    history_.assign(static_cast<size_t>(std::max(1.0, kFloorWindow / blockSeconds)), 0.0f);
    scratch_.reserve(history_.size());
    // A level squelch needs no floor: it decides from the first block.
    seeded_ = !options.automatic;
    if (!seeded_)
        startup_.reserve(
            std::min(history_.size(), static_cast<size_t>(std::max(1.0, kSeedSeconds / blockSeconds))));
}

double Squelch::OpenThreshold() const {
    return options_.automatic ? floorDb_ + options_.marginDb : options_.levelDbfs;
}
double Squelch::CloseThreshold() const { return OpenThreshold() - kHysteresisDb; }

void Squelch::UpdateFloor() {
    const size_t n = historyFull_ ? history_.size() : historyNext_;
    if (n == 0) return;
    scratch_.assign(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(n));
    const double q = seeded_ ? kPercentile : kSeedPercentile;
    const size_t k = static_cast<size_t>(q * static_cast<double>(n - 1));
    std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(k), scratch_.end());
    floorDb_ = scratch_[k];
}

void Squelch::Push(const Ipp32fc* in, int32_t n) {
    taken_ += n;  // before the blocks: a closing block clips to it
    for (int32_t i = 0; i < n; ++i) {
        acc_ += static_cast<double>(in[i].re) * in[i].re + static_cast<double>(in[i].im) * in[i].im;
        if (++accN_ == blockLen_) {
            Block(10.0 * std::log10(acc_ / accN_ + 1e-30));
            acc_ = 0.0;
            accN_ = 0;
        }
    }
}

void Squelch::Remember(double db) {
    history_[historyNext_] = static_cast<float>(db);
    if (++historyNext_ == history_.size()) {
        historyNext_ = 0;
        historyFull_ = true;
    }
}

void Squelch::Seed() {
    UpdateFloor();  // over the whole look-ahead, at the seed's percentile
    seeded_ = true;
    // The look-ahead again, decided at that floor; the history keeps only
    // what the decisions call noise.
    historyNext_ = 0;
    historyFull_ = false;
    for (double db : startup_) Take(db, false);
    startup_.clear();
}

void Squelch::Block(double db) {
    if (!seeded_) {
        // Nothing is decided until the look-ahead is full (or the input ends).
        Remember(db);
        startup_.push_back(db);
        if (startup_.size() == startup_.capacity()) Seed();
        return;
    }
    Take(db, options_.automatic);
}

void Squelch::Take(double db, bool update) {
    const int64_t b = blocks_++;
    // The floor learns from the blocks that are not part of a transmission,
    // so a channel busy most of the time keeps its noise floor; a squelch
    // held open longer than the floor's window takes every block again, so
    // a steady carrier or a risen floor is learnt in the end.
    if (options_.automatic) {
        const bool active = open_ && db > CloseThreshold();
        const bool stuck = open_ && b - current_.start / blockLen_ > static_cast<int64_t>(history_.size());
        if (!active || stuck) Remember(db);
    }
    if (update && b % kFloorEvery == 0) UpdateFloor();
    Decide(b, db);
}

void Squelch::Decide(int64_t b, double db) {
    const int64_t len = blockLen_;
    if (!open_) {
        if (db > OpenThreshold()) {
            if (candidate_.empty()) candidateStart_ = b;
            candidate_.push_back(db);
        } else {
            candidate_.clear();
        }
        if (static_cast<int32_t>(candidate_.size()) >= attackBlocks_) {
            open_ = true;
            current_ = Transmission{};
            current_.start = candidateStart_ * len;
            current_.peakDbfs = -1e30;
            sumPower_ = 0.0;
            for (double v : candidate_) {
                current_.peakDbfs = std::max(current_.peakDbfs, v);
                sumPower_ += std::pow(10.0, v / 10.0);
            }
            lastActive_ = b;
            activeSum_ = sumPower_;
            candidate_.clear();
            intervals_.emplace_back(current_.start, kOpenEnd);
        }
    } else {
        sumPower_ += std::pow(10.0, db / 10.0);
        if (db > CloseThreshold()) {
            lastActive_ = b;
            current_.peakDbfs = std::max(current_.peakDbfs, db);
            activeSum_ = sumPower_;
        }
        if (b - lastActive_ >= hangBlocks_ && b > lastActive_) Close(lastActive_ + 1 + hangBlocks_);
    }
    // Decided: while closed, up to the first candidate block; while open,
    // everything seen (it is open whatever follows).
    const int64_t seenEnd = blocks_ * len;
    decided_ = (!open_ && !candidate_.empty()) ? candidateStart_ * len : seenEnd;
}

void Squelch::Close(int64_t hangEndBlock) {
    open_ = false;
    const int64_t len = blockLen_;
    current_.end = std::min<int64_t>((lastActive_ + 1) * len, taken_);
    const int64_t blocks = lastActive_ + 1 - current_.start / len;
    current_.meanDbfs =
        10.0 * std::log10(activeSum_ / static_cast<double>(std::max<int64_t>(1, blocks)) + 1e-30);
    intervals_.back().second = std::min<int64_t>(hangEndBlock * len, taken_);
    finished_.push_back(current_);
}

void Squelch::Finish() {
    if (accN_ > 0) {
        Block(10.0 * std::log10(acc_ / accN_ + 1e-30));
        accN_ = 0;
    }
    if (!seeded_) Seed();  // a recording shorter than the look-ahead
    if (open_) Close(blocks_);
    candidate_.clear();
    decided_ = INT64_MAX;
}

bool Squelch::OpenAt(int64_t p) {
    while (!intervals_.empty() && intervals_.front().second <= p) intervals_.pop_front();
    return !intervals_.empty() && intervals_.front().first <= p;
}

}  // namespace audio
}  // namespace ddc
