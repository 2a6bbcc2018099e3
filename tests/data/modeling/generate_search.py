#!/usr/bin/env python3
"""Writes the subset-search fixtures of tests/modeling with their expected answers.

Each fixture is a text file of keyword records ('#' lines are comments):
    points N / columns C               sizes of the basis matrix
    screened f1 .. fC                  1 when the search may use the column
    x v1 .. vC z                       one point: its basis values, then its output value
    best S SSE i1 .. iS                best subset of S screened columns by SSE (1-based columns)
    bestmax S MAXERR i1 .. iS          best subset of S screened columns by the largest error of
                                       its least-squares fit (percent where |z| > 0.001)
    fullsse SSE / fullbeta b1 .. bC    least-squares fit of all screened columns (0 elsewhere)
    scale s1 .. sC                     mean |x| of each column, 1 where below 0.001
    enumbic T RUN METRIC S i1 .. iS    the enumeration of sizes 1..T under BIC: the sizes it
                                       runs and the model it keeps
    group ...                          a group table (see groups()) and the expected answers
    trace NAME ... / trial i.. A / end one search: its arguments and every trial subset in the
                                       order it is fitted, A = 1 when it is taken
    order S i1 .. iS                   the fitted subsets of one size in visiting order
    stopafter S COUNT i1 .. iS         enumeration of size S with a tolerance: subsets fitted and
                                       the subset it keeps

The answers are exact: every least-squares fit is solved in rational arithmetic on the very
doubles written to the file, every subset is tried (no search heuristics), and the searches are
simulated step by step from their rules. Every comparison that decides an answer is checked to
hold with a clear margin, so rounding in the program under test cannot tip it.

Run from any directory:  python3 tests/data/modeling/generate_search.py
"""
import math
import random
from fractions import Fraction
from itertools import combinations
from pathlib import Path

HERE = Path(__file__).resolve().parent
MARGIN = Fraction(1, 10**7)  # relative margin every deciding comparison must clear


def exact(text):
    return Fraction(float(text))


def fmt(value):
    return repr(float(value))


def apart(e, tol, what):
    """A mean error and a positive tolerance must be a factor of 10 apart."""
    if tol > 0 and tol / 10 < e < tol * 10:
        raise SystemExit(f"mean error too close to the tolerance: {what}: {float(e)}")


def clear(a, b, what):
    """a and b must differ clearly (relative to the larger magnitude and 1)."""
    scale = max(abs(a), abs(b), 1)
    if abs(a - b) <= MARGIN * scale:
        raise SystemExit(f"comparison too close: {what}: {float(a)} vs {float(b)}")


class Problem:
    def __init__(self, x_texts, z_texts, screened):
        self.x_texts, self.z_texts, self.screened = x_texts, z_texts, screened
        self.x = [[exact(t) for t in row] for row in x_texts]
        self.z = [exact(t) for t in z_texts]
        self.n, self.c = len(self.x), len(self.x[0])
        self.cache = {}

    def fit(self, subset):
        """Exact least-squares coefficients (dict column -> value), SSE and largest error."""
        key = tuple(subset)
        if key in self.cache:
            return self.cache[key]
        cols = [[row[j - 1] for row in self.x] for j in subset]
        m = len(cols)
        a = [[sum(p * q for p, q in zip(cols[i], cols[j])) for j in range(m)] for i in range(m)]
        b = [sum(p * q for p, q in zip(cols[i], self.z)) for i in range(m)]
        for p in range(m):
            piv = next(r for r in range(p, m) if a[r][p] != 0)
            a[p], a[piv] = a[piv], a[p]
            b[p], b[piv] = b[piv], b[p]
            for r in range(m):
                if r != p and a[r][p] != 0:
                    f = a[r][p] / a[p][p]
                    a[r] = [u - f * w for u, w in zip(a[r], a[p])]
                    b[r] -= f * b[p]
        beta = {subset[i]: b[i] / a[i][i] for i in range(m)}
        sse, worst = Fraction(0), Fraction(0)
        for i in range(self.n):
            v = sum(beta[j] * self.x[i][j - 1] for j in subset)
            r = self.z[i] - v
            sse += r * r
            e = abs(r) if abs(self.z[i]) <= Fraction(1, 1000) else 100 * abs(r) / abs(self.z[i])
            worst = max(worst, e)
        self.cache[key] = (beta, sse, worst)
        return self.cache[key]

    def usable(self):
        return [j for j in range(1, self.c + 1) if self.screened[j - 1]]

    def header(self, comment):
        lines = [f"# {line}" for line in comment]
        lines.append(f"points {self.n}")
        lines.append(f"columns {self.c}")
        lines.append("screened " + " ".join(str(int(f)) for f in self.screened))
        for row, z in zip(self.x_texts, self.z_texts):
            lines.append("x " + " ".join(row) + " " + z)
        return lines


