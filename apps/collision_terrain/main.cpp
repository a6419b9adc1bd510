// collision_terrain: 500 colliding agents among 100 obstacles on a fractal terrain, with
// their collision and avoidance histograms on screen. The arguments are ignored.

#include "DemonstrationStartUp.h"
#include "shell/RunOutcome.h"

int main(int, char**) { leaveProgram(runDemonstration()); }
