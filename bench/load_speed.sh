#!/usr/bin/env bash
# Start-up of a database and storing of its ecurves, whole processes run in
# turn round after round (bench/rounds.py: medians of wall, user and system
# time), with the database's ecurves in three forms:
#   single   one zlib gzip member per file, as databases were written before
#   blocked  gzip members carrying their sizes, as they are written now
#   plain    uncompressed (zorva-makedb -u), loaded and mapped (-M)
# Start-up is zorva-prot -P 0 on an empty input at -t 8 and -t 1, next to gzip -dc
# (and igzip -dc, apt-get install isal) of the same files and cat of the
# uncompressed images, all from the page cache. The mapped runs after the
# first find the tables' check remembered (a record in /dev/shm). Storing is ecurve_file store
# of one uncompressed ecurve at 8 and 1 threads, loaded first (into fresh
# memory, which the first touch makes slow on some virtual machines) or
# mapped, next to gzip -1 of the same image. Given an earlier build
# (BEFORE_BUILD_DIR, for example a copy of build/release made before a
# change), every zorva start-up and store runs with both, side by side in
# the same rounds. With MAKEDB_TRAIN (a training FASTA file, for example
# train.fasta of bench/make_perf_data.py --proteins 155000), zorva-makedb -n
# builds from it at -t 8 and -t 1 (MAKEDB_THREADS), with both builds, its
# phases timed from its progress (bench/makedb_phases.py), and the files of
# every build and thread count are compared.
#
#   bench/load_speed.sh [DBDIR] [BUILD_DIR] [RUNS] [BEFORE_BUILD_DIR]
#       (defaults /work/perfdb/db if present else a database built from the
#       demo proteins, build/release, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
db=${1:-/work/perfdb/db}
build=${2:-build/release}
runs=${3:-5}
before=${4:-}
bin=$build/bin
model=data/model

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$db/fwd.ecurve" ]; then
    echo "no database at $db: building one from the demo proteins" >&2
    db=$work/demo-db
    "$bin/zorva-makedb" -n data/demo/train.fasta "$db" >/dev/null 2>&1
fi

mkdir -p "$work/plain" "$work/single" "$work/blocked"
for f in fwd rev; do
    gzip -dc "$db/$f.ecurve" > "$work/plain/$f.ecurve"
    gzip -1 -c "$work/plain/$f.ecurve" > "$work/single/$f.ecurve"
    "$bin/ecurve_file" store "$work/plain/$f.ecurve" "$work/blocked/$f.ecurve"
done
for d in plain single blocked; do
    cp "$db/idmap" "$work/$d/"
done
: > "$work/empty.fasta"
ls -l "$work"/*/fwd.ecurve "$work"/*/rev.ecurve
words=$(od -An -t u8 -j 20 -N 8 "$work/plain/fwd.ecurve" | tr -d ' ')
echo "fwd.ecurve holds $words words; $(nproc) cores"

# Each start-up with a build's programs and its own library, whatever its run
# path says (a copied build still names the directory it was built in).
start=()
add_start() { # LABEL BUILD_DIR OPTIONS FORM
    start+=("$4 $3$1=LD_LIBRARY_PATH=$2/lib $2/bin/zorva-prot $3 -P 0 $work/$4 $model $work/empty.fasta")
}
for form in single blocked plain; do
    for t in 8 1; do
        [ -n "$before" ] && add_start " (before)" "$before" "-t $t" $form
        add_start "" "$build" "-t $t" $form
    done
done
for t in 8 1; do
    [ -n "$before" ] && add_start " (before)" "$before" "-M -t $t" plain
    add_start "" "$build" "-M -t $t" plain
done
start+=("plain -M -t 8, passive waiting=OMP_WAIT_POLICY=passive $bin/zorva-prot -M -t 8 -P 0 $work/plain $model $work/empty.fasta")
read_only=("cat=cat $work/plain/fwd.ecurve $work/plain/rev.ecurve"
           "gzip -dc single=gzip -dc $work/single/fwd.ecurve $work/single/rev.ecurve"
           "gzip -dc blocked=gzip -dc $work/blocked/fwd.ecurve $work/blocked/rev.ecurve")
