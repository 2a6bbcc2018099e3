/* libtrevo inside a host process. Usage:
 *   host_loop SIMULATOR loop RUNS   RUNS runs of five problems in turn (a line fit, a quadratic of
 *                                   two inputs, a problem refused for bad input, a simulated
 *                                   problem, one with output bounds that runs the optimizer
 *                                   program), trv_c_init between them; asserts that the working
 *                                   directory never changes (a second thread watches it during
 *                                   the runs), that every scratch directory is gone after its run,
 *                                   that each problem gets the same model every time, and that
 *                                   open descriptors, threads and (unless NO_RSS_BOUND is set)
 *                                   resident memory stay flat; prints the models ("model K: ...").
 *   host_loop SIMULATOR one K       problem K once in this process; prints its model.
 *   host_loop SIMULATOR fault       with LAPACK's SVD reporting an illegal argument (LD_PRELOAD):
 *                                   a simulated problem whose sampling meets the fatal error ends
 *                                   with a code, and the next problem runs normally.
 * Exit status 0 when every expectation held. */
#define _GNU_SOURCE
#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <trevo/trevo.h>

enum { kProblems = 5, kBadInput = 2, kSimulated = 3, kBounded = 4, kText = 4096 };

static int failures = 0;
static const char* simulator = "";
static char start_dir[kText];
static int watching = 1;
static int cwd_changes = 0;

static void expect(int ok, const char* what, int run) {
  if (!ok) {
    fprintf(stderr, "host_loop: run %d: %s\n", run, what);
    ++failures;
  }
}

/* ---- Figures of the process ---- */

static long status_field(const char* name) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long value = -1;
  const size_t n = strlen(name);
  while (f && fgets(line, sizeof line, f)) {
    if (strncmp(line, name, n) == 0 && line[n] == ':') value = strtol(line + n + 1, NULL, 10);
  }
  if (f) fclose(f);
  return value;
}

static int open_descriptors(void) {
  DIR* d = opendir("/proc/self/fd");
  int count = 0;
  if (!d) return -1;
  while (readdir(d)) ++count;
  closedir(d);
  return count - 3; /* ".", ".." and the directory's own descriptor */
}

struct Figures {
  long rss_kb, threads;
  int fds;
};

static struct Figures figures(void) {
  struct Figures f = {status_field("VmRSS"), status_field("Threads"), open_descriptors()};
  return f;
}

/* ---- The watcher of the working directory ---- */

static void* watch_cwd(void* unused) {
  (void)unused;
  char now[kText];
  while (__atomic_load_n(&watching, __ATOMIC_RELAXED)) {
    if (!getcwd(now, sizeof now) || strcmp(now, start_dir) != 0) __atomic_add_fetch(&cwd_changes, 1, __ATOMIC_RELAXED);
    usleep(200);
  }
  return NULL;
}

/* ---- The problems ---- */

static int set_line(void) {
  static const double data[] = {0, 1, 1, 3, 2, 5, 3, 7, 4, 9};
  static const double xmin[] = {0}, xmax[] = {4};
  const int ndata = 10, one = 1;
  return trv_c_setint("ninputs", 1) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 5) |
         trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", xmin, &one) |
         trv_c_setrealvec("xmax", xmax, &one) | trv_c_setrealvec("data", data, &ndata) |
         trv_c_setlabel("xlabels", "x") | trv_c_setlabel("zlabels", "z") | trv_c_setstring("scratchin", "host.scr");
}

static int set_quadratic(void) {
  double data[36];
  static const double xmin[] = {0, 0}, xmax[] = {3, 3};
  const int ndata = 36, two = 2, one = 1;
  const double power = 2;
  for (int i = 0; i < 12; ++i) {
    const double x1 = (i % 4) * 1.0, x2 = (i / 4) * 1.5;
    data[3 * i] = x1;
    data[3 * i + 1] = x2;
    data[3 * i + 2] = 1 + x1 * x1 - 3 * x2;
  }
  return trv_c_setint("ninputs", 2) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 12) |
         trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", xmin, &two) | trv_c_setrealvec("xmax", xmax, &two) |
         trv_c_setint("mono", 1) | trv_c_setrealvec("monomialpower", &power, &one) |
         trv_c_setrealvec("data", data, &ndata);
}

/* xmax below xmin: the run ends with the code for it. */
static int set_bad_input(void) {
  static const double data[] = {0, 1, 1, 3, 2, 5};
  static const double xmin[] = {2}, xmax[] = {1};
  const int ndata = 6, one = 1;
  return trv_c_setint("ninputs", 1) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 3) |
         trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", xmin, &one) |
         trv_c_setrealvec("xmax", xmax, &one) | trv_c_setrealvec("data", data, &ndata);
}

static int set_simulated(int initial, int iterations) {
  static const double xmin[] = {0, 0}, xmax[] = {2, 2};
  const int two = 2, one = 1;
  const double power = 2;
  return trv_c_setint("ninputs", 2) | trv_c_setint("noutputs", 1) | trv_c_setrealvec("xmin", xmin, &two) |
         trv_c_setrealvec("xmax", xmax, &two) | trv_c_setint("mono", 1) |
         trv_c_setrealvec("monomialpower", &power, &one) | trv_c_setstring("simulator", simulator) |
         trv_c_setint("initialpoints", initial) | trv_c_setint("maxpoints", 4) |
         trv_c_setint("maxiter", iterations) | trv_c_setstring("scratchin", "sim.scr");
}

