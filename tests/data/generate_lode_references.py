#!/usr/bin/env python3
"""Reference values of the LODE expansion, computed from their definitions
by quadrature, without the closed forms that the library evaluates.

Usage: python3 generate_lode_references.py [output directory]
(needs mpmath and numpy; default output: next to this script)

It writes two tables.

lode_radial_integrals.txt, one case a line in the format of
special_functions.txt (the function name, its arguments, the references):

    lode_radial max_radial max_angular cutoff k  R[0][0] ... R[L][N-1]  dR[0][0] ... dR[L][N-1]
    lode_center max_radial cutoff sigma p  c[0] ... c[N-1]
    lode_kernel p sigma k  f
    lode_k0 p sigma  c

- R_l(k)[j] = int_0^inf r^2 phi_j(r) j_l(k r) dr, with phi_j the GTO radial
  functions orthonormalised by S^(-1/2) (Loewdin), j_l the spherical Bessel
  functions, and dR its derivative with respect to k; rows l = 0 ... L, each
  of max_radial entries.
- c_j = sqrt(4 pi) int_0^inf r^2 phi_j(r) V(r) dr, the projection on
  phi_j Y_00 of the field of one atom at the origin:
  V = (pi sigma^2)^(-3/4) exp(-r^2 / (2 sigma^2)) (the L2-normalised
  Gaussian) for p = 0, V = P(p/2, r^2 / (2 sigma^2)) / r^p (the potential
  1/r^p of a unit Gaussian charge, P the regularised lower incomplete gamma
  function) for p >= 1.
- f(k) is the Fourier transform of V:
  (pi sigma^2)^(-3/4) (2 pi sigma^2)^(3/2) exp(-x) for p = 0 and
  pi^(3/2) / Gamma(p/2) (k^2/4)^((p-3)/2) Gamma((3 - p)/2, x) for p >= 1,
  x = k^2 sigma^2 / 2, Gamma(a, x) the upper incomplete gamma function.
- c = f(0) / sqrt(4 pi) = int d^3r V(r) / sqrt(4 pi), by quadrature, for the
  fields whose integral is finite (p = 0 and p >= 4).

lode_periodic.txt: the expansion of the periodic field around every atom of
one small triclinic system, for several exponents p:

    case NAME
    parameters JSON
    cell a1x a1y a1z a2x a2y a2z a3x a3y a3z
    atom TYPE x y z                           (one line per atom, in order)
    center c[0] ... c[N-1]                    (as lode_center, for these parameters)
    coefficients l center_type neighbor_type atom  v[mu=-l][0] ... v[mu=l][N-1]
    end

and, after the cases, the radial integrals of their basis on a grid of k
from 0 to beyond the cutoff, as a caller would tabulate them:

    point k  R[0][0] ... R[L][N-1]  dR[0][0] ... dR[L][N-1]

The coefficients are int d^3r phi_n(|r|) Y_l^mu(r/|r|) U(r_i + r) with U the
field of all atoms of the neighbour type and all their periodic images:
- p = 0: the Gaussian density, summed over the images in real space;
- p >= 1: the potential, by an Ewald split at a width eta > sigma: the
  difference of the potentials of the Gaussian charges of widths sigma and
  eta, a superposition of Gaussians exp(-t r^2) for t in
  [1/(2 eta^2), 1/(2 sigma^2)], summed over the images in real space, plus
  the potential of the width-eta charges summed over the full reciprocal
  lattice. For p <= 3 the potential has no k = 0 component (the average of
  the potential over the cell is removed, as for a neutralising background);
  for p >= 4 the k = 0 component is kept.
The whole calculation is repeated with two values of eta, which must agree.
Real spherical harmonics: orthonormal, without the Condon-Shortley phase,
mu < 0 with the sine of the azimuth; Y_1^(-1, 0, 1) = sqrt(3/(4 pi)) (y, z, x).
"""

import math
import os
import sys

import mpmath
import numpy

mpmath.mp.dps = 40

# ---------------------------------------------------------------------------
# orthonormalised GTO radial basis, from its definition


def gto_basis(max_radial, cutoff):
    """Exponents b_n and the matrix M (phi_j = sum_n M[j][n] r^n exp(-b_n r^2))"""
    cutoff = mpmath.mpf(cutoff)
    widths = [max(mpmath.sqrt(n), 1) * cutoff / max_radial for n in range(max_radial)]
    exponents = [1 / (2 * w**2) for w in widths]
    # norm of r^n exp(-b_n r^2) on [0, inf) with weight r^2
    norms = [1 / mpmath.sqrt(mpmath.gamma(n + mpmath.mpf(3) / 2) / (2 * (2 * exponents[n]) ** (n + mpmath.mpf(3) / 2)))
             for n in range(max_radial)]
    overlap = mpmath.matrix(max_radial, max_radial)
    for n in range(max_radial):
        for m in range(max_radial):
            moment = mpmath.gamma(mpmath.mpf(n + m + 3) / 2) / (2 * (exponents[n] + exponents[m]) ** (mpmath.mpf(n + m + 3) / 2))
            overlap[n, m] = norms[n] * norms[m] * moment
    eigenvalues, eigenvectors = mpmath.eigsy(overlap)
    inverse_sqrt = eigenvectors * mpmath.diag([1 / mpmath.sqrt(e) for e in eigenvalues]) * eigenvectors.T
    matrix = [[inverse_sqrt[j, n] * norms[n] for n in range(max_radial)] for j in range(max_radial)]
    return exponents, matrix


