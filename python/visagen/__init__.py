"""Deterministic identicons as SVG text, PNG or WebP bytes.

The same value, size and style give the same picture, byte for byte, as the
C++ library, the command-line program and the HTTP service:

    import visagen
    svg = visagen.svg("alice", 64)          # one line of SVG text
    png = visagen.png("alice", 64)          # the bytes of a PNG file
    webp = visagen.webp("alice", 64)        # a lossless WebP file of the same pixels
    visagen.hash("alice")                   # 40 hex digits of SHA-1

Values: str (its UTF-8 bytes), bytes-like objects (their bytes), int (64-bit,
signed or unsigned), float, bool and None. Style keywords: color_saturation,
grayscale_saturation, color_lightness, grayscale_lightness, hues, background,
icon_padding, antialias (smooth edges in the PNG and WebP). Errors raise ValueError with the library's message. Every
function may be called from any number of threads; drawing releases the GIL.
"""

from ._visagen import MAX_PNG_SIZE, MAX_SIZE, MAX_WEBP_SIZE, hash, library_version, png, svg, webp

__all__ = ["svg", "png", "webp", "hash", "library_version", "MAX_SIZE", "MAX_PNG_SIZE", "MAX_WEBP_SIZE"]
__version__ = library_version
