// The desktop backends: a window on a desktop's display server.
#pragma once

#include "base/backend.h"

#if NX_WITH_X11
extern const NxBackend nx_backend_x11;       // an X11 window, through xcb
#endif
#ifdef NX_HAVE_WAYLAND
extern const NxBackend nx_backend_wayland;   // a Wayland compositor: xdg-shell, wl_shm
#endif
