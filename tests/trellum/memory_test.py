#!/usr/bin/env python3
"""Memory that runs out, whenever and wherever: the program's results are never torn or
lost without a word, and its exit status and last message say how the run ended. The
command line is program_runs.py's (tests/support).

FailingAllocations is the tests' own library, preloaded into the program: from the first
allocation made inside a chosen function on, allocations fail (in the whole program, or
only on that thread, so that the GL library drawing a window goes on), as when memory is
exhausted. Each row of PLACES names where the failure falls: a birth, a death, a table's
growth, a result row, a result file's columns, the final output, the window's frame, the
demonstration. Too little address space at start-up is searched for at run time."""

import os
import re
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_runs import (DEADLINE, RESULT_NAMES, Failure, OwnXServer, Run, check,  # noqa: E402
                          check_complete, normal_run, run_case)

SEED = 20261221


def mangled_name(program, function):
    """The dynamic symbol of a function named as C++ writes it; for a constructor or a
    destructor, the variant that holds its body."""
    listing = subprocess.run(["nm", "-D", "--defined-only", program], check=True, capture_output=True,
                             text=True).stdout.split("\n")
    readable = subprocess.run(["c++filt"], input="\n".join(listing), check=True, capture_output=True,
                              text=True).stdout.split("\n")
    found = [raw.split()[-1] for raw, name in zip(listing, readable) if name.partition(" T ")[2] == function]
    check(found, "%s has no function %s among its dynamic symbols" % (program, function))
    bodies = [name for name in found if re.search(r"[CD]2E", name)]
    return (bodies or found)[0]


class Place:
    """Where memory runs out, and what the program must make of it."""

    def __init__(self, program, function, limit="400", after=1, skips=(0,), one_thread=False, status=1,
                 says=None, prints=None, window=False):
        self.program = program  # "seeded" or "demonstration"
        self.function = function  # None: everywhere, from allocation `after` on
        self.limit = limit
        self.after = after
        self.skips = skips  # allocations inside the function that still pass, one start each
        self.one_thread = one_thread
        self.status = status
        self.says = says  # a pattern of standard error
        self.prints = prints  # a pattern of standard output
        self.window = window


PLACES = {
    # Whichever allocation of a child fails (its body, its lists, its genome), the birth
    # leaves no trace: the populations rows are a normal run's, cut just before it.
    "ABirth": Place("seeded", "ExplicitAIAgent::ExplicitAIAgent(int, std::vector<int, std::allocator<int> > const&, "
                    "std::vector<int, std::allocator<int> > const&)", limit="100", after=60000, skips=range(8),
                    says=r"The run failed at t = \S+ in a scheduled item: out of memory\."),
    # A death is a destructor: it lets nothing out, and its life is recorded whole or not.
    "ADeath": Place("seeded", "OvraneAgent::~OvraneAgent()", after=400000,
                    says=r"The run failed at t = \S+ in an agent's death: out of memory\."),
    "ATablesGrowth": Place("seeded", "SporeStore::growColumns()", after=400000,
                           says=r"The run failed at t = \S+ in a scheduled item: out of memory\."),
    # A row needs no memory: memory failing inside every row of a run fails nothing.
    "AResultRow": Place("seeded", "Utility::FileLogger::logRow()", limit="100", status=0),
    # The fourth file's columns at start-up: the files already made are taken away again.
    "AResultFilesColumns": Place("seeded", "openGenomeStatistics(std::__cxx11::basic_string<char, "
                                 "std::char_traits<char>, std::allocator<char> > const&, int)",
                                 says=r"^The experiment does not start: out of memory while building the result "
                                 r"files\.\n$"),
    # The run has reached its time limit: its end stays complete, its final rows are named.
    "TheFinalOutput": Place("seeded", "writeFinalOutput()", limit="50",
                            prints=r"Population dynamics reached 50 simulated time!",
                            says=r"^(Can't write the final rows of \S+: out of memory\n)+"
                            r"The results of this run are incomplete: see above\.\n$"),
    # Everything from the middle of the run on, as the address space running out.
    "EverythingFromMidRun": Place("seeded", None, after=3000000,
                                  says=r"The run failed at t = \S+ in a scheduled item: out of memory\."),
    "TheWindowsFrame": Place("seeded", "EventQueueViewer::updateTraversal()", limit="5000", one_thread=True,
                             window=True, says=r"The run failed at t = \S+ in the window's frame: out of memory\."),
    "TheDemonstration": Place("demonstration", "CollisionTerrainAgent::think(double, double)", one_thread=True,
                              window=True, says=r"The run failed at t = \S+ in a scheduled item: out of memory\. "
                              r"The program ends\.\n$"),
}


