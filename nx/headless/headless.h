// The headless backend: shows nothing, for tests (testing.h is what they may ask of it).
#pragma once

#include "base/backend.h"

extern const NxBackend nx_backend_headless;
