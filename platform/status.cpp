/*
 * Builds failed Status values and renders a Status as one line, leaving out an empty path and a
 * zero sysError.
 */
#include "platform/status.h"

#include <cstring>
#include <utility>

namespace ddc {

std::string Status::Message() const {
    std::string m = what;
    // An empty what adds no leading space.
    if (!path.empty()) m += (m.empty() ? "" : " ") + path;
    if (sysError != 0) m += std::string(": ") + std::strerror(sysError);
    return m;
}

Status Status::Fail(Code c, std::string what, std::string path, int sysError) {
    Status s;
    s.code = c;
    s.what = std::move(what);
    s.path = std::move(path);
    s.sysError = sysError;
    return s;
}

}  // namespace ddc
