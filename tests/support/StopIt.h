#pragma once
// A scheduled item that asks the simulator running it to stop, as a stop rule does.

#include "scheduler/Simulator.h"

class StopIt : public Simulator::GenericDispatcher
{
public:
    bool dispatch(Simulator* s) const override
    {
        s->stop(false);
        return true;
    }
};
