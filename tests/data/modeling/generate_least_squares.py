#!/usr/bin/env python3
"""Writes the least-squares fixtures of tests/modeling with their expected answers.

Each fixture is a text file:
    # comment lines
    columns N          number of basis columns
    rows M             number of points
    beta b1 .. bN      expected coefficients, in column order
    sse S              expected sum of squared errors
    single s1 .. sN    expected coefficient of each column fitted alone
    M lines of N + 1 numbers: the basis values of the point, then its output value

The expected answers are exact: the least-squares problem is solved in rational arithmetic on
the very numbers written to the file (each read back as the double it denotes), so no
floating-point solver stands between the data and the answer. The two Wampler problems are
generated from their defining polynomials; their certified coefficients are those
polynomials' coefficients and their certified residuals are 0.

Run from any directory:  python3 tests/data/modeling/generate_least_squares.py
"""
from fractions import Fraction
from pathlib import Path

HERE = Path(__file__).resolve().parent


def exact(text):
    """The exact value of the double that a decimal text denotes."""
    return Fraction(float(text))


def solve_least_squares(cols, y):
    """Exact least-squares coefficients and SSE by the normal equations over the rationals."""
    n = len(cols)
    a = [[sum(ci * cj for ci, cj in zip(cols[i], cols[j])) for j in range(n)] for i in range(n)]
    b = [sum(ci * yi for ci, yi in zip(cols[i], y)) for i in range(n)]
    for p in range(n):  # Gauss-Jordan with exact pivots
        piv = next(r for r in range(p, n) if a[r][p] != 0)
        a[p], a[piv] = a[piv], a[p]
        b[p], b[piv] = b[piv], b[p]
        for r in range(n):
            if r != p and a[r][p] != 0:
                f = a[r][p] / a[p][p]
                a[r] = [x - f * z for x, z in zip(a[r], a[p])]
                b[r] -= f * b[p]
    beta = [b[i] / a[i][i] for i in range(n)]
    sse = sum((yi - sum(beta[j] * cols[j][i] for j in range(n))) ** 2 for i, yi in enumerate(y))
    return beta, sse


def fmt(value):
    """Shortest text that reads back as the double nearest to the value."""
    return repr(float(value))


def write(name, comment, col_texts, y_texts, beta=None, sse=None):
    cols = [[exact(t) for t in c] for c in col_texts]
    y = [exact(t) for t in y_texts]
    if beta is None:
        beta, sse = solve_least_squares(cols, y)
    lines = [f"# {line}" for line in comment]
    lines.append(f"columns {len(cols)}")
    lines.append(f"rows {len(y)}")
    lines.append("beta " + " ".join(fmt(b) for b in beta))
    lines.append(f"sse {fmt(sse)}")
    single = [sum(c * v for c, v in zip(col, y)) / sum(c * c for c in col) for col in cols]
    lines.append("single " + " ".join(fmt(v) for v in single))
    for i in range(len(y)):
        lines.append(" ".join([c[i] for c in col_texts] + [y_texts[i]]))
    (HERE / name).write_text("\n".join(lines) + "\n")


def wampler(name, coeffs):
    """Degree-5 polynomial at x = 0..20 with exact decimal outputs; columns x .. x^5, 1."""
    xs = range(21)
    col_texts = [[str(x ** p) for x in xs] for p in range(1, 6)] + [["1"] * 21]
    ys = []
    for x in xs:
        v = sum(Fraction(c) * x ** p for p, c in enumerate(coeffs))
        ys.append(f"{float(v):.5f}" if v.denominator != 1 else str(v.numerator))
        assert Fraction(ys[-1]) == v  # the text is the exact value
    certified = [Fraction(c) for c in coeffs[1:]] + [Fraction(coeffs[0])]
    write(name,
          [f"{name}: y = sum of c_p x^p, p = 0..5, c = {coeffs}, x = 0..20",
           "columns x, x^2, x^3, x^4, x^5, 1; certified coefficients, residual 0"],
          col_texts, ys, certified, Fraction(0))


def noisy():
    """A well-conditioned fit with residuals: 12 points, columns t, (t mod 5) - 2, 1."""
    ts = range(1, 13)
    noise = [3, -5, 1, 7, -2, -6, 4, 0, -3, 5, -1, 2]  # sixteenths
    col_texts = [[str(t) for t in ts], [str(t % 5 - 2) for t in ts], ["1"] * 12]
    ys = [str(Fraction(2 * t - 3 * (t % 5 - 2) + 5) + Fraction(e, 16)) for t, e in zip(ts, noise)]
    ys = [fmt(Fraction(v)) for v in ys]
    write("noisy.dat",
          ["noisy: y = 2 t - 3 ((t mod 5) - 2) + 5 + e/16, t = 1..12, e a fixed list",
           "columns t, (t mod 5) - 2, 1; coefficients and SSE of the exact least-squares fit"],
          col_texts, ys)


if __name__ == "__main__":
    wampler("wampler1.dat", ["1", "1", "1", "1", "1", "1"])
    wampler("wampler2.dat", ["1", "0.1", "0.01", "0.001", "0.0001", "0.00001"])
    noisy()
