#!/usr/bin/env python3
"""Score family calls against a benchmark truth file and print Markdown tables.

    score.py TRUTH.tsv NAME=CALLS.tsv [NAME=CALLS.tsv ...]

TRUTH.tsv: id, family (empty for negatives), training_proteins, identity, origin.
CALLS.tsv: id <TAB> family, one line per called sequence (sequences without a
line are unassigned).  Prints, per tool: correct / wrong / unassigned among
positives and the share of negatives assigned, the negatives assigned by kind
(where there are several: non-coding DNA, rRNA, coding sequences of absent
families, told apart by their origin), then recall by number of training
proteins in the true family and by identity to the nearest training protein of
that family.
"""
import csv
import re
import sys

SIZE_BINS = [('1', 1, 1), ('2', 2, 2), ('3-4', 3, 4), ('5-9', 5, 9), ('>= 10', 10, 10 ** 9)]
IDENT_BINS = [('no hit', None, None), ('< 40 %', 0, 40), ('40-60 %', 40, 60), ('60-80 %', 60, 80),
              ('80-95 %', 80, 95), ('>= 95 %', 95, 1000)]


NEGATIVE_KINDS = ['non-coding', 'rRNA', 'coding']


def negative_kind(origin):
    if re.match(r'(16S|23S) rRNA ', origin):
        return 'rRNA'
    if ' non-coding ' in origin:
        return 'non-coding'
    return 'coding'


def size_bin(n):
    return next(name for name, lo, hi in SIZE_BINS if lo <= n <= hi)


def ident_bin(x):
    if x == '':
        return 'no hit'
    x = float(x)
    return next(name for name, lo, hi in IDENT_BINS[1:] if lo <= x < hi)


def load_calls(path):
    calls = {}
    for line in open(path):
        fields = line.rstrip('\n').split('\t')
        if len(fields) >= 2 and fields[1]:
            calls[fields[0]] = fields[1]
    return calls


def pct(a, b):
    return '%.1f' % (100.0 * a / b) if b else '-'


def main():
    truth = list(csv.DictReader(open(sys.argv[1]), delimiter='\t'))
    tools = [arg.split('=', 1) for arg in sys.argv[2:]]
    pos = [r for r in truth if r['family']]
    neg = [r for r in truth if not r['family']]
    print('%d positives, %d negatives\n' % (len(pos), len(neg)))
    print('| tool | correct % | wrong % | unassigned % | negatives assigned % |')
    print('|---|---|---|---|---|')
    all_calls = []
    for name, path in tools:
        calls = load_calls(path)
        all_calls.append((name, calls))
        ok = sum(calls.get(r['id']) == r['family'] for r in pos)
        un = sum(r['id'] not in calls for r in pos)
        na = sum(r['id'] in calls for r in neg)
        print('| %s | %s | %s | %s | %s (%d of %d) |' % (name, pct(ok, len(pos)), pct(len(pos) - ok - un, len(pos)),
                                                        pct(un, len(pos)), pct(na, len(neg)), na, len(neg)))
    kinds = {k: [r for r in neg if negative_kind(r['origin']) == k] for k in NEGATIVE_KINDS}
    kinds = {k: rows for k, rows in kinds.items() if rows}
    if len(kinds) > 1:
        print('\nNegatives assigned by kind:\n')
        print('| tool | ' + ' | '.join('%s (n=%d)' % (k, len(rows)) for k, rows in kinds.items()) + ' |')
        print('|---|' + '---|' * len(kinds))
        for name, calls in all_calls:
            print('| %s | ' % name + ' | '.join(
                '%d (%s %%)' % (sum(r['id'] in calls for r in rows), pct(sum(r['id'] in calls for r in rows), len(rows)))
                for rows in kinds.values()) + ' |')
    for title, binning, bins in (('training proteins in the true family', lambda r: size_bin(int(r['training_proteins'])),
                                  SIZE_BINS),
                                 ('identity to the nearest training protein of the family', lambda r: ident_bin(r['identity']),
                                  IDENT_BINS)):
        groups = {b[0]: [r for r in pos if binning(r) == b[0]] for b in bins}
        names = [b[0] for b in bins if groups[b[0]]]
        print('\nRecall (correct %%) by %s:\n' % title)
        print('| tool | ' + ' | '.join('%s (n=%d)' % (b, len(groups[b])) for b in names) + ' |')
        print('|---|' + '---|' * len(names))
        for name, calls in all_calls:
            print('| %s | ' % name + ' | '.join(
                pct(sum(calls.get(r['id']) == r['family'] for r in groups[b]), len(groups[b])) for b in names) + ' |')


if __name__ == '__main__':
    main()
