/*
 * Lends this thread to the owner's run loop and ends when that loop returns.
 */
#include "scheduler/StartThread.h"

#include "scheduler/OpenThreadSimulator.h"

void StartThread::run() { owner->run(); }
