#!/usr/bin/env python3
"""Reference values of the special functions, computed with mpmath at 50
significant digits and written with 20 significant digits.

Usage: python3 generate_special_functions.py [output]
(default output: special_functions.txt next to this script)

Every line is one case: the function name, its arguments, and the reference
value(s). Arguments are written in the shortest form that reads back to the
same double, and the references are computed for exactly that double, so
the table does not depend on decimal rounding of the inputs. Lines starting
with '#' are comments.

    gamma x value
    ln_gamma x value
    digamma x value
    erf x value
    erfc x value
    expi x value
    hyp1f1 a b x value
    hyp2f1 a b c x value
    dr1f1 n z l value derivative

`dr1f1` is gamma(a)/gamma(b) 1F1(a; b; z) with a = (n + l + 3)/2,
b = l + 3/2, and its derivative with respect to z.
"""

import math
import os
import sys

import mpmath

mpmath.mp.dps = 50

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


def emit(name, args, *values):
    LINES.append(" ".join([name] + [fmt_arg(a) for a in args] + [fmt_value(v) for v in values]))


def comment(text):
    LINES.append("# " + text)


def mp(x):
    # exact value of the double
    return mpmath.mpf(float(x))


def grid(start, stop, count):
    return [start + (stop - start) * k / (count - 1) for k in range(count)]


def logspace(start, stop, count):
    return [10 ** (start + (stop - start) * k / (count - 1)) for k in range(count)]


def is_non_positive_integer(x):
    return x <= 0 and x == math.floor(x)


# ---------------------------------------------------------------------------
comment("gamma on [-10, 30], regular points")
gamma_points = [x for x in grid(-9.97, 30.0, 81) if not is_non_positive_integer(x)]
gamma_points += [0.5, 0.4999, 1.0, 2.0, 1e-10, 3e-5, 0.25, 0.75, 1.5, 2.5, 29.75]
for x in gamma_points:
    emit("gamma", [x], mpmath.gamma(mp(x)))
comment("gamma near its poles")
for pole in [0, -1, -2, -3, -5, -7, -10]:
    for delta in [1e-3, 1e-6, -1e-3, -1e-6]:
        x = pole + delta
        if x > -10.5:
            emit("gamma", [x], mpmath.gamma(mp(x)))

comment("ln_gamma where gamma is positive")
ln_gamma_points = grid(0.05, 30.0, 61) + [0.5, 1.0, 2.0, 1e-8, -1.5, -1.01, -3.3, -3.99, -7.5, -9.5]
for x in ln_gamma_points:
    emit("ln_gamma", [x], mpmath.log(mpmath.gamma(mp(x))))

comment("digamma on [-10, 30], regular points")
digamma_points = [x for x in grid(-9.93, 30.0, 81) if not is_non_positive_integer(x)]
digamma_points += [1.0, 1e-6, 2e-6, 1e-7, 12.0, 11.999, 12.001, 0.5, 1.4616321449683622, 2.5, 29.5]
for x in digamma_points:
    emit("digamma", [x], mpmath.digamma(mp(x)))
comment("digamma near its poles")
for pole in [0, -1, -3, -6, -9]:
    for delta in [1e-3, 1e-6, -1e-3, -1e-6]:
        emit("digamma", [pole + delta], mpmath.digamma(mp(pole + delta)))

# ---------------------------------------------------------------------------
comment("erf on [-5, 5]")
for x in grid(-5.0, 5.0, 41) + [1e-12, 1e-10, 2e-10, 0.4999, 0.5, -0.3, -0.5, -0.51]:
    emit("erf", [x], mpmath.erf(mp(x)))
comment("erfc on [-5, 30], including the interval bounds of the approximation")
erfc_points = grid(-5.0, 30.0, 141)
erfc_points += [0.5, 0.75, 1.25, 2.25, 3.5, 5.25, 8.0, 11.5, 17.0, 24.0, 0.4999, 1e-8, -0.3, -2.0, -0.5, -0.51]
for x in erfc_points:
    emit("erfc", [x], mpmath.erfc(mp(x)))

