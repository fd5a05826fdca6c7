#!/usr/bin/env python3
"""Keeps the layers pointing one way.

  check_layers.py <src folder> <layers.txt written by tests/CMakeLists.txt>

Fails, naming each offence, when
  - a file of one area includes a header of an area it may not reach: the table
    BELOW_EACH below is the one place where the direction between areas is written, so
    no two areas can include each other (an area that is not in the table fails too);
  - a file of one area includes a header another area keeps private (an area with
    declared public headers shows only those; see cmake/Layers.cmake);
  - an area's library links the library of an area it may not reach;
  - a library below the shell links the shell, the assembly or the native windows,
    directly or through another library;
  - a test binary outside tests/unit/app/ loads GTK or WebKitGTK.
"""
import pathlib
import re
import subprocess
import sys

# The areas bottom-up, each with the areas right below it. An area may include itself,
# the areas it names and whatever those may include, and it names only areas listed
# before it: so the direction is written once and two areas never include each other.
BELOW_EACH = {
    "core": set(),
    "records": {"core"},
    "platform": {"records"},
    "host": {"records"},
    "mqtt": {"core"},
    "sessions": {"host", "platform", "mqtt"},
    "groups": {"sessions"},
    "auth": {"groups"},
    "connect": {"auth"},
    "supervise": {"auth"},
    "trend_server": {"auth"},
    "trend": {"trend_server"},
    "history": {"trend"},
    "native": {"trend"},
    "app": {"connect", "supervise", "history", "native"},
    "main.cpp": {"app"},
}
# The shell may see every header of the areas, not only their public ones.
SHELL = {"app", "main.cpp"}
# Generated headers (the product identity in corvane/) are open to every area.
GENERATED = {"corvane"}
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


def reach_of_areas():
    """What each area may include, besides itself; problems with the table itself."""
    reach, problems = {}, []
    for area, below in BELOW_EACH.items():
        for lower in sorted(below - reach.keys()):
            problems.append(f"layer table: {area} names {lower}, which is not listed before it")
        reach[area] = set().union(*(reach[b] | {b} for b in below if b in reach))
    return reach, problems


def check_includes(src, public, reach):
    problems = []
    for area in sorted(p.name for p in src.iterdir()
                       if p.is_dir() or p.suffix in {".cpp", ".hpp"}):
        if area not in BELOW_EACH:
            problems.append(f"{area}: not in the layer table of {pathlib.Path(__file__).name}")
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".hpp"}:
            continue
        area = path.relative_to(src).parts[0]
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            to_area = target.split("/")[0]
            where = f"{path.relative_to(src)} includes {target}"
            if to_area == area or to_area in GENERATED or to_area not in BELOW_EACH:
                continue
            if to_area not in reach.get(area, set()):
                if area in reach.get(to_area, set()):
                    problems.append(f"{where}: {area} sits below {to_area}")
                else:
                    problems.append(f"{where}: {area} may not reach {to_area}")
            elif to_area in public and area not in SHELL \
                    and (src / target).resolve() not in public[to_area]:
                problems.append(f"{where}: not a public header of {to_area}")
    return problems


def check_area_links(links, reach):
    problems = []
    for name, deps in links.items():
        area = name.removeprefix("corvane_")
        if area not in BELOW_EACH:
            continue
        for dep in deps:
            to_area = dep.removeprefix("corvane_")
            if to_area != area and to_area in BELOW_EACH and to_area not in reach[area]:
                problems.append(f"{name} links {dep}: {area} may not reach {to_area}")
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
    reach, problems = reach_of_areas()
    problems += check_includes(src, public, reach) + check_area_links(links, reach)
    problems += check_links(links) + check_binaries(tests)
    for problem in problems:
        print(problem)
    checked = sum(1 for area, _ in tests if area != "app")
    print(f"layers: {len(links)} libraries, {checked} test binaries checked, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
