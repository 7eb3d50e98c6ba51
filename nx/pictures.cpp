// Placeholder until the picture loaders land.
#include "internal.h"
GR_IMAGE_ID GrLoadImageFromFile(const char *, int) { return 0; }
void GrDrawImageToFit(GR_WINDOW_ID, GR_GC_ID, GR_COORD, GR_COORD, GR_SIZE, GR_SIZE, GR_IMAGE_ID) {}
void GrFreeImage(GR_IMAGE_ID) {}
int nx_pictures_live() { return 0; }
void nx_pictures_close() {}
