#pragma once
// The five wiringPi calls the project uses, from the real library on a Raspberry Pi or from
// the simulated board (wiringPiTesting) everywhere else. The build chooses the back end.

#ifdef TILTOR_GPIO_SIMULATED
#include "utility/wiringPiTesting.h"
#else
#include <mcp23017.h>
#include <wiringPi.h>
#endif
