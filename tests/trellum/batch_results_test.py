#!/usr/bin/env python3
"""The experiment program as an unattended user runs it: its results are never lost or
misreported. Each case starts the real program in a scratch folder and looks at what it
leaves there, what it says and its exit status:

    batch_results_test.py CASE [ARGUMENT] --trellum PROGRAM --seeded PROGRAM

CASE is one of the functions named in CASES below; ARGUMENT picks a row of its table.
`trellum batch` is the real program; `trellum_seeded SEED LIMIT [window]` is the same
program with a fixed seed and time limit, for cases that need to know the file names or
to run the same seed twice.
"""

import argparse
import os
import pty
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RESULT_NAMES = ("populations", "scores", "statistics", "genomes", "transientTimes")
HEADER_LINES = 17  # 15 comment lines, the empty line, the column line
SEED = 20270101
DEADLINE = 60.0  # seconds for anything the program is waited for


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
        """Lines after the header of the one result file named prefix_*.txt (0 if none)."""
        names = [n for n in os.listdir(self.folder) if n.startswith(prefix + "_")]
        if not names:
            return 0
        with open(os.path.join(self.folder, names[0]), "rb") as f:
            return max(0, f.read().count(b"\n") - HEADER_LINES)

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


def check_complete(folder, expect_final_rows=True):
    """The five result files are there, each ends on a whole line and each row has one
    number per column; the statistics, genomes and transientTimes files hold the final
    output."""
    names = sorted(os.listdir(folder))
    for stem in RESULT_NAMES:
        matching = [n for n in names if n.startswith(stem + "_") and n.endswith(".txt")]
        check(len(matching) == 1, "no single %s file among %s" % (stem, names))
        with open(os.path.join(folder, matching[0]), "rb") as f:
            text = f.read().decode()
        check(text.endswith("\n"), "%s does not end on a whole line" % matching[0])
        lines = text.split("\n")[:-1]
        check(len(lines) >= HEADER_LINES, "%s lacks its header" % matching[0])
        width = len(lines[HEADER_LINES - 1].split(" "))
        rows = lines[HEADER_LINES:]
        for row in rows:
            values = row.split(" ")
            check(len(values) == width, "%s has a row of %d values for %d columns: %r"
                  % (matching[0], len(values), width, row[:80]))
            [float(v) for v in values]
        if expect_final_rows and stem in ("statistics", "genomes"):
            check(len(rows) >= 1, "%s holds no generation: the final output is missing" % matching[0])
        if expect_final_rows and stem == "transientTimes":
            check(len(rows) == 1, "%s holds %d rows, not its one row" % (matching[0], len(rows)))


# ---- cases -------------------------------------------------------------------------

def write_failure_mid_run(programs, scratch, _):
    """A result file that stops taking rows in mid-run (a file-size limit lowered while the
    program runs): the program says which file and why, stops the run, still writes what
    fits of the final output, and exits with status 1. Without SIGXFSZ ignored the limit
    would kill it mid-line."""
    run = Run(scratch, [programs.trellum, "batch"])
    try:
        run.wait_for_rows("populations", 40)
        sizes = [os.path.getsize(os.path.join(scratch, n)) for n in run.result_files()
                 if not n.startswith("genomes_")]
        # Room for about fifty more population rows; the genomes file is already larger
        # and its final rows will not fit either.
        limit = max(sizes) + 2000
        _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.prlimit(run.process.pid, resource.RLIMIT_FSIZE, (limit, hard))
        status = run.wait()
    finally:
        run.kill()
    err = run.err()
    check(status == 1, "exit status %s, not 1\n%s" % (status, err))
    check("Can't write result file populations_" in err and "File too large" in err, err)
    check("Population dynamics reached" not in run.out(), "the run went on to its time limit")
    check_complete(scratch, expect_final_rows=False)
    populations = [n for n in run.result_files() if n.startswith("populations_")][0]
    check(os.path.getsize(os.path.join(scratch, populations)) <= limit, "%s is past the limit" % populations)
    with open(os.path.join(scratch, [n for n in run.result_files() if n.startswith("transientTimes_")][0])) as f:
        check(len(f.read().split("\n")) == HEADER_LINES + 2, "the transientTimes row is missing")


