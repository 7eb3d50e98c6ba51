// Placeholder until the SDL2 window backend lands.
#include "backend.h"
static int sdl_open(int *, int *) { return -1; }
static void sdl_present(const uint32_t *, int, int, int, int, int) {}
static int sdl_next_input(NxInput *, int) { return 0; }
static void sdl_close() {}
const NxBackend nx_backend_sdl = {"sdl", sdl_open, sdl_present, sdl_next_input, sdl_close};
