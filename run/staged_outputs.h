// The command's outputs: each written under a temporary name in its own
// directory and put in place only once complete, so that a run that fails
// or is stopped leaves every earlier output, and the metadata beside it, as
// it was. Data first, then its metadata: a crash in between leaves new data
// without metadata, never metadata that describes other data.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channelizer/sink.h"
#include "platform/status.h"

namespace ddc::cli {

class StagedOutputs {
public:
    // keepPartial: an output that is not put in place is kept as
    // FINAL.partial (whole samples, when there is one) instead of removed.
    explicit StagedOutputs(bool keepPartial) : keepPartial_(keepPartial) {}
    ~StagedOutputs();  // discards whatever was neither committed nor discarded
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;

    // A sink writing finalPath's samples (sampleBytes each) to a fresh
    // temporary beside it (".NAME.XXXXXXXX.tmp"). Null, with why, when it
    // cannot be made.
    std::unique_ptr<ChannelSink> Stage(const std::string& finalPath, Status& why, int sampleBytes = 4);

    // Puts finalPath's complete data in place, and then metaText as
    // metaPath (unless metaPath is empty): the data synced, the metadata
    // written and synced under a temporary, the old metadata removed, both
    // renamed into place, the directory synced. The sink must have closed
    // without a failure.
    Status Commit(const std::string& finalPath, const std::string& metaPath, const std::string& metaText);

    // Gives up finalPath's new output: its temporary removed, or kept as
    // finalPath + ".partial". Returns the kept path, or empty.
    std::string Discard(const std::string& finalPath);
    // Discard for every output not yet committed; the partial files kept.
    std::vector<std::string> DiscardAll();

    struct Entry;

private:
    bool keepPartial_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};

// Removes temporaries that a run which was killed (SIGKILL, power) left for
// these outputs: ".NAME.XXXXXXXX.tmp" beside each. Only safe under the
// directory's lock, which proves no other run is writing them. Returns how
// many were removed.
int RemoveStaleTemporaries(const std::vector<std::string>& finalPaths);

}  // namespace ddc::cli
