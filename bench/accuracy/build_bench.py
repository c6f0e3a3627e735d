#!/usr/bin/env python3
"""Build the accuracy benchmark from public data shipped by Debian packages.

    sh data/demo/fetch_sources.sh CACHE $(python3 bench/accuracy/build_bench.py --pkgs)
    python3 bench/accuracy/build_bench.py --cache CACHE --out OUTDIR

Families are gene names of capsule and outer-core/O-antigen loci (Kaptive
reference databases: every Klebsiella locus and 70 % of the Acinetobacter
loci train, the other 30 % of Acinetobacter loci give queries) and three
Pfam seed families (members of held-out species give queries).  A gene name
whose proteins fall apart into unrelated groups is split into one family per
group.  Mycobacterium tuberculosis H37Rv, a genus absent from training,
gives held-out positives (proteins of training gene names whose best hit is
in that family), negatives (proteins without any hit in training), coding
reads of absent families and non-coding reads; bacterial 16S and 23S rRNA
give the rest of the negative reads.

Needs diamond (Debian diamond-aligner) and blastdbcmd (ncbi-blast+).
Deterministic for a given seed and package versions.
"""
import collections
import gzip
import os
import random
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'data', 'demo'))
from build_demo import build_args, h, pfam_members, parse_loc, read_fasta, revcomp, translate  # noqa: E402

PKGS = ['kaptive-data=2.0.4-1', 'hmmer-doc=3.3.2+dfsg-1', 'ncbi-data=6.1.20170106+dfsg1-10',
        'ncbi-rrna-data=6.1.20170106+dfsg1-10', 'ariba=2.14.6+ds-5+b1', 'hmmer-examples=3.3.2+dfsg-1']
KAPTIVE = 'x/kaptive-data/usr/share/kaptive/reference_database/'
# (file, genus, whether some of its loci are held out as queries)
LOCUS_FILES = [
    ('Acinetobacter_baumannii_k_locus_primary_reference.gbk', 'Acinetobacter', True),
    ('Acinetobacter_baumannii_OC_locus_primary_reference.gbk', 'Acinetobacter', True),
    ('Klebsiella_k_locus_primary_reference.gbk', 'Klebsiella', False),
    ('Klebsiella_k_locus_variant_reference.gbk', 'Klebsiella', False),
    ('Klebsiella_o_locus_primary_reference.gbk', 'Klebsiella', False),
]
TUT = 'x/hmmer-doc/usr/share/doc/hmmer/tutorial/'
SUITE = 'x/hmmer-examples/usr/share/doc/hmmer/examples/testsuite/'
PFAM = {'Globin': TUT + 'globins45.fa', 'Pkinase': TUT + 'Pkinase.sto', 'fn3': TUT + 'fn3.sto',
        'SMC_N': SUITE + 'SMC_N.sto.gz', 'Patched': SUITE + 'Patched.sto.gz', 'LuxC': SUITE + 'LuxC.sto.gz',
        'RRM_1': SUITE + 'RRM_1.sto.gz', 'Caudal_act': SUITE + 'Caudal_act.sto.gz'}
MTB = 'x/ariba/usr/lib/python3/dist-packages/ariba/tb_data/NC_000962.3.gb'
MTB_SEQ = MTB[:-2] + 'fa.gz'   # the GenBank file comes without its sequence
RRNA_16S = 'x/ncbi-data/usr/share/ncbi/data/bacteria-archea16SrRNA'
RRNA_23S = 'x/ncbi-rrna-data/usr/share/ncbi/data/LSU_nomito-nochloro-noplastid'
# Species codes (UniProt style, genus letters first) of genera that must not give queries.
BARRED_QUERY_CODES = ('STA', 'CHL', 'LEP', 'KLE', 'VIB', 'HEL')
# Names in the gene field that describe a function rather than name a gene.
GENERIC = {'hypothetical', 'hydrolase', 'glycosyltransferase', 'glycosylhydrolase', 'rhamnan', 'orf',
           'transposase'}
MIN_PROT = 30
SUB_RATE = 0.005
# reads per set: positives, coding reads of absent families, non-coding DNA, rRNA
N_READS = {150: (12000, 1500, 1500, 1500), 250: (6000, 750, 750, 750)}
N_NEG_PROT = 1500
# Held-out loci of one species repeat many training proteins almost letter for letter; keep at most
# this many queries per family at >= 95 % identity to a training protein so that they do not swamp the set.
MAX_CLOSE_PER_FAMILY = 3
THREADS = '4'


