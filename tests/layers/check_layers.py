#!/usr/bin/env python3
"""Keeps the layers pointing one way.

  check_layers.py <src folder> <layers.txt written by tests/CMakeLists.txt>

Fails, naming each offence, when
  - a file outside the shell (src/app/, src/main.cpp) includes an "app/..." header;
  - a file of core, records, platform or host includes a header of an area above it;
  - a file of one area includes a header another area keeps private (an area with
    declared public headers shows only those; see cmake/Layers.cmake);
  - a library below the shell links the shell, the assembly or the native windows,
    directly or through another library;
  - a test binary outside tests/unit/app/ loads GTK or WebKitGTK.
"""
import pathlib
import re
import subprocess
import sys

SHELL = {"app", "main.cpp"}
# What each of the lower layers may include besides itself. "corvane/" is the
# generated product identity.
LOWER = {
    "core": {"core", "corvane"},
    "records": {"core", "records", "corvane"},
    "platform": {"core", "records", "platform", "corvane"},
    "host": {"core", "records", "host", "corvane"},
}
UPPER_TARGETS = {"corvane_app", "corvane_app_native", "corvane_areas"}
TOOLKIT = re.compile(r"lib(gtk-3|webkit2gtk|javascriptcoregtk)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(path):
    links, public, tests = {}, {}, []
    for line in pathlib.Path(path).read_text().splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "library":
            name, _, deps = rest.partition(" ")
            links[name] = [d for d in deps.split(",") if d]
        elif kind == "public":
            name, _, headers = rest.partition(" ")
            if headers:
                public[name.removeprefix("corvane_")] = {
                    pathlib.Path(h).resolve() for h in headers.split(",")}
        elif kind == "test":
            area, _, binary = rest.partition(" ")
            tests.append((area, binary))
    return links, public, tests


def check_includes(src, public):
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".hpp"}:
            continue
        area = path.relative_to(src).parts[0]
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            to_area = target.split("/")[0]
            where = f"{path.relative_to(src)} includes {target}"
            if to_area == "app" and area not in SHELL:
                problems.append(f"{where}: only the shell may include app/")
            elif area in LOWER and to_area != area and to_area not in LOWER[area] \
                    and (src / target).exists():
                problems.append(f"{where}: {area} sits below {to_area}")
            elif to_area in public and to_area != area and area not in SHELL \
                    and (src / target).resolve() not in public[to_area]:
                problems.append(f"{where}: not a public header of {to_area}")
    return problems


def check_links(links):
    problems = []
    for name in links:
        if name in UPPER_TARGETS:
            continue
        seen, todo = set(), list(links[name])
        while todo:
            dep = todo.pop()
            if dep in seen:
                continue
            seen.add(dep)
            todo.extend(links.get(dep, []))
        for upper in sorted(seen & UPPER_TARGETS):
            problems.append(f"{name} links {upper}")
        if name not in {"corvane_webview"} and "corvane_webview" in seen:
            problems.append(f"{name} links the native web view")
    return problems


def check_binaries(tests):
    problems = []
    for area, binary in tests:
        if area == "app":
            continue
        loaded = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
        for lib in sorted(set(TOOLKIT.findall(loaded))):
            problems.append(f"{pathlib.Path(binary).name} ({area}) loads lib{lib}")
    return problems


def main():
    src = pathlib.Path(sys.argv[1]).resolve()
    links, public, tests = read_layers(sys.argv[2])
    problems = check_includes(src, public) + check_links(links) + check_binaries(tests)
    for problem in problems:
        print(problem)
    checked = sum(1 for area, _ in tests if area != "app")
    print(f"layers: {len(links)} libraries, {checked} test binaries checked, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
