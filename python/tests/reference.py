"""The committed reference of pictures (tests/data/reference.txt), read for
the Python package's tests, and the digest of a PNG's header and pixels as
the reference takes it: decoded here with zlib, independently of the library.
"""

import hashlib
import math
import struct
import zlib
from dataclasses import dataclass, field
from pathlib import Path

REFERENCE = Path(__file__).resolve().parents[2] / "tests" / "data" / "reference.txt"

INTEGER_KINDS = {"int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"}
FLOAT_KINDS = {"double", "float"}  # Python has no 32-bit float: the same text as a double


@dataclass
class Case:
    line: str
    values: list  # the Python values that must draw this case (str and bytes for a text)
    size: int
    style: dict = field(default_factory=dict)
    hash: str = ""
    svg: str = ""
    png: str = ""


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] == "%":
            out.append(int(text[i + 1 : i + 3], 16))
            i += 3
        else:
            out += text[i].encode()
            i += 1
    return bytes(out)


def text_values(data):
    """A text case as bytes and, when it is UTF-8, as str too."""
    try:
        return [data, data.decode("utf-8")]
    except UnicodeDecodeError:
        return [data]


SPECIAL_FLOATS = {"NaN": math.nan, "+Inf": math.inf, "-Inf": -math.inf}


def float_value(text):
    return SPECIAL_FLOATS[text] if text in SPECIAL_FLOATS else float(text)


def values(spec):
    if spec == "absent":
        return [None]
    kind, _, rest = spec.partition(":")
    if kind == "text":
        return text_values(unescape(rest))
    if kind == "repeat":
        count, _, unit = rest.partition(":")
        return text_values(unescape(unit) * int(count))
    if kind in INTEGER_KINDS:
        return [int(rest)]
    if kind == "bool":
        return [rest == "true"]
    if kind in FLOAT_KINDS:
        return [float_value(rest)]
    raise ValueError(f"unknown value kind in the reference: {spec}")


def pair(text):
    low, high = text.split("/")
    return (float(low), float(high))


STYLE_KEYS = {
    "cs": ("color_saturation", float),
    "gs": ("grayscale_saturation", float),
    "cl": ("color_lightness", pair),
    "gl": ("grayscale_lightness", pair),
    "hues": ("hues", lambda t: [float(h) for h in t.split("/")]),
    "bg": ("background", lambda t: "#" + t),
    "pad": ("icon_padding", float),
    "aa": ("antialias", lambda t: {"1": True}[t]),
}


def style(spec):
    if spec == "-":
        return {}
    keywords = {}
    for item in spec.split(","):
        key, _, text = item.partition("=")
        name, parse = STYLE_KEYS[key]
        keywords[name] = parse(text)
    return keywords


def cases():
    result = []
    for line in REFERENCE.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        spec, size, style_spec, digest, svg, png = line.split(" ")
        result.append(Case(line, values(spec), int(size), style(style_spec), digest,
                           svg.removeprefix("svg:"), png.removeprefix("png:")))
    return result


def _add_bytes(a, b):
    """Bytewise a + b modulo 256 over whole rows at once (PNG's "up" filter)."""
    n = len(a)
    x, y = int.from_bytes(a, "little"), int.from_bytes(b, "little")
    low = int.from_bytes(b"\x7f" * n, "little")
    high = int.from_bytes(b"\x80" * n, "little")
    return (((x & low) + (y & low)) ^ ((x ^ y) & high)).to_bytes(n, "little")


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def _unfilter(kind, row, above, bpp):
    if kind == 0:
        return row
    if kind == 2:
        return _add_bytes(row, above)
    out = bytearray(row)
    for i in range(len(out)):
        left = out[i - bpp] if i >= bpp else 0
        if kind == 1:
            out[i] = (out[i] + left) & 0xFF
        elif kind == 3:
            out[i] = (out[i] + ((left + above[i]) >> 1)) & 0xFF
        elif kind == 4:
            upper_left = above[i - bpp] if i >= bpp else 0
            out[i] = (out[i] + _paeth(left, above[i], upper_left)) & 0xFF
        else:
            raise ValueError(f"PNG filter type {kind}")
    return bytes(out)


def png_pixel_digest(data):
    """SHA-1 of the IHDR chunk's 13 data bytes and the RGBA pixels of an 8-bit
    RGB or RGBA, non-interlaced PNG file, as the reference takes it."""
    header, _, pixels = decode_png(data)
    return hashlib.sha1(header + pixels).hexdigest()


def png_pixels(data):
    """(width, height) and the RGBA pixels of a PNG file."""
    _, size, pixels = decode_png(data)
    return size, pixels


def decode_png(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, header, idat = 8, None, bytearray()
    while at + 12 <= len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind, body = data[at + 4 : at + 8], data[at + 8 : at + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[at + 8 + length : at + 12 + length])[0]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", header)
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(bytes(idat))
    stride = width * bpp
    assert len(raw) == height * (stride + 1)
    rows, above = [], bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        above = _unfilter(raw[start], raw[start + 1 : start + 1 + stride], above, bpp)
        rows.append(above)
    pixels = b"".join(rows)
    if bpp == 3:
        rgba = bytearray(width * height * 4)
        for channel in range(3):
            rgba[channel::4] = pixels[channel::3]
        rgba[3::4] = b"\xff" * (width * height)
        pixels = bytes(rgba)
    return bytes(header), (width, height), pixels
