#!/usr/bin/env bash
# Installs what building and testing VELDADB needs on a Debian machine.
# Run as root on a fresh machine; as another user it only reports what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libffi-dev libsqlite3-dev sqlite3
  python3 python3-dbfread python3-dbf python3-pytest python3-pil gdal-bin shapelib libdbd-xbase-perl dynamite
  postgresql libpq-dev pkg-config imagemagick util-linux zlib1g-dev
  postgresql-server-dev-15 postgresql-15-ogr-fdw libsqlite3-mod-spatialite
  python3-pandas python3-setuptools python3-wheel python3-pip python3-venv
  bash-completion ccache dbview hyperfine strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: missing packages (run this script as root to install): ${missing[*]}" >&2
fi
