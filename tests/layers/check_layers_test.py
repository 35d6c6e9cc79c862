#!/usr/bin/env python3
"""The layering check refuses what it exists to refuse: each case plants one small tree of two
libraries and a command, runs check-layers over it and holds its status and the offender it names."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")

# Every tree starts from these files; a case adds or replaces some.
BASE = {
    "libs/low/include/low/low.hpp": "#pragma once\nint low();\n",
    "libs/low/src/low_private.hpp": "#pragma once\nint helper();\n",
    "libs/low/src/low.cpp": '#include "low/low.hpp"\n#include "low_private.hpp"\nint low() { return helper(); }\n',
    "libs/low/internal/low/shared.hpp": "#pragma once\n",
    "libs/low/CMakeLists.txt": "add_library(mv_low STATIC src/low.cpp)\n",
    "libs/common/internal/common/fd.hpp": "#pragma once\n",
    "libs/high/src/high.cpp": '#include "low/low.hpp"\n#include <vector>\n#include "common/fd.hpp"\n',
    "libs/high/CMakeLists.txt": "add_library(mv_high STATIC src/high.cpp)\ntarget_link_libraries(mv_high PUBLIC mv_low)\n",
    "apps/tool/src/main.cpp": '#include "low/low.hpp"\n',
    "apps/tool/CMakeLists.txt": "add_executable(tool src/main.cpp)\n",
}

# (name, planted files, expected status, what the refusal names)
CASES = [
    ("clean tree", {}, 0, None),
    ("a library includes another's src/", {"libs/high/src/high.cpp": '#include "low_private.hpp"\n'}, 1,
     "libs/high/src/high.cpp:1 includes libs/low/src/low_private.hpp"),
    ("a public header includes another's internal/",
     {"libs/high/include/high/high.hpp": '#pragma once\n#include "low/shared.hpp"\n'}, 1,
     "libs/high/include/high/high.hpp:2 includes libs/low/internal/low/shared.hpp"),
    ("a command includes a library's src/", {"apps/tool/src/main.cpp": '#include "low_private.hpp"\n'}, 1,
     "apps/tool/src/main.cpp:1 includes libs/low/src/low_private.hpp"),
    ("a relative path into another's src/", {"libs/high/src/high.cpp": '#include "../../low/src/low_private.hpp"\n'},
     1, "libs/high/src/high.cpp:1 includes libs/low/src/low_private.hpp"),
    ("a library's build adds another's src/ to its include path",
     {"libs/high/CMakeLists.txt": "target_include_directories(mv_high PRIVATE ${PROJECT_SOURCE_DIR}/libs/low/src)\n"},
     1, "libs/high/CMakeLists.txt:1 builds against libs/low/src"),
    ("a library links another's private target",
     {"libs/high/CMakeLists.txt": "target_link_libraries(mv_high PRIVATE mv_low_internal)\n"}, 1,
     "libs/high/CMakeLists.txt:1 builds against mv_low_internal"),
    ("a command's build adds a library's internal/",
     {"apps/tool/CMakeLists.txt": "target_include_directories(tool PRIVATE ../../libs/low/internal)\n"}, 1,
     "apps/tool/CMakeLists.txt:1 builds against libs/low/internal"),
]


def plant(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    failed = 0
    for name, planted, status, named in CASES:
        with tempfile.TemporaryDirectory() as root:
            plant(root, {**BASE, **planted})
            run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        problems = []
        if run.returncode != status:
            problems.append(f"status {run.returncode}, not {status}")
        if named and named not in run.stderr:
            problems.append(f"does not name `{named}`")
        if status == 1 and run.stderr.count("check-layers: ") != 2:
            problems.append("names more than the one planted offender")
        for p in problems:
            print(f"FAIL {name}: {p}\n{run.stdout}{run.stderr}")
        failed += bool(problems)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
