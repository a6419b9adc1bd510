#pragma once
// The simulation thread of interactive runs: its body is the owner's run loop.

#include <OpenThreads/Thread>

class OpenThreadSimulator;

class StartThread : public OpenThreads::Thread
{
public:
    explicit StartThread(OpenThreadSimulator* owner) : owner(owner) {}

    void run() override;

    OpenThreadSimulator* const owner;
};
