#!/usr/bin/env python3
"""Reference values of the SOAP spherical expansion, by direct numerical
projection of the smeared neighbour density.

Usage: python3 generate_spherical_expansion.py [output]
(default output: spherical_expansion.txt next to this script; needs numpy
and mpmath, Debian packages python3-numpy and python3-mpmath)

For every centre atom i and every atom type t of a system, the density

    rho_t(x) = sum over the neighbours k of type t (periodic images and the
               centre's own images included, the centre itself excluded)
                   f(|r_k|) g(x - r_k)
             + [type of i == t] w f(0) g(x)

with r_k the vector from i to neighbour k, g(x) = (pi s^2)^(-3/4)
exp(-|x|^2 / 2 s^2) the Gaussian of unit L2 norm and width s, f the cutoff
function times the radial scaling of the pair distance and w the centre atom
weight, is projected on phi_n(|x|) Y_lm(x / |x|):

    c[t, i, l, m, n] = integral over R^3 of rho_t(x) phi_n(|x|) Y_lm(x/|x|) d^3x

by a product quadrature in spherical coordinates (Gauss-Legendre in the
radius and in cos(theta), the trapezoidal rule in phi, which is exact for
the trigonometric polynomials it meets).

phi_n are the Gaussian-type radial functions R_n(r) = N_n r^n exp(-r^2 /
2 sigma_n^2), sigma_n = max(sqrt(n), 1) cutoff / max_radial, normalised with
weight r^2 on [0, inf), made orthonormal with the symmetric (Loewdin)
orthonormalisation phi = S^(-1/2) R. Here the overlap S is integrated
numerically with mpmath and S^(-1/2) comes from mpmath's symmetric
eigen-decomposition; the orthonormality of phi is checked on the radial
quadrature grid. Y_lm are the orthonormal real spherical harmonics without
the Condon-Shortley phase (Y_1,-1, Y_1,0, Y_1,1 proportional to y, z, x; m < 0
carries sin(|m| phi), m > 0 cos(m phi)), built from the associated Legendre
recurrence and checked for orthonormality on the angular grid.

Periodic images are enumerated by brute force over a range of cell shifts
large enough for the cutoff. Every quadrature is repeated on a finer grid and
the largest change is printed on stderr (and written as a comment).

Table format (lines starting with '#' are comments):

    parameters NAME JSON              (JSON without spaces)
    cell SYSTEM a_x a_y a_z b_x b_y b_z c_x c_y c_z
    atom SYSTEM TYPE x y z            (in atom order)
    coefficients PARAMETERS SYSTEM ATOM NEIGHBOR_TYPE L M v_0 ... v_(max_radial-1)

For every parameter set, system, centre atom, neighbour type of the system
and (l, m), one `coefficients` line.
"""

import itertools
import json
import math
import os
import sys

import mpmath
import numpy as np

mpmath.mp.dps = 30

PARAMETERS = {
    # analytic radial integral, shifted cosine cutoff, no radial scaling
    "cosine": {
        "cutoff": 3.5,
        "max_radial": 4,
        "max_angular": 3,
        "atomic_gaussian_width": 0.5,
        "center_atom_weight": 0.7,
        "radial_basis": {"Gto": {"splined_radial_integral": False}},
        "cutoff_function": {"ShiftedCosine": {"width": 0.5}},
    },
    # narrow Gaussians, higher angular orders and more radial functions
    "narrow": {
        "cutoff": 4.2,
        "max_radial": 6,
        "max_angular": 6,
        "atomic_gaussian_width": 0.3,
        "center_atom_weight": 1.0,
        "radial_basis": {"Gto": {"splined_radial_integral": False}},
        "cutoff_function": {"ShiftedCosine": {"width": 1.2}},
    },
    # step cutoff with a radial scaling and a negative centre weight
    "scaled": {
        "cutoff": 3.2,
        "max_radial": 3,
        "max_angular": 2,
        "atomic_gaussian_width": 0.45,
        "center_atom_weight": -0.4,
        "radial_basis": {"Gto": {"splined_radial_integral": False}},
        "cutoff_function": {"Step": {}},
        "radial_scaling": {"Willatt2018": {"scale": 1.5, "rate": 0.8, "exponent": 2.5}},
    },
}

ZERO_CELL = [0.0] * 9

