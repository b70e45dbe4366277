#include "pydoc_macros.h"
#define D(...) DOC(gr, ddc, __VA_ARGS__)
/*
  This file contains placeholders for docstrings for the Python bindings.
  Do not edit! These were automatically extracted during the binding process
  and will be overwritten during the build process
 */


static const char* __doc_gr_ddc_channelizer = R"doc(Cuts narrowband channels out of one wideband I/Q stream: one output port per signal ("NAME:FREQ:D" or "NAME:FREQ:@RATE", as the ddc command takes them), each at its own rate: gr_complex with the values of `ddc run --output-format cf32_le`, or for a signal with a mode ("fm:98M:@48k:wfm") float audio with the samples of `ddc run --audio-format f32` (wfm: two ports, left and right; iq=keep adds the channel's I/Q as NAME.iq).)doc";


static const char* __doc_gr_ddc_channelizer_channelizer = R"doc()doc";


static const char* __doc_gr_ddc_channelizer_make = R"doc(channelizer(sample_rate, center_freq, signals, jobs=0, absolute=False, input_type="complex")

sample_rate: the input's rate (a whole number of samples per second); center_freq: the frequency of the input's centre; signals: list of signal strings, FREQ an offset from center_freq, or with absolute=True the signal's own frequency; jobs: worker threads (0: the cores); input_type: "complex", or "short"/"byte"/"ubyte" for interleaved I/Q values straight from a file source.)doc";


static const char* __doc_gr_ddc_channelizer_names = R"doc(The output names, in port order (a wfm signal's: NAME.L, NAME.R).)doc";


static const char* __doc_gr_ddc_channelizer_output_rates = R"doc(Each output's rate in items per second (audio: the audio rate), in port order.)doc";


static const char* __doc_gr_ddc_channelizer_offsets = R"doc(Each output's offset from the centre in Hz, in port order.)doc";


static const char* __doc_gr_ddc_channelizer_jobs = R"doc(The engine's worker threads.)doc";


static const char* __doc_gr_ddc_channelizer_delay_samples = R"doc(Input samples taken in before the first output can come out (one block).)doc";


static const char* __doc_gr_ddc_channelizer_memory_bytes = R"doc(The most memory the block holds, in bytes.)doc";
