"""Every case of the committed reference, drawn through the Python package:
the same hash, SVG bytes and PNG pixels as the C++ library pinned."""

from concurrent.futures import ThreadPoolExecutor

import visagen

from reference import cases, png_pixel_digest

import hashlib

CASES = cases()


def drawn(case, value):
    """The case's line as the package draws it, or the error it raised."""
    fields = case.line.split(" ")[:3]
    try:
        digest = visagen.hash(value)
        svg = hashlib.sha1(visagen.svg(value, case.size, **case.style).encode()).hexdigest()
        png = png_pixel_digest(visagen.png(value, case.size, **case.style)) if case.png != "-" else "-"
    except Exception as error:  # noqa: BLE001 - any failure is a differing line
        return " ".join(fields + [f"error:{type(error).__name__}:{error}"])
    return " ".join(fields + [digest, "svg:" + svg, "png:" + png])


def test_the_reference_has_every_kind_of_case():
    assert len(CASES) > 3800
    kinds = {case.line.split(" ")[0].split(":")[0] for case in CASES}
    assert {"text", "repeat", "int64", "uint64", "bool", "double", "float", "absent"} <= kinds
    assert any(case.style for case in CASES)


def test_every_picture_is_the_pinned_one():
    differing = []
    for case in CASES:
        for value in case.values:
            line = drawn(case, value)
            if line != case.line:
                differing.append(f"{type(value).__name__}: expected {case.line}\n     got {line}")
    assert not differing, f"{len(differing)} cases differ:\n" + "\n".join(differing[:20])


def test_threads_draw_what_one_thread_draws():
    # The cases of the default style up to 256 px, many at once on many
    # threads, against the same drawn one at a time.
    chosen = [c for c in CASES if c.size <= 256 and c.png != "-"][:1500]
    serial = [(visagen.svg(c.values[0], c.size, **c.style), visagen.png(c.values[0], c.size, **c.style))
              for c in chosen]
    with ThreadPoolExecutor(max_workers=16) as pool:
        parallel = list(pool.map(lambda c: (visagen.svg(c.values[0], c.size, **c.style),
                                            visagen.png(c.values[0], c.size, **c.style)), chosen * 4))
    assert parallel == serial * 4