SYSTEMS = {
    # two types, pairs inside and beyond the cutoffs and in the cosine band,
    # and one atom (the last) without any neighbour
    "molecule": {
        "cell": ZERO_CELL,
        "types": [8, 1, 1, 8, 1, 1],
        "positions": [
            [0.0, 0.0, 0.0],
            [0.95, 0.12, -0.2],
            [-0.35, 0.88, 0.31],
            [1.6, 1.9, 1.1],
            [2.3, 2.5, 1.6],
            [9.0, -7.0, 4.0],
        ],
    },
    # a triclinic cell shorter than the cutoffs: every atom sees several
    # images of itself and of the other atom
    "crystal": {
        "cell": [2.8, 0.0, 0.0, 0.8, 2.7, 0.0, 0.4, -0.5, 3.05],
        "types": [6, 14],
        "positions": [
            [0.1, 0.2, 0.3],
            [1.5, 1.2, 1.7],
        ],
    },
}


# ---------------------------------------------------------------- functions
def cutoff_and_scaling(parameters, r):
    """f_c(r) s(r) for the parameters' cutoff function and radial scaling"""
    cutoff = parameters["cutoff"]
    function = parameters["cutoff_function"]
    if "Step" in function:
        fc = 1.0 if r < cutoff else 0.0
    else:
        width = function["ShiftedCosine"]["width"]
        if r <= cutoff - width:
            fc = 1.0
        elif r >= cutoff:
            fc = 0.0
        else:
            fc = 0.5 * (1.0 + math.cos(math.pi * (r - cutoff + width) / width))
    scaling = parameters.get("radial_scaling", {"None": {}})
    if "Willatt2018" in scaling:
        s = scaling["Willatt2018"]
        x = r / s["scale"]
        fs = s["rate"] / (s["rate"] + x ** s["exponent"])
    else:
        fs = 1.0
    return fc * fs


def radial_basis(parameters):
    """coefficients M[j][n] and exponents b_n with phi_j(r) = sum_n M[j][n]
    r^n exp(-b_n r^2), orthonormal on [0, inf) with weight r^2"""
    max_radial = parameters["max_radial"]
    cutoff = mpmath.mpf(parameters["cutoff"])
    sigmas = [max(mpmath.sqrt(n), 1) * cutoff / max_radial for n in range(max_radial)]
    b = [1 / (2 * s**2) for s in sigmas]

    def gto(n, r):
        return r**n * mpmath.exp(-b[n] * r**2)

    norms = [1 / mpmath.sqrt(mpmath.quad(lambda r: r**2 * gto(n, r) ** 2, [0, mpmath.inf])) for n in range(max_radial)]
    overlap = mpmath.matrix(max_radial, max_radial)
    for n in range(max_radial):
        for m in range(max_radial):
            overlap[n, m] = norms[n] * norms[m] * mpmath.quad(lambda r: r**2 * gto(n, r) * gto(m, r), [0, mpmath.inf])
    eigenvalues, vectors = mpmath.eigsy(overlap)
    inverse_sqrt = vectors * mpmath.diag([1 / mpmath.sqrt(e) for e in eigenvalues]) * vectors.T
    coefficients = np.array(
        [[float(inverse_sqrt[j, n] * norms[n]) for n in range(max_radial)] for j in range(max_radial)]
    )
    return coefficients, np.array([float(x) for x in b])


def evaluate_radial(coefficients, exponents, r):
    """phi_j(r) for every j, shape [max_radial, len(r)]"""
    powers = np.array([r**n * np.exp(-exponents[n] * r**2) for n in range(len(exponents))])
    return coefficients @ powers


