// Makes the block from C++ and checks its ports: an I/Q signal and a stereo
// wfm one (left and right audio).
#include <gnuradio/ddc/channelizer.h>
#include <gnuradio/io_signature.h>

#include <cstdio>

int main()
{
    const auto ch =
        gr::ddc::channelizer::make(2e6, 100e6, { "a:100k:16", "fm:-300k:@48k:wfm" }, 1);
    const std::vector<std::string> names{ "a", "fm.L", "fm.R" };
    const std::vector<int> sizes{ 8, 4, 4 };
    if (ch->names() != names || ch->output_signature()->sizeof_stream_items() != sizes ||
        ch->output_rates()[1] != 48000.0) {
        std::fprintf(stderr, "unexpected ports\n");
        return 1;
    }
    std::printf("ports: a, fm.L, fm.R; delay %lld samples\n",
                static_cast<long long>(ch->delay_samples()));
    return 0;
}
