#!/usr/bin/env python3
"""Writes the screening fixture of tests/modeling with its expected answers.

The fixture holds twenty points of two inputs x1, x2 in [1, 3] and ten candidate bases:
    1 x1        2 x2        3 x1^2      4 x1 x2     5 r1 (a distractor)
    6 5 - x1 + 0.3 r2 (anti-correlated with the output)
    7 1e-6 x2 (null: every square is below 1e-9)
    8 an inactive basis      9 r3 (a distractor orthogonal to the other columns and the output)
    10 the constant 1
and the output z = 2 x1 - 1.5 x2 + 0.5 x1 x2 + 4 + 0.002 (r4 - 0.5), where r1..r4 come from a
small congruential generator of this script.

File format (whitespace separated):
    points N / bases B / active a1 .. aB
    N lines of B + 1 numbers: the basis values of the point, then its output value
    null <indices>                  bases the null test keeps
    sis <sismult> <indices>         bases sure independence screening keeps (ndata 20)
    then per lasso case:
    lasso <modeler> <npenl> <sigma> <C> <c1 .. cC>   the case runs on basis columns c1..cC
                                    (the constant last, renumbered 1..C in the program)
    chosen <p>                      the chosen penalty
    keep <indices>                  bases the lasso screener keeps, in the case's numbering
    beta b1 .. bC                   the lasso's coefficients at the chosen penalty, in the units
                                    of the bases, the intercept on the constant
    lambda l1 l2 lP                 first, second and last penalty of the path
    folds <ndata> <ncvf> <f1 .. fN> the cross-validation fold of each point (default seed, the
                                    generator started afresh)

The expected answers come from a plain transcription of the screening rules below, in the same
order of floating-point operations as the program, so the sets must agree exactly. Bases that
the null test dropped never enter the lasso. The script checks that the decisions the sets
hinge on have a clear margin (the cut of sure independence screening, the comparisons of the
criterion along the path), so that a last-bit difference of a library logarithm cannot flip
them.

Run from any directory:  python3 tests/data/modeling/generate_screening.py
"""
import math
import struct
from pathlib import Path

HERE = Path(__file__).resolve().parent
N, B = 20, 10
NULLTOL = 1e-9
TOL = struct.unpack("f", struct.pack("f", 0.001))[0]  # the single-precision 0.001


