#!/usr/bin/env python3
"""QA of the channelizer block: its outputs against the ddc command's
cf32_le outputs for the same recording, its tags, a live (throttled and a
gated) flowgraph, its refusals, and the example flowgraph through grcc.

Run with PYTHONPATH at the build tree's gnuradio/python and DDC_CLI naming
the ddc command (CTest sets both).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import pmt
from gnuradio import blocks, gr, gr_unittest

from gnuradio import ddc

RATE = 2_000_000
CENTER = 100_000_000
# Two blocks of the engine (2^23 samples, each advancing 2^23 - 2^20): the
# first one complete before the end of the stream, then the flushed tail.
SAMPLES = (1 << 23) - (1 << 20) + 700_001
SIGNALS = ["a:100k:16", "b:-250k:64", "r:300k:@48k", "w:-600k:32:bw=12k"]

# The recording's value types through a file source, and the command's name
# for each.
FORMATS = {
    "complex": ("cf32_le", gr.sizeof_gr_complex, ".cf32"),
    "short": ("ci16_le", gr.sizeof_short, ".cs16"),
    "byte": ("ci8", gr.sizeof_char, ".cs8"),
    "ubyte": ("cu8", gr.sizeof_char, ".cu8"),
}


def make_recording(samples):
    """int16 I/Q: a tone in each channel's band over noise, deterministic."""
    rng = np.random.default_rng(27)
    n = np.arange(samples)
    x = np.zeros(samples, dtype=np.complex128)
    for f, a in ((100_000 + 1_234, 6000), (-250_000 - 777, 3000), (300_000 + 5_000, 4000), (-600_000 + 2_000, 3000)):
        x += a * np.exp(2j * np.pi * f / RATE * n)
    x += rng.normal(0, 500, samples) + 1j * rng.normal(0, 500, samples)
    iq = np.empty(2 * samples, dtype=np.int16)
    iq[0::2] = np.clip(np.round(x.real), -32768, 32767)
    iq[1::2] = np.clip(np.round(x.imag), -32768, 32767)
    return iq


def write_formats(iq, folder):
    """The same recording in each input type's file; the paths by type."""
    paths = {}
    for kind, (_, _, ext) in FORMATS.items():
        path = os.path.join(folder, "rec" + ext)
        if kind == "complex":
            (iq.astype(np.float32) / np.float32(32768)).tofile(path)
        elif kind == "short":
            iq.tofile(path)
        elif kind == "byte":
            (iq >> 8).astype(np.int8).tofile(path)
        else:
            ((iq >> 8).astype(np.int16) + 128).astype(np.uint8).tofile(path)
        paths[kind] = path
    return paths


def command_outputs(path, fmt, signals, folder):
    """Each signal's cf32_le bytes as `ddc run` writes them."""
    out = os.path.join(folder, "out-" + fmt)
    subprocess.run([os.environ["DDC_CLI"], "run", path, "-o", out, "--rate", str(RATE),
                    "--format", fmt, "--raw", "--output-format", "cf32_le", "-j", "2", "-q"]
                   + signals, check=True)
    result = {}
    for s in signals:
        name = s.split(":")[0]
        with open(os.path.join(out, name + ".cf32"), "rb") as f:
            result[name] = f.read()
    return result


def channelize(source, signals, input_type="complex", jobs=2, between=None):
    """source -> [between] -> channelizer -> one vector sink per output
    (complex for I/Q, float for audio)."""
    tb = gr.top_block()
    block = ddc.channelizer(RATE, CENTER, signals, jobs, False, input_type)
    sizes = block.output_signature().sizeof_stream_items()
    sinks = [blocks.vector_sink_c() if size == gr.sizeof_gr_complex else blocks.vector_sink_f()
             for size in sizes]
    chain = [source] + ([between] if between is not None else []) + [block]
    tb.connect(*chain)
    for k, sink in enumerate(sinks):
        tb.connect((block, k), sink)
    return tb, block, sinks


