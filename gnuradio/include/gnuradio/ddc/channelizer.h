/* -*- c++ -*- */
/*
 * The ddc engine as a GNU Radio block: one wideband input, one output port
 * per signal, each at its own rate.
 */

#ifndef INCLUDED_DDC_CHANNELIZER_H
#define INCLUDED_DDC_CHANNELIZER_H

#include <gnuradio/block.h>
#include <gnuradio/ddc/api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gr {
namespace ddc {

/*!
 * \brief Cuts narrowband channels out of one wideband I/Q stream.
 * \ingroup ddc
 *
 * \details
 * Every entry of \p signals is a signal as the ddc command takes it:
 * NAME:FREQ:D (a power-of-two factor) or NAME:FREQ:\@RATE (a factor, then
 * the rational resampler to RATE), optionally with bw=BW (the channel
 * band-limited as the command does), e.g. "c1:1.2M:16" or "adsb:3.1M:\@2M".
 * FREQ is an offset from \p center_freq, or with \p absolute the signal's
 * own frequency. An I/Q signal's port carries gr_complex at its own rate,
 * with the values `ddc run --output-format cf32_le` writes for the same
 * recording (int16 full scale = 1.0).
 *
 * A signal with a mode (am, nfm, wfm, wfm-mono, usb, lsb, cw, and the
 * command's options: sq=, deemph=, agc=, ...; e.g. "fm:98M:\@48k:wfm")
 * goes through the command's audio chain and its ports carry float audio
 * at the audio rate, the samples `ddc run --audio-format f32` writes (zero
 * while a squelch is closed): one port, or for wfm two, left then right
 * (where the command writes mono for want of a pilot, both are that mono);
 * with iq=keep the channel's I/Q follows them on a gr_complex port
 * (NAME.iq), as the command keeps it beside the audio. Ports follow the
 * signals' order; names() says which is which.
 *
 * The input is gr_complex (full scale 1.0, as a cf32 recording), or
 * interleaved I/Q values straight from a file source: "short" (ci16),
 * "byte" (ci8) or "ubyte" (cu8, as RTL-SDR recordings); one item is then
 * one value, two items one sample.
 *
 * The engine works on blocks of 2^23 samples on \p jobs worker threads
 * (0: the cores); general_work only hands samples in and takes finished
 * output out, so outputs follow the input with a delay of about one block
 * (delay_samples()). With \p jobs 1 the blocks run on the block's own
 * thread instead, inside general_work. At the end of the stream the final
 * block is flushed, as the command does.
 *
 * Tags: rx_rate and rx_freq on every output's first item; every other
 * input tag on each output at the item that corresponds to it (input
 * sample n -> output floor(n * out_rate / sample_rate), audio ports at the
 * audio rate); an input rx_freq comes out shifted by the channel's offset.
 */
class GR_DDC_API channelizer : virtual public gr::block
{
public:
    typedef std::shared_ptr<channelizer> sptr;

    /*!
     * \param sample_rate the input's rate in samples per second (a whole number)
     * \param center_freq the frequency of the input's centre (Hz)
     * \param signals the signals, one output port each (two for wfm)
     * \param jobs worker threads; 0: the cores this process may use; 1: none
     *        (the blocks run on the block's own thread)
     * \param absolute FREQ is the signal's frequency, not its offset
     * \param input_type "complex", "short", "byte" or "ubyte"
     */
    static sptr make(double sample_rate,
                     double center_freq,
                     const std::vector<std::string>& signals,
                     int jobs = 0,
                     bool absolute = false,
                     const std::string& input_type = "complex");

    //! The output names, in port order (a wfm signal's: NAME.L, NAME.R).
    virtual std::vector<std::string> names() const = 0;
    //! Each output's rate in items per second (audio: the audio rate), in port order.
    virtual std::vector<double> output_rates() const = 0;
    //! Each output's offset from the centre in Hz, in port order.
    virtual std::vector<double> offsets() const = 0;
    //! The engine's worker threads.
    virtual int jobs() const = 0;
    //! Input samples taken in before the first output can come out.
    virtual int64_t delay_samples() const = 0;
    //! The most memory the block holds, in bytes: the engine's blocks in
    //! flight and the output buffers.
    virtual int64_t memory_bytes() const = 0;
};

} // namespace ddc
} // namespace gr

#endif /* INCLUDED_DDC_CHANNELIZER_H */
