#!/bin/sh
# Converts the shipped sample data file to a dBase III table in batch mode.
set -e
build=${1:-build}
out=${OUT:-out}
mkdir -p "$out"
"$build/make_samples" samples >/dev/null 2>&1 || true
cp samples/*.DAT samples/*.dat "$out"/ 2>/dev/null || true
cd "$out"
../"$build"/tolx TOLVANE,SAMPLE.DAT,DBASEIII,SAMPLE.DBF
echo "exit code $?"
ls -l SAMPLE.DBF 2>/dev/null || true
