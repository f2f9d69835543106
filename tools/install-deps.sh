#!/bin/sh
# Installs the Debian packages that building and testing need and that the
# machine lacks. Does nothing when everything is there; needs root otherwise.
set -e
need="cmake g++ make libgtest-dev libbenchmark-dev libncurses-dev python3 \
pkg-config libsqlite3-dev sqlite3 python3-dbfread python3-dbf gdal-bin python3-gdal gnumeric tmux \
clang libclang-rt-dev man-db groff-base bsdextrautils dpkg-dev parallel"
missing=""
for p in $need; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" != 0 ]; then
  echo "run as root (or install these packages):$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
