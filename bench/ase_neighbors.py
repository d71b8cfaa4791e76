"""Reference timings of a widely used Python neighbour search on the boxes of
bench_neighbors: random positions at 0.1 atoms/Å^3 in periodic cubic boxes,
cutoff 5 Å. Only for measuring; run with Debian's python3-ase:

    /usr/bin/python3 bench/ase_neighbors.py [atoms ...]

It reports full lists (each pair in both directions), so the number of
half-list pairs is half of its count.
"""

import sys
import time

import numpy as np
from ase import Atoms
from ase.neighborlist import neighbor_list

DENSITY = 0.1
CUTOFF = 5.0


def random_box(n_atoms, seed=42):
    side = (n_atoms / DENSITY) ** (1.0 / 3.0)
    rng = np.random.default_rng(seed)
    positions = rng.uniform(0.0, side, size=(n_atoms, 3))
    return Atoms(
        numbers=np.ones(n_atoms, dtype=int),
        positions=positions,
        cell=np.eye(3) * side,
        pbc=True,
    )


def main():
    sizes = [int(arg) for arg in sys.argv[1:]] or [1000, 10000, 100000]
    for n_atoms in sizes:
        atoms = random_box(n_atoms)
        repeats = 5 if n_atoms <= 10000 else 2
        best = float("inf")
        for _ in range(repeats):
            start = time.perf_counter()
            i, j, d, D, S = neighbor_list("ijdDS", atoms, CUTOFF)
            best = min(best, time.perf_counter() - start)
        half_pairs = len(i) // 2
        print(
            f"atoms={n_atoms:7d} half_pairs={half_pairs:9d} best={best * 1e3:9.1f} ms "
            f"half_pairs_per_s={half_pairs / best / 1e6:6.2f}M"
        )


if __name__ == "__main__":
    main()
