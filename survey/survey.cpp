#include "survey/survey.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "channelizer/geometry.h"
#include "spectral/fft.h"
#include "survey/leakage.h"
#include "survey/parts.h"

namespace ddc::survey {

// One block's contribution, made on the thread that ran it: its power per
// column (from the big transform) and, with short transforms, its frames.
struct SurveyTap::Pending {
    std::vector<float> columns;  // the block's power per column
    std::vector<float> fine;     // the block's power per fine column
    std::vector<float> frames;   // frameCount x columns
    int32_t frameCount = 0;
    int64_t samples = 0;   // input samples behind the block
    int64_t points = 0;    // of its transform (real input: real points)
    int64_t bandBins = 0;  // of its transform over the band
    bool last = false;
    bool haveSpectrum = false;
    bool haveSamples = false;
};

struct SurveyTap::ShortFft {
    IfeCTCFFT fft;
    AlignedArray<Ipp32fc> in, out;
    std::vector<float> window;
    double windowPower = 0;  // sum of the window's squares
};

namespace {

constexpr int kMaxShortOrder = 18;
constexpr int64_t kFineColumns =
    int64_t{1}
    << 18;  // for centres and bandwidths: 38 Hz at 10 MS/s  // divides every block's advance (2^23 - 2^18)

bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

int Log2(int64_t v) {
    int k = 0;
    while ((int64_t{1} << (k + 1)) <= v) ++k;
    return k;
}

double Db(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-30)); }

}  // namespace

SurveyTap::SurveyTap(int64_t rate, bool isIQ, const SurveyOptions& options)
    : rate_(rate), isIQ_(isIQ), options_(options) {
    if (rate <= 0) throw std::invalid_argument("the rate must be positive");
    if (!IsPowerOfTwo(options.columns) || options.columns < 64 || options.columns > 65536)
        throw std::invalid_argument("columns must be a power of two from 64 to 65536");
    if (options.maxRows < 2) throw std::invalid_argument("at least two rows");
    if (!(options.resolution >= 0)) throw std::invalid_argument("the resolution must not be negative");
    if (options.blockOrder < 6 || options.blockOrder > 24 ||
        (int64_t{1} << options.blockOrder) < options.columns)
        throw std::invalid_argument("the engine's blocks must hold at least one bin per column");
    const BlockGeometry g(isIQ, options.blockOrder);
    advance_ = g.advance();
    // Input samples per second of the band: real values come at the rate,
    // and a short transform of L of them gives L/2 bins.
    const double blockSeconds = static_cast<double>(advance_) / static_cast<double>(rate);
    frameSeconds_ = blockSeconds;
    if (options.resolution > 0 && options.resolution < blockSeconds) {
        const int binsPerSample = isIQ ? 0 : 1;  // real: twice the samples for the same bins
        const int minOrder = Log2(options.columns) + 1 + binsPerSample;
        int order = Log2(static_cast<int64_t>(std::max(1.0, options.resolution * static_cast<double>(rate))));
        // At most the block's overlap, which divides its advance: whole frames.
        const int maxOrder = std::min(kMaxShortOrder, options.blockOrder - kOrderGap) + binsPerSample;
        order = std::clamp(order, minOrder, std::max(minOrder, maxOrder));
        shortOrder_ = order <= maxOrder ? order : 0;
        if (shortOrder_ > 0) {
            frameSeconds_ = static_cast<double>(int64_t{1} << order) / static_cast<double>(rate);
            framesPerRowStart_ =
                std::max(1, static_cast<int32_t>(std::lround(options.resolution / frameSeconds_)));
            if (frameSeconds_ * framesPerRowStart_ >= blockSeconds)
                shortOrder_ = 0;  // no finer than the blocks
        }
    }
    if (shortOrder_ == 0) {
        frameSeconds_ = blockSeconds;
        framesPerRowStart_ = 1;
    }
    framesPerRow_ = framesPerRowStart_;
    const size_t c = static_cast<size_t>(options.columns);
    sum_.assign(c, 0.0);
    peak_.assign(c, 0.0f);
    rowFrames_.assign(static_cast<size_t>(options.maxRows), 0);  // the rows themselves grow as they come
    rowWeight_.assign(static_cast<size_t>(options.maxRows), 0.0);
}

