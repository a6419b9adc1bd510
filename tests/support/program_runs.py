"""What the whole-program tests share: a start of a program in a scratch folder of its own,
with its output kept beside it; the checks of the result files it leaves; an X server of
the test's own; and the runner that picks a case by name:

    SCRIPT CASE [ARGUMENT] --trellum PROGRAM --seeded PROGRAM [--demonstration PROGRAM]
           [--failing-allocations LIBRARY]

CASE names one of the script's cases, ARGUMENT a row of its table. `trellum batch` is the
real program; `trellum_seeded SEED LIMIT [window]` is the same program with a fixed seed
and time limit, for cases that need to know the file names or to repeat a run.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RESULT_NAMES = ("populations", "scores", "statistics", "genomes", "transientTimes")
HEADER_LINES = 17  # 15 comment lines, the empty line, the column line
# Seconds for anything the program is waited for. A sanitizer's build runs the program
# several times slower: its tests scale the waits (TEST_TIME_SCALE, set by CMake).
DEADLINE = 60.0 * float(os.environ.get("TEST_TIME_SCALE", "1"))


class Failure(Exception):
    pass


def check(holds, what):
    if not holds:
        raise Failure(what)


def program_environment(extra=None):
    # The program never frees what its start-up made (the process simply ends), so a
    # sanitizer build's leak report at exit would say nothing about these cases.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    env.update(extra or {})
    return env


SIGNALS = {"SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP}


def default_signals():
    # A test harness may start us with some signals ignored, and ignored signals stay
    # ignored across exec (as nohup means them to).
    for number in SIGNALS.values():
        signal.signal(number, signal.SIG_DFL)


def rows_of(folder, prefix):
    """Lines after the header of the one result file named prefix_*.txt (0 if none)."""
    names = [n for n in os.listdir(folder) if n.startswith(prefix + "_")]
    if not names:
        return 0
    with open(os.path.join(folder, names[0]), "rb") as f:
        return max(0, f.read().count(b"\n") - HEADER_LINES)


class Run:
    """One start of the program in its own folder, its output kept in files beside it."""

    def __init__(self, folder, command, stdin=subprocess.DEVNULL, preexec=None, stdout=None, stderr=None,
                 env=None):
        self.folder = folder
        self.out_path = os.path.join(os.path.dirname(folder), os.path.basename(folder) + ".out")
        self.err_path = os.path.join(os.path.dirname(folder), os.path.basename(folder) + ".err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(command, cwd=folder, stdin=stdin,
                                            stdout=out if stdout is None else stdout,
                                            stderr=err if stderr is None else stderr,
                                            env=program_environment(env), preexec_fn=preexec)

    def out(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def err(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def wait(self, timeout=DEADLINE):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the program did not end within %g s\nstdout:\n%s\nstderr:\n%s"
                          % (timeout, self.out()[-2000:], self.err()[-2000:]))

    def result_files(self):
        return sorted(n for n in os.listdir(self.folder) if n.split("_")[0] in RESULT_NAMES)

    def rows(self, prefix):
        return rows_of(self.folder, prefix)

    def wait_for_rows(self, prefix, count, timeout=DEADLINE):
        """Waits until the run has written count rows into that file: it is under way."""
        deadline = time.monotonic() + timeout
        while self.rows(prefix) < count:
            check(self.process.poll() is None, "the program ended before writing %d %s rows:\n%s"
                  % (count, prefix, self.err()))
            check(time.monotonic() < deadline, "fewer than %d %s rows within %g s" % (count, prefix, timeout))
            time.sleep(0.05)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def check_whole_rows(folder, name):
    """The file ends on a whole line, holds its header, and each row has one number per
    column; returns its rows."""
    with open(os.path.join(folder, name), "rb") as f:
        text = f.read().decode()
    check(text.endswith("\n"), "%s does not end on a whole line" % name)
    lines = text.split("\n")[:-1]
    check(len(lines) >= HEADER_LINES, "%s lacks its header" % name)
    width = len(lines[HEADER_LINES - 1].split(" "))
    rows = lines[HEADER_LINES:]
    for row in rows:
        values = row.split(" ")
        check(len(values) == width, "%s has a row of %d values for %d columns: %r"
              % (name, len(values), width, row[:80]))
        [float(v) for v in values]
    return rows


def check_complete(folder, expect_final_rows=True, named=()):
    """The five result files are there, each ends on a whole line and each row has one
    number per column; the statistics, genomes and transientTimes files hold the final
    output, unless their stem is among `named` (the program said it could not write it)."""
    names = sorted(os.listdir(folder))
    for stem in RESULT_NAMES:
        matching = [n for n in names if n.startswith(stem + "_") and n.endswith(".txt")]
        check(len(matching) == 1, "no single %s file among %s" % (stem, names))
        rows = check_whole_rows(folder, matching[0])
        if not expect_final_rows or stem in named:
            continue
        if stem in ("statistics", "genomes"):
            check(len(rows) >= 1, "%s holds no generation: the final output is missing" % matching[0])
        if stem == "transientTimes":
            check(len(rows) == 1, "%s holds %d rows, not its one row" % (matching[0], len(rows)))


def result_contents(folder):
    contents = {}
    for name in sorted(os.listdir(folder)):
        if name.split("_")[0] in RESULT_NAMES:
            with open(os.path.join(folder, name), "rb") as f:
                contents[name] = f.read()
    return contents


def normal_run(programs, scratch, seed, limit, name="normal"):
    """The same seed run plainly, in a folder beside scratch: its results and its output."""
    folder = os.path.join(os.path.dirname(scratch), name)
    os.mkdir(folder)
    run = Run(folder, [programs.seeded, str(seed), str(limit)])
    check(run.wait(timeout=4 * DEADLINE) == 0, "the normal run failed:\n" + run.err())
    contents = result_contents(folder)
    check(len(contents) == 5, "the normal run left %s" % sorted(contents))
    return contents, run.out()


class OwnXServer:
    """An X server of the test's own, which the test may end while the program uses it."""

    def __enter__(self):
        xvfb = shutil.which("Xvfb")
        check(xvfb is not None, "no Xvfb")
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp"], pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        # The server writes its display number once it takes connections.
        number = b""
        with os.fdopen(read_end, "rb") as announced:
            while not number.endswith(b"\n"):
                byte = announced.read(1)
                check(byte != b"", "Xvfb ended before it took connections")
                number += byte
        self.display = ":" + number.decode().strip()
        self.previous = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = self.display
        return self

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()

    def __exit__(self, *_):
        self.end()
        if self.previous is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.previous


def wait_for_window(title, timeout=DEADLINE):
    """Waits until a window of that title is on the screen (mapped)."""
    deadline = time.monotonic() + timeout
    while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).returncode != 0:
        check(time.monotonic() < deadline, "no window \"%s\" within %g s" % (title, timeout))
        time.sleep(0.05)


def run_case(cases):
    """Runs the case the command line names in a scratch folder of its own; its exit
    status is the test's."""
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("argument", nargs="?")
    parser.add_argument("--trellum", required=True)
    parser.add_argument("--seeded", required=True)
    parser.add_argument("--demonstration")
    parser.add_argument("--failing-allocations")
    programs = parser.parse_args()
    for name in ("trellum", "seeded", "demonstration", "failing_allocations"):
        if getattr(programs, name):
            setattr(programs, name, os.path.abspath(getattr(programs, name)))
    top = tempfile.mkdtemp(prefix="trellum-run-")
    scratch = os.path.join(top, "run")
    os.mkdir(scratch)
    try:
        cases[programs.case](programs, scratch, programs.argument)
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("passed")
    return 0
