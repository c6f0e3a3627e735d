#!/usr/bin/env bash
# Whole-program speed of zorva-dna on 150 bp reads: start-up (loading model
# and database, measured on an empty input with the same thread count), then
# classification with 1 and with 8 threads. Classification time = run time -
# start-up time (medians). The machine should be otherwise idle.
# A run with the synthetic model's out-of-reach level-1 ORF thresholds reads
# and scans every read but classifies no ORF: with one thread it bounds what
# the reader costs.
#
#   bench/classify_speed.sh [BUILD_DIR [READS [DBDIR MODELDIR]]]
#
# Defaults: build/release, 200000 reads, and a database of the demo training
# set with the tests' synthetic model. Given DBDIR and MODELDIR (for example
# one that zorva-makedb built from the demo set with data/model), the reads
# are classified against those instead.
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
dna="$build/bin/zorva-dna"
: >"$work/empty.fa"

measure() { # name, command: prints the median wall time in seconds
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/$1.json" "$2" >/dev/null
    python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["median"])' \
        "$work/$1.json"
}

args="-p -f -c $db $model"
startup1=$(measure startup1 "$dna -t 1 $args $work/empty.fa")
startup8=$(measure startup8 "$dna -t 8 $args $work/empty.fa")
t1=$(measure t1 "$dna -t 1 $args $work/reads.fa")
t8=$(measure t8 "$dna -t 8 $args $work/reads.fa")
scan=$(measure scan "$dna -t 1 -O 1 -f $db $work/model $work/reads.fa")

python3 - "$n_reads" "$startup1" "$startup8" "$t1" "$t8" "$scan" <<'PY'
import sys
n, startup1, startup8, t1, t8, scan = int(sys.argv[1]), *map(float, sys.argv[2:])
c1, c8, read = t1 - startup1, t8 - startup8, scan - startup1
print(f"reads:                         {n} x 150 bp")
print(f"start-up (model + database):   {startup1:.3f} s with -t 1, {startup8:.3f} s with -t 8")
print(f"-t 1 classification:           {c1:.3f} s  ({n / c1:,.0f} reads/s)")
print(f"-t 8 classification:           {c8:.3f} s  ({n / c8:,.0f} reads/s)")
print(f"speed-up -t 8 / -t 1:          {c1 / c8:.2f}")
print(f"read + ORF scan only, -t 1:    {read:.3f} s  (reader bound; below -t 8 time: reader is not the bottleneck)")
PY
