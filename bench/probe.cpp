/*
 * Turns a command line into a list of programs, starts and ends them as child processes, and
 * prints their figures as a Markdown table. parse_options fills an Options whose Program entries
 * hold both a command and its samples. A probe passes an entry to start_program, stores times
 * through add, calls read_memory while the process still runs, then end_program; print_table
 * summarises the samples last. Parent and child both read time through now_ms, so probe_clock has
 * to be chosen before the first start and kept.
 */
#include "probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr int END_WAIT_MS = 3000;
constexpr int LINE_BYTES = 256;
constexpr double KIB_PER_MIB = 1024.0;
constexpr const char *NULL_DEVICE = "/dev/null";
constexpr const char *MEMORY_FILE = "/proc/%d/smaps_rollup";
constexpr const char *DEFAULT_PATH = "/usr/bin";

clockid_t probe_clock = CLOCK_MONOTONIC;
static double *exec_clock;               // shared with the child: its clock before the exec
static const char *probe_name = "probe";

double now_ms() {
  timespec t;
  clock_gettime(probe_clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void die(const char *what) {
  fprintf(stderr, "%s: %s\n", probe_name, what);
  exit(1);
}

static void usage() {
  fprintf(stderr, "usage: %s [-r ROUNDS] [-k KEYS] [-R LABEL] @LABEL [<FILE] [NAME=VALUE]... "
                  "CMD [ARG]... [@LABEL ...]\n", probe_name);
  exit(2);
}

// A command containing a slash is taken as it stands; otherwise the first executable match wins.
// With PATH "/bin:/usr/bin", "foo" is tried as /bin/foo, then /usr/bin/foo.
static void find_on_path(Program *p) {
  const char *cmd = p->argv[0];
  if (strchr(cmd, '/')) {
    snprintf(p->path, sizeof p->path, "%s", cmd);
    return;
  }
  const char *path = getenv("PATH");
  for (const char *dir = path ? path : DEFAULT_PATH; *dir;) {
    const char *end = strchrnul(dir, ':');
    snprintf(p->path, sizeof p->path, "%.*s/%s", static_cast<int>(end - dir), dir, cmd);
    if (access(p->path, X_OK) == 0) return;
    // Step over the colon, or stay on the terminating null so that the loop ends.
    dir = *end ? end + 1 : end;
  }
  fprintf(stderr, "%s: %s is not on PATH\n", probe_name, cmd);
  exit(1);
}

Options parse_options(int argc, char **argv, const char *name) {
  probe_name = name;
  // Static storage starts zeroed, which the code relies on: count, ref and the sample counts start
  // empty, and the spare last slots of env and argv stay null as terminators.
  static Options o;
  o.rounds = 10;
  o.keys = 5;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i += 2) {
    if (i + 1 >= argc) usage();
    if (!strcmp(argv[i], "-r")) o.rounds = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "-k")) o.keys = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "-R")) o.ref = argv[i + 1];
    else usage();
  }
  if (o.rounds < 1 || o.keys < 0 || i >= argc || argv[i][0] != '@') usage();
  while (i < argc) {
    if (o.count == MAX_PROGRAMS) die("too many programs");
    Program *p = &o.programs[o.count++];
    p->label = argv[i++] + 1;
    int envs = 0, args = 0;
    for (; i < argc && argv[i][0] == '<'; i++) p->input = argv[i] + 1;
    // Only words before the command count as variables: "@a <in X=1 cmd y=2" gives input "in", env
    // X=1 and argv "cmd", "y=2".
    for (; i < argc && strchr(argv[i], '=') && argv[i][0] != '@'; i++) {
      if (envs == MAX_ENV) die("too many variables");
      p->env[envs++] = argv[i];
    }
    for (; i < argc && argv[i][0] != '@'; i++) {
      if (args == MAX_ARGS) die("too many arguments");
      p->argv[args++] = argv[i];
    }
    if (!args) usage();
    find_on_path(p);
  }
  return o;
}

// Once MAX_SAMPLES values are held, further ones are dropped silently.
void add(Samples *s, double v) {
  if (s->n < MAX_SAMPLES) s->v[s->n++] = v;
}

// Sorts a copy, so the samples keep their order. An even count averages the middle two: 8, 1, 4, 2
// gives 3. No samples give 0.
double median(const Samples *s) {
  static double sorted[MAX_SAMPLES];
  if (!s->n) return 0;
  std::copy(s->v, s->v + s->n, sorted);
  std::sort(sorted, sorted + s->n);
  return s->n % 2 ? sorted[s->n / 2] : (sorted[s->n / 2 - 1] + sorted[s->n / 2]) / 2;
}

