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


# --- arrays that are not the format's element type --------------------------

def _one_channel(values, fmt):
    conv = ddc.Converter(sample_rate=RATE, format=fmt)
    conv.add("a", frequency=1_234_567, decimation=8, output="int16")
    parts = [conv.feed(values)["a"], conv.flush()["a"]]
    return np.concatenate(parts)


def test_complex_arrays_are_iq_pairs_of_a_complex_format(recording):
    iq, _ = recording
    part = iq[: 2 * 1_000_000]
    want = _one_channel(part, "ci16_le")
    pairs = (part[0::2] + 1j * part[1::2]).astype(np.complex64)
    assert np.array_equal(_one_channel(pairs, "ci16_le"), want)
    assert np.array_equal(_one_channel(pairs.astype(np.complex128), "ci16_le"), want)
    # The float formats take them at their own precision, not reinterpreted.
    scaled = pairs / 32768
    assert np.array_equal(_one_channel(scaled.astype(np.complex128), "cf32_le"),
                          _one_channel(scaled.astype(np.complex64), "cf32_le"))
    with pytest.raises(ValueError, match="complex array cannot be fed as ri16_le"):
        _one_channel(pairs, "ri16_le")


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32])
def test_values_beyond_an_integer_format_saturate_with_a_count(recording, dtype):
    iq, _ = recording
    part = iq[: 2 * 1_000_000].astype(dtype)
    part[:10] = 40_000
    part[10:15] = -1e5
    clipped = np.clip(part, -32768, 32767).astype(np.int16)
    with pytest.warns(RuntimeWarning, match="15 input values were beyond the ci16_le range"):
        got = _one_channel(part, "ci16_le")
    assert np.array_equal(got, _one_channel(clipped, "ci16_le"))


def test_non_finite_floats_into_an_integer_format_go_in_as_zero(recording):
    iq, _ = recording
    part = iq[: 2 * 1_000_000].astype(np.float32)
    part[[3, 7]] = [np.nan, np.inf]
    zeroed = part.copy()
    zeroed[[3, 7]] = 0
    with pytest.warns(RuntimeWarning, match="2 input values were not finite"):
        got = _one_channel(part, "ci16_le")
    assert np.array_equal(got, _one_channel(zeroed.astype(np.int16), "ci16_le"))


