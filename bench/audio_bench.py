#!/usr/bin/python3
"""Audio benches of ddc, outside the test suite.

  bench/audio_bench.py speed   --ddc build/bin/ddc --out DIR [--runs 5]
      16 nfm channels at @48k (flat, and with de-emphasis and the voice
      low-pass) against the same 16 plain @48k I/Q channels on a 2.4 MS/s
      recording, alternating, in one run: medians and ratios.
  bench/audio_bench.py squelch --ddc build/bin/ddc --out DIR
      a 10-minute recording with 50 transmissions (0.2-5 s, C/N 10-30 dB in
      12.5 kHz, ten pairs 0.3 s apart): every one found once, none invented,
      start and end within 20 ms; the UTC names; -j 1 and -j 8 identical.
"""
import argparse
import csv
import filecmp
import json
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    subprocess.run(cmd, check=True)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def speed(args):
    rate, seconds = 2_400_000, 20
    path = os.path.join(args.out, "speed.cs16")
    if not os.path.exists(path):
        rng = np.random.default_rng(1)
        with open(path, "wb") as f:
            for _ in range(seconds):
                f.write((rng.normal(size=2 * rate) * 300).astype(np.int16).tobytes())
    freqs = [(k - 8) * 100_000 + 12_345 for k in range(16)]
    plain = [f"p{k}:{f}:@48k" for k, f in enumerate(freqs)]
    nfm = [f"n{k}:{f}:@48k:nfm" for k, f in enumerate(freqs)]
    voice = [f"v{k}:{f}:@48k:nfm:deemph=75u" for k, f in enumerate(freqs)]  # with the voice low-pass
    base = [args.ddc, "run", path, "--rate", "2.4M", "--iq", "-q", "-j", str(args.jobs)]
    runs = {"plain": [], "nfm": [], "nfm deemph=75u": []}
    for _ in range(args.runs):
        for name, sigs in (("plain", plain), ("nfm", nfm), ("nfm deemph=75u", voice)):
            runs[name].append(timed(base + sigs + ["-o", os.path.join(args.out, name)]))
    print(f"| 16 channels @48k, {seconds} s of 2.4 MS/s, -j {args.jobs}, {args.runs} runs each | wall median (s) | CPU median (s) |")
    print("|---|---|---|")
    for name in runs:
        print(f"| {name} | {statistics.median(w for w, _ in runs[name]):.2f} | {statistics.median(c for _, c in runs[name]):.2f} |")
    for name in ("nfm", "nfm deemph=75u"):
        ratio_wall = statistics.median(w for w, _ in runs[name]) / statistics.median(w for w, _ in runs["plain"])
        ratio_cpu = statistics.median(c for _, c in runs[name]) / statistics.median(c for _, c in runs["plain"])
        print(f"| {name} / plain | {ratio_wall:.2f}x | {ratio_cpu:.2f}x |")


