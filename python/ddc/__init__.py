"""Digital down-conversion: cut narrowband channels out of a wideband recording.

Two ways in:

* :class:`Converter` for samples already in memory or arriving live: numpy
  arrays of any length in, complex64 (or int16) arrays of every channel out.
* :func:`run` for recordings on disk: the ``ddc run`` command's whole job
  (input formats, SigMF metadata, outputs, threads), with a summary back.
"""
from __future__ import annotations

import os
import warnings
from dataclasses import dataclass
from typing import Callable, Iterable, List, Mapping, Optional, Tuple, Union

from ._ddc import Converter, __version__, _run

__all__ = ["Converter", "ChannelResult", "run", "__version__"]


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
