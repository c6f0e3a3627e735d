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
# What the machine itself costs: with PARTS=1 (the default) every thread
# count t above one is also run as t processes of one thread at once, each
# on its own t-th of the input, both the team and the processes mapping the
# database (-M, one copy in the page cache). The processes share nothing but
# the machine (caches, memory, cores), so the CPU time they take beyond one
# thread's is the machine's; what the team takes beyond theirs is the
# program's (its reader, writer and hand-offs).
#
#   bench/thread_scaling.sh DATADIR [BUILD_DIR]
#
# THREADS (default "1 2 4 8") sets the thread counts, ROUNDS (default 5) the
# rounds, PROGRAMS (default "dna prot") the programs, PARTS=0 leaves out the
# processes. Pin the processors with taskset when the machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:?usage: bench/thread_scaling.sh DATADIR [BUILD_DIR]}
build=${2:-build/release}
rounds=${ROUNDS:-5}
threads=${THREADS:-1 2 4 8}
programs=${PROGRAMS:-dna prot}
parts=${PARTS:-1}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Decompressed ecurves: gzip would add seconds of start-up to every run.
mkdir "$work/db"
for f in "$data"/db/*; do
    gzip -dcf "$f" >"$work/db/${f##*/}"
done
head -2 "$data/reads_150.fasta" >"$work/one_read.fa"
head -2 "$data/query_prot.fasta" >"$work/one_prot.fa"
# Each input cut into t parts of whole records for every thread count t.
if [ "$parts" = 1 ]; then
    for t in $threads; do
        for input in reads_150 query_prot; do
            python3 - "$data/$input.fasta" "$t" "$work/$input.$t" <<'PY'
import sys
path, t, prefix = sys.argv[1], int(sys.argv[2]), sys.argv[3]
records = open(path).read().split("\n>")
records = [records[0]] + [">" + r for r in records[1:]]
size = (len(records) + t - 1) // t
for i in range(t):
    text = "\n".join(records[i * size:(i + 1) * size])
    open(f"{prefix}.{i}", "w").write(text + ("\n" if text and not text.endswith("\n") else ""))
PY
        done
    done
fi

python3 - "$build" "$work" "$data" "$rounds" "$threads" "$programs" "$parts" <<'PY'
import os, statistics, subprocess, sys, time
build, work, data, rounds, threads, programs, parts = sys.argv[1:8]
rounds, threads, programs = int(rounds), [int(t) for t in threads.split()], programs.split()
parts = parts == "1"
inputs = {"dna": (f"{data}/reads_150.fasta", f"{work}/one_read.fa", "reads", "reads_150"),
          "prot": (f"{data}/query_prot.fasta", f"{work}/one_prot.fa", "proteins", "query_prot")}

def command(prog, t, path, out="out.csv", mapped=False):
    return [f"{build}/bin/zorva-{prog}", "-P", "0", "-t", str(t), "-p", "-o", f"{work}/{out}"] + \
        (["-M"] if mapped else []) + [f"{work}/db", "data/model", path]

def timed(*cmds):
    before = os.times()
    start = time.perf_counter()
    for p in [subprocess.Popen(cmd, stdout=subprocess.DEVNULL) for cmd in cmds]:
        if p.wait():
            sys.exit(f"{cmds[0][0]} failed")
    wall = time.perf_counter() - start
    after = os.times()
    return wall, (after.children_user - before.children_user) + (after.children_system - before.children_system)

# "run"/"start": the team on the input / on one sequence; "mapped", "parts"
# and "parts start" the same with -M, and t processes of one thread.
kinds = ["run", "start"]
keys = [(p, t, kind) for p in programs for t in threads for kind in kinds]
if parts:
    keys += [(p, t, kind) for p in programs for t in threads
             for kind in ("mapped", "mapped start") + (("parts", "parts start") if t > 1 else ())]
times = {key: [] for key in keys}
for r in range(rounds + 1):  # round 0 warms the page cache
    for prog, t, kind in keys:
        full, one, _, stem = inputs[prog]
        if kind.startswith("parts"):
            result = timed(*(command(prog, 1, one if kind == "parts start" else f"{work}/{stem}.{t}.{i}",
                                     f"out.{i}.csv", mapped=True) for i in range(t)))
        else:
            path = one if kind.endswith("start") else full
            result = timed(command(prog, t, path, mapped=kind.startswith("mapped")))
        if r:
            times[(prog, t, kind)].append(result)

def median(key, i):
    return statistics.median(v[i] for v in times[key])

print(f"median of {rounds} rounds; after start-up = run - start-up (wall seconds); load average {os.getloadavg()[0]:.1f}")
for prog in programs:
    full, _, what, _ = inputs[prog]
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
              f"(per round: median {statistics.median(per_round):.2f}, {per_round[0]:.2f} to {per_round[-1]:.2f}), "
              f"busy {cpu / (after * t):.2f}")
        if parts:
            team = median((prog, t, "mapped"), 1) - median((prog, t, "mapped start"), 1)
            if t == threads[0]:
                mapped_base = team
            if t > 1:
                alone = median((prog, t, "parts"), 1) - median((prog, t, "parts start"), 1)
                print(f"        with -M, CPU after start-up: -t {t} {team:.2f} s, {t} processes of one thread "
                      f"on {t} parts {alone:.2f} s; processes / -t {threads[0]} {alone / mapped_base:.2f} "
                      f"(the machine's), -t {t} / processes {team / alone:.2f} (the program's)")
PY