# ---------------------------------------------------------------------------
comment("expi(-x) for the LODE kernels, x from 1e-8 to 700")
for x in logspace(-8, math.log10(700.0), 81) + [1.0, 1.0000001, 0.999999]:
    emit("expi", [-x], mpmath.ei(-mp(x)))
comment("expi for positive arguments (the root near 0.3725 is left out)")
for x in logspace(-8, math.log10(700.0), 61) + [40.0, 40.5, 39.9, 41.0, 1.0, 5.0]:
    if abs(x - 0.3725) / 0.3725 < 0.02:
        continue
    emit("expi", [x], mpmath.ei(mp(x)))

# ---------------------------------------------------------------------------
def hyp1f1_ref(a, b, x):
    return mpmath.hyp1f1(mp(a), mp(b), mp(x))


comment("hyp1f1 with a = (n + l + 3)/2, b = l + 3/2 (SOAP and LODE radial integrals)")
for n in [0, 1, 3, 6, 10, 15, 20]:
    for l in [0, 1, 2, 5, 9, 14, 20]:
        a = (n + l + 3) / 2
        b = l + 1.5
        for z in [0.2, 3.0, 17.0, 60.0, 150.0, 300.0]:
            emit("hyp1f1", [a, b, z], hyp1f1_ref(a, b, z))
        if l in (0, 5, 20):
            for z in [-0.5, -7.0, -40.0, -150.0, -600.0]:
                emit("hyp1f1", [a, b, z], hyp1f1_ref(a, b, z))
comment("hyp1f1 at the derivative's arguments a + 1, b + 1")
for n in [0, 4, 8]:
    for l in [0, 3, 12]:
        a = (n + l + 3) / 2 + 1
        b = l + 2.5
        for z in [0.01, 5.0, 45.0, 250.0]:
            emit("hyp1f1", [a, b, z], hyp1f1_ref(a, b, z))
comment("hyp1f1 with other arguments, each branch of the evaluation")
for a, b, x in [
    (0.3, 2.0, 0.1), (2.7, 5.5, 1.2), (-2.5, 3.0, 2.0), (-0.7, 0.4, -0.3), (4.25, 1.5, 35.0),
    (4.25, 1.5, -35.0), (1.5, 40.0, 20.0), (1.5, 40.0, 75.0), (7.0, 2.0, 520.0), (0.5, 1.5, -510.0),
    (2.5, 1.5, 700.0), (3.0, 3.0, 2.5), (4.5, 3.5, -2.0), (11.0, 0.5, 12.0), (0.25, 0.75, 120.0),
    (3.2, 1.5, -520.0), (-0.5, 1.5, 510.0), (5.25, 1.5, -640.0), (9.5, 2.5, -560.0),
]:
    emit("hyp1f1", [a, b, x], hyp1f1_ref(a, b, x))
comment("hyp1f1 with a non-positive integer a (terminating series)")
for a in [-2.0, -3.0, -5.0, -10.0, -20.0]:
    for b in [0.5, 1.5, 4.5]:
        for x in [-5.0, -0.7, 0.3, 2.0]:
            emit("hyp1f1", [a, b, x], hyp1f1_ref(a, b, x))

# ---------------------------------------------------------------------------
def hyp2f1_ref(a, b, c, x):
    # None at a zero of the function, where a relative error means nothing
    try:
        value = mpmath.hyp2f1(mp(a), mp(b), mp(c), mp(x))
    except ValueError:
        return None
    return None if abs(value) < 1e-12 else value


def emit_hyp2f1(a, b, c, x):
    value = hyp2f1_ref(a, b, c, x)
    if value is not None:
        emit("hyp2f1", [a, b, c, x], value)


comment("hyp2f1 with a = 1 (LODE centre contribution and beyond)")
for b in [0.5, 1.5, 3.5, 12.0]:
    for c in [0.5, 1.5, 4.0, 12.0]:
        for x in [-10.0, -3.5, -1.0, -0.4, 0.05, 0.3, 0.6, 0.74, 0.76, 0.9, 0.96, 0.99, 0.999]:
            emit_hyp2f1(1.0, b, c, x)
