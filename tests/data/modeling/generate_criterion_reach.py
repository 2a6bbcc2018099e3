#!/usr/bin/env python3
"""Reference values of the criteria's reach: the error sum at which a model of t terms on n points
scores a given criterion value, in 50-digit decimal arithmetic.

For each case an error sum E0 is given; the criterion value of E0 is computed exactly and rounded
to the nearest double (the value a run would hold), and the exact error sum at which the criterion
reaches that double is printed. Printed as rows of the C++ table of metrics_test.cpp:
{modeler, cvxbic, sigma, usable bases, terms, points, E0, value, exact reach}.
"""
from decimal import Decimal as D, getcontext

getcontext().prec = 50


def metric(c, cvx, sigma, nb, t, n, S):
    t, n = D(t), D(n)
    if c == 1:
        return t * n.ln() + S / sigma if cvx else n * (S / n).ln() + t * n.ln()
    if c == 2:
        return S / sigma + 2 * t - n
    if c == 3:
        v = n * (S / n).ln() + 2 * t
        if t + 1 < n:
            v += 2 * t * (t + 1) / (n - t - 1)
        return v
    if c == 4:
        return n * (S / n).ln() + 2 * t * n.ln().ln()
    if c == 5:
        return S if t + 1 >= n else S / (n - t - 1)
    if c == 7:
        return S / sigma + 2 * t * D(nb).ln()
    raise ValueError(c)


def reach(c, cvx, sigma, nb, t, n, v):
    t, n = D(t), D(n)
    if c == 1:
        return sigma * (v - t * n.ln()) if cvx else n * ((v - t * n.ln()) / n).exp()
    if c == 2:
        return sigma * (v - 2 * t + n)
    if c == 3:
        w = v - 2 * t
        if t + 1 < n:
            w -= 2 * t * (t + 1) / (n - t - 1)
        return n * (w / n).exp()
    if c == 4:
        return n * ((v - 2 * t * n.ln().ln()) / n).exp()
    if c == 5:
        return v if t + 1 >= n else v * (n - t - 1)
    if c == 7:
        return sigma * (v - 2 * t * D(nb).ln())
    raise ValueError(c)


# (modeler, cvxbic, sigma, usable bases, terms, points, E0)
CASES = [
    (1, 0, 1.0, 65, 7, 200, 3.1567275317768346),   # the 200-point bench's size 7
    (1, 0, 1.0, 65, 8, 500, 9.4123400000000000),
    (1, 0, 1.0, 10, 3, 24, 1e-20),                  # near-exact data
    (1, 1, 0.37, 10, 3, 24, 2.5),
    (2, 0, 0.8, 10, 4, 64, 41.25),
    (2, 0, 1.0, 65, 3, 200, 0.123456789),           # an error far below n sigma: Cp rounds coarsely
    (2, 0, 1e6, 10, 2, 30, 3.3),                    # a sigma far above the error
    (3, 0, 1.0, 10, 2, 10, 7.5),
    (3, 0, 1.0, 10, 3, 4, 0.75),                    # t + 1 = n: no correction
    (4, 0, 1.0, 65, 7, 200, 3.1567275317768346),
    (5, 0, 1.0, 10, 3, 20, 12.0),
    (5, 0, 1.0, 10, 3, 4, 2.0),                     # t + 1 = n: the error sum itself
    (7, 0, 0.5, 20, 3, 10, 2.0),
    (7, 0, 2.0, 65, 6, 200, 523.75),
]


def main():
    for c, cvx, sigma, nb, t, n, e0 in CASES:
        sig = D(sigma)
        v = float(metric(c, cvx, sig, nb, t, n, D(e0)))
        r = reach(c, cvx, sig, nb, t, n, D(v))
        print(f"      {{{c}, {'true' if cvx else 'false'}, {sigma!r}, {nb}, {t}, {n}, {e0!r}, {v!r}, {r:.25e}}},")


if __name__ == "__main__":
    main()