def genbank_records(path):
    """Yield dicts: name, organism, seq, features [(key, location, {qualifier: [values]})]."""
    for rec in open(path).read().split('\n//'):
        if 'LOCUS' not in rec or '\nORIGIN' not in rec:
            continue
        head, origin = rec.split('\nORIGIN', 1)
        name = re.search(r'/note="K locus: ([^"]+)"', head) or re.search(r'/note="OC locus: ([^"]+)"', head) \
            or re.search(r'/note="O locus: ([^"]+)"', head) or re.search(r'^LOCUS\s+(\S+)', head, re.M)
        org = re.search(r'/organism="([^"]+)"', head)
        feats = []
        for block in re.split(r'\n {5}(?=\S)', head.split('\nFEATURES', 1)[1])[1:]:
            lines = block.split('\n')
            key, loc = lines[0].split(None, 1) if len(lines[0].split(None, 1)) == 2 else (lines[0], '')
            rest = [x.strip() for x in lines[1:]]
            while rest and not rest[0].startswith('/'):
                loc += rest.pop(0)
            quals = collections.defaultdict(list)
            for m in re.finditer(r'/(\w+)(?:="([^"]*)"|=(\S+))?', ' '.join(rest)):
                quals[m.group(1)].append(m.group(2) if m.group(2) is not None else (m.group(3) or ''))
            feats.append((key, loc.replace(' ', ''), quals))
        yield {'name': name.group(1), 'organism': ' '.join(org.group(1).split()) if org else '',
               'seq': re.sub(r'[^A-Za-z]', '', origin).upper(), 'features': feats}


def coding_genes(rec):
    """(gene name or '', product, locus tag, nt, protein, spans) of each complete, consistent CDS."""
    out = []
    for key, loc, q in rec['features']:
        if key != 'CDS' or '<' in loc or '>' in loc or 'pseudo' in q:
            continue
        spans = parse_loc(loc)
        nt = ''.join(rec['seq'][a:b] if st == 1 else revcomp(rec['seq'][a:b]) for a, b, st in spans)
        if len(nt) % 3:
            continue
        own = 'M' + translate(nt)[1:]
        own = own[:-1] if own.endswith('*') else own
        prot = re.sub(r'\s', '', q['translation'][0]) if q.get('translation') else own
        if own[1:] != prot[1:] or '*' in own:
            continue
        gene = q.get('gene', [''])[0].strip()
        out.append((gene, q.get('product', [''])[0], q.get('locus_tag', [''])[0], nt, prot, spans))
    return out


def gene_name_ok(g):
    return bool(re.fullmatch(r'[A-Za-z][A-Za-z0-9_()]{1,15}', g)) and g.lower() not in GENERIC \
        and not re.fullmatch(r'orf\d*', g.lower())


def noncoding_regions(rec, min_len):
    """Stretches of at least min_len nucleotides outside every annotated feature but the source."""
    covered = bytearray(len(rec['seq']))
    for key, loc, _ in rec['features']:
        if key == 'source':
            continue
        try:
            spans = parse_loc(loc.replace('<', '').replace('>', ''))
        except (AttributeError, TypeError):
            continue
        for a, b, _ in spans:
            covered[max(a - 20, 0):b + 20] = b'\x01' * (min(b + 20, len(covered)) - max(a - 20, 0))
    out, start = [], None
    for i, c in enumerate(covered + b'\x01'):
        if not c and start is None:
            start = i
        elif c and start is not None:
            if i - start >= min_len:
                out.append(rec['seq'][start:i])
            start = None
    return [s for s in out if set(s) <= set('ACGT')]


def write_fasta(path, items):
    with open(path, 'w') as f:
        f.writelines('>%s\n%s\n' % x for x in items)


