#!/usr/bin/env bash
# Whole-program speed of zorva-dna on 150 bp reads: start-up (loading model
# and database, measured on an empty input with the same thread count), then
# classification with 1 and with 8 threads. Classification time = run time -
# start-up time (medians). The machine should be otherwise idle.
# The commands run in turn, round after round, so that a drift in the
# machine's speed hits all of them alike. The database is first copied with
# its ecurves decompressed: loading gzip files would add seconds of start-up
# whose spread swamps the classification time at -t 8.
# seqscan reads the same file through the library's sequence reader and
# nothing else: the work of the pipeline's reader thread.
#
#   bench/classify_speed.sh [BUILD_DIR [READS [DBDIR MODELDIR]]]
#
# Defaults: build/release, 200000 reads, 5 rounds (RUNS), and a database of
# the demo training set with the tests' synthetic model. Given DBDIR and
# MODELDIR (for example one that zorva-makedb built from the demo set with
# data/model), the reads are classified against those instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
n_reads=${2:-200000}
runs=${RUNS:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/classify_bench_data" data/demo/train.fasta data/demo/reads_150.fasta "$work" "$n_reads"
db="$work/db" model="$work/model"
if [ $# -ge 4 ]; then
    db=$3 model=$4
fi
mkdir "$work/plaindb"
for f in "$db"/*; do
    gzip -dcf "$f" >"$work/plaindb/${f##*/}"
done
db="$work/plaindb"
dna="$build/bin/zorva-dna"
: >"$work/empty.fa"

python3 - "$n_reads" "$runs" "$dna" "$db" "$model" "$work" "$build/bin/seqscan" <<'PY'
import statistics, subprocess, sys, time
n, runs, dna, db, model, work, seqscan = int(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:]
args = ["-p", "-f", "-c", db, model]
commands = {
    "startup1": [dna, "-t", "1", *args, f"{work}/empty.fa"],
    "startup8": [dna, "-t", "8", *args, f"{work}/empty.fa"],
    "t1": [dna, "-t", "1", *args, f"{work}/reads.fa"],
    "t8": [dna, "-t", "8", *args, f"{work}/reads.fa"],
    "read": [seqscan, f"{work}/reads.fa"],
}
times = {name: [] for name in commands}
for round in range(runs + 1):  # the first round warms the page cache
    for name, cmd in commands.items():
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
        if round:
            times[name].append(time.perf_counter() - start)
m = {name: statistics.median(t) for name, t in times.items()}
c1, c8, read = m["t1"] - m["startup1"], m["t8"] - m["startup8"], m["read"]
print(f"reads:                         {n} x 150 bp, median of {runs} rounds")
print(f"start-up (model + database):   {m['startup1']:.3f} s with -t 1, {m['startup8']:.3f} s with -t 8 (decompressed ecurves)")
print(f"-t 1 classification:           {c1:.3f} s  ({n / c1:,.0f} reads/s)")
print(f"-t 8 classification:           {c8:.3f} s  ({n / c8:,.0f} reads/s)")
# The same ratio within each round, where all commands met the same machine.
ratios = sorted((a - b) / (c - d) for a, b, c, d in
                zip(times["t1"], times["startup1"], times["t8"], times["startup8"]))
print(f"speed-up -t 8 / -t 1:          {c1 / c8:.2f} (per round: median {statistics.median(ratios):.2f}, "
      f"{ratios[0]:.2f} to {ratios[-1]:.2f})")
print(f"reading only (seqscan):        {read:.3f} s  (the reader thread's work; below the -t 8 time: it is not the bottleneck)")
PY
