"""Digital down-conversion: cut narrowband channels out of a wideband recording.

Two ways in:

* :class:`Converter` for samples already in memory or arriving live: numpy
  arrays of any length in, complex64 (or int16) arrays of every channel out.
* :func:`run` for recordings on disk: the ``ddc run`` command's whole job
  (input formats, SigMF metadata, outputs, threads), with a summary back.
* :func:`survey` to see what is in a recording first: the detected signals
  and the arrays behind the waterfall (``ddc survey``).
"""
from __future__ import annotations

import json
import os
import tempfile
from dataclasses import dataclass
from typing import Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from ._ddc import Converter, __version__, _run_command, _survey_command

__all__ = ["Converter", "ChannelResult", "Detection", "SurveyResult", "run", "survey", "__version__"]


@dataclass
class ChannelResult:
    """What :func:`run` wrote for one signal."""

    name: str
    path: str
    samples: int
    rate: Optional[float]


SignalSpec = Union[str, Tuple[str, int, int], Mapping[str, object]]


def _signal_text(s: SignalSpec) -> str:
    if isinstance(s, str):
        return s
    if isinstance(s, Mapping):
        name, freq = s["name"], s["frequency"]
        if "rate" in s:
            return f"{name}:{freq}:@{s['rate']}"
        return f"{name}:{freq}:{s['decimation']}"
    name, freq, dec = s
    return f"{name}:{freq}:{dec}"


def _option_args(options: Mapping[str, object]) -> List[str]:
    args: List[str] = []
    for key, value in options.items():
        flag = "--" + key.replace("_", "-")
        if value is None or value is False:
            continue
        if value is True:
            args.append(flag)
        elif isinstance(value, (list, tuple)):
            for v in value:
                args += [flag, str(v)]
        else:
            args += [flag, str(value)]
    return args


_SAMPLE_BYTES = {"ci16_le": 4, "ci16": 4, "cf32_le": 8, "cf32": 8}


