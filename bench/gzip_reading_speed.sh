#!/usr/bin/env bash
# Reading a gzip-compressed FASTQ file through the library's sequence reader
# (bench program seqscan), whole processes side by side: the .fastq.gz by
# name, as standard input and through a pipe, the same file uncompressed
# (by name and piped), and `gzip -dc` / `igzip -dc` of it to /dev/null
# (igzip: apt-get install isal). Then the same data written by a blocked gzip
# writer (`bgzip`, apt-get install tabix: members of 64 KiB that carry their
# sizes), read by name with 1, 2 and 4 inflate threads (OMP_NUM_THREADS, as
# the programs' -t sets it) and through a pipe. With BUILD_BEFORE, the
# seqscan there reads the files by name and through the pipe as well.
# hyperfine runs them when installed (apt-get install hyperfine), else
# /usr/bin/time prints each run.
#
#   bench/gzip_reading_speed.sh [BUILD_DIR [WORK_DIR [RUNS [BUILD_BEFORE]]]]
#
# The input, made once in WORK_DIR, is 1 GiB of 150-base reads with
# mostly-high qualities (1 MiB of random records repeated, which the
# compressor's 32 KiB window cannot see), compressed with gzip -6 into one
# member, as gzip writes it.
set -euo pipefail
build=${1:-build/release}
work=${2:-${TMPDIR:-/tmp}/zorva-gzip-reading}
runs=${3:-5}
before=${4:-}
mkdir -p "$work"
fastq=$work/reads.fastq
if [ ! -s "$fastq.gz" ]; then
  python3 - "$work/block" <<'PY'
import random, sys
rng = random.Random(7)
out, n, i = [], 0, 0
while n < 1 << 20:
    seq = "".join(rng.choice("ACGT") for _ in range(150))
    qual = "".join(rng.choice("FFFFFFFFF:::,,#") if rng.random() < 0.3 else "F" for _ in range(150))
    rec = "@read%d/1 run=7 lane=2\n%s\n+\n%s\n" % (i, seq, qual)
    out.append(rec)
    n += len(rec)
    i += 1
open(sys.argv[1], "w").write("".join(out))
PY
  reps=$(( (1 << 30) / $(stat -c %s "$work/block") ))
  for ((k = 0; k < reps; k++)); do cat "$work/block"; done >"$fastq"
  rm -f "$work/block"
  gzip -6 -c "$fastq" >"$fastq.gz"
fi
blocked=$work/reads.blocked.fastq.gz
if [ ! -s "$blocked" ] && command -v bgzip >/dev/null; then
  bgzip -@ 4 -l 6 -c "$fastq" >"$blocked"
fi
ls -l "$fastq" "$fastq.gz" $([ -s "$blocked" ] && echo "$blocked")
scan=$build/bin/seqscan
commands=("$scan $fastq.gz" "$scan - < $fastq.gz" "cat $fastq.gz | $scan -"
          "$scan $fastq" "cat $fastq | $scan -" "gzip -dc $fastq.gz")
command -v igzip >/dev/null && commands+=("igzip -dc $fastq.gz")
if [ -s "$blocked" ]; then
  for t in 1 2 4; do commands+=("OMP_NUM_THREADS=$t $scan $blocked"); done
  commands+=("cat $blocked | $scan -")
  command -v igzip >/dev/null && commands+=("igzip -dc $blocked")
fi
if [ -n "$before" ]; then
  commands+=("$before/bin/seqscan $fastq.gz")
  # Older seqscan programs read no standard input: the pipe as a named file.
  commands+=("cat $fastq.gz | $before/bin/seqscan /dev/stdin")
  [ -s "$blocked" ] && commands+=("$before/bin/seqscan $blocked")
fi
if command -v hyperfine >/dev/null; then
  hyperfine --shell=bash --warmup 1 --runs "$runs" --output=null --style basic "${commands[@]}"
else
  for c in "${commands[@]}"; do
    for _ in $(seq "$runs"); do /usr/bin/time -f "%e s  $c" bash -c "$c" >/dev/null; done
  done
fi
echo "uncompressed bytes: $(stat -c %s "$fastq") (divide by the times for bytes/s)"
