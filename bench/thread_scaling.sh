#!/usr/bin/env bash
# How classification scales with threads on a database of realistic size:
# zorva-dna on the 150-nt reads and zorva-prot on the query proteins of a
# directory written by bench/make_perf_data.py, with every result line
# written (-p -P 0: the database is not calibrated). Start-up is measured on
# a one-sequence input with the same threads and subtracted; efficiency at t
# threads = time after start-up at the fewest threads x their number /
# (time after start-up at t x t). CPU seconds (user + system of the whole
# process) show time spent waiting while holding a processor. Commands run in
# turn, round after round, so that a drift of the machine's speed hits all
# alike; figures are medians.
#
#   bench/thread_scaling.sh DATADIR [BUILD_DIR]
#
# THREADS (default "1 2 4 8") sets the thread counts, ROUNDS (default 5) the
# rounds, PROGRAMS (default "dna prot") the programs. Pin the processors
# with taskset when the machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:?usage: bench/thread_scaling.sh DATADIR [BUILD_DIR]}
build=${2:-build/release}
rounds=${ROUNDS:-5}
threads=${THREADS:-1 2 4 8}
programs=${PROGRAMS:-dna prot}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Decompressed ecurves: gzip would add seconds of start-up to every run.
mkdir "$work/db"
for f in "$data"/db/*; do
    gzip -dcf "$f" >"$work/db/${f##*/}"
done
head -2 "$data/reads_150.fasta" >"$work/one_read.fa"
head -2 "$data/query_prot.fasta" >"$work/one_prot.fa"

python3 - "$build" "$work" "$data" "$rounds" "$threads" "$programs" <<'PY'
import os, statistics, subprocess, sys, time
build, work, data, rounds, threads, programs = sys.argv[1:7]
rounds, threads, programs = int(rounds), [int(t) for t in threads.split()], programs.split()
inputs = {"dna": (f"{data}/reads_150.fasta", f"{work}/one_read.fa", "reads"),
          "prot": (f"{data}/query_prot.fasta", f"{work}/one_prot.fa", "proteins")}

def command(prog, t, path):
    return [f"{build}/bin/zorva-{prog}", "-P", "0", "-t", str(t), "-p", "-o", f"{work}/out.csv",
            f"{work}/db", "data/model", path]

def timed(cmd):
    before = os.times()
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = os.times()
    return wall, (after.children_user - before.children_user) + (after.children_system - before.children_system)

keys = [(p, t, kind) for p in programs for t in threads for kind in ("run", "start")]
times = {key: [] for key in keys}
for r in range(rounds + 1):  # round 0 warms the page cache
    for prog, t, kind in keys:
        full, one, _ = inputs[prog]
        result = timed(command(prog, t, full if kind == "run" else one))
        if r:
            times[(prog, t, kind)].append(result)

def median(key, i):
    return statistics.median(v[i] for v in times[key])

print(f"median of {rounds} rounds; after start-up = run - start-up (wall seconds); load average {os.getloadavg()[0]:.1f}")
for prog in programs:
    full, _, what = inputs[prog]
    n = sum(1 for line in open(full) if line.startswith(">"))
    print(f"\nzorva-{prog}, {n} {what}")
    base = None
    for t in threads:
        run, start = median((prog, t, "run"), 0), median((prog, t, "start"), 0)
        cpu = median((prog, t, "run"), 1) - median((prog, t, "start"), 1)
        after = run - start
        if base is None:
            base = (t, after)
        efficiency = base[1] * base[0] / (after * t)
        # The same within each round, where both thread counts met the same machine.
        per_round = sorted(
            (b[0] - bs[0]) * base[0] / ((a[0] - s[0]) * t)
            for a, s, b, bs in zip(times[(prog, t, "run")], times[(prog, t, "start")],
                                   times[(prog, base[0], "run")], times[(prog, base[0], "start")]))
        print(f"  -t {t}: {run:.2f} s (start-up {start:.2f}), after start-up {after:.2f} s, "
              f"{n / after / t:,.0f} {what}/s per thread, CPU after start-up {cpu:.2f} s, efficiency {efficiency:.2f} "
              f"(per round: median {statistics.median(per_round):.2f}, {per_round[0]:.2f} to {per_round[-1]:.2f})")
PY