def diamond(tmp, tag, queries, targets, mode, extra=()):
    """Tabular hits (query, target, pident, length, qlen, slen, evalue, bitscore)."""
    qf, tf, out = (os.path.join(tmp, tag + x) for x in ('.q.fa', '.t.fa', '.tsv'))
    write_fasta(qf, queries)
    write_fasta(tf, targets)
    subprocess.run(['diamond', 'makedb', '--in', tf, '-d', tf, '--quiet', '-p', THREADS], check=True)
    subprocess.run(['diamond', 'blastp', '-q', qf, '-d', tf, '-o', out, mode, '--quiet', '-p', THREADS,
                    '-f', '6', 'qseqid', 'sseqid', 'pident', 'length', 'qlen', 'slen', 'evalue', 'bitscore']
                   + list(extra), check=True)
    hits = []
    for line in open(out):
        q, t, pid, ln, ql, sl, ev, bs = line.split('\t')
        hits.append((q, t, float(pid), int(ln), int(ql), int(sl), float(ev), float(bs)))
    return hits


def split_names_into_families(tmp, prots):
    """prots: {seq: gene name}.  Returns {seq: family}: one family per group of related sequences
    of a name (single linkage over hits with e <= 1e-5 covering half the shorter sequence)."""
    ids = {s: 'p%d' % i for i, s in enumerate(sorted(prots))}
    back = {v: k for k, v in ids.items()}
    items = sorted((ids[s], s) for s in prots)
    hits = diamond(tmp, 'allvsall', items, items, '--very-sensitive', ['-e', '1e-5', '-k', '1000'])
    parent = {i: i for i, _ in items}

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x
    for q, t, pid, ln, ql, sl, ev, bs in hits:
        if q != t and prots[back[q]] == prots[back[t]] and ln >= 0.5 * min(ql, sl):
            parent[find(q)] = find(t)
    groups = collections.defaultdict(list)
    for i, s in items:
        groups[(prots[s], find(i))].append(s)
    fam = {}
    by_name = collections.defaultdict(list)
    for (name, root), seqs in groups.items():
        by_name[name].append(sorted(seqs))
    for name, gs in by_name.items():
        gs.sort(key=lambda g: (-len(g), g[0]))
        for k, g in enumerate(gs):
            for s in g:
                fam[s] = name if k == 0 else '%s.%d' % (name, k + 1)
    return fam


