#!/bin/sh
# Runs every benchmark program of the build.
build=${1:-build-bench}
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] && "$b"
done
