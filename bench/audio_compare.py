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

The row "wfm, one de-emphasis" takes ddc's wfm-mono without its own
de-emphasis (deemph=none) through GNU Radio's fm_deemph at 48 kHz, the very
block wfm_rcv ends with: the same de-emphasis on both sides, so the row
compares the demodulators alone. (ddc's own 75 us runs at the channel's rate
and follows the analogue curve more closely than fm_deemph's bilinear one at
48 kHz, which shapes the noise between 300 and 3000 Hz a little differently.)
The row "wfm, one de-emphasis, ddc bw=180k" also gives ddc's channel about the
noise bandwidth of GNU Radio's filter (printed below the table): the -6 dB
point of a Hamming low-pass at half the bandwidth lets in 183 kHz of noise
where ddc's 200 kHz channel, flat to its edges, lets in about 210; near
threshold the discriminator's second-order noise follows that.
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
    write_sigmf(path, amp * carrier + noise, rate)
    return bw


def write_sigmf(path, x, rate):
    """x as a cf32 SigMF recording at path.sigmf-data/-meta."""
    np.asarray(x).astype(np.complex64).tofile(path + ".sigmf-data")
    meta = {"global": {"core:datatype": "cf32_le", "core:sample_rate": rate, "core:version": "1.0.0"},
            "captures": [{"core:sample_start": 0, "core:frequency": 100e6}], "annotations": []}
    with open(path + ".sigmf-meta", "w") as f:
        json.dump(meta, f)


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
            "wfm": f"ch:{int(OFFSET)}:@48k:wfm-mono:deemph=75u",
            "wfm-shared": f"ch:{int(OFFSET)}:@48k:wfm-mono:deemph=none",
            "wfm-matched": f"ch:{int(OFFSET)}:@48k:wfm-mono:bw=180k:deemph=none"}[mode]
    subprocess.run([ddc, "run", stem + ".sigmf-meta", spec, "-o", out, "-q", "--audio-format", "f32", "-j", "1"],
                   check=True)
    rate, a = wavfile.read(os.path.join(out, "ch.wav"))
    assert rate == audio_rate
    if mode in ("wfm-shared", "wfm-matched"):
        a = gnuradio_deemph(a, rate)
    return a, rate


def gnuradio_deemph(x, rate):
    """GNU Radio's fm_deemph (75 us), as wfm_rcv applies it to its audio."""
    tb = gr.top_block()
    src = blocks.vector_source_f(np.asarray(x, dtype=np.float32).tolist(), False)
    sink = blocks.vector_sink_f()
    tb.connect(src, analog.fm_deemph(rate, 75e-6), sink)
    tb.run()
    return np.array(sink.data())


def tone_level(x, rate, f, skip=0.3):
    """Amplitude of the tone at f (least squares), after skip seconds."""
    x = np.asarray(x, dtype=np.float64)[int(skip * rate):]
    t = np.arange(len(x)) / rate
    return np.hypot(2 * np.dot(x, np.cos(2 * np.pi * f * t)), 2 * np.dot(x, np.sin(2 * np.pi * f * t))) / len(x)


def deemphasis_table(ddc, out):
    """ddc's wfm de-emphasis (75 us) and GNU Radio's fm_deemph at 48 kHz against the analogue curve.

    ddc's: noise-free FM tones through wfm-mono with deemph=75u over deemph=none;
    fm_deemph's: its response to an impulse. Each relative to 100 Hz."""
    rate, freqs, tau = 2400000, (100, 1000, 3000, 5000, 10000, 15000), 75e-6
    n = 1 << 16
    impulse = np.zeros(n, dtype=np.float32)
    impulse[0] = 1.0
    h = np.abs(np.fft.rfft(gnuradio_deemph(impulse, 48000)))
    ideal = {f: 1 / np.sqrt(1 + (2 * np.pi * f * tau) ** 2) for f in freqs}
    gr_db = {f: 20 * np.log10(h[int(round(f * n / 48000))] / h[int(round(100 * n / 48000))] * ideal[100] / ideal[f])
             for f in freqs}
    ddc_level = {}
    stem = os.path.join(out, "deemph")
    for f in freqs:
        t = np.arange(rate) / rate
        x = 0.1 * np.exp(1j * 2 * np.pi * (OFFSET * t + 37.5e3 * np.cumsum(np.sin(2 * np.pi * f * t)) / rate))
        write_sigmf(stem, x, rate)
        levels = []
        for d in ("75u", "none"):
            o = os.path.join(out, "deemph-" + d)
            subprocess.run([ddc, "run", stem + ".sigmf-meta", f"ch:{int(OFFSET)}:@48k:wfm-mono:deemph={d}", "-o", o,
                            "-q", "--audio-format", "f32", "-j", "1"], check=True)
            ra, a = wavfile.read(os.path.join(o, "ch.wav"))
            levels.append(tone_level(a, ra, f))
        ddc_level[f] = levels[0] / levels[1]
    os.remove(stem + ".sigmf-data")
    ddc_db = {f: 20 * np.log10(ddc_level[f] / ddc_level[100] * ideal[100] / ideal[f]) for f in freqs}
    print()
    print("De-emphasis (75 us), each curve less the analogue 75 us curve, dB, relative to 100 Hz:")
    print()
    print("| | " + " | ".join(f"{f} Hz" for f in freqs) + " |")
    print("|---|" + "---|" * len(freqs))
    print("| analogue 75 us | " + " | ".join(f"{20 * np.log10(ideal[f] / ideal[100]):.2f}" for f in freqs) + " |")
    print("| ddc wfm, less the curve | " + " | ".join(f"{ddc_db[f]:+.3f}" for f in freqs) + " |")
    print("| GNU Radio fm_deemph at 48 kHz, less the curve | " + " | ".join(f"{gr_db[f]:+.3f}" for f in freqs) + " |")


