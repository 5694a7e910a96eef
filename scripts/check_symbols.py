#!/usr/bin/env python3
"""Checks the layering of src/ on the built objects (see ARCHITECTURE.md).

scripts/check_includes.py reads the #include lines; a function of a higher
layer declared by hand and called escapes it. This check reads the symbols
of the compiled objects of the library (the object-library target vdb_objs)
with nm and holds every reference resolved inside the library to the same
rule table:

1. A reference from an object of src/<folder>/ to a symbol defined by other
   objects must be met by a definition in the same folder or in a folder
   that folder may use (a lower layer, or a pair of ALSO_ALLOWED). A symbol
   defined in several objects (inline functions, template instances,
   vtables and type information emitted in every object that uses them) is
   fine when any one of its definers is in such a folder. References that
   no object defines (the C and C++ runtimes, libffi) are not checked.
2. Nothing inside the library references one of its own C exports (the
   VDB_API names of include/veldadb/*.h): not the objects outside exports/,
   and not an exports/ object calling an export of another object. A call
   of an export inside its own object is not visible to nm; the source
   check of check_includes.py covers that case.

Usage: scripts/check_symbols.py [BUILD_DIR]   (default: build/ of the tree)
Exit status 0 when all hold, 1 with the findings printed, 2 when the build
directory holds no objects of the library.
"""
import importlib.util
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
TARGET_DIR = os.path.join("CMakeFiles", "vdb_objs.dir")

# One rule table for both checks: LAYER, ALSO_ALLOWED, the export names.
_spec = importlib.util.spec_from_file_location("check_includes", os.path.join(HERE, "check_includes.py"))
rules = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(rules)

# nm type letters of global definitions: text, data, bss, read-only data,
# small data/bss, common, indirect functions, weak (W, V) and unique (u).
DEFINED = set("TDBRGSCiWVu")
# Undefined references: strong (U) and weak (w, v).
UNDEFINED = set("Uwv")


def listed_objects(build):
    """The objects of vdb_objs the build files name (relative to BUILD), or
    None when no build file of a known generator is found. Objects left over
    from sources that were moved or deleted are not among them."""
    pattern = re.compile(re.escape(TARGET_DIR.replace(os.sep, "/")) + r"/(\S+?\.o)(?=[\s:|]|$)")
    candidates = [os.path.join(build, "build.ninja"),
                  os.path.join(build, TARGET_DIR, "build.make")]
    found = None
    for path in candidates:
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            names = {m.group(1).replace("$ ", " ").replace("$:", ":") for m in pattern.finditer(f.read())}
        found = (found or set()) | {os.path.join(TARGET_DIR, n) for n in names}
    return found


def objects(build):
    top = os.path.join(build, TARGET_DIR)
    on_disk = set()
    for d, _, files in os.walk(top):
        for f in files:
            if f.endswith(".o"):
                on_disk.add(os.path.relpath(os.path.join(d, f), build))
    listed = listed_objects(build)
    if listed is None:
        return sorted(on_disk), 0
    return sorted(on_disk & listed), len(listed - on_disk)


def source_of(obj):
    """src/<folder>/.../<file>.cpp of an object path, or None when the object
    was not compiled from a file under src/."""
    parts = obj.split(os.sep)[len(TARGET_DIR.split(os.sep)):]
    # Multi-configuration generators add a folder per configuration first.
    if "src" not in parts:
        return None
    parts = parts[parts.index("src"):]
    name = "/".join(parts)
    return name[:-2] if name.endswith(".o") else name


def separate(source):
    """True for the sources of libraries of their own (check_includes.SEPARATE)."""
    path = os.path.normpath(os.path.join(ROOT, source))
    return any(path == s or path.startswith(os.path.normpath(s) + os.sep)
               for s in getattr(rules, "SEPARATE", ()))


def read_symbols(build, objs):
    """{object: (defined set, undefined set)}, one nm run per batch of objects."""
    table = {o: (set(), set()) for o in objs}
    batch = 256
    for i in range(0, len(objs), batch):
        chunk = objs[i:i + batch]
        out = subprocess.run(["nm", "--no-sort"] + chunk, cwd=build, check=True,
                             capture_output=True, text=True).stdout
        current = chunk[0] if len(chunk) == 1 else None
        for line in out.splitlines():
            if not line.strip():
                continue
            if line.endswith(":") and line[:-1] in table:
                current = line[:-1]
                continue
            fields = line.split()
            if current is None or len(fields) < 2:
                continue
            kind, name = fields[-2], fields[-1]
            if kind in DEFINED:
                table[current][0].add(name)
            elif kind in UNDEFINED:
                table[current][1].add(name)
    return table