def squelch(args):
    fs, seconds, offset = 96_000, 600.0, 20_000.0
    rng = np.random.default_rng(7)
    # 50 transmissions: ten back-to-back pairs (0.3 s apart) and 30 alone.
    lengths = rng.uniform(0.2, 5.0, 50)
    cn = rng.uniform(10, 30, 50)
    gaps = rng.uniform(2.0, 12.0, 40)
    gaps *= (seconds - 10 - lengths.sum() - 10 * 0.3) / gaps.sum()
    starts, t, g = [], 5.0, 0
    for k in range(50):
        starts.append(t)
        if k % 5 == 0:  # the start of a pair
            t += lengths[k] + 0.3
        else:
            t += lengths[k] + gaps[g]
            g += 1
    truth = [(s, s + l, c) for s, l, c in zip(starts, lengths, cn)]
    assert truth[-1][1] < seconds - 1
    path = os.path.join(args.out, "squelch")
    noise = 1e-4 * fs / 12_500  # -40 dBFS in 12.5 kHz
    chunk = fs * 10
    with open(path + ".sigmf-data", "wb") as f:
        phase = 0.0
        for c0 in range(0, int(seconds * fs), chunk):
            t = (c0 + np.arange(chunk)) / fs
            amp = np.zeros(chunk)
            for s, e, c in truth:
                amp[(t >= s) & (t < e)] = np.sqrt(1e-4 * 10 ** (c / 10))
            inst = offset + 2500 * np.sin(2 * np.pi * 1000 * t)
            ph = phase + 2 * np.pi * np.cumsum(inst) / fs
            phase = ph[-1] % (2 * np.pi)
            x = amp * np.exp(1j * ph) + (rng.normal(size=chunk) + 1j * rng.normal(size=chunk)) * np.sqrt(noise / 2)
            iq = np.empty(2 * chunk, dtype=np.int16)
            iq[0::2] = np.clip(np.round(x.real * 32768), -32768, 32767)
            iq[1::2] = np.clip(np.round(x.imag * 32768), -32768, 32767)
            f.write(iq.tobytes())
    meta = {"global": {"core:datatype": "ci16_le", "core:sample_rate": fs, "core:version": "1.0.0"},
            "captures": [{"core:sample_start": 0, "core:frequency": 145e6, "core:datetime": "2026-12-31T23:55:00.000Z"}],
            "annotations": []}
    with open(path + ".sigmf-meta", "w") as f:
        json.dump(meta, f)
    outs = {}
    for jobs in (1, 8):
        out = os.path.join(args.out, f"sq-j{jobs}")
        subprocess.run([args.ddc, "run", path + ".sigmf-meta", f"ch:{int(offset)}:@48k:nfm:sq=auto", "-o", out,
                        "--split", "-q", "-j", str(jobs)], check=True)
        outs[jobs] = out
    names1, names8 = sorted(os.listdir(outs[1])), sorted(os.listdir(outs[8]))
    same = names1 == names8 and all(filecmp.cmp(os.path.join(outs[1], n), os.path.join(outs[8], n), shallow=False)
                                    for n in names1 if not n.startswith("."))
    with open(os.path.join(outs[1], "transmissions.csv")) as f:
        found = list(csv.DictReader(f))
    hang = 0.2
    matched, split, start_err, end_err = 0, 0, [], []
    used = set()
    for s, e, _ in truth:
        hits = [i for i, r in enumerate(found)
                if float(r["start_seconds"]) < e and float(r["start_seconds"]) + float(r["duration"]) > s]
        if len(hits) > 1:
            split += 1
        if hits:
            matched += 1
            r = found[hits[0]]
            used.update(hits)
            start_err.append(float(r["start_seconds"]) - s)
            end_err.append(float(r["start_seconds"]) + float(r["duration"]) - e)
    invented = len(found) - len(used)
    # The names: the recording's datetime plus the start.
    from datetime import datetime, timedelta, timezone
    t0 = datetime(2026, 12, 31, 23, 55, tzinfo=timezone.utc)
    names_ok = all(r["file"] == "ch-" + (t0 + timedelta(seconds=float(r["start_seconds"]))).strftime("%Y%m%dT%H%M%S.")
                   + r["file"].split(".")[1][:3] + "Z.wav" and os.path.exists(os.path.join(outs[1], r["file"]))
                   for r in found)
    print("| squelch, 10 min, 50 transmissions | result |")
    print("|---|---|")
    print(f"| found | {matched} of 50 |")
    print(f"| split (found as more than one) | {split} |")
    print(f"| invented | {invented} |")
    print(f"| start error (s) | {min(start_err):+.4f} .. {max(start_err):+.4f} |")
    print(f"| end error (s, without the {hang} s hang) | {min(end_err):+.4f} .. {max(end_err):+.4f} |")
    print(f"| UTC file names from core:datetime + offset | {'right' if names_ok else 'WRONG'} |")
    print(f"| -j 1 and -j 8 files identical | {'yes' if same else 'NO'} ({len(names1)} files) |")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", choices=["speed", "squelch"])
    p.add_argument("--ddc", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--jobs", type=int, default=1)
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    {"speed": speed, "squelch": squelch}[args.what](args)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
