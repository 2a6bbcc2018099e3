#!/usr/bin/env python3
"""Whole runs of both exact routes judged against an exhaustive search of its own.

For each generated problem (random inputs, 10-22 candidates from the linear, logarithm,
exponential, monomial and two-input product families, a law of a few of them, noise from none to
heavy, outputs of ordinary, very small and very large magnitude, every criterion, with and without
group rules, `sigma 0` on exact data) this script fits every subset of every size itself
(modified Gram-Schmidt, pure Python, nothing of TREVO's), picks the best subset of each size by
the output's error measure, compares the sizes by the criterion with the stop rules of the size
loop, and checks three whole `trevo` runs against that:

    enum   `enum1 -1`              every size enumerated
    b0     `builder 0`             sizes over the enumeration budget go to the optimizer program
    b0mip  `builder 0` `enum1 0`   every size through the optimizer program

It compares the final model (subset, coefficients, criterion value, size) and the criterion value
and subset of every progress line. Near ties (subsets whose error differs by less than a part in
1e9, or error at rounding level on exact data) are reported as ties, not disagreements. Under
MADp the program minimises the largest error while enumeration judges least-squares fits, and at
the term limit the build-up may still improve the model: differences there are shown as "madp"
and "tail" and not counted as faults; so are runs that stop a term short of an interpolating
model whose coefficients, rounded to double, leave an error above what the fit check allows
(0.01, where the method reports 0) ("square"); nor is a disagreement of a run whose listing warns that the optimizer did not prove a
size's model the best ("unproven": an honest answer, counted apart). Problems with value bounds (`zmin`/`zmax`) are not
enumerated by TREVO; for them the `builder 0` model is checked on a dense grid of the input box
(the bounds within `crtol`) and its R2 shown.

`--narrow` draws harder problems: inputs on narrow ranges (nearly dependent candidates), more of them
with fewer points than candidates, laws of up to 8 terms, outputs of 1e-10 to 1e13.

    bench/exhaustive-check [--problems N] [--seed S] [--jobs J] [--only SEED] [--narrow]
    (or: python3 bench/exhaustive_check.py BUILD_DIR WORK_DIR [options])

Prints one line per problem and route, details of every disagreement, and a tally. Exit status 1
when a fault was found.
"""
import itertools
import math
import os
import random
import re
import shutil
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from operator import mul

sys.dont_write_bytecode = True  # no cache directory beside the scripts
import compare_routes  # noqa: E402

BIG = 1e31
BUDGET = 400000  # subsets up to a size the script still enumerates itself
NAMES = {1: "BIC", 2: "Cp", 3: "AICc", 4: "HQC", 5: "MSE", 6: "SSEp", 7: "RIC", 8: "MADp"}

# ---------------------------------------------------------------------------------------------
# Problems


def candidates(d, fams):
    """Candidate columns as (name, function of the point), in no particular order: the names are
    those TREVO prints, and TREVO's terms are matched to them by their values."""
    out = []
    xs = ["x%d" % (i + 1) for i in range(d)]
    out += [(xs[i], (lambda i: lambda x: x[i])(i)) for i in range(d)]  # the linear terms are always there
    if "log" in fams:
        out += [("ln(%s)" % xs[i], (lambda i: lambda x: math.log(x[i]))(i)) for i in range(d)]
    if "exp" in fams:
        out += [("exp(%s)" % xs[i], (lambda i: lambda x: math.exp(x[i]))(i)) for i in range(d)]
    for p in fams.get("mono", []):
        out += [("%s^%g" % (xs[i], p), (lambda i, p: lambda x: x[i] ** p)(i, p)) for i in range(d)]
    for p in fams.get("multi2", []):
        for i, j in itertools.combinations(range(d), 2):
            name = "%s*%s" % (xs[i], xs[j]) if p == 1 else "(%s*%s)^%g" % (xs[i], xs[j], p)
            out.append((name, (lambda i, j, p: lambda x: (x[i] * x[j]) ** p)(i, j, p)))
    out.append(("1", lambda x: 1.0))
    return out


def family_options(fams):
    lines = []
    for f in ("log", "exp"):
        if f in fams:
            lines.append("%sfcns 1" % f)
    if fams.get("mono"):
        lines.append("monomialpower " + " ".join("%g" % p for p in fams["mono"]))
    if fams.get("multi2"):
        lines.append("multi2power " + " ".join("%g" % p for p in fams["multi2"]))
    return lines


