// What a benchmark reads of its own process.
#pragma once

#include <cstdio>
#include <unistd.h>

// The resident set, in kB.
inline long rss_kb() {
    FILE *f = fopen("/proc/self/statm", "re");
    if (!f) return 0;
    long size = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
