#!/usr/bin/env python3
"""The bounding search of the optimizer program (its box back end) on models of the kind a bounded
output gets: random sums of 2 to 7 terms of the benchmark's bases (powers, roots, logarithms,
exponentials, products of two inputs) in 4 inputs over [1, 3]^4, each searched twice, with the
bound on the output 1e-3 (relative) beyond the model's extreme, where the certificate must prove
that no point breaks it (status 2), and 1e-3 short of it, where the search must return a point
that breaks it. The extreme of reference comes from a grid and a pattern search of this script's
own. Prints every wrong or unproven answer, then the boxes and the time of the searches (the whole
program, its start included), each on one core (BENCH_CORE, default 0).

    bench/bounding-search [cases]      (or: python3 bench/bounding_search.py BUILD_DIR WORK_DIR [cases])
"""
import itertools
import math
import os
import random
import subprocess
import sys
import time

BASES = [("x%d", lambda v: v), ("x%d^2", lambda v: v * v), ("x%d^3", lambda v: v ** 3),
         ("x%d^0.5", math.sqrt), ("log(x%d)", math.log), ("exp(x%d)", math.exp)]


def random_model(rng):
    terms = []
    for _ in range(rng.randint(2, 7)):
        c = rng.uniform(-3.0, 3.0)
        if rng.random() < 0.3:
            a, b = rng.sample(range(4), 2)
            p = rng.choice([1, 2])
            text = "(x%d*x%d)^2" % (a + 1, b + 1) if p == 2 else "x%d*x%d" % (a + 1, b + 1)
            f = (lambda a, b, p: lambda x: (x[a] * x[b]) ** p)(a, b, p)
        else:
            name, g = rng.choice(BASES)
            a = rng.randrange(4)
            text, f = name % (a + 1), (lambda a, g: lambda x: g(x[a]))(a, g)
        terms.append((c, text, f))
    return "(" + " + ".join("(%.15g)*%s" % (c, t) for c, t, _ in terms) + ")", \
        lambda x: sum(c * f(x) for c, _, f in terms)


def extreme(f, sign):
    """sign * the largest value of sign * f over the box: a grid, then a pattern search from its best points."""
    grid = [1.0 + 2.0 * i / 12 for i in range(13)]
    starts = sorted(((sign * f(x), list(x)) for x in itertools.product(grid, repeat=4)), reverse=True)[:20]
    best = -math.inf
    for v, x in starts:
        step = 0.05
        while step > 1e-10:
            moved = False
            for d in range(4):
                for s in (-step, step):
                    y = list(x)
                    y[d] = min(3.0, max(1.0, y[d] + s))
                    w = sign * f(y)
                    if w > v:
                        v, x, moved = w, y, True
            if not moved:
                step /= 2
        best = max(best, v)
    return sign * best


def search(binary, work, model, maximize, bound):
    lines = ["", "OPTIONS{", "allowcplex: 0;", "prlevel: 0;", "epsr: 0.05;", " maxtime: 60 ;", "NumSol: 8;",
             "isoltol: 0.01;", "}", "", "VARIABLE trv_z"]
    for d in range(1, 5):
        lines += [" ,", "x%d" % d]
    lines += [" ;", "LOWER_BOUNDS{"] + [" x%d: 1 ;" % d for d in range(1, 5)]
    if maximize:
        lines.append(" trv_z : %.15g ;" % bound)
    lines += [" }", "UPPER_BOUNDS{"] + [" x%d: 3 ;" % d for d in range(1, 5)]
    if not maximize:
        lines.append(" trv_z : %.15g ;" % bound)
    lines += [" }", " EQUATION trv_defz; ", " trv_defz: - trv_z + ", model, " == 0;",
              "OBJ: %s trv_z;" % ("maximize" if maximize else "minimize")]
    with open(os.path.join(work, "conreg.pno"), "w") as out:
        out.write("\n".join(lines) + "\n")
    t0 = time.monotonic()
    core = os.environ.get("BENCH_CORE", "0")
    subprocess.run(["taskset", "-c", core, binary, "conreg.pno"], cwd=work, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - t0
    tim = open(os.path.join(work, "tim.lst")).read().split()
    return int(tim[8]), float(tim[6]), int(tim[7]), seconds


def main():
    build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    cases = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    binary = os.path.join(build, "bin", "trvperno")
    rng = random.Random(2026)
    wrong = unproven = 0
    boxes, seconds = [], []
    for _ in range(cases):
        model, f = random_model(rng)
        maximize = rng.random() < 0.5
        sign = 1.0 if maximize else -1.0
        top = extreme(f, sign)
        gap = 1e-3 * (1.0 + abs(top))
        status, _, n, t = search(binary, work, model, maximize, top + sign * gap)
        boxes.append(n)
        seconds.append(t)
        if status != 2:
            unproven += 1
            print("not proven (status %d, %d boxes): %s %s, extreme %.9g" % (status, n, "max" if maximize else "min", model, top))
        status, value, n, t = search(binary, work, model, maximize, top - sign * gap)
        boxes.append(n)
        seconds.append(t)
        if status == 2 or sign * value < sign * top - gap:
            wrong += 1
            print("WRONG: status %d, value %.9g, extreme %.9g: %s" % (status, value, top, model))
    boxes.sort()
    seconds.sort()
    print("%d models, %d searches: wrong %d, not proven %d; boxes median %d, largest %d; "
          "seconds (whole program) median %.3f, largest %.3f, total %.2f" % (
              cases, len(boxes), wrong, unproven, boxes[len(boxes) // 2], boxes[-1], seconds[len(seconds) // 2],
              seconds[-1], sum(seconds)))


if __name__ == "__main__":
    main()
