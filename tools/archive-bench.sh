#!/bin/sh
# Times the README's whole-archive recipes on a generated archive:
#   tools/archive-bench.sh [FILES] [RECORDS]   (default 400 files of 2,500 records)
# Builds tolx (make build), generates FILES CSV files of RECORDS records of 8
# mixed columns in 20 folders, imports each into a data file (the archive),
# then times: the GNU parallel recipe at 1, 4, 8 and all processors' runs at
# once (TOLX_THREADS=1 each), the xargs -P recipe at the same counts, a plain loop of one run
# after the other with tolx's own threads, the Python import into one SQLite
# table and a query over it. Everything happens in a temporary directory.
set -eu
files=${1:-400}
records=${2:-2500}
top=$(cd "$(dirname "$0")/.." && pwd)
make -C "$top" build JOBS="${JOBS:-4}" > /dev/null
export PATH="$top/build:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$files" "$records" <<'PY'
import csv, os, random, sys
files, records = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(42)
cities = ["Oslo", "Bergen", "Lagos", "Cork", "Torino", "Uppsala", "Porto", "Graz"]
for n in range(files):
    folder = "archive/region %02d" % (n % 20)
    os.makedirs(folder, exist_ok=True)
    with open("%s/C%04d.CSV" % (folder, n), "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["ID", "NAME", "CITY", "BALANCE", "QTY", "SINCE", "CODE", "NOTE"])
        for r in range(records):
            w.writerow([n * records + r, "Customer %d" % r, rng.choice(cities),
                        round(rng.uniform(-5000, 50000), 2), rng.randint(0, 999),
                        rng.randint(1950, 2026), "K%05d" % rng.randint(0, 99999),
                        "note %d" % rng.randint(0, 10**6)])
PY
find archive -name '*.CSV' -print0 | TOLX_THREADS=1 parallel -0 -j 8 \
  'tolx T=CSV I={} F={.}.DAT > /dev/null 2>&1 && rm {} {.}.TMP'
count=$(find archive -name '*.DAT' | wc -l)
size=$(du -sh archive | cut -f1)
echo "archive: $count data files of $records records, $size, $(nproc) processors"

seconds() { python3 -c 'import sys, time; print("%.2f" % (time.time() - float(sys.argv[1])))' "$1"; }
now() { python3 -c 'import time; print(time.time())'; }
clean() { find archive \( -name '*.CSV' -o -name '*.ERR' \) -delete; rm -f convert.log exit-codes.txt; }

for jobs in 1 4 8 $(nproc); do
  clean
  start=$(now)
  (cd archive && find . -iname '*.dat' -print0 |
    TOLX_THREADS=1 parallel -0 -j "$jobs" --joblog ../convert.log \
      'tolx T=TOLVANE I={} O=CSV F={.}.CSV /V 2> {.}.ERR')
  t=$(seconds "$start")
  failed=$(awk -F'\t' 'NR > 1 && $7 != 0' convert.log | wc -l)
  echo "parallel -j $jobs, TOLX_THREADS=1: $t s ($failed failed)"
done

for jobs in 1 4 8 $(nproc); do
  clean
  start=$(now)
  (cd archive && find . -iname '*.dat' -print0 |
    TOLX_THREADS=1 xargs -0 -P "$jobs" -n 1 sh -c '
      tolx T=TOLVANE I="$1" O=CSV F="${1%.*}.CSV" /V 2> "${1%.*}.ERR"
      echo "$? $1" >> ../exit-codes.txt' sh)
  t=$(seconds "$start")
  echo "xargs -P $jobs, TOLX_THREADS=1: $t s ($(grep -vc '^0 ' exit-codes.txt || true) failed)"
done

clean
start=$(now)
(cd archive && find . -iname '*.dat' | while read -r f; do
  tolx T=TOLVANE I="$f" O=CSV F="${f%.*}.CSV" /V 2> "${f%.*}.ERR"
done)
echo "one run after the other, tolx's own threads: $(seconds "$start") s"

start=$(now)
awk '/^## Whole archives/,/^## Benchmarks/' "$top/README.md" |
  awk '/^```sh$/ { n++; inside = 1; next } /^```$/ { inside = 0; next } inside && n == 4' > import.sh
sh import.sh
echo "python3 csv + sqlite3 into one table: $(seconds "$start") s, $(du -h archive.db | cut -f1)"
start=$(now)
sqlite3 archive.db "SELECT CITY, COUNT(*), ROUND(SUM(CAST(BALANCE AS REAL)), 2) FROM records GROUP BY CITY;" > /dev/null
echo "sqlite3 GROUP BY over all records: $(seconds "$start") s"
