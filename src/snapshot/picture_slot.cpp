#include "snapshot/snapshot.h"

#include "files/files.h"

GR_IMAGE_ID Menu_Resim;

void ResimYukle() { Menu_Resim = GrLoadImageFromFile(menuResim[1], 0); }

// The slot keeps the released handle: every caller loads at once after this.
void ResimHafiza() { GrFreeImage(Menu_Resim); }

void Resim_Init() { ResimYukle(); }
