#!/usr/bin/env python3
"""Synthetic benchmark data of realistic size for the classifiers.

Families are random ancestor proteins (letters drawn from the model's amino
acid probabilities, lengths spread around 300); each member is its ancestor
with random substitutions and a few short insertions and deletions, so that
members of one family share many words that differ in a letter or two: the
database builder keeps exactly such words. Query proteins are relatives of
random training members (plus a share from families the database does not
know); reads are 150-nt stretches of those proteins back-translated with a
codon usage table, on either strand.

    bench/make_perf_data.py [options] OUTDIR

writes OUTDIR/train.fasta, query_prot.fasta, reads_150.fasta and a truth
table for each query set (name, family; "-" for unknown families). With
--makedb BIN it also builds OUTDIR/db with `BIN -n` (no calibration) unless
--calibrate is given. The same options give the same files.
"""
import argparse
import bisect
import itertools
import os
import random
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_matrix_column(path):
    with open(path) as f:
        lines = [line.strip() for line in f if line.strip()]
    return [float(x) for x in lines[1:]]


def read_codon_usage(path):
    """Codons per amino acid with their counts, from the reference tables."""
    codons = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line.startswith("codon"):
                continue
            codon, aa, count = line.split("\t")[:3]
            if aa != "*":
                codons.setdefault(aa, []).append((codon, int(count)))
    return {aa: ([c for c, _ in v], list(itertools.accumulate(n for _, n in v)))
            for aa, v in codons.items()}


class Sampler:
    def __init__(self, rng, letters, weights):
        self.rng, self.letters = rng, letters
        self.cum = list(itertools.accumulate(weights))

    def letter(self):
        return self.letters[bisect.bisect(self.cum, self.rng.random() * self.cum[-1])]

    def protein(self, n):
        pick, cum, top, rnd = self.letters, self.cum, self.cum[-1], self.rng.random
        return "".join(pick[bisect.bisect(cum, rnd() * top)] for _ in range(n))


def mutate(rng, sampler, seq, divergence, indel_rate):
    out = []
    for c in seq:
        r = rng.random()
        if r < indel_rate / 2:
            continue  # deletion
        if r < indel_rate:
            out.append(sampler.protein(rng.randint(1, 3)))  # insertion
        out.append(sampler.letter() if rng.random() < divergence else c)
    return "".join(out)


def protein_length(rng):
    return max(60, min(1500, int(rng.lognormvariate(5.6, 0.45))))


COMPLEMENT = str.maketrans("ACGT", "TGCA")


def back_translate(rng, protein, usage):
    parts = []
    for aa in protein:
        codons, cum = usage[aa]
        parts.append(codons[bisect.bisect(cum, rng.random() * cum[-1])])
    return "".join(parts)


def write_fasta(path, records):
    with open(path, "w") as f:
        for name, seq in records:
            f.write(f">{name}\n")
            for i in range(0, len(seq), 80):
                f.write(seq[i:i + 80] + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("outdir")
    p.add_argument("--families", type=int, default=6600)
    p.add_argument("--proteins", type=int, default=12000, help="training proteins")
    p.add_argument("--queries", type=int, default=25000, help="query proteins")
    p.add_argument("--reads", type=int, default=200000, help="150-nt reads")
    p.add_argument("--read-length", type=int, default=150)
    p.add_argument("--divergence", type=float, default=0.17,
                   help="share of substituted sites of a member against its ancestor")
    p.add_argument("--query-divergence", type=float, default=0.1,
                   help="share of substituted sites of a query against a training member")
    p.add_argument("--indels", type=float, default=0.004, help="indel events per site")
    p.add_argument("--unknown", type=float, default=0.1,
                   help="share of queries and reads from families not in the database")
    p.add_argument("--seed", type=int, default=2026)
    p.add_argument("--model", default=os.path.join(ROOT, "data", "model"))
    p.add_argument("--codon-usage", default=os.path.join(
        ROOT, "data", "reference", "codon_usage", "derived", "Ecoli_K12_MG1655.codon_usage.tsv"))
    p.add_argument("--makedb", metavar="BIN", help="build OUTDIR/db with this zorva-makedb")
    p.add_argument("--calibrate", action="store_true", help="let --makedb calibrate too")
    a = p.parse_args()
    if a.proteins < a.families:
        p.error("need at least one training protein per family")

    rng = random.Random(a.seed)
    with open(os.path.join(a.model, "alphabet")) as f:
        letters = f.read().strip()
    sampler = Sampler(rng, letters, read_matrix_column(os.path.join(a.model, "aa_probs")))
    usage = read_codon_usage(a.codon_usage)

    names = [f"fam{i:05d}" for i in range(a.families)]
    ancestors = [sampler.protein(protein_length(rng)) for _ in names]
    # Every family gets one member, the rest go preferentially to a few
    # large families, as in real collections.
    sizes = [1] * a.families
    weights = list(itertools.accumulate(1.0 / (i + 1) ** 0.8 for i in range(a.families)))
    order = list(range(a.families))
    rng.shuffle(order)
    for _ in range(a.proteins - a.families):
        sizes[order[bisect.bisect(weights, rng.random() * weights[-1])]] += 1

    def member(fam):
        return mutate(rng, sampler, ancestors[fam], a.divergence, a.indels)

    train = []
    for fam, size in enumerate(sizes):
        for k in range(size):
            train.append((f"{names[fam]} train_{fam}_{k}", member(fam)))
    rng.shuffle(train)
    os.makedirs(a.outdir, exist_ok=True)
    write_fasta(os.path.join(a.outdir, "train.fasta"), train)

    def query_source():
        if rng.random() < a.unknown:
            return "-", sampler.protein(protein_length(rng))
        fam, relative = rng.choice(train)
        return fam.split()[0], mutate(rng, sampler, relative, a.query_divergence, a.indels)

    with open(os.path.join(a.outdir, "query_prot.truth.tsv"), "w") as truth:
        queries = []
        for i in range(a.queries):
            fam, seq = query_source()
            queries.append((f"q{i:06d}", seq))
            truth.write(f"q{i:06d}\t{fam}\n")
    write_fasta(os.path.join(a.outdir, "query_prot.fasta"), queries)

    codons = a.read_length // 3 + 1
    with open(os.path.join(a.outdir, "reads_150.truth.tsv"), "w") as truth, \
            open(os.path.join(a.outdir, "reads_150.fasta"), "w") as out:
        for i in range(a.reads):
            fam, seq = query_source()
            start = rng.randrange(max(1, len(seq) - codons))
            dna = back_translate(rng, seq[start:start + codons], usage)
            offset = rng.randrange(3)
            dna = dna[offset:offset + a.read_length]
            if rng.random() < 0.5:
                dna = dna.translate(COMPLEMENT)[::-1]
            out.write(f">r{i:07d}\n{dna}\n")
            truth.write(f"r{i:07d}\t{fam}\n")

    if a.makedb:
        cmd = [a.makedb] + ([] if a.calibrate else ["-n"]) + [
            a.model, os.path.join(a.outdir, "train.fasta"), os.path.join(a.outdir, "db")]
        subprocess.run(cmd, check=True)
    print(f"{a.outdir}: {len(train)} training proteins in {a.families} families, "
          f"{a.queries} query proteins, {a.reads} reads", file=sys.stderr)


if __name__ == "__main__":
    main()
