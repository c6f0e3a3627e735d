#!/usr/bin/env bash
# The workflow on the demo reads, split into three samples (one of them with
# two read files, one gzip FASTQ) of two shards each, run with --cores 2:
# its table must equal the table of one zorva-dna -T run over the same
# files, with the two files of the paired sample added up.
#
#   workflow_test.sh BINDIR SOURCEDIR SNAKEMAKE DBDIR
set -euo pipefail
bin=$1 src=$2 snakemake=$3 db=$4
fail() { echo "workflow test: $*" >&2; exit 1; }
command -v "$snakemake" >/dev/null || fail "$snakemake not found (install-deps.sh installs snakemake)"
command -v seqkit >/dev/null || fail "seqkit not found (install-deps.sh installs it)"

work=$(mktemp -d "${TMPDIR:-/tmp}/zorva-workflow-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
demo=$src/data/demo
model=$src/data/model

mkdir -p mate1 mate2
head -n 600 "$demo/reads_150.fasta" >alpha.fasta
tail -n +601 "$demo/reads_150.fasta" |
  awk '/^>/ { name = substr($1, 2); next } { print "@" name; print; print "+"; q = $0; gsub(/./, "I", q); print q }' |
  gzip >beta.fastq.gz
cp "$demo/reads_250.fasta" mate1/gamma.fasta
cp "$demo/reads_150_rna.fasta" mate2/gamma.fasta
[ "$(grep -c '^>' alpha.fasta)" -eq 300 ] || fail "alpha.fasta does not hold 300 reads"
[ "$(zcat beta.fastq.gz | grep -c '^+$')" -eq 300 ] || fail "beta.fastq.gz does not hold 300 reads"

printf 'sample\treads1\treads2\nalpha\talpha.fasta\nbeta\tbeta.fastq.gz\ngamma\tmate1/gamma.fasta\tmate2/gamma.fasta\n' >samples.tsv
cat >config.yaml <<CONFIG
samples: samples.tsv
database: $db
model: $model
program_dir: $bin
options: "-P 2"
threads: 1
shards: 2
CONFIG

"$snakemake" -s "$src/workflow/Snakefile" --configfile config.yaml --cores 2 >snakemake.log 2>&1 ||
  { tail -n 40 snakemake.log >&2; fail "snakemake failed"; }

for s in alpha beta gamma; do
  for shard in 001 002; do
    [ -f "results/logs/classify/${s}_$shard.log" ] || fail "no classification of shard $shard of $s"
  done
done
[ ! -e results/tables/alpha/shard_001.tsv ] || fail "the shard tables were kept"

"$bin/zorva-dna" -P 2 -f -o /dev/null -T one_run.tsv "$db" "$model" alpha.fasta beta.fastq.gz mate1/gamma.fasta mate2/gamma.fasta
[ "$(head -n 1 one_run.tsv)" = "$(printf 'family\talpha\tbeta\tgamma\tgamma')" ] || fail "unexpected columns of one run: $(head -n 1 one_run.tsv)"
# The files of gamma are one column of the workflow's table; adding two
# columns keeps every row's total and so the order of the rows.
awk -F '\t' -v OFS='\t' 'NR == 1 { print $1, $2, $3, $4; next } { print $1, $2, $3, $4 + $5 }' one_run.tsv >expected.tsv
diff expected.tsv results/table.tsv || fail "the workflow's table differs from one run's"
[ "$(wc -l <expected.tsv)" -gt 5 ] || fail "the table holds too few families to compare"

head -c 8 results/table.png | od -An -c | grep -q 'P   N   G' || fail "results/table.png is not a PNG picture"
echo "workflow test: the table of $(($(wc -l <expected.tsv) - 3)) families matches"
