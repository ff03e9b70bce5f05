"""The type stubs against the module: the same functions, and every style
keyword the module takes, with the default that draws the plain picture."""

import ast
from pathlib import Path

import visagen
from visagen import _visagen

STUBS = Path(__file__).resolve().parents[1] / "visagen" / "__init__.pyi"
DRAWING = ("svg", "png", "webp")


def stub_functions():
    tree = ast.parse(STUBS.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_the_stubs_name_every_function():
    functions = stub_functions()
    assert set(functions) == {"svg", "png", "webp", "hash"}
    assert set(functions) <= set(visagen.__all__)


def test_the_stubs_name_every_style_keyword_with_its_default():
    for name, function in stub_functions().items():
        if name not in DRAWING:
            continue
        keywords = [a.arg for a in function.args.kwonlyargs]
        assert sorted(keywords) == sorted(_visagen._style_keywords), name
        defaults = {a.arg: ast.literal_eval(d) for a, d in zip(function.args.kwonlyargs, function.args.kw_defaults)}
        draw = getattr(visagen, name)
        assert draw("alice", 32, **defaults) == draw("alice", 32), name
