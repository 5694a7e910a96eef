#!/usr/bin/env python3
"""The Python module against dbfread and python-dbf, in one run:

  - reading N records (default 1,000,000) into dicts and into a DataFrame;
  - appending M records (default 100,000);

with the physical floor (reading the file's bytes) for the reads. Prints
the times and the ratios. Usage:

    VELDADB_LIBRARY=build/libveldadb.so python3 bench/python_bench.py [--records N] [--appends M]

Use Debian's interpreter (/usr/bin/python3): python3-dbfread, python3-dbf and
python3-pandas come with it. A peer that is missing is left out.
"""
import argparse
import datetime
import shutil
import sys
import tempfile
import time
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import veldadb  # noqa: E402

FIELDS = [("NAME", "C", 20), ("CITY", "C", 15), ("QTY", "N", 8), ("PRICE", "N", 10, 2),
          ("BORN", "D"), ("PAID", "L")]


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def make_table(path, n):
    with veldadb.create(path, FIELDS, exclusive=True, overwrite=True) as t:
        cities = ["Oslo", "Lisboa", "München", "Porto", "Bergen"]
        for i in range(n):
            t.append(NAME=f"customer {i}", CITY=cities[i % 5], QTY=i % 1000,
                     PRICE=Decimal(i % 100000) / 100, BORN=datetime.date(1950 + i % 60, 1 + i % 12, 1 + i % 28),
                     PAID=i % 3 == 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--records", type=int, default=1_000_000)
    ap.add_argument("--appends", type=int, default=100_000)
    ap.add_argument("--skip-python-dbf-read", action="store_true",
                    help="python-dbf reads slowly; leave its read out")
    args = ap.parse_args()
    work = Path(tempfile.mkdtemp(prefix="veldadb-bench-"))
    try:
        path = work / "bench.dbf"
        t_make, _ = timed(lambda: make_table(path, args.records))
        print(f"table: {args.records} records, {path.stat().st_size / 1e6:.1f} MB "
              f"(made in {t_make:.1f} s)")
        results = {}

        def floor():
            with open(path, "rb") as f:
                while f.read(1 << 20):
                    pass
        results["floor"], _ = timed(floor)

        def ours_dicts():
            with veldadb.open(path, readonly=True) as t:
                return sum(1 for _ in t.records())
        results["veldadb dicts"], n = timed(ours_dicts)
        assert n == args.records

        def ours_frame():
            with veldadb.open(path, readonly=True) as t:
                return t.to_pandas()
        try:
            import pandas as pd
        except ImportError:
            pd = None
        if pd is not None:
            results["veldadb DataFrame"], _ = timed(ours_frame)
        try:
            import dbfread
        except ImportError:
            dbfread = None
        if dbfread is not None:
            results["dbfread dicts"], _ = timed(lambda: sum(1 for _ in dbfread.DBF(str(path), encoding="cp1252")))
            if pd is not None:
                results["dbfread DataFrame"], _ = timed(
                    lambda: pd.DataFrame(iter(dbfread.DBF(str(path), encoding="cp1252"))))
        try:
            import dbf
        except ImportError:
            dbf = None
        if dbf is not None and not args.skip_python_dbf_read:
            def peer_dicts():
                table = dbf.Table(str(path), codepage="cp1252")
                table.open(dbf.READ_ONLY)
                try:
                    names = table.field_names
                    return sum(1 for rec in table if dict(zip(names, rec)) is not None)
                finally:
                    table.close()
            results["python-dbf dicts"], _ = timed(peer_dicts)

        # Appends.
        appends = args.appends
        row = {"NAME": "someone", "CITY": "Oslo", "QTY": 5, "PRICE": Decimal("12.50"),
               "BORN": datetime.date(2000, 2, 29), "PAID": True}

        def ours_appends():
            with veldadb.create(work / "app.dbf", FIELDS, exclusive=True, overwrite=True) as t:
                for _ in range(appends):
                    t.append(row)
        results["veldadb appends"], _ = timed(ours_appends)
        if dbf is not None:
            def peer_appends():
                table = dbf.Table(str(work / "peer.dbf"),
                                  "name C(20); city C(15); qty N(8,0); price N(10,2); born D; paid L",
                                  codepage="cp1252")
                table.open(dbf.READ_WRITE)
                values = ("someone", "Oslo", 5, 12.5, datetime.date(2000, 2, 29), True)
                for _ in range(appends):
                    table.append(values)
                table.close()
            results["python-dbf appends"], _ = timed(peer_appends)

        print()
        for name, seconds in results.items():
            per = args.records if "appends" not in name else appends
            print(f"{name:22s} {seconds:8.3f} s  {seconds / per * 1e6:7.2f} us/record")
        print()

        def ratio(a, b):
            if a in results and b in results:
                print(f"{b} / {a}: {results[b] / results[a]:.2f}x")
        ratio("veldadb dicts", "dbfread dicts")
        ratio("veldadb dicts", "python-dbf dicts")
        ratio("veldadb DataFrame", "dbfread DataFrame")
        ratio("veldadb appends", "python-dbf appends")
        ratio("floor", "veldadb dicts")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
