#pragma once
// A scheduler whose clock the test or the benchmark moves by hand.

#include "scheduler/Simulator.h"

class ClockSimulator : public Simulator
{
public:
    void setTime(double time) { now = time; }
    void advance(double dt) { now = now + dt; }
};
