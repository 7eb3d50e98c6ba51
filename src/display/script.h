// The launcher script ./Zentravol.sh, run through the shell.
#pragma once

constexpr int KOMUT_SIZE = 255;   // bytes of the command buffer komut

// The command last handed to the shell.
extern char komut[KOMUT_SIZE];

// Copy a fixed command text into komut and hand it to the shell; returns when the shell has
// ended (at once for a command ending in " &"). The result is not looked at.
void runMenuScript(const char *command);