def make_problem(seed, narrow=False):
    """With `narrow`: inputs on narrow ranges (nearly dependent candidates), more problems with
    fewer points than candidates, laws of up to 8 terms, outputs of 1e-10 to 1e13."""
    rng = random.Random(seed)
    while True:
        d = rng.choice([2, 3, 3, 4])
        fams = {}
        for f in ("log", "exp"):
            if rng.random() < 0.5:
                fams[f] = True
        fams["mono"] = rng.sample([2, -1, 3, 0.5, -2], rng.randint(1, 3))
        if d >= 2 and rng.random() < 0.5:
            fams["multi2"] = rng.sample([1, 2], rng.randint(1, 2))
        cands = candidates(d, fams)
        if 10 <= len(cands) <= 22:
            break
    modeler = 1 + seed % 8
    n = rng.randint(max(20, len(cands) + 3), 70)
    # Some problems have fewer points than candidates (the sizes stop at the number of points).
    few = random.Random(seed * 7919).random() < (0.3 if narrow else 0.15)
    if few:
        n = random.Random(seed * 7919 + 1).randint(6, len(cands) - 1)
    lo, hi = 0.5, 3.0
    if narrow:
        lo = rng.choice([0.5, 1.0, 2.0])
        hi = lo * rng.choice([1.2, 1.5, 6.0])
    pts = [[rng.uniform(lo, hi) for _ in range(d)] for _ in range(n)]
    cols = [[f(x) for x in pts] for _, f in cands]
    law = rng.sample(range(len(cands)), rng.randint(2, min(8 if narrow else 5, len(cands) - 1)))
    coef = {j: rng.choice([-1, 1]) * rng.uniform(0.5, 3.0) for j in law}
    z = [sum(coef[j] * cols[j][i] for j in law) for i in range(n)]
    noise = rng.choice(["none", "low", "medium", "heavy"])
    if few and noise == "none":
        noise = "low"  # exact data on so few points fits many subsets exactly
    spread = math.sqrt(sum((v - sum(z) / n) ** 2 for v in z) / n) or 1.0
    rel = {"none": 0.0, "low": 1e-3, "medium": 3e-2, "heavy": 0.3}[noise]
    z = [v + rng.gauss(0.0, rel * spread) for v in z]
    scale = rng.choice([1.0, 1e-10, 1e-3, 1e3, 1e11, 1e13] if narrow else [1.0, 1.0, 1.0, 1e-7, 1e-4, 1e5, 1e8])
    z = [v * scale for v in z]
    opts = ["modeler %d" % modeler]
    sigma = None
    if (noise == "none" or rng.random() < 0.25) and not few:
        sigma = 0.0
        opts.append("sigma 0")
    cvxbic = modeler == 1 and rng.random() < 0.3
    if cvxbic:
        opts.append("cvxbic 1")
    convpen = 0.0
    if modeler == 6:
        convpen = 0.0 if rng.random() < 0.2 else sum(v * v for v in z) * 10 ** rng.uniform(-6, -2)
        opts.append("convpen %.6g" % convpen)
        convpen = float("%.6g" % convpen)
    if modeler == 8:
        convpen = rng.choice([0.0, 0.1, 1.0])
        opts.append("convpen %g" % convpen)
    maxterms = -1
    if modeler == 8 or rng.random() < 0.2:
        maxterms = rng.randint(3, 5)
        opts.append("maxterms %d" % maxterms)
    groups = None
    if rng.random() < 0.5:
        groups = make_groups(rng, d, fams)
    return {"seed": seed, "d": d, "fams": fams, "cands": cands, "cols": cols, "pts": pts, "z": z, "n": n,
            "modeler": modeler, "sigma": sigma, "cvxbic": cvxbic, "convpen": convpen, "maxterms": maxterms,
            "groups": groups, "noise": noise, "scale": scale, "opts": opts, "law": sorted(cands[j][0] for j in law),
            "xmax": 12 if narrow else 3}


def make_groups(rng, d, fams):
    """Groups: 1 the monomials of x1, 2 every monomial of x2 (or its linear term), 3 a third family
    or input, 4 (sometimes) the group of groups 1 and 3. Rules drawn from the four types."""
    defs, members = [], []
    p = fams["mono"]
    defs.append("1 mono 1 " + " ".join("%g" % v for v in p))
    members.append({"x1^%g" % v for v in p})
    defs.append("2 mono 2 " + " ".join("%g" % v for v in p))
    members.append({"x2^%g" % v for v in p})
    if "log" in fams:
        defs.append("3 log -1")
        members.append({"ln(x%d)" % (i + 1) for i in range(d)})
    elif rng.random() < 0.5:
        defs.append("3 lin -1")
        members.append({"x%d" % (i + 1) for i in range(d)})
    else:
        defs.append("3 const")
        members.append({"1"})
    contains = {}
    if rng.random() < 0.4:
        defs.append("4 grp 1 3")
        members.append(set())
        contains = {4: {1, 3}}
    ng = len(defs)
    rules = []
    pool = [("nmt", 1, 1), ("nmt", 2, 0), ("atl", 1, 1), ("atl", 3, 1), ("req", 1, 2), ("xcl", 3, 2),
            ("req", 2, 3), ("xcl", 1, 3)]
    if ng == 4:
        pool += [("nmt", 4, 2), ("nmt", 4, 1)]
    for t, g, par in rng.sample(pool, rng.randint(1, 2)):
        rules.append((g, t, par))
    return {"defs": defs, "members": members, "contains": contains, "rules": rules}


