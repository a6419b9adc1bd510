#include "agents/PopulationGraph.h"

#include <algorithm>

#include <OpenThreads/ScopedLock>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Projection>

#include "agents/PopulationFiles.h"
#include "agents/PopulationListeners.h"
#include "agents/SpeciesColours.h"
#include "scheduler/Simulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"

std::map<int, std::vector<PopulationSample>> populationSamples;
std::map<int, double> populationSampleInterval;
std::map<int, double> populationSampleSpan;
std::map<int, std::unique_ptr<OpenThreads::Mutex>> populationSampleMutexes;
std::map<int, osg::Geometry*> populationGraphGeometries;

int populationGraphPoints = 0;
osg::Projection* populationGraphProjection = nullptr;
osg::MatrixTransform* populationGraphTransform = nullptr;
bool populationGraphRefreshPending = false;
OpenThreads::Mutex populationGraphMutex;

namespace {

typedef OpenThreads::ScopedLock<OpenThreads::Mutex> Lock;

// Where the chart lies in the window, as fractions of its width and height.
const double graphLeft = 0.03;
const double graphWidth = 0.94;
const double graphBottom = 0.1;
const double graphHeight = 0.8;
const int graphRenderBin = 12;  // over the corner bands (11)

double currentTime() { return simulator ? simulator->getTime() : 0.0; }

osg::Group* sceneRoot()
{
    if (!viewer) return nullptr;
    return dynamic_cast<osg::Group*>(viewer->getSceneData());
}

OpenThreads::Mutex* sampleMutexOf(int species)
{
    auto found = populationSampleMutexes.find(species);
    return found == populationSampleMutexes.end() ? nullptr : found->second.get();
}

// Keeps the first sample and every later one at least interval after the last one kept;
// in place, so the buffer keeps its room.
void thinSamples(std::vector<PopulationSample>& samples, double interval)
{
    std::size_t kept = 1;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i].time - samples[kept - 1].time >= interval) samples[kept++] = samples[i];
    samples.resize(kept);
}

// Makes room in a full buffer of species s; its mutex held.
void thinFullBuffer(std::vector<PopulationSample>& samples, int species)
{
    const std::size_t capacity = static_cast<std::size_t>(populationGraphPoints);
    double interval = populationSampleSpan[species] / populationGraphPoints;
    thinSamples(samples, interval);
    // When every gap was at least the interval nothing went; a larger interval must drop
    // some, or the buffer would outgrow the line's vertices. Sample times strictly
    // increase, so the doubled interval soon exceeds the buffer's span, and then only the
    // first sample stays.
    while (samples.size() >= capacity && samples.size() > 1) {
        const double span = samples.back().time - samples.front().time;
        interval = std::max(2.0 * interval, span / populationGraphPoints);
        thinSamples(samples, interval);
    }
    populationSampleInterval[species] = interval;
    populationSampleSpan[species] = samples.back().time - samples.front().time;
}

// Asks for one refresh unless one waits already; posted only while the graph is attached.
void requestRefresh()
{
    Lock lock(populationGraphMutex);
    if (!populationGraphRefreshPending && populationGraphProjection && viewer)
        viewer->post(new EventQueueViewer::StaticDispatcher(refreshPopulationGraph));
    populationGraphRefreshPending = true;
}

// The line of one species: points vertices at the origin, none drawn yet.
osg::Geometry* buildLine(int species)
{
    osg::Geometry* line = new osg::Geometry;
    line->setUseDisplayList(false);
    line->setVertexArray(new osg::Vec3Array(static_cast<unsigned int>(populationGraphPoints)));
    line->addPrimitiveSet(new osg::DrawArrays(GL_LINE_STRIP, 0, 0));
    osg::Vec4Array* colour = new osg::Vec4Array;
    colour->push_back(speciesColour(species));
    line->setColorArray(colour, osg::Array::BIND_OVERALL);
    return line;
}

}  // namespace

void setUpPopulationGraph(int points, int species)
{
    if (points <= 0) {
        populationListeners.erase(
            std::remove(populationListeners.begin(), populationListeners.end(), samplePopulation),
            populationListeners.end());
        return;
    }
    // A new set-up replaces every buffer and mutex; species beyond the new count go with
    // their mutexes rather than stay behind unguarded.
    if (populationGraphPoints > 0) {
        populationSampleMutexes.clear();
        populationSamples.clear();
        populationSampleInterval.clear();
        populationSampleSpan.clear();
    }
    populationGraphPoints = points;
    addPopulationListener(samplePopulation);

    const double t = currentTime();
    for (int s = 1; s <= species; ++s) {
        std::vector<PopulationSample>& samples = populationSamples[s];
        samples.clear();
        samples.reserve(static_cast<std::size_t>(points));
        samples.push_back({t, static_cast<double>(speciesPopulation[s])});
        populationSampleSpan[s] = 0.0;
        populationSampleInterval[s] = 0.0;
        populationSampleMutexes[s] = std::make_unique<OpenThreads::Mutex>();
    }
}

void samplePopulation(int /*delta*/, int species)
{
    OpenThreads::Mutex* mutex = sampleMutexOf(species);
    if (!mutex) return;
    Lock lock(*mutex);
    std::vector<PopulationSample>& samples = populationSamples[species];
    const std::size_t capacity = static_cast<std::size_t>(populationGraphPoints);
    if (samples.size() >= capacity) thinFullBuffer(samples, species);
    // A buffer of one sample cannot be thinned: nothing more fits in it.
    if (samples.size() >= capacity) return;

    const double now = currentTime();
    const double gap = now - samples.back().time;
    if (!(gap > populationSampleInterval[species])) return;
    samples.push_back({now, static_cast<double>(speciesPopulation[species])});
    populationSampleSpan[species] += gap;
    requestRefresh();
}

