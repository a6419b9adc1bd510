#pragma once
// On-screen chart of the living agents of each species over simulated time: one line per
// species, in the species colour, drawn over the 3-D view.
//
// Use (interactive mode only):
//   setUpPopulationGraph(points, species)  main thread, before the run: one buffer of at
//                                          most `points` samples per species 1..species,
//                                          and samplePopulation joins the population
//                                          listeners;
//   togglePopulationGraph()                viewer thread (keyboard P): shows or hides it.
//
// Sampling (simulation thread, at every birth and death): a species' sample is taken when
// the simulated time has moved on by more than the species' sample interval since its
// last sample. A full buffer is thinned first, which raises the interval, so a buffer
// always covers the whole history from the set-up on with at most `points` samples,
// spaced by at least the interval.
//
// Drawing (viewer thread): each show builds a new scene (projection, scaling transform,
// geode, one line strip of `points` vertices per species) and attaches it through the
// viewer queue; a refresh, posted at most once at a time by the sampler, copies the
// buffers into the vertex arrays in place and rescales the chart so that the latest time
// reaches 97 % of the window's width and the largest population 90 % of its height.
//
// Locks: each species' buffer, interval and span are guarded by the species' mutex;
// populationGraphRefreshPending and populationGraphProjection by populationGraphMutex.
// Order: a species mutex, then populationGraphMutex, then the viewer queue's lock; the
// refresh never holds both mutexes at once.
//
// The per-species maps get their entries only in setUpPopulationGraph (main thread); the
// other threads look species up and never add one. Geometries, transform and projection
// are the viewer thread's.

#include <map>
#include <memory>
#include <vector>

#include <OpenThreads/Mutex>

namespace osg {
class Geometry;
class MatrixTransform;
class Projection;
}  // namespace osg

struct PopulationSample
{
    double time;        // simulated time
    double population;  // the species' living agents at that time
};

// Per species, keyed by species number. Samples in strictly increasing time; never empty
// once set up.
extern std::map<int, std::vector<PopulationSample>> populationSamples;
// Minimum time between two samples; raised by each thinning.
extern std::map<int, double> populationSampleInterval;
// Time from the first to the last sample of the buffer.
extern std::map<int, double> populationSampleSpan;
extern std::map<int, std::unique_ptr<OpenThreads::Mutex>> populationSampleMutexes;
// The species' line in the scene built by the last show, held by the scene graph;
// emptied when the graph is detached.
extern std::map<int, osg::Geometry*> populationGraphGeometries;

// Capacity of every species' buffer and vertex count of every line; 0 until set up.
extern int populationGraphPoints;
// The graph's root while attached to the scene; null while hidden.
extern osg::Projection* populationGraphProjection;
// The scaling transform of the scene built by the last show; null once detached.
extern osg::MatrixTransform* populationGraphTransform;
// A refresh was asked for and has not run yet.
extern bool populationGraphRefreshPending;
extern OpenThreads::Mutex populationGraphMutex;

// points > 0: (re)creates the buffers of species 1..species, each holding one sample of
// its current count at the current time, and registers samplePopulation (again, on a
// second set-up). points <= 0: unregisters every registration of samplePopulation and
// changes nothing else.
void setUpPopulationGraph(int points, int species);

// The population listener of the graph; delta is not used. Species that were not set up
// are ignored.
void samplePopulation(int delta, int species);

// Viewer thread. Nothing in batch mode or without a viewer; showing needs a set-up graph
// and a group as the viewer's scene data.
void setPopulationGraphVisible(bool show);
void togglePopulationGraph();

// Viewer thread: copies the buffers into the lines and rescales the chart; nothing while
// the graph is not attached.
void refreshPopulationGraph();

// Viewer-queue items of a show and a hide. Attaching over a graph that is already
// attached replaces it.
void attachPopulationGraph(osg::Projection* projection);
void detachPopulationGraph();