def main():
    a = build_args('/tmp/zorva-accbench-src', 'accbench', 16, PKGS)
    if a is None:
        return
    rng = random.Random(a.seed)
    tmp = tempfile.mkdtemp(prefix='zorva-accbench-')
    os.makedirs(a.out, exist_ok=True)
    log = sys.stderr

    # -- labelled proteins: (split, gene name, origin, protein, nt or '')
    labelled = []
    locus_cds = []   # (split, gene, origin, nt, protein) of every usable CDS of a locus, for reads
    for fname, genus, splits in LOCUS_FILES:
        for rec in genbank_records(os.path.join(a.cache, KAPTIVE, fname)):
            split = 'query' if splits and h(rec['name']) % 10 < 3 else 'train'
            for gene, product, tag, nt, prot, _ in coding_genes(rec):
                origin = '%s locus %s %s' % (rec['organism'], rec['name'], gene or product)
                locus_cds.append((split, gene if gene_name_ok(gene) else '', origin, nt, prot))
                if gene_name_ok(gene) and len(prot) >= MIN_PROT:
                    labelled.append((split, gene, origin, prot))
    for fam, path in PFAM.items():
        path = os.path.join(a.cache, path)
        if path.endswith('.gz'):
            with gzip.open(path, 'rt') as f, open(os.path.join(tmp, fam + '.sto'), 'w') as g:
                g.write(f.read())
            path = os.path.join(tmp, fam + '.sto')
        for n, s in pfam_members(path):
            code = n.split('/')[0].split('_')[-1]
            held = h(code) % 4 == 0 and not code.startswith(BARRED_QUERY_CODES)
            labelled.append(('query' if held else 'train', fam, 'Pfam seed %s member %s' % (fam, n), s))

    # -- families: gene names split into related groups; a sequence under two names is dropped
    names_of = collections.defaultdict(set)
    for split, g, o, p in labelled:
        names_of[p].add(g)
    ambiguous = {p for p, ns in names_of.items() if len(ns) > 1}
    fam_of = split_names_into_families(tmp, {p: next(iter(ns)) for p, ns in names_of.items() if p not in ambiguous})
    train = {}   # protein -> (family, origin); first origin in input order
    for split, g, o, p in labelled:
        if split == 'train' and p in fam_of and p not in train:
            train[p] = (fam_of[p], o)
    fam_size = collections.Counter(f for f, _ in train.values())
    print('training: %d proteins in %d families' % (len(train), len(fam_size)), file=log)
    tlist = sorted(train.items(), key=lambda x: (x[1][0], x[0]))
    tid = {p: 't%d' % i for i, (p, _) in enumerate(tlist)}
    tback = {v: k for k, v in tid.items()}
    titems = [(tid[p], p) for p, _ in tlist]

    # -- M. tuberculosis H37Rv: held-out genome
    mtb = next(genbank_records(os.path.join(a.cache, MTB)))
    with gzip.open(os.path.join(a.cache, MTB_SEQ), 'rt') as f:
        mtb['seq'] = next(read_fasta(f.read()))[1].upper()
    mtb_cds = [(g, prod, tag, nt, p) for g, prod, tag, nt, p, _ in coding_genes(mtb) if len(p) >= MIN_PROT]

    # -- candidate queries, each scored against the training set
    cand = {}   # protein -> (family or '' for absent families, origin, nt or '')
    for split, g, o, p in labelled:
        if split == 'query' and p not in train and p not in ambiguous and p not in cand:
            f = fam_of[p]
            cand[p] = (f if f in fam_size else '', o)
    for split, g, o, nt, p in locus_cds:
        if split == 'query' and not g and len(p) >= MIN_PROT and p not in names_of and p not in cand:
            cand[p] = ('', o)
    lower_names = collections.defaultdict(set)
    for f in fam_size:
        lower_names[f.split('.')[0].lower()].add(f)
    for g, prod, tag, nt, p in mtb_cds:
        if p not in cand and p not in train:
            cand[p] = ('?' + g if g.lower() in lower_names else '', 'Mycobacterium tuberculosis H37Rv %s %s %s'
                       % (tag, g, prod))
    clist = sorted(cand)
    cid = {p: 'c%d' % i for i, p in enumerate(clist)}
    cback = {v: k for k, v in cid.items()}
    hits = diamond(tmp, 'cand', [(cid[p], p) for p in clist], titems, '--very-sensitive', ['-e', '0.1', '-k', '200'])
    best_any = {}      # protein -> (bitscore, family)
    best_in_fam = {}   # (protein, family) -> best pident by bitscore
    for q, t, pid, ln, ql, sl, ev, bs in hits:
        p, tp = cback[q], tback[t]
        f = train[tp][0]
        if p not in best_any or bs > best_any[p][0]:
            best_any[p] = (bs, f, ev)
        k = (p, f)
        if k not in best_in_fam or bs > best_in_fam[k][0]:
            best_in_fam[k] = (bs, pid)

    queries, negatives = [], []
    for p in clist:
        f, o = cand[p]
        if f.startswith('?'):
            # an H37Rv protein counts for a training gene name only when its best hit is in that family
            bf = best_any.get(p)
            if bf and bf[2] <= 1e-5 and bf[1] in lower_names[f[1:].lower()]:
                queries.append((bf[1], o, p))
            elif p not in best_any:
                negatives.append(('', o, p))
        elif f:
            queries.append((f, o, p))
        elif p not in best_any:
            negatives.append(('', o, p))
    rng.shuffle(queries)
    close = collections.Counter()
    kept = []
    for f, o, p in queries:
        if best_in_fam.get((p, f), (0, 0))[1] >= 95:
            close[f] += 1
            if close[f] > MAX_CLOSE_PER_FAMILY:
                continue
        kept.append((f, o, p))
    queries = kept
    rng.shuffle(negatives)
    neg_loci = [n for n in negatives if not n[1].startswith('Mycobacterium')]
    neg_mtb = [n for n in negatives if n[1].startswith('Mycobacterium')]
    neg_prot = neg_loci + neg_mtb[:max(0, N_NEG_PROT - len(neg_loci))]
    print('queries: %d positive, %d negative' % (len(queries), len(neg_prot)), file=log)

    def ident(p, f):
        x = best_in_fam.get((p, f))
        return '%.1f' % x[1] if x else ''
    negatives = [n for n in negatives if n in neg_prot]

    # -- write the protein sets
    with open(os.path.join(a.out, 'train.fasta'), 'w') as fo, \
            open(os.path.join(a.out, 'train.info.tsv'), 'w') as m:
        m.write('id\tfamily\torigin\n')
        for i, (p, (f, o)) in enumerate(tlist):
            fo.write('>%s acc_t%05d %s\n%s\n' % (f, i + 1, o, p))
            m.write('acc_t%05d\t%s\t%s\n' % (i + 1, f, o))
    with open(os.path.join(a.out, 'families.tsv'), 'w') as fo:
        fo.write('family\ttraining_proteins\n')
        for f in sorted(fam_size):
            fo.write('%s\t%d\n' % (f, fam_size[f]))
    allq = queries + neg_prot
    prot_origin = {}
    with open(os.path.join(a.out, 'query_prot.fasta'), 'w') as fo, \
            open(os.path.join(a.out, 'query_prot.truth.tsv'), 'w') as t:
        t.write('id\tfamily\ttraining_proteins\tidentity\torigin\n')
        for i, (f, o, p) in enumerate(allq):
            q = 'accp%05d' % (i + 1)
            fo.write('>%s\n%s\n' % (q, p))
            t.write('%s\t%s\t%s\t%s\t%s\n' % (q, f, fam_size[f] if f else 0, ident(p, f) if f else '', o))
            prot_origin[p] = (f, o)

    # -- reads
    pos_src, neg_src = [], []
    qfam = {p: f for f, o, p in queries}
    negset = {p for f, o, p in negatives}
    for split, g, o, nt, p in locus_cds:
        if split == 'query' and p in qfam:
            pos_src.append((qfam[p], o, nt, ident(p, qfam[p])))
        elif split == 'query' and p in negset:
            neg_src.append(('', o, nt, ''))
    for g, prod, tag, nt, p in mtb_cds:
        o = 'Mycobacterium tuberculosis H37Rv %s %s %s' % (tag, g, prod)
        if p in qfam:
            pos_src.append((qfam[p], o, nt, ident(p, qfam[p])))
        elif p in negset:
            neg_src.append(('', o, nt, ''))
    rrna = []
    for db, label in ((RRNA_16S, '16S rRNA'), (RRNA_23S, '23S rRNA')):
        out = subprocess.run(['blastdbcmd', '-db', os.path.join(a.cache, db), '-entry', 'all'],
                             check=True, capture_output=True, text=True).stdout
        seqs = [(n.split()[0], s.upper()) for n, s in read_fasta(out) if set(s.upper()) <= set('ACGT')]
        seqs.sort()
        rng.shuffle(seqs)
        rrna += [('', '%s %s' % (label, n), s, '') for n, s in seqs[:300]]

    def pick(src, L, n):
        src = [x for x in src if len(x[2]) >= L]
        res = []
        for fam, o, nt, idn in rng.choices(src, weights=[len(x[2]) - L + 1 for x in src], k=n):
            off = rng.randrange(len(nt) - L + 1)
            strand = rng.choice('+-')
            frag = nt[off:off + L] if strand == '+' else revcomp(nt[off:off + L])
            frag = ''.join(rng.choice([b for b in 'ACGT' if b != c]) if rng.random() < SUB_RATE else c
                           for c in frag)
            res.append((fam, idn, '%s offset %d strand %s' % (o, off, strand), frag))
        return res

    for L, (npos, nneg, nnc, nr) in N_READS.items():
        noncoding = [('', 'Mycobacterium tuberculosis H37Rv non-coding', s, '') for s in noncoding_regions(mtb, L)]
        reads = pick(pos_src, L, npos) + pick(neg_src, L, nneg) + pick(noncoding, L, nnc) + pick(rrna, L, nr)
        rng.shuffle(reads)
        with open(os.path.join(a.out, 'reads_%d.fasta' % L), 'w') as fo, \
                open(os.path.join(a.out, 'reads_%d.truth.tsv' % L), 'w') as t:
            t.write('id\tfamily\ttraining_proteins\tidentity\torigin\n')
            for i, (fam, idn, o, s) in enumerate(reads):
                r = 'acc%d_%05d' % (L, i + 1)
                fo.write('>%s\n%s\n' % (r, s))
                t.write('%s\t%s\t%s\t%s\t%s\n' % (r, fam, fam_size[fam] if fam else 0, idn, o))
        print('reads %d: %d positive (from %d genes), %d negative' % (L, npos, len(pos_src), nneg + nnc + nr),
              file=log)


if __name__ == '__main__':
    main()
