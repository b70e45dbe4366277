#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define DDC_ISATTY _isatty
#define DDC_FILENO _fileno
#else
#include <unistd.h>
#define DDC_ISATTY isatty
#define DDC_FILENO fileno
#endif

#include "cli/app.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    ddc::ReserveStandardStreams();  // before anything opens a file
    ddc::IgnoreFileSizeSignal();    // past ulimit -f: a reported write error, not a silent death
    std::vector<std::string> args(argv + 1, argv + argc);
    bool terminal = DDC_ISATTY(DDC_FILENO(stderr)) != 0;
    int code = ddc::cli::Main(args, std::cout, std::cerr, terminal);
    std::cout.flush();
    return code;
}
