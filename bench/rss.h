// What a benchmark reads of its own process.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

// The resident set, in kB.
inline long rss_kb() {
    FILE *f = fopen("/proc/self/statm", "re");
    if (!f) return 0;
    long size = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The resident set by mapping, largest first, those of at least least_kb: "name kB" lines
// (anonymous memory as [anon], the heap as [heap]), summed over the mappings of one name;
// with ZV_BENCH_RSS_EACH set, each anonymous mapping apart, named by its size.
inline std::vector<std::pair<std::string, long>> rss_by_mapping(long least_kb) {
    std::map<std::string, long> kb;
    FILE *f = fopen("/proc/self/smaps", "re");
    if (!f) return {};
    char line[512];
    std::string name;
    while (fgets(line, sizeof line, f)) {
        unsigned long a, b;
        char perms[8];
        int used = 0;
        if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &a, &b, perms, &used) == 3 && used > 0) {
            name = line + used;
            while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
            if (name.empty()) name = "[anon]";
            if (name == "[anon]" && getenv("ZV_BENCH_RSS_EACH")) name += " " + std::to_string((b - a) / 1024) + " kB";
            continue;
        }
        long v;
        if (sscanf(line, "Rss: %ld kB", &v) == 1) kb[name] += v;
    }
    fclose(f);
    std::vector<std::pair<std::string, long>> out;
    for (auto &e : kb)
        if (e.second >= least_kb) out.push_back(e);
    std::sort(out.begin(), out.end(), [](const auto &x, const auto &y) { return x.second > y.second; });
    return out;
}
