#!/usr/bin/env python3
"""Checks the layering of src/ (see ARCHITECTURE.md).

1. The #include graph between the folders of src/ has no cycle, and every
   include goes from a folder to one of the layers below it.
2. No source under src/ declares a weak symbol.
3. Nothing inside the library calls one of its own C exports: the export
   names of include/veldadb/*.h are not called outside their definitions.

Exit status 0 when all hold; the findings are printed otherwise.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SRC = os.path.join(ROOT, "src")
INCLUDE = os.path.join(ROOT, "include")

# Layer of each folder, bottom up; a folder may include folders of a lower
# layer only. resources/ implements platform/strings.h and may read it.
LAYER = {
    "platform": 0, "resources": 0,
    "convert": 1,
    "engine": 2,
    "memo": 3,
    "table": 4,
    "expr": 5,
    "index": 6, "sql": 6,
    "builtins": 7,
    "exports": 8,
}
ALSO_ALLOWED = {("resources", "platform")}
# Pairs a layer may not use although they are below it: the SQL area driver
# works on the table layer alone and never runs expressions.
NOT_ALLOWED = {("sql", "expr")}

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/')
WEAK_RE = re.compile(r'__attribute__\s*\(\(\s*weak|#\s*pragma\s+weak|\[\[\s*gnu::weak\s*\]\]|__weak\b')
EXPORT_RE = re.compile(r'VDB_API\s+[^;{(]*?\b([A-Z_][A-Z0-9_]+)\s*\(', re.S)


# Libraries of their own that link the engine and call its exports live
# outside src/ (sql_drivers/); nothing under src/ is left out.
SEPARATE = []


def sources(top):
    for d, _, files in os.walk(top):
        if any(d == s or d.startswith(s + os.sep) for s in SEPARATE):
            continue
        for f in sorted(files):
            if f.endswith((".cpp", ".h", ".c", ".cc")):
                yield os.path.join(d, f)


def strip_comments_and_strings(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'//[^\n]*', ' ', text)
    return re.sub(r'"(?:[^"\\\n]|\\.)*"', '""', text)


def find_cycle(edges):
    state, stack = {}, []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(edges.get(n, ())):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if not state.get(m):
                c = visit(m)
                if c:
                    return c
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(edges):
        if not state.get(n):
            c = visit(n)
            if c:
                return c
    return None


def main():
    problems = []
    edges = {}
    for path in sources(SRC):
        rel = os.path.relpath(path, SRC)
        folder = rel.split(os.sep)[0]
        if folder not in LAYER:
            problems.append(f"{rel}: folder {folder}/ has no layer in scripts/check_includes.py")
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for n, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if m and m.group(1) != folder and os.path.isdir(os.path.join(SRC, m.group(1))):
                target = m.group(1)
                edges.setdefault(folder, set()).add(target)
                if target in LAYER and ((LAYER[target] >= LAYER[folder] and (folder, target) not in ALSO_ALLOWED)
                                       or (folder, target) in NOT_ALLOWED):
                    problems.append(f"{rel}:{n}: {folder}/ includes {target}/, which is not below it")
            if WEAK_RE.search(line) and not line.lstrip().startswith("//"):
                problems.append(f"{rel}:{n}: weak symbol")

    cycle = find_cycle(edges)
    if cycle:
        problems.append("include cycle between folders: " + " -> ".join(cycle))

    exports = set()
    for path in sources(INCLUDE):
        with open(path, encoding="utf-8") as f:
            exports.update(EXPORT_RE.findall(f.read()))
    call_re = re.compile(r'\b(' + '|'.join(sorted(exports)) + r')\s*\(') if exports else None
    for path in sources(SRC) if call_re else ():
        rel = os.path.relpath(path, SRC)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip_comments_and_strings(f.read())
        for m in call_re.finditer(text):
            start = text.rfind("\n", 0, m.start()) + 1
            line = text[start:text.find("\n", m.end())]
            if "VDB_API" in line:
                continue  # the definition itself
            n = text.count("\n", 0, m.start()) + 1
            problems.append(f"{rel}:{n}: calls the export {m.group(1)}")

    for folder in sorted(edges):
        print(f"{folder:10} -> {', '.join(sorted(edges[folder]))}")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"include graph acyclic and layered; no weak symbols; no internal calls of {len(exports)} exports")
    return 0


if __name__ == "__main__":
    sys.exit(main())
