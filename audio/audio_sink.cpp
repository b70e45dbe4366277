/*
 * Turns a channel's I/Q samples into audio files and transmission records, and formats the times
 * they carry. Write feeds the chain in blocks, and Deliver routes the audio that comes back: into
 * one file, or with split into pieces cut by the per-frame gates. While the channel count is
 * undecided, Put holds frames in deferred_, and Open later creates the file and writes them. Close
 * drains the chain and hands finished files and records to the shared AudioOutputs, which places
 * or discards the files when told. A failure in status_ stops further writes.
 */
#include "audio/audio_sink.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"

namespace ddc {
namespace audio {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at its end.
    y -= m <= 2;
    // Floor division into 400-year eras: the -399 makes years below 0 round down, which keeps yoe
    // within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days of an era, 719468 those from 0000-03-01 to 1970-01-01. For 2000-03-01 era
    // is 5 and doe is 0, giving 730485 - 719468 = 11017.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

struct Parts {
    int64_t y, mo, d, h, mi, s, ms;
};

Parts Split(double seconds) {
    const int64_t totalMs = static_cast<int64_t>(std::floor(seconds * 1000.0 + 1e-6));
    int64_t days = totalMs / 86400000;
    int64_t rest = totalMs % 86400000;
    // C++ division truncates towards zero, so a time before 1970 borrows a day: -1 ms becomes day
    // -1 with 86399999 ms left, 1969-12-31T23:59:59.999.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    Parts p{};
    CivilFromDays(days, p.y, p.mo, p.d);
    p.h = rest / 3600000;
    p.mi = rest / 60000 % 60;
    p.s = rest / 1000 % 60;
    p.ms = rest % 1000;
    return p;
}

}  // namespace

bool ParseUtc(const std::string& t, double& seconds) {
    int y, mo, d, h, mi;
    double s;
    char tail = 0;
    int used = 0;
    // %n is not counted in the result, so 6 means all fields were read; used then tells where the
    // seconds ended, with any fraction included.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%n", &y, &mo, &d, &h, &mi, &s, &used) != 6)
        return false;
    if (static_cast<size_t>(used) < t.size()) tail = t[static_cast<size_t>(used)];
    if (tail != 'Z' || static_cast<size_t>(used) + 1 != t.size()) return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s < 0 || s >= 61) return false;
    seconds = static_cast<double>(DaysFromCivil(y, mo, d)) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
    return true;
}

std::string CompactUtc(double seconds) {
    const Parts p = Split(seconds);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lld.%03lldZ",
                  static_cast<long long>(p.y), static_cast<long long>(p.mo), static_cast<long long>(p.d),
                  static_cast<long long>(p.h), static_cast<long long>(p.mi), static_cast<long long>(p.s),
                  static_cast<long long>(p.ms));
    return buf;
}

std::string IsoUtc(double seconds) {
    const Parts p = Split(seconds);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(p.y), static_cast<long long>(p.mo), static_cast<long long>(p.d),
                  static_cast<long long>(p.h), static_cast<long long>(p.mi), static_cast<long long>(p.s),
                  static_cast<long long>(p.ms));
    return buf;
}

std::string OffsetName(double seconds) {
    // The small addition mends products that rounding left just under a whole millisecond:
    // 1000.9999999999999 counts as 1001. Four digits are a minimum, so 12345.6 s gives +12345.600.
    const int64_t ms = static_cast<int64_t>(std::floor(seconds * 1000.0 + 1e-6));
    char buf[40];
    std::snprintf(buf, sizeof buf, "+%04lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return buf;
}

void AudioOutputs::Add(std::unique_ptr<AudioFile> complete) { files_.push_back(std::move(complete)); }

Status AudioOutputs::PutInPlace() {
    Status first;
    for (auto& f : files_) {
        // A failure does not stop the loop: the other files are still tried, and only those that
        // succeed enter placed_.
        const Status st = f->PutInPlace();
        if (st.ok())
            placed_.push_back(f->path());
        else if (first.ok())
            first = st;
    }
    files_.clear();
    return first;
}

void AudioOutputs::Discard() {
    for (auto& f : files_) f->Discard();
    files_.clear();
}

namespace {
std::string Fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}
}  // namespace

