#!/usr/bin/python3
"""Times dbfread and python3-dbf reading the Visual FoxPro table of
bench_forms_bench (every field of every record) and prints their times
and ratios against ours, measured in the same run.

    /usr/bin/python3 bench/forms_peers.py build/bench/bench_forms_bench [records]

Default 1,000,000 records (python3-dbf takes minutes there; give fewer to
compare quickly: the ratios are per record)."""
import os
import re
import subprocess
import sys
import tempfile
import time

bench = sys.argv[1] if len(sys.argv) > 1 else 'build/bench/bench_forms_bench'
records = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
with tempfile.TemporaryDirectory() as d:
    out = subprocess.run([bench, str(records), '--keep', d], check=True, capture_output=True, text=True).stdout
    print(out, end='')
    ours = float(re.search(r'vfp_scan_seconds ([0-9.]+)', out).group(1))
    vfp = os.path.join(d, 'vfp.dbf')
    import dbfread
    t = time.perf_counter()
    n = 0
    for rec in dbfread.DBF(vfp, ignore_missing_memofile=True):
        for v in rec.values():
            n += 1
    t_dbfread = time.perf_counter() - t
    print('dbfread_seconds %.3f (%.0f records/s), ratio dbfread/ours %.1f' % (t_dbfread, records / t_dbfread, t_dbfread / ours))
    import dbf
    t = time.perf_counter()
    table = dbf.Table(vfp)
    table.open()
    names = table.field_names
    for rec in table:
        for name in names:
            rec[name]
    table.close()
    t_dbf = time.perf_counter() - t
    print('python3_dbf_seconds %.3f (%.0f records/s), ratio python3-dbf/ours %.1f' % (t_dbf, records / t_dbf, t_dbf / ours))