def gauss_legendre(order):
    """Nodes and weights on [-1, 1], by Newton iterations on P_order"""
    nodes, weights = [], []
    for i in range(order):
        x = mpmath.cos(mpmath.pi * (i + mpmath.mpf(3) / 4) / (order + mpmath.mpf(1) / 2))
        for _ in range(100):
            p0, p1 = mpmath.mpf(1), x
            for k in range(2, order + 1):
                p0, p1 = p1, ((2 * k - 1) * x * p1 - (k - 1) * p0) / k
            derivative = order * (x * p1 - p0) / (x * x - 1)
            step = p1 / derivative
            x -= step
            if abs(step) < mpmath.mpf(10) ** (-mpmath.mp.dps + 3):
                break
        nodes.append(x)
        weights.append(2 / ((1 - x * x) * derivative**2))
    return nodes, weights


def radial_grid(stop, step, order):
    """Composite Gauss-Legendre rule on [0, stop], panels of length step"""
    nodes, weights = gauss_legendre(order)
    points, point_weights = [], []
    start = mpmath.mpf(0)
    while start < stop:
        half = mpmath.mpf(step) / 2
        for x, w in zip(nodes, weights):
            points.append(start + half * (1 + x))
            point_weights.append(half * w)
        start += step
    return points, point_weights


class Basis:
    """The basis functions tabulated on a radial grid, with the weights
    w_q r_q^2 of the integral folded in"""

    def __init__(self, max_radial, cutoff):
        self.max_radial = max_radial
        self.cutoff = cutoff
        self.exponents, self.matrix = gto_basis(max_radial, cutoff)
        widest = math.sqrt(max(max_radial - 1, 1)) * cutoff / max_radial
        # phi_j(r) / phi_j(peak) < 1e-35 beyond 14 widths
        stop = math.ceil(14 * widest + 2)
        self.points, weights = radial_grid(stop, mpmath.mpf(1) / 2, 24)
        self.values = [[self.phi(j, r) for r in self.points] for j in range(max_radial)]
        self.weighted = [[w * r * r * v for r, w, v in zip(self.points, weights, self.values[j])]
                         for j in range(max_radial)]
        # orthonormality on the grid checks both the basis and the grid
        for i in range(max_radial):
            for j in range(max_radial):
                product = self.integrate(i, self.values[j])
                assert abs(product - (1 if i == j else 0)) < 1e-30, (i, j, product)

    def phi(self, j, r):
        return mpmath.fsum(self.matrix[j][n] * r**n * mpmath.exp(-self.exponents[n] * r * r)
                           for n in range(self.max_radial))

    def integrate(self, j, values):
        """int r^2 phi_j(r) g(r) dr, g given on the grid"""
        return mpmath.fsum(a * v for a, v in zip(self.weighted[j], values))


def spherical_bessel(max_l, x):
    """j_l(x) and j_l'(x) for l = 0 ... max_l"""
    values, derivatives = [], []
    if x < 2:
        for l in range(max_l + 1):
            # j_l(x) = x^l / (2l+1)!! sum_k (-x^2/2)^k / (k! (2l+3)(2l+5)...(2l+2k+1))
            term = mpmath.mpf(1) / mpmath.fac2(2 * l + 1)
            value = mpmath.mpf(0)
            derivative = mpmath.mpf(0)
            k = 0
            while True:
                value += term * x ** (l + 2 * k)
                if l + 2 * k > 0:
                    derivative += term * (l + 2 * k) * x ** (l + 2 * k - 1)
                k += 1
                term *= -mpmath.mpf(1) / 2 / (k * (2 * l + 2 * k + 1))
                if abs(term) * 4 ** (k + 1) < mpmath.mpf(10) ** (-mpmath.mp.dps - 5):
                    break
            values.append(value)
            derivatives.append(derivative)
        return values, derivatives
    # upward recurrence, stable enough for x >= 2 at this precision
    j = [mpmath.sin(x) / x, mpmath.sin(x) / x**2 - mpmath.cos(x) / x]
    for l in range(1, max_l + 1):
        j.append((2 * l + 1) / x * j[l] - j[l - 1])
    for l in range(max_l + 1):
        values.append(j[l])
        derivatives.append(l / x * j[l] - j[l + 1])
    return values, derivatives


