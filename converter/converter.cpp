#include "converter/converter.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "channelizer/decimation.h"
#include "platform/files.h"
#include "spectral/aligned.h"
#include "spectral/producers.h"

namespace ddc {
namespace {

constexpr int32_t kFftOrder = 23;
constexpr int32_t kOrderGap = 5;
constexpr int32_t kReadValues = 33554432;  // 64 MiB of int16

bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// A failed file ends where the failing write stopped, possibly inside a
// sample: cut it back to the whole samples counted, so that what is left is a
// clean prefix of the channel's output.
void KeepWholeSamples(ChannelReport& r) {
    if (!IsRegularFile(r.path.c_str())) return;  // e.g. a device
    const int64_t size = FileSize(r.path.c_str());
    if (size < 0) return;
    const int64_t keep = std::min(size, 4 * r.samplesWritten) / 4 * 4;
    if (size != keep) TruncateFile(r.path.c_str(), keep);
    r.samplesWritten = keep / 4;
}

}  // namespace

int32_t MinFactor(bool isIQ) { return isIQ ? 1 : 2; }
int32_t MaxFactor(bool isIQ) { return isIQ ? 131072 : 262144; }

bool IsAdmissibleFactor(bool isIQ, int32_t decimation) {
    return IsPowerOfTwo(decimation) && decimation >= MinFactor(isIQ) && decimation <= MaxFactor(isIQ);
}

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char ch : name) {
        if (ch == '/' || ch == '\\' || ch == '\0') return false;
    }
    return IsWindowsFileName(name);
}


SignalPlan PlanSignal(int64_t sampleRate, bool isIQ, int64_t frequency, int32_t decimation) {
    SignalPlan plan;
    plan.factorAdmissible = IsAdmissibleFactor(isIQ, decimation);
    if (!plan.factorAdmissible || sampleRate <= 0) return plan;
    plan.groupInputRate = isIQ ? sampleRate : sampleRate / 2;
    plan.groupDecimation = isIQ ? decimation : decimation / 2;
    plan.outputRate = plan.groupInputRate / plan.groupDecimation;
    BandLimits(plan.groupInputRate, plan.groupDecimation, !isIQ, plan.minFrequency,
               plan.maxFrequency);
    if (plan.outputRate == 0) {  // rate below the factor: nothing to place
        plan.minFrequency = 1;
        plan.maxFrequency = 0;
        return plan;
    }
    const Placement p =
        PlaceChannel(plan.groupInputRate, plan.groupDecimation, kFftOrder, !isIQ, frequency);
    plan.fits = p.fits;
    plan.centerBin = p.centerBin;
    plan.startBin = p.startBin;
    plan.residualOffset = p.residualOffset;
    return plan;
}

int64_t ExpectedOutputSamples(int64_t inputBytes, bool isIQ, int32_t decimation) {
    if (inputBytes <= 0 || !IsAdmissibleFactor(isIQ, decimation)) return 0;
    const int64_t t = isIQ ? inputBytes / 4 : (inputBytes / 2) / 2;
    return t / (isIQ ? decimation : decimation / 2);
}

}  // namespace ddc

DDConverter::DDConverter(int64_t sampleRate_, bool isIQ_, const std::string& outputDir_)
    : sampleRate(sampleRate_),
      fftOrder(ddc::kFftOrder),
      isIQ(isIQ_),
      orderGap(ddc::kOrderGap),
      // An empty directory is the current one ("" + "/" + name is the root).
      outputDir(outputDir_.empty() ? std::string(".") : outputDir_) {
    ddc::SpectrumSink sink = [this](const Ipp32fc* spectrum, int32_t count, bool last) {
        OnSpectrum(spectrum, count, last);
    };
    if (isIQ) {
        process = std::make_unique<ddc::IQProcess>(fftOrder, fftOrder - orderGap, std::move(sink));
    } else {
        process =
            std::make_unique<ddc::RealProcess>(fftOrder + 1, fftOrder - orderGap + 1, std::move(sink));
    }
}

