#!/usr/bin/env bash
# Whole-process FASTA reading speed on the same 1 GB files: the library's
# reader (bench program seqscan) beside `seqkit seq -s FILE > /dev/null`.
# seqkit (Debian package) and hyperfine are only needed for this comparison.
#
# usage: bench/compare_reading.sh [BUILD_DIR [WORK_DIR]]
set -euo pipefail
build=${1:-build/release}
work=${2:-${TMPDIR:-/tmp}/zorva-reading}
size=$((1 << 30))
mkdir -p "$work"

# One-line 150-base reads, and 10 kb records wrapped at 60 columns. A 1 MiB
# block of random records is repeated: content does not matter for reading.
make_input() { # layout path
  [ -s "$2" ] && return
  python3 - "$1" "$work/block" <<'PY'
import random, sys
layout, path = sys.argv[1], sys.argv[2]
rng = random.Random(5)
out, n, i = [], 0, 0
while n < 1 << 20:
    if layout == "reads":
        rec = ">read%d sample=1\n%s\n" % (i, "".join(rng.choice("ACGT") for _ in range(150)))
    else:
        seq = "".join(rng.choice("ACGT") for _ in range(10000))
        rec = ">contig%d\n%s" % (i, "".join(seq[k:k + 60] + "\n" for k in range(0, len(seq), 60)))
    out.append(rec)
    n += len(rec)
    i += 1
open(path, "w").write("".join(out))
PY
  local block_size reps
  block_size=$(stat -c %s "$work/block")
  reps=$(( (size + block_size - 1) / block_size ))
  for ((k = 0; k < reps; k++)); do cat "$work/block"; done >"$2"
  rm -f "$work/block"
}

for layout in reads wrapped; do
  file="$work/$layout.fasta"
  make_input "$layout" "$file"
  hyperfine --warmup 1 --runs 5 \
    "$build/bin/seqscan $file" \
    "seqkit seq -s $file > /dev/null"
done
