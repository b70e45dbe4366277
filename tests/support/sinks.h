// Channel outputs for tests of the groups and the engine.
#pragma once

#include <memory>
#include <string>

#include "engine/sinks.h"

namespace testfiles {

// A file output at path, as the exports make it (null if it cannot be made).
inline std::unique_ptr<ddc::ChannelSink> FileSinkAt(const std::string& path) {
    ddc::Status why;
    return ddc::engine::FileSink::Create(path, why);
}

}  // namespace testfiles