SurveyTap::~SurveyTap() = default;

SurveyTap::Pending& SurveyTap::Entry(int64_t block) {
    std::unique_ptr<Pending>& p = pending_[block];
    if (!p) {
        if (!spare_.empty()) {
            p = std::move(spare_.back());
            spare_.pop_back();
        } else {
            p = std::make_unique<Pending>();
        }
        p->haveSpectrum = p->haveSamples = p->last = false;
        p->frameCount = 0;
        p->samples = 0;
    }
    return *p;
}

std::unique_ptr<SurveyTap::ShortFft> SurveyTap::TakeFft() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ffts_.empty()) {
            std::unique_ptr<ShortFft> f = std::move(ffts_.back());
            ffts_.pop_back();
            return f;
        }
    }
    // One per worker at most, made the first time that worker needs one.
    auto f = std::make_unique<ShortFft>();
    const int32_t n = int32_t{1} << shortOrder_;
    if (f->fft.Init(shortOrder_, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast) != ippStsNoErr) throw std::bad_alloc();
    f->in.reset(ippsMalloc_32fc(n));
    f->out.reset(ippsMalloc_32fc(n));
    if (!f->in || !f->out) throw std::bad_alloc();
    f->window.resize(static_cast<size_t>(n));
    const double pi = std::acos(-1.0);
    for (int32_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * pi * (i + 0.5) / n);
        f->window[static_cast<size_t>(i)] = static_cast<float>(w);
        f->windowPower += w * w;
    }
    return f;
}

void SurveyTap::GiveFft(std::unique_ptr<ShortFft> fft) {
    std::lock_guard<std::mutex> lock(mutex_);
    ffts_.push_back(std::move(fft));
}

void SurveyTap::OnSamples(int64_t block, const float* samples, int64_t count) {
    if (shortOrder_ == 0) return;
    const int32_t n = int32_t{1} << shortOrder_;
    const size_t c = static_cast<size_t>(options_.columns);
    // Each block's own samples only: the overlap is the next block's start.
    const int64_t own = std::min(count, advance_);
    const int32_t frames = static_cast<int32_t>(own / n);
    std::vector<float> result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Pending& p = Entry(block);
        result.swap(p.frames);
    }
    result.assign(static_cast<size_t>(frames) * c, 0.0f);
    if (frames > 0) {
        std::unique_ptr<ShortFft> f = TakeFft();
        const int32_t bandBins = isIQ_ ? n : n / 2;
        const int32_t per = bandBins / options_.columns;
        // IQ: the shifted two-sided band; real: bins 0 .. n/2 - 1, doubled.
        const double scale =
            (isIQ_ ? 1.0 : 2.0) / (static_cast<double>(n) * f->windowPower) / (32768.0 * 32768.0);
        for (int32_t k = 0; k < frames; ++k) {
            const float* x = samples + static_cast<int64_t>(k) * n * (isIQ_ ? 2 : 1);
            Ipp32fc* in = f->in.get();
            for (int32_t i = 0; i < n; ++i) {
                const float w = f->window[static_cast<size_t>(i)];
                in[i].re = isIQ_ ? x[2 * i] * w : x[i] * w;
                in[i].im = isIQ_ ? x[2 * i + 1] * w : 0.0f;
            }
            f->fft.Forward(f->in.get(), f->out.get());
            const Ipp32fc* X = f->out.get();
            float* row = result.data() + static_cast<size_t>(k) * c;
            for (int32_t col = 0; col < options_.columns; ++col) {
                double s = 0;
                for (int32_t j = col * per; j < (col + 1) * per; ++j) {
                    const int32_t i = isIQ_ ? (j + n / 2) & (n - 1) : j;
                    s += double{X[i].re} * X[i].re + double{X[i].im} * X[i].im;
                }
                row[col] = static_cast<float>(s * scale);
            }
        }
        GiveFft(std::move(f));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Pending& p = Entry(block);
    p.frames.swap(result);
    p.frameCount = frames;
    p.haveSamples = true;
    FoldReady();
}

