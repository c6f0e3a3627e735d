"""Classify protein and DNA/RNA sequences into protein families with zorva.

A thin layer over the shared library libzorva-2 (through ctypes; nothing is
compiled): a Classifier opens a database and a model once and classifies
strings with the same filters and settings as the programs zorva-prot and
zorva-dna, so that its results are theirs::

    import zorva
    with zorva.Classifier("build/quickstart/db", "data/model") as c:
        for r in c.classify_protein("MQIKNILVVCIGNICRSPMAE..."):
            print(r.family, r.score)
        for r in c.classify_dna("ATGAAACGT..."):
            print(r.family, r.score, r.frame, r.start, r.length)

The library is found through the environment variable ZORVA_LIBRARY (a
path), else next to an installed copy of this package, else, for the copy in
a source tree, in that tree's Release build (build/release/lib), else by the
dynamic linker's search for libzorva-2.so.
"""
import ctypes
import ctypes.util
import gzip
import os
from dataclasses import dataclass

__all__ = ["Classifier", "ProteinResult", "DnaResult", "ZorvaError", "default_model_dir", "library_version",
           "read_fasta", "parse_fasta", "first_word"]

try:  # written by the installation: where the library and the model lie
    from . import _installed
except ImportError:  # a copy in the source tree
    _installed = None

_ECURVE_BINARY = 1
_PROTCLASS_ALL, _PROTCLASS_MAX = 0, 1
_DNACLASS_ALL, _DNACLASS_MAX = 0, 1


class ZorvaError(Exception):
    """A failure the library reported: its location, message and code."""


@dataclass(frozen=True)
class ProteinResult:
    """One family a protein was assigned to, as a line of zorva-prot -p."""
    family: str         # the family's name (its number when the map has none)
    family_number: int
    score: float


@dataclass(frozen=True)
class DnaResult:
    """One family a read was assigned to, as a line of zorva-dna -p, with the
    ORF that gave the best score."""
    family: str
    family_number: int
    score: float
    frame: int   # 1 to 3 on the read's strand, 4 to 6 on the reverse complement
    start: int   # position of the ORF in the read, from 1
    length: int  # in amino acids
    orf: str     # the ORF's amino-acid letters


class _ProtResult(ctypes.Structure):
    _fields_ = [("family", ctypes.c_uint16), ("score", ctypes.c_double)]


class _Orf(ctypes.Structure):
    _fields_ = [("data", ctypes.c_char_p), ("start", ctypes.c_size_t),
                ("length", ctypes.c_size_t), ("score", ctypes.c_double),
                ("frame", ctypes.c_uint)]


class _DnaResult(ctypes.Structure):
    _fields_ = [("family", ctypes.c_uint16), ("score", ctypes.c_double), ("orf", _Orf)]


def _library_path():
    path = os.environ.get("ZORVA_LIBRARY")
    if path:
        return path
    if _installed is not None:
        return os.path.join(_installed.prefix(), _installed.LIBDIR, "libzorva-2.so")
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    built = os.path.join(tree, "build", "release", "lib", "libzorva-2.so")
    if os.path.exists(built):
        return built
    return ctypes.util.find_library("zorva-2") or "libzorva-2.so"


def default_model_dir():
    """The default model of the installation this package belongs to, or None
    for a copy outside an installation."""
    if _installed is None:
        return None
    return os.path.join(_installed.prefix(), _installed.MODELDIR)


_lib = None