def file_size_limit_from_the_start(programs, scratch, _):
    """A limit smaller than the statistics header (as a disk that is full from the start):
    the program says so and ends with status 1 before the run, leaving no result file."""
    def lower_limit():
        _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1500, hard))

    run = Run(scratch, [programs.trellum, "batch"], preexec=lower_limit)
    status = run.wait()
    err = run.err()
    check(status == 1, "exit status %s, not 1\n%s" % (status, err))
    check("Can't write result file statistics_" in err and "File too large" in err, err)
    check(run.result_files() == [], "files left behind: %s" % run.result_files())
    check("Population dynamics reached" not in run.out(), "the run began")


def unwritable_folder(programs, scratch, how):
    """A result file that cannot be created: the program says which and why and ends with
    status 1 before any simulated time passes; the files it did create are removed."""
    seeded = [programs.seeded, str(SEED), "1000"]
    preexec = None
    blocked = None
    if how == "RemovedFolder":
        # Even root cannot create a file in a folder that no longer exists.
        def preexec():
            os.chdir(scratch)
            os.rmdir(scratch)
        command = [programs.trellum, "batch"]
        expected = "Can't create result file populations_"
        reason = "No such file or directory"
    elif how == "NameTakenByADirectory":
        blocked = "statistics_%d.txt" % SEED
        os.mkdir(os.path.join(scratch, blocked))
        command = seeded
        expected = "Can't create result file " + blocked
        reason = "File exists"
    else:
        raise Failure("unknown row " + how)

    run = Run(scratch, command, preexec=preexec)
    started = time.monotonic()
    status = run.wait()
    err = run.err()
    check(status == 1, "exit status %s, not 1\n%s" % (status, err))
    check(expected in err and reason in err, err)
    check("The experiment does not start" in err, err)
    check("Population dynamics reached" not in run.out(), "the run began")
    check(time.monotonic() - started < 20, "start-up took as long as a run")
    if os.path.isdir(scratch):
        left = sorted(os.listdir(scratch))
        check(left == ([blocked] if blocked else []), "files left behind: %s" % left)


def same_seed_twice(programs, scratch, _):
    """Two runs of one seed in one folder (two runs started in the same second): the
    second keeps the first one's files untouched, says so and ends with status 1."""
    first = Run(scratch, [programs.seeded, str(SEED), "2"])
    check(first.wait() == 0, "the first run failed:\n" + first.err())
    before = {}
    for name in first.result_files():
        with open(os.path.join(scratch, name), "rb") as f:
            before[name] = f.read()
    check(len(before) == 5, "the first run left %s" % sorted(before))

    second = Run(scratch, [programs.seeded, str(SEED), "2"])
    status = second.wait()
    err = second.err()
    check(status == 1, "exit status %s, not 1\n%s" % (status, err))
    check("Can't create result file populations_%d.txt: File exists" % SEED in err, err)
    check("Population dynamics reached" not in second.out(), "the second run began")
    check(sorted(os.listdir(scratch)) == sorted(before), "files now: %s" % sorted(os.listdir(scratch)))
    for name, text in before.items():
        with open(os.path.join(scratch, name), "rb") as f:
            check(f.read() == text, "%s changed" % name)