def test_one_converter_fed_from_two_threads_refuses_the_second(recording):
    iq, _ = recording
    conv = ddc.Converter(sample_rate=RATE)
    conv.add("a", frequency=1_234_567, decimation=8)
    chunk = iq[: 2 * 3_000_000]
    errors = []

    def work():
        for _ in range(8):
            try:
                conv.feed(chunk)
            except RuntimeError as e:
                errors.append(str(e))

    threads = [threading.Thread(target=work) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors and all("busy on another thread" in e for e in errors), errors
    conv.flush()


# --- a channel's arguments as the command takes them --------------------------

def test_plan_of_a_rate_channel_is_the_commands_passband():
    conv = ddc.Converter(sample_rate=RATE)
    conv.add("r", frequency=1_000_000, rate=48_000)
    conv.add("d", frequency=0, decimation=8)
    assert conv.plan("r")["passband_hz"] == (980_800, 1_019_200)
    assert conv.plan("d")["passband_hz"] == (-500_000, 500_000)


def _command_error(tmp_path, signal):
    rec = tmp_path / "rec.cs16"
    np.zeros(2000, np.int16).tofile(rec)
    done = subprocess.run([DDC, "run", str(rec), "--rate", str(RATE), "--iq", "-o", str(tmp_path / "o"), signal],
                          capture_output=True, text=True, env={**os.environ, "LC_ALL": "C"})
    assert done.returncode == 2
    return done.stderr.strip().removeprefix("ddc: error: ")


@pytest.mark.parametrize("rate", [1, 10**9])
def test_unreachable_rates_give_the_commands_reason(tmp_path, rate):
    conv = ddc.Converter(sample_rate=RATE)
    with pytest.raises(ValueError) as refused:
        conv.add("a", frequency=0, rate=rate)
    assert str(refused.value) == _command_error(tmp_path, f"a:0:@{rate}")


@pytest.mark.parametrize("decimation", [8.0, 2**31, 2**40, -2**40, True, "8"])
def test_decimations_that_are_no_int32_raise_value_error(decimation):
    conv = ddc.Converter(sample_rate=RATE)
    with pytest.raises(ValueError, match="decimation"):
        conv.add("a", frequency=0, decimation=decimation)
    conv.add("a", frequency=0, decimation=np.int64(8))  # numpy's integers are whole numbers


# --- run(): what the run itself reports ---------------------------------------

class _Stop(Exception):
    pass


def test_a_progress_callback_that_raises_stops_the_run(recording, tmp_path):
    iq, _ = recording
    path = tmp_path / "in.cs16"
    iq[: 2 * 1_000_000].tofile(path)
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.sigmf-data").write_bytes(b"old")

    def progress(line):
        raise _Stop(line)

    with pytest.raises(_Stop):
        ddc.run(path, out, ["a:1234567:8"], rate=RATE, progress=progress)
    assert sorted(p.name for p in out.iterdir()) == ["a.sigmf-data"]
    assert (out / "a.sigmf-data").read_bytes() == b"old"


def test_run_reports_the_files_it_wrote(recording, tmp_path):
    iq, _ = recording
    path = tmp_path / "in.cs16"
    iq[: 2 * 1_000_000].tofile(path)
    out = tmp_path / "out"
    sigmf = ddc.run(path, out, ["a:1234567:8"], rate=RATE)
    assert sigmf[0].path == str(out / "a.sigmf-data")
    # Raw into the same directory: the new files, not the SigMF ones still there.
    raw = ddc.run(path, out, ["a:1234567:8", {"name": "b", "frequency": "-2.5M", "rate": 48_000}],
                  rate=RATE, raw=True)
    assert [(r.name, r.path) for r in raw] == [("a", str(out / "a.cs16")), ("b", str(out / "b.cs16"))]
    assert sigmf[0].meta_path == str(out / "a.sigmf-meta") and raw[0].meta_path is None
    assert raw[0].samples == os.path.getsize(out / "a.cs16") // 4 == 1_000_000 // 8
    assert raw[1].rate == 48_000 and raw[1].samples == 1_000_000 * 48_000 // RATE


@pytest.mark.parametrize("signal", ["a:b:1234567:8", ("a:b", 1_234_567, 8), {"name": "a:b", "frequency": 1_234_567,
                                                                            "decimation": 8}])
def test_a_name_with_colons_is_refused_in_every_form(recording, tmp_path, signal):
    # No form guesses where a name ends: ':' separates the fields (and is no
    # file name on Windows), so the name is refused and nothing is written.
    iq, _ = recording
    path = tmp_path / "in.cs16"
    iq[: 2 * 1_000_000].tofile(path)
    with pytest.raises(ValueError, match="cannot hold ':'"):
        ddc.run(path, tmp_path / "out", [signal], rate=RATE)
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())


def test_run_refusals_carry_the_commands_lines(tmp_path):
    rec = tmp_path / "rec.cs16"
    np.zeros(2000, np.int16).tofile(rec)
    with pytest.raises(ValueError) as refused:
        ddc.run(rec, tmp_path / "o", ["a:0:12", ("b", "9M", 8)], rate=RATE)
    assert str(refused.value).splitlines() == _command_error(tmp_path, "a:0:12").splitlines()[:1] + [
        line.removeprefix("ddc: error: ") for line in subprocess.run(
            [DDC, "run", str(rec), "--rate", str(RATE), "-o", str(tmp_path / "o"), "a:0:12", "b:9M:8"],
            capture_output=True, text=True).stderr.strip().splitlines()][1:]
    # A signal whose fields do not parse is that one problem, as on the command line.
    with pytest.raises(ValueError) as refused:
        ddc.run(rec, tmp_path / "o", [("b", "9x", 8)], rate=RATE)
    assert str(refused.value) == _command_error(tmp_path, "b:9x:8")
    with pytest.raises(TypeError, match="no option 'rat'"):
        ddc.run(rec, tmp_path / "o", ["a:0:8"], rat=RATE)