def demangle(names):
    names = sorted(names)
    if not names:
        return {}
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", check=True,
                             capture_output=True, text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return {n: n for n in names}
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def may_use(folder, target):
    if folder == target:
        return True
    if folder not in rules.LAYER or target not in rules.LAYER:
        return False
    if (folder, target) in getattr(rules, "NOT_ALLOWED", ()):
        return False
    return rules.LAYER[target] < rules.LAYER[folder] or (folder, target) in rules.ALSO_ALLOWED


def export_names():
    names = set()
    for path in rules.sources(rules.INCLUDE):
        with open(path, encoding="utf-8") as f:
            names.update(rules.EXPORT_RE.findall(f.read()))
    return names


def main(argv):
    verbose = "-v" in argv
    args = [a for a in argv if a != "-v"]
    if len(args) > 1 or any(a.startswith("-") for a in args):
        print("usage: scripts/check_symbols.py [-v] [BUILD_DIR]", file=sys.stderr)
        return 2
    build = os.path.abspath(args[0]) if args else os.path.join(ROOT, "build")

    objs, missing = objects(build) if os.path.isdir(build) else ([], 0)
    if not objs:
        print(f"check_symbols: no objects of vdb_objs under {os.path.join(build, TARGET_DIR)}; "
              f"build the library first (cmake --build {os.path.relpath(build)} --target veldadb)",
              file=sys.stderr)
        return 2

    problems = []
    folder_of, source = {}, {}
    for o in objs:
        src = source_of(o)
        if src is not None and separate(src):
            continue
        source[o] = src or o
        if src is None:
            problems.append(f"{o}: object not compiled from a file under src/")
            continue
        folder = src.split("/")[1]
        folder_of[o] = folder
        if folder not in rules.LAYER:
            problems.append(f"{src}: folder {folder}/ has no layer in scripts/check_includes.py")
    checked = sorted(folder_of)
    symbols = read_symbols(build, checked)

    definers = {}
    for o in checked:
        for name in symbols[o][0]:
            definers.setdefault(name, []).append(o)

    exports = export_names()
    raw = []  # (object, symbol, definer or None, is export)
    edges = {}
    for o in checked:
        folder = folder_of[o]
        for name in sorted(symbols[o][1]):
            where = definers.get(name, [])
            if name in exports:
                # Nothing in the library references an export, defined or not.
                raw.append((o, name, where[0] if where else None, True))
                continue
            if not where:
                continue  # resolved outside the library
            if folder not in rules.LAYER:
                continue  # the folder itself is the finding
            targets = {folder_of[d] for d in where}
            for t in targets - {folder}:
                edges.setdefault(folder, set()).add(t)
            if any(may_use(folder, t) for t in targets):
                continue
            # Name the definer of the lowest layer: the likeliest intended one.
            d = min(where, key=lambda d: (rules.LAYER.get(folder_of[d], 99), d))
            raw.append((o, name, d, False))

    names = demangle({name for _, name, _, _ in raw})
    for o, name, d, is_export in raw:
        text = f"{source[o]}: references {names.get(name, name)}"
        if d is None:
            text += ", a C export (defined by no object)"
        else:
            obj = os.path.relpath(os.path.join(build, d), os.path.join(build, TARGET_DIR))
            text += f" defined in {folder_of[d]}/ ({obj})"
            if is_export:
                text += ", a C export"
        problems.append(text)

    if verbose:
        for folder in sorted(edges):
            print(f"{folder:10} -> {', '.join(sorted(edges[folder]))}")
    if missing:
        print(f"check_symbols: {missing} objects of vdb_objs not built; their symbols are not checked",
              file=sys.stderr)
    if problems:
        print("\n".join(problems))
        print(f"{len(problems)} findings in the symbols of {len(checked)} objects")
        return 1
    print(f"symbol references of {len(checked)} objects layered; "
          f"no internal references of {len(exports)} exports")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