std::string TransmissionsCsv(const std::vector<TransmissionRecord>& records) {
    std::string t = "channel,frequency,start,start_seconds,duration,peak_dbfs,mean_dbfs,file\n";
    // The columns must keep the header's order. The file column is the bare name without its
    // directory, and empty for a record with no file.
    for (const TransmissionRecord& r : records)
        t += CsvField(r.channel) + "," + Fixed(r.rfHz, 0) + "," + r.start + "," + Fixed(r.startSeconds, 3) +
             "," + Fixed(r.duration, 3) + "," + Fixed(r.peakDbfs, 1) + "," + Fixed(r.meanDbfs, 1) + "," +
             CsvField(r.file.empty() ? std::string() : TextOf(PathOf(r.file).filename())) + "\n";
    return t;
}

std::string TransmissionsJson(const std::vector<TransmissionRecord>& records) {
    std::string t = "[";
    for (size_t i = 0; i < records.size(); ++i) {
        const TransmissionRecord& r = records[i];
        t += std::string(i ? ",\n " : "\n ") + "{\"channel\": " + Quoted(r.channel) +
             ", \"frequency\": " + Fixed(r.rfHz, 0) + ", \"start\": " + Quoted(r.start) +
             ", \"start_seconds\": " + Fixed(r.startSeconds, 3) + ", \"duration\": " + Fixed(r.duration, 3) +
             ", \"peak_dbfs\": " + Fixed(r.peakDbfs, 1) + ", \"mean_dbfs\": " + Fixed(r.meanDbfs, 1) +
             ", \"file\": " + Quoted(r.file.empty() ? std::string() : TextOf(PathOf(r.file).filename())) +
             "}";
    }
    return t + (records.empty() ? "]\n" : "\n]\n");
}

AudioSink::AudioSink(const AudioSinkOptions& options) : options_(options) {}

AudioSink::~AudioSink() {
    if (!closed_) Abandon();
}

std::string AudioSink::StartText(double seconds) const {
    return haveUtc_ ? IsoUtc(utc0_ + seconds) : OffsetName(seconds);
}

std::unique_ptr<AudioSink> AudioSink::Create(const AudioSinkOptions& options, Status& why) {
    std::unique_ptr<AudioSink> s(new AudioSink(options));
    try {
        s->chain_.reset(
            new AudioChain(options.iqRate, options.audioRate, options.chain, options.channelPassband));
    } catch (const std::invalid_argument& e) {
        why = Status::Fail(Status::Code::Refused, "signal '" + options.name + "': " + e.what());
        return nullptr;
    }
    if (!options.outputs) {
        why = Status::Fail(Status::Code::Internal, "an audio sink needs its outputs");
        return nullptr;
    }
    // An empty or unreadable datetime is no error: names and start texts then fall back to
    // OffsetName.
    s->haveUtc_ = !options.datetime.empty() && ParseUtc(options.datetime, s->utc0_);
    if (options.split && !options.chain.squelch.enabled) {
        why = Status::Fail(Status::Code::Refused,
                           "signal '" + options.name + "': one file per transmission needs a squelch (sq=)");
        return nullptr;
    }
    s->label_ = JoinedPath(options.directory, options.name + AudioExtension(options.format));
    if (!options.split) {
        AudioMetadata meta{
            options.name,
            options.rfHz,
            ModeName(options.chain.mode),
            s->chain_->bandwidth(),
            s->StartText(static_cast<double>(options.firstSample) / static_cast<double>(options.iqRate)),
            static_cast<double>(options.firstSample) / static_cast<double>(options.iqRate)};
        // For a one-channel chain the file is created here, so that a bad path fails before any
        // sample is taken; with two channels creation waits for Put or Settle.
        if (!s->Begin(s->label_, meta)) {
            why = s->status_;
            return nullptr;
        }
    }
    // Write takes at most this many samples per pass; an empty buffer would keep its loop from
    // advancing.
    s->in_.resize(8192);
    return s;
}