SIGNALS = {"SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP}


def default_signals():
    # A test harness may start us with some signals ignored, and ignored signals stay
    # ignored across exec (as nohup means them to).
    for number in SIGNALS.values():
        signal.signal(number, signal.SIG_DFL)


def stop_signal(programs, scratch, name, command=None, rows=40):
    """A stop signal in mid-run: the run stops, all five files are complete and end on
    whole lines, and the exit status is 128 + the signal's number."""
    number = SIGNALS[name]
    run = Run(scratch, command or [programs.trellum, "batch"], stdin=subprocess.PIPE, preexec=default_signals)
    try:
        run.wait_for_rows("populations", rows)
        run.process.send_signal(number)
        status = run.wait()
    finally:
        run.kill()
    err = run.err()
    check(status == 128 + number, "exit status %s, not %d\n%s" % (status, 128 + number, err))
    check("Received " + name in err, err)
    check("Population dynamics reached" not in run.out(), "the run went on to its time limit")
    check_complete(scratch)


def stop_signal_in_the_window(programs, scratch, name):
    """The same in the window (run inside an X server)."""
    stop_signal(programs, scratch, name, [programs.seeded, str(SEED), "5000", "window"], rows=3)


def broken_output_in_the_window(programs, scratch, _):
    """The window's output into `| head -3`: after head has taken the start-up lines and
    gone, the statistics that I prints cannot be written; the window goes on, says so once,
    and ends on SIGTERM with its final output."""
    run = Run(scratch, [programs.seeded, str(SEED), "5000", "window"], stdin=subprocess.PIPE,
              stdout=subprocess.PIPE, preexec=default_signals)
    head = subprocess.Popen(["head", "-n", "3"], stdin=run.process.stdout, stdout=subprocess.PIPE)
    run.process.stdout.close()
    try:
        shown = head.communicate(timeout=DEADLINE)[0].decode()  # head has gone
        check(shown.count("\n") == 3, "head showed %r" % shown)
        run.wait_for_rows("populations", 3)
        subprocess.run(["xdotool", "search", "--sync", "--name", "Vantorel", "windowfocus", "--sync", "key", "I"],
                       check=True, timeout=DEADLINE)
        deadline = time.monotonic() + DEADLINE
        while "Can't write to standard output" not in run.err():
            check(run.process.poll() is None, "the program ended after I:\n" + run.err())
            check(time.monotonic() < deadline, "the failed output is not said:\n" + run.err())
            time.sleep(0.05)
        run.wait_for_rows("populations", run.rows("populations") + 1)  # the run goes on
        run.process.send_signal(signal.SIGTERM)
        status = run.wait()
    finally:
        run.kill()
        head.kill()
    err = run.err()
    check(status == 128 + signal.SIGTERM, "exit status %s, not %d\n%s" % (status, 128 + signal.SIGTERM, err))
    check(err.count("Can't write to standard output") == 1, "said more than once:\n" + err)
    check_complete(scratch)


def end_of_file_on_a_terminal(programs, scratch, _):
    """Ctrl-D on the terminal the program runs from does not switch its stop watcher off:
    Enter typed afterwards still stops the run, with the final output written and the
    status of a stop by a line."""
    master, slave = pty.openpty()  # a fresh terminal in canonical mode: Ctrl-D is end of file
    run = Run(scratch, [programs.trellum, "batch"], stdin=slave)
    os.close(slave)
    try:
        run.wait_for_rows("populations", 20)
        os.write(master, b"\x04")
        # The watcher has long looked at the terminal by the time thirty more rows are in.
        seen = run.rows("populations")
        run.wait_for_rows("populations", seen + 30)
        check(run.process.poll() is None, "Ctrl-D ended the run")
        os.write(master, b"\n")
        status = run.wait(timeout=20)
    finally:
        run.kill()
        os.close(master)
    check(status == 3, "exit status %s, not 3\n%s" % (status, run.err()))
    check("Population dynamics reached" not in run.out(), "the run went on to its time limit")
    check_complete(scratch)


def line_on_standard_input(programs, scratch, _):
    """A line written into the program's input (as a loop's `read` list would be read by
    it) stops the run: it says so with the time, writes the final output and exits with
    status 3, which a script can tell from a complete run's 0."""
    run = Run(scratch, [programs.trellum, "batch"], stdin=subprocess.PIPE)
    try:
        run.wait_for_rows("populations", 40)
        run.process.stdin.write(b"results/next\n")
        run.process.stdin.flush()
        status = run.wait()
    finally:
        run.kill()
    err = run.err()
    check(status == 3, "exit status %s, not 3\n%s" % (status, err))
    stopped = re.search(r"stopped at t = ([0-9.e+-]+) by input on standard input", err)
    check(stopped and float(stopped.group(1)) > 0, "no stop message with its time:\n" + err)
    check("Population dynamics reached" not in run.out(), "the run went on to its time limit")
    check_complete(scratch)


# ---- ends that must leave the results as a normal run of the same seed does ---------

SHORT_LIMIT = "5"  # simulated time: a few tenths of a second of the program's run


def result_contents(folder):
    contents = {}
    for name in sorted(os.listdir(folder)):
        if name.split("_")[0] in RESULT_NAMES:
            with open(os.path.join(folder, name), "rb") as f:
                contents[name] = f.read()
    return contents


def normal_run(programs, scratch):
    """The same seed run plainly, in a folder beside scratch: its results and its output."""
    folder = os.path.join(os.path.dirname(scratch), "normal")
    os.mkdir(folder)
    run = Run(folder, [programs.seeded, str(SEED), SHORT_LIMIT])
    check(run.wait() == 0, "the normal run failed:\n" + run.err())
    contents = result_contents(folder)
    check(len(contents) == 5, "the normal run left %s" % sorted(contents))
    return contents, run.out()


def check_same_results(scratch, normal):
    mine = result_contents(scratch)
    check(sorted(mine) == sorted(normal), "files %s, not %s" % (sorted(mine), sorted(normal)))
    for name, text in normal.items():
        check(mine[name] == text, "%s differs from the normal run's" % name)


def closed_standard_streams(programs, scratch, which):
    """Started with standard descriptors closed (`<&- >&-`, `2>&-`), the program neither
    reads its own output back as a typed line nor writes a result file into descriptor
    2: it runs to its own end and its files equal a normal run's."""
    normal, _ = normal_run(programs, scratch)
    closed = [int(d) for d in which.split(",")]

    def close_them():
        for descriptor in closed:
            os.close(descriptor)

    run = Run(scratch, [programs.seeded, str(SEED), SHORT_LIMIT], preexec=close_them)
    status = run.wait()
    check(status == 0, "exit status %s, not 0\n%s" % (status, run.err()))
    check(run.err() == "", "it said something on standard error:\n" + run.err())
    check_same_results(scratch, normal)


def broken_output(programs, scratch, how):
    """Output into a pipe whose reader goes (`| head -N`) or onto a full device: the
    program is not killed and its run does not change; the failure is said once on
    standard error, and the status is 0. With standard error on a full device as well
    nothing can be said, and nothing else changes."""
    normal, normal_out = normal_run(programs, scratch)
    check(normal_out.count("\n") >= 4, "the normal run printed too little to test:\n" + normal_out)
    command = [programs.seeded, str(SEED), SHORT_LIMIT]
    errors_lost = how == "Head1AndErrorsOntoAFullDevice"
    with open("/dev/full", "wb") as full:
        if how == "DevFull":
            run = Run(scratch, command, stdout=full)
            reason = " (No space left on device)"
            head = None
        else:
            lines = 1 if how.startswith("Head1") else 2
            run = Run(scratch, command, stdout=subprocess.PIPE, stderr=full if errors_lost else None)
            head = subprocess.Popen(["head", "-n", str(lines)], stdin=run.process.stdout, stdout=subprocess.PIPE)
            run.process.stdout.close()  # head holds the only reader
            reason = ""
    try:
        status = run.wait()
    finally:
        run.kill()
    err = run.err()
    check(status == 0, "exit status %s, not 0\n%s" % (status, err))
    if not errors_lost:
        said = err.count("Can't write to standard output")
        check(said == 1 and "Can't write to standard output" + reason in err,
              "the failure is said %d times, not once%s:\n%s" % (said, " with" + reason if reason else "", err))
    check_same_results(scratch, normal)
    if head:
        shown = head.communicate(timeout=DEADLINE)[0].decode()
        expected = "".join(normal_out.splitlines(True)[:lines])
        check(shown == expected, "head showed %r, not %r" % (shown, expected))


def first_processors(count):
    return sorted(os.sched_getaffinity(0))[:count]


def out_of_memory_mid_run(programs, scratch, _):
    """An address-space limit that a table's growth meets at t = 150 of this seed: the
    program says what failed and when, writes its final output (or names the file whose
    final rows it could not write) and exits with status 1, instead of aborting with the
    summary files header-only. Thread stacks and allocator arenas count in the limit: two
    processors and two arenas make the failure fall in the same place on any machine."""
    processors = first_processors(2)

    def limit_memory():
        os.sched_setaffinity(0, processors)
        _, hard = resource.getrlimit(resource.RLIMIT_STACK)
        resource.setrlimit(resource.RLIMIT_STACK, (8 << 20, hard))
        resource.setrlimit(resource.RLIMIT_AS, (225000 << 10, resource.getrlimit(resource.RLIMIT_AS)[1]))

    run = Run(scratch, [programs.seeded, str(SEED), "400"], preexec=limit_memory, env={"MALLOC_ARENA_MAX": "2"})
    status = run.wait()
    err = run.err()
    check(status == 1, "exit status %s, not 1\n%s" % (status, err))
    failed = re.search(r"The run failed at t = ([0-9.e+-]+) in a scheduled item: out of memory", err)
    check(failed, "no message of what failed and when:\n" + err)
    check(float(failed.group(1)) > 0, "the run failed at t = %s, not mid-run" % failed.group(1))
    check("Population dynamics reached" not in run.out(), "the run went on to its time limit")
    check_complete(scratch, expect_final_rows=False)
    for stem in ("statistics", "genomes", "transientTimes"):
        if "Can't write the final rows of %s_%d.txt" % (stem, SEED) not in err:
            check(run.rows(stem) >= 1, "%s holds no final rows and is not named as failed:\n%s" % (stem, err))


def cpu_time_limit(programs, scratch, _):
    """The soft CPU-time limit (`ulimit -S -t`, a job scheduler's warning before its hard
    kill) stops the run as the other stop signals do, with status 128 + 24; the kernel's
    repeats of SIGXCPU, every CPU second that the many-threaded final moments use, do not
    end it before its final output."""
    def limit_cpu_time():
        default_signals()
        signal.signal(signal.SIGXCPU, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_CPU, (3, resource.getrlimit(resource.RLIMIT_CPU)[1]))

    run = Run(scratch, [programs.trellum, "batch"], preexec=limit_cpu_time)
    status = run.wait()
    err = run.err()
    check(status == 128 + signal.SIGXCPU, "exit status %s, not %d\n%s" % (status, 128 + signal.SIGXCPU, err))
    check("Received SIGXCPU" in err, err)
    check("Population dynamics reached" not in run.out(), "the run went on to its time limit")
    check_complete(scratch)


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


def display_loss(programs, scratch, program):
    """The X server goes away in mid-run (as when an ssh -X session drops): the program
    says so in its own words, the experiment writes its final output, and the status is 1,
    not Xlib's message and exit."""
    with OwnXServer() as server:
        if program == "experiment":
            run = Run(scratch, [programs.seeded, str(SEED), "5000", "window"], preexec=default_signals)
        elif program == "demonstration":
            run = Run(scratch, [programs.demonstration], preexec=default_signals)
        else:
            raise Failure("unknown row " + program)
        try:
            if program == "experiment":
                run.wait_for_rows("populations", 3)
            else:
                wait_for_window("Collision & Terrain")
            server.end()
            status = run.wait()
        finally:
            run.kill()
    err = run.err()
    check(status == 1, "exit status %s, not 1\n%s" % (status, err))
    check("X connection" not in err and "XIO" not in err, "Xlib's own message:\n" + err)
    check('The window\'s display "%s' % server.display in err and '" is gone: ' in err, err)
    if program == "experiment":
        check("writing its final results" in err, err)
        check_complete(scratch)


# Start-up limited to an address space that is too small. Thread stacks and allocator
# arenas count in it: the processors are pinned and the arenas and the software renderer's
# threads fixed, so that the program needs the same on any machine.
PINNED_PROCESSORS = 4
PINNED_ENVIRONMENT = {"MALLOC_ARENA_MAX": "1", "LP_NUM_THREADS": "2"}
MEMORY_REASONS = ("out of memory while building", "Spatial index not created: out of memory for its")


def start_with_memory_limit(programs, scratch, mode, kilobytes):
    """Starts the seeded program under the limit; returns (status or None, stderr, result
    files): None when the run began (its result files exist), which ends it."""
    for name in os.listdir(scratch):
        os.remove(os.path.join(scratch, name))

    def limit():
        processors = sorted(os.sched_getaffinity(0))[:PINNED_PROCESSORS]
        os.sched_setaffinity(0, processors)
        resource.setrlimit(resource.RLIMIT_AS, (kilobytes * 1024, resource.RLIM_INFINITY))

    command = [programs.seeded, str(SEED), "0.5"] + (["window"] if mode == "window" else [])
    saved = dict(os.environ)
    os.environ.update(PINNED_ENVIRONMENT)
    try:
        run = Run(scratch, command, preexec=limit)
    finally:
        os.environ.clear()
        os.environ.update(saved)
    try:
        deadline = time.monotonic() + DEADLINE
        while run.process.poll() is None and "transientTimes_%d.txt" % SEED not in os.listdir(scratch):
            check(time.monotonic() < deadline, "start-up did not end within %g s" % DEADLINE)
            time.sleep(0.02)
        began = "transientTimes_%d.txt" % SEED in os.listdir(scratch)
    finally:
        run.kill()
    status = run.process.wait()
    return (None if began else status), run.err(), run.result_files()


def highest_failing_limit(programs, scratch, mode):
    """The largest limit, to 256 kB, under which start-up ends without a run, with what
    that start said. The window's needs vary a little from one start to the next, so the
    start at that limit is not repeated."""
    low, high = 16 * 1024, 4 * 1024 * 1024  # kB: start-up fails at low and runs at high
    failed = None
    while high - low > 256:
        middle = (low + high) // 2
        outcome = start_with_memory_limit(programs, scratch, mode, middle)
        if outcome[0] is None:
            high = middle
        else:
            low, failed = middle, outcome
    check(failed is not None, "start-up went on under %d kB" % low)
    return low, failed


def check_clean_failure(kilobytes, outcome):
    """Start-up under that limit ended as it should: status 1, memory named, no file."""
    status, err, files = outcome
    where = "with %d kB" % kilobytes
    check("terminate called" not in err and "box sizes must be positive" not in err,
          "%s the program misreports:\n%s" % (where, err))
    check(status == 1, "%s exit status %s, not 1:\n%s" % (where, status, err))
    check(any(reason in err for reason in MEMORY_REASONS), "%s no memory reason:\n%s" % (where, err))
    check(files == [], "%s files left behind: %s" % (where, files))
    return err


def memory_limit_at_start_up(programs, scratch, mode):
    """Limits a little below what start-up needs: the program names the part it could not
    build and that memory ran out, ends with status 1 and leaves no result file; no run
    goes on without a part of its world. The limit where start-up stops being possible
    is found by halving; in batch mode, from there down, the failures come from the last
    parts built (the agents, the spatial index, the spore cloud)."""
    if mode == "window":
        with OwnXServer():
            check_clean_failure(*highest_failing_limit(programs, scratch, mode))
        return
    if mode != "batch":
        raise Failure("unknown row " + mode)
    low, outcome = highest_failing_limit(programs, scratch, mode)
    seen = check_clean_failure(low, outcome)
    # Megabyte by megabyte down to the spatial index and the spore cloud.
    kilobytes = low
    while "building the spore cloud" not in seen:
        kilobytes -= 1024
        check(kilobytes > low - 32 * 1024, "no failure of the spore cloud down to %d kB:\n%s" % (kilobytes, seen))
        seen += check_clean_failure(kilobytes, start_with_memory_limit(programs, scratch, mode, kilobytes))
    check("Spatial index not created: out of memory" in seen, "the spatial index never failed:\n" + seen)


CASES = {
    "WriteFailureMidRun": write_failure_mid_run,
    "FileSizeLimitFromTheStart": file_size_limit_from_the_start,
    "UnwritableFolder": unwritable_folder,
    "SameSeedTwice": same_seed_twice,
    "StopSignal": stop_signal,
    "StopSignalInTheWindow": stop_signal_in_the_window,
    "BrokenOutputInTheWindow": broken_output_in_the_window,
    "EndOfFileOnATerminal": end_of_file_on_a_terminal,
    "DisplayLoss": display_loss,
    "MemoryLimitAtStartUp": memory_limit_at_start_up,
    "LineOnStandardInput": line_on_standard_input,
    "ClosedStandardStreams": closed_standard_streams,
    "BrokenOutput": broken_output,
    "OutOfMemoryMidRun": out_of_memory_mid_run,
    "CpuTimeLimit": cpu_time_limit,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("argument", nargs="?")
    parser.add_argument("--trellum", required=True)
    parser.add_argument("--seeded", required=True)
    parser.add_argument("--demonstration")
    programs = parser.parse_args()
    programs.trellum = os.path.abspath(programs.trellum)
    programs.seeded = os.path.abspath(programs.seeded)
    if programs.demonstration:
        programs.demonstration = os.path.abspath(programs.demonstration)
    top = tempfile.mkdtemp(prefix="trellum-batch-")
    scratch = os.path.join(top, "run")
    os.mkdir(scratch)
    try:
        CASES[programs.case](programs, scratch, programs.argument)
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
