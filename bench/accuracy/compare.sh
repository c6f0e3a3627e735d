#!/usr/bin/env bash
# Side by side on the accuracy benchmark: zorva, DIAMOND (blastp/blastx --fast
# and default, best hit per query, e-value 1e-3) and, for reads, Kraken 2 in
# its protein mode (one taxon per family).  Prints one set of tables per query
# set (see score.py).
#
#   bench/accuracy/compare.sh BENCH_DIR OUT_DIR [BUILD_DIR]
#
# Environment:
#   TOOLS        which tools to run (default "zorva diamond kraken2")
#   ZORVA_DB     an existing zorva database to use instead of building one
#   MAKEDB_OPTS  extra options of zorva-makedb (e.g. "-S"), PROT_OPTS and
#                DNA_OPTS extra options of zorva-prot and zorva-dna
#   ZORVA_NAME   the label of zorva's rows (default "zorva")
#   MODEL        the model directory (default data/model of this repository)
#   THREADS      threads for every tool (default 4)
# Needs the Debian packages diamond-aligner and kraken2 (and ncbi-blast+ for
# Kraken 2's masking of the reference proteins).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=$(cd "${1:?usage: compare.sh BENCH_DIR OUT_DIR [BUILD_DIR]}" && pwd)
out=${2:?usage: compare.sh BENCH_DIR OUT_DIR [BUILD_DIR]}
build=$(cd "${3:-$here/../../build/release}" && pwd)
model=${MODEL:-$here/../../data/model}
tools=${TOOLS:-zorva diamond kraken2}
threads=${THREADS:-4}
zname=${ZORVA_NAME:-zorva}
mkdir -p "$out"
out=$(cd "$out" && pwd)
sets="query_prot reads_150 reads_250"
is_reads() { [ "${1#reads}" != "$1" ]; }

# one "id<TAB>family" line per query with a call
best_of_csv() {   # zorva -F hfs lines: the highest-scoring family of each query
  awk -F, '{ if (!($1 in s) || $3 + 0 > s[$1]) { s[$1] = $3 + 0; f[$1] = $2 } }
           END { for (q in f) print q "\t" f[q] }' "$1"
}

for t in $tools; do
  case $t in
  zorva)
    db=${ZORVA_DB:-$out/$zname-db}
    if [ -z "${ZORVA_DB:-}" ]; then
      /usr/bin/time -f "zorva-makedb: %e s, %M KB" "$build/bin/zorva-makedb" ${MAKEDB_OPTS:-} \
        "$model" "$bench/train.fasta" "$db" 2> "$out/$zname-makedb.log"
      tail -n 1 "$out/$zname-makedb.log"
    fi
    for s in $sets; do
      if is_reads $s; then prog=zorva-dna; opts=${DNA_OPTS:-}; else prog=zorva-prot; opts=${PROT_OPTS:-}; fi
      "$build/bin/$prog" $opts -t "$threads" -p -F hfs -o "$out/$zname.$s.csv" "$db" "$model" "$bench/$s.fasta"
      best_of_csv "$out/$zname.$s.csv" > "$out/$zname.$s.calls"
    done
    ;;
  diamond)
    diamond makedb --in "$bench/train.fasta" -d "$out/diamond-train" --quiet
    for s in $sets; do
      if is_reads $s; then mode=blastx; else mode=blastp; fi
      for speed in fast default; do
        flag=; [ $speed = fast ] && flag=--fast
        diamond $mode $flag -q "$bench/$s.fasta" -d "$out/diamond-train" -k 1 -e 1e-3 -p "$threads" --quiet \
          -f 6 qseqid sseqid -o "$out/diamond-$speed.$s.tsv"
        # the subject's first header word is its family
        awk -F'\t' '!($1 in seen) { seen[$1] = 1; print $1 "\t" $2 }' "$out/diamond-$speed.$s.tsv" \
          > "$out/diamond-$speed.$s.calls"
      done
    done
    ;;
  kraken2)
    k="$out/kraken2-db"
    if [ ! -f "$k/hash.k2d" ]; then
      "$here/../kraken2_db.sh" "$bench/train.fasta" "$k" "$threads"
    fi
    for s in $sets; do
      is_reads $s || continue
      kraken2 --db "$k" --threads "$threads" --output "$out/kraken2.$s.out" "$bench/$s.fasta" 2> /dev/null
      # taxon 0 is unclassified and taxon 1, the root, a call split between families
      awk -F'\t' 'NR == FNR { fam[$1] = $2; next } $3 in fam { print $2 "\t" fam[$3] }' \
        "$k/families.tsv" "$out/kraken2.$s.out" > "$out/kraken2.$s.calls"
    done
    ;;
  *) echo "unknown tool $t" >&2; exit 1 ;;
  esac
done

for s in $sets; do
  echo; echo "## $s"; echo
  args=()
  for c in "$out"/*."$s".calls; do
    n=$(basename "$c" ".$s.calls")
    args+=("$n=$c")
  done
  python3 "$here/score.py" "$bench/$s.truth.tsv" "${args[@]}"
done
