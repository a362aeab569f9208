#!/usr/bin/env python3
"""Checks that the native includes point one way: the shell on the modules, the modules on
util/, util/ on nothing of ours; and that no two modules include each other, directly or
through others. Prints each wrong include and exits 1 when there is one.

    python3 tools/check_layers.py [native/src]
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer(name: str) -> str:
    if name.startswith("shell/"):
        return "shell"
    if name.startswith("util/"):
        return "util"
    return "module"


def main() -> int:
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "native/src")
    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp"))
    includes = {}
    for p in files:
        name = p.relative_to(src).as_posix()
        includes[name] = [i for i in INCLUDE.findall(p.read_text()) if (src / i).exists()]

    wrong = []
    for name, targets in includes.items():
        if name == "main.cpp":  # the program itself starts the shell
            continue
        for t in targets:
            if layer(name) == "module" and layer(t) == "shell":
                wrong.append(f"{name} includes {t}: a module never depends on the shell")
            if layer(name) == "util" and layer(t) != "util":
                wrong.append(f"{name} includes {t}: util/ depends on nothing of ours")

    # Modules by stem (export.cpp and export.h are one module, and so are the parts named after
    # it beside them: export_audio.cpp, export_graph.h); a cycle between two is wrong.
    def module_of(name: str) -> str:
        stem = Path(name).with_suffix("").as_posix()
        head = stem.split("_", 1)[0]
        return head if head != stem and head + ".h" in includes else stem

    graph = {}
    for name, targets in includes.items():
        if layer(name) != "module" or name == "main.cpp":
            continue
        m = module_of(name)
        graph.setdefault(m, set()).update(module_of(t) for t in targets if layer(t) == "module" and module_of(t) != m)

    def reaches(start: str, goal: str) -> bool:
        seen, todo = set(), [start]
        while todo:
            m = todo.pop()
            if m == goal:
                return True
            if m not in seen:
                seen.add(m)
                todo.extend(graph.get(m, ()))
        return False

    for m, deps in sorted(graph.items()):
        for d in sorted(deps):
            if m < d and reaches(d, m):
                wrong.append(f"{m} and {d} depend on each other")

    for w in wrong:
        print(w)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
