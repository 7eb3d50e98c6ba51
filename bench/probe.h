// What the two launcher probes (probe_x11, probe_wayland) share: the programs to run and their
// figures, the start with the clock read just before the exec, the end, memory, the table.
#pragma once

#include <sys/types.h>
#include <time.h>

constexpr int MAX_PROGRAMS = 16;
constexpr int MAX_ARGS = 32;
constexpr int MAX_ENV = 8;
constexpr int MAX_SAMPLES = 4096;
constexpr int PATH_BYTES = 4096;

struct Samples {
  double v[MAX_SAMPLES];
  int n;
};

struct Program {
  const char *label;
  const char *input;                   // its standard input, or null for /dev/null
  const char *env[MAX_ENV + 1];        // NAME=VALUE added to its environment
  const char *argv[MAX_ARGS + 1];
  char path[PATH_BYTES];               // argv[0] found on PATH
  Samples first, key1, key;            // exec to first frame; the first key after it; the rest
  Samples rss_kb, pss_kb, draws;       // memory after the start; frames shown while starting
};

struct Options {
  int rounds, keys, count;
  const char *ref;                     // the label the ratios are against, or null
  Program programs[MAX_PROGRAMS];
};

// The clock every time is read on (CLOCK_MONOTONIC unless a probe needs another), in ms.
extern clockid_t probe_clock;
double now_ms();

[[noreturn]] void die(const char *what);
Options parse_options(int argc, char **argv, const char *name);
void add(Samples *s, double v);
double median(const Samples *s);

// Starts p with stderr on err_fd (-1: /dev/null); *started is the clock read in the child just
// before its exec.
pid_t start_program(const Program *p, double *started, int err_fd = -1);
bool alive(pid_t pid);
void end_program(pid_t pid);
void read_memory(pid_t pid, Program *p);

void print_table(const Options *o, const char *start_name, const char *key_name);
