#pragma once
// The experiment's terrain: a Terrain whose every grid node carries an amount of grass
// that grazing agents eat and that grows back at a fixed rate up to a cap.
//
// Densities are per unit area; amounts are per node, a node standing for one grid cell of
// area (size / N)^2. Growth is a periodic scheduler item (startGrowth). In interactive
// mode the mesh is coloured by grass alone, from the bare summit colour to the flat-ground
// green, and recoloured on the viewer thread after growth steps, with at most one recolour
// waiting in the viewer queue.
//
// Threads: the simulation thread grows, reads and eats; the viewer thread recolours.
// Every change of the amounts and the recolour's reading of them hold grassMutex; reads on
// the simulation thread, the only thread that changes amounts during the run, take no
// lock.

#include <atomic>

#include <OpenThreads/Mutex>

#include "world/Terrain.h"

class GrassyTerrain : public Terrain
{
public:
    // The Terrain with the same arguments, then growth period 1, growth density 1, cap
    // density 10 and every node at density 5. In interactive mode the mesh is coloured by
    // grass at once and keeps its display lists off, since its colours change while the
    // program runs.
    GrassyTerrain(double size, double heightScale, int resolutionLog2, double roughness, double exponent);

    // Amount at the node nearest to (x, y).
    virtual double getGrass(double x, double y) const;
    // getGrass / maxGrassPerCell: 0 ... 1 while the amounts respect the cap.
    virtual double getGrassRatio(double x, double y) const;
    // Removes up to amount from the nearest node; returns what was removed. A request
    // that is not above 0 (negative, 0 or NaN) removes nothing and returns 0.
    virtual double eatGrass(double x, double y, double amount);
    // Posts one more periodic growth item with this period; its first step runs now.
    virtual void startGrowth(double period);
    // One growth step of every node, then (interactive mode) a recolour unless one waits.
    virtual void grow();
    // Vertex colours from the amounts; after construction, only as a viewer-queue item.
    virtual void updateColors();

    // Setters for the main thread before the run. The cap density must be above 0; it
    // does not touch the stored amounts. setDensity fills every node regardless of the cap.
    void setGrowthDensity(double density);
    void setMaxDensity(double density);
    void setDensity(double density);

    double* grass;                     // N x N amounts, indexed like heights; owned
    double maxDensity;                 // cap per unit area
    double maxGrassPerCell;            // cap per node
    double inverseMaxGrassPerCell;     // 1 / maxGrassPerCell
    double growthDensity;              // growth per unit area per unit of simulated time
    double growthPerCell;              // growth per node per unit of simulated time
    double growthPeriod;               // simulated time between two growth steps
    double growthPerStep;              // added to every node at each growth step
    std::atomic<bool> colorsUpToDate;  // true while no recolour waits in the viewer queue
    OpenThreads::Mutex grassMutex;

protected:
    ~GrassyTerrain() override;

    // size (size density) / N^2: density times the area of one cell.
    double perCell(double density) const;
    // Index into grass of the node nearest to (x, y): clamped like getHeight, rounded
    // (halves to even), wrapped so that the far border reads row or column 0.
    int nearestNode(double x, double y) const;
};
