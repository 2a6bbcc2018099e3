/* A C host of libtrevo: sets a small problem (one input, one output, five points of
 * z = 2 x + 1) through the named setters, runs it, reads back the version, the termination code,
 * the run time and the model, resets with trv_c_init and runs the same problem again.
 * Exit status 0 when every call of the interface answered as documented. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <trevo/trevo.h>

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c_host: unexpected result: %s\n", what);
    ++failures;
  }
}

/* Sets the problem; returns the first nonzero code, or 0. */
static int set_problem(void) {
  static const double data[] = {0, 1, 1, 3, 2, 5, 3, 7, 4, 9};
  static const double xmin[] = {0}, xmax[] = {4};
  const int ndata = 10, one = 1;
  int code;
  if ((code = trv_c_setint("ninputs", 1)) != 0) return code;
  if ((code = trv_c_setint("noutputs", 1)) != 0) return code;
  if ((code = trv_c_setint("ndata", 5)) != 0) return code;
  if ((code = trv_c_setint("maxiter", 1)) != 0) return code;
  if ((code = trv_c_setrealvec("xmin", xmin, &one)) != 0) return code;
  if ((code = trv_c_setrealvec("xmax", xmax, &one)) != 0) return code;
  if ((code = trv_c_setrealvec("data", data, &ndata)) != 0) return code;
  if ((code = trv_c_setlabel("xlabels", "x")) != 0) return code;
  if ((code = trv_c_setlabel("zlabels", "z")) != 0) return code;
  return 0;
}

/* Runs the problem and reads its results; returns the termination code. */
static int run_once(int pass) {
  int status, length = 0;
  char* model;
  double seconds;

  trv_c_run();
  status = trv_c_status();
  seconds = trv_c_time();
  expect(seconds >= 0.0, "run time is not negative");

  expect(trv_c_modellength(1, &length) == 0 && length > 0, "model length of output 1");
  expect(trv_c_modellength(2, &length) == 147, "output 2 does not exist");
  expect(trv_c_modellength(1, &length) == 0, "model length of output 1 again");
  model = malloc((size_t)length);
  if (!model) return -1;
  expect(trv_c_model_n(model, length - 1, 1) == 150, "a buffer one byte short is refused");
  expect(trv_c_model_n(model, length, 1) == 0, "model text of output 1");
  expect((int)strlen(model) < length, "model text fits with its NUL");
  printf("c_host: run %d: termination code %d, %.3f s, z = %s\n", pass, status, seconds, model);
  free(model);
  return status;
}

int main(void) {
  int year = 0, month = 0, day = 0, first, second;

  trv_c_version(&year, &month, &day);
  printf("c_host: TREVO version date %d.%d.%d\n", year, month, day);
  expect(year >= 2025 && month >= 1 && month <= 12 && day >= 1 && day <= 31, "version date");

  expect(set_problem() == 0, "setting the problem");
  expect(trv_c_setint("ninputs", 2) == 64, "a size is fixed once given");
  expect(trv_c_setint("no_such_option", 1) == 143, "an unknown name is refused");
  first = run_once(1);

  trv_c_init();
  expect(trv_c_status() == 0, "the reset clears the termination code");
  expect(set_problem() == 0, "setting the problem again after the reset");
  second = run_once(2);
  expect(first == second, "both runs end alike");

  trv_c_init();
  if (failures) fprintf(stderr, "c_host: %d unexpected results\n", failures);
  return failures ? 1 : 0;
}