def check_spherical_bessel():
    for l, x in [(0, 0.3), (3, 0.3), (5, 1.9), (2, 2.1), (6, 4.0), (4, 30.0)]:
        values, derivatives = spherical_bessel(6, mpmath.mpf(x))
        reference = mpmath.sqrt(mpmath.pi / (2 * x)) * mpmath.besselj(l + mpmath.mpf(1) / 2, x)
        assert abs(values[l] - reference) < 1e-30 * max(abs(reference), 1e-10), (l, x)
        reference = mpmath.diff(lambda y: mpmath.sqrt(mpmath.pi / (2 * y)) * mpmath.besselj(l + mpmath.mpf(1) / 2, y), x)
        assert abs(derivatives[l] - reference) < 1e-25, (l, x)


# ---------------------------------------------------------------------------
LINES = []


def fmt_arg(x):
    x = float(x)
    if x == int(x) and abs(x) < 1e15:
        return str(int(x))
    return repr(x)


def fmt_value(v):
    v = mpmath.mpf(v)
    if v == 0:
        return "0"
    return mpmath.nstr(v, 20, min_fixed=-4, max_fixed=20, strip_zeros=False)


def emit(name, args, values):
    LINES.append(" ".join([name] + [fmt_arg(a) for a in args] + [fmt_value(v) for v in values]))


def comment(text):
    LINES.append("# " + text)


def mp(x):
    # exact value of the double
    return mpmath.mpf(float(x))


def radial_integrals(basis, max_angular, k):
    """R[l][j] and dR[l][j] by quadrature on the basis grid"""
    values = [[None] * basis.max_radial for _ in range(max_angular + 1)]
    derivatives = [[None] * basis.max_radial for _ in range(max_angular + 1)]
    bessel = [spherical_bessel(max_angular, k * r) for r in basis.points]
    for l in range(max_angular + 1):
        jl = [b[0][l] for b in bessel]
        # d/dk j_l(k r) = r j_l'(k r)
        djl = [r * b[1][l] for r, b in zip(basis.points, bessel)]
        for j in range(basis.max_radial):
            values[l][j] = basis.integrate(j, jl)
            derivatives[l][j] = basis.integrate(j, djl)
    return values, derivatives


def closed_form_radial_integrals(basis, max_angular, k):
    """The textbook closed form of int r^(2+n) exp(-b r^2) j_l(k r) dr, only
    to check the quadrature"""
    values = [[0] * basis.max_radial for _ in range(max_angular + 1)]
    for l in range(max_angular + 1):
        for n in range(basis.max_radial):
            b = basis.exponents[n]
            a = mpmath.mpf(n + l + 3) / 2
            raw = (mpmath.sqrt(mpmath.pi) / 2 ** (l + 2) * k**l * b ** (-a) * mpmath.gamma(a)
                   / mpmath.gamma(l + mpmath.mpf(3) / 2) * mpmath.hyp1f1(a, l + mpmath.mpf(3) / 2, -k * k / (4 * b)))
            for j in range(basis.max_radial):
                values[l][j] += basis.matrix[j][n] * raw
    return values


def smeared_field(p, sigma, r):
    """V(r) of one atom at the origin"""
    if p == 0:
        return (mpmath.pi * sigma**2) ** (-mpmath.mpf(3) / 4) * mpmath.exp(-r * r / (2 * sigma**2))
    return mpmath.gammainc(mpmath.mpf(p) / 2, 0, r * r / (2 * sigma**2), regularized=True) / r**p


def center_contribution(basis, sigma, p):
    field = [smeared_field(p, sigma, r) for r in basis.points]
    return [mpmath.sqrt(4 * mpmath.pi) * basis.integrate(j, field) for j in range(basis.max_radial)]


def kernel(p, sigma, k):
    x = k * k * sigma * sigma / 2
    if p == 0:
        return (mpmath.pi * sigma**2) ** (-mpmath.mpf(3) / 4) * (2 * mpmath.pi * sigma**2) ** (mpmath.mpf(3) / 2) * mpmath.exp(-x)
    return (mpmath.pi ** (mpmath.mpf(3) / 2) / mpmath.gamma(mpmath.mpf(p) / 2) * (k * k / 4) ** (mpmath.mpf(p - 3) / 2)
            * mpmath.gammainc(mpmath.mpf(3 - p) / 2, x))


