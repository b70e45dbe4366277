from typing import Callable, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

class Converter:
    """Streaming conversion of samples already in memory."""

    def __init__(self, sample_rate: int, format: str = "ci16_le", jobs: Optional[int] = 1) -> None: ...
    def add(
        self,
        name: str,
        frequency: int,
        decimation: Optional[int] = None,
        rate: Optional[int] = None,
        output: str = "complex64",
        mode: Optional[str] = None,
    ) -> None: ...
    def feed(self, chunk: npt.ArrayLike) -> Dict[str, np.ndarray]: ...
    def flush(self) -> Dict[str, np.ndarray]: ...
    def plan(self, name: str) -> Dict[str, Union[int, float, Tuple[float, float]]]: ...
    @property
    def sample_rate(self) -> int: ...
    @property
    def format(self) -> str: ...

def _run_command(args: List[str], lines: Optional[Callable[[str], None]] = None) -> Tuple[int, str, str]: ...
