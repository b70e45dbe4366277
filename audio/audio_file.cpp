/*
 * Writes audio through libsndfile into a temporary file and moves it, with a JSON sidecar if
 * asked, to its final name. Create opens a stdio handle and puts libsndfile on its descriptor;
 * Write appends frames; Complete closes both layers and syncs; PutInPlace renames. The first
 * failure stays in status_ and stops later writes, while complete_ and done_ record how far the
 * file has come, so the destructor knows whether a temporary is left to remove.
 */
#include "audio/audio_file.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/files.h"
#include "platform/paths.h"

namespace ddc {
namespace audio {

namespace {

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Number(double v) {
    std::ostringstream s;
    // JSON needs a point as decimal separator whatever the global locale is. With 15 digits 0.1
    // prints as 0.1, where 17 would show its binary rounding.
    s.imbue(std::locale::classic());
    s.precision(15);
    s << v;
    return s.str();
}

int SndFormat(AudioFormat f) {
    switch (f) {
        case AudioFormat::kPcm16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case AudioFormat::kFloat: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        case AudioFormat::kFlac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    }
    // Only a value outside the enum gets here; 0 is no valid format, so sf_format_check refuses
    // it.
    return 0;
}

}  // namespace

bool ParseAudioFormat(const std::string& t, AudioFormat& f) {
    if (t == "wav" || t == "s16")
        f = AudioFormat::kPcm16;
    else if (t == "f32")
        f = AudioFormat::kFloat;
    else if (t == "flac")
        f = AudioFormat::kFlac;
    else
        return false;
    return true;
}

const char* AudioExtension(AudioFormat f) { return f == AudioFormat::kFlac ? ".flac" : ".wav"; }

bool FlacAvailable() {
    // sf_format_check looks at the whole SF_INFO, so a plausible rate and channel count are
    // needed: zero channels would be refused whatever the format.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SndFormat(AudioFormat::kFlac);
    return sf_format_check(&info) != 0;
}

std::string MetadataJson(const AudioMetadata& m, int64_t rate, int channels, int64_t frames) {
    std::string j = "{\n";
    j += "  \"channel\": " + JsonString(m.channel) + ",\n";
    j += "  \"frequency\": " + Number(m.rfHz) + ",\n";
    j += "  \"mode\": " + JsonString(m.mode) + ",\n";
    j += "  \"bandwidth\": " + Number(m.bandwidth) + ",\n";
    j += "  \"start\": " + JsonString(m.start) + ",\n";
    j += "  \"start_seconds\": " + Number(m.startSeconds) + ",\n";
    j += "  \"sample_rate\": " + std::to_string(rate) + ",\n";
    j += "  \"channels\": " + std::to_string(channels) + ",\n";
    j += "  \"frames\": " + std::to_string(frames) + ",\n";
    // A rate of 0 gives a duration of 0 instead of a division by zero; 72000 frames at 48000 give
    // 1.5.
    j += "  \"duration\": " +
         Number(rate > 0 ? static_cast<double>(frames) / static_cast<double>(rate) : 0.0) + "\n";
    return j + "}\n";
}

std::unique_ptr<AudioFile> AudioFile::Create(const std::string& finalPath, int64_t rate, int channels,
                                             AudioFormat format, const AudioMetadata& meta, Status& why) {
    std::unique_ptr<AudioFile> f(new AudioFile());
    f->finalPath_ = finalPath;
    f->rate_ = rate;
    f->channels_ = channels;
    f->meta_ = meta;
    const std::filesystem::path p = PathOf(finalPath);
    std::string dir = TextOf(p.parent_path());
    if (dir.empty()) dir = ".";
    // In the final file's own directory, so that the later rename stays within one file system.
    // Once the temporary exists, an early return destroys f, whose destructor closes the handle
    // and removes the temporary.
    f->file_ = CreateTempFile(dir, TextOf(p.filename()), f->tempPath_);
    if (!f->file_) {
        why = Status::Fail(Status::Code::Create, "cannot create", finalPath, errno);
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SndFormat(format);
    if (!sf_format_check(&info)) {
        why = Status::Fail(Status::Code::Refused, "libsndfile cannot write this format", finalPath);
        return nullptr;
    }
    // SF_FALSE leaves the descriptor open after sf_close: file_ owns it, and Complete still has to
    // sync and close it.
    SNDFILE* s = sf_open_fd(fileno(f->file_), SFM_WRITE, &info, SF_FALSE);
    if (!s) {
        why = Status::Fail(Status::Code::Create, std::string("cannot write audio: ") + sf_strerror(nullptr),
                           finalPath);
        return nullptr;
    }
    f->sndfile_ = s;
    // Samples beyond full scale are held at the limit when converted to 16 bits; without this they
    // would wrap round to the other sign.
    sf_command(s, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // libsndfile's PEAK chunk of float files holds the time it was written: without it
    // the same audio gives the same bytes on every run, as every other output does.
    sf_command(s, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const std::string comment = "frequency=" + Number(meta.rfHz) + " mode=" + meta.mode +
                                " bandwidth=" + Number(meta.bandwidth) + " start=" + meta.start;
    sf_set_string(s, SF_STR_TITLE, meta.channel.c_str());
    sf_set_string(s, SF_STR_COMMENT, comment.c_str());
    sf_set_string(s, SF_STR_DATE, meta.start.c_str());
    sf_set_string(s, SF_STR_SOFTWARE, "ddc " DDC_VERSION);
    return f;
}

AudioFile::~AudioFile() {
    if (!done_) Discard();
}

void AudioFile::CloseHandle() {
    if (sndfile_) {
        // sf_close can still write header and data, so its result counts, but an earlier error is
        // kept.
        if (sf_close(static_cast<SNDFILE*>(sndfile_)) != 0 && status_.ok())
            status_ = Status::Fail(Status::Code::Write, "writing failed", finalPath_);
        sndfile_ = nullptr;
    }
}

bool AudioFile::Write(const float* frames, int64_t count) {
    if (!status_.ok() || !sndfile_) return false;
    if (count == 0) return true;
    const sf_count_t n = sf_writef_float(static_cast<SNDFILE*>(sndfile_), frames, count);
    if (n != count) {
        status_ = Status::Fail(Status::Code::Write,
                               std::string("writing failed: ") + sf_strerror(static_cast<SNDFILE*>(sndfile_)),
                               finalPath_);
        return false;
    }
    frames_ += count;
    return true;
}

Status AudioFile::Complete() {
    if (complete_ || done_) return status_;
    // First, because sf_close writes the final header: a sync before it would miss those bytes.
    CloseHandle();
    complete_ = true;
    if (status_.ok() && !SyncFile(file_))
        status_ = Status::Fail(Status::Code::Write, "cannot sync", finalPath_, errno);
    std::fclose(file_);
    file_ = nullptr;
    if (!status_.ok()) {
        done_ = true;
        RemoveFile(tempPath_.c_str());
    }
    return status_;
}

Status AudioFile::PutInPlace(bool sidecar) {
    if (done_) return status_;
    if (!complete_) return Status::Fail(Status::Code::Internal, "not complete", finalPath_);
    // Set before the rename: the temporary is either moved or removed right here, and the
    // destructor must not touch it again.
    done_ = true;
    if (!MoveIntoPlace(tempPath_.c_str(), finalPath_.c_str())) {
        status_ = Status::Fail(Status::Code::Write, "cannot rename into place", finalPath_, errno);
        RemoveFile(tempPath_.c_str());
        return status_;
    }
    const std::filesystem::path p = PathOf(finalPath_);
    std::string dir = TextOf(p.parent_path());
    if (dir.empty()) dir = ".";
    if (sidecar) {
        std::filesystem::path side = p;
        // Only the last extension goes: NAME-+0012.345.wav gets NAME-+0012.345.json.
        side.replace_extension(".json");
        const std::string sidePath = TextOf(side);
        std::string tmp;
        std::FILE* j = CreateTempFile(dir, TextOf(side.filename()), tmp);
        const std::string text = MetadataJson(meta_, rate_, channels_, frames_);
        bool ok = j && std::fwrite(text.data(), 1, text.size(), j) == text.size() && SyncFile(j);
        if (j) std::fclose(j);
        ok = ok && MoveIntoPlace(tmp.c_str(), sidePath.c_str());
        if (!ok) {
            if (!tmp.empty()) RemoveFile(tmp.c_str());
            status_ = Status::Fail(Status::Code::Write, "cannot write", sidePath, errno);
        }
    }
    // After both renames, so one call covers the audio file and its sidecar. A failed sidecar
    // leaves the audio file in place and shows only in the returned status.
    SyncDirectory(dir.c_str());
    return status_;
}

void AudioFile::Discard() {
    done_ = true;
    // Before fclose, since sf_close still uses the descriptor.
    CloseHandle();
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) RemoveFile(tempPath_.c_str());
}

}  // namespace audio
}  // namespace ddc