def best_by(problem, size, key, allowed=lambda s: True):
    """The subset of `size` screened columns with the smallest key, and the number tried."""
    subsets = [s for s in combinations(problem.usable(), size) if allowed(s)]
    ranked = sorted(subsets, key=lambda s: key(problem.fit(s)))
    if len(ranked) > 1:
        clear(key(problem.fit(ranked[0])), key(problem.fit(ranked[1])), f"best of size {size}")
    return ranked[0], len(subsets)


def bic(sse, k, n):
    return n * math.log(sse / n) + k * math.log(n)


def enumerate_bic(problem, T):
    """The enumeration of sizes 1..T with its stop rules (tolerances 1e-6, no mean-error stop)."""
    n = problem.n
    M = P = 1e31
    kept = None
    for it in range(1, T + 1):
        s, _ = best_by(problem, it, lambda f: f[1])
        v = bic(float(problem.fit(s)[1]), it, n)
        if M < 1e31:
            clear(Fraction(v), Fraction(M), f"size {it} against the best so far")
        if v < M:
            M, kept = v, s
        if it > 1 and M < 1e30:
            bound = M + max(1e-6, 1e-6 * abs(P))
            clear(Fraction(P), Fraction(bound), f"stop test at size {it}")
            if P <= bound:
                return M, kept, it
        P = min(P, M)
    return M, kept, T


def simulate(problem, adding, start, limit, convpen, tol, start_values):
    """Build-up (adding) or back-step from `start` under SSEp with penalty `convpen`.

    Returns the trial subsets in fitting order with their verdicts, and the final choice."""
    n = problem.n
    choice = set(start)
    metric, meanerr, fit = start_values
    trials = []
    size = len(choice)
    if adding and size >= limit:
        return trials, sorted(choice)
    while True:
        c = size
        taken = False
        for j in range(1, problem.c + 1):
            if adding and (j in choice or not problem.screened[j - 1]):
                continue
            if not adding and j not in choice:
                continue
            trial = sorted(choice | {j}) if adding else sorted(choice - {j})
            f = problem.fit(tuple(trial))[1] if trial else sum(z * z for z in problem.z)
            v = f + len(trial) * convpen
            forced = not adding and c > limit
            if not forced:
                clear(v, metric, f"trial {trial}")
            accept = forced or v < metric
            trials.append((trial, accept))
            if accept:
                metric, fit = v, f
                meanerr = Fraction(math.sqrt(f)) / n
                choice = set(trial)
                size = len(trial)
                taken = True
                break
            apart(meanerr, tol, f"after trial {trial}")
            if (adding or c <= limit) and meanerr <= tol:
                return trials, sorted(choice)
        if not taken:
            return trials, sorted(choice)
        if adding and size == limit:
            return trials, sorted(choice)


def trace_lines(name, problem, adding, start, limit, convpen, tol):
    if start:
        f = problem.fit(tuple(start))[1]
        values = (f + len(start) * convpen, Fraction(math.sqrt(f)) / problem.n, f)
    else:
        values = (Fraction(10**31), Fraction(10**31), Fraction(10**31))
    trials, final = simulate(problem, adding, start, limit, convpen, tol, values)
    lines = [f"trace {name} {'add' if adding else 'remove'} {limit} {fmt(convpen)} {fmt(tol)} "
             f"{fmt(values[0])} {fmt(values[1])} {fmt(values[2])} " + " ".join(map(str, start))]
    for trial, accept in trials:
        lines.append(f"trial {int(accept)} " + " ".join(map(str, trial)))
    lines.append("end " + " ".join(map(str, final)))
    return lines


# ---- Group rules, written independently of the program: selection, closure, four rule types.
def broken(subset, grpbas, grpgrp, rules):
    ng = len(grpbas)
    sel = [any(j in grpbas[g] for j in subset) for g in range(ng)]
    if any(sel):
        while True:
            before = sum(sel)
            for g in range(ng):
                if not sel[g] and any(sel[h] for h in grpgrp[g]):
                    sel[g] = True
            if sum(sel) == before:
                break
    for kind, g, p in rules:
        members = sum(1 for j in subset if j in grpbas[g - 1]) + sum(1 for h in grpgrp[g - 1] if sel[h])
        if kind == 1 and members > p:
            return True
        if kind == 2 and members < p:
            return True
        if kind == 3 and sel[g - 1] and not sel[p - 1]:
            return True
        if kind == 4 and sel[g - 1] and sel[p - 1]:
            return True
    return False


def noisy_problem():
    """24 points of two inputs u, v on [1, 3]; 8 columns; column 5 is not screened."""
    rng = random.Random(16)
    x_texts, z_texts = [], []
    for _ in range(24):
        u = round(rng.uniform(1, 3), 3)
        v = round(rng.uniform(1, 3), 3)
        cols = [1, u, v, u * u, math.log(u), u * v, math.exp(v) / 10, 1 / v]
        row = ["1"] + [f"{c:.4f}" for c in cols[1:]]
        z = 2 + 1.5 * u - 0.8 * u * v + 3 * math.exp(v) / 10 + rng.gauss(0, 0.25)
        x_texts.append(row)
        z_texts.append(f"{z:.4f}")
    return Problem(x_texts, z_texts, [1, 1, 1, 1, 0, 1, 1, 1])