def violated(prob, names):
    """The group test of a choice (the set of term names), as the model builder defines it."""
    G = prob["groups"]
    if not G:
        return False
    ng = len(G["defs"])
    sel = {g: bool(G["members"][g - 1] & names) for g in range(1, ng + 1)}
    if any(sel.values()):
        while True:
            before = sum(sel.values())
            for g in range(1, ng + 1):
                if not sel[g] and any(sel[h] for h in G["contains"].get(g, ())):
                    sel[g] = True
            if sum(sel.values()) == before:
                break
    for g, t, par in G["rules"]:
        if t in ("nmt", "atl"):
            cnt = len(G["members"][g - 1] & names) + sum(1 for h in G["contains"].get(g, ()) if sel[h])
            if (t == "nmt" and cnt > par) or (t == "atl" and cnt < par):
                return True
        elif t == "req" and sel[g] and not sel[par]:
            return True
        elif t == "xcl" and sel[g] and sel[par]:
            return True
    return False


def trv_text(prob, route, bounds=None):
    d = prob["d"]
    xl = " ".join("x%d" % (i + 1) for i in range(d))
    lines = ["ninputs %d" % d, "noutputs 1", "xlabels " + xl, "zlabels z", "xmin " + " ".join(["0.5"] * d),
             "xmax " + " ".join(["%g" % prob.get("xmax", 3)] * d), "maxiter 1", "maxtime 600", "tracefname trace.trc"]
    lines += family_options(prob["fams"]) + prob["opts"]
    lines += {"enum": ["enum1 -1"], "b0": ["builder 0"], "b0mip": ["builder 0", "enum1 0"]}[route]
    if bounds:
        lines += ["zmin %.17g" % bounds[0]] + (["zmax %.17g" % bounds[1]] if bounds[1] is not None else [])
    lines += ["ndata %d" % prob["n"], "begin_data"]
    lines += [" ".join("%.17g" % v for v in x) + " %.17g" % z for x, z in zip(prob["pts"], prob["z"])]
    lines += ["end_data"]
    G = prob["groups"]
    if G:
        lines += ["ngroups %d" % len(G["defs"]), "begin_groups"] + G["defs"] + ["end_groups", "begin_groupcon"]
        lines += ["%d 1 %s %d" % r for r in G["rules"]] + ["end_groupcon"]
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------------
# The exhaustive search


def metric(prob, S, k, sigma, nusable):
    n, mod = float(prob["n"]), prob["modeler"]
    if mod == 1:
        if S <= 0:
            return -1e30
        return k * math.log(n) + S / sigma if prob["cvxbic"] else n * math.log(S / n) + k * math.log(n)
    if mod == 2:
        return S / sigma + 2 * k - n
    if mod == 3:
        if S <= 0:
            return -1e30
        v = n * math.log(S / n) + 2 * k
        return v + 2 * k * (k + 1) / (n - k - 1) if k + 1 < n else v
    if mod == 4:
        return -1e30 if S <= 0 else n * math.log(S / n) + 2 * k * math.log(math.log(n))
    if mod == 5:
        if S <= 0:
            return 0.0
        return S if k + 1 >= n else S / (n - k - 1)
    if mod in (6, 8):
        return S + k * prob["convpen"]
    return S / sigma + 2 * k * math.log(nusable)


def negligible(prob):
    """The coefficient magnitude at or below which a term adds nothing to the model value: 1e-10,
    times the output's mean magnitude where that is below 1."""
    z = prob["z"]
    scale = math.fsum(abs(v) for v in z) / len(z) if z else 0.0
    return 1e-10 * scale if 0.0 < scale < 1.0 else 1e-10


def fit_measures(prob, subset, coef, resid):
    """SSE (negligible terms left out, as the model value does) and largest error (absolute where
    |z| <= 0.001, else percent)."""
    z = prob["z"]
    tiny = negligible(prob)
    if any(abs(c) <= tiny for c in coef):
        cols = prob["cols"]
        resid = [z[i] - sum(c * cols[j][i] for j, c in zip(subset, coef) if abs(c) > tiny) for i in range(len(z))]
    sse = math.fsum(r * r for r in resid)
    if prob["modeler"] != 8:
        return sse
    return max(abs(r) if abs(v) <= 0.001 else 100.0 * abs(r) / abs(v) for r, v in zip(resid, z))


def lstsq(prob, subset):
    """Coefficients and residuals of the least-squares fit of a subset (modified Gram-Schmidt with
    one re-orthogonalisation)."""
    z, cols = prob["z"], prob["cols"]
    Q, R = [], []
    for j in subset:
        v = list(cols[j])
        r = [0.0] * len(subset)
        for _ in range(2):
            for a, q in enumerate(Q):
                t = sum(qi * vi for qi, vi in zip(q, v))
                r[a] += t
                v = [vi - t * qi for vi, qi in zip(v, q)]
        nv = math.sqrt(sum(vi * vi for vi in v))
        r[len(Q)] = nv
        Q.append([vi / nv for vi in v] if nv > 0 else v)
        R.append(r)
    res = list(z)
    t = []
    for q in Q:
        c = sum(qi * ri for qi, ri in zip(q, res))
        t.append(c)
        res = [ri - c * qi for ri, qi in zip(res, q)]
    m = len(subset)
    b = [0.0] * m
    for a in range(m - 1, -1, -1):
        b[a] = (t[a] - sum(R[c][a] * b[c] for c in range(a + 1, m))) / R[a][a]
    return b, res


