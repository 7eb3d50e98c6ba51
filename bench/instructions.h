// Instruction counts beside the timings. Run a benchmark program with --instructions under a
// counter: each case is done once to warm up, then REPS times between the counter's start and
// its stop, so each count holds REPS calls of one case and nothing else. Without a counter the
// calls just run.
//
// Two counters read these marks. valgrind's callgrind (x86-64, bench/instructions.sh and
// bench/box-cost.py): its counters are zeroed before the calls and dumped after them under the
// case's name. qemu-user (an ARM build, bench/box-cost.py --emulator): the marks are two
// faccessat calls on /zv-count/begin/NAME and /zv-count/end/NAME that its system-call log shows
// among the instructions it logs one by one.
//
// ZV_COUNT_REPS sets REPS (default 20); ZV_COUNT_ONLY, a list of case names separated by
// commas, leaves every other case out.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

constexpr int INSTRUCTION_REPS = 20;
constexpr const char *INSTRUCTIONS_FLAG = "--instructions";
constexpr const char *COUNT_MARK_DIR = "/zv-count/";

inline bool instructions_wanted(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], INSTRUCTIONS_FLAG) == 0) return true;
    return false;
}

inline int instruction_reps() {
    const char *r = getenv("ZV_COUNT_REPS");
    int n = r ? atoi(r) : 0;
    return n > 0 ? n : INSTRUCTION_REPS;
}

inline bool instructions_case_wanted(const char *name) {
    const char *only = getenv("ZV_COUNT_ONLY");
    if (!only || !*only) return true;
    std::string list = std::string(",") + only + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
}

// Whether any case whose name holds part is wanted (to skip the set-up of the others).
inline bool instructions_any_wanted(const std::string &part) {
    const char *only = getenv("ZV_COUNT_ONLY");
    return !only || !*only || strstr(only, part.c_str()) != nullptr;
}

// A mark for the emulator's log: a file that does not exist, named after the case.
inline void count_mark(const char *which, const char *name) {
    std::string path = std::string(COUNT_MARK_DIR) + which + "/" + name;
    (void)!access(path.c_str(), F_OK);
}

// One count named name; a name ending in ".floor" is the floor of the case of the same stem.
template <class F> void count_instructions(const char *name, F &&work) {
    if (!instructions_case_wanted(name)) return;
    int reps = instruction_reps();
    work();
    count_mark("begin", name);
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < reps; i++) work();
    CALLGRIND_DUMP_STATS_AT(name);
    count_mark("end", name);
}

// The main of a program with no set-up of its own: with --instructions the counts count_all
// makes, otherwise the timings, with the benchmark library's options from the command line.
inline int run_counts_or_timings(int argc, char **argv, void (*count_all)()) {
    if (instructions_wanted(argc, argv)) {
        count_all();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
