from typing import Any, Iterable, Iterator, Optional, Sequence, SupportsIndex, Tuple, Union, final, overload

import numpy as np
import numpy.typing as npt

__version__: str

def count(n: SupportsIndex, r: SupportsIndex) -> int: ...
@overload
def unrank(n: SupportsIndex, r: SupportsIndex, rank: SupportsIndex, *, dtype: Any = None) -> Tuple[int, ...]: ...
@overload
def unrank(
    n: SupportsIndex, r: SupportsIndex, rank: Union[Iterable[SupportsIndex], npt.NDArray[np.integer]], *, dtype: Any = None
) -> npt.NDArray[np.integer]: ...
@overload
def rank(n: SupportsIndex, combination: npt.NDArray[np.integer]) -> npt.NDArray[Any]: ...
@overload
def rank(n: SupportsIndex, combination: Iterable[SupportsIndex]) -> int: ...
def sample(
    n: SupportsIndex, r: SupportsIndex, k: SupportsIndex, seed: Any = None, *, dtype: Any = None
) -> npt.NDArray[np.integer]: ...

# Made by combinations() and tuples(); neither type is made directly.
@final
class Combinations(Iterator[npt.NDArray[np.unsignedinteger]]):
    def __init__(self, *args: Any) -> None: ...  # raises TypeError: "No constructor defined"
    def __iter__(self) -> "Combinations": ...
    def __next__(self) -> npt.NDArray[np.unsignedinteger]: ...

@final
class Tuples(Iterator[Tuple[Any, ...]]):
    def __init__(self, *args: Any) -> None: ...  # raises TypeError: cannot create instances
    def __iter__(self) -> "Tuples": ...
    def __next__(self) -> Tuple[Any, ...]: ...
    def __length_hint__(self) -> int: ...

def combinations(
    n: SupportsIndex,
    r: SupportsIndex,
    first: SupportsIndex = 0,
    last: Optional[SupportsIndex] = None,
    batch: Optional[SupportsIndex] = None,
    *,
    dtype: Any = None,
) -> Iterator[npt.NDArray[np.integer]]: ...
def tuples(
    n: SupportsIndex,
    r: SupportsIndex,
    first: SupportsIndex = 0,
    last: Optional[SupportsIndex] = None,
    pool: Optional[Sequence[Any]] = None,
) -> Tuples: ...
