// SigMF archives (X.sigmf: a tar holding NAME.sigmf-meta and NAME.sigmf-data
// members), read in place: the metadata into memory, the data streamed from
// the archive, nothing extracted to disk. Built on libarchive; a build
// without it (DDC_HAVE_LIBARCHIVE unset) refuses archives with a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sigmf/sigmf.h"
#include "engine/source.h"
#include "platform/status.h"

namespace ddc::cli {

// Whether this build reads archives.
bool ArchivesSupported();

// True for a path ending in ".sigmf" (letter case ignored).
bool IsSigmfArchivePath(const std::string& path);

// One recording of an archive: members NAME.sigmf-meta and NAME.sigmf-data,
// NAME being the member path without the extension ("rec/rec").
struct ArchiveRecording {
    std::string name;
    std::string metaMember;  // empty if the archive has no metadata for it
    std::string dataMember;  // empty if the archive has no data for it
    int64_t dataBytes = -1;
    std::string dataLink;  // the data member is a link, not a file: what it is, e.g. "a hard link to x"
};

// Every recording of the archive, in member order. An Open status for a file
// that cannot be read as a tar.
Status ListArchive(const std::string& archive, std::vector<ArchiveRecording>& recordings);

// The recording a name picks: its full name ("rec/rec") or, when that is
// unique in the archive, its last component ("rec"). An empty name picks the
// only recording. Null when nothing or more than one matches.
const ArchiveRecording* PickRecording(const std::vector<ArchiveRecording>& recordings,
                                      const std::string& name);

// The names of all recordings, for messages: "a, b/c".
std::string RecordingNames(const std::vector<ArchiveRecording>& recordings);

// A member's whole contents, refused beyond maxBytes (metadata is small).
Status ReadArchiveMember(const std::string& archive, const std::string& member, std::string& text,
                         int64_t maxBytes = int64_t{64} << 20);

// A member streamed from the archive as a source of bytes. Its Name() is
// "ARCHIVE:MEMBER".
Status OpenArchiveMember(const std::string& archive, const std::string& member,
                         std::unique_ptr<engine::ByteSource>& source);

// The metadata of the recording `name` picks in an archive (see
// PickRecording), parsed, and the data member it names. False with one line
// in error (naming the archive, and listing the recordings when the name
// picks none) for an archive that cannot be read, holds no recording, holds
// several and none is named, or has no data member for the one picked.
struct ArchivePick {
    std::string metaMember;
    std::string dataMember;  // the one the metadata names
    int64_t dataBytes = -1;  // its size in the archive
};
bool ReadArchiveRecording(const std::string& archive, const std::string& name, SigmfSource& source,
                          ArchivePick& pick, std::string& error);

}  // namespace ddc::cli
