#!/usr/bin/env bash
# zorva beside DIAMOND (Debian package diamond-aligner) and Kraken 2 (Debian
# package kraken2, protein mode, one taxon per family: bench/kraken2_db.sh)
# on the same inputs and cores: proteins (zorva-prot against blastp --fast)
# and 150-nt reads (zorva-dna against blastx --fast and Kraken 2), each at 1
# and at 8 threads. Commands run
# in turn, round after round (A B A B ...), so that a drift of the machine's
# speed hits all alike; figures are medians. Start-up is measured on a
# one-sequence input with the same threads and subtracted: "per thread after
# start-up" is what the issue of raw speed is about.
#
#   bench/compare_peers.sh [BUILD_DIR [DATADIR]]
#
# DATADIR is a directory written by bench/make_perf_data.py with its db/
# (default: generate one under a temporary directory, about a minute).
# zorva runs at protein threshold level 0 (the database is not calibrated)
# and writes every result line (-p); DIAMOND writes its default tabular
# output, Kraken 2 its per-read lines. ROUNDS (default 3) sets the number of
# rounds, THREADS (default "1 8") the thread counts, INPUTS (default
# "proteins reads") the inputs; without kraken2 on the PATH (or with
# KRAKEN2=no) Kraken 2 is left out, and KRAKEN2_DB names a database that
# bench/kraken2_db.sh built before (the build takes minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${ROUNDS:-3}
threads=${THREADS:-1 8}
inputs=${INPUTS:-proteins reads}
command -v diamond >/dev/null || { echo "needs diamond (apt-get install diamond-aligner)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=${2:-}
if [ -z "$data" ]; then
    data=$work/data
    python3 bench/make_perf_data.py "$data" --makedb "$build/bin/zorva-makedb" >/dev/null 2>&1
fi
# Decompressed ecurves: gzip would add seconds of start-up to every run.
mkdir "$work/db"
for f in "$data"/db/*; do
    gzip -dcf "$f" >"$work/db/${f##*/}"
done
diamond makedb --quiet --in "$data/train.fasta" -d "$work/train" >/dev/null
kraken2=no
if [ "${KRAKEN2:-yes}" != no ] && command -v kraken2 >/dev/null; then
    kraken2=yes
    if [ -n "${KRAKEN2_DB:-}" ]; then
        ln -s "$(cd "$KRAKEN2_DB" && pwd)" "$work/kraken2"
    else
        bench/kraken2_db.sh "$data/train.fasta" "$work/kraken2" 4
    fi
fi
head -2 "$data/query_prot.fasta" >"$work/one_prot.fa"
head -2 "$data/reads_150.fasta" >"$work/one_read.fa"

python3 - "$build" "$work" "$data" "$rounds" "$threads" "$kraken2" "$inputs" <<'PY'
import re, statistics, subprocess, sys, time
build, work, data, rounds, threads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5].split()
with_kraken2, chosen = sys.argv[6] == "yes", sys.argv[7].split()
model = "data/model"

def count(path):
    seqs, words, seq = 0, 0, []
    def flush():
        nonlocal words
        s = "".join(seq)
        words += sum(max(0, len(r) - 17) for r in re.split("[^ARNDCQEGHILKMFPSTWYV]+", s))
    for line in open(path):
        if line.startswith(">"):
            flush(); seq.clear(); seqs += 1
        else:
            seq.append(line.strip())
    flush()
    return seqs, words

def zorva(prog, t, inp):
    return [f"{build}/bin/zorva-{prog}", "-P", "0", "-t", t, "-p", "-o", f"{work}/zorva.out",
            f"{work}/db", model, inp]

def dmnd(mode, t, inp):
    return ["diamond", mode, "--fast", "--quiet", "-d", f"{work}/train", "-q", inp,
            "-o", f"{work}/diamond.out", "--threads", t]

def kraken(t, inp):
    return ["kraken2", "--db", f"{work}/kraken2", "--threads", t, "--output", f"{work}/kraken2.out", inp]

inputs = {"proteins": (f"{data}/query_prot.fasta", f"{work}/one_prot.fa", "prot", "blastp"),
          "reads": (f"{data}/reads_150.fasta", f"{work}/one_read.fa", "dna", "blastx")}
inputs = {name: inputs[name] for name in chosen}
tools = {"proteins": ["zorva", "DIAMOND blastp --fast"],
         "reads": ["zorva", "DIAMOND blastx --fast"] + (["Kraken 2"] if with_kraken2 else [])}
commands = {}
for name, (full, one, prog, mode) in inputs.items():
    for t in threads:
        for tool in tools[name]:
            make = {"zorva": lambda inp: zorva(prog, t, inp), "Kraken 2": lambda inp: kraken(t, inp)}.get(
                tool, lambda inp: dmnd(mode, t, inp))
            commands[(name, tool, t, "run")] = make(full)
            commands[(name, tool, t, "start")] = make(one)
times = {key: [] for key in commands}
for r in range(rounds + 1):  # round 0 warms the page cache
    for key, cmd in commands.items():
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if r:
            times[key].append(time.perf_counter() - start)
m = {key: statistics.median(v) for key, v in times.items()}
print(f"median of {rounds} rounds, wall seconds; 'after start-up' = run - start-up")
for name, (full, one, prog, mode) in inputs.items():
    seqs, words = count(full) if name == "proteins" else (count(full)[0], None)
    print(f"\n{name}: {seqs} sequences" + (f", {words} words" if words else ""))
    for t in threads:
        after = {tool: m[(name, tool, t, "run")] - m[(name, tool, t, "start")] for tool in tools[name]}
        for tool in tools[name]:
            run, start = m[(name, tool, t, "run")], m[(name, tool, t, "start")]
            extra = f", {words / after[tool] / int(t) / 1e6:.2f} M words/s per thread" if words and tool == "zorva" else ""
            ratio = "" if tool == "zorva" else f", zorva / {tool.split()[0]} {after[tool] / after['zorva']:.2f}"
            print(f"  -t {t} {tool}: {run:.2f} s (start-up {start:.2f}); after start-up "
                  f"{seqs / after[tool]:,.0f}/s, {seqs / after[tool] / int(t):,.0f}/s per thread{extra}{ratio}")
PY