def check_kernel():
    """The kernel is the Fourier transform of the field: check one case of
    each kind by a radial Fourier integral, 4 pi int r^2 V(r) j_0(k r) dr"""
    for p, sigma, k in [(0, 0.7, 1.3), (4, 0.7, 1.3), (9, 1.1, 0.6)]:
        sigma, k = mpmath.mpf(sigma), mpmath.mpf(k)
        transform = 4 * mpmath.pi * mpmath.quadosc(lambda r: r * r * smeared_field(p, sigma, r) * mpmath.sin(k * r) / (k * r),
                                                   [0, mpmath.inf], omega=k)
        assert abs(transform - kernel(p, sigma, k)) < 1e-15 * abs(transform), (p, transform, kernel(p, sigma, k))


RADIAL_CASES = [
    # max_radial, max_angular, cutoff, k values
    (6, 4, 5.0, [0.0, 1e-4, 0.2, 0.9, 2.0, 3.7, 6.5, 10.0]),
    (3, 6, 2.0, [0.0, 0.05, 1.3, 4.0, 12.0]),
    (1, 0, 3.0, [0.0, 0.5, 2.2]),
    (8, 3, 4.5, [0.0, 0.7, 3.0, 8.0]),
]
CENTER_CASES = [
    # max_radial, cutoff, sigma
    (6, 5.0, 0.2),
    (3, 2.0, 1.3),
    (1, 3.0, 0.8),
    (4, 4.0, 0.5),
]


def radial_tables():
    comment("radial integrals R_l(k)[j] (rows l, then n) and their k-derivatives, by quadrature")
    for max_radial, max_angular, cutoff, ks in RADIAL_CASES:
        basis = Basis(max_radial, cutoff)
        for k in ks:
            values, derivatives = radial_integrals(basis, max_angular, mp(k))
            check = closed_form_radial_integrals(basis, max_angular, mp(k))
            for l in range(max_angular + 1):
                for j in range(max_radial):
                    assert abs(values[l][j] - check[l][j]) < 1e-25, (max_radial, k, l, j)
            emit("lode_radial", [max_radial, max_angular, cutoff, k],
                 [v for row in values for v in row] + [d for row in derivatives for d in row])

    comment("centre contributions c_j: projection of one atom's field on phi_j Y_00, by quadrature")
    for max_radial, cutoff, sigma in CENTER_CASES:
        basis = Basis(max_radial, cutoff)
        for p in range(10):
            emit("lode_center", [max_radial, cutoff, sigma, p], center_contribution(basis, mp(sigma), p))

    comment("potential kernel f(k), the Fourier transform of one atom's field")
    for sigma in [0.3, 1.0, 1.7]:
        for x in [1e-6, 1e-3, 0.05, 0.4, 1.0, 2.5, 6.0, 12.0, 25.0, 40.0]:
            k = math.sqrt(2 * x) / sigma
            for p in range(10):
                emit("lode_kernel", [p, sigma, k], [kernel(p, mp(sigma), mp(k))])

    comment("k = 0 limit of the kernel times Y_00: the integral of one atom's field over space, by quadrature")
    for sigma in [0.3, 1.0, 1.7]:
        for p in [0, 4, 5, 6, 7, 8, 9]:
            total = 4 * mpmath.pi * mpmath.quad(lambda r: r * r * smeared_field(p, mp(sigma), r),
                                                [0, 1, 5, 20, mpmath.inf])
            emit("lode_k0", [p, sigma], [total / mpmath.sqrt(4 * mpmath.pi)])


# ---------------------------------------------------------------------------
# periodic references, in double precision (numpy)


def scaled_spherical_in(max_l, x):
    """exp(-x) i_l(x), the scaled modified spherical Bessel functions, for
    l = 0 ... max_l and an array x >= 0: rows l"""
    x = numpy.asarray(x, dtype=float)
    result = numpy.zeros((max_l + 1,) + x.shape)
    small = x < 8.0
    xs = x[small]
    # series: i_l(x) = x^l / (2l+1)!! sum_k (x^2/2)^k / (k! (2l+3)...(2l+2k+1))
    for l in range(max_l + 1):
        term = numpy.full(xs.shape, 1.0 / float(mpmath.fac2(2 * l + 1))) * xs**l
        total = term.copy()
        for k in range(1, 60):
            term = term * (xs * xs / 2) / (k * (2 * l + 2 * k + 1))
            total += term
        result[l][small] = total * numpy.exp(-xs)
    xl = x[~small]
    e2 = numpy.exp(-2 * xl)
    rows = [(1 - e2) / (2 * xl), ((1 + e2) / 2 * xl - (1 - e2) / 2) / xl**2]
    for l in range(1, max_l):
        rows.append(rows[l - 1] - (2 * l + 1) / xl * rows[l])
    for l in range(max_l + 1):
        result[l][~small] = rows[l]
    return result


