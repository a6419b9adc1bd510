/*
 * Relays population changes to registered functions by index, which stays usable when push_back
 * reallocates the vector mid-walk.
 */
#include "agents/PopulationListeners.h"

std::vector<PopulationListener> populationListeners;

void addPopulationListener(PopulationListener listener) { populationListeners.push_back(listener); }

void notifyPopulationListeners(int delta, int species)
{
    for (std::size_t i = 0; i < populationListeners.size(); ++i) populationListeners[i](delta, species);
}
