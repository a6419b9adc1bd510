/*
 * Checks the wrap-around arithmetic of the world twice, against a table of worked cases and
 * against std::remainder, and then the values the program's settings start with. Each table row
 * becomes one run of the CyclicWorld fixture, which copies the row's periods and origins into the
 * program-wide variables the cyclic functions are tested under. The other two tests use no
 * fixture: one sets the periods and zeroes them itself, the other only reads. All share the same
 * globals, so each test has to leave them as the next one expects.
 */
#include "shell/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/ProgramWideValues.h"

namespace {

// A period of 0 means that the axis doesn't wrap; z has no period at all. The origin is the lower
// edge of the domain and belongs to it, the upper edge doesn't: with origin -250 and period 500, x
// = 250 wraps to -250.
struct CyclicCase
{
    const char* name;
    double periodX, periodY, originX, originY;
    osg::Vec3d a, b;
    osg::Vec3d difference;  // cyclicDifference(a, b); its squared length is cyclicDistance2
    osg::Vec3d wrappedA;    // cyclicWrap(a)
};

const CyclicCase cyclicCases[] = {
    {"no period: plain difference and identity",
     0,
     0,
     0,
     0,
     {260, -700, 5},
     {-240, 3, 1},
     {500, -703, 4},
     {260, -700, 5}},
    {"beyond the seam on either side maps back into the domain",
     500,
     500,
     -250,
     -250,
     {260, -260, 7},
     {0, 0, 0},
     {-240, 240, 7},
     {-240, 240, 7}},
    {"shortest way is across the seam, z plain",
     500,
     500,
     -250,
     -250,
     {240, 0, 3},
     {-240, 0, -2},
     {-20, 0, 5},
     {240, 0, 3}},
    {"several periods away",
     500,
     500,
     -250,
     -250,
     {1260.5, -1010, 0},
     {0, 0, 0},
     {-239.5, -10, 0},
     {-239.5, -10, 0}},
    {"half a period: ties to even give +P/2 and -P/2",
     500,
     500,
     -250,
     -250,
     {250, 750, 0},
     {0, 0, 0},
     {250, -250, 0},
     {-250, -250, 0}},
    {"remainder(-5, 10) is -5; wrap adds one period",
     10,
     10,
     0,
     0,
     {-5, 15, 0},
     {0, 0, 0},
     {-5, -5, 0},
     {5, 5, 0}},
    {"a point on the origin stays there, negative zero too",
     500,
     10,
     -250,
     0,
     {-250, -0.0, 1},
     {-250, 0, 1},
     {0, 0, 0},
     {-250, 0, 1}},
    {"only x wraps", 500, 0, -250, 0, {260, 900, 1}, {-240, -100, 0}, {0, 1000, 1}, {-240, 900, 1}},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const CyclicCase& c, std::ostream* os) { *os << c.name; }

class CyclicWorld : public ::testing::TestWithParam<CyclicCase>
{
protected:
    void SetUp() override
    {
        // Comes before the assignments, which would otherwise already have replaced the values to
        // be kept.
        programWide.take();
        const CyclicCase& c = GetParam();
        worldPeriodX = c.periodX;
        worldPeriodY = c.periodY;
        worldOriginX = c.originX;
        worldOriginY = c.originY;
    }
    void TearDown() override { programWide.restore(); }

    ProgramWideValues programWide;
};

TEST_P(CyclicWorld, DifferenceDistanceAndWrapFollowThePeriods)
{
    const CyclicCase& c = GetParam();
    const osg::Vec3d d = cyclicDifference(c.a, c.b);
    // Exact comparison, but == takes 0.0 and -0.0 as equal; the signs of zeros are left to the
    // remainder test below.
    EXPECT_EQ(d.x(), c.difference.x());
    EXPECT_EQ(d.y(), c.difference.y());
    EXPECT_EQ(d.z(), c.difference.z());
    EXPECT_EQ(cyclicDistance2(c.a, c.b), c.difference.length2());
    const osg::Vec3d w = cyclicWrap(c.a);
    EXPECT_EQ(w.x(), c.wrappedA.x());
    EXPECT_EQ(w.y(), c.wrappedA.y());
    EXPECT_EQ(w.z(), c.wrappedA.z());
}

INSTANTIATE_TEST_SUITE_P(Cases, CyclicWorld, ::testing::ValuesIn(cyclicCases),
                         [](const ::testing::TestParamInfo<CyclicCase>& info) {
                             // Test names can't hold the spaces and punctuation of the row names,
                             // so the index serves; inserting a row renumbers those after it.
                             return "Case" + std::to_string(info.index);
                         });

TEST(CyclicDifference, IsTheRemainderToTheBitAroundEveryTurningPointOfTheQuotient)
{
    // Half a period, a whole one, one and a half (a tie that rounds to 2) and beyond, just
    // below, at and just above each, either sign; the sign of a zero counts.
    worldPeriodX = 500.0;
    worldPeriodY = 0.3;  // not a power of two times an integer: inexact halves and sums
    std::vector<double> differences;
    for (double turn : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 7.5})
        for (double period : {worldPeriodX, worldPeriodY}) {
            const double d = turn * period;
            for (double x : {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300)}) {
                differences.push_back(x);
                differences.push_back(-x);
            }
        }
    differences.push_back(std::numeric_limits<double>::infinity());
    differences.push_back(std::numeric_limits<double>::quiet_NaN());
    for (double d : differences) {
        // Subtracting +0.0 changes no d, not even -0.0, so the expected values can be computed
        // from d itself.
        const osg::Vec3d r = cyclicDifference(osg::Vec3d(d, d, d), osg::Vec3d(0.0, 0.0, 0.0));
        const double expectedX = std::remainder(d, worldPeriodX);
        const double expectedY = std::remainder(d, worldPeriodY);
        // NaN equals nothing, itself included, so EXPECT_EQ would fail here. With both periods
        // nonzero, an infinite or NaN d makes both remainders NaN, and testing one is enough.
        if (std::isnan(expectedX)) {
            EXPECT_TRUE(std::isnan(r.x()) && std::isnan(r.y())) << d;
            continue;
        }
        EXPECT_EQ(r.x(), expectedX) << d;
        // A zero remainder takes the sign of d: remainder(-500, 500) is -0.0, which the comparison
        // above can't tell from 0.0.
        EXPECT_EQ(std::signbit(r.x()), std::signbit(expectedX)) << d;
        EXPECT_EQ(r.y(), expectedY) << d;
        EXPECT_EQ(std::signbit(r.y()), std::signbit(expectedY)) << d;
    }
    worldPeriodX = worldPeriodY = 0.0;
}

// Sees the globals as they are at that moment, so a test that ran earlier in the same process must
// have put back what it changed.
TEST(ProgramSettings, StartWithTheirDocumentedValues)
{
    EXPECT_FALSE(batchMode);
    EXPECT_EQ(simulator, nullptr);
    EXPECT_EQ(viewer, nullptr);
    EXPECT_EQ(gravity.load(), 0.0);
    EXPECT_EQ(windowX, 240);
    EXPECT_EQ(windowY, 212);
    EXPECT_EQ(windowWidth, 800);
    EXPECT_EQ(windowHeight, 600);
    EXPECT_EQ(integrationTimeStep, 0.04);
    EXPECT_EQ(aiTimeStep, 0.15);
    EXPECT_EQ(sporeCloudTimeStep, 0.3);
}

}  // namespace