def spherical_jn(max_l, x):
    """j_l(x) for l = 0 ... max_l and an array x >= 0: rows l"""
    x = numpy.asarray(x, dtype=float)
    result = numpy.zeros((max_l + 1,) + x.shape)
    small = x < 4.0
    xs = x[small]
    for l in range(max_l + 1):
        term = numpy.full(xs.shape, 1.0 / float(mpmath.fac2(2 * l + 1))) * xs**l
        total = term.copy()
        for k in range(1, 40):
            term = term * (-xs * xs / 2) / (k * (2 * l + 2 * k + 1))
            total += term
        result[l][small] = total
    xl = x[~small]
    rows = [numpy.sin(xl) / xl, numpy.sin(xl) / xl**2 - numpy.cos(xl) / xl]
    for l in range(1, max_l):
        rows.append((2 * l + 1) / xl * rows[l] - rows[l - 1])
    for l in range(max_l + 1):
        result[l][~small] = rows[l]
    return result


def check_double_bessel():
    for l, x in [(0, 0.01), (3, 0.5), (3, 7.9), (3, 8.1), (2, 30.0), (1, 3.0)]:
        reference = mpmath.sqrt(mpmath.pi / (2 * x)) * mpmath.besseli(l + 0.5, x) * mpmath.exp(-x)
        assert abs(scaled_spherical_in(3, [x])[l][0] - reference) < 1e-14 * reference, (l, x)
        for y in [x, x / 2 + 0.01]:
            reference = mpmath.sqrt(mpmath.pi / (2 * y)) * mpmath.besselj(l + 0.5, y)
            assert abs(spherical_jn(3, [y])[l][0] - reference) < 2e-15, (l, y)


def real_harmonics(max_l, direction):
    """Y_l^mu(direction) for l = 0 ... max_l, mu = -l ... l, flat (index l^2 + l + mu)"""
    x, y, z = direction
    theta = mpmath.acos(max(-1.0, min(1.0, z)))
    phi = mpmath.atan2(y, x)
    values = []
    for l in range(max_l + 1):
        for mu in range(-l, l + 1):
            m = abs(mu)
            complex_value = mpmath.spherharm(l, m, theta, phi)
            if mu == 0:
                value = complex_value.real
            elif mu > 0:
                value = math.sqrt(2) * (-1) ** m * complex_value.real
            else:
                value = math.sqrt(2) * (-1) ** m * complex_value.imag
            values.append(float(value))
    return numpy.array(values)


def check_harmonics():
    values = real_harmonics(1, (0.36, 0.48, 0.8))
    assert numpy.allclose(values[1:], math.sqrt(3 / (4 * math.pi)) * numpy.array([0.48, 0.8, 0.36]), atol=1e-15)


class PeriodicBasis:
    """The basis on a double-precision radial grid"""

    def __init__(self, max_radial, cutoff):
        self.max_radial = max_radial
        exponents, matrix = gto_basis(max_radial, cutoff)
        self.exponents = numpy.array([float(b) for b in exponents])
        self.matrix = numpy.array([[float(v) for v in row] for row in matrix])
        # the widest Gaussian factor of the functions
        self.widest = math.sqrt(1 / (2 * self.exponents.min()))
        # phi_n(r) / phi_n(peak) < 1e-18 beyond 9 widths
        self.stop = math.ceil(9 * self.widest + 1)
        nodes, weights = numpy.polynomial.legendre.leggauss(16)
        panels = numpy.arange(0.0, self.stop, 0.5)
        self.r = (panels[:, None] + 0.25 * (1 + nodes[None, :])).ravel()
        w = numpy.tile(0.25 * weights, len(panels))
        powers = numpy.array([self.r**n * numpy.exp(-b * self.r**2) for n, b in enumerate(self.exponents)])
        self.phi = self.matrix @ powers
        # [n, q]: w_q r_q^2 phi_n(r_q)
        self.weighted = w * self.r**2 * self.phi
        gram = self.weighted @ self.phi.T
        assert numpy.allclose(gram, numpy.eye(max_radial), rtol=0, atol=1e-14), gram
        # int r^2 phi_n(r) dr
        self.integral = self.weighted.sum(axis=1)


def gaussian_projections(basis, max_l, distances, t):
    """4 pi int r^2 phi_n(r) exp(-t (r - d)^2) exp(-2trd) i_l(2trd) dr: the
    radial part of the projection of exp(-t |r - d|^2) on phi_n Y_l^mu, which
    is this times Y_l^mu(d/|d|); array [d, l, n]"""
    r = basis.r[None, :]
    d = distances[:, None]
    gaussian = numpy.exp(-t * (r - d) ** 2)
    bessel = scaled_spherical_in(max_l, 2 * t * r * d)
    return 4 * math.pi * numpy.einsum("dq,ldq,nq->dln", gaussian, bessel, basis.weighted)


def gaussian_reach(basis, t):
    """Distance beyond which a Gaussian exp(-t |r - d|^2) has a projection
    below 1e-18: the largest of phi_n(r) exp(-t (r - d)^2) over r is
    exp(-d^2 t / (1 + 2 t w^2)) for a Gaussian factor of width w"""
    return math.sqrt(42 * (1 / t + 2 * basis.widest**2)) + 1


