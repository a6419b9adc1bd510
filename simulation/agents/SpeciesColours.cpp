/*
 * Derives a species' colour and label from its number alone, so repeated calls agree. Both
 * functions share one range test and therefore switch from the table to computed values at the
 * same number.
 */
#include "agents/SpeciesColours.h"

#include <cmath>

namespace {

struct NamedColour
{
    float red, green, blue;
    const char* name;
};

// Species 1 to 8.
const NamedColour namedColours[] = {
    {0.0f, 0.0f, 1.0f, "blue"},    {1.0f, 0.0f, 0.0f, "red"},     {0.0f, 1.0f, 0.0f, "green"},
    {1.0f, 0.0f, 1.0f, "magenta"}, {0.0f, 1.0f, 1.0f, "cyan"},    {1.0f, 1.0f, 0.0f, "yellow"},
    {1.0f, 1.0f, 1.0f, "white"},   {0.05f, 0.05f, 0.05f, "dark"},
};
const int namedCount = static_cast<int>(sizeof(namedColours) / sizeof(namedColours[0]));

bool isNamed(int species) { return species >= 1 && species <= namedCount; }

}  // namespace

osg::Vec4 speciesColour(int species)
{
    if (isNamed(species)) {
        const NamedColour& c = namedColours[species - 1];
        return osg::Vec4(c.red, c.green, c.blue, 1.0f);
    }
    // Spread over the colour cube by the number taken as an angle in radians; computed in
    // double, stored in single precision.
    const double n = species;
    const double red = 0.5 + 0.5 * std::sin(n);
    // The factor 10 inside tanh pushes green close to 0 or 1 for most angles. Species 9 has sine
    // 0.412 and cosine -0.911, so tanh(-3.75) is about -0.999 and green falls below 0.001.
    const double green = 0.5 + 0.5 * std::tanh(10.0 * std::sin(n) * std::cos(n));
    const double blue = 0.5 + 0.5 * std::cos(n);
    return osg::Vec4(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), 1.0f);
}

std::string speciesColourName(int species)
{
    if (isNamed(species)) return namedColours[species - 1].name;
    return "color" + std::to_string(species);
}
