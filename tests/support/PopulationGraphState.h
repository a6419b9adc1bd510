#pragma once
// The population graph's program-wide state (agents/PopulationGraph.h) taken down, for
// fixtures that set the graph up: its samples, their locks, its geometries and transforms,
// and the pending-refresh flag.
void clearPopulationGraph();