IMAGES = {}


def images_of(system, center, reach, max_l):
    """Every r_j + T - r_i with |.| < reach (T a lattice vector), with the
    index j and the harmonics of the direction"""
    key = (center, reach)
    if key not in IMAGES:
        cell = numpy.asarray(system["cell"])
        reciprocal = 2 * math.pi * numpy.linalg.inv(cell).T
        bounds = [int(reach * numpy.linalg.norm(b) / (2 * math.pi)) + 2 for b in reciprocal]
        vectors, atoms = [], []
        for n1 in range(-bounds[0], bounds[0] + 1):
            for n2 in range(-bounds[1], bounds[1] + 1):
                for n3 in range(-bounds[2], bounds[2] + 1):
                    shift = n1 * cell[0] + n2 * cell[1] + n3 * cell[2]
                    for j, position in enumerate(system["positions"]):
                        d = numpy.asarray(position) + shift - numpy.asarray(system["positions"][center])
                        if numpy.linalg.norm(d) < reach:
                            vectors.append(d)
                            atoms.append(j)
        vectors = numpy.array(vectors)
        IMAGES[key] = (vectors, numpy.array(atoms), harmonics_of(max_l, vectors))
    return IMAGES[key]


def harmonics_of(max_l, vectors):
    result = []
    for d in vectors:
        norm = numpy.linalg.norm(d)
        if norm == 0.0:
            values = numpy.zeros((max_l + 1) ** 2)
            values[0] = 1 / math.sqrt(4 * math.pi)
        else:
            values = real_harmonics(max_l, d / norm)
        result.append(values)
    return numpy.array(result)


def real_space_gaussians(basis, max_l, system, center, neighbor_type, t_values, t_weights):
    """sum over the images of the atoms of the neighbour type of the
    projection of sum_t weight_t exp(-t |r - d|^2): array [(l, mu), n]"""
    reach = gaussian_reach(basis, min(t_values))
    vectors, atoms, harmonics = images_of(system, center, reach, max_l)
    keep = numpy.array([system["types"][j] == neighbor_type for j in atoms])
    distances = numpy.linalg.norm(vectors[keep], axis=1)
    radial = numpy.zeros((len(distances), max_l + 1, basis.max_radial))
    for t, weight in zip(t_values, t_weights):
        radial += weight * gaussian_projections(basis, max_l, distances, t)
    result = numpy.zeros(((max_l + 1) ** 2, basis.max_radial))
    for l in range(max_l + 1):
        for mu in range(-l, l + 1):
            result[l * l + l + mu] = harmonics[keep, l * l + l + mu] @ radial[:, l, :]
    return result


RECIPROCAL = {}


def reciprocal_lattice(basis, system, k_max, max_l):
    """Every reciprocal lattice vector k != 0 with |k| < k_max, with the
    harmonics of its direction and the radial integrals
    int r^2 phi_n(r) j_l(|k| r) dr"""
    if k_max not in RECIPROCAL:
        cell = numpy.asarray(system["cell"])
        reciprocal = 2 * math.pi * numpy.linalg.inv(cell).T
        # plane spacing of the reciprocal lattice along b_i: 2 pi / |a_i|
        bounds = [int(k_max * numpy.linalg.norm(a) / (2 * math.pi)) + 2 for a in cell]
        ks = []
        for n1 in range(-bounds[0], bounds[0] + 1):
            for n2 in range(-bounds[1], bounds[1] + 1):
                for n3 in range(-bounds[2], bounds[2] + 1):
                    if n1 == 0 and n2 == 0 and n3 == 0:
                        continue
                    k = n1 * reciprocal[0] + n2 * reciprocal[1] + n3 * reciprocal[2]
                    if numpy.linalg.norm(k) < k_max:
                        ks.append(k)
        ks = numpy.array(ks)
        norms = numpy.linalg.norm(ks, axis=1)
        harmonics = harmonics_of(max_l, ks)
        bessel = spherical_jn(max_l, norms[:, None] * basis.r[None, :])
        radial = numpy.einsum("lkq,nq->kln", bessel, basis.weighted)
        RECIPROCAL[k_max] = (ks, norms, harmonics, radial)
    return RECIPROCAL[k_max]