class Lcg:
    """A small multiplicative congruential generator: uniform numbers in (0, 1)."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = self.state * 16807 % 2147483647
        return self.state / 2147483647


def orthogonalize(v, cols):
    """v made exactly orthogonal, in rational arithmetic, to the span of the columns."""
    from fractions import Fraction
    basis = []
    for c in cols:
        w = [Fraction(x) for x in c]
        for q in basis:
            f = sum(a * b for a, b in zip(w, q)) / sum(b * b for b in q)
            w = [a - f * b for a, b in zip(w, q)]
        if any(w):
            basis.append(w)
    u = [Fraction(x) for x in v]
    for q in basis:
        f = sum(a * b for a, b in zip(u, q)) / sum(b * b for b in q)
        u = [a - f * b for a, b in zip(u, q)]
    return [float(a) for a in u]


def make_data():
    g = Lcg(12345)
    xij, z = [], []
    for _ in range(N):
        x1 = 1 + 2 * g.next()
        x2 = 1 + 2 * g.next()
        r1, r2, r3, r4 = g.next(), g.next(), g.next(), g.next()
        row = [x1, x2, x1 * x1, x1 * x2, r1, 5 - x1 + 0.3 * r2, 1e-6 * x2, 7.0, r3, 1.0]
        xij.append(row)
        z.append(2 * x1 - 1.5 * x2 + 0.5 * x1 * x2 + 4 + 0.002 * (r4 - 0.5))
    # The second distractor is orthogonal to every other column and to the output, so that no
    # penalty of the lasso path lets it in.
    others = [[row[j] for row in xij] for j in (9, 0, 1, 2, 3, 4, 5)] + [z]
    r3 = orthogonalize([row[8] for row in xij], others)
    for i in range(N):
        xij[i][8] = r3[i]
    active = [1] * B
    active[7] = 0
    return xij, z, active


def null_test(xij, active):
    return [bool(active[j]) and any(xij[i][j] * xij[i][j] > NULLTOL for i in range(N)) for j in range(B)]


def col_stats(xij, j):
    s = 0.0
    for i in range(N):
        s += xij[i][j]
    mean = s / N
    ss = 0.0
    for i in range(N):
        d = xij[i][j] - mean
        ss += d * d
    sd = math.sqrt(ss / (N - 1))
    if not sd > 1e-8:
        sd = 1.0
    return mean, sd


def standardize(xij, active, nl):
    std = [[0.0] * nl for _ in range(N)]
    means, sds = [0.0] * nl, [1.0] * nl
    for j in range(nl):
        if not active[j]:
            continue
        means[j], sds[j] = col_stats(xij, j)
        for i in range(N):
            std[i][j] = (xij[i][j] - means[j]) / sds[j]
    return std, means, sds


def centred(z):
    s = 0.0
    for v in z:
        s += v
    m = s / N
    return [v - m for v in z], m


def sis(xij, z, screened, sismult):
    nl = B - 1
    std, _, _ = standardize(xij, [1 if a else 0 for a in ACTIVE], nl)
    zc, _ = centred(z)
    nactive = sum(screened)
    m = math.floor(sismult * N / math.log(N))
    if not m < nactive:
        return list(screened), []
    score = []
    for j in range(B):
        if not screened[j]:
            score.append(-1e51)
            continue
        c = 0.0
        if j < nl:
            for i in range(N):
                c += std[i][j] * zc[i]
        else:
            mean, sd = col_stats(xij, j)
            for i in range(N):
                c += (xij[i][j] - mean) / sd * zc[i]
        score.append(abs(c))
    order = sorted(range(B), key=lambda j: -score[j])
    kept = set(order[:m])
    # the cut must not fall on a near tie
    assert score[order[m - 1]] - score[order[m]] > 1e-6 * score[order[m - 1]]
    return [j in kept for j in range(B)], score


def metric(modeler, sse, k, n, sigma):
    if modeler == 2:
        return sse / sigma + 2 * k - n
    if modeler == 1:
        return -1e30 if sse <= 0 else n * math.log(sse / n) + k * math.log(n)
    if modeler == 5:
        if sse <= 0:
            return 0.0
        return sse if k + 1 >= n else sse / (n - k - 1)
    raise ValueError(modeler)


def lasso(cols, modeler, npenl, sigma):
    """The lasso screener on the basis columns `cols` (0-based, the constant last)."""
    xij = [[row[j] for j in cols] for row in XIJ]
    z = Z
    act = [ACTIVE[j] for j in cols]
    keep = [NULL[j] for j in cols]
    nl = len(cols) - 1
    std, means, sds = standardize(xij, act, nl)
    zc, zmean = centred(z)
    cmax = 0.0
    for j in range(nl):
        if not keep[j]:
            continue
        c = 0.0
        for i in range(N):
            c += std[i][j] * zc[i]
        cmax = max(cmax, abs(c))
    lmax = cmax / N
    a, bb = math.log(lmax), math.log(0.001 * lmax)
    lam = [math.exp(a)]
    e, step = a, (bb - a) / (npenl - 1)
    for _ in range(2, npenl + 1):
        e += step
        lam.append(math.exp(e))

    b = [0.0] * nl
    actset = [False] * nl

    def step_fn(lmb, sset):
        resid = list(zc)
        for j in range(nl):
            if sset[j]:
                for i in range(N):
                    resid[i] -= std[i][j] * b[j]
        for j in range(nl):
            if not sset[j]:
                continue
            old = b[j]
            rho = 0.0
            for i in range(N):
                rho += std[i][j] * (resid[i] + std[i][j] * old)
            rho /= N
            new = rho - lmb if rho > lmb else (rho + lmb if rho < -lmb else 0.0)
            if abs(new) <= 1e-8:
                sset[j] = False
            delta = new - old
            for i in range(N):
                resid[i] -= std[i][j] * delta
            b[j] = new

    def relchange(bold):
        return max(abs(b[j] - bold[j]) / max(1.0, min(abs(b[j]), abs(bold[j]))) for j in range(nl))

    def kkt(lmb):
        res = list(zc)
        for j in range(nl):
            if actset[j]:
                for i in range(N):
                    res[i] -= std[i][j] * b[j]
        viol = []
        for j in range(nl):
            g = 0.0
            for i in range(N):
                g += std[i][j] * res[i]
            viol.append(keep[j] and abs(g / N) > lmb)
        return viol

    active_rows = []
    chosen, beta, prev, metrics = 1, [0.0] * nl, 0.0, []
    for p in range(npenl):
        lmb = lam[p]
        while True:
            while True:
                bold = list(b)
                step_fn(lmb, actset)
                if not relchange(bold) >= TOL:
                    break
            bold = list(b)
            viol = kkt(lmb)
            if any(viol):
                work = [viol[j] or actset[j] for j in range(nl)]
                step_fn(lmb, work)
            else:
                work = list(actset)
            ch = relchange(bold)
            if work == actset:
                break
            if ch >= TOL:
                actset[:] = work
                continue
            if sum(work) > sum(actset):
                b[:] = bold
            else:
                actset[:] = work
            break
        if p > 0 and all(active_rows[p - 1]):
            break
        row = [abs(v) > 1e-8 for v in b]
        active_rows.append(row)
        fit = list(zc)
        for j in range(nl):
            for i in range(N):
                fit[i] -= std[i][j] * b[j]
        sse = 0.0
        for i in range(N):
            sse += fit[i] * fit[i]
        m = metric(modeler, sse, sum(row), N, sigma)
        metrics.append(m)
        if p > 0 and m < prev:
            chosen, beta = p + 1, list(b)
        prev = m
    # the choice must not hinge on a near tie of two metrics
    for p in range(1, len(metrics)):
        d = metrics[p] - metrics[p - 1]
        assert d == 0 or abs(d) > 1e-9 * max(1.0, abs(metrics[p])), p
    out = [beta[j] / sds[j] if act[j] else beta[j] for j in range(nl)]
    c = zmean
    for j in range(nl):
        c -= means[j] * out[j]
    out.append(c)
    screened = active_rows[chosen - 1] + [True]
    return chosen, screened, out, lam, len(active_rows)


def folds(ndata, ncvf, seed):
    """Fold of each point: drawn by the run's generator from a fresh start, then balanced."""
    nf = 2 if ndata < 10 else ncvf
    state, fold = 0, []
    for _ in range(ndata):
        state = ((seed if state == 0 else state) * 65539) % 2**31
        f = math.ceil(state / 2**31 * nf)
        fold.append(1 if f < 2 else f)
    count = [0] + [fold.count(f) for f in range(1, nf + 1)]
    drawn = list(count)
    q = ndata // nf
    cap = q + 1 if q * nf < ndata else q
    d = 1
    for f in range(1, nf + 1):
        while count[f] < q:
            while count[d] < cap:
                d += 1
            i = fold.index(d)
            fold[i] = f
            count[d] -= 1
            count[f] += 1
    return fold, drawn[1:], count[1:]