class Search:
    """Best subset of each size by a depth-first walk over the subsets in lexicographic order,
    each node's column orthogonalised against its parent's (modified Gram-Schmidt, twice)."""

    def __init__(self, prob):
        self.p = prob
        self.names = [c[0] for c in prob["cands"]]
        self.best = {}  # size -> sorted list of (fit, subset) of the best few

    def run(self, depth):
        p, z, cols = self.p, self.p["z"], self.p["cols"]
        nb = len(cols)
        todo = [s for s in range(1, depth + 1) if s not in self.best]
        if not todo:
            return
        found = {s: [] for s in todo}
        zz = math.fsum(v * v for v in z)
        norms = [math.sqrt(sum(map(mul, c, c))) for c in cols]

        def visit(start, subset, Q, Rcols, t, res):
            s = len(subset)
            for j in range(start, nb):
                if nb - j < 1:
                    break
                v = list(cols[j])
                rc = []
                for rep in range(2):
                    for a, q in enumerate(Q):
                        c = sum(map(mul, q, v))
                        if rep == 0:
                            rc.append(c)
                        else:
                            rc[a] += c
                        v = [vi - c * qi for vi, qi in zip(v, q)]
                nv = math.sqrt(sum(map(mul, v, v)))
                if nv <= 1e-13 * norms[j]:
                    continue  # dependent on the columns before it: such subsets are left out
                q = [vi / nv for vi in v]
                rc.append(nv)
                c = sum(map(mul, q, res))
                nres = [ri - c * qi for ri, qi in zip(res, q)]
                sub = subset + [j]
                if s + 1 in found:
                    names = {self.names[i] for i in sub}
                    if not violated(p, names):
                        Rn = Rcols + [rc]
                        tn = t + [c]
                        m = len(sub)
                        b = [0.0] * m
                        for a in range(m - 1, -1, -1):
                            b[a] = (tn[a] - sum(Rn[cc][a] * b[cc] for cc in range(a + 1, m))) / Rn[a][a]
                        f = fit_measures(p, sub, b, nres)
                        lst = found[s + 1]
                        lst.append((f, sub))
                        if len(lst) > 64:
                            lst.sort(key=lambda e: e[0])
                            del lst[8:]
                if s + 1 < depth:
                    visit(j + 1, sub, Q + [q], Rcols + [rc], t + [c], nres)

        visit(0, [], [], [], [], list(z))
        for s in todo:
            lst = sorted(found[s], key=lambda e: e[0])  # stable: the first of equal fits stays first
            self.best[s] = lst[:8]
        self.zz = zz


def exhaustive(prob):
    """The model the builder's rules give an unconstrained output under enumeration of every size."""
    p = prob
    nb = len(p["cands"])
    n = p["n"]
    if n > nb:
        full_b, full_res = lstsq(p, list(range(nb)))
        full_sse = fit_measures(dict(p, modeler=1), list(range(nb)), full_b, full_res)
    else:
        full_sse = 0.0  # the full fit passes through every point (it can end only the last size)
    sigma = p["sigma"] if p["sigma"] is not None else 1.0
    if sigma <= 0 and p["modeler"] in (1, 2, 7) and n > nb + 1:
        sigma = 1e-10 if full_sse <= 1e-10 else math.sqrt(full_sse / n)
    T = min(nb, n)
    if p["maxterms"] > 0:
        T = min(T, p["maxterms"])
    search = Search(p)
    sseolr, full_valid = full_sse, True
    # SSEp without a penalty per term takes the full fit itself, when it keeps the group rules.
    if p["modeler"] == 6 and p["convpen"] <= 0 and n > nb:
        names = [search.names[j] for j in range(nb)]
        if nb <= T and not (p["groups"] and violated(p, set(names))):
            terms = {names[j]: c for j, c in enumerate(full_b) if c != 0.0}
            return {"model": {"terms": terms, "metric": full_sse, "size": len(terms)},
                    "progress": [(len(terms), full_sse, tuple(sorted(terms)))], "ties": [], "tail": False,
                    "sigma": sigma, "T": T, "budget": False}
    m = f = BIG
    p_prev = BIG
    e = f if p["modeler"] == 8 else math.sqrt(BIG) / n
    stored = None
    progress = []
    ties = []
    tail = False
    s = 1
    budget = False
    while s <= T and e > 0.0:
        a = p_prev
        if s not in search.best:
            if sum(math.comb(nb, k) for k in range(1, s + 1)) > BUDGET:
                budget = True  # sizes this large are beyond the script's own search: compared up to here
                break
            search.run(min(T, s + 2))
        lst = search.best[s]
        if lst:
            fbest, sub = lst[0]
            if s >= n:
                fbest = 0.0  # as many terms as points: the builder takes an interpolant's error as 0
            v = metric(p, fbest, s, sigma, nb)
            if v < m or (fbest < f and v <= m):
                m, f = v, fbest
                stored = (s, sub)
                if len(lst) > 1 and abs(lst[1][0] - fbest) <= 1e-9 * max(abs(fbest), 1e-300) + 1e-22 * search.zz:
                    ties.append(s)
        if f < sseolr and p["modeler"] != 8:
            sseolr, full_valid = f, False
        if m < a:
            progress.append((s, m, tuple(sorted(search.names[j] for j in stored[1]))))
            a = m
            if full_valid and f <= sseolr and p["modeler"] != 8:
                break
        elif not p["groups"] and p["modeler"] != 8 and m < 1e30:
            break  # nothing better than a model; while there is none below 1e30 the sizes go on
        if p["modeler"] == 8 and s == T:
            tail = True  # the build-up (or the program) then works on at the term limit
        tolv = max(1e-6, 1e-6 * abs(p_prev))
        if not (p["modeler"] == 8 or s < 2 or s >= T or m >= 1e30 or m + tolv < p_prev):
            break
        p_prev = a
        e = f if p["modeler"] == 8 else math.sqrt(f) / n
        s += 1
    model = None
    if stored:
        sub = stored[1]
        b, _ = lstsq(p, sub)
        terms = {search.names[j]: c for j, c in zip(sub, b) if c != 0.0}
        model = {"terms": terms, "metric": m, "size": len(terms)}
    return {"model": model, "progress": progress, "ties": ties, "tail": tail, "sigma": sigma, "T": T,
            "budget": budget}


