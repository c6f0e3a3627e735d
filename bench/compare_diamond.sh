#!/usr/bin/env bash
# zorva beside DIAMOND (Debian package diamond-aligner) on the same inputs and
# cores: proteins (zorva-prot against blastp --fast) and 150-nt reads
# (zorva-dna against blastx --fast), each at 1 and at 8 threads. Commands run
# in turn, round after round (A B A B ...), so that a drift of the machine's
# speed hits all alike; figures are medians. Start-up is measured on a
# one-sequence input with the same threads and subtracted: "per thread after
# start-up" is what the issue of raw speed is about.
#
#   bench/compare_diamond.sh [BUILD_DIR [DATADIR]]
#
# DATADIR is a directory written by bench/make_perf_data.py with its db/
# (default: generate one under a temporary directory, about a minute).
# zorva runs at protein threshold level 0 (the database is not calibrated)
# and writes every result line (-p); DIAMOND writes its default tabular
# output. ROUNDS (default 3) sets the number of rounds, THREADS (default
# "1 8") the thread counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${ROUNDS:-3}
threads=${THREADS:-1 8}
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
head -2 "$data/query_prot.fasta" >"$work/one_prot.fa"
head -2 "$data/reads_150.fasta" >"$work/one_read.fa"

python3 - "$build" "$work" "$data" "$rounds" "$threads" <<'PY'
import re, statistics, subprocess, sys, time
build, work, data, rounds, threads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5].split()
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

inputs = {"proteins": (f"{data}/query_prot.fasta", f"{work}/one_prot.fa", "prot", "blastp"),
          "reads": (f"{data}/reads_150.fasta", f"{work}/one_read.fa", "dna", "blastx")}
commands = {}
for name, (full, one, prog, mode) in inputs.items():
    for t in threads:
        commands[(name, "zorva", t, "run")] = zorva(prog, t, full)
        commands[(name, "zorva", t, "start")] = zorva(prog, t, one)
        commands[(name, "diamond", t, "run")] = dmnd(mode, t, full)
        commands[(name, "diamond", t, "start")] = dmnd(mode, t, one)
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
        z, d = m[(name, "zorva", t, "run")], m[(name, "diamond", t, "run")]
        zs, ds = m[(name, "zorva", t, "start")], m[(name, "diamond", t, "start")]
        za, da = z - zs, d - ds
        extra = f", {words / za / int(t) / 1e6:.2f} M words/s per thread" if words else ""
        print(f"  -t {t}: zorva {z:.2f} s (start-up {zs:.2f}), DIAMOND {mode} --fast {d:.2f} s (start-up {ds:.2f}); "
              f"after start-up zorva {seqs / za:,.0f}/s{extra}, DIAMOND {seqs / da:,.0f}/s, ratio {da / za:.2f}")
PY
