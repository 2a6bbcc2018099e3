/* A host that loads libtrevo at run time and unloads it, as plug-in hosts and MATLAB's
 * loadlibrary/unloadlibrary do. Usage: host_unload LIBRARY
 * Three rounds of: dlopen, a problem whose subsets are enumerated on the pool of threads, dlclose,
 * then a fork. Each round must give the model of the first; exit status 0 when all did. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kPoints = 80, kInputs = 4, kText = 4096 };

typedef int (*SetInt)(const char*, int);
typedef int (*SetRealVec)(const char*, const double*, const int*);
typedef int (*SetIntVec)(const char*, const int*, const int*);
typedef void (*Call)(void);
typedef int (*Status)(void);
typedef int (*ModelLength)(int, int*);
typedef int (*ModelN)(char*, int, int);

static void* entry(void* library, const char* name) {
  void* p = dlsym(library, name);
  if (!p) fprintf(stderr, "host_unload: %s: %s\n", name, dlerror());
  return p;
}

/* One round; the model text into `model`. Returns the termination code, -1 when the library
 * could not be used. */
static int round_trip(const char* path, char* model) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "host_unload: %s\n", dlerror());
    return -1;
  }
  SetInt setint = (SetInt)entry(library, "trv_c_setint");
  SetRealVec setrealvec = (SetRealVec)entry(library, "trv_c_setrealvec");
  SetIntVec setintvec = (SetIntVec)entry(library, "trv_c_setintvec");
  Call run = (Call)entry(library, "trv_c_run"), init = (Call)entry(library, "trv_c_init");
  Status status = (Status)entry(library, "trv_c_status");
  ModelLength modellength = (ModelLength)entry(library, "trv_c_modellength");
  ModelN model_n = (ModelN)entry(library, "trv_c_model_n");
  if (!setint || !setrealvec || !setintvec || !run || !init || !status || !modellength || !model_n) return -1;

  /* z = 1.5 x1 x2 + 2 ln(x3) - 0.8 / x4 + 3 over 49 candidates, every subset of up to 3 terms. */
  static double data[kPoints * (kInputs + 1)];
  unsigned seed = 7;
  for (int i = 0; i < kPoints; ++i) {
    double* p = data + i * (kInputs + 1);
    for (int j = 0; j < kInputs; ++j) {
      seed = seed * 1103515245u + 12345u;
      p[j] = 0.5 + 2.0 * ((seed >> 8) & 0xffff) / 65535.0;
    }
    p[kInputs] = 1.5 * p[0] * p[1] + 2 * log(p[2]) - 0.8 / p[3] + 3;
  }
  const double low[] = {0.5, 0.5, 0.5, 0.5}, high[] = {2.5, 2.5, 2.5, 2.5}, powers[] = {-1, 0.5, 2, 3};
  const double products[] = {1, 2};
  const int four = 4, two = 2, one = 1, three = 3, n = kPoints * (kInputs + 1);
  init();
  int code = setint("ninputs", kInputs) | setint("noutputs", 1) | setint("ndata", kPoints) |
             setrealvec("xmin", low, &four) | setrealvec("xmax", high, &four) | setint("logfcns", 1) |
             setint("expfcns", 1) | setint("sinfcns", 1) | setint("cosfcns", 1) | setint("mono", 4) |
             setrealvec("monomialpower", powers, &four) | setint("multi2", 2) |
             setrealvec("multi2power", products, &two) | setint("enum1", -1) | setintvec("maxterms", &three, &one) |
             setrealvec("data", data, &n) | setint("print_to_screen", 0) | setint("print_to_file", 0);
  if (code != 0) {
    fprintf(stderr, "host_unload: a setter refused the problem (%d)\n", code);
    return -1;
  }
  run();
  code = status();
  int length = 0;
  model[0] = '\0';
  if (modellength(1, &length) == 0 && length <= kText) model_n(model, length, 1);
  dlclose(library);
  return code;
}

int main(int argc, char** argv) {
  char first[kText], model[kText];
  if (argc != 2) {
    fprintf(stderr, "usage: host_unload LIBRARY\n");
    return 2;
  }
  for (int r = 0; r < 3; ++r) {
    const int code = round_trip(argv[1], r == 0 ? first : model);
    if (code != 0) {
      fprintf(stderr, "host_unload: round %d ended with code %d\n", r, code);
      return 1;
    }
    if (r > 0 && strcmp(first, model) != 0) {
      fprintf(stderr, "host_unload: round %d gave %s, not %s\n", r, model, first);
      return 1;
    }
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int st = 0;
    if (child < 0 || waitpid(child, &st, 0) != child || !WIFEXITED(st)) {
      fprintf(stderr, "host_unload: round %d: the forked child did not end normally\n", r);
      return 1;
    }
  }
  printf("host_unload: three rounds of load, run and unload: %s\n", first);
  return 0;
}
