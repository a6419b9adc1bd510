#pragma once
// The colour and the colour name of each species: the colour of its agents' bodies, of
// its genomes' scent in the drawn spore cloud and of its line in the population graph;
// the name labels its entry in the per-species population line.
//
// Species 1 to 8 have fixed colours (blue, red, green, magenta, cyan, yellow, white,
// dark); every other number, 0 and negative ones included, gets a colour computed from
// the number and the name "color" followed by the number.

#include <string>

#include <osg/Vec4>

// Alpha is always 1.
osg::Vec4 speciesColour(int species);

std::string speciesColourName(int species);
