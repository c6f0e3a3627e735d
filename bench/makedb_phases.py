#!/usr/bin/env python3
"""Times the phases of a zorva-makedb run from the progress it writes to
standard error, as the records arrive: for each ecurve the words (reading
the training file for the first, then collecting and appending its 20
passes, up to its bar's 100 %) and the store ("Storing ..." to "Done."),
then the rest of the run. Medians over the runs, then each run.

    bench/makedb_phases.py RUNS zorva-makedb -n [OPTIONS] MODELDIR SOURCE DESTDIR
"""
import re
import statistics
import subprocess
import sys
import time


def phases(command):
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    marks = []  # (phase name, seconds since the start when it ended)
    record = b""
    words_of = None
    while True:
        byte = proc.stderr.read(1)
        if byte in (b"\r", b"\n", b""):
            text = record.decode(errors="replace").strip()
            record = b""
            now = time.monotonic() - start
            bar = re.match(r"(\S+)\.ecurve: \[.*\]\s+100\.0%", text)
            if bar:
                words_of = bar.group(1)
                marks.append((words_of + " words", now))
            elif text.startswith("Storing") and text.endswith("Done."):
                marks.append((words_of + " store", now))
            if not byte:
                break
        else:
            record += byte
    if proc.wait() != 0:
        sys.exit("failed: " + " ".join(command))
    marks.append(("rest", time.monotonic() - start))
    durations, before = {}, 0.0
    for name, at in marks:
        durations[name] = at - before
        before = at
    durations["whole"] = before
    return durations


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    runs = [phases(sys.argv[2:]) for _ in range(int(sys.argv[1]))]
    names = list(runs[0])
    print("  ".join(f"{n:>10}" for n in ["", *names]))
    print("  ".join(f"{s:>10}" for s in ["median"] + [f"{statistics.median(r[n] for r in runs):.2f} s" for n in names]))
    for i, r in enumerate(runs, 1):
        print("  ".join(f"{s:>10}" for s in [f"run {i}"] + [f"{r[n]:.2f} s" for n in names]))


if __name__ == "__main__":
    main()
