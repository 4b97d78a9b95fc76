from typing import Iterable, Iterator, Optional, SupportsIndex, Tuple

import numpy as np
import numpy.typing as npt

__version__: str

def count(n: SupportsIndex, r: SupportsIndex) -> int: ...
def unrank(n: SupportsIndex, r: SupportsIndex, rank: SupportsIndex) -> Tuple[int, ...]: ...
def rank(n: SupportsIndex, combination: Iterable[SupportsIndex]) -> int: ...

class Combinations(Iterator[npt.NDArray[np.unsignedinteger]]):
    def __iter__(self) -> "Combinations": ...
    def __next__(self) -> npt.NDArray[np.unsignedinteger]: ...

def combinations(
    n: SupportsIndex,
    r: SupportsIndex,
    first: SupportsIndex = 0,
    last: Optional[SupportsIndex] = None,
    batch: SupportsIndex = 65536,
) -> Combinations: ...