# ---------------------------------------------------------------------------------------------
# Runs of trevo

TERM_SPLIT = re.compile(r"\s+([+-])\s+")


def parse_model(text, d):
    """Terms of a printed model "z = - 1.5 * x2^-1 + 3 * x1^2 + 2" as {name: coefficient}."""
    rhs = text.split("=", 1)[1].strip()
    if rhs.startswith("- ") or rhs.startswith("+ "):
        rhs = " " + rhs
    else:
        rhs = " + " + rhs
    parts = TERM_SPLIT.split(rhs)
    terms = {}
    for sign, body in zip(parts[1::2], parts[2::2]):
        if " * " in body:
            c, name = body.split(" * ", 1)
        else:
            c, name = body, "1"
        try:
            value = float(c) * (-1 if sign == "-" else 1)
        except ValueError:
            value = float("nan")  # a coefficient too large for its field
        terms[name.strip()] = value
    return terms


def term_value(name, x):
    env = {"x%d" % (i + 1): v for i, v in enumerate(x)}
    env.update(ln=math.log, log=math.log, exp=math.exp, sqrt=math.sqrt)
    return eval(name.replace("^", "**"), {"__builtins__": {}}, env)


def canonical(prob, name):
    """My candidate name for one of TREVO's printed terms, matched by values at three points."""
    if name == "1":
        return "1"
    for cname, f in prob["cands"]:
        ok = True
        for x in prob["pts"][:3]:
            try:
                a, b = term_value(name, x), f(x)
            except Exception:
                return "?" + name
            if abs(a - b) > 1e-9 * max(1.0, abs(b)):
                ok = False
                break
        if ok:
            return cname
    return "?" + name


def run_trevo(build, work, name, text, prob):
    """One whole run (as the routes' side-by-side runs it, but on any core), with the criterion's
    progress lines and the final model read back in the candidates' names."""
    r = compare_routes.run(build, work, name, text, pin=False)
    crit = NAMES[prob["modeler"]]
    progress = []
    for line in r["stdout"].splitlines():
        mt = re.match(r"\s*(\S+) = (\S+) with(.*)$", line)
        if mt and mt.group(1) == crit:
            terms = parse_model(mt.group(3), prob["d"])
            val = float(mt.group(2)) if "*" not in mt.group(2) else float("nan")
            progress.append((val, tuple(sorted(canonical(prob, t) for t in terms))))
    model = None
    if r["trace"].get("ModelSize", "").strip() == "0":
        model = {}  # no model (the trace still prints "z = 0.00")
    elif "Model" in r["trace"]:
        raw = parse_model(r["trace"]["Model"], prob["d"])
        model = {canonical(prob, t): c for t, c in raw.items()}
    return dict(r, secs=r["seconds"], progress=progress, model=model)


def close(a, b, rel, absol=0.0):
    return abs(a - b) <= rel * max(abs(a), abs(b)) + absol


def sse_of(prob, terms):
    """The SSE of the least-squares fit of the named terms (None for no terms)."""
    if not terms:
        return None
    names = [c[0] for c in prob["cands"]]
    sub = [names.index(t) for t in terms]
    b, res = lstsq(prob, sub)
    return fit_measures(dict(prob, modeler=1), sub, b, res)