def _summary(output_dir: str, signal_texts: Sequence[str]) -> List[ChannelResult]:
    results = []
    for text in signal_texts:
        name = text.split(":", 1)[0]
        meta = os.path.join(output_dir, name + ".sigmf-meta")
        if os.path.exists(meta):
            with open(meta, encoding="utf-8") as f:
                doc = json.load(f)
            glob = doc.get("global", {})
            data = os.path.join(output_dir, name + ".sigmf-data")
            size = os.path.getsize(data) if os.path.exists(data) else 0
            per = _SAMPLE_BYTES.get(glob.get("core:datatype", "ci16_le"), 4)
            results.append(ChannelResult(name, data, size // per, glob.get("core:sample_rate")))
            continue
        for ext, per in ((".cs16", 4), (".cf32", 8), ("", 4)):
            path = os.path.join(output_dir, name + ext)
            if os.path.isfile(path):
                results.append(ChannelResult(name, path, os.path.getsize(path) // per, None))
                break
    return results


def run(
    input: Union[str, os.PathLike],
    output_dir: Union[str, os.PathLike],
    signals: Iterable[SignalSpec],
    progress: Optional[Callable[[str], None]] = None,
    **options: object,
) -> List[ChannelResult]:
    """Runs ``ddc run INPUT -o OUTPUT_DIR SIGNAL... --OPTION VALUE...``.

    signals: ``"NAME:FREQ:D"`` strings, ``(name, frequency, decimation)``
    tuples or ``{"name", "frequency", "decimation"}`` mappings.
    options: the command's options by name, ``rate=10_000_000``, ``iq=True``,
    ``raw=True``, ``absolute=True``, ``job="job.json"`` ... (``True`` gives the
    bare flag, lists repeat it).
    progress: called, while the run goes on, with each progress line the
    command prints (``--progress plain``: every few seconds and at the end).

    Returns one :class:`ChannelResult` per signal. A refusal raises
    ``ValueError`` with the command's message; a failed run ``RuntimeError``;
    Ctrl-C stops the run at the next block, leaves every earlier output as it
    was (the command's rule) and raises ``KeyboardInterrupt``.
    """
    texts = [_signal_text(s) for s in signals]
    args = ["run", os.fspath(input), "-o", os.fspath(output_dir)]
    args += _option_args(options)
    if progress is not None:
        args += ["--progress", "plain"]
    else:
        args += ["--quiet"]
    args += ["--"] + texts if any(t.startswith("-") for t in texts) else texts
    def lines(line: str) -> None:
        if progress is not None and "ddc: " in line and "error:" not in line and "warning:" not in line:
            progress(line)

    code, out, err = _run_command(args, lines if progress is not None else None)
    message = "\n".join(l for l in err.splitlines() if "error:" in l) or err.strip() or out.strip()
    if code in (130, 143):  # stopped by SIGINT or SIGTERM: the outputs are as the command leaves them
        raise KeyboardInterrupt(err.strip())
    if code == 2:
        raise ValueError(message)
    if code != 0:
        raise RuntimeError(message)
    return _summary(os.fspath(output_dir), texts)


@dataclass
class Detection:
    """A signal :func:`survey` found. Frequencies in Hz (offsets from the
    centre for I/Q input), levels in dB over the noise floor, times in
    seconds from the start."""

    centre: float
    bandwidth: float  # holding 99 % of its power above the floor
    low: float
    high: float
    peak_db: float
    mean_db: float
    fraction: float  # of the rows it is present in
    first: float
    last: float


@dataclass
class SurveyResult:
    """What :func:`survey` saw: the detections and the picture's arrays.

    ``row_mean`` and ``row_peak`` are rows x columns of power (linear, int16
    full scale = 1) over each row's time: the mean, and the highest
    short-term value (a short burst keeps its level). ``mean``, ``peak`` and
    ``floor`` are per column over the whole recording; ``frequencies`` the
    columns' centres in Hz; each row stands for ``row_seconds``.
    """

    detections: List[Detection]
    sample_rate: int
    is_iq: bool
    seconds: float
    row_seconds: float
    frequencies: "object"
    row_mean: "object"
    row_peak: "object"
    mean: "object"
    peak: "object"
    floor: "object"
    output_dir: Optional[str]


def survey(
    input: Union[str, os.PathLike],
    output_dir: Optional[Union[str, os.PathLike]] = None,
    progress: Optional[Callable[[str], None]] = None,
    **options: object,
) -> SurveyResult:
    """Runs ``ddc survey INPUT -o OUTPUT_DIR --OPTION VALUE...``.

    options: the command's options by name: ``rate=10_000_000``,
    ``format="cu8"``, ``threshold=6``, ``resolution="10ms"``, ``jobs=4``,
    ``width=1600`` ... Without output_dir the files (waterfall.png,
    survey.html, survey.json, ...) go to a temporary directory that is
    removed afterwards, and only the arrays come back.

    A refusal raises ``ValueError`` with the command's message; a failed run
    ``RuntimeError``; Ctrl-C ``KeyboardInterrupt``.
    """
    def go(out_dir: str) -> SurveyResult:
        args = ["survey", os.fspath(input), "-o", out_dir] + _option_args(options)
        args += ["--progress", "plain"] if progress is not None else ["--quiet"]

        def lines(line: str) -> None:
            if progress is not None and "ddc: " in line and "error:" not in line and "warning:" not in line:
                progress(line)

        code, out, err, arrays = _survey_command(args, lines if progress is not None else None)
        message = "\n".join(l for l in err.splitlines() if "error:" in l) or err.strip() or out.strip()
        if code in (130, 143):
            raise KeyboardInterrupt(err.strip())
        if code == 2:
            raise ValueError(message)
        if code != 0 or arrays is None:
            raise RuntimeError(message)
        found = [Detection(**d) for d in arrays.pop("detections")]
        return SurveyResult(detections=found, output_dir=os.fspath(output_dir) if output_dir else None, **arrays)

    if output_dir is not None:
        return go(os.fspath(output_dir))
    with tempfile.TemporaryDirectory(prefix="ddc-survey-") as tmp:
        return go(tmp)
