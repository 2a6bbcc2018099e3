#!/usr/bin/env python3
"""Writes false_proof.pno, a best-subset file of the optimizer program, and false_proof.expected,
its answer.

The file: 40 candidate bases on 60 points, the error sum alone as the objective, exactly 2 terms,
the cutoff that the best 1-term model sets (a 2-term model must have a smaller mean squared
error, (n - 3) / (n - 2) times its error sum), and a coefficient bound of 3.68e6 on every
coefficient. A branch and bound over the relaxation of this big-M model once answered "proven
infeasible" after two nodes although pairs beat the cutoff.

false_proof.expected holds one record:
    best 2 SSE i1 i2       the best pair (1-based bases) and its error sum
    cutoff C               the cutoff written into the file
The answer is exact: every pair is fitted in rational arithmetic on the very values written to
the file, and the best pair beats the second best and the cutoff by a clear margin.

Run from any directory:  python3 tests/data/solvers/generate_false_proof.py
"""
import os
import random
from fractions import Fraction
from itertools import combinations

N, P, BOUND = 60, 40, 3.68e6
here = os.path.dirname(os.path.abspath(__file__))


def real(v):
    return "%.17g" % v


def main():
    rng = random.Random(40)
    u = [rng.uniform(0.5, 3.0) for _ in range(N)]
    v = [rng.uniform(-1.0, 2.0) for _ in range(N)]
    # Candidates of very different sizes, as screened bases of a polynomial family are.
    def base(j, i):
        a, b = j % 5, (j // 5) % 4
        return (u[i] ** a) * ((v[i] + 1.5) ** b) * (1.0 + 0.05 * j * u[i])

    cols = [[10.0 ** ((j % 7) - 3) * base(j, i) for i in range(N)] for j in range(P)]
    z = [4.0 * base(7, i) - 2.5 * base(22, i) + rng.gauss(0.0, 2.2) for i in range(N)]
    x = [[float(real(cols[j][i])) for j in range(P)] for i in range(N)]
    z = [float(real(t)) for t in z]
    X = [[Fraction(x[i][j]) for j in range(P)] for i in range(N)]
    Z = [Fraction(t) for t in z]

    def sse(sub):
        k = len(sub)
        a = [[sum(X[i][p] * X[i][q] for i in range(N)) for q in sub] for p in sub]
        r = [sum(X[i][p] * Z[i] for i in range(N)) for p in sub]
        if k == 1:
            beta = [r[0] / a[0][0]]
        else:
            det = a[0][0] * a[1][1] - a[0][1] * a[1][0]
            assert det != 0, "two candidates are collinear"
            beta = [(r[0] * a[1][1] - a[0][1] * r[1]) / det, (a[0][0] * r[1] - a[1][0] * r[0]) / det]
        e = Fraction(0)
        for i in range(N):
            d = Z[i] - sum(beta[t] * X[i][sub[t]] for t in range(k))
            e += d * d
        return e, beta

    ones = sorted((sse([j])[0], j) for j in range(P))
    cutoff = float(ones[0][0] * (N - 3) / (N - 2))
    pairs = sorted((sse(list(s))[0], s) for s in combinations(range(P), 2))
    best, second = pairs[0], pairs[1]
    assert best[0] < Fraction(cutoff) * Fraction(999, 1000), "the best pair must beat the cutoff clearly"
    assert second[0] - best[0] > best[0] * Fraction(1, 10**6), "the best pair must be unique"
    assert all(abs(b) < BOUND / 10 for b in sse(list(best[1]))[1]), "the bound must not bind"

    lines = ["// file written by TREVO", "", "OPTIONS{", "allowcplex: 0;", "prlevel: 0;",
             " cutoff: " + real(cutoff) + " ;", " epsa: 0.05 ;", " epsr: 0.0001 ;", " maxtime: 300 ;",
             " AbsIntFeasTol: 1e-12;", " RelIntFeasTol: 0;", "}", "", "BINARY_VARIABLES "]
    lines += [("   " if j == 1 else " , ") + "trv_y_%d" % j for j in range(1, P + 1)]
    lines += [" ;", "VARIABLES "]
    lines += [("   " if j == 1 else " , ") + "trv_beta_%d" % j for j in range(1, P + 1)]
    lines += [" ;", "LOWER_BOUNDS{"] + ["   trv_beta_%d: %s ;" % (j, real(-BOUND)) for j in range(1, P + 1)]
    lines += ["}", "UPPER_BOUNDS{"] + ["   trv_beta_%d: %s ;" % (j, real(BOUND)) for j in range(1, P + 1)]
    lines += ["}", "EQUATIONS ", " trv_eq1"]
    for j in range(1, P + 1):
        lines += [" , trv_eq2_%d" % j, " , trv_eq3_%d" % j]
    lines += [" ;", "trv_eq1: "] + [("   trv_y_%d" if j == 1 else " + trv_y_%d") % j for j in range(1, P + 1)]
    lines += [" == 2 ;"]
    for j in range(1, P + 1):
        lines.append("trv_eq2_%d: (%s) * trv_y_%d - trv_beta_%d <= 0 ;" % (j, real(-BOUND), j, j))
        lines.append("trv_eq3_%d:  trv_beta_%d - ( %s) * trv_y_%d <= 0 ;" % (j, j, real(BOUND), j))
    lines += ["", "OBJ: minimize "]
    for i in range(N):
        lines.append(("   ((" if i == 0 else " + ((") + real(z[i]) + ") - (")
        lines += [" + (%s) * trv_beta_%d" % (real(x[i][j]), j + 1) for j in range(P)]
        lines.append(" ) ) ^2")
    lines.append(" ;")
    with open(os.path.join(here, "false_proof.pno"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(here, "false_proof.expected"), "w") as f:
        f.write("best 2 %s %d %d\n" % (real(float(best[0])), best[1][0] + 1, best[1][1] + 1))
        f.write("cutoff %s\n" % real(cutoff))


if __name__ == "__main__":
    main()