def indices(flags):
    return " ".join(str(j + 1) for j, f in enumerate(flags) if f)


XIJ, Z, ACTIVE = make_data()
NULL = null_test(XIJ, ACTIVE)


LASSO_CASES = [
    # modeler, npenl, sigma, columns (1-based, the constant last)
    (1, 100, 1.0, list(range(1, B + 1))),  # BIC: the last penalty is the choice
    (5, 30, 1.0, list(range(1, B + 1))),  # MSE on a shorter path
    (2, 20, 1e300, list(range(1, B + 1))),  # Cp with no metric ever lower: the first penalty
    (1, 100, 1.0, [1, 2, 10]),  # every lasso basis enters: the path ends at the next penalty
]


# Cross-validation folds with the default seed: (points, ncvf).
FOLD_CASES = [(8, 5), (23, 5), (12, 5), (40, 3)]


def main():
    lines = [
        "# screening fixture: written by generate_screening.py, do not edit",
        f"points {N}",
        f"bases {B}",
        "active " + " ".join(str(a) for a in ACTIVE),
    ]
    for i in range(N):
        lines.append(" ".join(repr(v) for v in XIJ[i] + [Z[i]]))
    lines.append("null " + indices(NULL))
    for mult in (1.0, 0.5):
        kept, _ = sis(XIJ, Z, NULL, mult)
        lines.append(f"sis {mult!r} " + indices(kept))
    for modeler, npenl, sigma, cols in LASSO_CASES:
        chosen, screened, beta, lam, visited = lasso([c - 1 for c in cols], modeler, npenl, sigma)
        if len(cols) == 3:
            assert visited < npenl and chosen < visited  # the path ended early, mid-path choice
        lines.append(f"lasso {modeler} {npenl} {sigma!r} {len(cols)} " + " ".join(map(str, cols)))
        lines.append(f"chosen {chosen}")
        lines.append("keep " + indices(screened))
        lines.append("beta " + " ".join(repr(v) for v in beta))
        lines.append(f"lambda {lam[0]!r} {lam[1]!r} {lam[-1]!r}")
    for ndata, ncvf in FOLD_CASES:
        fold, drawn, balanced = folds(ndata, ncvf, 19631963)
        assert drawn != balanced  # the balancing has work to do
        lines.append(f"folds {ndata} {ncvf} " + " ".join(map(str, fold)))
    (HERE / "screening.dat").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
