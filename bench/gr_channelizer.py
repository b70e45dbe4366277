#!/usr/bin/env python3
"""J2 (16 channels at D=16 of a 20 MS/s I/Q recording) three ways on the same
cores, alternately, each in a process of its own:

  block     file source (short) -> ddc.channelizer -> 16 null sinks
  ddc run   ddc run -j N --output-format cf32_le (the same values, to files)
  xlating   file source (short) -> interleaved_short_to_complex ->
            16 freq_xlating_fft_filter_ccc (D=16) -> 16 null sinks

Each figure is the conversion alone: the flowgraph's run() (the block's
engine made and flushed inside it), the command's own conversion time (its
summary). Prints a Markdown table of medians and the block's memory.

Usage: bench/gr_channelizer.py --ddc BUILD/bin/ddc --pythonpath BUILD/gnuradio/python
                         [--cores N] [--rounds R] [--log2-samples K] [--dir DIR]
"""

import argparse
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RATE = 20_000_000
J2 = ["j2_%02d:%d:16" % (k, -8_400_000 + 12_345 + k * 1_120_000) for k in range(16)]


def child(args):
    """One flowgraph run; prints a JSON line with its seconds and memory."""
    import numpy as np  # noqa: F401  (the bindings want it loaded)
    from gnuradio import blocks, filter, gr
    from gnuradio import ddc

    def rss_kib():
        with open("/proc/self/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    tb = gr.top_block()
    src = blocks.file_source(gr.sizeof_short, args.recording, False)
    before = rss_kib()
    bound = 0
    if args.child == "block":
        block = ddc.channelizer(RATE, 0, J2, args.cores, False, "short")
        bound = block.memory_bytes()
        tb.connect(src, block)
        for k in range(len(J2)):
            tb.connect((block, k), blocks.null_sink(gr.sizeof_gr_complex))
    else:
        to_complex = blocks.interleaved_short_to_complex(False, False, 1.0 / 32768)
        tb.connect(src, to_complex)
        out_rate = RATE / 16
        taps = filter.firdes.low_pass(1.0, RATE, 0.4 * out_rate, 0.1 * out_rate)
        for s in J2:
            freq = float(s.split(":")[1])
            x = filter.freq_xlating_fft_filter_ccc(16, taps, freq, RATE)
            tb.connect(to_complex, x, blocks.null_sink(gr.sizeof_gr_complex))
        bound = len(taps)
    start = time.monotonic()
    tb.run()
    seconds = time.monotonic() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": seconds, "peak_kib": peak, "before_kib": before, "bound": bound}))


def run_child(kind, args, env, pin):
    out = subprocess.run(pin + [sys.executable, os.path.abspath(__file__), "--child", kind,
                                "--recording", args.recording, "--cores", str(args.cores)],
                         env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def run_command(args, pin, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    cmd = pin + [args.ddc, "run", args.recording, "-o", out_dir, "--rate", str(RATE), "--format", "ci16_le",
                 "--raw", "--output-format", "cf32_le", "-j", str(args.cores), "--progress", "none"] + J2
    start = time.monotonic()
    out = subprocess.run(cmd, check=True, capture_output=True, text=True)
    wall = time.monotonic() - start
    # The summary's conversion time: "... in 0.52 s (...)".
    m = re.search(r"in ([0-9.]+) s", out.stdout)
    shutil.rmtree(out_dir, ignore_errors=True)
    return float(m.group(1)) if m else wall


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ddc")
    p.add_argument("--pythonpath")
    p.add_argument("--cores", type=int, default=min(6, os.cpu_count() or 1))
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--log2-samples", type=int, default=27)
    p.add_argument("--dir", default=None)
    p.add_argument("--child", default=None)
    p.add_argument("--recording", default=None)
    args = p.parse_args()
    if args.child:
        child(args)
        return

    import numpy as np
    base = args.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir())
    tmp = tempfile.mkdtemp(prefix="ddc-bench-gr.", dir=base)
    try:
        samples = 1 << args.log2_samples
        args.recording = os.path.join(tmp, "j2.cs16")
        rng = np.random.default_rng(2)
        with open(args.recording, "wb") as f:
            step = 1 << 22
            for _ in range(samples // step):
                f.write(rng.integers(-2000, 2000, 2 * step, dtype=np.int16).tobytes())
        env = dict(os.environ, PYTHONPATH=args.pythonpath, PYTHONDONTWRITEBYTECODE="1")
        # The first N of the cores this process may use: under `taskset -c
        # 2-14` the three paths share cores 2 to N+1, never the others.
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < args.cores:
            sys.exit("gr_channelizer.py: --cores %d, but only %d cores are allowed here" % (args.cores, len(allowed)))
        pinned = ",".join(str(c) for c in allowed[:args.cores])
        pin = ["taskset", "-c", pinned] if shutil.which("taskset") else []
        results = {"block": [], "ddc run": [], "xlating": []}
        memory = None
        for r in range(args.rounds):
            print("  round %d of %d" % (r + 1, args.rounds), file=sys.stderr)
            b = run_child("block", args, env, pin)
            results["block"].append(samples / b["seconds"] / 1e6)
            memory = b
            results["ddc run"].append(samples / run_command(args, pin, os.path.join(tmp, "out")) / 1e6)
            x = run_child("xlating", args, env, pin)
            results["xlating"].append(samples / x["seconds"] / 1e6)
        med = {k: statistics.median(v) for k, v in results.items()}
        model = ""
        try:
            with open("/proc/cpuinfo") as f:
                model = re.search(r"model name\s*:\s*(.*)", f.read()).group(1)
        except (OSError, AttributeError):
            pass
        print()
        print("### GNU Radio: J2 (16 channels, D=16, 20 MS/s, 2^%d I/Q pairs from a ci16 file), %d cores, %s"
              % (args.log2_samples, args.cores, model or "unknown"))
        print()
        print("Cores %s; load average when it ended: %s"
              % (pinned if pin else "any", " ".join(open("/proc/loadavg").read().split()[:3])))
        print()
        print("| path | MS/s (median of %d) | runs | block / path |" % args.rounds)
        print("|---|---|---|---|")
        for k, v in results.items():
            ratio = med["block"] / med[k]
            print("| %s | %.1f | %s | %.2fx |" % (k, med[k], ", ".join("%.1f" % x for x in v), ratio))
        print()
        # The three run one after the other in each round: the ratio within
        # a round sees the same load, which the medians above may not.
        for k in ("ddc run", "xlating"):
            pairs = [b / o for b, o in zip(results["block"], results[k])]
            print("- block / %s round by round: %s (median %.2fx)"
                  % (k, ", ".join("%.2fx" % x for x in pairs), statistics.median(pairs)))
        print("- block: ddc.channelizer(jobs=%d, input_type='short'), 16 null sinks; ddc run: -j %d, cf32_le files in %s;"
              " xlating: %d taps (firdes.low_pass, passband 0.4 of the output rate, transition 0.1), the same cores"
              % (args.cores, args.cores, base, x["bound"]))
        print("- the block's memory: bound %.0f MiB (memory_bytes()), measured %.0f MiB (peak RSS of its process less "
              "the RSS before the block was made)" % (memory["bound"] / 2**20,
                                                      (memory["peak_kib"] - memory["before_kib"]) / 1024))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
