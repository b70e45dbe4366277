#include "converter/converter.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "channelizer/decimation.h"
#include "channelizer/geometry.h"
#include "platform/files.h"
#include "spectral/aligned.h"
#include "engine/run_file.h"
#include "engine/sinks.h"

namespace ddc {

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char ch : name) {
        if (ch == '/' || ch == '\\' || ch == '\0') return false;
    }
    return IsWindowsFileName(name);
}

// The integer divisions drop incomplete samples: 4003 bytes of I/Q at decimation 8 are 1000 pairs
// and 125 outputs; 4000 bytes of real input are 2000 values, 1000 group samples and, divided by 4,
// 250 outputs.
int64_t ExpectedOutputSamples(int64_t inputBytes, bool isIQ, int32_t decimation) {
    if (inputBytes <= 0 || !IsAdmissibleFactor(isIQ, decimation)) return 0;
    const int64_t t = isIQ ? inputBytes / 4 : (inputBytes / 2) / 2;
    return t / (isIQ ? decimation : decimation / 2);
}

}  // namespace ddc

DDConverter::DDConverter(int64_t sampleRate_, bool isIQ_, const std::string& outputDir_)
    : sampleRate(sampleRate_),
      fftOrder(ddc::kBlockOrder),
      isIQ(isIQ_),
      orderGap(ddc::kOrderGap),
      // An empty directory is the current one ("" + "/" + name is the root).
      outputDir(outputDir_.empty() ? std::string(".") : outputDir_),
      // On the host's thread: the exports make no thread.
      engine(std::make_unique<ddc::engine::Engine>(
          ddc::engine::EngineOptions{sampleRate_, isIQ_, 0, ddc::kBlockOrder})) {}

DDConverter::~DDConverter() = default;

std::unique_ptr<DDConverter> DDConverter::Create(const char* path, int64_t sampleRate, bool isIQ,
                                                 const char* outputDir) {
    if (path == nullptr || outputDir == nullptr || sampleRate <= 0) return nullptr;
    if (!ddc::IsRegularFile(path)) return nullptr;
    auto conv = std::make_unique<DDConverter>(sampleRate, isIQ, outputDir);
    conv->inputPath = path;
    return conv;
}

bool DDConverter::AddSignal(const std::string& name, int64_t frequency, int32_t decimation) {
    if (started || !ddc::IsPlainFileName(name)) return false;
    const std::string path = outputDir + "/" + name;
    ddc::engine::ChannelRequest request;
    request.name = name;
    request.frequency = frequency;
    request.decimation = decimation;
    request.sink = [&](ddc::Status& why) -> std::unique_ptr<ddc::ChannelSink> {
        // Creating the output empties it: never the recording itself, nor
        // another channel's file under a second name (a link, or another
        // spelling of the name on a case-insensitive file system).
        const ddc::FileId existing = ddc::IdentifyFile(path.c_str());
        if (existing.valid) {
            if (existing == ddc::IdentifyFile(inputPath.c_str())) return nullptr;
            for (const ddc::FileId& id : outputFiles_) {
                if (existing == id) return nullptr;
            }
        }
        // Reserved before the file is created, so that the push_back after a successful AddChannel
        // cannot run out of memory and leave a file off the list.
        outputFiles_.reserve(outputFiles_.size() + 1);
        return ddc::engine::FileSink::Create(path, why);
    };
    if (!engine->AddChannel(std::move(request)).ok()) return false;
    outputFiles_.push_back(ddc::IdentifyFile(path.c_str()));
    return true;
}

bool DDConverter::Start(const ddc::ProgressHook& progress) {
    if (started) return false;
    int64_t total = 0;
    std::FILE* in = ddc::OpenInputFile(inputPath.c_str(), total);
    if (in == nullptr) return false;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    // Set only once the input is open, so a failed open can be retried; from here on AddSignal and
    // Start refuse.
    started = true;

    const int64_t elementBytes = isIQ ? 4 : 2;
    const ddc::engine::StreamRun run = ddc::engine::PushInt16Stream(
        // Read to the size the file had when opened: a file that grows under
        // the run gives the same output whatever the timing.
        *engine, in, inputPath, total, [&](int64_t done) {
            if (progress) progress(done, total);
        });
    // A file cut short under the run ends early without an error.
    const int64_t whole = total - total % elementBytes;
    status_ = run.status;
    // Trailing bytes short of a whole element are not missed: 4003 bytes of I/Q need only 4000
    // read.
    if (status_.ok() && run.bytesRead < whole) {
        status_ = ddc::Status::Fail(ddc::Status::Code::Read, "input ended early:", inputPath);
    }
    // Finish also runs after a failed read, because it closes the outputs; the earlier error is
    // the one kept.
    const ddc::Status finished = engine->Finish();
    if (status_.ok()) status_ = finished;
    return status_.ok();
}
