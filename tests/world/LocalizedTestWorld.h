#pragma once
// A fixture for tests of objects placed in the world: the class-wide state of Localized
// (the one spatial index, the list of all objects, the method) and the world periods are
// program-wide, so each test starts from none of them and leaves none behind.

#include <gtest/gtest.h>

#include "shell/Settings.h"
#include "world/Localized.h"
#include "world/SpatialGrid.h"

class LocalizedTestWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Localized::allLocalized.empty()) << "objects left by an earlier test";
        resetWorld();
    }

    // Objects still alive are heap objects of the test; they go here, before the index.
    void TearDown() override
    {
        while (!Localized::allLocalized.empty()) delete Localized::allLocalized.back();
        resetWorld();
    }

    static void resetWorld()
    {
        SpatialGrid::destroy(Localized::spatialIndex);
        Localized::spatialIndex = nullptr;
        Localized::setClassNeighbourhoodMethod(0);
        worldPeriodX = worldPeriodY = 0.0;
        worldOriginX = worldOriginY = 0.0;
        batchMode = false;
    }

    // The experiment's index: cyclic with period 500, 10 x 10 x 10 cells.
    static void createExperimentIndex()
    {
        Localized::createSpatialIndex(-250.0, -250.0, 0.0, 500.0, 500.0, 200.0, 50, 50, 20, true);
    }
};
