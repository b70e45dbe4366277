// The command under test, by its path in this build tree. Only the files
// that run it include this: the path differs from tree to tree, and every
// other file's text stays the same in the release and FFTW trees, which
// then share its object through ccache.
#pragma once

#include <string>

namespace ddc::cli::test {

inline const std::string kDdc = DDC_CLI_BINARY;

}  // namespace ddc::cli::test
