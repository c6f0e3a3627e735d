#!/usr/bin/env bash
# Quick start: builds zorva (Release), builds the demo database from
# data/demo/train.fasta with the default model in data/model, classifies the
# demo proteins and reads, and reports how well the classification matches
# the truth files and how long each step took. Everything it writes goes
# under build/quickstart/.
set -euo pipefail
cd "$(dirname "$0")"

out=build/quickstart
bin=build/release/bin
model=data/model
demo=data/demo
mkdir -p "$out"

steps=()
# Runs a command, timing it; its output goes to the named log.
timed() {
  local label=$1 log=$2
  shift 2
  local t0 t1
  t0=$(date +%s%N)
  if ! "$@" >"$log" 2> >(tee "$log.err" >&2); then
    echo "quickstart: \"$label\" failed; see $log and $log.err" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  steps+=("$(printf '%-40s %8.1f s' "$label" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) / 1e9 }')")")
}

./install-deps.sh

echo "== building (Release)"
timed "build (cmake, Release)" "$out/build.log" \
  sh -c 'cmake --preset release && cmake --build --preset release'

echo "== building the demo database (with calibration; takes a few minutes)"
rm -rf "$out/db"
timed "zorva-makedb demo database" "$out/makedb.log" \
  "$bin/zorva-makedb" "$model" "$demo/train.fasta" "$out/db"

echo "== classifying"
timed "zorva-prot query_prot.fasta" "$out/prot.log" \
  "$bin/zorva-prot" -p -f -c -o "$out/query_prot.csv" "$out/db" "$model" "$demo/query_prot.fasta"
for len in 150 250; do
  timed "zorva-dna reads_$len.fasta" "$out/dna_$len.log" \
    "$bin/zorva-dna" -p -f -c -o "$out/reads_$len.csv" "$out/db" "$model" "$demo/reads_$len.fasta"
done

# One input's report. The output holds, in this order, one line per result
# (the header in field 2, the family in the next-to-last field), the line
# "classified,unclassified,all" and the table "family,count".
report() {
  local input=$1 csv=$2 truth=$3 fields=$4
  awk -F, -v input="$input" -v fields="$fields" '
    FNR == NR { if (FNR > 1) { truth[$1] = $2; total++; if ($2 != "") pos++ } next }
    NF == fields { pred[$2 "," $(NF - 1)] = 1; hit[$2] = 1; next }
    NF == 3 { classified = $1; all = $3; next }
    NF == 2 && ntop < 5 { top = top sprintf("%s%s %s", ntop ? ", " : "", $1, $2); ntop++ }
    END {
      for (k in pred) {
        split(k, p, ",")
        if (truth[p[1]] == p[2]) tp++; else fp++
      }
      for (id in truth) {
        if (truth[id] != "" && ((id "," truth[id]) in pred)) found++
        if (truth[id] == "" && (id in hit)) negative_hits++
      }
      printf "%s: %d of %d sequences classified\n", input, classified, all
      printf "  precision %5.1f %%  (%d correct of %d results)\n", tp + fp ? 100 * tp / (tp + fp) : 0, tp, tp + fp
      printf "  recall    %5.1f %%  (%d of %d sequences of known families got their family)\n", pos ? 100 * found / pos : 0, found, pos
      printf "  negatives with a result: %d of %d\n", negative_hits, total - pos
      printf "  top families: %s\n", top
    }' "$truth" "$csv"
}

echo
echo "== report (outputs in $out/)"
report query_prot.fasta "$out/query_prot.csv" "$demo/query_prot.truth.csv" 5
for len in 150 250; do
  report "reads_$len.fasta" "$out/reads_$len.csv" "$demo/reads_$len.truth.csv" 8
done
echo
echo "step times:"
printf '  %s\n' "${steps[@]}"
