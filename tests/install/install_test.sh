#!/bin/sh
# Installs the build into a temporary prefix and uses it as a host would:
# the README's C host built with pkg-config and with the CMake package, the
# installed tool, the library's SONAME and the libraries it links.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION C_COMPILER [C_FLAGS]
set -eu
build=$1 source=$2 version=$3 cc=$4 cflags=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
prefix="$work/prefix"
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The C host of the README: the first C block after its heading.
awk '/^## A host in C/ { inside = 1; next }
     inside && /^```c/ { code = 1; next }
     code && /^```/ { exit }
     code { print }' "$source/README.md" >"$work/hello.c"
[ -s "$work/hello.c" ] || fail "no C host in README.md"

# Built as the README says, it starts without LD_LIBRARY_PATH.
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name veldadb.pc)")"
[ "$(pkg-config --modversion veldadb)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags "$work/hello.c" -o "$work/hello" $(pkg-config --cflags --libs veldadb) \
  -Wl,-rpath,"$(pkg-config --variable=libdir veldadb)"
out=$(env -u LD_LIBRARY_PATH "$work/hello" 2>/dev/null) || fail "the host built with pkg-config failed"
echo "$out" | grep -q '^result ' || fail "unexpected output: $out"

# The CMake package.
mkdir "$work/cmake_host"
cp "$work/hello.c" "$work/cmake_host/"
cat >"$work/cmake_host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(veldadb $version REQUIRED)
add_executable(host hello.c)
target_link_libraries(host PRIVATE veldadb::veldadb)
CMAKE
cmake -S "$work/cmake_host" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" >/dev/null
cmake --build "$work/cmake_build" >/dev/null
env -u LD_LIBRARY_PATH "$work/cmake_build/host" >/dev/null 2>&1 || fail "the host built with the CMake package failed"

# The static archive, linked as the README says: the host needs no
# libveldadb.so and gives the same result.
# shellcheck disable=SC2046,SC2086
"$cc" $cflags "$work/hello.c" -o "$work/hello_static" $(pkg-config --static --cflags --libs veldadb-static)
if readelf -d "$work/hello_static" | grep NEEDED | grep -q libveldadb; then fail "the static host needs libveldadb.so"; fi
[ "$(env -u LD_LIBRARY_PATH "$work/hello_static" 2>/dev/null)" = "$out" ] || fail "the static host gives another result"
grep -q 'libveldadb.a' "$source/README.md" && grep -q 'pkg-config --static' "$source/README.md" ||
  fail "README.md does not say how to link libveldadb.a"

# The manual page and the bash completion, made from the help texts.
man1="$prefix/share/man/man1/veldadb.1"
[ -f "$man1" ] || fail "no manual page"
head -3 "$man1" | grep -q '^\.TH VELDADB 1' || fail "the manual page has no .TH line"
for c in run eval info list create append index reindex check repair pack zap modify export import; do
  grep -q "^\\\\fB$c" "$man1" || fail "the manual page does not describe $c"
done
if command -v groff >/dev/null 2>&1; then
  groff -man -Tutf8 -ww -z "$man1" 2>"$work/groff.err" || fail "groff refuses the manual page"
  [ ! -s "$work/groff.err" ] || fail "groff warns: $(head -3 "$work/groff.err")"
fi
completion="$prefix/share/bash-completion/completions/veldadb"
[ -f "$completion" ] || fail "no bash completion"
if command -v bash >/dev/null 2>&1; then
  mkdir "$work/tables" && touch "$work/tables/orders.dbf" "$work/tables/bycust.ntx" "$work/tables/notes.txt"
  # The words typed, the candidates offered.
  complete_words() {
    (cd "$work/tables" && bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
      _veldadb; printf "%s\n" "${COMPREPLY[@]}"' sh "$completion" "$@")
  }
  complete_words veldadb li | grep -qx list || fail "completion: no command list"
  complete_words veldadb list --fi | grep -qx -- --fields || fail "completion: no --fields for list"
  complete_words veldadb list "" | grep -qx orders.dbf || fail "completion: no table file"
  if complete_words veldadb list "" | grep -qx notes.txt; then fail "completion: a text file offered as a table"; fi
  complete_words veldadb list orders.dbf --index "" | grep -qx bycust.ntx || fail "completion: no index file"
fi

# The tool and the library.
[ "$(env -u LD_LIBRARY_PATH "$prefix/bin/veldadb" --version)" = "veldadb $version" ] || fail "tool version"
lib=$(find "$prefix" -name "libveldadb.so.$version")
[ -n "$lib" ] || fail "no libveldadb.so.$version"
minor=${version%.*}
readelf -d "$lib" | grep -q "SONAME.*\[libveldadb.so.$minor\]" || fail "SONAME is not libveldadb.so.$minor"
if readelf -d "$lib" | grep NEEDED | grep -q sqlite; then fail "the library links SQLite"; fi
[ -f "$prefix/include/veldadb.h" ] && [ -f "$prefix/include/veldadb/errors.h" ] || fail "headers"
echo "install test: ok"
