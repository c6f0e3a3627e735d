#!/usr/bin/env python3
"""Times whole commands, run in turn round after round, so that a drift in
the machine's speed hits all of them alike, and prints for each the median
wall, user and system time over the rounds (after one warm-up round).

    bench/rounds.py RUNS 'LABEL=COMMAND' ...

A COMMAND is split as the shell splits words, without a shell; leading
NAME=VALUE words set its environment. Its output is discarded; a command
that fails is reported as such."""
import os
import shlex
import statistics
import sys
import time


def parse(argument):
    label, command = argument.split("=", 1)
    words = shlex.split(command)
    env = dict(os.environ)
    while words and "=" in words[0] and not words[0].startswith(("/", ".")):
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    return label, words, env


def run(words, env, devnull):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        try:
            os.execvpe(words[0], words, env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    return time.monotonic() - start, usage.ru_utime, usage.ru_stime, status


def main():
    runs = int(sys.argv[1])
    commands = [parse(argument) for argument in sys.argv[2:]]
    times = {label: [] for label, _, _ in commands}
    devnull = os.open(os.devnull, os.O_RDWR)
    for round_ in range(runs + 1):
        for label, words, env in commands:
            result = run(words, env, devnull)
            if round_ > 0:
                times[label].append(result)
    width = max(len(label) for label, _, _ in commands)
    print(f"{'':{width}}  wall (median, range)      user    sys")
    for label, _, _ in commands:
        t = times[label]
        median = lambda k: statistics.median(x[k] for x in t)
        failed = sum(1 for x in t if x[3] != 0)
        line = (f"{label:{width}}  {median(0):6.3f} s ({min(x[0] for x in t):.3f}-"
                f"{max(x[0] for x in t):.3f})  {median(1):5.2f}  {median(2):5.2f}")
        print(line + (f"  FAILED {failed} of {len(t)}" if failed else ""))


if __name__ == "__main__":
    main()
