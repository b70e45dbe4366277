#!/usr/bin/python3
"""ddc's demodulators beside GNU Radio 3.10's on the same synthetic recordings.

A 1 kHz tone through nfm, am and wfm at carrier-to-noise ratios of 10, 15 and
20 dB in the channel's bandwidth; SINAD over 300-3000 Hz, measured the same
way on both outputs, with the same de-emphasis on both sides (75 us).

  bench/audio_compare.py --ddc build/bin/ddc --out /tmp/audio-compare

GNU Radio's chains: freq_xlating_fir_filter_ccc with a low-pass of the same
bandwidth (firdes.low_pass, Hamming, transition a quarter of the bandwidth)
decimating to the channel's rate, then analog.nbfm_rx, analog.am_demod_cf or
analog.wfm_rcv. Prints a Markdown table.
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np
import warnings
from scipy.io import wavfile

warnings.simplefilter("ignore", wavfile.WavFileWarning)  # the INFO chunk

from gnuradio import analog, blocks, filter, gr
from gnuradio.fft import window

OFFSET = 50e3  # the channel's offset from the recording's centre


def make_recording(path, mode, cn_db, seconds, rate, seed):
    """cf32 SigMF recording with one channel at OFFSET; returns the rate."""
    n = int(seconds * rate)
    t = np.arange(n) / rate
    tone = np.sin(2 * np.pi * 1000 * t)
    if mode == "nfm":
        bw, carrier = 12.5e3, np.exp(1j * 2 * np.pi * (OFFSET * t + 2500 * np.cumsum(tone) / rate))
    elif mode == "am":
        bw, carrier = 10e3, (1 + 0.5 * tone) * np.exp(1j * 2 * np.pi * OFFSET * t)
    else:  # wfm, mono programme at 50 % of 75 kHz (no pilot)
        bw, carrier = 200e3, np.exp(1j * 2 * np.pi * (OFFSET * t + 37.5e3 * np.cumsum(tone) / rate))
    amp = 0.1
    carrier_power = amp ** 2 * (np.mean(np.abs(carrier) ** 2) if mode == "am" else 1.0)
    noise_in_bw = carrier_power / 10 ** (cn_db / 10)
    white = noise_in_bw * rate / bw  # white noise over the recording's band
    rng = np.random.default_rng(seed)
    noise = (rng.normal(size=n) + 1j * rng.normal(size=n)) * np.sqrt(white / 2)
    x = (amp * carrier + noise).astype(np.complex64)
    x.tofile(path + ".sigmf-data")
    meta = {"global": {"core:datatype": "cf32_le", "core:sample_rate": rate, "core:version": "1.0.0"},
            "captures": [{"core:sample_start": 0, "core:frequency": 100e6}], "annotations": []}
    with open(path + ".sigmf-meta", "w") as f:
        json.dump(meta, f)
    return bw


def sinad(x, rate, skip=0.5, hi=3000):
    """Tone at 1 kHz (least squares) over the rest of 300-3000 Hz (Hann window)."""
    x = np.asarray(x, dtype=np.float64)[int(skip * rate):]
    n = len(x)
    t = np.arange(n) / rate
    c, s = np.cos(2 * np.pi * 1000 * t), np.sin(2 * np.pi * 1000 * t)
    a, b = 2 * np.dot(x, c) / n, 2 * np.dot(x, s) / n
    rest = (x - a * c - b * s) * np.hanning(n)
    spec = np.abs(np.fft.rfft(rest)) ** 2
    f = np.fft.rfftfreq(n, 1 / rate)
    band = (f >= 300) & (f <= hi)
    rest_power = 2 * spec[band].sum() / (np.sum(np.hanning(n) ** 2) * n)
    return 10 * np.log10((a * a + b * b) / 2 / rest_power)


def run_ddc(ddc, stem, mode, out):
    audio_rate = 48000
    spec = {"nfm": f"ch:{int(OFFSET)}:@48k:nfm:deemph=75u", "am": f"ch:{int(OFFSET)}:@48k:am",
            "wfm": f"ch:{int(OFFSET)}:@48k:wfm-mono:deemph=75u"}[mode]
    subprocess.run([ddc, "run", stem + ".sigmf-meta", spec, "-o", out, "-q", "--audio-format", "f32", "-j", "1"],
                   check=True)
    rate, a = wavfile.read(os.path.join(out, "ch.wav"))
    assert rate == audio_rate
    return a, rate


def run_gnuradio(stem, mode, rate, bw):
    tb = gr.top_block()
    src = blocks.file_source(gr.sizeof_gr_complex, stem + ".sigmf-data", False)
    if mode == "wfm":
        quad = 240000
        decim = int(rate // quad)
        taps = filter.firdes.low_pass(1.0, rate, bw / 2, bw / 4, window.WIN_HAMMING)
        xlat = filter.freq_xlating_fir_filter_ccc(decim, taps, OFFSET, rate)
        demod = analog.wfm_rcv(quad, 5)  # 75 us inside
        audio_rate = quad // 5
    else:
        quad = 48000
        decim = int(rate // quad)
        taps = filter.firdes.low_pass(1.0, rate, bw / 2, bw / 4, window.WIN_HAMMING)
        xlat = filter.freq_xlating_fir_filter_ccc(decim, taps, OFFSET, rate)
        if mode == "nfm":
            demod = analog.nbfm_rx(48000, quad, tau=75e-6, max_dev=2.5e3)
        else:
            demod = analog.am_demod_cf(quad, 1, 4500, 5500)
        audio_rate = 48000
    sink = blocks.vector_sink_f()
    tb.connect(src, xlat, demod, sink)
    tb.run()
    return np.array(sink.data()), audio_rate


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--ddc", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--seconds", type=float, default=3.0)
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rows = []
    for mode in ("nfm", "am", "wfm"):
        rate = 2400000 if mode == "wfm" else 480000
        for cn in (10, 15, 20):
            stem = os.path.join(args.out, f"{mode}-{cn}")
            bw = make_recording(stem, mode, cn, args.seconds, rate, seed=cn)
            a, ra = run_ddc(args.ddc, stem, mode, os.path.join(args.out, f"{mode}-{cn}-ddc"))
            g, rg = run_gnuradio(stem, mode, rate, bw)
            rows.append((mode, cn, sinad(a, ra), sinad(g, rg), sinad(a, ra, hi=2400), sinad(g, rg, hi=2400)))
            os.remove(stem + ".sigmf-data")
    # nbfm_rx low-passes its audio at 2.7 kHz (Hamming, 0.5 kHz transition),
    # ddc's nfm with de-emphasis at 2.6 kHz (flat to 2.4, 70 dB down from
    # 2.8): 300-2400 Hz compares the demodulators without the low-passes.
    print("| mode | C/N (dB in bw) | ddc SINAD 300-3000 | GNU Radio 300-3000 | ddc - GR | ddc 300-2400 | GR 300-2400 |")
    print("|---|---|---|---|---|---|---|")
    for mode, cn, d, g, d2, g2 in rows:
        print(f"| {mode} | {cn} | {d:.1f} | {g:.1f} | {d - g:+.2f} | {d2:.1f} | {g2:.1f} |")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
