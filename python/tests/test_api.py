"""The Python face of the library: how Python values map to the library's
kinds, the style keywords, and how failures are raised."""

import math

import pytest

import visagen

ABC = "a9993e364706816aba3e25717850c26c9cd0d89d"


@pytest.mark.parametrize(
    "value, text",
    [
        ("abc", "abc"),
        (b"abc", "abc"),
        (bytearray(b"abc"), "abc"),
        (memoryview(b"xabcx")[1:4], "abc"),
        ("\u00e9", "\u00e9"),  # UTF-8: two bytes
        (None, ""),
        (True, "true"),  # a bool is an int in Python, but hashes as a bool
        (False, "false"),
        (0, "0"),
        (42, "42"),
        (-7, "-7"),
        (-(2**63), "-9223372036854775808"),
        (2**64 - 1, "18446744073709551615"),
        (42.0, "42"),
        (1e6, "1e+06"),
        (-0.0, "-0"),
        (0.1, "0.1"),
        (1 / 3, "0.3333333333333333"),
        (math.nan, "NaN"),
        (math.inf, "+Inf"),
        (-math.inf, "-Inf"),
    ],
)
def test_each_kind_hashes_and_draws_as_its_text_form(value, text):
    assert visagen.hash(value) == visagen.hash(text)
    assert visagen.svg(value, 32) == visagen.svg(text, 32)
    assert visagen.png(value, 16) == visagen.png(text, 16)


def test_kinds_that_differ_draw_differently():
    assert visagen.hash("abc") == ABC
    assert visagen.hash(1e6) != visagen.hash(1000000)
    assert visagen.hash(True) != visagen.hash(1)
    assert visagen.hash("Alice") != visagen.hash("alice")
    assert visagen.hash(b"\xff") != visagen.hash("\xff")  # bytes as they are, str as UTF-8


@pytest.mark.parametrize("value", [2**64, -(2**63) - 1, 10**40])
def test_ints_beyond_64_bits_are_refused(value):
    with pytest.raises(ValueError, match="must fit in 64 bits"):
        visagen.hash(value)
    with pytest.raises(ValueError, match="must fit in 64 bits"):
        visagen.svg(value)


@pytest.mark.parametrize("value", [[1, 2], {"a": 1}, object(), 1j])
def test_other_types_are_refused(value):
    with pytest.raises(TypeError, match="value must be str, bytes, int, float, bool or None"):
        visagen.svg(value)


def test_lone_surrogates_have_no_utf8_form():
    with pytest.raises(UnicodeEncodeError):
        visagen.hash("\ud800")


def test_defaults_and_keywords():
    assert visagen.svg("alice") == visagen.svg("alice", 200) == visagen.svg(value="alice", size=200)
    assert visagen.svg("alice").startswith('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200"')
    png = visagen.png("alice")
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    assert int.from_bytes(png[16:20], "big") == 200


@pytest.mark.parametrize(
    "size, message",
    [
        (0, "size must be positive, got 0.000000"),
        (-1, "size must be positive, got -1.000000"),
        (-(2**63), "size must be positive, got -9223372036854775808.000000"),
        (-(2**70), f"size must be positive, got {-(2**70)}.000000"),
        (2**53 + 1, "size must be at most 9007199254740992, got 9007199254740993"),
        (2**63 - 1, "size must be at most 9007199254740992, got 9223372036854775807"),
        (2**70, f"size must be at most 9007199254740992, got {2**70}"),
    ],
)
def test_sizes_out_of_range_raise_the_library_message(size, message):
    with pytest.raises(ValueError) as error:
        visagen.svg("alice", size)
    assert str(error.value) == message


def test_the_largest_sizes():
    assert 'width="9007199254740992"' in visagen.svg("alice", visagen.MAX_SIZE)
    with pytest.raises(ValueError, match="^PNG size must be at most 16384, got 16385$"):
        visagen.png("alice", visagen.MAX_PNG_SIZE + 1)


@pytest.mark.parametrize("size", [64.0, "64", True, None])
def test_sizes_that_are_no_int_are_refused(size):
    with pytest.raises(TypeError, match="size must be an int"):
        visagen.svg("alice", size)


