"""Builds the extension visagen._visagen against the visagen library.

The library's code goes into the extension position-independent. Either the
caller names such a library (the repository's CMake build does, with
VISAGEN_LIBRARY, the archive, and VISAGEN_LINK_FLAGS, what it links with), or
this script builds one from the repository around it
(tools/pic_library.sh) and finds it with pkg-config.
"""

import os
import re
import shlex
import subprocess
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def version():
    text = (ROOT / "include" / "visagen" / "version.hpp").read_text()
    parts = [re.search(rf"#define VISAGEN_VERSION_{p} (\d+)", text).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


def run(*command, **kwargs):
    print("+", shlex.join(str(c) for c in command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def built_library():
    """Builds and installs a position-independent release library
    (tools/pic_library.sh); returns its include directories and link flags."""
    build = os.environ.get("VISAGEN_LIBRARY_BUILD", str(ROOT / "build" / "python-library"))
    prefix = run("bash", ROOT / "tools" / "pic_library.sh", build, capture_output=True, text=True).stdout.strip()
    env = dict(os.environ, PKG_CONFIG_PATH=str(Path(prefix) / "lib" / "pkgconfig"))
    flags = run("pkg-config", "--static", "--cflags", "--libs", "visagen", env=env, capture_output=True, text=True)
    words = shlex.split(flags.stdout)
    return [w[2:] for w in words if w.startswith("-I")], [w for w in words if not w.startswith("-I")]


if "VISAGEN_LIBRARY" in os.environ:
    include_dirs = [str(ROOT / "include")]
    archive = os.environ["VISAGEN_LIBRARY"]
    link_args = [archive] + shlex.split(os.environ.get("VISAGEN_LINK_FLAGS", ""))
else:
    include_dirs, link_args = built_library()
    archive = next(w for w in link_args if w.startswith("-L"))[2:] + "/libvisagen.a"

# Where setuptools works: under the caller's build directory when it names
# one, so that the source tree stays clean.
work = os.environ.get("VISAGEN_SETUPTOOLS_DIR")
options = {}
if work:
    Path(work).mkdir(parents=True, exist_ok=True)
    options = {"build": {"build_base": work}, "egg_info": {"egg_base": work}}

setup(
    version=version(),
    ext_modules=[
        Pybind11Extension(
            "visagen._visagen",
            ["src/module.cpp"],
            # setuptools keeps an extension newer than its sources and its
            # depends: a new library must make it link again.
            depends=[archive, *map(str, (ROOT / "include" / "visagen").glob("*.hpp"))],
            include_dirs=include_dirs,
            extra_link_args=link_args,
            cxx_std=20,
            extra_compile_args=["-Wall", "-Wextra", "-ffp-contract=off"],
        )
    ],
    options=options,
)
