/*
 * Pins the mapping from species number to colour and name: 1 to 8 come from a fixed table, and the
 * other numbers tried get a colour computed from the number as an angle in radians, with a name
 * built from its digits. Colours are compared exactly, so the expected values are computed in
 * double and narrowed to float last.
 */
#include "agents/SpeciesColours.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(SpeciesColours, TheEightNamedSpeciesHaveTheirFixedColoursAndNames)
{
    struct Case
    {
        int species;
        osg::Vec4 colour;
        const char* name;
    };
    const Case cases[] = {
        {1, {0.0f, 0.0f, 1.0f, 1.0f}, "blue"},  {2, {1.0f, 0.0f, 0.0f, 1.0f}, "red"},
        {3, {0.0f, 1.0f, 0.0f, 1.0f}, "green"}, {4, {1.0f, 0.0f, 1.0f, 1.0f}, "magenta"},
        {5, {0.0f, 1.0f, 1.0f, 1.0f}, "cyan"},  {6, {1.0f, 1.0f, 0.0f, 1.0f}, "yellow"},
        {7, {1.0f, 1.0f, 1.0f, 1.0f}, "white"}, {8, {0.05f, 0.05f, 0.05f, 1.0f}, "dark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.species);
        EXPECT_EQ(speciesColour(c.species), c.colour);
        EXPECT_EQ(speciesColourName(c.species), c.name);
    }
}

TEST(SpeciesColours, OtherNumbersAreColouredFromTheNumberAsAnAngle)
{
    // Covers both edges of the named range, 9 and 0, and negative numbers; -8 must not be taken
    // for the named species 8.
    const int numbers[] = {9, 0, -1, -8, 1000};
    for (int n : numbers) {
        SCOPED_TRACE(n);
        const double a = n;
        const osg::Vec4 expected(static_cast<float>(0.5 + 0.5 * std::sin(a)),
                                 static_cast<float>(0.5 + 0.5 * std::tanh(10.0 * std::sin(a) * std::cos(a))),
                                 static_cast<float>(0.5 + 0.5 * std::cos(a)), 1.0f);
        EXPECT_EQ(speciesColour(n), expected);
        EXPECT_EQ(speciesColourName(n), "color" + std::to_string(n));
    }
    EXPECT_EQ(speciesColourName(-8), "color-8");
    // Species 0 is not blue: sin 0 = 0, tanh 0 = 0, cos 0 = 1.
    EXPECT_EQ(speciesColour(0), osg::Vec4(0.5f, 0.5f, 1.0f, 1.0f));
}

}  // namespace
