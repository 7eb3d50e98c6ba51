// The launcher script ./Zentravol.sh, run through the shell.
#pragma once

constexpr int KOMUT_SIZE = 255;   // bytes of the command buffer komut
constexpr const char *SHELL_PATH = "/bin/sh";

// A script run in the foreground (not " &") that has not ended after SCRIPT_LIMIT_S is ended
// with its process group: SIGTERM, then SIGKILL after SCRIPT_KILL_WAIT_MS to what is left, and
// SCRIPT_LIMIT_TEXT on standard error; the menu goes on as after a failed script. A close
// request that comes meanwhile ends it the same way at once (SCRIPT_CLOSE_TEXT), and the menu
// then closes as the loop would (status 0).
constexpr int SCRIPT_LIMIT_S = 60;
constexpr int SCRIPT_KILL_WAIT_MS = 2000;
constexpr int SCRIPT_POLL_MS = 50;   // how often the wait looks for a close request
constexpr const char *SCRIPT_LIMIT_TEXT = "zentravol-menu: %s: still running after %d s; ended\n";
constexpr const char *SCRIPT_CLOSE_TEXT = "zentravol-menu: %s: ended for the close request\n";

// The command last handed to the shell.
extern char komut[KOMUT_SIZE];

// Copy a fixed command text into komut and hand it to the shell; returns when the shell has
// ended (at once for a command ending in " &"). The result is not looked at.
//
// The shell runs as system() would run it (sh -c komut, waited for, its status returned by
// runShell) but in a process group of its own, holding the terminal while it runs, with every
// signal at its default and none blocked: a script's `kill 0` ends the script's own work and
// never the menu, and the menu's ignored SIGPIPE is not passed on. An ending signal (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT) that reaches the menu meanwhile is passed to the script's group by
// the display layer (NxSetScriptGroup), and then ends the menu as it would at any other time.
void runMenuScript(const char *command);
int runShell(const char *command);