bool AudioSink::OpenPiece(int64_t frame) {
    // The two counts run at different rates. With firstSample 192000 at 96000 and frame 24000 at
    // 48000, t is 2 + 0.5 = 2.5 s, and without a UTC time the stem ends in -+0002.500.
    const double t = static_cast<double>(options_.firstSample) / static_cast<double>(options_.iqRate) +
                     static_cast<double>(frame) / static_cast<double>(options_.audioRate);
    const std::string stem = options_.name + "-" + (haveUtc_ ? CompactUtc(utc0_ + t) : OffsetName(t));
    const std::string path = JoinedPath(options_.directory, stem + AudioExtension(options_.format));
    AudioMetadata meta{options_.name,       options_.rfHz, ModeName(options_.chain.mode),
                       chain_->bandwidth(), StartText(t),  t};
    return Begin(path, meta);
}

bool AudioSink::Begin(const std::string& path, const AudioMetadata& meta) {
    openPath_ = path;
    openMeta_ = meta;
    deferred_.clear();
    if (chain_->channels() == 1) return Open(1);
    opening_ = true;  // stereo or mono: the pilot decides
    return true;
}

bool AudioSink::Open(int channels) {
    opening_ = false;
    file_ = AudioFile::Create(openPath_, options_.audioRate, channels, options_.format, openMeta_, status_);
    if (!file_) return false;
    fileChannels_ = channels;
    const bool ok =
        WriteFrames(deferred_.data(), static_cast<int64_t>(deferred_.size()) / chain_->channels());
    deferred_.clear();
    return ok;
}

bool AudioSink::Put(const float* frames, int64_t count) {
    if (!opening_) return WriteFrames(frames, count);
    deferred_.insert(deferred_.end(), frames, frames + count * chain_->channels());
    const int64_t held = static_cast<int64_t>(deferred_.size()) / chain_->channels();
    if (chain_->pilotLocked()) return Open(2);
    // At 48000 this is 24000 frames. The pilot is tested first, so a lock in the very block that
    // reaches the limit still gives two channels.
    if (held >= options_.audioRate * kPilotWaitMs / 1000) return Open(1);
    return true;
}

void AudioSink::Settle() {
    if (opening_) Open(chain_->pilotLocked() ? 2 : 1);
}

bool AudioSink::WriteFrames(const float* frames, int64_t count) {
    if (count == 0) return true;
    bool ok;
    if (fileChannels_ == chain_->channels()) {
        ok = file_->Write(frames, count);
    } else {
        // A stereo chain into a mono file: (L + R) / 2.
        mix_.resize(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i)
            mix_[static_cast<size_t>(i)] = 0.5f * (frames[2 * i] + frames[2 * i + 1]);
        ok = file_->Write(mix_.data(), count);
    }
    if (!ok) status_ = file_->status();
    return ok;
}

bool AudioSink::ClosePiece() {
    // A piece shorter than the pilot wait has no file yet; this makes it and writes the held
    // frames.
    Settle();
    if (!file_) return false;
    const Status st = file_->Complete();
    if (!st.ok()) {
        status_ = st;
        file_.reset();
        return false;
    }
    // The path is noted before the move empties file_. Close pairs these names with the records by
    // position.
    pieceFiles_.push_back(file_->path());
    options_.outputs->Add(std::move(file_));
    return true;
}

