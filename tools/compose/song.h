#pragma once

#include "pattern.h"

// The whole piece: instruments in their slots, one pattern per order.
song compose_song();
