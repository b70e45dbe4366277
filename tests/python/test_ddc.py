"""The ddc Python package against the ddc command: the same bytes."""
import json
import os
import subprocess
import threading

import numpy as np
import pytest

import ddc

DDC = os.environ.get("DDC_CLI", "ddc")
RATE = 10_000_000
SIGNALS = [("a", 1_234_567, 8), ("b", -2_500_001, 64)]


def _help():
    return subprocess.run([DDC, "run", "--help"], capture_output=True, text=True).stdout


TRUNCATE = ["--truncate"] if "--truncate" in _help() else []


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    """Two blocks and a bit of int16 I/Q noise plus a tone, and the command's raw outputs."""
    d = tmp_path_factory.mktemp("rec")
    rng = np.random.default_rng(5)
    n = 9_000_003
    t = np.arange(n)
    tone = 4000 * np.exp(2j * np.pi * 1_234_000 / RATE * t)
    iq = np.empty(2 * n, np.int16)
    iq[0::2] = np.round(tone.real + rng.normal(0, 300, n))
    iq[1::2] = np.round(tone.imag + rng.normal(0, 300, n))
    path = d / "in.iq"
    iq.tofile(path)
    out = d / "cmd"
    specs = [f"{name}:{f}:{dec}" for name, f, dec in SIGNALS]
    subprocess.run([DDC, "run", str(path), "--rate", str(RATE), "--iq", "--raw", "-o", str(out), "-q",
                    *TRUNCATE, *specs], check=True)
    outputs = {}
    for name, _, _ in SIGNALS:
        for candidate in (out / (name + ".cs16"), out / name):
            if candidate.exists():
                outputs[name] = candidate.read_bytes()
    return iq, outputs


def _convert(values, fmt, chunks, output="int16_truncated", signals=SIGNALS, jobs=1):
    conv = ddc.Converter(sample_rate=RATE, format=fmt, jobs=jobs)
    for name, f, dec in signals:
        conv.add(name, frequency=f, decimation=dec, output=output)
    got = {name: [] for name, _, _ in signals}
    at, i = 0, 0
    while at < len(values):
        n = chunks[i % len(chunks)]
        for name, samples in conv.feed(values[at:at + n]).items():
            got[name].append(samples)
        at += n
        i += 1
    for name, samples in conv.flush().items():
        got[name].append(samples)
    return {name: np.concatenate(parts) for name, parts in got.items()}


def test_ragged_chunks_give_the_commands_bytes(recording):
    iq, expected = recording
    got = _convert(iq, "ci16_le", [1, 3, 1000, 2**20 + 1])
    for name, _, _ in SIGNALS:
        assert got[name].tobytes() == expected[name], name


@pytest.mark.parametrize("jobs", [2, 3, 0])
def test_workers_give_the_bytes_of_one(recording, jobs):
    # Feeds return what the workers finished so far; all of it joined is the
    # command's bytes, floats too.
    iq, expected = recording
    got = _convert(iq, "ci16_le", [2**20 + 1, 7, 3 * 2**20], jobs=jobs)
    for name, _, _ in SIGNALS:
        assert got[name].tobytes() == expected[name], name
    one = _convert(iq, "ci16_le", [2**21], output="complex64")
    many = _convert(iq, "ci16_le", [2**21], output="complex64", jobs=jobs)
    for name, _, _ in SIGNALS:
        assert many[name].tobytes() == one[name].tobytes(), name
    with pytest.raises(ValueError, match="jobs must be 0"):
        ddc.Converter(sample_rate=RATE, jobs=-1)


