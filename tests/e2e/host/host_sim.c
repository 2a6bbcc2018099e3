/* The simulator of the host test: reads the points of input.txt in its working directory and
 * writes, per point, its two inputs and z = sin(3 x1) cos(2 x2) + x1 x2 into output.txt. */
#include <math.h>
#include <stdio.h>

int main(void) {
  FILE* in = fopen("input.txt", "r");
  FILE* out = fopen("output.txt", "w");
  int n = 0;
  if (!in || !out || fscanf(in, "%d%*[^\n]", &n) != 1) return 1;
  for (int i = 0; i < n; ++i) {
    double x1, x2;
    if (fscanf(in, "%lf %lf%*[^\n]", &x1, &x2) != 2) return 1;
    fprintf(out, "%.17g %.17g %.17g\n", x1, x2, sin(3 * x1) * cos(2 * x2) + x1 * x2);
  }
  return fclose(out) == 0 ? 0 : 1;
}