def reciprocal_sum(basis, max_l, system, center, neighbor_type, transform, k_max):
    """(1/V) sum over every k != 0 of transform(|k|) int phi_n Y_l^mu
    e^(i k (r_i + r - r_j)) d^3r, summed over the atoms j of the neighbour
    type; with e^(ik.r) = 4 pi sum_l i^l j_l(kr) sum_mu Y(k) Y(r)"""
    volume = abs(numpy.linalg.det(numpy.asarray(system["cell"])))
    ks, norms, harmonics, radial = reciprocal_lattice(basis, system, k_max, max_l)
    factors = numpy.array([transform(k) for k in norms])
    positions = numpy.asarray(system["positions"])
    phases = numpy.zeros(len(ks), dtype=complex)
    for j, position in enumerate(positions):
        if system["types"][j] == neighbor_type:
            phases += numpy.exp(1j * (ks @ (positions[center] - position)))
    result = numpy.zeros(((max_l + 1) ** 2, basis.max_radial))
    for l in range(max_l + 1):
        weight = (4 * math.pi / volume) * factors * (1j**l * phases).real
        for mu in range(-l, l + 1):
            result[l * l + l + mu] = (weight * harmonics[:, l * l + l + mu]) @ radial[:, l, :]
    return result


def count_of(system, atom_type):
    return sum(1 for t in system["types"] if t == atom_type)


TRANSFORMS = {}


def transform_of(p, width):
    """Fourier transform of the field of one atom of this width (p = 0: the
    L2-normalised Gaussian, p >= 1: the potential of a unit Gaussian charge)"""
    def transform(k):
        key = (p, width, k)
        if key not in TRANSFORMS:
            TRANSFORMS[key] = float(kernel(p, mpmath.mpf(width), mpmath.mpf(k)))
        return TRANSFORMS[key]
    return transform


def periodic_expansion(basis, max_l, system, center, neighbor_type, p, sigma, eta):
    """The expansion around atom `center` of the field of the atoms of the
    neighbour type and their images; eta is the width of the Ewald split"""
    if p == 0:
        t = 1 / (2 * sigma**2)
        prefactor = (math.pi * sigma**2) ** -0.75
        return real_space_gaussians(basis, max_l, system, center, neighbor_type, [t], [prefactor])

    # P(p/2, r^2 t_sigma)/r^p - P(p/2, r^2 t_eta)/r^p
    #     = 1/Gamma(p/2) int_{t_eta}^{t_sigma} t^(p/2 - 1) exp(-t r^2) dt
    t_sigma = 1 / (2 * sigma**2)
    t_eta = 1 / (2 * eta**2)
    nodes, weights = numpy.polynomial.legendre.leggauss(32)
    t_values = t_eta + (t_sigma - t_eta) * (1 + nodes) / 2
    t_weights = (t_sigma - t_eta) / 2 * weights * t_values ** (p / 2 - 1) / math.gamma(p / 2)
    result = real_space_gaussians(basis, max_l, system, center, neighbor_type, t_values, t_weights)

    # the width-eta potential in reciprocal space, up to where its
    # transform is below exp(-42) of its value at small k (the radial
    # integrals of the functions with n + l odd decay only as a power of k)
    k_max = math.sqrt(2 * 42) / eta
    result += reciprocal_sum(basis, max_l, system, center, neighbor_type, transform_of(p, eta), k_max)

    volume = abs(numpy.linalg.det(numpy.asarray(system["cell"])))
    count = count_of(system, neighbor_type)
    y00_integral = math.sqrt(4 * math.pi) * basis.integral
    gamma = math.gamma(p / 2)
    if p <= 3:
        # remove the average over the cell of the real-space part:
        # int d^3r t^(p/2-1) exp(-t r^2) = pi^(3/2) t^((p-5)/2)
        if p == 3:
            mean = math.pi**1.5 / gamma * math.log(t_sigma / t_eta)
        else:
            a = (p - 3) / 2
            mean = math.pi**1.5 / gamma * (t_sigma**a - t_eta**a) / a
        result[0] -= count / volume * mean * y00_integral
    else:
        # keep the k = 0 component of the width-eta potential,
        # pi^(3/2)/Gamma(p/2) int_0^{t_eta} t^((p-5)/2) dt
        a = (p - 3) / 2
        result[0] += count / volume * math.pi**1.5 / gamma * t_eta**a / a * y00_integral
    return result


PERIODIC_SYSTEM = {
    # a triclinic cell, with one atom outside of it
    "cell": [[3.6, 0.0, 0.0], [0.7, 3.3, 0.0], [-0.4, 0.5, 3.9]],
    "types": [1, 8, 1],
    "positions": [[0.1, 0.2, 0.3], [1.9, 1.1, 2.0], [4.5, -0.6, 1.0]],
}
PERIODIC_SIGMA = 0.7
PERIODIC_CUTOFF = 2.5
PERIODIC_MAX_RADIAL = 3
PERIODIC_MAX_ANGULAR = 3
# exp(-k^2 sigma^2 / 2) < 1e-16 beyond the cutoff
PERIODIC_K_CUTOFF = 12.5
PERIODIC_EXPONENTS = [0, 1, 2, 3, 4, 6, 9]

PERIODIC_LINES = []


