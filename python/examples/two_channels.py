"""Two channels out of a recording, and their spectra side by side.

    python3 python/examples/two_channels.py build/demo/demo-input.sigmf-meta

Without an argument it makes a small recording of its own. The plot needs
matplotlib (Debian: python3-matplotlib); without it the levels are printed.
"""
import sys
import tempfile

import numpy as np

import ddc

RATE = 10_000_000


def recording():
    n = 1 << 24
    t = np.arange(n)
    x = 0.1 * np.exp(2j * np.pi * 1_000_000 / RATE * t) + 0.05 * np.exp(2j * np.pi * -2_500_000 / RATE * t)
    x += np.random.default_rng(0).normal(0, 1e-3, (n, 2)).view(np.complex128)[:, 0]
    return x.astype(np.complex64)


def main():
    signals = [("near", 1_000_000, 32), ("far", -2_500_000, 64)]
    if len(sys.argv) > 1:
        out = tempfile.mkdtemp()
        result = ddc.run(sys.argv[1], out, [f"{n}:{f}:{d}" for n, f, d in signals], raw=True,
                         output_format="cf32_le")
        channels = {r.name: np.fromfile(r.path, np.complex64) for r in result}
    else:
        conv = ddc.Converter(sample_rate=RATE, format="cf32_le")
        for name, f, d in signals:
            conv.add(name, frequency=f, decimation=d)
        parts = {name: [] for name, _, _ in signals}
        x = recording()
        for chunk in np.array_split(x, 7):  # any chunking gives the same samples
            for name, s in conv.feed(chunk).items():
                parts[name].append(s)
        for name, s in conv.flush().items():
            parts[name].append(s)
        channels = {name: np.concatenate(p) for name, p in parts.items()}
    try:
        import matplotlib.pyplot as plt
    except ImportError:
        plt = None
    for i, (name, f, d) in enumerate(signals):
        s = channels[name]
        rate = RATE / d
        spectrum = np.fft.fftshift(np.abs(np.fft.fft(s[: 1 << 14] * np.hanning(min(len(s), 1 << 14)))) ** 2)
        freqs = np.fft.fftshift(np.fft.fftfreq(len(spectrum), 1 / rate))
        db = 10 * np.log10(spectrum / spectrum.max() + 1e-20)
        print(f"{name}: {len(s)} samples at {rate:g} S/s, peak at {freqs[np.argmax(db)]:+.0f} Hz from {f} Hz")
        if plt:
            plt.subplot(1, 2, i + 1)
            plt.plot(freqs / 1e3, db)
            plt.title(f"{name} ({f / 1e6:+.2f} MHz, rate {rate / 1e3:g} kS/s)")
            plt.xlabel("kHz from the channel's centre")
            plt.ylabel("dB")
    if plt:
        plt.tight_layout()
        plt.savefig("two_channels.png")
        print("wrote two_channels.png")


if __name__ == "__main__":
    main()
