#pragma once
// Population listeners: plain functions told of every birth (delta +1) and every death
// (delta -1) of a species agent, with the agent's species, in registration order. The
// experiment's stop rules and the population graph's sampler are the listeners of the
// system.
//
// Simulation thread only (and the main thread before the run): the list is not locked.

#include <vector>

typedef void (*PopulationListener)(int delta, int species);

// In registration order; a function registered twice is called twice.
extern std::vector<PopulationListener> populationListeners;

// Appends listener to populationListeners.
void addPopulationListener(PopulationListener listener);

// Calls every listener with (delta, species), in registration order. The walk goes by
// position, so a listener may register another while it runs (the new one is reached in
// the same walk).
void notifyPopulationListeners(int delta, int species);
