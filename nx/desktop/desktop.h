// The desktop backends: a window on a desktop's display server.
#pragma once

#include "base/backend.h"

#if NX_WITH_SDL
extern const NxBackend nx_backend_sdl;       // X11, through SDL2
#endif
#ifdef NX_HAVE_WAYLAND
extern const NxBackend nx_backend_wayland;   // a Wayland compositor: xdg-shell, wl_shm
#endif