def real_spherical_harmonics(max_angular, x, y, z):
    """Y_lm at the unit vectors (x, y, z), shape [(L+1)^2, len(x)], row l^2+l+m"""
    cos_theta = z
    sin_theta = np.sqrt(np.maximum(0.0, 1.0 - z * z))
    phi = np.arctan2(y, x)
    # associated Legendre functions without the Condon-Shortley phase
    legendre = {}
    for m in range(max_angular + 1):
        legendre[(m, m)] = math.prod(range(1, 2 * m, 2)) * sin_theta**m
        if m + 1 <= max_angular:
            legendre[(m + 1, m)] = (2 * m + 1) * cos_theta * legendre[(m, m)]
        for l in range(m + 2, max_angular + 1):
            legendre[(l, m)] = ((2 * l - 1) * cos_theta * legendre[(l - 1, m)] - (l + m - 1) * legendre[(l - 2, m)]) / (l - m)
    result = np.zeros(((max_angular + 1) ** 2, len(x)))
    for l in range(max_angular + 1):
        for m in range(-l, l + 1):
            a = abs(m)
            norm = math.sqrt((2 * l + 1) / (4 * math.pi) * math.factorial(l - a) / math.factorial(l + a))
            if m == 0:
                result[l * l + l] = norm * legendre[(l, 0)]
            elif m > 0:
                result[l * l + l + m] = math.sqrt(2) * norm * legendre[(l, a)] * np.cos(a * phi)
            else:
                result[l * l + l + m] = math.sqrt(2) * norm * legendre[(l, a)] * np.sin(a * phi)
    return result


# --------------------------------------------------------------- quadrature
class Grid:
    def __init__(self, radius, n_radial, n_theta, n_phi, max_angular):
        nodes, weights = np.polynomial.legendre.leggauss(n_radial)
        self.r = 0.5 * radius * (nodes + 1.0)
        self.r_weights = 0.5 * radius * weights
        t, t_weights = np.polynomial.legendre.leggauss(n_theta)
        phi = 2.0 * np.pi * np.arange(n_phi) / n_phi
        cos_theta = np.repeat(t, n_phi)
        sin_theta = np.sqrt(1.0 - cos_theta**2)
        phis = np.tile(phi, n_theta)
        self.directions = np.stack([sin_theta * np.cos(phis), sin_theta * np.sin(phis), cos_theta], axis=1)
        self.angular_weights = np.repeat(t_weights, n_phi) * (2.0 * np.pi / n_phi)
        self.harmonics = real_spherical_harmonics(max_angular, *self.directions.T)
        # weighted harmonics [(L+1)^2, angular points]
        self.weighted_harmonics = self.harmonics * self.angular_weights


def check_orthonormality(grid, coefficients, exponents):
    """largest deviation from the identity of the two Gram matrices"""
    y = grid.weighted_harmonics @ grid.harmonics.T
    # the radial functions reach beyond the density's grid: check them on
    # [0, 40 sigma_max]
    nodes, weights = np.polynomial.legendre.leggauss(400)
    radius = 40.0 / math.sqrt(2.0 * exponents.min())
    r = 0.5 * radius * (nodes + 1.0)
    radial = evaluate_radial(coefficients, exponents, r)
    p = (radial * r**2 * 0.5 * radius * weights) @ radial.T
    return max(np.abs(y - np.eye(len(y))).max(), np.abs(p - np.eye(len(p))).max())


def project(grid, sigma, gaussians, radial):
    """sum over the weighted Gaussians (weight, centre vector) of their
    projection on phi_n Y_lm, shape [(L+1)^2, max_radial]"""
    norm = (math.pi * sigma * sigma) ** -0.75
    angular = np.zeros((grid.weighted_harmonics.shape[0], len(grid.r)))
    if not gaussians:
        return angular @ radial.T
    weights = np.array([g[0] for g in gaussians])
    centres = np.array([g[1] for g in gaussians])
    for k, r in enumerate(grid.r):
        points = r * grid.directions
        # squared distances [gaussians, angular points]
        d2 = ((points[None, :, :] - centres[:, None, :]) ** 2).sum(axis=2)
        density = weights @ np.exp(-d2 / (2.0 * sigma * sigma))
        angular[:, k] = grid.weighted_harmonics @ density
    angular *= norm * grid.r**2 * grid.r_weights
    return angular @ radial.T


def neighbours(system, cutoff, centre):
    """(atom, vector) of every neighbour of `centre` within the cutoff,
    periodic images included, the centre itself excluded"""
    positions = np.array(system["positions"])
    cell = np.array(system["cell"]).reshape(3, 3)
    periodic = np.any(cell != 0.0)
    if periodic:
        # enough shifts along each cell vector to cover a sphere of the
        # cutoff: the cutoff divided by the distance between lattice planes
        volume = abs(np.linalg.det(cell))
        ranges = []
        for a in range(3):
            other = np.cross(cell[(a + 1) % 3], cell[(a + 2) % 3])
            height = volume / np.linalg.norm(other)
            ranges.append(int(math.ceil(cutoff / height)) + 1)
        shifts = list(itertools.product(*[range(-n, n + 1) for n in ranges]))
    else:
        shifts = [(0, 0, 0)]
    result = []
    for atom in range(len(positions)):
        for shift in shifts:
            vector = positions[atom] + np.array(shift, dtype=float) @ cell - positions[centre]
            distance = np.linalg.norm(vector)
            if atom == centre and shift == (0, 0, 0):
                continue
            if distance < cutoff:
                result.append((atom, vector, distance))
    return result


