#!/usr/bin/env python3
"""Runs every command that README.md shows, exactly as printed, in a scratch
copy of the repository root (its files and build/release linked in), with
HOME pointing into it for the commands that write there.

A command is a line of an indented code block whose first word (after any
VARIABLE=value settings) is a program of the project, cmake, export,
python3 or a script path; synopses (with "[options]")
are not commands. The set-up commands (the quick start, the test suite, the
build itself) are left out: they made the build under test. The commands run
one after the other in one shell, so an "export" holds for the later ones,
and each must end with status 0.

The quick start's database, which the examples use, is made beforehand. A
database build calibrates for minutes of CPU; unless ZORVA_README_FULL=1, the
test takes the uncalibrated demo database DEMO_DB (demo_db_fixture.py) as
the quick start's, and builds the README's databases without calibration
(-n), with that fixture's thresholds.

readme_commands.py SOURCE_DIR BUILD_DIR WORK_DIR DEMO_DB
"""
import os
import re
import shlex
import shutil
import subprocess
import sys

COMMAND_WORD = re.compile(r"^(zorva-[a-z]+|cmake|export|python3|\./\S+|\S+/\S+\.sh)$")
SETTING = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")
SETUP = [r"^\./quickstart\.sh\b", r"^\./test\.sh\b", r"^\./install-deps\.sh\b",
         r"^cmake --preset\b", r"^cmake --build\b", r"^cmake --workflow\b"]
QUICKSTART_DB = "build/quickstart/db"


def program_words(command):
    """The words of a command from its program on."""
    words = command.split()
    while words and SETTING.match(words[0]):
        words.pop(0)
    return words


def readme_commands(text):
    """The commands of the indented code blocks, continuation lines joined."""
    commands = []
    in_fence = False
    previous_blank = True
    in_block = False
    pending = ""
    for line in text.splitlines():
        if line.startswith("```"):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        if line.strip() == "":
            previous_blank = True
            continue
        if line.startswith("    ") and (in_block or previous_blank):
            in_block = True
            code = line[4:]
            if pending:
                code = pending + " " + code.strip()
                pending = ""
            if code.endswith("\\"):
                pending = code[:-1].rstrip()
                continue
            words = program_words(code)
            if words and COMMAND_WORD.match(words[0]) and "[options]" not in code:
                commands.append(code)
        else:
            in_block = False
        previous_blank = False
    return commands


FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo_db_fixture.py")


def uncalibrated(command):
    """A database build without calibration, and the directory it writes, or
    None when the command builds no database."""
    words = shlex.split(command)
    if not words or os.path.basename(words[0]) != "zorva-makedb" or "-n" in words or "-c" in words:
        return None
    return shlex.join([words[0], "-n"] + words[1:]), words[-1]


def main():
    source, build, work, demo_db = sys.argv[1:5]
    full = os.environ.get("ZORVA_README_FULL") == "1"
    with open(os.path.join(source, "README.md")) as f:
        text = f.read()
    commands = [c for c in readme_commands(text)
                if not any(re.match(p, c) for p in SETUP)]

    # Every program with a section of its own shows at least one command.
    sections = re.findall(r"^### (zorva-[a-z]+)(?: and (zorva-[a-z]+))?", text, re.M)
    programs = {p for pair in sections for p in pair if p}
    shown = {program_words(c)[0] for c in commands}
    missing = sorted(programs - shown)
    if not programs or missing:
        sys.exit(f"README: no command for {', '.join(missing) or 'any program'}")

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "build", "quickstart"))
    os.makedirs(os.path.join(work, "home"))
    # The repository's files, linked: commands read them, and write only
    # beside them.
    for name in os.listdir(source):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(source, name), os.path.join(work, name))
    os.symlink(os.path.abspath(build), os.path.join(work, "build", "release"))

    # PATH is left as it is: the README's own line must put the programs on it.
    # Python must not leave compiled files in the linked source tree.
    script = ["set -u", 'export HOME="$PWD/home"', "export PYTHONDONTWRITEBYTECODE=1"]
    steps = [(c, c) for c in commands]
    if full:
        quickstart = f"build/release/bin/zorva-makedb data/model data/demo/train.fasta {QUICKSTART_DB}"
        steps.insert(0, ("the quick start's database", quickstart))
    else:
        os.symlink(os.path.abspath(demo_db), os.path.join(work, QUICKSTART_DB))
    for n, (shown_as, command) in enumerate(steps):
        run = [command]
        rewritten = None if full else uncalibrated(command)
        if rewritten:
            run = [rewritten[0], f"{shlex.quote(sys.executable)} {shlex.quote(FIXTURE)} --thresholds "
                   f"{shlex.quote(rewritten[1])}"]
        log = f"step-{n}.log"
        body = " && ".join(run)
        script.append(f"{{ {body} ; }} >{log} 2>&1 || {{ echo {shlex.quote('command failed: ' + shown_as)}; "
                      f"cat {log}; exit 1; }}")
    with open(os.path.join(work, "commands.sh"), "w") as f:
        f.write("\n".join(script) + "\n")
    # The scratch root is the working directory, as the repository root would be.
    result = subprocess.run(["bash", "commands.sh"], cwd=work)
    if result.returncode != 0:
        sys.exit(1)
    print(f"{len(commands)} README commands ran"
          + ("" if full else " (databases without calibration)"))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