def read_float_wav(path):
    """A WAV file of 32-bit floats (the command's --audio-format f32):
    frames x channels."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    pos, channels, frames = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels = int.from_bytes(body[0:2], "little"), int.from_bytes(body[2:4], "little")
            bits = int.from_bytes(body[14:16], "little")
            if fmt == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the subformat's first two bytes
                fmt = int.from_bytes(body[24:26], "little")
            assert fmt == 3 and bits == 32, "%s is not float WAV" % path
        elif tag == b"data":
            frames = np.frombuffer(body, dtype="<f4").reshape(-1, channels)
        pos += 8 + size + (size & 1)
    return frames


def fm_recording(samples):
    """int16 I/Q with frequency-modulated carriers: wfm with its 19 kHz
    pilot and an L-R tone at +300 kHz, wfm without a pilot at -450 kHz, and
    an nfm carrier at -200 kHz keyed on from 1.0 s to 2.5 s."""
    rng = np.random.default_rng(9)
    t = np.arange(samples) / RATE
    mpx = (0.4 * np.sin(2 * np.pi * 1000 * t) + 0.1 * np.sin(2 * np.pi * 19000 * t)
           + 0.3 * np.sin(2 * np.pi * 38000 * t) * np.sin(2 * np.pi * 3000 * t))
    x = 4000 * np.exp(1j * (2 * np.pi * 300_000 * t + 2 * np.pi * 75_000 * np.cumsum(mpx) / RATE))
    x += 3000 * np.exp(1j * (2 * np.pi * -450_000 * t
                             + 2 * np.pi * 50_000 * np.cumsum(np.sin(2 * np.pi * 440 * t)) / RATE))
    keyed = (t >= 1.0) & (t < 2.5)
    x += keyed * 3000 * np.exp(1j * (2 * np.pi * -200_000 * t
                                     + 2 * np.pi * 2500 * np.cumsum(np.sin(2 * np.pi * 700 * t)) / RATE))
    x += rng.normal(0, 200, samples) + 1j * rng.normal(0, 200, samples)
    iq = np.empty(2 * samples, dtype=np.int16)
    iq[0::2] = np.round(x.real)
    iq[1::2] = np.round(x.imag)
    return iq


class Gate(gr.sync_block):
    """Lets through only the first `open_to` items until opened: a source
    that has not ended, as a receiver's is."""

    def __init__(self, open_to):
        gr.sync_block.__init__(self, "gate", [np.complex64], [np.complex64])
        self.open_to = open_to
        self.lock = threading.Lock()

    def open(self):
        with self.lock:
            self.open_to = None

    def work(self, input_items, output_items):
        with self.lock:
            limit = self.open_to
        n = len(output_items[0])
        if limit is not None:
            n = min(n, limit - self.nitems_written(0))
            if n <= 0:
                time.sleep(0.01)
                return 0
        output_items[0][:n] = input_items[0][:n]
        return n


