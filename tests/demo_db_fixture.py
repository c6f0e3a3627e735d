#!/usr/bin/env python3
"""Builds the demo database without calibration, for tests that need a real
database but not its calibrated thresholds (calibration takes minutes of
CPU), and gives it thresholds that grow with the sequence length: a
sequence of length r needs a score of 2 r (level 2) or 4 r (level 3), which
on the demo queries keeps some results and drops others; under the shuffle
control, r or 2 r.

demo_db_fixture.py BIN_DIR SOURCE_DIR DBDIR
"""
import os
import shutil
import subprocess
import sys

ROWS = 5000
SLOPES = {"prot_thresh_e2": 2.0, "prot_thresh_e3": 4.0,
          # lower, as calibration finds them for the shuffle control's scores
          "control_thresh_e2": 1.0, "control_thresh_e3": 2.0}


def write_thresholds(db):
    for name, slope in SLOPES.items():
        with open(os.path.join(db, name), "w") as f:
            f.write(f"[{ROWS}, 1]\n")
            f.writelines(f"{slope * r:.6f}\n" for r in range(ROWS))


def main():
    bin_dir, source, db = sys.argv[1:4]
    shutil.rmtree(db, ignore_errors=True)
    os.makedirs(os.path.dirname(os.path.abspath(db)), exist_ok=True)
    subprocess.run([os.path.join(bin_dir, "zorva-makedb"), "-n", os.path.join(source, "data/model"),
                    os.path.join(source, "data/demo/train.fasta"), db],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    write_thresholds(db)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--thresholds":
        write_thresholds(sys.argv[2])
    else:
        main()
