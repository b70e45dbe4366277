"""ddc inside GNU Radio: the channelizer block (one output port per signal,
two for a stereo wfm one)."""

# The compiled block, from the pybind11 module beside this file.
from .ddc_python import *  # noqa: F401,F403


def port_types(signals):
    """The item type of each output port the channelizer gives for these
    signals, in port order: 'complex' for I/Q, 'float' for audio (a signal
    with a mode; wfm gives two, left and right; iq=keep adds the channel's
    I/Q after them). GRC's block file uses it; the block itself checks the
    signals."""
    types = []
    for s in signals if isinstance(signals, (list, tuple)) else []:
        fields = [f.strip().lower() for f in s.split(":")] if isinstance(s, str) else []
        # NAME:FREQ:D|@RATE[:MODE][:key=value...]
        mode = fields[3] if len(fields) > 3 and "=" not in fields[3] else ""
        if not mode:
            types.append("complex")
            continue
        types += ["float", "float"] if mode == "wfm" else ["float"]
        keep = False
        for option in fields[4:]:  # the last iq= holds
            key, _, value = option.partition("=")
            if key.strip() == "iq":
                keep = value.strip() == "keep"
        if keep:
            types.append("complex")
    return types
