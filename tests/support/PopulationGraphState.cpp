/*
 * Returns the graph's shared containers, count, pointers and flag to empty, zero, null and false,
 * so a second call changes nothing.
 */
#include "support/PopulationGraphState.h"

#include "agents/PopulationGraph.h"

void clearPopulationGraph()
{
    populationSamples.clear();
    populationSampleInterval.clear();
    populationSampleSpan.clear();
    populationSampleMutexes.clear();
    populationGraphGeometries.clear();
    populationGraphPoints = 0;
    populationGraphProjection = nullptr;
    populationGraphTransform = nullptr;
    populationGraphRefreshPending = false;
}
