#!/usr/bin/env python3
"""The experiment program as an unattended user runs it: its results are never lost or
misreported. Each case starts the real program in a scratch folder and looks at what it
leaves there, what it says and its exit status (the command line: program_runs.py in
tests/support). CASE is one of the functions named in CASES below; ARGUMENT picks a row
of its table.
"""

import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_runs import (DEADLINE, HEADER_LINES, SIGNALS, Failure, OwnXServer, Run, check,  # noqa: E402
                          check_complete, default_signals, normal_run, program_environment, result_contents,
                          rows_of, run_case, wait_for_window)

SEED = 20270101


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


def check_same_results(scratch, normal):
    mine = result_contents(scratch)
    check(sorted(mine) == sorted(normal), "files %s, not %s" % (sorted(mine), sorted(normal)))
    for name, text in normal.items():
        check(mine[name] == text, "%s differs from the normal run's" % name)


def closed_standard_streams(programs, scratch, which):
    """Started with standard descriptors closed (`<&- >&-`, `2>&-`), the program neither
    reads its own output back as a typed line nor writes a result file into descriptor
    2: it runs to its own end and its files equal a normal run's."""
    normal, _ = normal_run(programs, scratch, SEED, SHORT_LIMIT)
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
    normal, normal_out = normal_run(programs, scratch, SEED, SHORT_LIMIT)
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


class Terminal:
    """An interactive shell on a pseudo-terminal of its own, as a user's: job control on,
    keys typed into it one by one."""

    PROMPT = b"prompt> "

    def __init__(self, folder):
        self.seen = b""
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            env = program_environment({"PS1": self.PROMPT.decode(), "TERM": "dumb"})
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)

    def type(self, keys):
        os.write(self.master, keys)

    def expect(self, text, timeout=DEADLINE):
        """Waits until the terminal has shown text since the last expect; returns what it
        showed up to there."""
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            left = deadline - time.monotonic()
            check(left > 0, "the terminal did not show %r within %g s:\n%r" % (text, timeout, self.seen[-2000:]))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                check(chunk != b"", "the shell ended:\n%r" % self.seen[-2000:])
                self.seen += chunk
        shown, _, self.seen = self.seen.partition(text)
        return shown

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.master)


def in_the_background_of_a_shell(programs, scratch, how):
    """`trellum_seeded ... > out 2> err &` in an interactive shell (or started in the
    foreground, then Ctrl-Z and `bg`): what is typed on the terminal meanwhile is for the
    shell and the programs in its foreground, and the run goes on: a key at the shell's
    prompt, and a key that waits on the terminal, unread, while another program holds it
    (the shell reads its keys at once; these wait). Brought back with `fg`, Enter stops the
    run as it stops any run in the foreground (status 3, the final output written)."""
    folder = os.path.join(scratch, "experiment")
    os.mkdir(folder)
    terminal = Terminal(folder)
    try:
        terminal.expect(Terminal.PROMPT)
        command = "%s %d 5000 > ../out.txt 2> ../err.txt" % (programs.seeded, SEED)
        if how == "Ampersand":
            terminal.type(command.encode() + b" &\n")
            terminal.expect(Terminal.PROMPT)
        elif how == "CtrlZThenBg":
            terminal.type(command.encode() + b"\n")
            wait_for_file_rows(folder, 3)
            terminal.type(b"\x1a")  # Ctrl-Z: the shell stops the job and takes the terminal
            terminal.expect(Terminal.PROMPT)
            terminal.type(b"bg\n")
            terminal.expect(Terminal.PROMPT)
        else:
            raise Failure("unknown row " + how)
        wait_for_file_rows(folder, 20)
        terminal.type(b"x")  # at the prompt, without Enter
        wait_for_file_rows(folder, rows_of(folder, "populations") + 30)  # many slices of the watcher later
        terminal.type(b"\x15")  # Ctrl-U takes it back

        # A program holds the terminal, reading nothing, with keys readable one by one.
        terminal.type(b"stty -icanon; tail -f /dev/null\n")
        wait_for_foreground(terminal, "tail")
        terminal.type(b"y")
        wait_for_file_rows(folder, rows_of(folder, "populations") + 30)
        with open(os.path.join(scratch, "err.txt")) as f:
            said = f.read()
        check("Run stopped" not in said, "a key typed for the shell stopped the run:\n" + said)
        terminal.type(b"\x03")  # Ctrl-C ends tail, and only tail
        terminal.expect(Terminal.PROMPT)

        terminal.type(b"\x15fg\n")  # the run comes to the foreground
        terminal.expect(b"fg")
        wait_for_file_rows(folder, rows_of(folder, "populations") + 10)
        terminal.type(b"\n")
        terminal.expect(Terminal.PROMPT)
        terminal.type(b'echo "stat""us=$?"\n')  # its echo on the terminal does not read as the answer
        terminal.expect(b"status=")
        status = terminal.expect(b"\r\n").strip().decode()
    finally:
        terminal.close()
    with open(os.path.join(scratch, "err.txt")) as f:
        said = f.read()
    check(status == "3", "exit status %s, not 3\n%s" % (status, said))
    check(re.search(r"Run stopped at t = [0-9.e+-]+ by input on standard input", said), said)
    check_complete(folder)