class qa_channelizer(gr_unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qa-gr-ddc-")
        cls.iq = make_recording(SAMPLES)
        cls.paths = write_formats(cls.iq, cls.folder)
        cls.expected = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def expected_for(self, kind):
        if kind not in self.expected:
            fmt = FORMATS[kind][0]
            self.expected[kind] = command_outputs(self.paths[kind], fmt, SIGNALS, self.folder)
        return self.expected[kind]

    def assert_outputs(self, kind, sinks):
        expected = self.expected_for(kind)
        for s, sink in zip(SIGNALS, sinks):
            name = s.split(":")[0]
            got = np.array(sink.data(), dtype=np.complex64).tobytes()
            self.assertEqual(len(got), len(expected[name]), name)
            # The same engine on the same values in the same order: the
            # same bits, not merely close ones.
            self.assertTrue(got == expected[name], "%s (%s input) differs from ddc run" % (name, kind))

    def test_outputs_equal_command_for_every_input_type(self):
        for kind, (_, itemsize, _) in FORMATS.items():
            with self.subTest(input_type=kind):
                src = blocks.file_source(itemsize, self.paths[kind], False)
                tb, block, sinks = channelize(src, SIGNALS, kind)
                tb.run()
                self.assert_outputs(kind, sinks)
                # A second run of the same flowgraph starts afresh, with
                # the output buffers the block asks for again (GNU Radio
                # before 3.10.7 sets a port's maximum to what it gave it).
                if kind == "complex":
                    for sink in sinks:
                        sink.reset()
                    src.seek(0, os.SEEK_SET)
                    tb.start()
                    sizes = [block.max_output_buffer(k) for k in range(len(sinks))]
                    tb.wait()
                    self.assert_outputs(kind, sinks)
                    for k, size in enumerate(sizes):
                        self.assertTrue(size == -1 or size >= block.min_output_buffer(k),
                                        "port %d: a buffer of %d items" % (k, size))

    def test_throttled_flowgraph_finishes_with_the_same_values(self):
        src = blocks.file_source(gr.sizeof_gr_complex, self.paths["complex"], False)
        throttle = blocks.throttle(gr.sizeof_gr_complex, 40e6)
        tb, block, sinks = channelize(src, SIGNALS, "complex", jobs=1, between=throttle)
        tb.run()
        self.assert_outputs("complex", sinks)

    def test_wide_channels_and_a_slow_sink_keep_every_sample_in_order(self):
        # At D=4 a block's output (1.8 Mi samples) is more than the port's
        # output buffer holds: part of it goes straight into the buffer,
        # the rest waits in the block's queue. A throttled sink keeps its
        # buffer full, so that its port goes from one way to the other
        # again and again.
        signals = ["a:100k:16", "f:50k:4", "g:-400k:4"]
        expected = command_outputs(self.paths["short"], "ci16_le", signals, self.folder)
        src = blocks.file_source(gr.sizeof_short, self.paths["short"], False)
        tb = gr.top_block()
        block = ddc.channelizer(RATE, CENTER, signals, 2, False, "short")
        sinks = [blocks.vector_sink_c() for _ in signals]
        tb.connect(src, block)
        tb.connect((block, 0), sinks[0])
        tb.connect((block, 1), sinks[1])
        tb.connect((block, 2), blocks.throttle(gr.sizeof_gr_complex, 4e6), sinks[2])
        tb.run()
        for s, sink in zip(signals, sinks):
            name = s.split(":")[0]
            got = np.array(sink.data(), dtype=np.complex64).tobytes()
            self.assertEqual(len(got), len(expected[name]), name)
            self.assertTrue(got == expected[name], "%s differs from ddc run" % name)

    def test_outputs_come_before_the_stream_ends(self):
        # The first block complete, the stream not ended: its outputs must
        # come out; then the rest, flushed at the end, as the command does.
        first = (1 << 23) + 1000
        src = blocks.file_source(gr.sizeof_gr_complex, self.paths["complex"], False)
        gate = Gate(first)
        tb, block, sinks = channelize(src, SIGNALS, "complex", between=gate)
        tb.start()
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and any(len(s.data()) == 0 for s in sinks):
            time.sleep(0.05)
        early = [len(s.data()) for s in sinks]
        gate.open()
        tb.wait()
        self.assertTrue(all(n > 0 for n in early), "no output before the end of the stream: %s" % early)
        self.assert_outputs("complex", sinks)

    def test_stopping_a_live_flowgraph_ends_it(self):
        # Stopped while the engine holds a part of a block: the flowgraph
        # ends (no thread left waiting), with the outputs it had given.
        src = blocks.file_source(gr.sizeof_gr_complex, self.paths["complex"], False)
        gate = Gate((1 << 23) + 1000)
        tb, block, sinks = channelize(src, SIGNALS, "complex", between=gate)
        tb.start()
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and any(len(s.data()) == 0 for s in sinks):
            time.sleep(0.05)
        tb.stop()
        tb.wait()
        expected = self.expected_for("complex")
        for s, sink in zip(SIGNALS, sinks):
            got = np.array(sink.data(), dtype=np.complex64).tobytes()
            self.assertGreater(len(got), 0)
            self.assertTrue(expected[s.split(":")[0]].startswith(got))

    def test_audio_ports_equal_command_float_wav(self):
        # Signals with a mode through the command's audio chain: stereo wfm
        # (pilot held: a two-channel file), wfm without a pilot (the
        # command's file is mono, (L + R) / 2: here L = R = it), nfm with a
        # squelch (its channel's I/Q kept: iq=keep), am, wfm-mono; one I/Q
        # signal among them.
        signals = ["fm:300k:@48k:wfm", "np:-450k:@32k:wfm", "n:-200k:@16k:nfm:sq=-40dBFS:iq=keep",
                   "m:-200k:@8k:am", "mono:300k:@24k:wfm-mono", "iq:-200k:64"]
        path = os.path.join(self.folder, "fm.cs16")
        fm_recording(SAMPLES).tofile(path)
        out = os.path.join(self.folder, "out-audio")
        subprocess.run([os.environ["DDC_CLI"], "run", path, "-o", out, "--rate", str(RATE),
                        "--format", "ci16_le", "--output-format", "cf32_le",
                        "--audio-format", "f32", "-j", "2", "-q"] + signals, check=True)
        tb, block, sinks = channelize(blocks.file_source(gr.sizeof_short, path, False), signals, "short")
        tb.run()
        self.assertEqual(block.names(), ["fm.L", "fm.R", "np.L", "np.R", "n", "n.iq", "m", "mono", "iq"])
        self.assertEqual(block.output_rates(), [48000.0, 48000.0, 32000.0, 32000.0, 16000.0, 16000.0,
                                                8000.0, 24000.0, RATE / 64])
        types = ["float"] * 5 + ["complex"] + ["float"] * 2 + ["complex"]
        self.assertEqual(block.output_signature().sizeof_stream_items(),
                         [gr.sizeof_float if t == "float" else gr.sizeof_gr_complex for t in types])
        # GRC's port types, worked out without a block, agree.
        self.assertEqual(ddc.port_types(signals), types)
        got = dict(zip(block.names(), (np.array(s.data()) for s in sinks)))
        for name in got:
            got[name] = got[name].astype(np.complex64 if name.endswith("iq") else np.float32)
        wav = {name: read_float_wav(os.path.join(out, name + ".wav")) for name in ("fm", "np", "n", "m", "mono")}
        # The same chain on the same floats, fed in the same pieces: the
        # same bits.
        self.assertEqual(wav["fm"].shape[1], 2)
        self.assertTrue(np.array_equal(wav["fm"][:, 0], got["fm.L"]), "fm left")
        self.assertTrue(np.array_equal(wav["fm"][:, 1], got["fm.R"]), "fm right")
        self.assertFalse(np.array_equal(got["fm.L"], got["fm.R"]), "stereo fm has no L-R")
        self.assertEqual(wav["np"].shape[1], 1)
        self.assertTrue(np.array_equal(got["np.L"], got["np.R"]), "no pilot: left and right differ")
        self.assertTrue(np.array_equal(wav["np"][:, 0], got["np.L"]), "np")
        for name in ("n", "m", "mono"):
            self.assertTrue(np.array_equal(wav[name][:, 0], got[name]), name)
        # The I/Q signal, and the nfm channel's I/Q as its demodulator took it.
        for name, data in (("iq", "iq"), ("n.iq", "n")):
            with open(os.path.join(out, data + ".sigmf-data"), "rb") as f:
                self.assertTrue(f.read() == got[name].tobytes(), name)
        # The squelch: silent while the carrier is off, time aligned (the
        # carrier keyed on from 1.0 s to 2.5 s, 16 kS/s).
        n = got["n"]
        self.assertEqual(len(n), SAMPLES * 16_000 // RATE)
        self.assertTrue(np.all(n[:int(0.95 * 16_000)] == 0), "sound before the carrier")
        self.assertTrue(np.all(n[int(1.1 * 16_000):int(2.4 * 16_000)] != 0), "silence under the carrier")
        self.assertTrue(np.all(n[int(3.0 * 16_000):] == 0), "sound after the carrier")

    def test_tags_land_on_the_corresponding_output_samples(self):
        n = 300_007  # no multiple of any channel's factor
        data = np.zeros(n, dtype=np.complex64)
        offsets = [0, 16 * 1001 + 5, 123_457, n - 1]
        tags = []
        for i, off in enumerate(offsets):
            t = gr.tag_t()
            t.offset = off
            t.key = pmt.intern("rx_time")
            t.value = pmt.make_tuple(pmt.from_uint64(i), pmt.from_double(0.5))
            tags.append(t)
        freq = gr.tag_t()
        freq.offset = 64_000
        freq.key = pmt.intern("rx_freq")
        freq.value = pmt.from_double(200e6)
        tags.append(freq)
        # The input's own rate is no output's: not passed on.
        rate = gr.tag_t()
        rate.offset = 1000
        rate.key = pmt.intern("rx_rate")
        rate.value = pmt.from_double(RATE)
        tags.append(rate)
        for kind in ("complex", "short"):
            with self.subTest(input_type=kind):
                if kind == "complex":
                    src = blocks.vector_source_c(data.tolist(), False, 1, tags)
                else:
                    # Interleaved values: input sample n is items 2n and 2n+1.
                    shifted = []
                    for t in tags:
                        u = gr.tag_t()
                        u.offset, u.key, u.value = 2 * t.offset, t.key, t.value
                        shifted.append(u)
                    src = blocks.vector_source_s([0] * (2 * n), False, 1, shifted)
                # Audio ports too: a stereo pair and a mono one.
                tb, block, sinks = channelize(src, SIGNALS + ["fm:500k:@48k:wfm", "v:-300k:@16k:nfm"], kind)
                tb.run()
                self.assertEqual(len(sinks), len(SIGNALS) + 3)
                for k, sink in enumerate(sinks):
                    name, offset, rate = block.names()[k], block.offsets()[k], int(block.output_rates()[k])
                    total = len(sink.data())
                    got = {}
                    for t in sink.tags():
                        got.setdefault(pmt.symbol_to_string(t.key), []).append(t)
                    self.assertEqual([(t.offset, pmt.to_double(t.value)) for t in got["rx_rate"]],
                                     [(0, rate)], name)
                    # Input sample n is output item floor(n * rate / RATE).
                    self.assertEqual([(t.offset, pmt.to_double(t.value)) for t in got["rx_freq"]],
                                     [(0, CENTER + offset), (64_000 * rate // RATE, 200e6 + offset)], name)
                    want = [(off * rate // RATE, i) for i, off in enumerate(offsets) if off * rate // RATE < total]
                    self.assertEqual([(t.offset, pmt.to_uint64(pmt.tuple_ref(t.value, 0))) for t in got["rx_time"]],
                                     want, name)
                    # The last input sample's tag lies past the last output
                    # of every channel: it has no sample to sit on.
                    self.assertEqual(len(want), len(offsets) - 1, name)

    def test_refusals_name_the_problem(self):
        cases = [
            (dict(signals=["fm:0:64:wfm"]), "wfm needs a channel rate of at least 250000"),
            (dict(signals=["x:0:16:bw=1M"]), "bw="),
            (dict(signals=["x:5M:16"]), "lies outside the input"),
            (dict(signals=["y:0:3"]), "decimation 3 is not admissible"),
            (dict(signals=["a:0:16", "a:1k:16"]), "is given twice"),
            (dict(signals=[]), "no signals"),
            (dict(signals=["nocolon"]), "is not a signal"),
            (dict(sample_rate=2.5e6 + 0.5), "not a positive whole number"),
            (dict(input_type="float"), "is not one of complex, short, byte, ubyte"),
            (dict(absolute=True, center_freq=1e8 + 0.25), "whole number of Hz"),
            (dict(jobs=-1), "is not a number of worker threads"),
            (dict(jobs=5000), "is not a number of worker threads"),
        ]
        for change, message in cases:
            with self.subTest(**{k: str(v) for k, v in change.items()}):
                args = dict(sample_rate=RATE, center_freq=CENTER, signals=SIGNALS, jobs=1,
                            absolute=False, input_type="complex")
                args.update(change)
                with self.assertRaises(ValueError) as caught:
                    ddc.channelizer(**args)
                self.assertIn(message, str(caught.exception))

    def test_absolute_frequencies_plan_the_same_channels(self):
        relative = ddc.channelizer(RATE, CENTER, ["a:100k:16", "r:-300k:@48k"], 1)
        absolute = ddc.channelizer(RATE, CENTER, ["a:100.1M:16", "r:99.7M:@48k"], 1, True)
        self.assertEqual(relative.offsets(), absolute.offsets())
        self.assertEqual(relative.output_rates(), [125000.0, 48000.0])
        self.assertEqual(absolute.output_rates(), relative.output_rates())
        self.assertEqual(relative.delay_samples(), 1 << 23)
        self.assertGreater(relative.memory_bytes(), 0)

    def test_example_flowgraph_compiles_and_runs_headless(self):
        grc = os.environ.get("DDC_GRC_EXAMPLE")
        if not grc or shutil.which("grcc") is None:
            self.skipTest("grcc or the example flowgraph is not here")
        out = os.path.join(self.folder, "grcc")
        os.makedirs(out, exist_ok=True)
        subprocess.run(["grcc", "-o", out, grc], check=True, capture_output=True)
        scripts = [f for f in os.listdir(out) if f.endswith(".py")]
        self.assertEqual(len(scripts), 1, scripts)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        run = subprocess.run([sys.executable, os.path.join(out, scripts[0])], cwd=out, env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        # Every sample of the 12 Mi-sample stream, the final block flushed.
        sizes = {name: os.path.getsize(os.path.join(out, name)) for name in ("c1.cf32", "c2.cf32", "nb.cf32", "v.f32")}
        self.assertEqual(sizes, {"c1.cf32": (12 << 20) // 16 * 8, "c2.cf32": (12 << 20) // 64 * 8,
                                 "nb.cf32": (12 << 20) * 48_000 // 2_000_000 * 8,
                                 "v.f32": (12 << 20) * 16_000 // 2_000_000 * 4})


if __name__ == "__main__":
    gr_unittest.run(qa_channelizer)