def test_every_style_keyword_changes_the_picture():
    plain = visagen.svg("alice", 64)
    styles = {
        "color_saturation": 0.9,
        "grayscale_saturation": 0.6,
        "color_lightness": (0.1, 0.5),
        "grayscale_lightness": (0.0, 0.2),
        "hues": [200, 220],
        "background": "#fafafa",
        "icon_padding": 0.2,
    }
    for name, value in styles.items():
        assert visagen.svg("alice", 64, **{name: value}) != plain, name
    assert visagen.svg("alice", 64, **styles) != plain
    # Anti-aliasing is the raster's alone.
    assert visagen.svg("alice", 64, antialias=True) == plain
    assert visagen.png("alice", 64, antialias=True) != visagen.png("alice", 64)
    assert visagen.webp("alice", 64, antialias=True) != visagen.webp("alice", 64)


def test_style_defaults_are_the_plain_picture():
    defaults = dict(color_saturation=0.5, grayscale_saturation=0.0, color_lightness=(0.4, 0.8),
                    grayscale_lightness=(0.3, 0.9), hues=(), background=None, icon_padding=0.08, antialias=False)
    assert visagen.svg("alice", 64, **defaults) == visagen.svg("alice", 64)
    assert visagen.png("alice", 64, **defaults) == visagen.png("alice", 64)


def test_background_forms_agree():
    forms = ["#123456fe", "123456fe", "#123456FE", (0x12, 0x34, 0x56, 0xFE)]
    pictures = {visagen.svg("alice", 32, background=form) for form in forms}
    assert len(pictures) == 1
    assert 'fill="#123456fe"' in pictures.pop()
    opaque = {visagen.png("alice", 32, background=form) for form in ["#fafafa", (250, 250, 250), (250, 250, 250, 255)]}
    assert len(opaque) == 1


@pytest.mark.parametrize(
    "keywords, error, message",
    [
        ({"colour_saturation": 0.5}, TypeError, "svg\\(\\) got an unexpected keyword argument 'colour_saturation'"),
        ({"ColorSaturation": 0.5}, TypeError, "unexpected keyword argument 'ColorSaturation'"),
        ({"color_saturation": "0.5"}, TypeError, "color_saturation must be a number, not str"),
        ({"color_saturation": math.nan}, ValueError, "^style: ColorSaturation is not a number$"),
        ({"color_lightness": 0.5}, TypeError, "color_lightness must be a pair"),
        ({"color_lightness": (0.1, 0.2, 0.3)}, TypeError, "color_lightness must be a pair"),
        ({"hues": "200"}, TypeError, "hues must be an iterable of numbers"),
        ({"hues": [200, math.inf]}, ValueError, "^style: Hues holds a value that is not a finite number$"),
        ({"background": "#fff"}, ValueError, "background must be"),
        ({"background": "#gggggg"}, ValueError, "background must be"),
        ({"background": (256, 0, 0)}, ValueError, "background channels must be ints from 0 to 255"),
        ({"background": (1.0, 0, 0)}, ValueError, "background channels must be ints from 0 to 255"),
        ({"background": 0xFFFFFF}, TypeError, "background must be a colour"),
        ({"icon_padding": 0.5}, ValueError, "^style: IconPadding must be below 0.5, got 0.5"),
        ({"antialias": 1}, TypeError, "^antialias must be True or False, not int$"),
        ({"antialias": "yes"}, TypeError, "^antialias must be True or False, not str$"),
    ],
)
def test_bad_styles_are_refused(keywords, error, message):
    with pytest.raises(error, match=message):
        visagen.svg("alice", 64, **keywords)


def test_png_names_itself_in_keyword_errors():
    with pytest.raises(TypeError, match="^png\\(\\) got an unexpected keyword argument 'x'$"):
        visagen.png("alice", 64, x=1)


def test_version():
    assert visagen.__version__ == visagen.library_version
    assert visagen.__version__.count(".") == 2


class Index:
    """An integer of another library (numpy.int64, say): it has __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


def test_integers_of_other_libraries_are_ints():
    assert visagen.hash(Index(5)) == visagen.hash(5)
    assert visagen.svg("alice", Index(64)) == visagen.svg("alice", 64)
    with pytest.raises(ZeroDivisionError):
        visagen.hash(Index(ZeroDivisionError("from __index__")))
    with pytest.raises(ZeroDivisionError):
        visagen.svg("alice", Index(ZeroDivisionError("from __index__")))
