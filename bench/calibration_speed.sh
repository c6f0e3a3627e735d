#!/usr/bin/env bash
# Calibration's speed side by side: re-calibrates a copy of a database
# (zorva-makedb -c) with each build in turn, RUNS rounds, and prints per run
# the wall and CPU seconds and how the threads ended: each thread's CPU
# seconds and how long before the last it stopped computing (threads are
# sampled every 0.1 s with OMP_WAIT_POLICY=passive, so that a thread without
# work sleeps instead of spinning). A calibration that keeps all threads busy
# to the end shows every thread stopping within a block's time of the last.
#
#   bench/calibration_speed.sh DB MODEL "BUILD_DIR..." [RUNS] [MAKEDB OPTIONS...]
#       e.g. bench/calibration_speed.sh /tmp/db data/model "build/release /tmp/old" 3 -r 1 -t 8 -s 20000
set -euo pipefail
db=${1:?usage: calibration_speed.sh DB MODEL "BUILD_DIR..." [RUNS] [OPTIONS...]}
model=${2:?}
builds=${3:?}
runs=${4:-1}
shift $(($# < 4 ? $# : 4))
opts=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for round in $(seq "$runs"); do
    for build in $builds; do
        # Links to the database's files: re-calibration replaces only the
        # thresholds, in a new directory.
        rm -rf "$work/db"
        mkdir "$work/db"
        ln -s "$(cd "$db" && pwd)"/* "$work/db/"
        OMP_WAIT_POLICY=passive python3 - "$build/bin/zorva-makedb" "$build" "$round" "${opts[@]}" -c "$model" none \
            "$work/db" <<'PY'
import os, subprocess, sys, time
prog, label, rnd, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
tick = os.sysconf("SC_CLK_TCK")
start = time.monotonic()
p = subprocess.Popen([prog] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
cpu, last = {}, {}  # per thread: CPU ticks, when they last grew
while True:
    pid, status, usage = os.wait4(p.pid, os.WNOHANG)
    if pid:
        break
    now = time.monotonic() - start
    try:
        tids = os.listdir(f"/proc/{p.pid}/task")
    except FileNotFoundError:
        break
    for tid in tids:
        try:
            fields = open(f"/proc/{p.pid}/task/{tid}/stat").read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        t = int(fields[11]) + int(fields[12])  # utime + stime
        if t != cpu.get(tid):
            cpu[tid], last[tid] = t, now
    time.sleep(0.1)
wall = time.monotonic() - start
if status != 0:
    sys.exit(f"{prog} failed")
# The main thread also loads and stores; threads with little CPU are the
# loaders', which end before calibration starts.
others = [t for t in cpu if int(t) != p.pid]
busiest = max((cpu[t] for t in others), default=0)
workers = sorted((t for t in others if cpu[t] >= busiest / 20), key=lambda t: last[t])
end = max((last[t] for t in workers), default=wall)
print(f"{label} (run {rnd}): {wall:.1f} s wall, {usage.ru_utime + usage.ru_stime:.1f} s CPU; "
      f"main thread {cpu.get(str(p.pid), 0) / tick:.1f} s CPU; "
      f"calibration's other threads, CPU s (stopped s before the last): "
      + ", ".join(f"{cpu[t] / tick:.1f} ({end - last[t]:.1f})" for t in workers)
      + f"; {len(others) - len(workers)} short-lived threads")
PY
    done
done
