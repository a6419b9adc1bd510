#pragma once
// The demonstration program: a fractal terrain, 100 obstacles standing on it and 500
// collision agents that wander, flock, avoid and collide, with their collision and
// avoided-target counts on screen. It always runs in a window, reads no argument, writes
// no file and has no stop rule: the run ends when the window's frame loop ends.
//
// All random draws come from the one program-wide generator, in a fixed order: the
// terrain's relief, then x and y of each obstacle, then for each agent x, y, its body
// colour (only when it has a scene node), its decision phase and its physics phase. With
// one seed the world is the same.
//
// Everything the start-up creates lives until the process ends; nothing is deleted.

#include <osg/Group>
#include <osg/ref_ptr>

#include "world/Terrain.h"

// The world's terrain; also TerrainAgent::terrain and a child of worldGroup.
extern osg::ref_ptr<Terrain> worldTerrain;
// Holds worldGroup and the copies of it that the key C adds around it.
extern osg::ref_ptr<osg::Group> tilingGroup;

enum class DemonstrationDisplay {
    window,  // the program's window, keyboard commands and corner texts
    none     // the same scene graph, shown nowhere: messages go to standard output
};

// Builds the world, ready to run, on the calling (main) thread, without seeding the
// generator: the caller does (randomizeSeed in the program, setRandomSeed in tests).
// Sets simulator (from the factory registry, time ratio 1), worldGroup,
// TerrainAgent::terrain, the spatial index and world periods, the class-wide force and
// speed limits, gravity and the two agent time steps, and posts every agent's decision
// and physics dispatchers at random phases within their first period. With a window it
// also opens it ("Collision & Terrain"), registers the keyboard handler and hands it the
// scene. Returns the top group of the scene; null, with the world half built and the
// reason said on standard error, when the window cannot be opened or a part of the world
// cannot be built (memory runs out, or the spatial index is refused).
osg::ref_ptr<osg::Group> buildDemonstration(DemonstrationDisplay display);

// The whole program: seeds the generator from the clock ("Random seed=" on standard
// output), builds the world in its window and runs it until the window is closed or
// Escape is pressed; then the simulator is stopped. Returns the exit status
// (RunOutcome.h): 0, or 1 when start-up fails or the run fails (memory runs out), said
// on standard error. A window that loses its display ends the program with status 1 too
// (DisplayLoss.h).
int runDemonstration();
