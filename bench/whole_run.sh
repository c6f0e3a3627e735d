#!/usr/bin/env bash
# A whole run of zorva-dna -t 8 on 20,000 reads of 150 nt, start-up
# included, beside DIAMOND blastx --fast (Debian diamond-aligner) against the
# same training proteins with the same threads: the database as zorva-makedb
# writes it (gzip members, loaded), and uncompressed and mapped (-M).
# bench/rounds.py runs the commands in turn, round after round (RUNS, default
# 5), and gives the medians. Given an earlier build (BEFORE_BUILD_DIR), its
# zorva runs side by side with this build's.
#
#   bench/whole_run.sh [BUILD_DIR [DATADIR [THREADS [BEFORE_BUILD_DIR]]]]
#
# DATADIR is a directory written by bench/make_perf_data.py with its db/
# (default /work/perfdb, else one is generated, about a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
data=${2:-/work/perfdb}
threads=${3:-8}
before=${4:-}
bin=$build/bin
model=data/model
command -v diamond >/dev/null || { echo "needs diamond (apt-get install diamond-aligner)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ ! -f "$data/db/fwd.ecurve" ]; then
    data=$work/data
    python3 bench/make_perf_data.py "$data" --makedb "$bin/zorva-makedb" >/dev/null 2>&1
fi
head -n 40000 "$data/reads_150.fasta" >"$work/reads.fasta"
mkdir "$work/members" "$work/plain"
for f in fwd rev; do
    gzip -dc "$data/db/$f.ecurve" >"$work/plain/$f.ecurve"
    # Rewritten as the builder writes it now, whatever wrote DATADIR.
    "$bin/ecurve_file" store "$work/plain/$f.ecurve" "$work/members/$f.ecurve"
done
for f in idmap info.txt; do cp "$data/db/$f" "$work/members/"; cp "$data/db/$f" "$work/plain/"; done
diamond makedb --quiet --in "$data/train.fasta" -d "$work/train" >/dev/null
# Written out and settled: a mapping remembers the check of files unchanged
# for two seconds.
sync
sleep 3
echo "$(grep -c '>' "$data/train.fasta") training proteins, $(grep -c '>' "$work/reads.fasta") reads, $threads threads, $(nproc --all) cores"
commands=()
add_zorva() { # LABEL BUILD_DIR: the database as written, loaded, and mapped
    local run="LD_LIBRARY_PATH=$2/lib $2/bin/zorva-dna -P 0 -t $threads -p -o $work/z.csv"
    commands+=("zorva, gzip members loaded$1=$run $work/members $model $work/reads.fasta"
               "zorva, uncompressed mapped$1=$run -M $work/plain $model $work/reads.fasta")
}
[ -n "$before" ] && add_zorva " (before)" "$before"
add_zorva "" "$build"
commands+=("DIAMOND blastx --fast=diamond blastx --fast --quiet --threads $threads -d $work/train -q $work/reads.fasta -o $work/d.tsv")
python3 bench/rounds.py "${RUNS:-5}" "${commands[@]}"
