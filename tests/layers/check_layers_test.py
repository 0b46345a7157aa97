#!/usr/bin/env python3
"""scripts/check-layers on small trees of its own: it holds every include, and the architecture
page's table, to the closure of the build's DEPS, as the include roots of the build do.

Each case writes a tree (src/CMakeLists.txt with three layers and a seam, a few sources, the
page), runs the checker on it and compares its exit status and the lines it names. Exit 0 when
every case holds."""
import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

CMAKE = """
dw_subsystem(dw_base base DEPS Threads::Threads)
dw_seam(dw_platform_seam platform)
set(_rooms machine window)
dw_subsystem(dw_platform platform/sim SUBFOLDERS ${_rooms} DEPS dw_base dw_platform_seam)
dw_subsystem(dw_pipeline pipeline DEPS dw_base)
dw_subsystem(dw_discovery windows/discovery DEPS dw_base dw_platform_seam LINKS dw_platform)
dw_subsystem(dw_assembly windows/assembly
             DEPS dw_pipeline dw_discovery)
"""

PAGE = """
| Layer | Holds | May include |
|---|---|---|
| `src/base` | locks | nothing of another layer |
| `src/platform/sim` | the machine | `base`, `platform` |
| `src/pipeline` | lists | `base` |
| `src/windows/discovery` | listing | `base`, `platform` |
| `src/windows/assembly` | records | `base`, `pipeline`, `platform`, `windows/discovery` |
"""

BASE_FILES = {
    "src/base/lock.h": "",
    "src/platform/win_types.h": "",
    "src/platform/sim/machine/tree.cpp": '#include "platform/win_types.h"\n#include "base/lock.h"\n',
    "src/platform/sim/window/send.cpp": '#include "platform/sim/machine/state.h"\n',
    "src/platform/sim/machine/state.h": "",
    "src/pipeline/lists.cpp": '#include "base/lock.h"\n#include "pipeline/lists.h"\n',
    "src/pipeline/lists.h": "",
    "src/windows/discovery/walk.cpp": '#include "platform/win_types.h"\n#include <vector>\n#include "devwatch.h"\n',
    "src/windows/assembly/record.cpp": '#include "pipeline/lists.h"\n#include "windows/discovery/walk.h"\n'
                                       '#include "base/lock.h"\n#include "platform/win_types.h"\n',
    "src/windows/discovery/walk.h": "",
}

# name, files changed or added, the page (None: as above), exit status, texts the output names
CASES = [
    ("EveryIncludeTheBuildAllows", {}, None, 0, []),
    # The pipeline does not name the seam in its DEPS: the build refuses the include, and so must
    # the checker (it once allowed every layer below in a fixed order).
    ("APipelineIncludeOfTheSeamIsRefused", {"src/pipeline/lists.cpp": '#include "platform/win_types.h"\n'}, None, 1,
     ['src/pipeline/lists.cpp:1: pipeline includes "platform/win_types.h"']),
    ("AnIncludeOfALayerAboveIsRefused", {"src/windows/discovery/walk.cpp": '#include "windows/assembly/record.h"\n'},
     None, 1, ['src/windows/discovery/walk.cpp:1: windows/discovery includes "windows/assembly/record.h"']),
    ("WhatASeamsImplementationHoldsIsNotShown",
     {"src/windows/discovery/walk.cpp": '#include "platform/sim/machine/state.h"\n'}, None, 1,
     ['walk.cpp:1: windows/discovery includes "platform/sim/machine/state.h"']),
    ("AWindowsHeaderOutsideWin32IsRefused", {"src/pipeline/lists.cpp": "#include <Windows.h>\n"}, None, 1,
     ["src/pipeline/lists.cpp:1: includes the Windows header <Windows.h> outside src/platform/win32"]),
    ("ATableRowThatDisagreesWithTheBuild", {}, PAGE.replace("| `src/pipeline` | lists | `base` |",
                                                             "| `src/pipeline` | lists | `base`, `platform` |"), 1,
     ["docs/architecture.md:6: src/pipeline may include base by its DEPS, the table says base, platform"]),
    ("ALayerWithoutARow", {}, PAGE.replace("| `src/pipeline` | lists | `base` |\n", ""), 1,
     ["the table of the layers has no row for src/pipeline"]),
    ("AFileOfNoLayer", {"src/tools/extra.cpp": '#include "base/lock.h"\n'}, None, 1,
     ["src/tools/extra.cpp:1: the file belongs to no layer"]),
]


def run_case(name, changes, page, status, expected):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        files = dict(BASE_FILES)
        files.update(changes)
        files["src/CMakeLists.txt"] = CMAKE
        files["docs/architecture.md"] = PAGE if page is None else page
        files["include/devwatch.h"] = ""
        for path, text in files.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text, encoding="utf-8")
        result = subprocess.run([sys.executable, str(CHECKER), "--root", str(root)], capture_output=True, text=True)
        problems = []
        if result.returncode != status:
            problems.append(f"exit status {result.returncode}, expected {status}")
        for text in expected:
            if text not in result.stdout:
                problems.append(f"does not say: {text}")
        if status == 0 and result.stdout.strip():
            problems.append("says something of a tree without a fault")
        if problems:
            print(f"{name}: " + "; ".join(problems) + "\n" + result.stdout + result.stderr)
            return False
        print(f"{name}: ok")
        return True


def main():
    results = [run_case(*case) for case in CASES]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
