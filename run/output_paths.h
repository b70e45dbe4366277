// Every path a run will write, checked before anything is converted, so
// that a run which cannot finish its outputs stops before it starts: an
// output that is an input (the recording, its metadata, the job file), a
// symbolic link, a directory, or a name too long for its temporary file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ddc::cli {

// A file the run reads, and how a message calls it ("the input recording X").
struct ReadFile {
    std::string path;
    std::string label;
};

// Why the run must not write `path` (one of a signal's outputs), or empty.
std::string OutputPathProblem(const std::string& path, const std::vector<ReadFile>& inputs);

// The longest file name the directory takes (the nearest existing parent
// is asked when it does not exist yet); 255 when the system does not say.
size_t NameLimit(const std::string& dir);

// One line naming this run, for a second run into the same directory:
// "pid 4242 on host h, since 12:01:02 UTC: ddc run in.iq -o out".
std::string RunDescription(const std::string& input, const std::string& outputDir);

}  // namespace ddc::cli