def judge(prob, exp, got, route):
    """Agreement of one run with the exhaustive search: '' when it agrees, else a reason."""
    if not got["normal"]:
        return "no normal termination (code %d)" % got["code"]
    em, gm = exp["model"], got["model"]
    if gm is None:
        return "no model in the trace"
    if exp["budget"]:
        # Only the sizes the script searched: the progress lines of those sizes must agree.
        ep = [(round(m, 3), t) for _, m, t in exp["progress"]]
        gp = got["progress"][:len(ep)]
        # Exact data: from the first line whose subset fits at rounding level on both sides, the
        # values and the subsets that follow are rounding (as for the final model below).
        zz = sum(v * v for v in prob["z"])
        for i, ((_, et), (_, gt)) in enumerate(zip(ep, gp)):
            es, gs = sse_of(prob, set(et)), sse_of(prob, set(gt))
            if es is not None and gs is not None and es <= 1e-20 * zz and gs <= 1e-20 * zz:
                ep, gp = ep[:i], gp[:i]
                break
        if len(gp) < len(ep) or any(et != gt or not (math.isnan(gv) or close(gv, ev, 1e-6, 1.5e-3))
                                    for (ev, et), (gv, gt) in zip(ep, gp)):
            return "progress up to size %d: %s, expected %s" % (len(ep), gp, ep)
        return "budget"
    eterms = set(em["terms"]) if em else set()
    gterms = set(gm)
    if em:
        # A term whose coefficient is within 1e-10 of the output's mean magnitude counts as zero
        # in every value the run reports, and the run does not print it.
        unit = sum(abs(v) for v in prob["z"]) / max(len(prob["z"]), 1)
        negligible = {t for t, c in em["terms"].items() if abs(c) <= 1e-10 * unit}
        if negligible and gterms == eterms - negligible:
            eterms -= negligible
    if not em and not gterms:
        return ""  # neither has a model
    if any(t.startswith("?") for t in gterms):
        return "unknown term " + str(gterms)
    zz = sum(v * v for v in prob["z"])
    sigma = exp["sigma"]
    gsse = sse_of(prob, gterms)
    if eterms != gterms:
        esse = sse_of(prob, eterms)
        if len(eterms) == len(gterms) and gsse is not None and esse is not None and (
                close(gsse, esse, 1e-9) or (gsse <= 1e-20 * zz and esse <= 1e-20 * zz)):
            return "tie"
        if prob["modeler"] == 8 and route != "enum":
            return "madp"
        if exp["tail"] and gterms:
            names = [c[0] for c in prob["cands"]]
            gsub = [names.index(t) for t in gterms]
            gb, gres = lstsq(prob, gsub)
            gmet = metric(prob, fit_measures(prob, gsub, gb, gres), len(gterms), sigma, len(prob["cands"]))
            if gmet <= em["metric"] + 1e-9 * abs(em["metric"]):
                return "tail"
        # As many terms as points: the method that solves such a square system reports an error
        # of 0, and the fit check takes its coefficients only where the error they leave, summed
        # in double, is within 0.001, or 1% of the larger of it and 1, of that: 0.01. Where even
        # the exact fit's coefficients (to their rounding) leave more, as on outputs of 1e11, the
        # chain falls back on fits that leave a large error, and the run keeps the model of the
        # size before.
        if em and em["size"] >= prob["n"] and len(exp["progress"]) >= 2 and gterms == set(exp["progress"][-2][2]):
            names = [c[0] for c in prob["cands"]]
            cols, z = prob["cols"], prob["z"]
            used = [(cols[names.index(t)], c) for t, c in em["terms"].items()]
            left = math.fsum((z[i] - sum(c * col[i] for col, c in used)) ** 2 for i in range(len(z)))
            if left > 1e-2:
                return "square"
        # Exact data: beyond the exact law every larger subset fits at rounding level, and which
        # of them a criterion on log(SSE) prefers is rounding.
        # (Criteria that add the error itself, not its logarithm, still tell the sizes apart.)
        # SSEp without a penalty per term is the error alone.
        linear = prob["modeler"] in (2, 7) or (prob["modeler"] == 6 and prob["convpen"] > 0) or prob["cvxbic"]
        if esse is not None and gsse is not None and esse <= 1e-20 * zz and gsse <= 1e-20 * zz and (
                not linear or len(eterms) == len(gterms)):
            return "rounding"
        # BIC with cvxbic adds the error itself, but an error of exactly 0 scores -1e30, and
        # whether a fit at rounding level comes out as exactly 0 is rounding too: the larger
        # model is the one whose error came out as 0 (here, or in the builder's fit, whose
        # criterion value then shows it).
        if prob["cvxbic"] and prob["modeler"] == 1 and esse is not None and gsse is not None and (
                esse <= 1e-20 * zz and gsse <= 1e-20 * zz):
            got_zero = got["trace"].get("BIC", "").strip().startswith("*")
            if (len(eterms) > len(gterms) and em["metric"] <= -1e29) or (len(gterms) > len(eterms) and got_zero):
                return "rounding"
        return "model %s, expected %s (SSE %.6g vs %.6g)" % (sorted(gterms), sorted(eterms), gsse or 0, esse or 0)
    for t in gterms:
        c, ce = gm[t], em["terms"][t]
        scale_ok = abs(c - ce) <= 1e-6 * max(abs(ce), 1e-300) + 1e-9 * max(abs(v) for v in em["terms"].values())
        if not scale_ok and not (gsse is not None and gsse <= 1e-20 * zz):
            return "coefficient of %s: %.17g, expected %.17g" % (t, c, ce)
    crit = NAMES[prob["modeler"]]
    val = got["trace"].get(crit, "")
    try:
        v = float(val)
    except ValueError:
        v = None
    if v is not None and em["metric"] > -1e29 and not close(v, em["metric"], 1e-6, 1.5e-3):
        # Exact data: the value of the same subset differs by rounding alone (amplified by a
        # sigma of 1e-10 in the criteria that divide the error by it).
        if not (gsse is not None and gsse <= 1e-20 * zz):
            return "%s %s, expected %.6f" % (crit, val, em["metric"])
    # Progress lines: criterion values and subsets, size by size.
    ep = [(round(m, 3), t) for _, m, t in exp["progress"]]
    gp = got["progress"]
    if len(ep) != len(gp):
        if not exp["tail"] and not (gsse is not None and gsse <= 1e-20 * zz):
            return "progress: %d lines, expected %d" % (len(gp), len(ep))
    else:
        for (ev, et), (gv, gt) in zip(ep, gp):
            if et != gt and not (gsse is not None and gsse <= 1e-20 * zz):
                return "progress line %s, expected %s" % (gt, et)
            if ev > -1e29 and not (math.isnan(gv) or close(gv, ev, 1e-6, 1.5e-3)):
                if not (gsse is not None and gsse <= 1e-20 * zz):
                    return "progress value %s, expected %.3f" % (gv, ev)
    return ""


