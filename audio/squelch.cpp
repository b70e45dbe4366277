#include "audio/squelch.h"

#include <algorithm>
#include <cmath>

namespace ddc {
namespace audio {

namespace {
constexpr double kBlockSeconds = 0.005;
constexpr double kFloorWindow = 30.0;
constexpr double kPercentile = 0.10;
constexpr double kHysteresisDb = 3.0;
constexpr int kFloorEvery = 20;  // blocks between estimates
constexpr int64_t kOpenEnd = INT64_MAX;
}  // namespace

Squelch::Squelch(const SquelchOptions& options, int64_t rate) : options_(options) {
    blockLen_ = std::max<int32_t>(1, static_cast<int32_t>(std::llround(static_cast<double>(rate) * kBlockSeconds)));
    const double blockSeconds = static_cast<double>(blockLen_) / static_cast<double>(rate);
    attackBlocks_ = std::max<int32_t>(1, static_cast<int32_t>(std::llround(options.attack / blockSeconds)));
    hangBlocks_ = std::max<int32_t>(0, static_cast<int32_t>(std::llround(options.hang / blockSeconds)));
    history_.assign(static_cast<size_t>(std::max(1.0, kFloorWindow / blockSeconds)), 0.0f);
    scratch_.reserve(history_.size());
}

double Squelch::OpenThreshold() const {
    return options_.automatic ? floorDb_ + options_.marginDb : options_.levelDbfs;
}
double Squelch::CloseThreshold() const { return OpenThreshold() - kHysteresisDb; }

void Squelch::UpdateFloor() {
    const size_t n = historyFull_ ? history_.size() : historyNext_;
    if (n == 0) return;
    scratch_.assign(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(n));
    const size_t k = static_cast<size_t>(kPercentile * static_cast<double>(n - 1));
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

void Squelch::Block(double db) {
    const int64_t b = blocks_++;
    history_[historyNext_] = static_cast<float>(db);
    if (++historyNext_ == history_.size()) {
        historyNext_ = 0;
        historyFull_ = true;
    }
    const int64_t seen = historyFull_ ? static_cast<int64_t>(history_.size()) : static_cast<int64_t>(historyNext_);
    if (options_.automatic && (seen <= 100 || b % kFloorEvery == 0)) UpdateFloor();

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
    current_.meanDbfs = 10.0 * std::log10(activeSum_ / static_cast<double>(std::max<int64_t>(1, blocks)) + 1e-30);
    intervals_.back().second = std::min<int64_t>(hangEndBlock * len, taken_);
    finished_.push_back(current_);
}

void Squelch::Finish() {
    if (accN_ > 0) {
        Block(10.0 * std::log10(acc_ / accN_ + 1e-30));
        accN_ = 0;
    }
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
