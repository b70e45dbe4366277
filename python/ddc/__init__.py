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

import os
import tempfile
import warnings
from dataclasses import dataclass
from typing import Callable, Iterable, List, Mapping, Optional, Tuple, Union

from ._ddc import Converter, __version__, _run, _survey

__all__ = ["Converter", "ChannelResult", "Detection", "SurveyResult", "run", "survey", "__version__"]


@dataclass
class ChannelResult:
    """What :func:`run` wrote for one signal."""

    name: str
    path: str
    samples: int
    rate: float
    meta_path: Optional[str] = None


SignalSpec = Union[str, Tuple[str, object, object], Mapping[str, object]]


def _field(value: object, what: str) -> str:
    # Every field goes to the command's own parser as the text the command
    # line would give; True is no number there.
    if isinstance(value, bool) or not isinstance(value, (int, float, str)):
        raise TypeError(f"a signal's {what} is a number or a string such as '1.2M', not {value!r}")
    return str(value)


def _signal_fields(s: SignalSpec) -> Union[str, Tuple[str, ...]]:
    if isinstance(s, str):
        return s
    if isinstance(s, Mapping):
        unknown = set(s) - {"name", "frequency", "decimation", "rate"}
        if unknown:
            raise TypeError(f"a signal has no field {sorted(unknown)[0]!r} (name, frequency, decimation or rate)")
        if ("rate" in s) == ("decimation" in s):
            raise ValueError(f"signal {s.get('name')!r}: give decimation or rate, not both or neither")
        factor = "@" + _field(s["rate"], "rate") if "rate" in s else _field(s["decimation"], "decimation")
        return (str(s["name"]), _field(s["frequency"], "frequency"), factor)
    name, freq, dec, *more = s  # then the mode and key=value options, as text
    return (str(name), _field(freq, "frequency"), _field(dec, "decimation"), *(str(m) for m in more))


def run(
    input: Union[str, os.PathLike],
    output_dir: Union[str, os.PathLike],
    signals: Iterable[SignalSpec],
    progress: Optional[Callable[[str], None]] = None,
    **options: object,
) -> List[ChannelResult]:
    """Runs what ``ddc run INPUT -o OUTPUT_DIR SIGNAL... --OPTION VALUE...`` runs.

    The same planning and execution as the command, called directly.
    signals: ``"NAME:FREQ:D"`` or ``"NAME:FREQ:@RATE"`` strings,
    ``(name, frequency, decimation)`` tuples or ``{"name", "frequency",
    "decimation" | "rate"}`` mappings (frequencies and factors as numbers or
    as the command's text, ``"-250k"``).
    options: the command's options by name, ``rate=10_000_000``, ``iq=True``,
    ``raw=True``, ``absolute=True``, ``job="job.json"``, ``jobs=4`` ...
    progress: called, while the run goes on, with each progress line the
    command prints with ``--progress plain`` (every few seconds and at the
    end). If it raises, the run stops, nothing is replaced, and its exception
    is raised again.

    Returns one :class:`ChannelResult` per signal: the file written, its
    sample count and rate, and its metadata file (None with ``raw=True``).
    A refusal raises ``ValueError`` with the command's message (one line per
    problem); a failed run ``RuntimeError``; Ctrl-C stops the run at the next
    block, leaves every earlier output as it was (the command's rule) and
    raises ``KeyboardInterrupt``. Float input values that were not finite
    give a ``RuntimeWarning`` with their count.
    """
    fields = [_signal_fields(s) for s in signals]
    report = _run(os.fspath(input), os.fspath(output_dir), fields, dict(options), progress)
    if report["non_finite"]:
        warnings.warn(
            f"{report['non_finite']} input values were not finite (NaN or infinity) or beyond the float range: "
            "they went in as 0",
            RuntimeWarning,
            stacklevel=2,
        )
    return [ChannelResult(c["name"], c["path"], c["samples"], c["rate"], c["meta_path"]) for c in report["channels"]]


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
    fraction: float  # of the recording's time it is present (its rows, by their samples)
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
    """Runs what ``ddc survey INPUT -o OUTPUT_DIR --OPTION VALUE...`` runs.

    options: the command's options by name: ``rate=10_000_000``,
    ``format="cu8"``, ``threshold=6``, ``resolution="10ms"``, ``jobs=4``,
    ``width=1600`` ... Without output_dir the files (waterfall.png,
    survey.html, survey.json, ...) go to a temporary directory that is
    removed afterwards, and only the arrays come back.

    A refusal raises ``ValueError`` with the command's messages (every
    problem, one line each); a failed run ``RuntimeError``; Ctrl-C
    ``KeyboardInterrupt``. An exception from ``progress`` stops the survey
    at the next block (nothing is written) and is raised.
    """
    def go(out_dir: str) -> SurveyResult:
        arrays = _survey(os.fspath(input), out_dir, dict(options), progress)
        found = [Detection(**d) for d in arrays.pop("detections")]
        return SurveyResult(detections=found, output_dir=os.fspath(output_dir) if output_dir else None, **arrays)

    if output_dir is not None:
        return go(os.fspath(output_dir))
    with tempfile.TemporaryDirectory(prefix="ddc-survey-") as tmp:
        return go(tmp)
