"""Classifies the proteins of a FASTA file and writes one CSV line per
result, as zorva-prot -p does: sequence number, header, length, family,
score.

python3 example.py DBDIR MODELDIR FASTA
"""
import sys

import zorva


def main():
    dbdir, modeldir, fasta = sys.argv[1:4]
    with zorva.Classifier(dbdir, modeldir) as classifier:
        for n, (header, seq) in enumerate(zorva.read_fasta(fasta), 1):
            for r in classifier.classify_protein(seq):
                print(f"{n},{zorva.first_word(header)},{len(seq)},{r.family},{r.score:.3f}")


if __name__ == "__main__":
    main()