def grid_columns(prob):
    """Every candidate's values over a dense grid of the input box."""
    k = {2: 60, 3: 18, 4: 9}[prob["d"]]
    axis = [0.5 + 2.5 * i / (k - 1) for i in range(k)]
    grid = list(itertools.product(axis, repeat=prob["d"]))
    return {name: [f(x) for x in grid] for name, f in prob["cands"]}


def breach(cols, model, lo, hi):
    """Largest breach of [lo, hi] (hi None: no upper bound) by a model {term: coefficient}."""
    worst = 0.0
    values = [0.0] * len(next(iter(cols.values())))
    for t, c in model.items():
        values = [v + c * g for v, g in zip(values, cols[t])]
    worst = max(0.0, lo - min(values))
    return worst if hi is None else max(worst, max(values) - hi)


def in_listing_order(prob, listing):
    """The candidates in the order of the listing's "BASES considered" (the order in which every
    search visits them, which decides between equal fits); None when the lists differ."""
    try:
        text = open(listing).read()
    except OSError:
        return None
    block = text.split("BASES considered", 1)[-1].split("=====", 1)[0].split("\n")
    names = [canonical(prob, "1" if b.strip() == "1.00" else b.strip()) for b in block if b.strip()]
    mine = [c[0] for c in prob["cands"]]
    if sorted(names) != sorted(mine):
        return None
    order = [mine.index(nm) for nm in names]
    return dict(prob, cands=[prob["cands"][j] for j in order], cols=[prob["cols"][j] for j in order])


def one_problem(build, work, seed, routes, narrow=False):
    prob = make_problem(seed, narrow)
    runs = [(route, run_trevo(build, work, "p%d_%s" % (seed, route), trv_text(prob, route), prob)) for route in routes]
    ordered = in_listing_order(prob, os.path.join(runs[0][1]["dir"], "case.lst"))
    if ordered is None:
        return summary(prob), None, 0.0, [(route, got, "the candidate list differs") for route, got in runs]
    prob = ordered
    t0 = time.monotonic()
    exp = exhaustive(prob)
    tcheck = time.monotonic() - t0
    rows = []
    for route, got in runs:
        verdict = judge(prob, exp, got, route)
        if verdict and prob["modeler"] == 8 and route != "enum" and got["normal"]:
            verdict = "madp"  # the program minimises the largest error itself: documented to differ
        if verdict and route != "enum" and got["normal"] and unproven_sizes(got["dir"]):
            # The run said which sizes the program left unproven: an honest answer, not a false one.
            verdict = "unproven"
        got.pop("stdout")
        rows.append((route, got, verdict))
        if not verdict or verdict in ("tie", "rounding", "madp", "tail", "square", "budget", "unproven"):
            shutil.rmtree(got["dir"], ignore_errors=True)
    return summary(prob), exp, tcheck, rows


def unproven_sizes(run_dir):
    """The sizes whose model the run's listing says the optimizer did not prove the best."""
    try:
        with open(os.path.join(run_dir, "case.lst")) as f:
            text = f.read()
    except OSError:
        return []
    return [int(k) for k in re.findall(r"did not prove its (\d+)-term model", text)]


def summary(prob):
    """What the report needs of a problem (no functions, so that it crosses processes)."""
    keep = ("seed", "modeler", "n", "noise", "scale", "groups", "sigma", "law", "opts", "d")
    out = {k: prob[k] for k in keep}
    out["ncand"] = len(prob["cands"])
    if out["groups"]:
        out["groups"] = {"defs": prob["groups"]["defs"], "rules": prob["groups"]["rules"]}
    return out


