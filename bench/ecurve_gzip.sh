#!/usr/bin/env bash
# Loading and storing a gzip binary ecurve, timed as whole processes next to
# gzip itself on the same data:
#   load:  ecurve_file load FILE.gz      vs  gzip -dc FILE.gz > /dev/null
#   store: ecurve_file store FILE OUT.gz vs  gzip -1 -c FILE > /dev/null
# (the library stores at level 1). Usage: bench/ecurve_gzip.sh [BUILD_DIR] [WORDS]
set -euo pipefail
build=${1:-build/release}
words=${2:-4000000}
tool=$build/bin/ecurve_file
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" make "$words" "$work/e.bin"
gzip -1 -c "$work/e.bin" > "$work/e.bin.gz"
ls -l "$work/e.bin" "$work/e.bin.gz"

hyperfine --warmup 1 --runs 5 \
    "$tool load $work/e.bin.gz" \
    "gzip -dc $work/e.bin.gz > /dev/null"
hyperfine --warmup 1 --runs 5 \
    "$tool store $work/e.bin $work/out.gz" \
    "gzip -1 -c $work/e.bin > /dev/null"
