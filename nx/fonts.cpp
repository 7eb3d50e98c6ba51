// Placeholder until the FreeType fonts land.
#include "internal.h"
// Every font call is accepted and has no effect: creating a font gives 0, the value for no handle,
// and text draws nothing.
GR_FONT_ID GrCreateFont(const char *, GR_COORD, GR_LOGFONT *) { return 0; }
void GrSetFontAttr(GR_FONT_ID, GR_FONTATTR, GR_FONTATTR) {}
void GrDestroyFont(GR_FONT_ID) {}
void GrSetGCFont(GR_GC_ID, GR_FONT_ID) {}
void GrText(GR_WINDOW_ID, GR_GC_ID, GR_COORD, GR_COORD, const void *, GR_COUNT, GR_TEXTFLAGS) {}
int nx_fonts_live() { return 0; }
void nx_fonts_close() {}
