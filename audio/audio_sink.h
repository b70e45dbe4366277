// wfm: a file of two channels where the 19 kHz pilot is held within its
// first 0.5 s, of one ((L + R) / 2) where it is not.
//
// A channel's audio as an engine sink: it takes the group's cf32 samples
// (int16 scale / 32768, so |z| = 1 is full scale) in order, runs the audio
// chain and writes one file for the channel, or with split, one file per
// transmission. It runs where the samples arrive in order (behind the
// one-thread engine's group, or in the parallel engine's writer), so the
// files are the same at any number of workers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "audio/chain.h"
#include "channelizer/sink.h"

namespace ddc {
namespace audio {

// Seconds since 1970 of an ISO 8601 UTC time (SigMF core:datetime,
// "2026-12-30T12:34:56.789Z"); false when it is not one.
bool ParseUtc(const std::string& text, double& seconds);
// "20261230T123456.789Z" (milliseconds, rounded down).
std::string CompactUtc(double seconds);
// "2026-12-30T12:34:56.789Z".
std::string IsoUtc(double seconds);
// "+0012.345": seconds from the recording's start.
std::string OffsetName(double seconds);

class AudioOutputs;

struct AudioSinkOptions {
    std::string directory;
    std::string name;  // the channel's, and its file's stem
    AudioFormat format = AudioFormat::kPcm16;
    int64_t iqRate = 0, audioRate = 0;
    double channelPassband = 0.0;  // half-width, Hz
    AudioOptions chain;
    double rfHz = 0.0;
    bool split = false;                     // one file per transmission (needs a squelch)
    std::string datetime;                   // the recording's core:datetime, or empty
    int64_t firstSample = 0;                // I/Q position of the first sample taken (segments)
    std::shared_ptr<AudioOutputs> outputs;  // where complete files and transmissions go
};

// One transmission as the index lists it.
struct TransmissionRecord {
    std::string channel;
    double rfHz = 0.0;
    double startSeconds = 0.0;  // from the recording's start
    std::string start;          // UTC, or the seconds as OffsetName
    double duration = 0.0;      // s, without the hang
    double peakDbfs = 0.0, meanDbfs = 0.0;
    std::string file;  // with split
    // The same in I/Q samples of the channel, counted from its first sample
    // taken (where the I/Q kept beside the audio starts).
    int64_t sampleStart = 0, sampleCount = 0;
};

// The files of a run's audio channels: complete, under their temporary
// names, until the front end knows the run succeeded (PutInPlace) or not
// (Discard). Shared by the sinks, which the engine drops at its end.
class AudioOutputs {
public:
    ~AudioOutputs() { Discard(); }
    void Add(std::unique_ptr<AudioFile> complete);
    void Add(const TransmissionRecord& record) { records_.push_back(record); }
    // Every file in place, in the order they were completed; the first failure.
    Status PutInPlace();
    void Discard();
    const std::vector<TransmissionRecord>& records() const { return records_; }
    const std::vector<std::string>& placed() const { return placed_; }

private:
    std::vector<std::unique_ptr<AudioFile>> files_;
    std::vector<TransmissionRecord> records_;
    std::vector<std::string> placed_;
};

// The index of a run's transmissions: CSV with a header, and JSON.
std::string TransmissionsCsv(const std::vector<TransmissionRecord>& records);
std::string TransmissionsJson(const std::vector<TransmissionRecord>& records);

class AudioSink final : public ChannelSink {
public:
    // Null, with why, when the chain or the first file cannot be made.
    static std::unique_ptr<AudioSink> Create(const AudioSinkOptions& options, Status& why);
    ~AudioSink() override;

    bool Write(const void* data, size_t bytes) override;  // whole cf32 samples
    Status Close() override;
    void Abandon() override;
    const Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return taken_ * 8; }
    const std::string& label() const override { return label_; }

    int channels() const { return fileChannels_; }  // of the last file made

private:
    explicit AudioSink(const AudioSinkOptions& options);
    bool Deliver(bool last);
    bool OpenPiece(int64_t frame);
    // A file is begun at once for mono; for wfm it waits for the pilot
    // (stereo once it is held, mono after kPilotWaitMs without it).
    bool Begin(const std::string& path, const AudioMetadata& meta);
    bool Open(int channels);
    bool Put(const float* frames, int64_t count);
    void Settle();
    bool WriteFrames(const float* frames, int64_t count);
    static constexpr int64_t kPilotWaitMs = 500;
    bool ClosePiece();
    void TakeEvents();
    std::string StartText(double seconds) const;

    AudioSinkOptions options_;
    std::unique_ptr<AudioChain> chain_;
    std::unique_ptr<AudioFile> file_;
    std::string label_;
    Status status_;
    int64_t taken_ = 0;   // I/Q samples
    int64_t frames_ = 0;  // audio frames delivered
    std::vector<float> audio_;
    std::vector<char> gates_;
    std::vector<Ipp32fc> in_;
    bool opening_ = false;
    std::string openPath_;
    AudioMetadata openMeta_;
    std::vector<float> deferred_;  // the chain's frames until the file is made
    std::vector<float> mix_;
    int fileChannels_ = 1;
    bool haveUtc_ = false;
    double utc0_ = 0.0;
    std::vector<TransmissionRecord> records_;  // until Close: the files' names follow
    std::vector<std::string> pieceFiles_;      // split: each transmission's file
    bool closed_ = false;
};

}  // namespace audio
}  // namespace ddc
