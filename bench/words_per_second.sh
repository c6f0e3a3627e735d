#!/usr/bin/env bash
# Protein classification speed in query words per second, one thread, on a
# small database (the demo proteins, whose prefix table is mostly long runs
# of empty prefixes) and on a dense one (DBDIR, default /work/perfdb/db with
# its query_prot.fasta), for one or two builds, whole processes: each run's
# time minus the start-up of the same program on an empty input, median of
# RUNS. Comparing a build before a change of the lookups with one after it
# gives the change's effect; the programs run with -X (no masking) where
# they have it, so that builds from before the masker read the same words.
#
#   bench/words_per_second.sh BUILD_DIR [BUILD_DIR_B] [DBDIR QUERIES] [RUNS]
# (MAKEDB names the zorva-makedb that builds the demo database, default the
# first build's.)
set -euo pipefail
cd "$(dirname "$0")/.."
builds=("$1")
[ $# -ge 2 ] && [ -x "$2/bin/zorva-prot" ] && { builds+=("$2"); shift; }
dense=${2:-/work/perfdb/db}
dense_queries=${3:-/work/perfdb/query_prot.fasta}
runs=${4:-3}
model=data/model
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${MAKEDB:-${builds[0]}/bin/zorva-makedb}" -n -u data/model data/demo/train.fasta "$work/demo" >/dev/null 2>&1
# The demo queries 100 times: long enough to time.
for _ in $(seq 100); do cat data/demo/query_prot.fasta; done >"$work/demo.fasta"
: >"$work/empty.fasta"
mkdir "$work/dense"
for f in "$dense"/*; do gzip -dcf "$f" >"$work/dense/${f##*/}"; done

python3 - "$work" "$model" "$runs" "$dense_queries" "${builds[@]}" <<'PY'
import statistics, subprocess, sys, time
work, model, runs, dense_queries, builds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:]

def words(path):
    total, length = 0, 0
    for line in open(path):
        if line.startswith(">"):
            total, length = total + max(0, length - 17), 0
        else:
            length += len(line.strip())
    return total + max(0, length - 17)

def seconds(build, db, queries):
    prog = f"{build}/bin/zorva-prot"
    help_text = subprocess.run([prog, "-h"], capture_output=True, text=True).stdout
    cmd = [prog] + (["-X"] if "\n-X " in help_text else []) + ["-P", "0", "-t", "1", "-p", db, model, queries]
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t

cases = {"demo": (f"{work}/demo", f"{work}/demo.fasta"), "dense": (f"{work}/dense", dense_queries)}
times = {}
for r in range(runs + 1):  # round 0 warms the page cache
    for b in builds:
        for name, (db, queries) in cases.items():
            for q in (queries, f"{work}/empty.fasta"):
                s = seconds(b, db, q)
                if r:
                    times.setdefault((b, name, q), []).append(s)
for b in builds:
    print(b)
    for name, (db, queries) in cases.items():
        run = statistics.median(times[(b, name, queries)])
        start = statistics.median(times[(b, name, f"{work}/empty.fasta")])
        n = words(queries)
        print(f"  {name}: {n} words, {run:.2f} s (start-up {start:.2f} s): {n / (run - start) / 1e6:.2f} M words/s")
PY
