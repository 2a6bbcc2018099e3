#!/usr/bin/env python3
"""Writes the data of the subset-search benchmark: search_bench.dat.

500 points of 4 inputs drawn uniformly on [1, 3] (seed 2024), and one output from a true model
of 4 terms with 1% relative noise:

    z = (3 + 2 x1^2 - 1.5 ln x3 + 0.5 x2 x4) (1 + 0.01 e),   e ~ N(0, 1)

Each line holds x1 x2 x3 x4 z. The benchmark builds the candidate bases from the inputs (the
constant, powers, logarithms, exponentials and pairwise products, and for 80 candidates sines and
cosines); the four true terms are among the first 23 of them.

Run from any directory:  python3 bench/data/generate_search_bench.py
"""
import math
import random
from pathlib import Path

HERE = Path(__file__).resolve().parent


def main():
    rng = random.Random(2024)
    lines = ["# x1 x2 x3 x4 z: 500 points, z = (3 + 2 x1^2 - 1.5 ln x3 + 0.5 x2 x4)(1 + 0.01 e)"]
    for _ in range(500):
        x = [round(rng.uniform(1, 3), 6) for _ in range(4)]
        t = 3 + 2 * x[0] ** 2 - 1.5 * math.log(x[2]) + 0.5 * x[1] * x[3]
        z = t * (1 + 0.01 * rng.gauss(0, 1))
        lines.append(" ".join(f"{v:.6f}" for v in x) + f" {z:.8f}")
    (HERE / "search_bench.dat").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
