"""The package's results against those of zorva-prot -p and zorva-dna -p on
the demo files, line for line, at every threshold level and read mode.

Environment: ZORVA_LIBRARY (the library under test), ZORVA_BIN_DIR (its
programs), ZORVA_SOURCE_DIR (the demo data and the model) and ZORVA_TEST_DB
(a database built from the demo training set).
"""
import functools
import os
import subprocess
import sys
import threading

import pytest

import zorva

BIN = os.environ["ZORVA_BIN_DIR"]
SOURCE = os.environ["ZORVA_SOURCE_DIR"]
DB = os.environ["ZORVA_TEST_DB"]
MODEL = os.path.join(SOURCE, "data", "model")
PROTEINS = os.path.join(SOURCE, "data", "demo", "query_prot.fasta")
READS = os.path.join(SOURCE, "data", "demo", "reads_150.fasta")


# Each run loads the database anew (seconds): every combination runs once.
@functools.lru_cache(maxsize=None)
def program_lines(program, *options, inputs):
    out = subprocess.run([os.path.join(BIN, program), "-p", *options, DB, MODEL, inputs],
                         check=True, capture_output=True, text=True).stdout
    return tuple(out.splitlines())


def protein_lines(classifier, records):
    lines = []
    for n, (header, seq) in enumerate(records, 1):
        for r in classifier.classify_protein(seq):
            lines.append(f"{n},{zorva.first_word(header)},{len(seq)},{r.family},{r.score:.3f}")
    return lines


def dna_lines(classifier, records):
    lines = []
    for n, (header, seq) in enumerate(records, 1):
        for r in classifier.classify_dna(seq):
            lines.append(f"{n},{zorva.first_word(header)},{len(seq)},{r.frame},{r.start},{r.length},"
                         f"{r.family},{r.score:.3f}")
    return lines


@pytest.fixture(scope="module")
def classifier():
    """The classifier of the given settings, kept open while consecutive
    tests ask for the same settings. Only one is open at a time: each holds
    a whole database in memory."""
    defaults = {"prot_thresh_level": 3, "orf_thresh_level": 2, "short_reads": False}
    current = {}

    def get(**settings):
        key = tuple(sorted({**defaults, **settings}.items()))
        if key not in current:
            for c in current.values():
                c.close()
            current.clear()
            current[key] = zorva.Classifier(DB, MODEL, **settings)
        return current[key]

    yield get
    for c in current.values():
        c.close()


@pytest.fixture(scope="module")
def proteins():
    return zorva.read_fasta(PROTEINS)


@pytest.fixture(scope="module")
def reads():
    return zorva.read_fasta(READS)


@pytest.mark.parametrize("level", [0, 2, 3])
def test_proteins_as_zorva_prot(classifier, proteins, level):
    expected = program_lines("zorva-prot", "-P", str(level), inputs=PROTEINS)
    assert protein_lines(classifier(prot_thresh_level=level), proteins) == list(expected)


def test_unmasked_proteins_as_zorva_prot_x(classifier, proteins):
    expected = program_lines("zorva-prot", "-X", inputs=PROTEINS)
    assert expected != program_lines("zorva-prot", inputs=PROTEINS), "masking should change some scores"
    assert protein_lines(classifier(mask_proteins=False), proteins) == list(expected)


def test_uncontrolled_proteins_as_zorva_prot_c(classifier, proteins):
    expected = program_lines("zorva-prot", "-C", inputs=PROTEINS)
    assert expected != program_lines("zorva-prot", inputs=PROTEINS), "the control should change some scores"
    assert protein_lines(classifier(shuffle_control=False), proteins) == list(expected)


def test_threshold_levels_drop_results(proteins):
    # Otherwise the comparisons above would not show that the filter applies.
    counts = [len(program_lines("zorva-prot", "-P", str(level), inputs=PROTEINS)) for level in (0, 3)]
    assert counts[0] > counts[1] > 0


@pytest.mark.parametrize("options, settings", [
    ([], {}),
    (["-O", "0"], {"orf_thresh_level": 0}),
    (["-O", "1", "-P", "2"], {"orf_thresh_level": 1, "prot_thresh_level": 2}),
    (["-s"], {"short_reads": True}),
    (["-X"], {"mask_reads": False}),
    (["-s", "-X"], {"short_reads": True, "mask_reads": False}),
    (["-C"], {"shuffle_control": False}),
    (["-s", "-C"], {"short_reads": True, "shuffle_control": False}),
])
def test_reads_as_zorva_dna(classifier, reads, options, settings):
    expected = program_lines("zorva-dna", *options, inputs=READS)
    assert expected, "the demo reads should give results"
    assert dna_lines(classifier(**settings), reads) == list(expected)


def test_orfs_are_those_zorva_orf_writes(classifier, reads):
    # Each result's ORF is one of its read's ORFs that pass the model's
    # default threshold level.
    out = subprocess.run([os.path.join(BIN, "zorva-orf"), "-m", MODEL, READS],
                         check=True, capture_output=True, text=True).stdout
    orfs = {}
    for header, orf in zorva.parse_fasta(out):
        orfs.setdefault(header, set()).add(orf)
    checked = 0
    for header, seq in reads[:100]:
        for r in classifier().classify_dna(seq):
            assert len(r.orf) == r.length
            assert r.orf in orfs.get(header, set()), (header, r)
            checked += 1
    assert checked > 0


def test_threads_share_one_classifier(classifier, proteins, reads):
    c = classifier()
    tasks = [(c.classify_protein, seq) for _, seq in proteins] + [(c.classify_dna, seq) for _, seq in reads]
    expected = [classify(seq) for classify, seq in tasks]
    got = [None] * len(tasks)

    def work(start):
        for i in range(start, len(tasks), 4):
            classify, seq = tasks[i]
            got[i] = classify(seq)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == expected


def test_errors_and_closing(tmp_path):
    with pytest.raises(zorva.ZorvaError, match="loading the database"):
        zorva.Classifier(str(tmp_path / "none"), MODEL)
    with pytest.raises(zorva.ZorvaError, match="loading the model"):
        zorva.Classifier(DB, str(tmp_path / "none"))
    with pytest.raises(ValueError):
        zorva.Classifier(DB, MODEL, prot_thresh_level=1)
    c = zorva.Classifier(DB, MODEL, prot_thresh_level=0)
    c.close()
    with pytest.raises(ValueError, match="closed"):
        c.classify_protein("ACDEFGHIKLMNPQRSTVWY")
    c.close()


def test_library_version_is_the_programs():
    out = subprocess.run([os.path.join(BIN, "zorva-prot"), "-V"], check=True, capture_output=True,
                         text=True).stdout
    assert f"libzorva version {zorva.library_version()}\n" == out.splitlines(keepends=True)[0]


def test_example_writes_the_lines_of_zorva_prot():
    example = os.path.join(SOURCE, "python", "example.py")
    out = subprocess.run([sys.executable, example, DB, MODEL, PROTEINS], check=True,
                         capture_output=True, text=True).stdout
    assert out.splitlines() == list(program_lines("zorva-prot", inputs=PROTEINS))
