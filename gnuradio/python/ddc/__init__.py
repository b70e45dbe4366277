"""ddc inside GNU Radio: the channelizer block (one output port per signal)."""

# The compiled block, from the pybind11 module beside this file.
from .ddc_python import *  # noqa: F401,F403