@pytest.mark.parametrize("fmt", ["cu8", "ci8", "cf32_le", "cf64_le"])
def test_every_input_format_lands_on_the_int16_scale(recording, fmt):
    # Values every format holds exactly: multiples of 256 within 8 bits' reach.
    iq, _ = recording
    coarse = (np.clip(iq[: 2 * 3_000_000] // 256, -127, 127) * 256).astype(np.int16)
    want = _convert(coarse, "ci16_le", [2**20])
    if fmt == "cu8":
        # u stands for (u - 127.5) * 256 = 256 u - 32640: the int16 run gets those values.
        data = ((coarse.astype(np.int32) + 32640) // 256).astype(np.uint8)
        want = _convert((data.astype(np.int16) * 256 - 32640).astype(np.int16), "ci16_le", [2**20])
    elif fmt == "ci8":
        data = (coarse // 256).astype(np.int8)
    elif fmt == "cf32_le":
        data = (coarse.astype(np.float32) / 32768).view(np.complex64)
    else:
        data = (coarse.astype(np.float64) / 32768).view(np.complex128)
    got = _convert(data, fmt, [77777, 2**19])
    for name, _, _ in SIGNALS:
        assert np.array_equal(got[name], want[name]), (fmt, name)


REAL_SIGNALS = [("r", 1_000_000, 16), ("s", 3_333_333, 256)]


@pytest.mark.parametrize("fmt", ["ci16_be", "ri16_le", "ri16_be", "ru8", "ri8", "rf32_le"])
def test_the_other_formats_too(recording, fmt):
    # The same values in each format, against their ci16_le / ri16_le run.
    iq, _ = recording
    coarse = (np.clip(iq[: 2 * 3_000_000] // 256, -127, 127) * 256).astype(np.int16)
    real = not fmt.startswith("c")
    signals = REAL_SIGNALS if real else SIGNALS
    ref_fmt = "ri16_le" if real else "ci16_le"
    values = coarse
    if fmt == "ru8":
        data = ((coarse.astype(np.int32) + 32640) // 256).astype(np.uint8)
        values = (data.astype(np.int16) * 256 - 32640).astype(np.int16)
    elif fmt == "ri8":
        data = (coarse // 256).astype(np.int8)
    elif fmt == "rf32_le":
        data = coarse.astype(np.float32) / 32768
    else:
        data = coarse  # the values; the converter stores them big-endian for the _be formats
    want = _convert(values, ref_fmt, [2**20], signals=signals)
    got = _convert(data, fmt, [99999, 2**19], signals=signals)
    for name, _, _ in signals:
        assert np.array_equal(got[name], want[name]), (fmt, name)


def test_complex64_outputs_are_the_int16_scale_over_32768(recording):
    iq, _ = recording
    part = iq[: 2 * 2_000_000]
    c = _convert(part, "ci16_le", [2**20], output="complex64")
    i16 = _convert(part, "ci16_le", [2**20])
    for name, _, _ in SIGNALS:
        assert c[name].dtype == np.complex64
        ref = (i16[name][:, 0] + 1j * i16[name][:, 1]) / 32768
        assert np.max(np.abs(c[name] - ref)) <= 1.5 / 32768, name


@pytest.mark.parametrize("output,fmt", [("int16", []), ("complex64", ["--output-format", "cf32_le"])])
def test_rate_and_rounding_give_the_commands_bytes(recording, tmp_path, output, fmt):
    iq, _ = recording
    part = iq[: 2 * 3_000_000]
    path = tmp_path / "part.iq"
    part.tofile(path)
    subprocess.run([DDC, "run", str(path), "--rate", str(RATE), "--iq", "--raw", "-o", str(tmp_path / "cmd"),
                    "-q", *fmt, "a:1234567:@48k"], check=True)
    want = next(p for p in (tmp_path / "cmd" / "a.cs16", tmp_path / "cmd" / "a.cf32", tmp_path / "cmd" / "a")
                if p.exists()).read_bytes()
    conv = ddc.Converter(sample_rate=RATE)
    conv.add("a", frequency=1_234_567, rate=48_000, output=output)
    assert conv.plan("a")["decimation"] == 128 and conv.plan("a")["resampling"] == (384, 625)
    parts = [conv.feed(part[at:at + 777_777])["a"] for at in range(0, len(part), 777_777)]
    parts.append(conv.flush()["a"])
    got = np.concatenate(parts)
    assert len(got) == 3_000_000 * 48_000 // RATE
    assert got.tobytes() == want


def test_refusals_raise_value_error_with_the_reason():
    conv = ddc.Converter(sample_rate=RATE)
    with pytest.raises(ValueError, match="outside"):
        conv.add("x", frequency=4_900_000, decimation=8)
    with pytest.raises(ValueError, match="not admissible"):
        conv.add("x", frequency=0, decimation=12)
    conv.add("x", frequency=0, decimation=8)
    with pytest.raises(ValueError, match="twice"):
        conv.add("x", frequency=1000, decimation=16)
    with pytest.raises(ValueError, match="not supported"):
        ddc.Converter(sample_rate=RATE, format="cs12")
    plan = conv.plan("x")
    assert plan["centre_bin"] == 4194304 and plan["output_rate"] == 1_250_000


def test_run_on_a_sigmf_recording(recording, tmp_path):
    iq, _ = recording
    data = tmp_path / "rec.sigmf-data"
    iq[: 2 * 3_000_000].tofile(data)
    meta = {"global": {"core:datatype": "ci16_le", "core:sample_rate": RATE, "core:version": "1.0.0"},
            "captures": [{"core:sample_start": 0, "core:frequency": 100_000_000}], "annotations": []}
    (tmp_path / "rec.sigmf-meta").write_text(json.dumps(meta))
    lines = []
    result = ddc.run(tmp_path / "rec.sigmf-meta", tmp_path / "out", ["a:1234567:8", ("b", -2_500_001, 64)],
                     progress=lines.append)
    assert [r.name for r in result] == ["a", "b"]
    assert any("of the input" in line for line in lines), lines
    assert result[0].samples == 3_000_000 // 8 and result[0].rate == 1_250_000
    ref = tmp_path / "ref"
    subprocess.run([DDC, "run", str(tmp_path / "rec.sigmf-meta"), "-o", str(ref), "-q",
                    "a:1234567:8", "b:-2500001:64"], check=True)
    for r in result:
        assert open(r.path, "rb").read() == (ref / (r.name + ".sigmf-data")).read_bytes()
    with pytest.raises(ValueError, match="signal 'c'"):
        ddc.run(tmp_path / "rec.sigmf-meta", tmp_path / "out2", ["c:9M:8"])


def test_two_converters_on_two_threads_give_the_same_bytes(recording):
    iq, _ = recording
    part = iq[: 2 * 4_000_000]
    alone = _convert(part, "ci16_le", [2**20])
    results = [None, None]

    def work(k):
        results[k] = _convert(part, "ci16_le", [2**20 + k])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        for name, _, _ in SIGNALS:
            assert np.array_equal(r[name], alone[name])


def test_ctrl_c_in_run_raises_keyboard_interrupt_and_replaces_nothing(recording, tmp_path):
    import signal
    import time
    iq, _ = recording
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.sigmf-data").write_bytes(b"old")
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)

    def writer():
        with open(fifo, "wb") as f:
            f.write(iq[: 2 * 8_500_000].tobytes())  # past the first block
            time.sleep(0.5)
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(0.3)
            try:
                f.write(iq[2 * 8_500_000:].tobytes())  # the next block sees the stop
            except BrokenPipeError:
                pass

    t = threading.Thread(target=writer)
    t.start()
    with pytest.raises(KeyboardInterrupt):
        ddc.run(fifo, out, ["a:1234567:8"], rate=RATE, iq=True)
    t.join()
    assert (out / "a.sigmf-data").read_bytes() == b"old"
    assert sorted(p.name for p in out.iterdir()) == ["a.sigmf-data"]


def test_run_with_workers_gives_the_bytes_of_one(recording, tmp_path):
    iq, _ = recording
    path = tmp_path / "in.cs16"
    iq.tofile(path)
    one = ddc.run(path, tmp_path / "j1", ["a:1234567:8"], rate=RATE, jobs=1)
    three = ddc.run(path, tmp_path / "j3", ["a:1234567:8"], rate=RATE, jobs=3)
    assert open(one[0].path, "rb").read() == open(three[0].path, "rb").read()


def test_modes_give_the_commands_audio_as_float32(tmp_path):
    # nfm at 48 kS/s from a 480 kS/s recording: the module's frames are the
    # command's WAV (float) samples, chunk by chunk or whole.
    fs, n = 480_000, 480_000
    t = np.arange(n) / fs
    x = 0.1 * np.exp(1j * (2 * np.pi * 50e3 * t + 2.5 * np.sin(2 * np.pi * 1000 * t)))  # 2.5 kHz deviation
    rec = tmp_path / "rec.cf32"
    x.astype(np.complex64).tofile(rec)
    conv = ddc.Converter(fs, format="cf32_le")
    conv.add("ch", 50_000, rate=48_000, mode="nfm")
    conv.add("st", 0, rate=48_000, mode="wfm")
    parts = [conv.feed(x[i:i + 100_000].astype(np.complex64)) for i in range(0, n, 100_000)] + [conv.flush()]
    audio = np.concatenate([p["ch"] for p in parts])
    stereo = np.concatenate([p["st"] for p in parts])
    assert audio.dtype == np.float32 and audio.shape == (48_000,)
    assert stereo.shape == (48_000, 2)
    out = tmp_path / "out"
    subprocess.run([DDC, "run", str(rec), "--rate", "480k", "ch:50k:@48k:nfm", "-o", str(out), "-q",
                    "--audio-format", "f32"], check=True)
    from scipy.io import wavfile
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        rate, wav = wavfile.read(out / "ch.wav")
    assert rate == 48_000
    # The command's channel runs at 16 kS/s, the module's at 48 kS/s: the
    # same tone at the same level, not the same bits.
    core = slice(4800, -4800)
    assert abs(np.std(audio[core]) - np.std(wav[core])) < 0.01
    assert abs(np.std(audio[core]) - 0.5 / np.sqrt(2)) < 0.01
    with pytest.raises(ValueError, match="mode 'fm' is not known"):
        conv2 = ddc.Converter(fs, format="cf32_le")
        conv2.add("x", 0, rate=48_000, mode="fm")