/* Output bounds: the bounding-point search runs TREVO's optimizer program. */
static int set_bounded(void) {
  static const double data[] = {
      0.919172, 0.570595,  2.48977, 0.700417, 0.0894622, 1.78988, 0.0575265, 0.688206, 1.74573,
      0.425317, 0.0724141, 1.49773, 0.93835,  0.63444,   2.57279, 0.801629,  0.0837425, 1.88537,
      0.856229, 0.0666225, 1.92285, 0.862775, 0.453774,  2.31655, 0.339152,  0.553064,  1.89222,
      0.926669, 0.26786,   2.19453};
  static const double xmin[] = {0, 0}, xmax[] = {1, 1}, zmin[] = {0}, zmax[] = {5};
  const int ndata = 30, two = 2, one = 1;
  return trv_c_setint("ninputs", 2) | trv_c_setint("noutputs", 1) | trv_c_setint("ndata", 10) |
         trv_c_setint("maxiter", 1) | trv_c_setrealvec("xmin", xmin, &two) | trv_c_setrealvec("xmax", xmax, &two) |
         trv_c_setrealvec("zmin", zmin, &one) | trv_c_setrealvec("zmax", zmax, &one) |
         trv_c_setrealvec("data", data, &ndata);
}

static int set_problem(int k) {
  switch (k) {
    case 0: return set_line();
    case 1: return set_quadratic();
    case kBadInput: return set_bad_input();
    case kSimulated: return set_simulated(6, 2);
    default: return set_bounded();
  }
}

/* The model text of output 1 into `model` (empty when there is none). */
static void read_model(char* model, int run) {
  int length = 0;
  model[0] = '\0';
  if (trv_c_modellength(1, &length) != 0 || length > kText) return;
  expect(trv_c_model_n(model, length, 1) == 0, "the model text is read", run);
}

/* Sets problem k, runs it and reads its model; returns the termination code. */
static int run_problem(int k, char* model, int run) {
  struct stat st;
  trv_c_init();
  expect(set_problem(k) == 0, "the problem is set", run);
  expect(trv_c_setint("print_to_screen", 0) == 0 && trv_c_setint("print_to_file", 0) == 0, "quiet", run);
  trv_c_run();
  read_model(model, run);
  expect(stat("host.scr", &st) != 0 && stat("sim.scr", &st) != 0 && stat("trvapi.scr", &st) != 0,
         "no scratch directory is left", run);
  return trv_c_status();
}

/* The simulated problem stops at its iteration limit (31). */
static int expected_code(int k) { return k == kBadInput ? 40 : k == kSimulated ? 31 : 0; }

static int loop(int runs) {
  static char models[kProblems][kText];
  static int seen[kProblems];
  char model[kText];
  struct Figures base = {0, 0, 0}, end;
  const int warm_up = 25; /* every kind of problem ran: lazily made pools and caches exist */
  pthread_t watcher;
  if (pthread_create(&watcher, NULL, watch_cwd, NULL) != 0) return 1;
  for (int r = 0; r < runs; ++r) {
    const int slot = r % 25;
    const int k = slot == 7 ? kSimulated : slot == 13 ? kBounded : r % 5 == 2 ? kBadInput : r % 2;
    const int code = run_problem(k, model, r);
    if (code != expected_code(k)) {
      fprintf(stderr, "host_loop: run %d: problem %d ended with code %d\n", r, k, code);
      ++failures;
    }
    if (!seen[k]) {
      strcpy(models[k], model);
      seen[k] = 1;
    } else if (strcmp(models[k], model) != 0) {
      fprintf(stderr, "host_loop: run %d: problem %d gave %s, not %s\n", r, k, model, models[k]);
      ++failures;
    }
    if (r + 1 == warm_up) base = figures();
  }
  __atomic_store_n(&watching, 0, __ATOMIC_RELAXED);
  pthread_join(watcher, NULL);
  trv_c_init();
  end = figures();
  printf("host_loop: %d runs: RSS %ld -> %ld kB, descriptors %d -> %d, threads %ld -> %ld\n", runs, base.rss_kb,
         end.rss_kb, base.fds, end.fds, base.threads, end.threads + 1);
  expect(cwd_changes == 0, "the working directory never changes", runs);
  expect(end.fds <= base.fds, "open descriptors stay flat", runs);
  /* the watcher, counted at the base, has ended */
  expect(end.threads + 1 == base.threads, "threads stay flat", runs);
  if (!getenv("NO_RSS_BOUND")) expect(end.rss_kb - base.rss_kb <= 1024, "resident memory stays flat (1 MB)", runs);
  for (int k = 0; k < kProblems; ++k) printf("model %d: %s\n", k, models[k]);
  return failures != 0;
}

static int one(int k) {
  char model[kText];
  const int code = run_problem(k, model, 0);
  expect(code == expected_code(k), "the problem ends with its code", 0);
  printf("model %d: %s\n", k, model);
  return failures != 0;
}

static int fault(void) {
  char model[kText];
  trv_c_init();
  expect(set_simulated(12, 3) == 0, "the problem is set", 0);
  trv_c_run();
  expect(trv_c_status() == 66, "a fatal error of the numerical layer ends the run with code 66", 0);
  expect(run_problem(0, model, 1) == 0, "the next problem runs normally", 1);
  expect(strncmp(model, "2.00000000", 10) == 0, "and gets its model", 1);
  printf("host_loop: after the fatal error: %s\n", model);
  return failures != 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || !getcwd(start_dir, sizeof start_dir)) {
    fprintf(stderr, "usage: host_loop SIMULATOR loop RUNS | one K | fault\n");
    return 2;
  }
  simulator = argv[1];
  if (strcmp(argv[2], "loop") == 0 && argc == 4) return loop(atoi(argv[3]));
  if (strcmp(argv[2], "one") == 0 && argc == 4) return one(atoi(argv[3]));
  if (strcmp(argv[2], "fault") == 0) return fault();
  fprintf(stderr, "usage: host_loop SIMULATOR loop RUNS | one K | fault\n");
  return 2;
}
