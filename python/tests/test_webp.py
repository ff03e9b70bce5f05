"""visagen.webp: the PNG's pixels in a lossless WebP file, decoded here with
Pillow (Debian's python3-pil, built with libwebp)."""

import io
import struct

import pytest
from PIL import Image

import visagen

from reference import cases, png_pixels


def webp_pixels(data):
    assert data[:4] == b"RIFF" and data[8:16] == b"WEBPVP8L"
    assert struct.unpack("<I", data[4:8])[0] == len(data) - 8
    with Image.open(io.BytesIO(data)) as image:
        assert image.format == "WEBP"
        return image.size, image.convert("RGBA").tobytes()


def transparent_as_zeros(pixels):
    out = bytearray(pixels)
    for i in range(3, len(out), 4):
        if out[i] == 0:
            out[i - 3 : i] = b"\0\0\0"
    return bytes(out)


def test_webp_holds_the_pngs_pixels():
    # Cases of every style and of small and large sizes, with transparent,
    # translucent and opaque backgrounds.
    chosen = [c for c in cases() if c.png != "-" and c.size in (1, 7, 64, 200)][::7]
    assert len(chosen) > 100 and any(c.style.get("background") for c in chosen)
    for case in chosen:
        value = case.values[0]
        (width, height), rgba = png_pixels(visagen.png(value, case.size, **case.style))
        assert webp_pixels(visagen.webp(value, case.size, **case.style)) == ((width, height), transparent_as_zeros(rgba)), case.line


def test_webp_limits_and_errors():
    assert webp_pixels(visagen.webp("alice"))[0] == (200, 200)
    with pytest.raises(ValueError, match="^WebP size must be at most 16383, got 16384$"):
        visagen.webp("alice", visagen.MAX_WEBP_SIZE + 1)
    with pytest.raises(ValueError, match="^size must be positive, got 0.000000$"):
        visagen.webp("alice", 0)
    with pytest.raises(TypeError, match="^webp\\(\\) got an unexpected keyword argument 'x'$"):
        visagen.webp("alice", 64, x=1)
    assert visagen.webp(b"alice", 64, background="#fafafa") == visagen.webp("alice", 64, background=(250, 250, 250))