def files_named_as_failed(err):
    """The result files whose rows the program said it could not write."""
    return {stem for stem in RESULT_NAMES
            if re.search(r"Can't write (the final rows of|result file) %s_" % stem, err)}


def check_no_trace_of_the_birth(folder, normal, err):
    """The populations rows are those of a normal run of the seed, cut just before the
    birth that failed: the birth left no row, and nothing after it did."""
    name = "populations_%d.txt" % SEED
    with open(os.path.join(folder, name), "rb") as f:
        mine = f.read()
    check(normal[name].startswith(mine), "%s is not the normal run's, cut short" % name)
    following = normal[name][len(mine):].split(b"\n")[0].decode()
    failed_at = re.search(r"The run failed at t = (\S+) in", err).group(1)
    check(following.split(" ")[0] == failed_at,
          "the normal run's next row (%r) is not the birth at t = %s" % (following, failed_at))


def memory_fails(programs, scratch, which):
    """Memory runs out at the place named by the row: the exit status, the message, and
    every result file ending on a whole row whose columns match its header, with its
    final rows unless the program named it."""
    place = PLACES[which]
    normal = None
    if which in ("ABirth", "AResultRow"):
        normal, _ = normal_run(programs, scratch, SEED, place.limit)
    for skip in place.skips:
        for name in os.listdir(scratch):
            os.remove(os.path.join(scratch, name))
        if place.window:
            with OwnXServer():
                outcome = start_failing(programs, scratch, place, skip)
        else:
            outcome = start_failing(programs, scratch, place, skip)
        try:
            check_outcome(scratch, place, outcome, normal)
        except Failure as failure:
            raise Failure("with %d allocations passed inside: %s" % (skip, failure))


def check_outcome(scratch, place, outcome, normal):
    status, out, err, report = outcome
    check(status == place.status, "exit status %s, not %d\n%s" % (status, place.status, err))
    check("terminate called" not in err, "a failure escaped:\n" + err)
    check(err.count("The run failed") <= 1, "the failure is said more than once:\n" + err)
    if place.says:
        check(re.search(place.says, err), "not said (%s):\n%s" % (place.says, err))
    if place.prints:
        check(re.search(place.prints, out), "not printed (%s):\n%s" % (place.prints, out))
    if place.status == 0:
        check(report is None, "memory failed inside the function: %s" % report)
    else:
        check(report is not None, "memory never failed: the place was not reached")
    if place.program == "demonstration" or "does not start" in (place.says or ""):
        check(os.listdir(scratch) == [], "files left behind: %s" % os.listdir(scratch))
        return
    check_complete(scratch, named=files_named_as_failed(err))
    if place.status == 1:
        check(err.rstrip().endswith("The results of this run are incomplete: see above."), err)
    if place.function and place.function.startswith("ExplicitAIAgent::ExplicitAIAgent"):
        check_no_trace_of_the_birth(scratch, normal, err)
    elif normal:
        for name, text in normal.items():
            with open(os.path.join(scratch, name), "rb") as f:
                check(f.read() == text, "%s differs from the normal run's" % name)


def start_failing(programs, scratch, place, skip):
    """Runs the program with memory failing at the place; returns its status, what it
    printed and said, and the stack of the first failed allocation (None when none
    failed)."""
    program = programs.seeded if place.program == "seeded" else programs.demonstration
    command = [program]
    if place.program == "seeded":
        command += [str(SEED), place.limit] + (["window"] if place.window else [])
    report = scratch + ".failed"
    if os.path.exists(report):
        os.remove(report)
    env = {
        "LD_PRELOAD": programs.failing_allocations,
        "FAIL_ALLOCATIONS_PROGRAM": os.path.basename(program),
        "FAIL_ALLOCATIONS_FROM": str(place.after),
        "FAIL_ALLOCATIONS_SKIP": str(skip),
        "FAIL_ALLOCATIONS_THREAD": "1" if place.one_thread else "0",
        "FAIL_ALLOCATIONS_REPORT": report,
    }
    if place.function:
        env["FAIL_ALLOCATIONS_INSIDE"] = mangled_name(program, place.function)
    run = Run(scratch, command, env=env)
    try:
        status = run.wait(timeout=3 * DEADLINE)
    finally:
        run.kill()
    stack = None
    if os.path.exists(report):
        with open(report) as f:
            stack = f.read()
    return status, run.out(), run.err(), stack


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
    run = Run(scratch, command, preexec=limit, env=PINNED_ENVIRONMENT)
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
    "MemoryFails": memory_fails,
    "MemoryLimitAtStartUp": memory_limit_at_start_up,
}


if __name__ == "__main__":
    sys.exit(run_case(CASES))