def wait_for_foreground(terminal, name, timeout=DEADLINE):
    """Waits until the terminal's foreground process group is led by the program name."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open("/proc/%d/comm" % os.tcgetpgrp(terminal.master)) as f:
                if f.read().strip() == name:
                    return
        except OSError:
            pass
        check(time.monotonic() < deadline, "%s did not take the terminal within %g s" % (name, timeout))
        time.sleep(0.05)


def wait_for_file_rows(folder, count, timeout=DEADLINE):
    """Waits for count populations rows of a run that a shell started in folder, its
    standard error in ../err.txt."""
    deadline = time.monotonic() + timeout
    while rows_of(folder, "populations") < count:
        errors = os.path.join(folder, "..", "err.txt")
        said = open(errors).read() if os.path.exists(errors) else ""
        check("Run stopped" not in said, "the run stopped before %d populations rows:\n%s" % (count, said))
        check(time.monotonic() < deadline, "fewer than %d populations rows within %g s" % (count, timeout))
        time.sleep(0.05)


def removed_folder_mid_run(programs, scratch, _):
    """The run's folder removed (rm -rf) in mid-run: the files the run goes on writing are
    unlinked, and everything written into them is lost. At its final output the program
    names each lost file and ends with status 1, not with the time limit's status 0."""
    folder = os.path.join(scratch, "experiment")
    os.mkdir(folder)
    run = Run(folder, [programs.seeded, "9", "10"])
    try:
        run.wait_for_rows("populations", 40)
        shutil.rmtree(folder)
        status = run.wait(timeout=3 * DEADLINE)  # a sanitizer's build runs ten times slower
    finally:
        run.kill()
    err = run.err()
    check(status == 1, "exit status %s, not 1\n%s" % (status, err))
    for stem in ("populations", "scores", "statistics", "genomes", "transientTimes"):
        check("Result file %s_9.txt is lost" % stem in err, "%s is not named as lost:\n%s" % (stem, err))
    check(err.rstrip().endswith("The results of this run are incomplete: see above."), err)


# Arguments trellum_seeded cannot run with: none may start a run (or leave a file).
REFUSED_ARGUMENTS = [
    ["abc", "100"], ["1e3", "100"], ["99999999999", "100"], ["2147483648", "100"], [" 7", "100"], ["7.5", "100"],
    ["", "100"], ["7", "abc"], ["7", ""], ["7", "0"], ["7", "-1"], ["7", "nan"], ["7", "inf"], ["7", "1e400"],
    ["7", "5x"], ["7"], [], ["7", "100", "windows"], ["7", "100", "window", "x"],
]


def seeded_arguments(programs, scratch, _):
    """The seed is a whole number in the range of the program's seed, the time limit a
    finite number above 0: anything else is refused with the usage line and status 2,
    before anything is built or written. The ends of the seed's range are taken."""
    for arguments in REFUSED_ARGUMENTS:
        run = Run(scratch, [programs.seeded] + arguments)
        status = run.wait()
        check(status == 2, "%r: exit status %s, not 2\n%s" % (arguments, status, run.err()))
        check(run.err().startswith("usage: "), "%r: no usage line:\n%s" % (arguments, run.err()))
        check(os.listdir(scratch) == [], "%r left %s" % (arguments, os.listdir(scratch)))
    for seed in ("-2147483648", "2147483647"):
        run = Run(scratch, [programs.seeded, seed, "0.5"])
        check(run.wait() == 0, "seed %s: the run failed:\n%s" % (seed, run.err()))
        check("transientTimes_%s.txt" % seed in os.listdir(scratch), "seed %s named no file" % seed)


def signal_during_the_final_output(programs, scratch, _):
    """SIGTERM while a run that ended by itself (its time limit) writes its final output:
    the run is complete, its files are a normal run's and its status is 0; the signal is
    said. The program is stopped just before it writes the transientTimes row, the
    signal sent, and the program let go on."""
    normal, _ = normal_run(programs, scratch, SEED, SHORT_LIMIT)
    env = {"LD_PRELOAD": programs.failing_allocations, "STOP_BEFORE_WRITE": "transientTimes_%d.txt:2" % SEED}
    run = Run(scratch, [programs.seeded, str(SEED), SHORT_LIMIT], preexec=default_signals, env=env)
    try:
        _, stopped = os.waitpid(run.process.pid, os.WUNTRACED)
        check(os.WIFSTOPPED(stopped), "the program did not stop before its final row (wait status %d)" % stopped)
        run.process.send_signal(signal.SIGTERM)
        run.process.send_signal(signal.SIGCONT)
        status = run.wait()
    finally:
        run.kill()
    err = run.err()
    check(status == 0, "exit status %s, not 0\n%s" % (status, err))
    check("Population dynamics reached %s simulated time!" % SHORT_LIMIT in run.out(), run.out())
    check(err == "Received SIGTERM once the run had ended: the run's final output and exit status stand.\n", err)
    check_same_results(scratch, normal)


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
    "LineOnStandardInput": line_on_standard_input,
    "ClosedStandardStreams": closed_standard_streams,
    "BrokenOutput": broken_output,
    "CpuTimeLimit": cpu_time_limit,
    "InTheBackgroundOfAShell": in_the_background_of_a_shell,
    "RemovedFolderMidRun": removed_folder_mid_run,
    "SeededArguments": seeded_arguments,
    "SignalDuringTheFinalOutput": signal_during_the_final_output,
}


if __name__ == "__main__":
    sys.exit(run_case(CASES))
