#include "ExperimentStartUp.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <osg/Group>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgViewer/Viewer>

#include "ExplicitAIAgent.h"
#include "GenomeStatistics.h"
#include "StopRules.h"
#include "agents/AgentCore.h"
#include "agents/LifeStatistics.h"
#include "agents/OvraneAgent.h"
#include "agents/PopulationFiles.h"
#include "agents/PopulationGraph.h"
#include "agents/PopulationListeners.h"
#include "agents/ResultFiles.h"
#include "agents/TerrainAgent.h"
#include "scheduler/Simulator.h"
#include "shell/ErrorLine.h"
#include "shell/EventQueueViewer.h"
#include "shell/FileLogger.h"
#include "controls/KeyboardEventHandler.h"
#include "shell/Messages.h"
#include "shell/Random.h"
#include "shell/RunModes.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "shell/StandardStreams.h"
#include "shell/StopSignals.h"
#include "shell/TimeDisplay.h"
#include "shell/ViewerWindow.h"
#include "world/BillboardObstacle.h"
#include "world/DrawableSporeCloud.h"
#include "world/GrassyTerrain.h"
#include "world/Localized.h"
#include "world/Obstacle.h"

GrassyTerrain* worldTerrain = nullptr;

namespace {

// The terrain: side 500, height scale 100, 2^7 = 128 cells a side, roughness 0.35,
// exponent 3.5.
constexpr double terrainSize = 500.0;
constexpr double terrainHeightScale = 100.0;
constexpr int terrainResolutionLog2 = 7;
constexpr double terrainRoughness = 0.35;
constexpr double terrainExponent = 3.5;

// The grass starts full, at its cap, and regrows every decision step.
constexpr double grassMaxDensity = 50.0;
constexpr double grassGrowthDensity = 0.5;

// The spore cloud: 32 x 32 x 10 cells over the terrain square and its height scale.
constexpr int cloudCellsX = 32;
constexpr int cloudCellsY = 32;
constexpr int cloudCellsZ = 10;
constexpr double cloudDiffusionCoefficient = 40.0;
constexpr double cloudDropThreshold = 0.001;  // amounts below it are dropped from a cell

// Spatial grid cells over the terrain square and twice its height scale.
constexpr int gridCellsX = 50;
constexpr int gridCellsY = 50;
constexpr int gridCellsZ = 20;

// The group that holds the world group and its tiled copies (key C).
osg::Group* tilingGroup = nullptr;

// The images are drawn at build time into the build's data directory.
void addImageDirectory()
{
#ifdef TRELLUM_DATA_DIR
    osgDB::Registry::instance()->getDataFilePathList().push_back(TRELLUM_DATA_DIR);
#endif
}

}  // namespace

void setExperimentParameters()
{
    ExplicitAIAgent::minimumMass = 0.5;
    ExplicitAIAgent::maximumMass = 2.0;
    AgentCore::setClassInitialMass(1.5);
    AgentCore::setClassEnergyFootprintRatio(0.001);
    AgentCore::setClassMaximumEnergy(5000);
    ExplicitAIAgent::footprintEnergyCost = 20.0;
    ExplicitAIAgent::footprintEnergyThreshold = 1000;
    AgentCore::setClassSelfMaintenanceCost(1.0);
    ExplicitAIAgent::scentHalfLife = 120.0;
    AgentCore::setClassMaximumForce(20.0);
    AgentCore::setClassMaximumSpeed(10.0);
    integrationTimeStep = 0.04;
    ExplicitAIAgent::grazeSpeedLimit = 1.0;
    gravity = 16.0;
    aiTimeStep = 0.1;
    OvraneAgent::frontalVision = true;
    numberOfSpecies = 5;
    sporeCloudTimeStep = 0.3;
}

