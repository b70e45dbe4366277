// DDConverter: the object behind the C handle. Holds the run's settings and
// drives the engine (which holds the block spectrum producer and the registry
// of channel groups) on the host's thread, with a file output per channel.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channelizer/group.h"
#include "ddc.h"
#include "engine/engine.h"
#include "platform/files.h"

namespace ddc {

// Called by the run loop after every chunk: bytes of input consumed so far and
// the input's size when the run began.
using ProgressHook = std::function<void(int64_t bytesDone, int64_t bytesTotal)>;

using engine::IsAdmissibleFactor;
using engine::MaxFactor;
using engine::MinFactor;

// A name is a plain file name: not empty, not "." or "..", no '/', '\\' or NUL.
bool IsPlainFileName(const std::string& name);

// Output samples per channel for an input of inputBytes bytes.
int64_t ExpectedOutputSamples(int64_t inputBytes, bool isIQ, int32_t decimation);

}  // namespace ddc

struct DDConverter {
    // Builds the producer; throws std::bad_alloc when memory is exhausted.
    DDConverter(int64_t sampleRate, bool isIQ, const std::string& outputDir);
    ~DDConverter();  // teardown: producer, then every group still registered

    // The whole of InitDDC: null when the arguments or the path are refused.
    static std::unique_ptr<DDConverter> Create(const char* path, int64_t sampleRate, bool isIQ,
                                               const char* outputDir);

    bool AddSignal(const std::string& name, int64_t frequency, int32_t decimation);

    // The run loop of Start. progress may be empty. Returns false, before
    // reading anything and with the converter still usable, when no signal is
    // registered or the input cannot be opened (or is no longer a regular
    // file); false after the run when it has already run, a read failed, the
    // input ended short of the size it had when the run began, or a write or
    // close failed (such files are cut back to whole samples).
    bool Start(const ddc::ProgressHook& progress = {});

    // Per channel, after a run (empty before).
    const std::vector<ddc::ChannelReport>& Reports() const { return engine->Reports(); }
    // Why the run failed, when it did.
    const ddc::Status& status() const { return status_; }

    DDConverter(const DDConverter&) = delete;
    DDConverter& operator=(const DDConverter&) = delete;

    int64_t sampleRate;
    int32_t fftOrder;
    bool isIQ;
    int32_t orderGap;
    std::string outputDir;
    std::string inputPath;
    std::unique_ptr<ddc::engine::Engine> engine;  // its producer and groups

private:
    bool started = false;
    std::vector<ddc::FileId> outputFiles_;  // the files AddSignal created
    ddc::Status status_;
};
