#!/usr/bin/env bash
# Builds a Kraken 2 protein database in which every protein family is a
# taxon of its own under the root: the peer's nearest equivalent of a zorva
# database. The family of a training protein is the first word of its
# header, as zorva-makedb reads it.
#
#   bench/kraken2_db.sh TRAIN_FASTA DBDIR [THREADS]
#
# Writes DBDIR/families.tsv ("taxon<TAB>family") beside the database;
# kraken2-build's log goes to DBDIR/build.log. Needs the Debian packages
# kraken2 and ncbi-blast+ (Kraken 2 masks the reference proteins with it).
set -euo pipefail
train=${1:?usage: kraken2_db.sh TRAIN_FASTA DBDIR [THREADS]}
k=${2:?usage: kraken2_db.sh TRAIN_FASTA DBDIR [THREADS]}
threads=${3:-4}
rm -rf "$k"
mkdir -p "$k/taxonomy"
awk '/^>/ { f = substr($1, 2); if (!(f in id)) { id[f] = ++n + 1 } }
     END { print "1\t|\t1\t|\tno rank\t|" > nodes; print "1\t|\troot\t|\t\t|\tscientific name\t|" > names;
           for (f in id) { print id[f] "\t|\t1\t|\tspecies\t|" > nodes;
                           print id[f] "\t|\t" f "\t|\t\t|\tscientific name\t|" > names;
                           print id[f] "\t" f > map } }' \
  nodes="$k/taxonomy/nodes.dmp" names="$k/taxonomy/names.dmp" map="$k/families.tsv" "$train"
# Reference proteins carry their taxon in the header.
awk -F'\t' 'NR == FNR { id[$2] = $1; next }
            /^>/ { split($0, w, " "); n++; print ">ref" n "|kraken:taxid|" id[substr(w[1], 2)]; next }
            { print }' \
  "$k/families.tsv" "$train" > "$k/train.fasta"
kraken2-build --protein --db "$k" --add-to-library "$k/train.fasta" > "$k/build.log" 2>&1
kraken2-build --protein --db "$k" --build --threads "$threads" >> "$k/build.log" 2>&1
rm -f "$k/train.fasta"
