// What failed, on which path, with which system error: the cause travels up
// from where it happened to the front end that prints it.
#pragma once

#include <string>

namespace ddc {

struct Status {
    enum class Code {
        Ok,
        Refused,    // the request itself is not acceptable (bad argument, band, factor)
        Open,       // an input could not be opened
        Read,       // reading an input failed or ended short
        Create,     // an output could not be created
        Write,      // writing an output failed
        Memory,     // memory ran out
        Cancelled,  // stopped on request
        Internal,
    };
    Code code = Code::Ok;
    std::string what;  // e.g. "cannot create", "reading failed"
    std::string path;  // the file concerned, if any
    int sysError = 0;  // errno (or the Windows error) when the system said why

    bool ok() const { return code == Code::Ok; }
    explicit operator bool() const { return ok(); }
    // One line: "cannot create out/a.sigmf-data: Too many open files".
    std::string Message() const;

    static Status Ok() { return {}; }
    static Status Fail(Code c, std::string what, std::string path = {}, int sysError = 0);
};

}  // namespace ddc
