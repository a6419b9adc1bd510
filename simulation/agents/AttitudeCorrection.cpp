/*
 * Gives the strategy interface's virtual destructor its single out-of-line definition.
 */
#include "agents/AttitudeCorrection.h"

AttitudeCorrection::~AttitudeCorrection() = default;
