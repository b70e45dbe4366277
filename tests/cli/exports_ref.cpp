// Runs one job through the four exports of the shared library, nothing else:
//   ddc_cli_exports_ref INPUT RATE iq|real DIR NAME:FREQ:D...
// (FREQ and D plain integers). The tests compare its files with the command's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ddc.h"

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s INPUT RATE iq|real DIR NAME:FREQ:D...\n", argv[0]);
        return 2;
    }
    bool isIQ = std::strcmp(argv[3], "iq") == 0;
    DDConverter* handle = InitDDC(argv[1], std::strtoll(argv[2], nullptr, 10), isIQ, argv[4]);
    if (!handle) {
        std::fprintf(stderr, "InitDDC refused\n");
        return 1;
    }
    for (int i = 5; i < argc; ++i) {
        std::string spec = argv[i];
        size_t last = spec.rfind(':');
        size_t middle = spec.rfind(':', last - 1);
        std::string name = spec.substr(0, middle);
        long long frequency = std::strtoll(spec.substr(middle + 1, last - middle - 1).c_str(), nullptr, 10);
        long decimation = std::strtol(spec.substr(last + 1).c_str(), nullptr, 10);
        if (!AddSignal(handle, name.c_str(), frequency, static_cast<int32_t>(decimation))) {
            std::fprintf(stderr, "AddSignal refused %s\n", spec.c_str());
            FreeDDC(handle);
            return 1;
        }
    }
    bool ok = Start(handle);
    FreeDDC(handle);
    return ok ? 0 : 1;
}
