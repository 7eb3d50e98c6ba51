// The menu's view of the display: the operations, types and values of the display layer.
// A build against another library offering the same operations changes this file alone.
#pragma once

#include "nx.h"
