// The launcher script ./Zentravol.sh, run through the shell.
#pragma once

constexpr int KOMUT_SIZE = 255;   // bytes of the command buffer komut
constexpr const char *SHELL_PATH = "/bin/sh";

// The command last handed to the shell.
extern char komut[KOMUT_SIZE];

// Copy a fixed command text into komut and hand it to the shell; returns when the shell has
// ended (at once for a command ending in " &"). The result is not looked at.
//
// The shell runs as system() would run it (sh -c komut, waited for, its status returned by
// runShell) but in a process group of its own, holding the terminal while it runs, with every
// signal at its default and none blocked: a script's `kill 0` ends the script's own work and
// never the menu, and the menu's ignored SIGPIPE is not passed on. An ending signal (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT) that reaches the menu meanwhile is passed to the script's group,
// and then ends the menu as it would at any other time.
void runMenuScript(const char *command);
int runShell(const char *command);