def bounded_problem(build, work, seed):
    """A bounded output: a lower bound and an upper bound (or a custom constraint z - hi <= 0) at the
    data's range. Both routes' models must keep them over a dense grid (within `crtol`), and the
    `builder 0` model must fit at least as well as every subset of its size whose plain
    least-squares fit keeps the bounds over the grid (such a fit meets every bounding point)."""
    while True:
        prob = make_problem(seed)
        if len(prob["cands"]) <= 14:
            break
        seed += 100
    mod = random.Random(seed).choice([1, 3, 5])
    prob = dict(prob, groups=None, modeler=mod, opts=[o for o in prob["opts"] if not o.startswith(
        ("maxterms", "modeler", "convpen", "cvxbic"))] + ["modeler %d" % mod])
    lo, hi = min(prob["z"]), max(prob["z"])
    custom = seed % 3 == 0
    cols = grid_columns(prob)
    out = []
    for route in ("b0", "enum"):
        text = trv_text(prob, route, (lo, None if custom else hi))
        if custom:
            text = text.replace("begin_data", "crncustom 1\nbegin_customcon\n1 z - (%.17g)\nend_customcon\nbegin_data" % hi)
        got = run_trevo(build, work, "b%d_%s" % (seed, route), text, prob)
        worst = breach(cols, got["model"], lo, hi) if got["model"] else float("nan")
        verdict = ""
        if not got["normal"]:
            verdict = "no normal termination (code %d)" % got["code"]
        elif not worst <= 1e-3:
            verdict = "bounds broken by %.3g" % worst
        elif route == "b0" and got["model"]:
            size = len(got["model"])
            mine = sse_of(prob, set(got["model"]))
            fits = sorted((sse_of(prob, set(c)), c) for c in itertools.combinations([c[0] for c in prob["cands"]], size))
            for sse, sub in fits[:300]:
                if sse >= mine * (1 - 1e-6):
                    break  # the model's own subset, and ties with it, are not better
                b, _ = lstsq(prob, [[c[0] for c in prob["cands"]].index(t) for t in sub])
                if breach(cols, dict(zip(sub, b)), lo, hi) <= 0.0:
                    verdict = "SSE %.6g, but %s keeps the bounds with SSE %.6g" % (mine, sub, sse)
                    break
        got.pop("stdout")
        out.append((route, got, worst, verdict))
    return summary(prob), out, (lo, hi, custom)


def main():
    args = sys.argv[1:]
    build, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    opt = {"--problems": 64, "--seed": 1, "--jobs": 3, "--only": None, "--bounded": 6}
    for i, a in enumerate(args):
        if a in opt:
            opt[a] = int(args[i + 1])
    narrow = "--narrow" in args
    seeds = [opt["--only"]] if opt["--only"] is not None else list(range(opt["--seed"], opt["--seed"] + opt["--problems"]))
    routes = ["enum", "b0", "b0mip"]
    tally = {}
    faults = 0
    print("%5s %-5s %4s %3s %-6s %-7s %-6s %-4s | %-6s %7s %-s" % (
        "seed", "crit", "cand", "n", "noise", "scale", "groups", "sig", "route", "secs", "verdict / final model"))
    with ProcessPoolExecutor(max_workers=opt["--jobs"]) as pool:
        for prob, exp, tcheck, rows in pool.map(one_problem, [build] * len(seeds), [work] * len(seeds), seeds,
                                                [routes] * len(seeds), [narrow] * len(seeds)):
            for route, got, verdict in rows:
                key = verdict if verdict in ("", "tie", "rounding", "madp", "tail", "square", "budget", "unproven") else "FAULT"
                tally[(route, key or "same")] = tally.get((route, key or "same"), 0) + 1
                if key == "FAULT":
                    faults += 1
                shown = verdict or ("same  " + " + ".join(sorted(exp["model"]["terms"])) if exp and exp["model"] else "same (empty)")
                print("%5d %-5s %4d %3d %-6s %-7g %-6s %-4s | %-6s %6.2fs %s" % (
                    prob["seed"], NAMES[prob["modeler"]], prob["ncand"], prob["n"], prob["noise"], prob["scale"],
                    "yes" if prob["groups"] else "no", "0" if prob["sigma"] == 0 else "1", route, got["secs"],
                    ("FAULT " if key == "FAULT" else "") + shown[:110]))
                sys.stdout.flush()
            if opt["--only"] is not None:
                print("law:", prob["law"], "opts:", prob["opts"], "groups:", prob["groups"] and prob["groups"]["defs"],
                      prob["groups"] and prob["groups"]["rules"])
                print("expected progress:", exp["progress"])
                for route, got, verdict in rows:
                    print(route, "progress:", got["progress"])
    nb = opt["--bounded"] if opt["--only"] is None else 0
    if nb:
        print("\nbounded outputs (zmin, and zmax or a custom constraint, at the data's range):")
        bseeds = list(range(1000 + opt["--seed"], 1000 + opt["--seed"] + nb))
        with ProcessPoolExecutor(max_workers=opt["--jobs"]) as pool:
            for prob, out, (lo, hi, custom) in pool.map(bounded_problem, [build] * nb, [work] * nb, bseeds):
                for route, got, worst, verdict in out:
                    key = ("bounded " + route, "FAULT" if verdict else "kept")
                    tally[key] = tally.get(key, 0) + 1
                    faults += bool(verdict)
                    print("%5d %-5s %4d %-6s [%.4g, %.4g%s] | %-6s %6.2fs R2 %s, size %s, breach %.3g %s" % (
                        prob["seed"], NAMES[prob["modeler"]], prob["ncand"], prob["noise"], lo, hi,
                        " custom" if custom else "", route, got["secs"], got["trace"].get("R2", "?"),
                        got["trace"].get("ModelSize", "?"), worst, ("FAULT " + verdict) if verdict else ""))
    print("\ntally:", ", ".join("%s %s: %d" % (r, k, v) for (r, k), v in sorted(tally.items())))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