void setPopulationGraphVisible(bool show)
{
    if (batchMode || !viewer) return;
    if (!show) {
        Lock lock(populationGraphMutex);
        if (populationGraphProjection)
            viewer->post(new EventQueueViewer::StaticDispatcher(detachPopulationGraph));
        return;
    }

    {
        Lock lock(populationGraphMutex);
        if (populationGraphProjection) return;
    }
    if (populationSamples.empty() || !sceneRoot()) return;

    const double w = windowWidth;
    const double h = windowHeight;
    osg::Projection* projection = new osg::Projection(osg::Matrix::ortho(0.0, w, 0.0, h, -1.0, 1.0));
    osg::MatrixTransform* transform = new osg::MatrixTransform;
    transform->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    transform->setMatrix(osg::Matrix::identity());
    projection->addChild(transform);

    osg::Geode* geode = new osg::Geode;
    osg::StateSet* state = geode->getOrCreateStateSet();
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    state->setMode(GL_LINE_SMOOTH, osg::StateAttribute::ON);
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setRenderBinDetails(graphRenderBin, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    transform->addChild(geode);

    // The geometries of an earlier show went with its scene.
    populationGraphGeometries.clear();
    for (const auto& entry : populationSampleInterval) {
        osg::Geometry* line = buildLine(entry.first);
        geode->addDrawable(line);
        populationGraphGeometries[entry.first] = line;
    }
    populationGraphTransform = transform;

    // Until the item runs, nothing holds a counted reference to the projection.
    viewer->post(
        new EventQueueViewer::StaticDispatcher1<osg::Projection*>(attachPopulationGraph, projection));
}

void togglePopulationGraph()
{
    bool hidden;
    {
        Lock lock(populationGraphMutex);
        hidden = populationGraphProjection == nullptr;
    }
    setPopulationGraphVisible(hidden);
}

void refreshPopulationGraph()
{
    {
        Lock lock(populationGraphMutex);
        if (!populationGraphProjection) return;  // the pending flag stays for the next attach
        // Cleared before the buffers are read: a sample taken while they are being copied
        // then asks for the next refresh instead of being left undrawn.
        populationGraphRefreshPending = false;
    }

    double maxPopulation = 0.0;
    double maxTime = 0.0;
    for (auto& entry : populationSamples) {
        const int species = entry.first;
        auto found = populationGraphGeometries.find(species);
        if (found == populationGraphGeometries.end()) continue;  // set up after the show
        osg::Geometry* line = found->second;
        osg::Vec3Array* vertices = dynamic_cast<osg::Vec3Array*>(line->getVertexArray());
        osg::DrawArrays* strip = line->getNumPrimitiveSets() > 0
                                     ? dynamic_cast<osg::DrawArrays*>(line->getPrimitiveSet(0))
                                     : nullptr;
        OpenThreads::Mutex* mutex = sampleMutexOf(species);
        if (!vertices || !strip || !mutex) continue;

        Lock lock(*mutex);
        const std::vector<PopulationSample>& samples = entry.second;
        // The buffer never outgrows the vertices; the bound only matters for a line built
        // before a set-up with more points.
        const std::size_t count = std::min(samples.size(), static_cast<std::size_t>(vertices->size()));
        for (std::size_t i = 0; i < count; ++i) {
            (*vertices)[i].set(static_cast<float>(samples[i].time), static_cast<float>(samples[i].population),
                               0.0f);
            maxPopulation = std::max(maxPopulation, samples[i].population);
        }
        if (count > 0) maxTime = std::max(maxTime, samples[count - 1].time);
        vertices->dirty();
        strip->setFirst(0);
        strip->setCount(static_cast<GLsizei>(count));
        strip->dirty();
        line->dirtyBound();
    }

    const double w = windowWidth;
    const double h = windowHeight;
    const double sx = maxTime != 0.0 ? graphWidth * w / maxTime : 0.0;
    const double sy = maxPopulation != 0.0 ? graphHeight * h / maxPopulation : 0.0;
    if (populationGraphTransform) {
        populationGraphTransform->setMatrix(osg::Matrix::scale(sx, sy, 1.0) *
                                            osg::Matrix::translate(graphLeft * w, graphBottom * h, 0.0));
        populationGraphTransform->dirtyBound();
    }
}

void attachPopulationGraph(osg::Projection* projection)
{
    // Owns the projection until the scene does; dropped here when it cannot join.
    osg::ref_ptr<osg::Projection> held = projection;
    osg::Group* root = sceneRoot();
    if (!root) return;
    root->addChild(projection);
    {
        Lock lock(populationGraphMutex);
        // Two shows before a frame attach twice: the later scene, whose lines the
        // geometries table holds, takes the place of the earlier one.
        if (populationGraphProjection && populationGraphProjection != projection)
            root->removeChild(populationGraphProjection);
        populationGraphProjection = projection;
    }
    refreshPopulationGraph();
}

void detachPopulationGraph()
{
    osg::Group* root = sceneRoot();
    if (!root) return;
    Lock lock(populationGraphMutex);
    if (!populationGraphProjection) return;
    root->removeChild(populationGraphProjection);
    populationGraphProjection = nullptr;
    // The scene went with the projection; the next show builds another.
    populationGraphTransform = nullptr;
    populationGraphGeometries.clear();
}
