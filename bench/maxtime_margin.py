#!/usr/bin/env python3
"""Wall time of whole runs that use up their budget, against the allowed margin.

Each case is a run whose work cannot finish within `maxtime`: the program route (`builder 0`)
on the benchmark data with value bounds (41 candidates), and on 65 candidates of pure noise
with every size asked. Every run is pinned to one core; the table gives maxtime, the wall time,
the termination code and the overrun against 1 s + 2% of maxtime.

    bench/maxtime-margin     (or: python3 bench/maxtime_margin.py BUILD_DIR WORK_DIR)
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_routes  # noqa: E402


def noise_points(n, seed):
    rng = random.Random(seed)
    return [[rng.uniform(1.0, 3.0) for _ in range(4)] + [rng.random()] for _ in range(n)]


def main():
    build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    cases = []
    bounded = compare_routes.trv_text(compare_routes.bench_points(200), 41, "builder 0", True)
    noise = compare_routes.trv_text(noise_points(200, 3), 65, "builder 0", False)
    noise = noise.replace("builder 0", "builder 0\nenum1 0\ntolabsmetric -1e30\ntolrelmetric -1e30\nmodeler 3")
    for name, text in (("bounded, 41 candidates", bounded), ("noise, 65 candidates", noise)):
        for maxtime in (1, 3, 10, 30):
            cases.append((name, maxtime, text.replace("maxtime 900", "maxtime %g" % maxtime)))
    print("%-24s %7s %8s %5s %9s %9s" % ("case", "maxtime", "wall", "code", "overrun", "allowed"))
    worst = 0.0
    for name, maxtime, text in cases:
        r = compare_routes.run(build, work, "margin", text)
        over = r["seconds"] - maxtime
        allowed = 1.0 + 0.02 * maxtime
        worst = max(worst, over / allowed)
        print("%-24s %6gs %7.2fs %5d %8.2fs %8.2fs%s" % (name, maxtime, r["seconds"], r["code"], over, allowed,
                                                         "" if over <= allowed else "  OVER"))
    print("largest overrun: %.0f%% of the allowed margin" % (100 * worst))


if __name__ == "__main__":
    main()
