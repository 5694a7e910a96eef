#!/usr/bin/env python3
"""Times the tool's bulk commands beside their peers in one run and prints
the ratios (ours over the peer's time; above 1 means slower).

    python3 bench/tool_ratios.py BUILD_DIR [RECORDS]

Rows: `check TABLE INDEX` against building the same index, `list --csv`
against dbview, `sql copy-to --sqlite` against sqlite3's .import of the same
CSV, fixed-position `import` against the floor (reading the text and writing
the table's bytes), `append` of that CSV against sqlite3's .import of it,
and the index build's peak memory. Each time is the best
of three runs. The table is written here directly (dBase III, no memo).
"""
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

FIELDS = [("ID", "N", 8, 0), ("NAME", "C", 20, 0), ("AMOUNT", "N", 10, 2), ("DAY", "D", 8, 0)]


def write_table(path, count):
    reclen = 1 + sum(f[2] for f in FIELDS)
    hlen = 32 + 32 * len(FIELDS) + 1
    with open(path, "wb") as out:
        out.write(struct.pack("<B3BIHH20x", 3, 127, 1, 1, count, hlen, reclen))
        for name, kind, length, dec in FIELDS:
            out.write(struct.pack("<11sc4xBB14x", name.encode(), kind.encode(), length, dec))
        out.write(b"\r")
        chunk = []
        for i in range(1, count + 1):
            chunk.append(b" %8d%-20s%10.2f%04d%02d%02d" % (
                i, b"NAME%07d" % ((i * 7919) % count), (i % 100000) / 100.0,
                1990 + i % 30, 1 + i % 12, 1 + i % 28))
            if len(chunk) == 10000:
                out.write(b"".join(chunk))
                chunk = []
        out.write(b"".join(chunk))
        out.write(b"\x1a")


def best(cmd, runs=3, **kw):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
        times.append(time.perf_counter() - start)
    return min(times)


def peak_kb(cmd):
    # A child of its own, so the peak is this command's and not the largest
    # of the commands run before it.
    probe = ("import resource, subprocess, sys; "
             "subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); "
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", probe] + cmd, check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    tool = os.path.join(build, "veldadb")
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        table = os.path.join(tmp, "t.dbf")
        index = os.path.join(tmp, "t.ntx")
        write_table(table, count)

        build_t = best([tool, "index", table, index, "ID"])
        check_t = best([tool, "check", table, index])
        rows.append(("check TABLE INDEX / index build", check_t, build_t))

        if shutil.which("dbview"):
            list_t = best([tool, "list", table, "--csv"])
            dbview_t = best(["dbview", "-b", "-t", table])
            rows.append(("list --csv / dbview -b", list_t, dbview_t))

        csv = os.path.join(tmp, "t.csv")
        with open(csv, "wb") as out:
            subprocess.run([tool, "list", table, "--csv", "--no-recno"], check=True, stdout=out)
        db = os.path.join(tmp, "t.db")

        def copy_to():
            if os.path.exists(db):
                os.remove(db)
            subprocess.run([tool, "sql", "copy-to", "--sqlite", db, table, "T"], check=True,
                           stdout=subprocess.DEVNULL)

        def sqlite_import():
            if os.path.exists(db):
                os.remove(db)
            subprocess.run(["sqlite3", db, ".mode csv", ".import %s T" % csv], check=True,
                           stdout=subprocess.DEVNULL)

        if shutil.which("sqlite3"):
            rows.append(("sql copy-to --sqlite / sqlite3 .import", timed(copy_to), timed(sqlite_import)))

        text = os.path.join(tmp, "t.txt")
        subprocess.run([tool, "export", table, text], check=True, stdout=subprocess.DEVNULL)
        empty = os.path.join(tmp, "e.dbf")

        def fixed_import():
            shutil.copyfile(table, empty)
            subprocess.run([tool, "zap", empty, "--yes"], check=True, stdout=subprocess.DEVNULL)
            start = time.perf_counter()
            subprocess.run([tool, "import", empty, text], check=True, stdout=subprocess.DEVNULL)
            return time.perf_counter() - start

        def floor():
            start = time.perf_counter()
            with open(text, "rb") as src:
                data = src.read()
            with open(empty, "wb") as out:
                out.write(data[: os.path.getsize(table)])
                out.flush()
                os.fsync(out.fileno())
            return time.perf_counter() - start

        rows.append(("fixed-position import / floor", min(fixed_import() for _ in range(3)),
                     min(floor() for _ in range(3))))

        def csv_append():
            shutil.copyfile(table, empty)
            subprocess.run([tool, "zap", empty, "--yes"], check=True, stdout=subprocess.DEVNULL)
            start = time.perf_counter()
            subprocess.run([tool, "append", empty, csv], check=True, stdout=subprocess.DEVNULL)
            return time.perf_counter() - start

        if shutil.which("sqlite3"):
            rows.append(("append CSV / sqlite3 .import", min(csv_append() for _ in range(3)), timed(sqlite_import)))

        os.remove(index)
        peak = peak_kb([tool, "index", table, index, "ID"])

    print("%-42s %10s %10s %8s" % ("workload (%d records)" % count, "ours s", "peer s", "ratio"))
    for name, ours, peer in rows:
        print("%-42s %10.3f %10.3f %8.2f" % (name, ours, peer, ours / peer if peer else 0))
    print("%-42s %10.1f MB" % ("index build peak resident memory", peak / 1024.0))


def timed(fn, runs=3):
    out = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        out.append(time.perf_counter() - start)
    return min(out)


if __name__ == "__main__":
    main()