static double lowest(const Samples *s) { return s->n ? *std::min_element(s->v, s->v + s->n) : 0; }
static double highest(const Samples *s) { return s->n ? *std::max_element(s->v, s->v + s->n) : 0; }

pid_t start_program(const Program *p, double *started, int err_fd) {
  // The page is mapped once and reused by later starts. It must be shared: after fork, a write to
  // ordinary memory would stay in the child.
  if (!exec_clock) {
    void *page = mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) die("no shared page for the clock");
    exec_clock = static_cast<double *>(page);
  }
  *exec_clock = 0;
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    // The child leads its own process group, so end_program can signal its descendants through the
    // negative pid.
    setpgid(0, 0);
    int in = open(p->input ? p->input : NULL_DEVICE, O_RDONLY);
    int null = open(NULL_DEVICE, O_WRONLY);
    if (in < 0 || null < 0) _exit(127);
    dup2(in, 0);
    dup2(null, 1);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    for (int e = 0; p->env[e]; e++) putenv(const_cast<char *>(p->env[e]));
    *exec_clock = now_ms();
    execv(p->path, const_cast<char *const *>(p->argv));
    _exit(127);
  }
  // The child's clock is written before its exec; the exec (or its failure) follows at once.
  while (*exec_clock == 0 && alive(pid)) sched_yield();
  *started = *exec_clock ? *exec_clock : now_ms();
  return pid;
}

// waitpid gives 0 only while the child runs. A call that finds it ended also reaps it, so later
// calls get an error and still answer false.
bool alive(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == 0;
}

void end_program(pid_t pid) {
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  for (int waited = 0; waited < END_WAIT_MS; waited += 5) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    // ECHILD means the child was already reaped, for instance by alive.
    if (r == pid || (r < 0 && errno == ECHILD)) {
      kill(-pid, SIGKILL);            // whatever it started
      return;
    }
    usleep(5000);
  }
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// If the file cannot be opened, no sample is added.
void read_memory(pid_t pid, Program *p) {
  char path[LINE_BYTES], line[LINE_BYTES];
  snprintf(path, sizeof path, MEMORY_FILE, static_cast<int>(pid));
  FILE *f = fopen(path, "r");
  if (!f) return;
  long kb;
  while (fgets(line, sizeof line, f)) {
    // The colon in each pattern keeps longer field names such as Pss_Anon from matching.
    if (sscanf(line, "Rss: %ld", &kb) == 1) add(&p->rss_kb, kb);
    else if (sscanf(line, "Pss: %ld", &kb) == 1) add(&p->pss_kb, kb);
  }
  fclose(f);
}

// A reference without a first-frame sample is passed over, and the ratio columns then show "-".
static const Program *find_ref(const Options *o) {
  for (int i = 0; o->ref && i < o->count; i++)
    if (!strcmp(o->programs[i].label, o->ref) && o->programs[i].first.n) return &o->programs[i];
  return nullptr;
}

static void cell(const Samples *s, int digits) {
  if (!s->n) printf(" - |");
  else printf(" %.*f (%.*f-%.*f) |", digits, median(s), digits, lowest(s), digits, highest(s));
}

// A median of 30 against a reference of 20 prints 1.50; a missing or zero reference prints "-"
// instead of dividing.
static void ratio(const Samples *s, const Samples *ref) {
  double m = ref ? median(ref) : 0;
  if (!s->n || m <= 0) printf(" - |");
  else printf(" %.2f |", median(s) / m);
}

void print_table(const Options *o, const char *start_name, const char *key_name) {
  const Program *ref = find_ref(o);
  const char *rl = ref ? ref->label : "-";
  bool draws = false;
  // One program with frame counts is enough to add the last column, so heading, rule and rows all
  // test the same flag.
  for (int i = 0; i < o->count; i++) draws |= o->programs[i].draws.n > 0;
  printf("| program | %s, ms | x %s | first %s, ms | later keys, ms | x %s | RSS / PSS, MiB |%s\n",
         start_name, rl, key_name, rl, draws ? " frames at start |" : "");
  printf("|---|---:|---:|---:|---:|---:|---:|%s\n", draws ? "---:|" : "");
  for (int i = 0; i < o->count; i++) {
    const Program *p = &o->programs[i];
    if (!p->first.n) {
      printf("| %s | showed nothing |\n", p->label);
      continue;
    }
    printf("| %s |", p->label);
    cell(&p->first, 1);
    ratio(&p->first, ref ? &ref->first : nullptr);
    cell(&p->key1, 2);
    cell(&p->key, 2);
    ratio(&p->key, ref ? &ref->key : nullptr);
    printf(" %.1f / %.1f |", median(&p->rss_kb) / KIB_PER_MIB, median(&p->pss_kb) / KIB_PER_MIB);
    if (draws) cell(&p->draws, 0);
    printf("\n");
  }
}
