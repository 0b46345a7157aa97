"""How the package finds the library, and what it says when it cannot."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import devwatch
from devwatch import _library

NAME = _library.file_names(False)[0]
SIM_NAME = _library.file_names(True)[0]


def touch(path: Path) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"")
    return path


def test_an_explicit_path_and_the_variables_come_first(tmp_path):
    assert _library.find_library(path="/some/where/" + NAME, environ={}) == "/some/where/" + NAME
    environ = {"DEVWATCH_LIBRARY": "/real/" + NAME, "DEVWATCH_SIM_LIBRARY": "/sim/" + SIM_NAME}
    assert _library.find_library(False, environ=environ, package_dir=tmp_path) == "/real/" + NAME
    assert _library.find_library(True, environ=environ, package_dir=tmp_path) == "/sim/" + SIM_NAME


def test_the_installed_prefix_of_the_package(tmp_path):
    package = tmp_path / "lib" / "python3" / "dist-packages" / "devwatch"
    package.mkdir(parents=True)
    library = touch(tmp_path / ("bin" if _library.WINDOWS else "lib") / NAME)
    assert _library.find_library(False, environ={}, package_dir=package) == str(library)


def test_the_build_tree_of_the_source_tree(tmp_path):
    package = tmp_path / "bindings" / "python" / "src" / "devwatch"
    package.mkdir(parents=True)
    touch(tmp_path / "CMakePresets.json")
    build = "mingw" if _library.WINDOWS else "release"
    library = touch(tmp_path / "build" / build / "src" / SIM_NAME)
    assert _library.find_library(True, environ={}, package_dir=package) == str(library)


def test_nothing_found_says_where_it_looked(tmp_path, monkeypatch):
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    monkeypatch.setattr(_library.sys, "prefix", str(tmp_path / "env"))
    monkeypatch.setattr(_library.sys, "base_prefix", str(tmp_path / "env"))
    monkeypatch.setattr(_library.ctypes, "CDLL", lambda name: (_ for _ in ()).throw(OSError(name)))
    with pytest.raises(devwatch.LibraryNotFoundError) as raised:
        _library.find_library(True, environ={}, package_dir=tmp_path / "pkg" / "devwatch")
    message = str(raised.value)
    assert "$DEVWATCH_SIM_LIBRARY (not set)" in message
    assert str(tmp_path / "env" / ("bin" if _library.WINDOWS else "lib") / SIM_NAME) in message
    assert "through the system's library search" in message
    assert "devwatch.load(path=...)" in message


def test_a_path_that_cannot_be_loaded_is_named():
    env = dict(os.environ, DEVWATCH_LIBRARY="/nonexistent/" + NAME)
    result = subprocess.run([sys.executable, "-c", "import devwatch; devwatch.present()"], env=env,
                            capture_output=True, text=True)
    assert result.returncode != 0
    assert "/nonexistent/" + NAME + " cannot be loaded" in result.stderr
