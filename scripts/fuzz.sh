#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
ls fuzz/*.cpp >/dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVDB_FUZZ=ON -DVDB_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target $(cd fuzz && ls *.cpp | sed 's/\.cpp$//; s/^/fuzz_/')
status=0
for f in fuzz/*.cpp; do
  name=$(basename "$f" .cpp)
  corpus=build-fuzz/corpus-$name
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/$name/* "$corpus"/ 2>/dev/null || true
  echo "-- fuzz_$name for ${SECONDS_EACH}s"
  if ! build-fuzz/fuzz/fuzz_$name -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix=build-fuzz/ "$corpus" >build-fuzz/fuzz_$name.log 2>&1; then
    tail -n 40 build-fuzz/fuzz_$name.log
    status=1
  else
    tail -n 1 build-fuzz/fuzz_$name.log
  fi
done
exit $status
