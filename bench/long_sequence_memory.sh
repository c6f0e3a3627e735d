#!/usr/bin/env bash
# Memory of one very long sequence: the peak resident size of zorva-prot and
# zorva-dna (one thread) on a single-line protein and a single-line DNA
# sequence of LETTERS letters (default 100,000,000), minus their peak on a
# short sequence (the database and model), divided by the letters.
#
#   bench/long_sequence_memory.sh [BINDIR [LETTERS]]
#
# Builds an uncalibrated demo database under build/bench-memory/ the first
# time; needs /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/bin}
letters=${2:-100000000}
work=build/bench-memory
model=data/model
mkdir -p "$work"
if [ ! -f "$work/db/rev.ecurve" ]; then
  "$bin/zorva-makedb" -n "$model" data/demo/train.fasta "$work/db" 2>/dev/null
fi

# One line of random letters: every byte of /dev/urandom mapped onto them.
one_line() { # name letters alphabet
  local set="" 
  while [ ${#set} -lt 256 ]; do set+=$3; done
  { printf '>%s\n' "$1"; head -c "$2" /dev/urandom | tr '\000-\377' "${set:0:256}"; printf '\n'; } >"$work/$1.fa"
}
one_line protein "$letters" ACDEFGHIKLMNPQRSTVWY
one_line dna "$letters" ACGT
printf '>short\nMKVLAAGIVGLLLAWQSEAGPAQDAHKSEVAHRFKDLGEE\n' >"$work/short.fa"

peak_kb() { # program input
  /usr/bin/time -f %M "$bin/$1" -t 1 -P 0 "$work/db" "$model" "$2" 2>&1 >/dev/null | tail -1
}
for program in zorva-prot zorva-dna; do
  input=$work/protein.fa
  [ "$program" = zorva-dna ] && input=$work/dna.fa
  base=$(peak_kb "$program" "$work/short.fa")
  long=$(peak_kb "$program" "$input")
  awk -v p="$program" -v b="$base" -v l="$long" -v n="$letters" 'BEGIN {
    printf "%-11s peak %8.0f MB, database and model %6.0f MB: %.1f bytes per letter\n",
           p, l / 1024, b / 1024, (l - b) * 1024 / n }'
done
