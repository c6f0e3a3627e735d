#!/bin/sh
# Rebuilds the default model from the tables in ../reference:
#   build.sh PATH/TO/zorva-makemodel DESTDIR [OPTION...]
# Options given after DESTDIR are passed on (e.g. "-2 0.1" for a variant with
# another ORF share); without any the result is the default model.
# The result does not depend on the machine's number of processors.
set -eu
makemodel=${1:?usage: build.sh ZORVA_MAKEMODEL DESTDIR [OPTION...]}
dest=${2:?usage: build.sh ZORVA_MAKEMODEL DESTDIR [OPTION...]}
shift 2
ref=$(cd "$(dirname "$0")/../reference" && pwd)
usage=$ref/codon_usage/derived
exec "$makemodel" \
  -s "$ref/substitution_matrices/ncbi/BLOSUM62" \
  -u "$usage/Ecoli_K12_MG1655.codon_usage.tsv" \
  -u "$usage/Saureus_N315.codon_usage.tsv" \
  -u "$usage/Hpylori_Puno120.codon_usage.tsv" \
  -u "$usage/Ctrachomatis_DUW3.codon_usage.tsv" \
  -f "$ref/aa_frequencies/aa_background.tsv" \
  -r 1 \
  "$@" \
  "$dest"
