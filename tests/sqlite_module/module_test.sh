#!/usr/bin/env bash
# The dbf module loaded into the system's sqlite3 shell and a C host: sums
# and counts over a 100,000-record table equal the engine's, a join over
# an indexed key, writes that leave the NTX files sound and that
# python3-dbfread reads, texts with quotes, NULs and high characters, and a
# damaged table that gives an SQLite error, not a crash.
# Usage: module_test.sh TOOL EXTENSION HOST
set -u
TOOL=$1 EXT=$2 HOST=$3
DIR=$(mktemp -d /tmp/vdbsqm.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
cd "$DIR" || exit 1
fails=0
expect() {  # name, wanted, got
    if [ "$2" != "$3" ]; then echo "FAIL $1: wanted [$2] got [$3]"; fails=$((fails + 1)); else echo "ok   $1"; fi
}
# A sanitized build's extension needs its sanitizer runtimes loaded first
# into the shell (which is not built with them); leaks of the shell's own
# allocations at exit are not ours.
runtimes=$(ldd "$EXT" 2>/dev/null | awk '/lib(a|ub)san\.so/ {print $3}' | tr '\n' ' ')
if [ -n "${runtimes// /}" ]; then
    lite() { LD_PRELOAD="$runtimes" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        sqlite3 -batch :memory: ".load $EXT" "$@" 2>&1; }
else
    lite() { sqlite3 -batch :memory: ".load $EXT" "$@" 2>&1; }
fi

# 100,000 orders over 1,000 customers.
python3 - <<'PY'
import random
random.seed(7)
with open("o.csv", "w") as f:
    f.write("CUST,AMT,DT\n")
    for i in range(100000):
        f.write("C%04d,%d.%02d,2020%02d%02d\n" % (random.randrange(1000), random.randrange(1000), random.randrange(100), 1 + i % 12, 1 + i % 28))
with open("c.csv", "w") as f:
    f.write("CUST,CITY\n")
    for i in range(0, 1000, 2):
        f.write("C%04d,City%d\n" % (i, i % 7))
PY
"$TOOL" create o 'CUST C 10 AMT N 9 2 DT D NOTE M' >/dev/null
"$TOOL" append o o.csv >/dev/null
"$TOOL" create c 'CUST C 10 CITY C 10' >/dev/null
"$TOOL" append c c.csv >/dev/null
"$TOOL" index o bycust CUST >/dev/null
"$TOOL" index o bydate 'DTOS(DT)' >/dev/null
"$TOOL" index c ccust CUST >/dev/null
OPEN="create virtual table o using dbf('o.dbf','bycust.ntx','bydate.ntx'); create virtual table c using dbf('c.dbf','ccust.ntx');"

engine_sum=$("$TOOL" list o --csv --no-recno --fields AMT | awk -F, 'NR>1 {s += $1; n++} END {printf "%d|%.2f", n, s}')
expect "count and sum equal the engine's" "$engine_sum" "$(lite "$OPEN" "select count(*) || '|' || printf('%.2f', sum(amt)) from o")"
expect "C host" "$engine_sum" "$("$HOST" "$EXT" "$OPEN" "select count(*) || '|' || printf('%.2f', sum(amt)) from o")"
# The join: the customers of even number carry a city.
want=$(awk -F, 'NR>1 { n = substr($1, 2) + 0; if (n % 2 == 0) c++ } END {print c}' o.csv)
expect "join over the indexed key" "$want" "$(lite "$OPEN" "select count(*) from o join c on c.cust = o.cust")"
expect "the join seeks an index" "yes" "$(lite "$OPEN" "explain query plan select * from o join c on c.cust = o.cust" | grep -q 'VIRTUAL TABLE INDEX 1:' && echo yes)"
expect "equality seek" "$(grep -c '^C0042,' o.csv)" "$(lite "$OPEN" "select count(*) from o where cust = 'C0042'")"
expect "date seek through DTOS" "$(grep -c ',20200315$' o.csv)" "$(lite "$OPEN" "select count(*) from o where dt = '2020-03-15'")"

# Ranges, prefix LIKE and ORDER BY through the indexes give what a native
# copy of the table gives, and the plans use the indexes.
"$TOOL" index o byup 'UPPER(CUST)' >/dev/null
OPEN3="create virtual table o using dbf('o.dbf','bycust.ntx','bydate.ntx','byup.ntx'); create table n as select * from o;"
for q in "cust between 'C0100' and 'C0199'" "cust > 'C0990'" "cust <= 'C0005'" "cust < 'C0003' or cust >= 'C0998'" \
         "cust like 'c001%'" "dt >= '2020-12-01'" "dt between '2020-03-01' and '2020-05-14'" "dt < '2020-02-01'" "cust = 'C0010 '"; do
    expect "where $q" "1" "$(lite "$OPEN3" "select (select count(*) || printf(' %.2f', sum(amt)) from o where $q) is (select count(*) || printf(' %.2f', sum(amt)) from n where $q)")"
done
expect "ORDER BY from the date index" "1" "$(lite "$OPEN3" "select (select group_concat(dt || _recno) from (select dt, _recno from o order by dt)) = (select group_concat(dt || rowid) from (select dt, rowid from n order by dt, rowid))")"
plans=$(lite "$OPEN3" "explain query plan select * from o where cust between 'C0100' and 'C0199'" "explain query plan select * from o where cust like 'c001%'" "explain query plan select * from o order by dt")
expect "plans use the indexes" "0 0" "$(echo "$plans" | grep -c 'INDEX -1') $(echo "$plans" | grep -c 'TEMP B-TREE')"

# Writes through the engine on the first 3,000 orders (the index check of
# a key with many equal values takes long); both indexes stay sound.
head -3001 o.csv > w.csv
"$TOOL" create w 'CUST C 10 AMT N 9 2 DT D NOTE M' >/dev/null
"$TOOL" append w w.csv >/dev/null
"$TOOL" index w wcust CUST >/dev/null
"$TOOL" index w wdate 'DTOS(DT)' >/dev/null
W="create virtual table o using dbf('w.dbf','wcust.ntx','wdate.ntx');"
out=$(lite "$W" "insert into o(cust, amt, dt, note) values ('ZZ''Q\"x', 12.5, '2021-12-31', 'a memo')" \
      "update o set amt = 99.99, dt = '2019-01-01' where cust = 'C0001'" "delete from o where cust = 'C0002'" \
      "select count(*) from o where cust = 'C0001' and amt = 99.99")
expect "writes" "$(grep -c '^C0001,' w.csv)" "$out"
expect "check by customer" "0" "$("$TOOL" check w wcust >/dev/null 2>&1; echo $?)"
expect "check by date" "0" "$("$TOOL" check w wdate >/dev/null 2>&1; echo $?)"
expect "the changed dates are found by the index" "$(grep -c '^C0001,' w.csv)" "$(lite "$W" "select count(*) from o where dt = '2019-01-01'")"
expect "a value that does not fit" "1" "$(lite "$W" "update o set amt = 123456789 where cust = 'C0001'" | grep -c 'does not fit N 9 2; the record is unchanged')"
expect "the record is unchanged" "$(grep -c '^C0001,' w.csv)" "$(lite "$W" "select count(*) from o where cust = 'C0001' and amt = 99.99")"
expect "no writes inside a transaction" "1" "$(lite "$W" "begin" "delete from o where cust = 'C0001'" | grep -c 'no transactions')"
expect "a bad date" "1" "$(lite "$W" "insert into o(cust, dt) values ('X', '2021-02-30')" | grep -c 'is not a date')"
expect "dbfread reads the changes" "ZZ'Q\"x|12.5|a memo|$(grep -c '^C0002,' w.csv)" "$(/usr/bin/python3 -c "
import dbfread
rows = list(dbfread.DBF('w.dbf'))
new = [r for r in rows if r['CUST'].startswith('ZZ')][0]
print('%s|%s|%s|%d' % (new['CUST'], new['AMT'], new['NOTE'], 3000 - len(rows) + 1))
")"

# Texts: quotes, a NUL and the code page's high characters.
"$TOOL" create t 'NAME C 12' >/dev/null
lite "create virtual table t using dbf('t.dbf')" "insert into t values ('Müller €')" "insert into t values ('a' || char(0) || 'b')" "insert into t values ('it''s \"q\"')" >/dev/null
expect "texts round-trip" "4DC3BC6C6C657220E282AC|610062|6974277320227122" \
    "$(lite "create virtual table t using dbf('t.dbf')" "select group_concat(hex(name), '|') from t")"
expect "cp1252 bytes in the file" "M\xfcller \x80" "$(/usr/bin/python3 -c "
d = open('t.dbf','rb').read(); h = d[8] | d[9] << 8
print(''.join(chr(b) if b < 128 else '\\\\x%02x' % b for b in d[h+1:h+9]))")"
expect "a character the code page lacks" "1" "$(lite "create virtual table t using dbf('t.dbf')" "insert into t values ('Ω')" | grep -c 'cannot hold')"

# The code page of a .cpg file beside the table.
"$TOOL" create r 'NAME C 12' >/dev/null
printf '866' > r.cpg
lite "create virtual table r using dbf('r.dbf')" "insert into r values ('Привет')" >/dev/null
expect "a cp866 table" "Привет|8FE0A8A2A5E2" "$(lite "create virtual table r using dbf('r.dbf')" "select name from r")|$(/usr/bin/python3 -c "
d = open('r.dbf','rb').read(); h = d[8] | d[9] << 8
print(d[h+1:h+7].hex().upper())")"

# Damaged files: an SQLite error with the engine's code, never a crash.
head -c 40 o.dbf > cut.dbf
printf 'garbage that is no table' > junk.dbf
for f in cut.dbf junk.dbf nosuch.dbf; do
    out=$(lite "create virtual table d using dbf('$f')"); rc=$?
    expect "damaged $f is an error" "1 1" "$rc $(echo "$out" | grep -c 'dbf: cannot open')"
done
head -c 30000 bycust.ntx > cutix.ntx
out=$(lite "create virtual table d using dbf('o.dbf','cutix.ntx')" "select count(*) from d where cust = 'C0005'"); rc=$?
[ $rc -lt 128 ] && echo "ok   damaged index: $out" || { echo "FAIL damaged index crashed ($rc)"; fails=$((fails + 1)); }

# Odd open arguments: an error each, never a crash.
long=$(printf 'x%.0s' $(seq 1 5000))
for args in "" "''" "'$long.dbf'" "'w.dbf', 'encoding=nosuch'" "'w.dbf', 'nosuch.ntx'" "'w.dbf', 'w.dbf'" \
            "'w.dbf', 'wcust.ntx', 'wcust.ntx', 'wcust.ntx'" "'w.dbf', 'deleted=maybe'" "'w.dbf', '$long'" "'/'" "'w.dbt'"; do
    lite "create virtual table a using dbf($args)" "select count(*) from a" >/dev/null
    [ $? -ge 128 ] && { echo "FAIL crash on dbf($args)"; fails=$((fails + 1)); }
done
echo "ok   odd open arguments"

# Mutated tables: every query ends with rows or an SQLite error, never a
# signal.
/usr/bin/python3 - <<'PY'
import random
random.seed(11)
base = open('w.dbf', 'rb').read()[:4000]
for i in range(60):
    b = bytearray(base)
    for _ in range(random.choice([1, 2, 4, 16])):
        b[random.randrange(len(b) if i % 3 else 64)] = random.randrange(256)
    open('fz%02d.dbf' % i, 'wb').write(bytes(b[:random.choice([len(b), 33, 70, 500, 2000])]))
PY
crashed=0
for f in fz*.dbf; do
    lite "create virtual table z using dbf('$f', 'readonly')" "select count(*), sum(amt), max(cust), min(dt) from z" "select * from z where cust = 'C0001'" >/dev/null
    [ $? -ge 128 ] && { echo "crash on $f"; crashed=$((crashed + 1)); }
done
expect "no crash on 60 mutated tables" "0" "$crashed"
rm -f fz*.dbf

# veldadb sql --dbf over the directory.
expect "sql --dbf" "CUST,n
C0000,$(grep -c '^C0000,' o.csv)" "$("$TOOL" sql --dbf "select cust, count(*) n from o where cust = 'C0000' group by cust" --csv)"
expect "sql --dbf --table" '[
{"n":500}
]' "$("$TOOL" sql --dbf --table x=c.dbf,ccust.ntx "select count(*) n from x" --json)"

[ $fails -eq 0 ] && echo "all passed" || { echo "$fails failed"; exit 1; }