void SurveyTap::OnSpectrum(int64_t block, const Ipp32fc* spectrum, int32_t bins, int32_t count, bool last) {
    (void)last;
    const size_t c = static_cast<size_t>(options_.columns);
    std::vector<float> result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result.swap(Entry(block).columns);
    }
    result.assign(c, 0.0f);
    // I/Q: N bins in the transform's order, zero frequency at index 0; the
    // band runs from index N/2 (-rate/2) round to N/2 - 1. Real: bins 0 ..
    // N/2 of the real transform (N = 2 (bins - 1)); the Nyquist bin is left out.
    const int64_t bandBins = isIQ_ ? bins : bins - 1;
    const int64_t fine = std::min<int64_t>(kFineColumns, bandBins);
    const int64_t per = bandBins / fine;
    const int64_t nfft = isIQ_ ? bandBins : 2 * bandBins;
    std::vector<float> fineResult;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fineResult.swap(Entry(block).fine);
    }
    fineResult.assign(static_cast<size_t>(fine), 0.0f);
    if (count > 0 && per > 0) {
        // Parseval: the bins' squares sum to N times the samples' (one side
        // of a real transform: half of it), so this is power per column.
        const double scale = 1.0 / (static_cast<double>(nfft) * count) / (32768.0 * 32768.0);
        const int64_t half = bandBins / 2;
        for (int64_t col = 0; col < fine; ++col) {
            const int64_t from = col * per;
            const float* v =
                reinterpret_cast<const float*>(spectrum + (isIQ_ ? (from + half) % bandBins : from));
            // Eight partial sums of the squares (re and im alike), which the
            // compiler keeps in one vector register.
            float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            const int64_t values = 2 * per;
            int64_t j = 0;
            for (; j + 8 <= values; j += 8)
                for (int l = 0; l < 8; ++l) acc[l] += v[j + l] * v[j + l];
            double s = 0;
            for (; j < values; ++j) s += double{v[j]} * v[j];
            for (float a : acc) s += a;
            fineResult[static_cast<size_t>(col)] = static_cast<float>(s * scale);
        }
        const int64_t group = fine / options_.columns;
        for (int64_t col = 0; col < options_.columns; ++col) {
            double s = 0;
            for (int64_t j = col * group; j < (col + 1) * group; ++j) s += fineResult[static_cast<size_t>(j)];
            result[static_cast<size_t>(col)] = static_cast<float>(s);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Pending& p = Entry(block);
    p.columns.swap(result);
    p.fine.swap(fineResult);
    p.samples = std::min<int64_t>(isIQ_ ? count : 2 * int64_t{count}, advance_);
    if (last) p.samples = isIQ_ ? count : 2 * int64_t{count};
    p.points = nfft;
    p.bandBins = bandBins;
    p.last = last;
    p.haveSpectrum = true;
    FoldReady();
}

void SurveyTap::FoldReady() {
    for (;;) {
        auto it = pending_.find(nextBlock_);
        if (it == pending_.end()) return;
        Pending& p = *it->second;
        if (!p.haveSpectrum || (shortOrder_ > 0 && !p.haveSamples)) return;
        if (p.last && p.samples > 0 && p.samples < p.points) {
            shortFinal_ = std::move(it->second);  // nothing follows it: folded at Finish
        } else {
            Fold(p);
            spare_.push_back(std::move(it->second));
        }
        pending_.erase(it);
        ++nextBlock_;
    }
}

void SurveyTap::Fold(Pending& p) {
    samples_ += p.samples;
    if (p.samples > 0) {
        if (fineSum_.size() != p.fine.size()) {
            fineSum_.assign(p.fine.size(), 0.0);
            finePeak_.assign(p.fine.size(), 0.0f);
        }
        const double w = static_cast<double>(p.samples) / static_cast<double>(advance_);
        for (size_t k = 0; k < p.fine.size(); ++k) {
            fineSum_[k] += w * p.fine[k];
            finePeak_[k] = std::max(finePeak_[k], p.fine[k]);
        }
        fineWeight_ += w;
        if (shortOrder_ == 0) AddFrame(p.columns.data(), w);
    }
    if (shortOrder_ > 0) {
        for (int32_t k = 0; k < p.frameCount; ++k)
            AddFrame(p.frames.data() + static_cast<size_t>(k) * options_.columns, 1.0);
    }
}

// The final block's L samples, then zeros: its transform sees every line
// through a rectangular window L long, whose skirts stand over the floor
// round strong lines. Each column is scaled by what the whole blocks' mean
// is over that mean seen through this window, which leaves a signal only
// in this block at its level and the skirts at the floor.
void SurveyTap::CorrectShortBlock(Pending& p) {
    if (fineWeight_ <= 0 || fineSum_.size() != p.fine.size() || p.bandBins < options_.columns) return;
    const size_t c = static_cast<size_t>(options_.columns);
    const size_t group = p.fine.size() / c;
    std::vector<double> mean(c, 0.0);
    for (size_t k = 0; k < fineSum_.size(); ++k) mean[k / group] += fineSum_[k];
    for (double& m : mean) m /= fineWeight_;
    const std::vector<double> factor =
        ShortBlockCorrection(mean, isIQ_, p.points, p.samples, p.bandBins / options_.columns);
    for (size_t k = 0; k < c; ++k) p.columns[k] = static_cast<float>(p.columns[k] * factor[k]);
    for (size_t k = 0; k < p.fine.size(); ++k) p.fine[k] = static_cast<float>(p.fine[k] * factor[k / group]);
}

void SurveyTap::AddFrame(const float* frame, double weight) {
    const size_t c = static_cast<size_t>(options_.columns);
    for (size_t k = 0; k < c; ++k) {
        sum_[k] += weight * frame[k];
        peak_[k] = std::max(peak_[k], frame[k]);
    }
    weight_ += weight;
    if (rows_ == 0 || rowFrames_[static_cast<size_t>(rows_ - 1)] >= framesPerRow_) {
        if (rows_ == options_.maxRows) {
            // Full: every pair of rows becomes one, and rows stand for twice the time.
            const int32_t kept = rows_ / 2;
            for (int32_t r = 0; r < kept; ++r) {
                float* m = rowMean_.data() + static_cast<size_t>(r) * c;
                float* pk = rowPeak_.data() + static_cast<size_t>(r) * c;
                const float* m0 = rowMean_.data() + static_cast<size_t>(2 * r) * c;
                const float* p0 = rowPeak_.data() + static_cast<size_t>(2 * r) * c;
                for (size_t k = 0; k < c; ++k) {
                    const float mean = m0[k] + m0[k + c];
                    const float peak = std::max(p0[k], p0[k + c]);
                    m[k] = mean;
                    pk[k] = peak;
                }
                rowFrames_[static_cast<size_t>(r)] =
                    rowFrames_[static_cast<size_t>(2 * r)] + rowFrames_[static_cast<size_t>(2 * r + 1)];
                rowWeight_[static_cast<size_t>(r)] =
                    rowWeight_[static_cast<size_t>(2 * r)] + rowWeight_[static_cast<size_t>(2 * r + 1)];
            }
            if (rows_ % 2 == 1) {
                std::copy_n(rowMean_.data() + static_cast<size_t>(rows_ - 1) * c, c,
                            rowMean_.data() + static_cast<size_t>(kept) * c);
                std::copy_n(rowPeak_.data() + static_cast<size_t>(rows_ - 1) * c, c,
                            rowPeak_.data() + static_cast<size_t>(kept) * c);
                rowFrames_[static_cast<size_t>(kept)] = rowFrames_[static_cast<size_t>(rows_ - 1)];
                rowWeight_[static_cast<size_t>(kept)] = rowWeight_[static_cast<size_t>(rows_ - 1)];
            }
            rows_ = kept + rows_ % 2;
            framesPerRow_ *= 2;
        }
        if (rows_ == 0 || rowFrames_[static_cast<size_t>(rows_ - 1)] >= framesPerRow_) {
            if (rowMean_.size() < static_cast<size_t>(rows_ + 1) * c) {
                rowMean_.resize(static_cast<size_t>(rows_ + 1) * c);
                rowPeak_.resize(static_cast<size_t>(rows_ + 1) * c);
            }
            std::fill_n(rowMean_.data() + static_cast<size_t>(rows_) * c, c, 0.0f);
            std::fill_n(rowPeak_.data() + static_cast<size_t>(rows_) * c, c, 0.0f);
            rowFrames_[static_cast<size_t>(rows_)] = 0;
            rowWeight_[static_cast<size_t>(rows_)] = 0;
            ++rows_;
        }
    }
    float* m = rowMean_.data() + static_cast<size_t>(rows_ - 1) * c;
    float* pk = rowPeak_.data() + static_cast<size_t>(rows_ - 1) * c;
    const float w = static_cast<float>(weight);
    for (size_t k = 0; k < c; ++k) {
        m[k] += w * frame[k];
        pk[k] = std::max(pk[k], frame[k]);
    }
    ++rowFrames_[static_cast<size_t>(rows_ - 1)];
    rowWeight_[static_cast<size_t>(rows_ - 1)] += weight;
}

std::vector<float> NoiseFloor(const std::vector<float>& rowMean, int32_t rows, int32_t columns) {
    const size_t c = static_cast<size_t>(columns);
    std::vector<float> overTime(c, 0.0f);
    ForParts(columns, 512, [&](int64_t from, int64_t to) {
        std::vector<float> column(static_cast<size_t>(rows));
        for (size_t k = static_cast<size_t>(from); k < static_cast<size_t>(to); ++k) {
            for (int32_t r = 0; r < rows; ++r)
                column[static_cast<size_t>(r)] = rowMean[static_cast<size_t>(r) * c + k];
            // The median over time: bursts and signals present less than
            // half the time do not lift it.
            auto mid = column.begin() + rows / 2;
            std::nth_element(column.begin(), mid, column.end());
            overTime[k] = rows > 0 ? *mid : 0.0f;
        }
    });
    // Across frequency: a low percentile over +-5 % of the band, wide enough
    // that a steady signal (a carrier, a 200 kHz channel at 10 MS/s) fills
    // only a small part of it. Sampled every `step` columns and interpolated.
    const int32_t half = std::max<int32_t>(8, columns / 20);
    const int32_t step = std::max<int32_t>(1, columns / 256);
    std::vector<int32_t> at;
    for (int32_t k = 0; k < columns + step; k += step) {
        at.push_back(std::min(k, columns - 1));
        if (at.back() == columns - 1) break;
    }
    std::vector<float> anchors(at.size());
    ForParts(static_cast<int64_t>(at.size()), 32, [&](int64_t from, int64_t to) {
        std::vector<float> window;
        for (size_t i = static_cast<size_t>(from); i < static_cast<size_t>(to); ++i) {
            const int32_t lo = std::max(0, at[i] - half), hi = std::min(columns, at[i] + half + 1);
            window.assign(overTime.begin() + lo, overTime.begin() + hi);
            auto q = window.begin() + static_cast<std::ptrdiff_t>(window.size() * 35 / 100);
            std::nth_element(window.begin(), q, window.end());
            anchors[i] = *q;
        }
    });
    std::vector<float> floor(c);
    size_t a = 0;
    for (int32_t k = 0; k < columns; ++k) {
        while (a + 1 < at.size() && at[a + 1] < k) ++a;
        if (a + 1 >= at.size() || at[a + 1] == at[a]) {
            floor[static_cast<size_t>(k)] = anchors[a];
            continue;
        }
        const double t = static_cast<double>(k - at[a]) / (at[a + 1] - at[a]);
        floor[static_cast<size_t>(k)] = static_cast<float>(anchors[a] + t * (anchors[a + 1] - anchors[a]));
    }
    return floor;
}

namespace {

// The columns [lo, hi] of one signal, from the runs of occupied columns
// (a single free column inside a signal does not split it).
struct Region {
    int32_t lo, hi;
};

std::vector<Region> Regions(const std::vector<bool>& occupied) {
    std::vector<Region> out;
    const int32_t n = static_cast<int32_t>(occupied.size());
    int32_t k = 0;
    while (k < n) {
        if (!occupied[static_cast<size_t>(k)]) {
            ++k;
            continue;
        }
        Region r{k, k};
        while (r.hi + 1 < n && (occupied[static_cast<size_t>(r.hi + 1)] ||
                                (r.hi + 2 < n && occupied[static_cast<size_t>(r.hi + 2)])))
            ++r.hi;
        out.push_back(r);
        k = r.hi + 1;
    }
    return out;
}

}  // namespace

SurveyResult SurveyTap::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Blocks after a gap (a run of part of a recording starts past 0): in order.
    while (!pending_.empty()) {
        nextBlock_ = pending_.begin()->first;
        const size_t before = pending_.size();
        FoldReady();
        if (pending_.size() == before) pending_.erase(pending_.begin());  // incomplete: nothing to fold
    }
    if (shortFinal_) {
        CorrectShortBlock(*shortFinal_);
        Fold(*shortFinal_);
        spare_.push_back(std::move(shortFinal_));
    }
    SurveyResult r;
    r.rate = rate_;
    r.isIQ = isIQ_;
    r.samples = samples_;
    r.seconds = static_cast<double>(samples_) / static_cast<double>(rate_);
    r.columns = options_.columns;
    r.rows = rows_;
    r.rowSeconds = frameSeconds_ * framesPerRow_;
    const double band = isIQ_ ? static_cast<double>(rate_) : static_cast<double>(rate_) / 2;
    r.columnHz = band / options_.columns;
    r.firstHz = (isIQ_ ? -band / 2 : 0.0) + r.columnHz / 2;
    const size_t c = static_cast<size_t>(options_.columns);
    r.rowMean.assign(rowMean_.begin(), rowMean_.begin() + static_cast<std::ptrdiff_t>(rows_ * c));
    r.rowPeak.assign(rowPeak_.begin(), rowPeak_.begin() + static_cast<std::ptrdiff_t>(rows_ * c));
    for (int32_t row = 0; row < rows_; ++row) {
        const double w = rowWeight_[static_cast<size_t>(row)];
        const float n = static_cast<float>(w > 0 ? w : 1.0);
        for (size_t k = 0; k < c; ++k) r.rowMean[static_cast<size_t>(row) * c + k] /= n;
    }
    r.mean.assign(c, 0.0f);
    for (size_t k = 0; k < c; ++k) r.mean[k] = weight_ > 0 ? static_cast<float>(sum_[k] / weight_) : 0.0f;
    r.peak = peak_;
    if (rows_ == 0) {
        r.floor.assign(c, 0.0f);
        return r;
    }
    r.floor = NoiseFloor(r.rowMean, rows_, options_.columns);
    if (!options_.detect) return r;

    // Occupied: the mean over the floor by the threshold, or the peak-hold
    // over the noise's own peak-hold (the floor times the typical ratio of
    // peak to floor, which the number of frames sets) by 6 dB more, so that
    // a short burst in a long recording counts too.
    std::vector<float> ratio(c);
    for (size_t k = 0; k < c; ++k) ratio[k] = r.floor[k] > 0 ? r.peak[k] / r.floor[k] : 0.0f;
    std::nth_element(ratio.begin(), ratio.begin() + static_cast<std::ptrdiff_t>(c / 2), ratio.end());
    const double peakGain = std::max(1.0f, ratio[c / 2]);
    const double peakLimit = std::pow(10.0, (options_.threshold + 6) / 10) * peakGain;
    // Where noise alone reaches: a column's power is the mean of K
    // independent estimates (a column's band times the time behind it), so
    // its spread over the floor shrinks as 1 / sqrt(K). A recording of a
    // few thousand samples has K of a few, and noise stands several dB over
    // the floor in many of 8192 columns: the threshold is then at least the
    // level noise passes in one column of 10^5 (a chi-square's quantile,
    // Wilson-Hilferty), scaled by the noise's median over the floor (the
    // floor is a low percentile).
    std::vector<float> meanRatio(c);
    for (size_t k = 0; k < c; ++k) meanRatio[k] = r.floor[k] > 0 ? r.mean[k] / r.floor[k] : 0.0f;
    std::nth_element(meanRatio.begin(), meanRatio.begin() + static_cast<std::ptrdiff_t>(c / 2),
                     meanRatio.end());
    const double noiseMedian = std::max(1e-3f, meanRatio[c / 2]);
    const double samplesPerEstimate = static_cast<double>(options_.columns) * (isIQ_ ? 1 : 2);
    auto noiseLimit = [&](double samples) {
        const double dof = std::max(2.0, 2 * samples / samplesPerEstimate);
        const double a = 2 / (9 * dof), z = 4.3;
        return noiseMedian * std::pow((1 - a + z * std::sqrt(a)) / (1 - a), 3);
    };
    const double userLimit = std::pow(10.0, options_.threshold / 10);
    const double meanLimit = std::max(userLimit, noiseLimit(static_cast<double>(samples_)));
    const double rowSamples = shortOrder_ > 0 ? static_cast<double>(int64_t{1} << shortOrder_) / 2  // Hann
                                              : static_cast<double>(advance_);
    // The same ratio for the fine spectrum's peak-hold (fewer frames, finer bins).
    double finePeakGain = 1;
    if (fineWeight_ > 0) {
        const int64_t group = static_cast<int64_t>(fineSum_.size()) / options_.columns;
        // Every 16th fine column is enough for the median.
        std::vector<float> fr((fineSum_.size() + 15) / 16);
        for (size_t k = 0; k < fr.size(); ++k) {
            const size_t i = 16 * k;
            const double fl = r.floor[i / static_cast<size_t>(group)] / static_cast<double>(group);
            fr[k] = fl > 0 ? static_cast<float>(finePeak_[i] / fl) : 0.0f;
        }
        std::nth_element(fr.begin(), fr.begin() + static_cast<std::ptrdiff_t>(fr.size() / 2), fr.end());
        finePeakGain = std::max(1.0f, fr[fr.size() / 2]);
    }
    std::vector<bool> occupied(c);
    for (size_t k = 0; k < c; ++k)
        occupied[k] =
            r.floor[k] > 0 && (r.mean[k] > meanLimit * r.floor[k] || r.peak[k] > peakLimit * r.floor[k]);

    for (const Region& g : Regions(occupied)) {
        Detection d;
        const int32_t width = g.hi - g.lo + 1;
        double floorBand = 0, meanBand = 0;
        for (int32_t k = g.lo; k <= g.hi; ++k) {
            floorBand += r.floor[static_cast<size_t>(k)];
            meanBand += r.mean[static_cast<size_t>(k)];
        }
        // Present in a row: the band's power over its floor by the threshold.
        double presentTime = 0, allTime = 0;
        int32_t firstRow = -1, lastRow = -1;
        double peakBand = 0;
        for (int32_t row = 0; row < rows_; ++row) {
            double s = 0, pk = 0;
            for (int32_t k = g.lo; k <= g.hi; ++k) {
                s += r.rowMean[static_cast<size_t>(row) * c + static_cast<size_t>(k)];
                pk = std::max<double>(pk, r.rowPeak[static_cast<size_t>(row) * c + static_cast<size_t>(k)] /
                                              r.floor[static_cast<size_t>(k)]);
            }
            peakBand = std::max(peakBand, s);
            const int32_t frames = rowFrames_[static_cast<size_t>(row)];
            allTime += rowWeight_[static_cast<size_t>(row)];
            const double rowLimit =
                std::max(userLimit, noiseLimit(rowWeight_[static_cast<size_t>(row)] * rowSamples * width));
            const bool present = s > rowLimit * floorBand || (frames > 1 && pk > peakLimit);
            if (present) {
                presentTime += rowWeight_[static_cast<size_t>(row)];
                if (firstRow < 0) firstRow = row;
                lastRow = row;
            }
        }
        if (firstRow < 0) continue;  // only the peak-hold stood out, below the rows' threshold
        d.fraction = allTime > 0 ? presentTime / allTime : 0;
        d.first = firstRow * r.rowSeconds;
        d.last = std::min(r.seconds, (lastRow + 1) * r.rowSeconds);
        if (d.fraction * r.seconds < options_.minDuration) continue;
        if (width * r.columnHz < options_.minBandwidth) continue;
        d.low = r.ColumnHz(g.lo) - r.columnHz / 2;
        d.high = r.ColumnHz(g.hi) + r.columnHz / 2;
        d.meanDb = Db(meanBand / floorBand);
        d.peakDb = Db(peakBand / floorBand);

        // Centre and 99 % bandwidth from the power above the floor in the
        // fine spectrum of the blocks: the mean (the peak-hold for a signal
        // seen only in bursts), over the region and one column either side.
        if (fineSum_.empty()) continue;
        const bool bursty = meanBand < meanLimit * floorBand;
        const int64_t group = static_cast<int64_t>(fineSum_.size()) / options_.columns;
        const double fineHz = r.columnHz / static_cast<double>(group);
        const int32_t lo = std::max(0, g.lo - 1), hi = std::min(options_.columns - 1, g.hi + 1);
        std::vector<double> excess;
        double total = 0, moment = 0;
        const double start = r.ColumnHz(lo) - r.columnHz / 2;  // the low edge of fine bin 0 below
        for (int64_t j = lo * group; j < (hi + 1) * group; ++j) {
            const size_t i = static_cast<size_t>(j);
            const double fl = r.floor[static_cast<size_t>(j / group)] / static_cast<double>(group);
            const double e = bursty ? std::max(0.0, finePeak_[i] - finePeakGain * fl)
                                    : std::max(0.0, fineSum_[i] / fineWeight_ - fl);
            excess.push_back(e);
            total += e;
            moment += e * (start + (static_cast<double>(j - lo * group) + 0.5) * fineHz);
        }
        d.centre = total > 0 ? moment / total : (d.low + d.high) / 2;
        // The 0.5 % and 99.5 % points of the cumulative excess, interpolated
        // within a fine bin.
        auto quantile = [&](double q) {
            double acc = 0;
            for (size_t i = 0; i < excess.size(); ++i) {
                if (acc + excess[i] >= q * total && excess[i] > 0) {
                    const double t = (q * total - acc) / excess[i];
                    return start + (static_cast<double>(i) + t) * fineHz;
                }
                acc += excess[i];
            }
            return start + static_cast<double>(excess.size()) * fineHz;
        };
        d.bandwidth = total > 0 ? std::max(0.0, quantile(0.995) - quantile(0.005)) : width * r.columnHz;
        r.detections.push_back(d);
    }
    return r;
}

}  // namespace ddc::survey