comment("hyp2f1 with the LODE centre contribution's b = (n + 3)/2, c = 1 + p/2")
for n in [0, 1, 2, 5, 9]:
    for p in [1, 2, 3, 6, 9]:
        for x in [0.2, 0.55, 0.8, 0.93, 0.97]:
            b = (n + 3) / 2
            c = 1 + p / 2
            emit_hyp2f1(1.0, b, c, x)
comment("hyp2f1 with general arguments near x = 1: c - a - b integer (m >= 0, m < 0) or not")
for a, b, c in [
    (0.3, 0.9, 2.2), (0.3, 0.9, 1.2), (0.3, 0.9, 3.2), (0.3, 0.9, 0.2), (0.3, 0.9, -0.65),
    (1.25, 2.5, 3.75), (0.7, 1.3, 2.0), (0.7, 1.3, 5.0), (0.7, 1.3, 1.0), (2.5, 1.5, 2.0),
    (1.5, 2.5, 1.0), (2.25, 0.75, 1.5), (0.5, 0.5, 1.0), (1.0, 1.0, 2.0), (1.0, 2.0, 1.5),
    (1.75, 3.25, 2.3), (0.6, 0.2, 3.7),
    # c - a - b rounds to just below an integer (0.9999999999999999 ...)
    (0.1, 0.1, 1.2), (0.1, 0.2, 3.3), (0.1, 2.1, 1.2),
]:
    for x in [0.75, 0.8, 0.88, 0.95, 0.97, 0.995]:
        emit_hyp2f1(a, b, c, x)
comment("hyp2f1 with general arguments below 0.75 and negative x (Pfaff's transformation)")
for a, b, c in [(0.3, 0.9, 2.2), (2.0, 1.0, 3.0), (2.5, 0.5, 4.0), (1.5, 2.5, 1.25), (3.0, 1.5, 2.0), (0.4, 1.7, 3.3)]:
    for x in [-12.0, -4.0, -1.5, -0.6, 0.1, 0.45, 0.7]:
        emit_hyp2f1(a, b, c, x)
comment("hyp2f1 with c = 1 + a - b at and beyond x = -1 (Kummer's theorem at -1)")
for a, b in [(0.5, 0.25), (1.5, 0.75), (2.0, 0.5)]:
    for x in [-1.0, -2.0, -5.0]:
        c = 1 + a - b
        emit_hyp2f1(a, b, c, x)
comment("hyp2f1 that terminate: a or b a negative integer, or c - a, c - b non-positive integers")
for a, b, c, x in [
    (-2.0, 0.5, -5.0, 0.3), (-3.0, 1.5, 2.5, -0.7), (-4.0, -2.0, 1.5, 0.6), (-2.0, -6.0, -5.0, 0.4),
    (-6.0, -2.0, -5.0, 0.4), (0.5, -3.0, 1.5, 0.95), (2.5, 1.5, 0.5, 0.4), (3.0, 2.0, 1.0, -0.5),
    (2.5, 4.0, 1.5, 0.3), (3.0, 4.0, 2.0, 0.2),
]:
    emit_hyp2f1(a, b, c, x)

# ---------------------------------------------------------------------------
comment("DoubleRegularized1F1: gamma(a)/gamma(b) 1F1(a; b; z), a = (n + l + 3)/2, b = l + 3/2, and d/dz")
for n in [0, 3, 8]:
    for z in [0.0, 0.01, 0.7, 4.0, 15.0, 60.0, 200.0, -2.0, -25.0]:
        for l in range(21):
            a = mpmath.mpf(n + l + 3) / 2
            b = mpmath.mpf(l) + mpmath.mpf(3) / 2
            ratio = mpmath.gamma(a) / mpmath.gamma(b)
            value = ratio * mpmath.hyp1f1(a, b, mp(z))
            derivative = a / b * ratio * mpmath.hyp1f1(a + 1, b + 1, mp(z))
            LINES.append(" ".join(["dr1f1", str(n), fmt_arg(z), str(l), fmt_value(value), fmt_value(derivative)]))

output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "special_functions.txt")
with open(output, "w") as file:
    file.write("# generated by generate_special_functions.py (mpmath " + mpmath.__version__ + "), do not edit\n")
    for line in LINES:
        file.write(line + "\n")
print(f"wrote {len(LINES)} lines to {output}")
