#!/usr/bin/env python3
"""The exact best subset two ways, side by side: `builder 0` (sizes beyond the enumeration
budget go to the optimizer program) against `enum1 -1` (every size enumerated), on the
benchmark data and on random problems, at 17, 41 and 65 candidates, 200 and 500 points,
unconstrained and with value bounds (`zmin`/`zmax`). Each run is pinned to one core.

For every case it prints both wall times, the optimizer calls and time of the `builder 0` run,
and whether the two runs agree: the same progress lines (criterion value and model of every
size that improved) and the same final model and criterion value.

With value bounds no size is enumerated, whatever `enum1`: there `enum1 -1` runs the build-up,
which may settle a size on a model far from its best subset, and the program refits only the
sizes whose model broke its bounds; the bounded runs are not expected to agree.

`--repeat N` runs one case alone, by default the 2x target of the exact route (benchmark data,
200 points, 41 candidates, no bounds; `--candidates 17|41|65` and `--points N` pick another),
N times per route, the two routes in turn, and prints the least and the median wall time of
each, their ratio, the same in processor time (the run's and its programs', comparable on a
loaded machine where wall times are not), and the optimizer's calls and time per call.

    bench/compare-routes [--quick | --repeat N [--candidates C] [--points N]]
    (or: python3 bench/compare_routes.py BUILD_DIR WORK_DIR [--quick | --repeat N [--candidates C] [--points N]])
"""
import statistics
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Basis options of 4 inputs giving 17, 41 and 65 candidates (with the constant; no trigonometric
# family, which value bounds do not take).
FAMILIES = {
    17: ["monomialpower 2", "logfcns 1", "expfcns 1"],
    41: ["monomialpower 2 3 0.5", "multi2power 1 2", "multi3power 1", "logfcns 1", "expfcns 1"],
    65: ["monomialpower 2 3 -1 0.5 -2 -0.5", "multi2power 1 2 -1 0.5", "multi3power 1", "logfcns 1", "expfcns 1"],
}


def bench_points(n):
    rows = [l.split() for l in open(os.path.join(HERE, "data", "search_bench.dat")) if not l.startswith("#")]
    return [[float(v) for v in r] for r in rows[:n]]


def random_points(n, seed):
    rng = random.Random(seed)
    pts = []
    for _ in range(n):
        x = [rng.uniform(1.0, 3.0) for _ in range(4)]
        z = 1.0 + 0.8 * x[0] * x[1] - 2.0 / x[2] + 0.3 * x[3] ** 2 + rng.gauss(0.0, 0.05)
        pts.append(x + [z])
    return pts


def trv_text(points, candidates, route, bounds):
    lines = ["ninputs 4", "noutputs 1", "xlabels x1 x2 x3 x4", "zlabels z", "xmin 1 1 1 1", "xmax 3 3 3 3",
             "maxiter 1", "trace 1", "maxtime 900"] + FAMILIES[candidates]
    lines += ["builder 0"] if route == "builder 0" else ["enum1 -1"]
    if bounds:
        zs = [p[-1] for p in points]
        lines += ["zmin %.6g" % min(zs), "zmax %.6g" % max(zs)]
    lines += ["ndata %d" % len(points), "begin_data"]
    lines += [" ".join("%.9g" % v for v in p) for p in points]
    lines += ["end_data"]
    return "\n".join(lines) + "\n"


def run(build, work, name, text, pin=True):
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    with open(os.path.join(d, "case.trv"), "w") as f:
        f.write(text)
    env = dict(os.environ, PATH=os.path.join(build, "bin") + os.pathsep + os.environ.get("PATH", ""),
               OMP_NUM_THREADS="1")
    t0 = time.monotonic()
    u0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(["taskset", "-c", "0"] * pin + [os.path.join(build, "bin", "trevo"), "case.trv"], cwd=d, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seconds = time.monotonic() - t0
    # Processor time of the run and the programs it waited for (the optimizer's among them):
    # what a loaded machine leaves comparable when wall times are not.
    u1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (u1.ru_utime - u0.ru_utime) + (u1.ru_stime - u0.ru_stime)
    progress = [l.strip() for l in p.stdout.splitlines() if re.match(r"\s*[A-Za-z0-9]+ = .* with", l)]
    trace = {}
    path = os.path.join(d, "trace.trc")
    if os.path.exists(path):
        lines = open(path).read().splitlines()
        head = [h.strip() for h in lines[0].lstrip("#").split(",")]
        vals = [v.strip() for v in lines[-1].split(",", len(head) - 1)]
        trace = dict(zip(head, vals))
    end = "Normal termination" in p.stdout
    return {"seconds": seconds, "cpu": cpu, "progress": progress, "trace": trace, "normal": end, "code": p.returncode,
            "stdout": p.stdout, "dir": d}


def repeated(build, work, times, candidates=41, points=200):
    pts = bench_points(points)
    seconds = {"builder 0": [], "enum1 -1": []}
    cpu = {"builder 0": [], "enum1 -1": []}
    calls = []
    for _ in range(times):
        for route in seconds:
            r = run(build, work, "repeat", trv_text(pts, candidates, route, False))
            if not r["normal"]:
                sys.exit("%s did not end normally:\n%s" % (route, r["stdout"][-2000:]))
            seconds[route].append(r["seconds"])
            cpu[route].append(r["cpu"])
            if route == "builder 0":
                calls.append((int(r["trace"].get("NumMIPs", 0)), float(r["trace"].get("MIPTime", "nan"))))
    print("bench data, %d points, %d candidates, no bounds; %d runs per route, each on one core" % (points, candidates, times))
    for route, t in seconds.items():
        print("  %-9s  least %6.3f s  median %6.3f s" % (route, min(t), statistics.median(t)))
    a, b = seconds["builder 0"], seconds["enum1 -1"]
    print("  builder 0 / enum1 -1: %.2f (least), %.2f (median)" % (min(a) / min(b), statistics.median(a) / statistics.median(b)))
    for route, t in cpu.items():
        print("  %-9s  processor time least %6.3f s  median %6.3f s" % (route, min(t), statistics.median(t)))
    a, b = cpu["builder 0"], cpu["enum1 -1"]
    print("  builder 0 / enum1 -1 in processor time: %.2f (least), %.2f (median)" %
          (min(a) / min(b), statistics.median(a) / statistics.median(b)))
    n = calls[0][0]
    per_call = [t / k for k, t in calls if k > 0]
    if per_call:
        print("  builder 0: %d optimizer calls, median %.1f ms per call (wall, as the run counts it)" %
              (n, 1e3 * statistics.median(per_call)))


def main():
    build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if "--repeat" in sys.argv:
        option = lambda name, default: int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default
        repeated(build, work, option("--repeat", 0), option("--candidates", 41), option("--points", 200))
        return
    quick = "--quick" in sys.argv
    cases = []
    for n in ([200] if quick else [200, 500]):
        for c in (17, 41, 65):
            for bounds in (False, True):
                if bounds and (n > 200 or c == 65):
                    continue  # the bounded runs: 200 points, 17 and 41 candidates
                cases.append(("bench", n, c, bounds, bench_points(n)))
    for seed in ([1] if quick else [1, 2]):
        for c in (17, 41, 65):
            cases.append(("random%d" % seed, 300, c, False, random_points(300, seed)))
    print("%-9s %4s %4s %-7s | %9s %5s %8s | %9s | %-5s %s" % (
        "data", "n", "cand", "bounds", "builder0", "MIPs", "MIPtime", "enum1 -1", "same", "final model (builder 0)"))
    for data, n, c, bounds, pts in cases:
        name = "%s_%d_%d_%s" % (data, n, c, "b" if bounds else "u")
        a = run(build, work, name + "_mip", trv_text(pts, c, "builder 0", bounds))
        b = run(build, work, name + "_enum", trv_text(pts, c, "enum1 -1", bounds))
        same = a["progress"] == b["progress"] and a["trace"].get("Model") == b["trace"].get("Model")
        flag = "yes" if same else "NO"
        if not (a["normal"] and b["normal"]):
            flag += "*"
        print("%-9s %4d %4d %-7s | %8.2fs %5s %7ss | %8.2fs | %-5s %s %s" % (
            data, n, c, "zmin/max" if bounds else "none", a["seconds"], a["trace"].get("NumMIPs", "?"),
            a["trace"].get("MIPTime", "?")[:6], b["seconds"], flag, a["trace"].get("BIC", "?"),
            a["trace"].get("Model", "?")[:90]))
        if not same:
            for k, (pa, pb) in enumerate(zip(a["progress"] + [""] * 20, b["progress"] + [""] * 20)):
                if not pa and not pb:
                    break
                if pa != pb:
                    print("    size step %d: builder 0: %s\n                 enum1 -1:  %s" % (k + 1, pa[:110], pb[:110]))
    print("(* a run did not end with \"Normal termination\")")


if __name__ == "__main__":
    main()
