/*
 * Supplies a process function that does nothing and leaves out untouched.
 */
#include "mixer/sdfx_unit.h"

void sdfx_nothing(sdfx_unit*, const float*, float*, int, int, int) {}