def expansion(parameters, system, grid, radial):
    """{(centre, neighbour type): array [(L+1)^2, max_radial]}"""
    sigma = parameters["atomic_gaussian_width"]
    types = system["types"]
    result = {}
    for centre in range(len(types)):
        found = neighbours(system, parameters["cutoff"], centre)
        for t in sorted(set(types)):
            gaussians = [(cutoff_and_scaling(parameters, d), v) for atom, v, d in found if types[atom] == t]
            if types[centre] == t:
                weight = parameters["center_atom_weight"] * cutoff_and_scaling(parameters, 0.0)
                gaussians.append((weight, np.zeros(3)))
            result[(centre, t)] = project(grid, sigma, gaussians, radial)
    return result


def closest_to_cutoff(parameters, system):
    """smallest |d - edge| over the pair distances, the edges being the
    cutoff and, for a shifted cosine, the start of its band"""
    edges = [parameters["cutoff"]]
    if "ShiftedCosine" in parameters["cutoff_function"]:
        edges.append(parameters["cutoff"] - parameters["cutoff_function"]["ShiftedCosine"]["width"])
    closest = math.inf
    for centre in range(len(system["types"])):
        for _, _, d in neighbours(system, parameters["cutoff"] + 0.5, centre):
            closest = min(closest, *[abs(d - e) for e in edges])
    return closest


def fmt(x):
    return repr(float(x))


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "spherical_expansion.txt")
    lines = [
        "# generated by generate_spherical_expansion.py (numpy %s, mpmath %s), do not edit" % (np.__version__, mpmath.__version__)
    ]
    for name, system in SYSTEMS.items():
        lines.append("cell %s %s" % (name, " ".join(fmt(v) for v in system["cell"])))
        for t, position in zip(system["types"], system["positions"]):
            lines.append("atom %s %d %s" % (name, t, " ".join(fmt(v) for v in position)))

    for pname, parameters in PARAMETERS.items():
        lines.append("parameters %s %s" % (pname, json.dumps(parameters, separators=(",", ":"))))
        coefficients, exponents = radial_basis(parameters)
        radius = parameters["cutoff"] + 9.0 * parameters["atomic_gaussian_width"]
        grids = [
            Grid(radius, 160, 128, 256, parameters["max_angular"]),
            Grid(radius, 220, 176, 352, parameters["max_angular"]),
        ]
        for grid in grids:
            deviation = check_orthonormality(grid, coefficients, exponents)
            print("%s: orthonormality of the basis on the grid: %.2e" % (pname, deviation), file=sys.stderr)
            assert deviation < 1e-12
        for sname, system in SYSTEMS.items():
            closest = closest_to_cutoff(parameters, system)
            print("%s/%s: closest pair distance to a cutoff edge: %.3f" % (pname, sname, closest), file=sys.stderr)
            assert closest > 0.02
            results = [expansion(parameters, system, grid, evaluate_radial(coefficients, exponents, grid.r)) for grid in grids]
            change = max(np.abs(results[0][k] - results[1][k]).max() for k in results[0])
            largest = max(np.abs(results[1][k]).max() for k in results[1])
            print("%s/%s: largest change on the finer grid %.2e (largest value %.3f)" % (pname, sname, change, largest), file=sys.stderr)
            assert change < 1e-12
            lines.append("# %s/%s: the finer quadrature changes no value by more than %.1e" % (pname, sname, change))
            for (centre, t), values in sorted(results[1].items()):
                for l in range(parameters["max_angular"] + 1):
                    for m in range(-l, l + 1):
                        row = values[l * l + l + m]
                        lines.append(
                            "coefficients %s %s %d %d %d %d %s" % (pname, sname, centre, t, l, m, " ".join("%.17g" % v for v in row))
                        )
    with open(output, "w") as file:
        file.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