def _library():
    global _lib
    if _lib is not None:
        return _lib
    lib = ctypes.CDLL(_library_path())
    vp, cp, sz, dbl = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_double
    signatures = {
        "zorva_error_errno_": (ctypes.POINTER(ctypes.c_int), []),
        "zorva_error_errmsg_": (cp, []),
        "zorva_error_errloc_": (cp, []),
        "zorva_database_load": (vp, [cp, ctypes.c_int, ctypes.c_int]),
        "zorva_database_destroy": (None, [vp]),
        "zorva_database_ecurve_forward": (vp, [vp]),
        "zorva_database_ecurve_reverse": (vp, [vp]),
        "zorva_database_idmap": (vp, [vp]),
        "zorva_database_protein_threshold": (vp, [vp]),
        "zorva_database_control_threshold": (vp, [vp]),
        "zorva_model_load": (vp, [cp, ctypes.c_int]),
        "zorva_model_destroy": (None, [vp]),
        "zorva_model_substitution_matrix": (vp, [vp]),
        "zorva_model_codon_scores": (vp, [vp]),
        "zorva_model_orf_threshold": (vp, [vp]),
        "zorva_idmap_str": (cp, [vp, ctypes.c_uint16]),
        "zorva_protclass_create": (vp, [ctypes.c_int, vp, vp, vp, vp, vp]),
        "zorva_protclass_destroy": (None, [vp]),
        "zorva_protclass_set_masker": (None, [vp, vp]),
        "zorva_protclass_set_shuffle_control": (None, [vp, ctypes.c_bool]),
        "zorva_masker_create": (vp, [vp]),
        "zorva_masker_destroy": (None, [vp]),
        "zorva_protclass_classify": (ctypes.c_int, [vp, cp, ctypes.POINTER(vp)]),
        "zorva_dnaclass_create": (vp, [ctypes.c_int, vp, vp, vp, vp]),
        "zorva_dnaclass_destroy": (None, [vp]),
        "zorva_dnaclass_classify": (ctypes.c_int, [vp, cp, ctypes.POINTER(vp)]),
        "zorva_dnaresult_free": (None, [ctypes.POINTER(_DnaResult)]),
        "zorva_list_size": (ctypes.c_int32, [vp]),
        "zorva_list_get_safe": (ctypes.c_int, [vp, ctypes.c_int32, vp, sz]),
        "zorva_list_destroy": (None, [vp]),
        "zorva_features_version": (cp, []),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    # The programs' filters, passed to the classifiers as C function pointers:
    # they run inside the library, never back in Python.
    lib.prot_filter = ctypes.cast(lib.zorva_protfilter_threshold, vp)
    lib.orf_filter = ctypes.cast(lib.zorva_orffilter_threshold, vp)
    _lib = lib
    return lib


def _error(lib, what):
    code = lib.zorva_error_errno_()[0]
    message = (lib.zorva_error_errmsg_() or b"").decode(errors="replace")
    location = (lib.zorva_error_errloc_() or b"").decode(errors="replace")
    return ZorvaError(f"{what}: {location}: {message} (code {code})")


def _encode(text):
    return text.encode("ascii") if isinstance(text, str) else bytes(text)


class Classifier:
    """A database and a model, loaded once, with the classifiers over them.

    prot_thresh_level is that of -P (0, 2 or 3), orf_thresh_level that of -O
    (0, 1 or 2) and short_reads that of -s of zorva-dna: every ORF is
    accepted and only a read's best family is reported. classify_protein
    always reports every family that passes, as zorva-prot does.
    mask_proteins=False is zorva-prot's -X, mask_reads=False zorva-dna's -X:
    low-complexity and repeat stretches of proteins and ORFs are masked by
    default. shuffle_control=False is the programs' -C: family
    scores are no longer corrected by those of a shuffled copy of the sequence.

    Each call classifies with its own result list, so several threads may
    classify with one Classifier at once (the library runs without the GIL);
    close() must not race with them.
    """

    def __init__(self, dbdir, modeldir, prot_thresh_level=3, orf_thresh_level=2, short_reads=False,
                 mask_proteins=True, mask_reads=True, shuffle_control=True):
        if prot_thresh_level not in (0, 2, 3):
            raise ValueError("the protein threshold level is 0, 2 or 3")
        if orf_thresh_level not in (0, 1, 2):
            raise ValueError("the ORF threshold level is 0, 1 or 2")
        self._lib = lib = _library()
        self._db = self._model = self._pc = self._dna_pc = self._dc = self._masker = None
        self._shuffle_control = shuffle_control
        try:
            self._db = lib.zorva_database_load(os.fsencode(dbdir), prot_thresh_level, _ECURVE_BINARY)
            if not self._db:
                raise _error(lib, f"loading the database {dbdir}")
            self._model = lib.zorva_model_load(os.fsencode(modeldir), orf_thresh_level)
            if not self._model:
                raise _error(lib, f"loading the model {modeldir}")
            self._idmap = lib.zorva_database_idmap(self._db)
            if mask_proteins or mask_reads:
                self._masker = lib.zorva_masker_create(None)
                if not self._masker:
                    raise _error(lib, "creating the masker")
            self._pc = self._protclass(_PROTCLASS_ALL, mask_proteins)
            if short_reads or mask_reads != mask_proteins:
                self._dna_pc = self._protclass(_PROTCLASS_MAX if short_reads else _PROTCLASS_ALL, mask_reads)
            else:
                self._dna_pc = self._pc
            orf_thresh = None if short_reads else lib.zorva_model_orf_threshold(self._model)
            self._dc = lib.zorva_dnaclass_create(_DNACLASS_MAX if short_reads else _DNACLASS_ALL,
                                                 self._dna_pc, lib.zorva_model_codon_scores(self._model),
                                                 lib.orf_filter, orf_thresh)
            if not self._dc:
                raise _error(lib, "creating the DNA classifier")
        except BaseException:
            self.close()
            raise

    def _protclass(self, mode, mask):
        lib = self._lib
        # As the programs: the control's own thresholds where the database has them.
        thresh = lib.zorva_database_protein_threshold(self._db)
        if self._shuffle_control and lib.zorva_database_control_threshold(self._db):
            thresh = lib.zorva_database_control_threshold(self._db)
        pc = lib.zorva_protclass_create(mode, lib.zorva_database_ecurve_forward(self._db),
                                        lib.zorva_database_ecurve_reverse(self._db),
                                        lib.zorva_model_substitution_matrix(self._model),
                                        lib.prot_filter, thresh)
        if not pc:
            raise _error(lib, "creating the protein classifier")
        if mask:
            lib.zorva_protclass_set_masker(pc, self._masker)
        lib.zorva_protclass_set_shuffle_control(pc, bool(self._shuffle_control))
        return pc

    def _family(self, number):
        name = self._lib.zorva_idmap_str(self._idmap, number)
        return name.decode() if name is not None else str(number)

    def _check_open(self):
        if self._dc is None:
            raise ValueError("the classifier is closed")

    def classify_protein(self, sequence):
        """The families of a protein sequence (a str of amino-acid letters), in
        ascending family number."""
        self._check_open()
        lib = self._lib
        results = ctypes.c_void_p()
        try:
            if lib.zorva_protclass_classify(self._pc, _encode(sequence), ctypes.byref(results)) != 0:
                raise _error(lib, "classifying a protein")
            out = []
            r = _ProtResult()
            for i in range(lib.zorva_list_size(results)):
                lib.zorva_list_get_safe(results, i, ctypes.byref(r), ctypes.sizeof(r))
                out.append(ProteinResult(self._family(r.family), r.family, r.score))
            return out
        finally:
            lib.zorva_list_destroy(results)

    def classify_dna(self, sequence):
        """The families of a DNA or RNA read (a str of nucleotide letters), in
        ascending family number, each with its best ORF."""
        self._check_open()
        lib = self._lib
        results = ctypes.c_void_p()
        try:
            status = lib.zorva_dnaclass_classify(self._dc, _encode(sequence), ctypes.byref(results))
            out = []
            r = _DnaResult()
            for i in range(lib.zorva_list_size(results) if results else 0):
                lib.zorva_list_get_safe(results, i, ctypes.byref(r), ctypes.sizeof(r))
                out.append(DnaResult(self._family(r.family), r.family, r.score, r.orf.frame + 1,
                                     r.orf.start + 1, r.orf.length, r.orf.data.decode()))
                lib.zorva_dnaresult_free(ctypes.byref(r))
            if status != 0:
                raise _error(lib, "classifying a read")
            return out
        finally:
            lib.zorva_list_destroy(results)

    def close(self):
        """Releases the classifiers, the model and the database (also done on
        leaving a with block). Further calls raise ValueError."""
        lib = self._lib
        if self._dc:
            lib.zorva_dnaclass_destroy(self._dc)
        if self._dna_pc and self._dna_pc != self._pc:
            lib.zorva_protclass_destroy(self._dna_pc)
        if self._pc:
            lib.zorva_protclass_destroy(self._pc)
        lib.zorva_masker_destroy(self._masker)
        lib.zorva_model_destroy(self._model)
        lib.zorva_database_destroy(self._db)
        self._db = self._model = self._pc = self._dna_pc = self._dc = self._masker = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_lib", None) is not None:
            self.close()


def parse_fasta(text):
    """The (header, sequence) pairs of FASTA text: the header without its
    ">", the sequence lines joined."""
    records, header, lines = [], None, []
    for line in text.splitlines():
        if line.startswith(">"):
            if header is not None:
                records.append((header, "".join(lines)))
            header, lines = line[1:], []
        elif header is not None:
            lines.append(line.strip())
    if header is not None:
        records.append((header, "".join(lines)))
    return records


def read_fasta(path):
    """The (header, sequence) pairs of a FASTA file, plain or gzip-compressed."""
    with open(path, "rb") as f:
        compressed = f.read(2) == b"\x1f\x8b"
    with (gzip.open if compressed else open)(path, "rt") as f:
        return parse_fasta(f.read())


def first_word(header):
    """A header as the programs write it in CSV: cut at its first comma or
    white space after any leading ones."""
    separators = ", \f\n\r\t\v"
    start = 0
    while start < len(header) and (header[start].isspace() or header[start] == ","):
        start += 1
    for i in range(start, len(header)):
        if header[i] in separators:
            return header[:i]
    return header


def library_version():
    """The version of the libzorva-2 in use."""
    return _library().zorva_features_version().decode()