bool AudioSink::Deliver(bool last) {
    const int ch = chain_->channels();
    const int64_t frames = static_cast<int64_t>(audio_.size()) / ch;
    if (!options_.split) {
        Put(audio_.data(), frames);
    } else {
        int64_t f = 0;
        while (f < frames && status_.ok()) {
            const bool open = gates_[static_cast<size_t>(f)] != 0;
            // Cuts the block into runs of equal gate. Gates 0 0 1 1 1 0 open a piece at frames_ +
            // 2, write three frames and close it at the last run.
            int64_t g = f;
            while (g < frames && (gates_[static_cast<size_t>(g)] != 0) == open) ++g;
            if (open) {
                // A piece begun in an earlier block is still in file_ or waiting in opening_, and
                // simply goes on.
                if (!file_ && !opening_ && !OpenPiece(frames_ + f)) break;
                Put(audio_.data() + f * ch, g - f);
            } else if (file_ || opening_) {
                ClosePiece();
            }
            f = g;
        }
        // At the end of the stream a piece whose gate never closed is completed here.
        if (last && (file_ || opening_) && status_.ok()) ClosePiece();
    }
    // Only now, since OpenPiece takes frames_ as the position of the block's start.
    frames_ += frames;
    audio_.clear();
    gates_.clear();
    TakeEvents();
    return status_.ok();
}

void AudioSink::TakeEvents() {
    const double t0 = static_cast<double>(options_.firstSample) / static_cast<double>(options_.iqRate);
    const double fa = static_cast<double>(options_.audioRate);
    for (const AudioChain::Event& e : chain_->TakeTransmissions()) {
        TransmissionRecord r;
        r.channel = options_.name;
        r.rfHz = options_.rfHz;
        // Events count audio frames from the sink's first sample, so t0 moves them to the
        // recording's time; iqStart and iqEnd are kept without that shift.
        r.startSeconds = t0 + static_cast<double>(e.start) / fa;
        r.start = StartText(r.startSeconds);
        r.duration = static_cast<double>(e.end - e.start) / fa;
        r.peakDbfs = e.peakDbfs;
        r.meanDbfs = e.meanDbfs;
        r.sampleStart = e.iqStart;
        r.sampleCount = e.iqEnd - e.iqStart;
        records_.push_back(r);
    }
}

bool AudioSink::Write(const void* data, size_t bytes) {
    if (!status_.ok() || closed_) return false;
    const size_t n = bytes / sizeof(Ipp32fc);
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n;) {
        const size_t m = std::min(n - i, in_.size());
        std::memcpy(in_.data(), p + i * sizeof(Ipp32fc), m * sizeof(Ipp32fc));
        chain_->Push(in_.data(), static_cast<int32_t>(m), audio_, options_.split ? &gates_ : nullptr);
        taken_ += static_cast<int64_t>(m);
        i += m;
        if (!Deliver(false)) return false;
    }
    return true;
}

Status AudioSink::Close() {
    if (closed_) return status_;
    closed_ = true;
    if (status_.ok()) {
        // The chain's remaining audio comes out here, before the last piece is closed; after a
        // failure it is skipped.
        chain_->Finish(audio_, options_.split ? &gates_ : nullptr);
        Deliver(true);
    }
    if (!options_.split && status_.ok()) Settle();
    if (!options_.split && file_ && status_.ok()) {
        const Status st = file_->Complete();
        if (st.ok())
            options_.outputs->Add(std::move(file_));
        else
            status_ = st;
    }
    // Still set only when something failed, since a completed file has been moved out to the
    // outputs.
    if (file_) {
        file_->Discard();
        file_.reset();
    }
    // Relies on the chain reporting transmissions in the order their pieces were closed: record 0
    // gets pieceFiles_[0]. Without split there are no pieces and file stays empty.
    for (size_t k = 0; k < records_.size(); ++k) {
        if (k < pieceFiles_.size()) records_[k].file = pieceFiles_[k];
        options_.outputs->Add(records_[k]);
    }
    return status_;
}

// Setting closed_ makes later writes fail and leaves the destructor nothing to do. Pieces already
// given to the outputs stay there for their owner to place or discard.
void AudioSink::Abandon() {
    closed_ = true;
    opening_ = false;
    deferred_.clear();
    if (file_) {
        file_->Discard();
        file_.reset();
    }
}

}  // namespace audio
}  // namespace ddc
