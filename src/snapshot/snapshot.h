// The picture slot, the snapshot picture and the webcam refresh.
#pragma once

#include "display/display.h"

constexpr const char *SNAPSHOT_FILE = "/PLUGINS/WebCamHttp/WebCam/SpcaPict.jpg";
constexpr const char *WEBCAM_COMMAND = "./Zentravol.sh menu0";   // runs to its end

// Where the snapshot picture is drawn, scaled to fill (window coordinates).
constexpr int SNAPSHOT_X = 550;
constexpr int SNAPSHOT_Y = 75;
constexpr int SNAPSHOT_W = 300;
constexpr int SNAPSHOT_H = 200;

extern GR_IMAGE_ID Menu_Resim;   // the picture slot; 0 when nothing could be loaded

void ResimYukle();    // load row 1 of menuResim into Menu_Resim
void ResimHafiza();   // release Menu_Resim
void Resim_Init();    // the same load as ResimYukle

void Goster();        // the snapshot picture, once, into its frame
void ResimAl();       // one webcam refresh: the menu0 script, then Goster's steps