def periodic_case(p):
    basis = PeriodicBasis(PERIODIC_MAX_RADIAL, PERIODIC_CUTOFF)
    system = PERIODIC_SYSTEM
    sigma = PERIODIC_SIGMA
    parameters = (
        '{"cutoff": %r, "k_cutoff": %r, "max_radial": %d, "max_angular": %d, "atomic_gaussian_width": %r, '
        '"center_atom_weight": 1.0, "radial_basis": {"Gto": {"splined_radial_integral": false}}, '
        '"potential_exponent": %d}'
        % (PERIODIC_CUTOFF, PERIODIC_K_CUTOFF, PERIODIC_MAX_RADIAL, PERIODIC_MAX_ANGULAR, sigma, p))
    PERIODIC_LINES.append("case p%d" % p)
    PERIODIC_LINES.append("parameters " + parameters)
    PERIODIC_LINES.append("cell " + " ".join(repr(float(v)) for row in system["cell"] for v in row))
    for atom_type, position in zip(system["types"], system["positions"]):
        PERIODIC_LINES.append("atom %d " % atom_type + " ".join(repr(float(v)) for v in position))

    mpmath.mp.dps = 40
    exact_basis = Basis(PERIODIC_MAX_RADIAL, PERIODIC_CUTOFF)
    center = center_contribution(exact_basis, mp(sigma), p)
    mpmath.mp.dps = 20
    PERIODIC_LINES.append("center " + " ".join(fmt_value(c) for c in center))

    max_l = PERIODIC_MAX_ANGULAR
    volume = abs(numpy.linalg.det(numpy.asarray(system["cell"])))
    for center_type in sorted(set(system["types"])):
        for neighbor_type in sorted(set(system["types"])):
            for atom, atom_type in enumerate(system["types"]):
                if atom_type != center_type:
                    continue
                first = periodic_expansion(basis, max_l, system, atom, neighbor_type, p, sigma, 0.9)
                if p == 0:
                    # the same density summed in reciprocal space, k = 0 included
                    k_max = math.sqrt(2 * 42) / sigma
                    second = reciprocal_sum(basis, max_l, system, atom, neighbor_type, transform_of(0, sigma), k_max)
                    second[0] += (count_of(system, neighbor_type) / volume * transform_of(0, sigma)(0.0)
                                  * math.sqrt(4 * math.pi) * basis.integral)
                else:
                    second = periodic_expansion(basis, max_l, system, atom, neighbor_type, p, sigma, 1.1)
                difference = numpy.abs(first - second).max()
                scale = numpy.abs(first).max()
                print("p = %d, atom %d, neighbour type %d: largest %.3e, two routes differ by %.1e"
                      % (p, atom, neighbor_type, scale, difference))
                assert difference < 1e-12 * max(scale, 1.0), (p, atom, neighbor_type, difference)
                for l in range(max_l + 1):
                    values = first[l * l: (l + 1) * (l + 1)].ravel()
                    PERIODIC_LINES.append("coefficients %d %d %d %d " % (l, center_type, neighbor_type, atom)
                                          + " ".join(repr(float(v)) for v in values))
    PERIODIC_LINES.append("end")


def periodic_table():
    """R_l(k) on k = 0, 0.2, ... up to the first point at or beyond the
    cutoff of the cases"""
    mpmath.mp.dps = 40
    basis = Basis(PERIODIC_MAX_RADIAL, PERIODIC_CUTOFF)
    step = 0.2
    count = int(math.ceil(PERIODIC_K_CUTOFF / step)) + 1
    for i in range(count):
        k = round(i * step, 10)
        values, derivatives = radial_integrals(basis, PERIODIC_MAX_ANGULAR, mp(k))
        # 13 digits: the spline through the points is good to ~1e-5
        PERIODIC_LINES.append("point " + fmt_arg(k) + " " + " ".join(
            mpmath.nstr(v, 13) for v in [v for row in values for v in row] + [d for row in derivatives for d in row]))
    mpmath.mp.dps = 20


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    mpmath.mp.dps = 40
    check_spherical_bessel()
    check_kernel()
    radial_tables()
    mpmath.mp.dps = 20
    check_double_bessel()
    check_harmonics()
    for p in PERIODIC_EXPONENTS:
        periodic_case(p)
    periodic_table()

    header = "# generated by generate_lode_references.py (mpmath %s, numpy %s), do not edit\n" % (
        mpmath.__version__, numpy.__version__)
    for name, lines in [("lode_radial_integrals.txt", LINES), ("lode_periodic.txt", PERIODIC_LINES)]:
        path = os.path.join(directory, name)
        with open(path, "w") as file:
            file.write(header)
            for line in lines:
                file.write(line + "\n")
        print(f"wrote {len(lines)} lines to {path}")


if __name__ == "__main__":
    main()
