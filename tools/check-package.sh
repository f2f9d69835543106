#!/bin/sh
# Builds the Debian package and checks that it installs and removes cleanly:
# the install rules stage under DESTDIR and another prefix; dpkg -i; the
# installed tolx converts the shipped sample and describes it; its help file,
# colour file and man pages are in place; dpkg -r, and nothing of it is left.
# Needs root; a tolx package installed before is left alone (the check stops
# instead).
set -eu
cd "$(dirname "$0")/.."
if dpkg-query -W -f='${Status}' tolx 2>/dev/null | grep -q "install ok installed"; then
  echo "check-package: a tolx package is installed already; not touching it" >&2
  exit 1
fi
make package JOBS="${JOBS:-4}"
deb=$(ls build-package/package/tolx_*.deb | head -n 1)
depends=$(dpkg-deb --field "$deb" Depends)
echo "check-package: $deb depends on: $depends"
case "$depends" in *libc6*) ;; *) echo "no libc6 dependency" >&2; exit 1 ;; esac
case "$depends" in *libncurses*|*libtinfo*) ;; *) echo "no ncurses dependency" >&2; exit 1 ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The same rules staged under another prefix, as "make install PREFIX=...
# DESTDIR=..." runs them.
DESTDIR="$work/stage" cmake --install build-package --prefix /opt/tolx > /dev/null
for f in bin/tolx bin/tolxcolor share/tolx/TOLX.HLP share/tolx/COLORS.CTL \
         share/man/man1/tolx.1 share/man/man1/tolxcolor.1; do
  test -f "$work/stage/opt/tolx/$f" || { echo "check-package: staged install lacks $f" >&2; exit 1; }
done
dpkg -i "$deb"
cp samples/SAMPLE.DAT "$work"/
(cd "$work" && /usr/bin/tolx T=TOLVANE I=SAMPLE.DAT O=CSV F=SAMPLE.CSV /V)
lines=$(wc -l < "$work/SAMPLE.CSV")
[ "$lines" -eq 6 ] || { echo "SAMPLE.CSV has $lines lines, not 6" >&2; exit 1; }
/usr/bin/tolx --info --json "$work/SAMPLE.DAT" |
  python3 -c 'import json, sys; d = json.load(sys.stdin); assert (d["records"], d["deleted"]) == (6, 1), d'
/usr/bin/tolxcolor show /usr/share/tolx/COLORS.CTL > /dev/null
test -f /usr/share/tolx/TOLX.HLP
man -w tolx > /dev/null && man -w tolxcolor > /dev/null
dpkg -r tolx

left=""
for f in /usr/bin/tolx /usr/bin/tolxcolor /usr/share/tolx /usr/share/man/man1/tolx.1 \
         /usr/share/man/man1/tolx.1.gz /usr/share/man/man1/tolxcolor.1; do
  [ -e "$f" ] && left="$left $f"
done
[ -z "$left" ] || { echo "check-package: left after dpkg -r:$left" >&2; exit 1; }
if dpkg-query -W -f='${Status}' tolx 2>/dev/null | grep -q "installed"; then
  echo "check-package: dpkg still lists tolx as installed" >&2
  exit 1
fi
echo "check-package: installed, converted, described and removed cleanly"