namespace {

// Window, scene groups and keyboard, right after the terrain exists. False when the
// window cannot be opened.
bool openWindow()
{
    if (!createViewer("Vantorel")) return false;
    worldGroup = new osg::Group;
    worldGroup->addChild(worldTerrain);
    tilingGroup = new osg::Group;
    tilingGroup->addChild(worldGroup);
    osg::Group* sceneRoot = new osg::Group;
    sceneRoot->addChild(tilingGroup);
    addKeyboardHandler(worldGroup, tilingGroup);
    viewer->setSceneData(sceneRoot);
    viewer->realize();
    return viewer->isRealized();
}

// Obstacles gather in the low ground: a point at height z is kept with probability
// min(1, 0.25 heightScale / z).
void placeObstacles(osg::Texture2D* treeTexture, osg::Texture2D* bushTexture)
{
    const double size = worldTerrain->size;
    const double halfSize = worldTerrain->halfSize;
    const double heightScale = worldTerrain->heightScale;
    for (int i = 0; i < 100; ++i) {
        double x, y, z;
        do {
            x = random01() * size - halfSize;
            y = random01() * size - halfSize;
            z = worldTerrain->getHeight(x, y);
        } while (random01() * z > 0.25 * heightScale);

        Obstacle* obstacle = nullptr;
        const int kind = randomInt(0, 5);
        if (kind <= 2) {
            const double width = 2 * random01() + 2;
            const double height = 2 * random01() + 4;
            obstacle = new BillboardObstacle(x, y, z, treeTexture, width, height);
        } else if (kind <= 4) {
            const double width = random01() + 2;
            const double height = random01() + 2;
            obstacle = new BillboardObstacle(x, y, z, bushTexture, width, height);
        } else {
            obstacle = new Obstacle(x, y, z);
        }
        if (!batchMode) obstacle->addToScene(worldGroup, false);
    }
}

// 400 agents of the 5 species in turn (3, 4, 5, 1, 2, ...), each hunting the next two
// species and hunted by the previous two, cyclically.
void createAgents()
{
    const int n = numberOfSpecies;
    const double size = worldTerrain->size;
    const double halfSize = worldTerrain->halfSize;
    for (int L = 2; L <= 401; ++L) {
        const int species = L % n + 1;
        const std::vector<int> predators{(L - 1) % n + 1, (L - 2) % n + 1};
        const std::vector<int> prey{(L + 1) % n + 1, (L + 2) % n + 1};
        auto* agent = new ExplicitAIAgent(species, predators, prey);

        const double x = random01() * size - halfSize;
        const double y = random01() * size - halfSize;
        agent->setPosition(x, y, worldTerrain->getHeight(x, y));
        agent->energy = 800;
        const double maximumSpeed = AgentCore::getClassMaximumSpeed();
        agent->speed = random01() * maximumSpeed;
        if (!batchMode) agent->addToScene(worldGroup, false);

        // Random phases scatter the 400 agents' steps over each period.
        const double aiPhase = random01() * aiTimeStep;
        agent->aiDispatchHandle = simulator->postAt(
            aiPhase, new Simulator::CyclicDispatcher<Agent>(agent, &Agent::updateAI, aiTimeStep));
        const double physicsPhase = random01() * integrationTimeStep;
        agent->physicsDispatchHandle = simulator->postAt(
            physicsPhase,
            new Simulator::CyclicDispatcher<Agent>(agent, &Agent::updatePhysics, integrationTimeStep));
        agent->addToSpatialIndex();
    }
}

// Each file said why it could not be created; the first failure leaves the rest unmade.
void openResultFiles()
{
    openPopulations("populations", 5);
    if (!runFailed()) openScores("scores", 5);
    if (!runFailed()) openStatistics("statistics", 5);
    if (!runFailed()) openGenomeStatistics("genomes", 5);
}

void openTransientTimes()
{
    std::vector<std::string> columns;
    for (int i = 1; i <= numberOfSpecies; ++i) columns.push_back("extinctionTime" + std::to_string(i));
    columns.push_back("explosionTime");
    transientTimesLogger = newFileLogger("transientTimes", columns);
}

// A run that ends before it begins leaves no result file behind: the files it made are
// removed (a file it could not make was never its own).
void discardResultFiles()
{
    for (Logger** logger : experimentResultFiles()) {
        if (auto* file = dynamic_cast<Utility::FileLogger*>(*logger)) file->discard();
        *logger = nullptr;
    }
}

// What start-up is building, for the message when memory runs out.
const char* partBeingBuilt = "";

// Allocates nothing: it may run when memory has run out.
void refuseStart(const char* reason, const char* detail = "", const char* end = "")
{
    ErrorLine() << "The experiment does not start: " << reason << detail << end;
}

bool buildExperiment(const ExperimentSettings& settings)
{
    partBeingBuilt = "the simulator";
    batchMode = settings.batch;
    // Reference counts of the installed OpenSceneGraph are always atomic: the switch to
    // thread-safe counting that older versions needed has nothing left to do.
    simulator = Simulator::create();
    simulator->setTimeRatio(batchMode ? 100000.0 : 1.0);
    if (batchMode) {
        timeStampMessages = true;
        OvraneAgent::showScores = false;
        OvraneAgent::showPopulation = false;
        OvraneAgent::showSpeciesPopulations = false;
    } else {
        toggleTimeDisplay();  // the clock is at 0: the first text comes at time 1
    }
    setExperimentParameters();
    if (settings.fixedSeed) setRandomSeed(settings.seed);

    // The height field is the first user of random numbers.
    partBeingBuilt = "the terrain and its grass";
    worldTerrain = new GrassyTerrain(terrainSize, terrainHeightScale, terrainResolutionLog2, terrainRoughness,
                                     terrainExponent);
    TerrainAgent::terrain = worldTerrain;
    worldTerrain->setMaxDensity(grassMaxDensity);
    worldTerrain->setGrowthDensity(grassGrowthDensity);
    worldTerrain->setDensity(grassMaxDensity);
    worldTerrain->startGrowth(aiTimeStep);

    partBeingBuilt = "the window";
    if (!batchMode) {
        addImageDirectory();
        if (!openWindow()) {
            reportWindowFailure("\"trellum batch\" runs the experiment without a window.");
            return false;
        }
    }

    partBeingBuilt = "the spore cloud";
    auto* cloud = new DrawableSporeCloud(worldTerrain, cloudCellsX, cloudCellsY, cloudCellsZ,
                                         cloudDiffusionCoefficient, cloudDropThreshold);
    sporeCloud = cloud;
    if (!cloud->start(sporeCloudTimeStep)) return false;
    if (!batchMode) {
        cloud->setUpStateSet("smoke.rgb", false, false, 0);
        osg::Geode* cloudGeode = new osg::Geode;
        cloudGeode->addDrawable(cloud);
        worldGroup->addChild(cloudGeode);
    }

    partBeingBuilt = "the spatial index";
    Localized::setClassNeighbourhoodMethod(1);
    const double halfSize = worldTerrain->halfSize;
    const double size = worldTerrain->size;
    if (!Localized::createSpatialIndex(-halfSize, -halfSize, 0, size, size, 2 * worldTerrain->heightScale,
                                       gridCellsX, gridCellsY, gridCellsZ, true)) {
        refuseStart("its spatial index can't be built.");
        return false;
    }

    partBeingBuilt = "the obstacles and agents";

    // Both textures exist in batch mode too, without an image: nothing is read there.
    osg::Texture2D* treeTexture = new osg::Texture2D;
    osg::Texture2D* bushTexture = new osg::Texture2D;
    treeTexture->ref();  // live to the end, whether or not an obstacle holds them
    bushTexture->ref();
    if (!batchMode) {
        treeTexture->setImage(osgDB::readImageFile("tree.rgba"));
        bushTexture->setImage(osgDB::readImageFile("buisson.tga"));
    }

    placeObstacles(treeTexture, bushTexture);
    createAgents();

    // The graph's sampler is the first population listener, ahead of the stop rules.
    if (!batchMode)
        setUpPopulationGraph(static_cast<int>(0.9 * std::max(windowWidth, windowHeight)), numberOfSpecies);

    partBeingBuilt = "the result files";
    openResultFiles();
    addPopulationListener(onPopulationChange);
    if (!runFailed()) openTransientTimes();
    if (runFailed()) {
        discardResultFiles();
        refuseStart("its result files can't be created here.");
        return false;
    }
    simulator->postAt(settings.timeLimit, new Simulator::StaticDispatcher(onTimeLimit));
    return true;
}

}  // namespace

bool setUpExperiment(const ExperimentSettings& settings)
{
    // No run proceeds on a world with a part missing.
    try {
        return buildExperiment(settings);
    } catch (const std::bad_alloc&) {
        discardResultFiles();
        refuseStart("out of memory while building ", partBeingBuilt, ".");
    } catch (const std::exception& failure) {
        discardResultFiles();
        refuseStart(partBeingBuilt, " could not be built: ", failure.what());
    }
    return false;
}

int runExperiment(const ExperimentSettings& settings)
{
    guardStandardStreams();
    catchStopSignals();
    if (!setUpExperiment(settings)) {
        failRun();  // the start-up has said why
        return endProgram();
    }
    setFinalOutput(writeFinalOutput);
    runMainLoop();
    return endProgram();
}
