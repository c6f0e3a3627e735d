#!/usr/bin/env bash
# Memory of one very long sequence: the peak resident size of zorva-prot and
# zorva-dna (one thread) on a single-line protein and single-line DNA
# sequences of LETTERS letters (default 100,000,000), minus their peak on a
# short sequence (the database and model), divided by the letters. Random
# DNA has a stop codon every 21 codons or so; the coding line is the demo
# training proteins written as codons one after another, without stops: one
# open reading frame as long as the line, of which every family it hits
# keeps a copy as its result.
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
# The training proteins again and again, each amino acid as one of its codons
# (picked at random), cut to the letters.
python3 - "$letters" "$work/coding.fa" data/demo/train.fasta <<'PY'
import random, sys
letters, path, training = int(sys.argv[1]), sys.argv[2], sys.argv[3]
bases, amino = "TCAG", "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"
codons = {}
for i, a in enumerate(amino):
    if a != "*":
        codons.setdefault(a, []).append(bases[i // 16] + bases[i // 4 % 4] + bases[i % 4])
proteins, current = [], []
for line in open(training):
    if line.startswith(">"):
        if current:
            proteins.append("".join(current))
        current = []
    else:
        current.append(line.strip())
proteins.append("".join(current))
rng = random.Random(1)
with open(path, "w") as out:
    out.write(">coding\n")
    left = letters
    while left > 0:
        text = "".join(rng.choice(codons[a]) for a in rng.choice(proteins) if a in codons)[:left]
        out.write(text)
        left -= len(text)
    out.write("\n")
PY
printf '>short\nMKVLAAGIVGLLLAWQSEAGPAQDAHKSEVAHRFKDLGEE\n' >"$work/short.fa"

peak_kb() { # program input
  /usr/bin/time -f %M "$bin/$1" -t 1 -P 0 "$work/db" "$model" "$2" 2>&1 >/dev/null | tail -1
}
for run in zorva-prot:protein zorva-dna:dna zorva-dna:coding; do
  program=${run%:*} input=${run#*:}
  base=$(peak_kb "$program" "$work/short.fa")
  long=$(peak_kb "$program" "$work/$input.fa")
  awk -v p="$program" -v i="$input" -v b="$base" -v l="$long" -v n="$letters" 'BEGIN {
    printf "%-11s %-8s peak %8.0f MB, database and model %6.0f MB: %.1f bytes per letter\n",
           p, i, l / 1024, b / 1024, (l - b) * 1024 / n }'
done
