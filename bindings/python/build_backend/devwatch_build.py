"""The package's own build backend (PEP 517, with PEP 660 editable installs).

The package is pure Python, so its wheel is the files of src/ and the metadata of
pyproject.toml's [project] table; building it needs nothing beyond the standard library. So
`pip install ./bindings/python` works offline in a fresh virtual environment, with or without
--no-build-isolation: there is no build requirement to fetch, and no setuptools or wheel
package has to be present.
"""
from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

ROOT = Path(os.getcwd())
SOURCE = "src"
# Entries get one fixed time, so that a build of the same files gives the same bytes.
EPOCH = (1980, 1, 1, 0, 0, 0)


def _project() -> Dict[str, object]:
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib  # Python 3.11 and later
    except ImportError:
        return _read_project_table(text)
    return dict(tomllib.loads(text)["project"])


def _read_project_table(text: str) -> Dict[str, object]:
    """The [project] table for a Python without tomllib: string values, arrays of strings and
    inline tables of strings, as this package's pyproject.toml writes them."""
    project: Dict[str, object] = {}
    inside = False
    pending: Optional[Tuple[str, str]] = None
    for line in text.splitlines():
        stripped = line.strip()
        if pending is not None:
            key, collected = pending
            collected += " " + stripped
            if stripped.startswith("]"):
                project[key] = re.findall(r'"((?:[^"\\]|\\.)*)"', collected)
                pending = None
            else:
                pending = (key, collected)
            continue
        if stripped.startswith("["):
            inside = stripped == "[project]"
            continue
        if not inside or not stripped or stripped.startswith("#"):
            continue
        key, _, value = (part.strip() for part in stripped.partition("="))
        if value.startswith("[") and not value.endswith("]"):
            pending = (key, value)
        elif value.startswith("["):
            project[key] = re.findall(r'"((?:[^"\\]|\\.)*)"', value)
        elif value.startswith("{"):
            project[key] = dict(re.findall(r'(\w+)\s*=\s*"((?:[^"\\]|\\.)*)"', value))
        else:
            project[key] = value.strip('"')
    return project


def _names() -> Tuple[str, str]:
    project = _project()
    name = re.sub(r"[-_.]+", "_", str(project["name"])).lower()
    return name, str(project["version"])


def _metadata() -> str:
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project.get('description', '')}",
    ]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    license_ = project.get("license")
    if isinstance(license_, dict) and "text" in license_:
        lines.append(f"License: {license_['text']}")
    for classifier in project.get("classifiers", []) or []:
        lines.append(f"Classifier: {classifier}")
    keywords = project.get("keywords") or []
    if keywords:
        lines.append("Keywords: " + ",".join(str(k) for k in keywords))
    readme = project.get("readme")
    body = ""
    if isinstance(readme, str):
        lines.append("Description-Content-Type: text/markdown")
        body = (ROOT / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + body


def _wheel_file(tag: str = "py3-none-any") -> str:
    return f"Wheel-Version: 1.0\nGenerator: devwatch_build\nRoot-Is-Purelib: true\nTag: {tag}\n"


def _package_files() -> List[Tuple[str, bytes]]:
    files = []
    for path in sorted((ROOT / SOURCE).rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts and path.suffix not in (".pyc", ".pyo"):
            files.append((path.relative_to(ROOT / SOURCE).as_posix(), path.read_bytes()))
    return files


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory: str, files: List[Tuple[str, bytes]]) -> str:
    name, version = _names()
    dist_info = f"{name}-{version}.dist-info"
    files = files + [
        (f"{dist_info}/METADATA", _metadata().encode("utf-8")),
        (f"{dist_info}/WHEEL", _wheel_file().encode("utf-8")),
    ]
    record = "\n".join(_record_line(n, d) for n, d in files) + f"\n{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode("utf-8")))
    filename = f"{name}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(Path(wheel_directory) / filename, "w", zipfile.ZIP_DEFLATED) as wheel:
        for entry, data in files:
            info = zipfile.ZipInfo(entry, EPOCH)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return filename


def _write_metadata(metadata_directory: str) -> str:
    name, version = _names()
    dist_info = Path(metadata_directory) / f"{name}-{version}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata(), encoding="utf-8")
    (dist_info / "WHEEL").write_text(_wheel_file(), encoding="utf-8")
    return dist_info.name


# ---- The hooks -----------------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: Optional[dict] = None) -> str:
    return _write_metadata(metadata_directory)


def prepare_metadata_for_build_editable(metadata_directory: str, config_settings: Optional[dict] = None) -> str:
    return _write_metadata(metadata_directory)


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    return _write_wheel(wheel_directory, _package_files())


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    # The source folder on the path, so that edits take effect without a new install.
    name, _ = _names()
    pth = (str((ROOT / SOURCE).resolve()) + "\n").encode("utf-8")
    return _write_wheel(wheel_directory, [(f"{name}.pth", pth)])


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    name, version = _names()
    top = f"{name}-{version}"
    filename = f"{top}.tar.gz"
    members = ["pyproject.toml", "README.md"]
    for folder in ("build_backend", SOURCE, "tests"):
        for path in sorted((ROOT / folder).rglob("*")):
            if path.is_file() and "__pycache__" not in path.parts:
                members.append(path.relative_to(ROOT).as_posix())
    with tarfile.open(Path(sdist_directory) / filename, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for member in members:
            data = (ROOT / member).read_bytes()
            info = tarfile.TarInfo(f"{top}/{member}")
            info.size = len(data)
            info.mode = 0o644
            sdist.addfile(info, io.BytesIO(data))
        pkg_info = _metadata().encode("utf-8")
        info = tarfile.TarInfo(f"{top}/PKG-INFO")
        info.size = len(pkg_info)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(pkg_info))
    return filename
