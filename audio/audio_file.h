// Audio files through libsndfile, written under a temporary name beside the
// final one and renamed into place only once complete (with the data synced
// first), so that no output is replaced by an incomplete one.
//
// Formats: WAV 16-bit PCM (clipped at full scale), WAV 32-bit float, FLAC
// 16-bit. Metadata in the file's INFO strings (title: the channel, comment:
// RF frequency, mode, bandwidth, date: the start time) and in a sidecar
// NAME.json beside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/status.h"

namespace ddc {
namespace audio {

enum class AudioFormat { kPcm16, kFloat, kFlac };

// "wav" or "s16" (16-bit PCM), "f32", "flac"; false for another name.
bool ParseAudioFormat(const std::string& text, AudioFormat& format);
// ".wav" or ".flac".
const char* AudioExtension(AudioFormat format);
// Whether this libsndfile writes FLAC.
bool FlacAvailable();

struct AudioMetadata {
    std::string channel;
    double rfHz = 0.0;  // the channel's RF (or offset) frequency
    std::string mode;
    double bandwidth = 0.0;  // Hz
    std::string start;       // UTC (ISO 8601) or seconds from the recording's start
    double startSeconds = 0.0;
};

// The sidecar's text: one JSON object.
std::string MetadataJson(const AudioMetadata& meta, int64_t rate, int channels, int64_t frames);

class AudioFile {
public:
    // Null, with why, when the temporary cannot be made or libsndfile
    // refuses the format.
    static std::unique_ptr<AudioFile> Create(const std::string& finalPath, int64_t rate, int channels,
                                             AudioFormat format, const AudioMetadata& meta, Status& why);
    ~AudioFile();  // an uncommitted file's temporary is removed
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Interleaved frames; false once writing failed (status() says why).
    bool Write(const float* frames, int64_t count);
    // Completes the file under its temporary name (written and synced).
    Status Complete();
    // Puts a complete file in place, then its sidecar (unless sidecar is false).
    Status PutInPlace(bool sidecar = true);
    // Both.
    Status Commit(bool sidecar = true) {
        const Status s = Complete();
        return s.ok() ? PutInPlace(sidecar) : s;
    }
    // Gives the file up: its temporary removed.
    void Discard();

    const Status& status() const { return status_; }
    int64_t frames() const { return frames_; }
    const std::string& path() const { return finalPath_; }

private:
    AudioFile() = default;
    void CloseHandle();

    std::string finalPath_, tempPath_;
    std::FILE* file_ = nullptr;
    void* sndfile_ = nullptr;  // SNDFILE*
    int64_t rate_ = 0;
    int channels_ = 1;
    AudioMetadata meta_;
    int64_t frames_ = 0;
    Status status_;
    bool complete_ = false;
    bool done_ = false;
};

}  // namespace audio
}  // namespace ddc