if command -v igzip >/dev/null; then
    read_only+=("igzip -dc single=igzip -dc $work/single/fwd.ecurve $work/single/rev.ecurve"
                "igzip -dc blocked=igzip -dc $work/blocked/fwd.ecurve $work/blocked/rev.ecurve")
fi
store=()
add_store() { # LABEL BUILD_DIR
    for t in 8 1; do
        store+=("store -t $t$1=OMP_NUM_THREADS=$t LD_LIBRARY_PATH=$2/lib $2/bin/ecurve_file store $work/plain/fwd.ecurve $work/out.gz"
                "store mapped -t $t$1=OMP_NUM_THREADS=$t LD_LIBRARY_PATH=$2/lib $2/bin/ecurve_file store-mapped $work/plain/fwd.ecurve $work/out.gz")
    done
}
[ -n "$before" ] && [ -x "$before/bin/ecurve_file" ] && add_store " (before)" "$before"
add_store "" "$build"
store+=("load alone=OMP_NUM_THREADS=8 $bin/ecurve_file load $work/plain/fwd.ecurve"
        "gzip -1=gzip -1 -c $work/plain/fwd.ecurve")

# Written out and settled: a mapping remembers the check of files unchanged
# for two seconds.
sync
sleep 3
echo "== start-up (load of both ecurves, empty input), $runs rounds"
python3 bench/rounds.py "$runs" "${start[@]}"
echo "== reading the same files"
python3 bench/rounds.py "$runs" "${read_only[@]}"
echo "== storing one ecurve (after loading or mapping it uncompressed; the load alone last but one)"
python3 bench/rounds.py "$runs" "${store[@]}"

if [ -n "${MAKEDB_TRAIN:-}" ]; then
    makedb=()
    add_makedb() { # LABEL BUILD_DIR THREADS
        makedb+=("-t $3$1=LD_LIBRARY_PATH=$2/lib $2/bin/zorva-makedb -n -t $3 $model $MAKEDB_TRAIN $work/makedb-${#makedb[@]}")
    }
    for t in ${MAKEDB_THREADS:-8 1}; do
        [ -n "$before" ] && add_makedb " (before)" "$before" "$t"
        add_makedb "" "$build" "$t"
    done
    echo "== zorva-makedb -n $MAKEDB_TRAIN"
    python3 bench/rounds.py "$runs" "${makedb[@]}"
    for d in "$work"/makedb-*; do
        for f in fwd.ecurve rev.ecurve idmap families.tsv; do
            cmp -s "$work/makedb-0/$f" "$d/$f" || echo "$d/$f differs from $work/makedb-0/$f"
        done
    done
    for t in ${MAKEDB_THREADS:-8 1}; do
        echo "phases at -t $t, $build"
        python3 bench/makedb_phases.py "$runs" "$bin/zorva-makedb" -n -t "$t" "$model" "$MAKEDB_TRAIN" "$work/phases"
    done
fi

# Four runs at once on the uncompressed database, loaded and mapped: the
# proportional set size of each (shared pages divided among the processes
# that map them), sampled once they have loaded. QUERIES must keep them busy
# that long (default /work/perfdb/query_prot.fasta, else the demo proteins).
queries=${QUERIES:-/work/perfdb/query_prot.fasta}
[ -f "$queries" ] || queries=data/demo/query_prot.fasta
echo "== memory of 4 concurrent runs (zorva-prot -t 2 on $queries, 4 times over)"
# Four times over: mapped runs start at once and must still run when sampled.
for _ in 1 2 3 4; do cat "$queries"; done >"$work/queries.fasta"
queries=$work/queries.fasta
for mode in "" "-M"; do
    pids=()
    for _ in 1 2 3 4; do
        "$bin/zorva-prot" $mode -P 0 -t 2 "$work/plain" "$model" "$queries" > /dev/null &
        pids+=($!)
    done
    sleep "${SAMPLE_AFTER:-5}"
    total=0
    for p in "${pids[@]}"; do
        pss=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
        total=$((total + ${pss:-0}))
    done
    echo "${mode:-loaded}: $((total / 1024)) MiB in all"
    wait
done