def run_gnuradio(stem, mode, rate, bw):
    tb = gr.top_block()
    src = blocks.file_source(gr.sizeof_gr_complex, stem + ".sigmf-data", False)
    if mode.startswith("wfm"):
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
    p.add_argument("--modes", default="nfm,am,wfm,wfm-shared,wfm-matched",
                   help="comma-separated subset of nfm,am,wfm,wfm-shared (wfm with one de-emphasis on both sides), "
                        "wfm-matched (that, with ddc's band at 180 kHz: about the noise bandwidth of GNU Radio's "
                        "filter)")
    p.add_argument("--seeds", type=int, default=1,
                   help="noise seeds per row; with more than one, each figure is the mean and the "
                        "ddc - GR column adds its 95 %% interval (paired: both sides hear the same noise)")
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rows = []
    for mode in args.modes.split(","):
        rate = 2400000 if mode.startswith("wfm") else 480000
        for cn in (10, 15, 20):
            runs = []
            for k in range(args.seeds):
                stem = os.path.join(args.out, f"{mode}-{cn}")
                bw = make_recording(stem, mode, cn, args.seconds, rate, seed=cn + 1000 * k)
                a, ra = run_ddc(args.ddc, stem, mode, os.path.join(args.out, f"{mode}-{cn}-ddc"))
                g, rg = run_gnuradio(stem, mode, rate, bw)
                runs.append((sinad(a, ra), sinad(g, rg), sinad(a, ra, hi=2400), sinad(g, rg, hi=2400)))
                os.remove(stem + ".sigmf-data")
            runs = np.array(runs)
            diff = runs[:, 0] - runs[:, 1]
            # Student's t at 95 % for up to 30 degrees of freedom, 1.96 beyond.
            t95 = [12.71, 4.30, 3.18, 2.78, 2.57, 2.45, 2.36, 2.31, 2.26, 2.23][len(diff) - 2] \
                if 2 <= len(diff) <= 11 else 2.09 if len(diff) <= 21 else 2.0
            ci = t95 * np.std(diff, ddof=1) / np.sqrt(len(diff)) if len(diff) > 1 else None
            rows.append((mode, cn, *runs.mean(axis=0), diff.mean(), ci))
    # nbfm_rx low-passes its audio at 2.7 kHz (Hamming, 0.5 kHz transition),
    # ddc's nfm with de-emphasis at 2.6 kHz (flat to 2.4, 70 dB down from
    # 2.8): 300-2400 Hz compares the demodulators without the low-passes.
    print("| mode | C/N (dB in bw) | ddc SINAD 300-3000 | GNU Radio 300-3000 | ddc - GR | ddc 300-2400 | GR 300-2400 |")
    print("|---|---|---|---|---|---|---|")
    for mode, cn, d, g, d2, g2, dg, ci in rows:
        interval = f" +- {ci:.3f}" if ci is not None else ""
        label = {"wfm-shared": "wfm, one de-emphasis",
                 "wfm-matched": "wfm, one de-emphasis, ddc bw=180k"}.get(mode, mode)
        print(f"| {label} | {cn} | {d:.1f} | {g:.1f} | {dg:+.3f}{interval} | {d2:.1f} | {g2:.1f} |")
    sys.stdout.flush()
    if any(m.startswith("wfm") for m in args.modes.split(",")):
        taps = np.array(filter.firdes.low_pass(1.0, 2400000, 100e3, 50e3, window.WIN_HAMMING))
        print()
        print("GNU Radio's wfm channel filter: noise bandwidth %.0f kHz" % (np.sum(taps ** 2) / np.sum(taps) ** 2 * 2400))
        deemphasis_table(args.ddc, args.out)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