DDConverter::~DDConverter() {
    process.reset();
    for (auto& entry : groups) entry.second->Close();
    groups.clear();
}

std::unique_ptr<DDConverter> DDConverter::Create(const char* path, int64_t sampleRate, bool isIQ,
                                                 const char* outputDir) {
    if (path == nullptr || outputDir == nullptr || sampleRate <= 0) return nullptr;
    if (!ddc::IsRegularFile(path)) return nullptr;
    auto conv = std::make_unique<DDConverter>(sampleRate, isIQ, outputDir);
    conv->inputPath = path;
    return conv;
}

bool DDConverter::AddSignal(const std::string& name, int64_t frequency, int32_t decimation) {
    if (started || !ddc::IsAdmissibleFactor(isIQ, decimation) || !ddc::IsPlainFileName(name)) {
        return false;
    }
    const int64_t groupRate = isIQ ? sampleRate : sampleRate / 2;
    const int32_t groupFactor = isIQ ? decimation : decimation / 2;
    if (groupRate / groupFactor == 0) return false;  // output rate 0
    for (const auto& entry : groups) {
        if (entry.second->HasChannel(name)) return false;  // one file, one channel
    }
    // Creating the output empties it: never the recording itself, nor another
    // channel's file under a second name (a link, or another spelling of the
    // name on a case-insensitive file system).
    const std::string path = outputDir + "/" + name;
    const ddc::FileId existing = ddc::IdentifyFile(path.c_str());
    if (existing.valid) {
        if (existing == ddc::IdentifyFile(inputPath.c_str())) return false;
        for (const ddc::FileId& id : outputFiles_) {
            if (existing == id) return false;
        }
    }
    outputFiles_.reserve(outputFiles_.size() + 1);

    auto it = groups.find(decimation);
    if (it == groups.end()) {
        auto group = std::make_unique<ddc::DecimationIQ>(groupRate, groupFactor, fftOrder,
                                                         fftOrder - orderGap, isIQ ? 0 : 1,
                                                         outputDir);
        it = groups.emplace(decimation, std::move(group)).first;
    }
    // A group made for a refused channel stays registered: it sees every
    // block and writes nothing.
    if (!it->second->AddChannel(name, frequency)) return false;
    outputFiles_.push_back(ddc::IdentifyFile(path.c_str()));
    return true;
}

void DDConverter::OnSpectrum(const Ipp32fc* spectrum, int32_t count, bool last) {
    for (auto& entry : groups) entry.second->ProcessBlock(spectrum, count, last);
}

void DDConverter::Finish() {
    process->Flush();
    for (auto& entry : groups) {
        entry.second->Close();
        entry.second->Report(reports);
    }
    groups.clear();
    for (ddc::ChannelReport& r : reports) {
        if (r.failed) ddc::KeepWholeSamples(r);
    }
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

    ddc::AlignedArray<Ipp16s> buffer(ippsMalloc_16s(ddc::kReadValues));
    if (buffer == nullptr) return false;
    started = true;

    const size_t elementBytes = isIQ ? 4 : 2;
    const size_t chunk = ddc::kReadValues * sizeof(Ipp16s) / elementBytes;
    int64_t done = 0;
    for (;;) {
        const size_t n = std::fread(buffer.get(), elementBytes, chunk, in);
        if (n == 0) break;  // end of file, or a read error
        process->Process(buffer.get(), static_cast<int32_t>(n));
        done += static_cast<int64_t>(n * elementBytes);
        if (progress) progress(done, total);
    }
    // fread returns 0 at the end and on an error alike; and a file cut short
    // under the run ends early without an error.
    const bool readFailed = std::ferror(in) != 0;
    const int64_t whole = total - total % static_cast<int64_t>(elementBytes);
    Finish();
    bool ok = !readFailed && done >= whole;
    for (const ddc::ChannelReport& r : reports) {
        if (r.failed) ok = false;
    }
    return ok;
}