def _wav_f32(path):
    from scipy.io import wavfile
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the INFO chunk
        return wavfile.read(path)


def test_modes_give_the_commands_audio_bits_as_float32(tmp_path):
    # From a 480 kS/s recording: the module's frames, chunk by chunk, are the
    # command's WAV (float) samples bit for bit, for a channel the command
    # runs below the audio rate (nfm @48k at 16 kS/s), one above it (wfm) and
    # one at a factor (am at 480k / 32).
    fs, n = 480_000, 480_000
    t = np.arange(n) / fs
    rng = np.random.default_rng(3)
    x = 0.1 * np.exp(1j * (2 * np.pi * 50e3 * t + 2.5 * np.sin(2 * np.pi * 1000 * t)))  # 2.5 kHz deviation
    x += 0.05 * (1 + 0.5 * np.sin(2 * np.pi * 700 * t)) * np.exp(2j * np.pi * -100e3 * t)
    x += 0.01 * (rng.normal(size=n) + 1j * rng.normal(size=n))
    rec = tmp_path / "rec.cf32"
    x.astype(np.complex64).tofile(rec)
    signals = [("ch", 50_000, dict(rate=48_000, mode="nfm:deemph=75u")),
               ("st", 0, dict(rate=48_000, mode="wfm")),
               ("am", -100_000, dict(decimation=32, mode="am:sq=-30dBFS"))]
    conv = ddc.Converter(fs, format="cf32_le", jobs=2)
    for name, f, kw in signals:
        conv.add(name, f, **kw)
    parts = [conv.feed(x[i:i + 100_000].astype(np.complex64)) for i in range(0, n, 100_000)] + [conv.flush()]
    got = {name: np.concatenate([p[name] for p in parts]) for name, _, _ in signals}
    assert got["ch"].dtype == np.float32 and got["ch"].shape == (48_000,)
    assert got["st"].shape == (48_000, 2)
    assert got["am"].shape == (15_000,)
    out = tmp_path / "out"
    subprocess.run([DDC, "run", str(rec), "--rate", "480k", "ch:50k:@48k:nfm:deemph=75u", "st:0:@48k:wfm",
                    "am:-100k:32:am:sq=-30dBFS", "-o", str(out), "-q", "--audio-format", "f32"], check=True)
    for name, _, _ in signals:
        rate, wav = _wav_f32(out / (name + ".wav"))
        if name == "st":  # no pilot: the command writes (L + R) / 2 in one channel
            want = got[name].mean(axis=1, dtype=np.float32)
            assert np.array_equal(got[name][:, 0], got[name][:, 1])
        else:
            want = got[name]
        assert rate == (15_000 if name == "am" else 48_000)
        assert wav.dtype == np.float32 and wav.shape == want.shape, name
        assert np.array_equal(wav, want), (name, np.flatnonzero(wav != want)[:5])
    assert abs(np.std(got["ch"][4800:-4800]) - 0.5 / np.sqrt(2) * 0.905) < 0.02  # 1 kHz through 75 us
    with pytest.raises(ValueError, match="mode 'fm' is not known"):
        conv2 = ddc.Converter(fs, format="cf32_le")
        conv2.add("x", 0, rate=48_000, mode="fm")
    with pytest.raises(ValueError, match="iq=keep writes files"):
        ddc.Converter(fs, format="cf32_le").add("x", 0, rate=48_000, mode="nfm:iq=keep")


