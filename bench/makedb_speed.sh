#!/usr/bin/env bash
# Whole-program speed and peak memory of zorva-makedb on a training set grown
# from the demo proteins: every demo protein is copied with 10 % random
# substitutions until the set holds SEQUENCES sequences (same families).
# Reports, per ecurve, the time spent building (reading, collecting,
# filtering, inserting) and storing, taken from when the progress messages
# appear; then the time and peak memory of a full run with calibration.
#
#   bench/makedb_speed.sh [BUILD_DIR] [SEQUENCES] [full|build]
#       (defaults build/release, 20000, full; "build" skips calibration)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
n_seqs=${2:-20000}
mode=${3:-full}
makedb="$build/bin/zorva-makedb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - data/demo/train.fasta "$work" "$n_seqs" <<'PY'
import collections, os, random, sys
src, work, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
letters = "ACDEFGHIKLMNPQRSTVWY"
seqs, header = [], None
for line in open(src):
    line = line.strip()
    if line.startswith(">"):
        header = line[1:]
        seqs.append([header.split()[0], ""])
    elif line:
        seqs[-1][1] += line
rng = random.Random(11)
with open(os.path.join(work, "train.fasta"), "w") as out:
    for i in range(n):
        family, data = seqs[i % len(seqs)]
        data = "".join(rng.choice(letters) if rng.random() < 0.1 else c for c in data)
        out.write(f">{family} copy_{i}\n{data}\n")
# A model: identity scores 1, mismatches -0.5, frequencies of the demo set.
model = os.path.join(work, "model")
os.makedirs(model)
open(os.path.join(model, "alphabet"), "w").write(letters + "\n")
with open(os.path.join(model, "substmat"), "w") as f:
    f.write("[4800, 1]\n")
    f.writelines("%.6f\n" % (1.0 if x == y else -0.5)
                 for pos in range(12) for y in range(20) for x in range(20))
with open(os.path.join(model, "codon_scores"), "w") as f:
    f.write("[64, 1]\n" + "0.100000\n" * 64)
counts = collections.Counter(c for _, d in seqs for c in d if c in letters)
total = sum(counts.values())
with open(os.path.join(model, "aa_probs"), "w") as f:
    f.write("[20, 1]\n" + "".join("%.6f\n" % (counts[a] / total) for a in letters))
PY
echo "training set: $n_seqs sequences, $(du -h "$work/train.fasta" | cut -f1)"

# Timestamps of the phases, from the moments their messages reach stderr.
timed_build() {
    "$makedb" -n "$work/model" "$work/train.fasta" "$work/db" 2>&1 >/dev/null | python3 -c '
import sys, time
start = last = time.monotonic()
buf = ""
phase = "build fwd"
while True:
    c = sys.stdin.read(1)
    if not c:
        break
    buf += c
    if buf.endswith("...") and "Storing" in buf[-80:]:
        now = time.monotonic(); print(f"{phase:10s} {now - last:7.2f} s"); last = now
        phase = "store " + phase.split()[1]
    elif buf.endswith(" Done."):
        now = time.monotonic(); print(f"{phase:10s} {now - last:7.2f} s"); last = now
        phase = "build rev"
print(f"total      {time.monotonic() - start:7.2f} s")'
}
timed_build

if [ "$mode" = full ]; then
    rm -rf "$work/db"
    /usr/bin/time -f "full run: %e s wall, %U s user, %M KB peak resident" \
        "$makedb" "$work/model" "$work/train.fasta" "$work/db" 2>&1 >/dev/null | tr '\r' '\n' | tail -1
fi