def exact_problem():
    """12 points, 6 columns; the output is exactly 2 c2 - 3 c5 (column 4 is not screened)."""
    rng = random.Random(7)
    x_texts, z_texts = [], []
    for _ in range(12):
        cols = [Fraction(round(rng.uniform(1, 3) * 1000), 1000) for _ in range(6)]
        cols[0] = Fraction(1)
        x_texts.append([str(float(c)) for c in cols])
        z = 2 * cols[1] - 3 * cols[4]
        z_texts.append(str(float(z)))
        assert Fraction(z_texts[-1]) == z
    return Problem(x_texts, z_texts, [1, 1, 1, 0, 1, 1])


def write_noisy():
    p = noisy_problem()
    lines = p.header([
        "noisy: z = 2 + 1.5 u - 0.8 u v + 0.3 exp(v) + N(0, 0.25), 24 points, seed 16",
        "columns 1, u, v, u^2, ln u, u v, exp(v)/10, 1/v; column 5 not screened"])
    m = len(p.usable())
    for size in range(1, m + 1):
        s, _ = best_by(p, size, lambda f: f[1])
        lines.append(f"best {size} {fmt(p.fit(s)[1])} " + " ".join(map(str, s)))
    for size in range(1, 5):
        s, _ = best_by(p, size, lambda f: f[2])
        lines.append(f"bestmax {size} {fmt(p.fit(s)[2])} " + " ".join(map(str, s)))
    full = p.usable()
    beta, sse, _ = p.fit(tuple(full))
    lines.append(f"fullsse {fmt(sse)}")
    lines.append("fullbeta " + " ".join(fmt(beta.get(j, 0)) for j in range(1, p.c + 1)))
    scale = []
    for j in range(p.c):
        mean = sum(abs(row[j]) for row in p.x) / p.n
        scale.append(mean if mean >= Fraction(1, 1000) else Fraction(1))
    lines.append("scale " + " ".join(fmt(s) for s in scale))
    metric, kept, run = enumerate_bic(p, 6)
    lines.append(f"enumbic 6 {run} {fmt(metric)} {len(kept)} " + " ".join(map(str, kept)))

    # Groups: 1 = {2, 4} (the u terms), 2 = {6}, 3 = {7, 8}, 4 holds groups 1 and 2, 5 holds 4.
    grpbas = [{2, 4}, {6}, {7, 8}, set(), set()]
    grpgrp = [set(), set(), set(), {0, 1}, {3}]
    cases = [
        ("nomore0", [(1, 3, 0)]),                # no exp(v) or 1/v term at all
        ("atleast", [(2, 1, 1)]),                # a u term is a must
        ("requires", [(3, 3, 1)]),               # exp(v) or 1/v only with a u term
        ("excludes", [(4, 2, 3)]),               # u v never with exp(v) or 1/v
        ("nested", [(1, 4, 1)]),                 # not both a u term and u v (groups in a group)
        ("deep", [(4, 5, 3)]),                   # nothing under group 5 beside group 3
        ("two", [(2, 1, 1), (1, 3, 0)]),         # both of the first two rules
    ]
    for name, rules in cases:
        lines.append(f"group {name} " + " ".join(f"{k} {g} {q}" for k, g, q in rules))
        for size in range(1, 5):
            ok = lambda s: not broken(s, grpbas, grpgrp, rules)
            s, count = best_by(p, size, lambda f: f[1], ok)
            assert count > 0
            lines.append(f"gbest {size} {count} {fmt(p.fit(s)[1])} " + " ".join(map(str, s)))
    lines += trace_lines("buildup", p, True, [], 4, Fraction(1, 4), Fraction(0))
    lines += trace_lines("backstep", p, False, full, 3, Fraction(1, 4), Fraction(0))
    (HERE / "search_noisy.dat").write_text("\n".join(lines) + "\n")


def write_exact():
    p = exact_problem()
    lines = p.header([
        "exact: z = 2 c2 - 3 c5 with no noise, 12 points, seed 7; column 4 not screened"])
    for subset in combinations(p.usable(), 2):
        lines.append("order 2 " + " ".join(map(str, subset)))
    tol = Fraction(1, 10**9)
    for size in (2, 3):
        count = 0
        for subset in combinations(p.usable(), size):
            count += 1
            f = p.fit(subset)[1]
            e = Fraction(math.sqrt(f)) / p.n
            if e <= tol:
                lines.append(f"stopafter {size} {count} " + " ".join(map(str, subset)))
                break
            apart(e, tol, f"subset {subset}")
    lines += trace_lines("buildup_tol", p, True, [], 6, Fraction(1, 100), tol)
    lines += trace_lines("backstep_tol", p, False, p.usable(), 5, Fraction(1, 100), tol)
    (HERE / "search_exact.dat").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    write_noisy()
    write_exact()
