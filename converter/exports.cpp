// The four exports. Each checks its handle and runs its body inside one
// no-throw guard, so nothing unwinds into the host: memory exhaustion or any
// other failure becomes the call's failure result.
#include "converter/converter.h"
#include "ddc.h"

namespace {

template <class R, class F>
R NoThrow(R onFailure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

}  // namespace

extern "C" {

DDC_API DDConverter* InitDDC(const char* path, int64_t sampleRate, bool isIQ, const char* outputDir) {
    return NoThrow<DDConverter*>(nullptr, [&]() -> DDConverter* {
        return DDConverter::Create(path, sampleRate, isIQ, outputDir).release();
    });
}

DDC_API bool AddSignal(DDConverter* handle, const char* name, int64_t frequency, int32_t decimation) {
    if (handle == nullptr || name == nullptr) return false;
    return NoThrow(false, [&] { return handle->AddSignal(name, frequency, decimation); });
}

DDC_API bool Start(DDConverter* handle) {
    if (handle == nullptr) return false;
    return NoThrow(false, [&] { return handle->Start(); });
}

DDC_API void FreeDDC(DDConverter* handle) { delete handle; }

}  // extern "C"
