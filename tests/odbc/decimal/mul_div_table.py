#!/usr/bin/env python3
# Writes mul_div_cases.txt, the checked-in table of multiplications and
# divisions that decimal_table_test.cpp runs: random records of the base-100
# format, mostly of the sizes values of up to 38 digits take, with the
# results worked out by Python's decimal module at a precision far above any
# of them and then cut by the format's rules. Rerun it only to change the
# table:
#   mul_div_table.py SEED COUNT > mul_div_cases.txt
# Each line: mul|div P A B RESULT, the records in hexadecimal.
import random
import sys
from decimal import ROUND_DOWN, Context, Decimal, localcontext

BIAS = 64
ZERO = bytes([0, 0x81])
INVALID = bytes([0, 0x80])
CONTEXT = Context(prec=3000, Emax=10 ** 6, Emin=-10 ** 6, rounding=ROUND_DOWN)


def magnitude(pairs):
    with localcontext(CONTEXT):
        m = Decimal(0)
        for p in reversed(pairs):
            m = m * 100 + p
        return m


def record(negative, units_exponent, m, keep):
    """The integral Decimal m >= 0, whose units pair has the biased exponent
    given, in normal form with at most keep pairs."""
    with localcontext(CONTEXT):
        if m == 0:
            return ZERO
        pairs = []
        while m:
            m, p = divmod(m, 100)
            pairs.append(int(p))
        n = len(pairs)
        k = max(n - keep, 0)
        while k < n and pairs[k] == 0:
            k += 1
        e = units_exponent + k
        if n == k or e < 1:
            return ZERO
        if e >= 128:
            return INVALID
        return bytes([n - k, (0 if negative else 0x80) | e] + pairs[k:])


def decode(rec):
    if rec[1] & 0x7F == 0:
        return None
    return (not rec[1] & 0x80, rec[1] & 0x7F, list(rec[2:2 + rec[0]]))


def mul(a, b, keep):
    if a is None or b is None:
        return INVALID
    if not a[2] or not b[2]:
        return ZERO
    with localcontext(CONTEXT):
        return record(a[0] != b[0], a[1] + b[1] - BIAS, magnitude(a[2]) * magnitude(b[2]), keep)


def div(a, b, keep):
    if a is None or b is None or not b[2]:
        return INVALID
    if not a[2]:
        return ZERO
    # The dividend gets pairs for keep quotient pairs, its exponent kept at
    # 1 or more; the quotient is cut toward zero.
    shift = len(b[2]) + keep - len(a[2])
    if shift >= a[1]:
        shift = a[1] - 1
    with localcontext(CONTEXT):
        u = magnitude(a[2])
        u = u * Decimal(100) ** shift if shift >= 0 else u // Decimal(100) ** -shift
        return record(a[0] != b[0], a[1] - shift - b[1] + BIAS, u // magnitude(b[2]), keep)


def operand(rng):
    r = rng.random()
    if r < 0.03:
        return ZERO
    if r < 0.05:
        return INVALID
    # Mostly the sizes of values up to 38 digits; some longer.
    n = rng.choice([1, 2, 3, 5, 9, 10, 10, 11, 19, 20, 20]) if rng.random() < 0.8 else rng.randint(1, 40)
    style = rng.random()
    if style < 0.1:
        pairs = [99] * n
    elif style < 0.2:
        pairs = [rng.choice([0, 1, 50, 99]) for _ in range(n)]
    else:
        pairs = [rng.randint(0, 99) for _ in range(n)]
    pairs[0] = pairs[0] or rng.randint(1, 99)
    pairs[-1] = pairs[-1] or rng.randint(1, 99)
    e = rng.randint(BIAS - 20, BIAS + 20) if rng.random() < 0.8 else rng.randint(1, 127)
    return bytes([n, (0 if rng.random() < 0.5 else 0x80) | e] + pairs)


def main(argv):
    if len(argv) != 3:
        print("usage: mul_div_table.py SEED COUNT", file=sys.stderr)
        return 2
    rng = random.Random(int(argv[1]))
    lines = []
    for _ in range(int(argv[2])):
        a, b = operand(rng), operand(rng)
        keep = rng.choice([1, 6, 10, 11, 20, 20, 32, 40, 100])
        da, db = decode(a), decode(b)
        lines.append("mul %d %s %s %s" % (keep, a.hex(), b.hex(), mul(da, db, keep).hex()))
        lines.append("div %d %s %s %s" % (keep, a.hex(), b.hex(), div(da, db, keep).hex()))
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
