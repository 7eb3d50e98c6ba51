// Instruction counts beside the timings. Run a benchmark program with --instructions under
// callgrind (bench/instructions.sh does): each case is done once to warm up, then REPS times
// between a zeroing and a dump of callgrind's counters, so each dump holds REPS calls of one
// case and nothing else. Without valgrind the calls just run.
#pragma once

#include <cstring>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

constexpr int INSTRUCTION_REPS = 20;
constexpr const char *INSTRUCTIONS_FLAG = "--instructions";

inline bool instructions_wanted(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], INSTRUCTIONS_FLAG) == 0) return true;
    return false;
}

// One dump named name; a name ending in ".floor" is the floor of the case of the same stem.
template <class F> void count_instructions(const char *name, F &&work) {
    work();
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < INSTRUCTION_REPS; i++) work();
    CALLGRIND_DUMP_STATS_AT(name);
}
