/*
 * Keeps one record of how a run ended and derives the report and exit status from it. Failures and
 * endings are recorded separately: a compare-exchange admits the first of each, and a shared
 * counter tells which came earlier. Once the loop has ended, reportRunEnd puts the record into
 * words, endProgram runs the final output and returns the status, and leaveProgram ends the
 * process.
 */
#include "shell/RunOutcome.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "scheduler/Simulator.h"
#include "shell/ErrorLine.h"
#include "shell/Settings.h"
#include "shell/StandardStreams.h"
#include "shell/StopSignals.h"

namespace {

// Can be set while failureWords is still noWords: failRun alone records no words, as its caller
// has said them.
std::atomic<bool> failed{false};
std::atomic<int> eventCount{0};  // orders the ending and the failure for the report

// The failure the report says: taken by the first failure with words, then written once.
enum WordsState { noWords, takingWords, wordsReady };
// Guards the plain fields below: they are filled under takingWords and read for the report only
// after wordsReady is seen.
std::atomic<int> failureWords{noWords};
int failureOrder = 0;
const char* failureWhere = nullptr;  // null: the display was lost
std::exception_ptr failureException;
double failureTime = 0.0;
char lostDisplay[256];

// What ended the run, when not the run itself.
enum Ending { byItself, bySignal, byInput };
std::atomic<int> ending{byItself};
// 0 means that no ending was recorded; recorded events count from 1.
int endingOrder = 0;
int endingSignal = 0;
double inputTime = 0.0;

std::atomic<bool> reported{false};
std::atomic<bool> programEnded{false};
std::atomic<void (*)()> finalOutput{nullptr};
std::atomic<bool> resultsWritten{false};  // a final output was set: the run has results

double simulatedTime() { return simulator ? simulator->getTime() : 0.0; }

bool takeFailureWords()
{
    int expected = noWords;
    return failureWords.compare_exchange_strong(expected, takingWords);
}

bool takeEnding(Ending how)
{
    int expected = byItself;
    if (!ending.compare_exchange_strong(expected, how)) return false;
    endingOrder = ++eventCount;
    return true;
}

void sayEnding()
{
    const bool results = resultsWritten.load();
    if (ending == bySignal)
        ErrorLine() << "Received " << stopSignalName(endingSignal)
                    << (results ? ": stopping the run and writing its final results;" : ": stopping the run;")
                    << " a second signal ends the program at once.";
    else if (ending == byInput)
        ErrorLine() << "Run stopped at t = " << inputTime << " by input on standard input"
                    << (results ? ": writing its final results." : ".");
}

void sayFailure()
{
    const bool results = resultsWritten.load();
    if (!failureWhere) {
        ErrorLine() << "The window's display \"" << lostDisplay << "\" is gone: "
                    << (results ? "stopping the run and writing its final results." : "the program ends.");
        return;
    }
    ErrorLine() << "The run failed at t = " << failureTime << " in " << failureWhere << ": "
                << describeFailure(failureException) << '.'
                << (results ? " It stops here; its final output is written where it can be."
                            : " The program ends.");
}

}  // namespace

void failRun()
{
    // Only the first failure stops the simulator; later calls return here.
    if (failed.exchange(true)) return;
    if (simulator) simulator->stop(false);
}

bool runFailed() { return failed.load(); }

const char* describeFailure(const std::exception_ptr& failure)
{
    // Rethrowing is how the type behind an exception_ptr is found; bad_alloc is caught first
    // because it also derives from std::exception.
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& error) {
        // This text belongs to the exception object, so the caller must keep the exception_ptr
        // while using it.
        return error.what();
    } catch (...) {
        return "an exception of unknown kind";
    }
    return "nothing";
}

void failRunOn(const char* where, const std::exception_ptr& failure, double time)
{
    if (takeFailureWords()) {
        failureWhere = where;
        failureException = failure;
        failureTime = time;
        failureOrder = ++eventCount;
        // Stored last, so that whoever sees wordsReady finds the fields complete.
        failureWords = wordsReady;
    }
    failRun();
}

void failRunOnDisplayLoss(const char* display)
{
    if (takeFailureWords()) {
        std::size_t i = 0;
        // Copies at most 255 characters, leaving room for the terminator; a null display gives an
        // empty name.
        for (; display && display[i] && i + 1 < sizeof lostDisplay; ++i) lostDisplay[i] = display[i];
        lostDisplay[i] = '\0';
        failureWhere = nullptr;
        failureOrder = ++eventCount;
        failureWords = wordsReady;
    }
    failRun();
}

void recordSignalStop()
{
    const int number = stopSignalNumber();
    // Without a signal this does nothing, so it can be called after any end of the frame loop.
    if (number != 0 && takeEnding(bySignal)) endingSignal = number;
}

void recordInputStop()
{
    const double time = simulatedTime();
    if (takeEnding(byInput)) inputTime = time;
}

void setFinalOutput(void (*output)())
{
    finalOutput = output;
    // Stays set when endProgram takes the pointer or null is passed later, since the closing words
    // still depend on it.
    if (output) resultsWritten = true;
}

void reportRunEnd()
{
    if (reported.exchange(true)) return;
    const bool withWords = failureWords == wordsReady;
    // Tells the two in the order they happened: failure 1 and ending 2 put the failure first. With
    // no ending, endingOrder is 0, sayEnding prints nothing and the failure follows.
    if (withWords && failureOrder < endingOrder) sayFailure();
    sayEnding();
    if (withWords && !(failureOrder < endingOrder)) sayFailure();
}

bool runEnded() { return reported.load(); }

int endProgram()
{
    if (programEnded.exchange(true)) return runExitStatus();
    // The pointer is cleared before the call, so the output cannot be started again from within
    // itself.
    if (void (*output)() = finalOutput.exchange(nullptr)) output();
    const int late = stopSignalNumber();
    // A signal that ended the run was already reported, so only another kind of ending gets this
    // line.
    if (reported && late != 0 && ending != bySignal)
        ErrorLine() << "Received " << stopSignalName(late)
                    << " once the run had ended: the run's final output and exit status stand.";
    if (failed && resultsWritten) ErrorLine() << "The results of this run are incomplete: see above.";
    checkStandardOutput();
    // Computed after the output has run, so a failure recorded while writing it still gives 1.
    return runExitStatus();
}

int runExitStatus()
{
    // Failure outranks the ending: a run ended by signal 2 returns 130, but 1 if it also failed.
    if (failed) return 1;
    if (ending == bySignal) return 128 + endingSignal;
    if (ending == byInput) return inputStopExitStatus;
    return 0;
}

void leaveProgram(int status)
{
    checkStandardOutput();
    // Must precede _exit, which neither flushes stdio buffers nor runs exit handlers and static
    // destructors.
    std::fflush(nullptr);
    if (failed) _exit(status);
    std::exit(status);
}

void resetRunOutcome()
{
    // The fields are reset one by one, so no other thread may be recording or reporting meanwhile.
    failed = false;
    eventCount = 0;
    failureWords = noWords;
    failureOrder = 0;
    failureWhere = nullptr;
    failureException = nullptr;
    failureTime = 0.0;
    ending = byItself;
    endingOrder = 0;
    endingSignal = 0;
    inputTime = 0.0;
    reported = false;
    programEnded = false;
    finalOutput = nullptr;
    resultsWritten = false;
    // A signal left in place would be recorded as the ending of the next run.
    forgetStopSignal();
}
