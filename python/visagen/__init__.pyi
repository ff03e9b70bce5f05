from typing import Iterable, Optional, Tuple, Union

_BytesLike = Union[bytes, bytearray, memoryview]
Value = Union[str, _BytesLike, int, float, bool, None]
Colour = Union[str, Tuple[int, int, int], Tuple[int, int, int, int], None]

MAX_SIZE: int
MAX_PNG_SIZE: int
MAX_WEBP_SIZE: int
library_version: str
__version__: str

def svg(
    value: Value,
    size: int = 200,
    *,
    color_saturation: float = 0.5,
    grayscale_saturation: float = 0.0,
    color_lightness: Tuple[float, float] = (0.4, 0.8),
    grayscale_lightness: Tuple[float, float] = (0.3, 0.9),
    hues: Iterable[float] = (),
    background: Colour = None,
    icon_padding: float = 0.08,
    antialias: bool = False,
) -> str: ...
def png(
    value: Value,
    size: int = 200,
    *,
    color_saturation: float = 0.5,
    grayscale_saturation: float = 0.0,
    color_lightness: Tuple[float, float] = (0.4, 0.8),
    grayscale_lightness: Tuple[float, float] = (0.3, 0.9),
    hues: Iterable[float] = (),
    background: Colour = None,
    icon_padding: float = 0.08,
    antialias: bool = False,
) -> bytes: ...
def webp(
    value: Value,
    size: int = 200,
    *,
    color_saturation: float = 0.5,
    grayscale_saturation: float = 0.0,
    color_lightness: Tuple[float, float] = (0.4, 0.8),
    grayscale_lightness: Tuple[float, float] = (0.3, 0.9),
    hues: Iterable[float] = (),
    background: Colour = None,
    icon_padding: float = 0.08,
    antialias: bool = False,
) -> bytes: ...
def hash(value: Value) -> str: ...