def test_survey_returns_the_detections_and_the_pictures_arrays(tmp_path):
    # Two carriers and a 100 kHz band of noise over white noise, 2 s at 2 MS/s (I/Q).
    rate, n = 2_000_000, 4_000_000
    rng = np.random.default_rng(7)
    t = np.arange(n) / rate
    x = rng.normal(0, 300, n) + 1j * rng.normal(0, 300, n)
    x += 400 * np.exp(2j * np.pi * -300e3 * t) + 200 * np.exp(2j * np.pi * 450e3 * t)
    spectrum = np.zeros(n, complex)
    lines = np.arange(int(150e3 * n / rate), int(250e3 * n / rate))  # 150 .. 250 kHz
    spectrum[lines] = np.exp(2j * np.pi * rng.random(lines.size)) * 300 * 3
    x += np.fft.ifft(spectrum) * np.sqrt(n)
    values = np.empty(2 * n, np.int16)
    values[0::2], values[1::2] = np.round(x.real), np.round(x.imag)
    path = tmp_path / "rec.cs16"
    values.tofile(path)

    result = ddc.survey(path, tmp_path / "out", rate=rate, format="ci16_le", jobs=2)
    centres = sorted(d.centre for d in result.detections)
    assert len(centres) == 3, centres
    for got, want in zip(centres, [-300e3, 200e3, 450e3]):
        assert abs(got - want) < 1000
    band = min(result.detections, key=lambda d: abs(d.centre - 200e3))
    assert abs(band.bandwidth - 99e3) < 0.25 * 99e3
    assert result.row_mean.shape == result.row_peak.shape == (result.row_mean.shape[0], result.frequencies.size)
    assert np.all(result.row_peak >= result.row_mean * 0.999)
    assert result.mean.shape == result.floor.shape == result.frequencies.shape
    assert (tmp_path / "out" / "waterfall.png").stat().st_size > 0
    with open(tmp_path / "out" / "survey.json", encoding="utf-8") as f:
        assert len(json.load(f)["signals"]) == 3

    with pytest.raises(ValueError, match="threshold"):
        ddc.survey(path, rate=rate, format="ci16_le", threshold=-1)


def test_survey_options_and_progress_reach_the_caller(tmp_path):
    path = tmp_path / "tone.cs16"
    t = np.arange(1 << 18)
    x = 4000 * np.exp(2j * np.pi * 0.1 * t)
    values = np.empty(2 * t.size, np.int16)
    values[0::2], values[1::2] = np.round(x.real), np.round(x.imag)
    values.tofile(path)

    lines = []
    ddc.survey(path, rate=1_000_000, format="ci16_le", progress=lines.append)
    assert lines and all(not l.startswith("ddc: error") for l in lines)
    assert "100.0%" in lines[-1]

    with pytest.raises(TypeError, match="no option 'bogus'"):
        ddc.survey(path, rate=1_000_000, format="ci16_le", bogus=1)
    with pytest.raises(TypeError, match="threshold is a number"):
        ddc.survey(path, rate=1_000_000, format="ci16_le", threshold="high")
    with pytest.raises(ValueError, match="picture's size"):
        ddc.survey(path, rate=1_000_000, format="ci16_le", width=10)

    def refuse(line):
        raise KeyError("from the callback")

    # The callable's exception stops the survey where it is: nothing is written.
    with pytest.raises(KeyError, match="from the callback"):
        ddc.survey(path, tmp_path / "stopped", rate=1_000_000, format="ci16_le", progress=refuse)
    assert not (tmp_path / "stopped" / "survey.html").exists()
    assert not (tmp_path / "stopped" / "waterfall.png").exists()

    # Every refusal at once, one line each, from the survey's own list.
    with pytest.raises(ValueError) as refused:
        ddc.survey(path, rate=1_000_000, format="ci16_le", threshold=0, resolution="soon")
    message = str(refused.value).splitlines()
    assert len(message) == 2, message
    assert message[0].startswith("--threshold") and "not a duration" in message[1]
