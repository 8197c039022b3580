// Marks the definitions of the 38 functions of halvex.h as exported; the
// library is built with hidden visibility and a version script.
#pragma once

#include "halvex/halvex.h"

#define HX_EXPORT extern "C" __attribute__((visibility("default")))
