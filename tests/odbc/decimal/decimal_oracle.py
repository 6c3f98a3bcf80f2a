#!/usr/bin/env python3
# The reference the decimal tests check the driver's base-100 arithmetic
# against: exact rational arithmetic (fractions) and Python's decimal module,
# with the format's own cut rules applied to the exact result (the top P pairs
# kept, cut toward zero; a lowest pair below exponent 1 gives zero, one above
# 127 the invalid value). It shares no code with the module it checks.
#
#   decimal_oracle.py arith SEED COUNT   one case per line:
#       add|sub|mul|div P A B RESULT     records in hexadecimal
#       cmp A B SIGN                     -1, 0 or 1
#       trunc|round P p s A RESULT
#   decimal_oracle.py text SEED COUNT    one case per line, tab-separated:
#       P TEXT USED EXPECTED             EXPECTED: the natural text, "?" invalid
import random
import sys
from decimal import ROUND_DOWN, Context, Decimal, localcontext
from fractions import Fraction

BIAS = 64
ZERO = bytes([0, 0x81])
INVALID = bytes([0, 0x80])
PRECISIONS = [1, 2, 3, 6, 11, 20, 32]


class Num:
    """A decoded record: sign, exponent of the lowest pair, pairs low first."""

    def __init__(self, neg, exp, pairs):
        self.neg, self.exp, self.pairs = neg, exp, pairs

    def magnitude(self):
        m = 0
        for p in reversed(self.pairs):
            m = m * 100 + p
        return m

    def value(self):
        v = Fraction(self.magnitude()) * Fraction(100) ** (self.exp - BIAS)
        return -v if self.neg else v


def decode(rec):
    if rec[1] & 0x7F == 0:
        return None
    return Num(not rec[1] & 0x80, rec[1] & 0x7F, list(rec[2:2 + rec[0]]))


def normalise(m, e, keep, neg):
    """The magnitude m (units pair at exponent e) in normal form with keep pairs."""
    pairs = []
    while m:
        pairs.append(m % 100)
        m //= 100
    n = len(pairs)
    k = max(n - keep, 0)
    while k < n and pairs[k] == 0:
        k += 1
    e += k
    if n == k or e < 1:
        return ZERO
    if e >= 128:
        return INVALID
    return bytes([n - k, (0 if neg else 0x80) | e] + pairs[k:])


def exact(v, keep):
    """The rational v (a multiple of 100^-63 or coarser) in normal form."""
    if v == 0:
        return ZERO
    e = 1
    m = abs(v) * Fraction(100) ** (BIAS - e)
    assert m.denominator == 1
    return normalise(m.numerator, e, keep, v < 0)


def add(a, b, keep, negate_b=False):
    if a is None or b is None:
        return INVALID
    vb = -b.value() if negate_b else b.value()
    return exact(a.value() + vb, keep)


def mul(a, b, keep):
    if a is None or b is None:
        return INVALID
    return normalise(a.magnitude() * b.magnitude(), a.exp + b.exp - BIAS, keep,
                     a.neg != b.neg and a.pairs != [] and b.pairs != [])


def div(a, b, keep):
    if a is None or b is None or not b.pairs:
        return INVALID
    # The dividend gets enough pairs for `keep` quotient pairs, but its
    # exponent stays at least 1; the quotient is cut toward zero there.
    shift = len(b.pairs) + keep - len(a.pairs)
    if shift >= a.exp:
        shift = a.exp - 1
    u = a.magnitude() * 100 ** shift if shift >= 0 else a.magnitude() // 100 ** -shift
    return normalise(u // b.magnitude(), a.exp - shift - b.exp + BIAS, keep, a.neg != b.neg)


def cmp(a, b):
    va = a.value() if a is not None else 0
    vb = b.value() if b is not None else 0
    return (va > vb) - (va < vb)


def integer_digits(v):
    i = abs(v.numerator) // v.denominator
    return len(str(i)) if i else 0


def truncate(rec, p, s, keep):
    a = decode(rec)
    if a is None or not a.pairs:
        return rec
    v = a.value()
    if integer_digits(v) > max(p - s, 0):
        return INVALID
    if BIAS - (s + 1) // 2 - a.exp < 0:
        return rec  # no digit lies below the scale: left as it is
    m = abs(v) * Fraction(10) ** s
    m = m.numerator // m.denominator
    if s % 2:
        return normalise(m * 10, BIAS - (s + 1) // 2, keep, v < 0)
    return normalise(m, BIAS - s // 2, keep, v < 0)


def round_(rec, p, s, keep):
    a = decode(rec)
    if a is None or not a.pairs:
        return rec
    half_exp = BIAS - s // 2 - 1 if s % 2 == 0 else BIAS - (s + 1) // 2
    if a.exp > half_exp or a.exp + len(a.pairs) - 1 < half_exp:
        return truncate(rec, p, s, keep)
    half = Num(a.neg, half_exp, [50 if s % 2 == 0 else 5])
    return truncate(add(a, half, keep), p, s, keep)


def random_operand(rng, near=None):
    r = rng.random()
    if r < 0.05:
        return ZERO
    if r < 0.08:
        return INVALID
    n = rng.randint(1, 25)
    style = rng.random()
    if style < 0.15:
        pairs = [99] * n
    elif style < 0.25:
        pairs = [rng.choice([0, 1, 50, 99]) for _ in range(n)]
    else:
        pairs = [rng.randint(0, 99) for _ in range(n)]
    pairs[0] = pairs[0] or rng.randint(1, 99)
    pairs[-1] = pairs[-1] or rng.randint(1, 99)
    if near is not None and rng.random() < 0.7:
        e = near + rng.randint(-26, 26)
    elif rng.random() < 0.5:
        e = rng.randint(BIAS - 15, BIAS + 15)
    else:
        e = rng.randint(1, 127)
    e = min(max(e, 1), 127)
    return bytes([n, (0 if rng.random() < 0.5 else 0x80) | e] + pairs)


def arith(seed, count):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        a = random_operand(rng)
        b = random_operand(rng, near=a[1] & 0x7F if a[0] else None)
        if rng.random() < 0.05:
            b = a
        da, db = decode(a), decode(b)
        keep = rng.choice(PRECISIONS)
        ha, hb = a.hex(), b.hex()
        out.append("add %d %s %s %s" % (keep, ha, hb, add(da, db, keep).hex()))
        out.append("sub %d %s %s %s" % (keep, ha, hb, add(da, db, keep, negate_b=True).hex()))
        out.append("mul %d %s %s %s" % (keep, ha, hb, mul(da, db, keep).hex()))
        out.append("div %d %s %s %s" % (keep, ha, hb, div(da, db, keep).hex()))
        out.append("cmp %s %s %d" % (ha, hb, cmp(da, db)))
        s = rng.randint(-4, 40)
        p = s + rng.randint(0, 60)
        out.append("trunc %d %d %d %s %s" % (keep, p, s, ha, truncate(a, p, s, keep).hex()))
        out.append("round %d %d %d %s %s" % (keep, p, s, ha, round_(a, p, s, keep).hex()))
    return out


def pairs_of(m):
    pairs = []
    while m:
        pairs.append(m % 100)
        m //= 100
    return pairs


# Magnitudes at the edges of machine words: 10^8 and 10^16 limbs, 2^32 and
# 2^64 divisors.
EDGES = [10 ** 8 - 1, 10 ** 8, 10 ** 16 - 1, 10 ** 16, 2 ** 32 - 1, 2 ** 32, 2 ** 64 - 1, 2 ** 64, 2 ** 64 + 1,
         10 ** 20 - 1, 10 ** 19]


def small_operand(rng, near=None):
    """An operand of one to eleven pairs, where products and quotients fit
    a machine word or two, often at a word's edge."""
    r = rng.random()
    if r < 0.03:
        return ZERO
    if r < 0.3:
        m = rng.choice(EDGES) + rng.choice([0, 0, -1, 1])
        pairs = pairs_of(max(m, 1))
    else:
        n = rng.randint(1, 11)
        pairs = [99] * n if rng.random() < 0.15 else [rng.randint(0, 99) for _ in range(n)]
        pairs[-1] = pairs[-1] or rng.randint(1, 99)
    e = near + rng.randint(-12, 12) if near is not None else rng.randint(BIAS - 12, BIAS + 12)
    # Records in normal form: no zero pair at the bottom.
    while pairs[0] == 0:
        pairs = pairs[1:]
        e += 1
    e = min(max(e, 1), 127)
    return bytes([len(pairs), (0 if rng.random() < 0.5 else 0x80) | e] + pairs)


def muldiv(seed, count):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        a = small_operand(rng)
        b = small_operand(rng, near=a[1] & 0x7F)
        da, db = decode(a), decode(b)
        keep = rng.choice(PRECISIONS + [8, 10, 16, 19, 20, 21])
        out.append("mul %d %s %s %s" % (keep, a.hex(), b.hex(), mul(da, db, keep).hex()))
        out.append("div %d %s %s %s" % (keep, a.hex(), b.hex(), div(da, db, keep).hex()))
    return out


def random_text(rng):
    def digits(n):
        return "".join(rng.choice("0123456789") for _ in range(n))

    mantissa = ""
    while not any(c.isdigit() for c in mantissa):
        style = rng.random()
        lead = "0" * rng.choice([0, 0, 1, 3])
        if style < 0.4:
            mantissa = lead + digits(rng.randint(1, 45))
        elif style < 0.8:
            mantissa = lead + digits(rng.randint(0, 25)) + "." + digits(rng.randint(0, 45))
        else:
            mantissa = lead + digits(rng.randint(1, 30)) + "."
    sign = rng.choice(["", "", "-", "+"])
    exponent = ""
    if rng.random() < 0.5:
        exponent = rng.choice("eE") + rng.choice(["", "-", "+"]) + str(rng.randint(0, 300))
    number = " " * rng.choice([0, 0, 1, 2]) + sign + mantissa + exponent
    return number, len(number), number + " " * rng.choice([0, 0, 1])


def expected_text(number, keep):
    ctx = Context(prec=5000, Emax=10 ** 6, Emin=-10 ** 6, rounding=ROUND_DOWN)
    with localcontext(ctx):
        d = Decimal(number.strip())
        if d == 0:
            return "0"
        t = d.adjusted()
        lowest_pair = max(t // 2 - keep + 1, 1 - BIAS)
        q = d.quantize(Decimal(1).scaleb(2 * lowest_pair), rounding=ROUND_DOWN)
        if q == 0:
            return "0"
        q = q.normalize()
        if q.as_tuple().exponent // 2 + BIAS >= 128:
            return "?"
        text = format(q, "f")
    if text.startswith("0."):
        text = text[1:]
    elif text.startswith("-0."):
        text = "-" + text[2:]
    return text


def text(seed, count):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        number, used, full = random_text(rng)
        keep = rng.choice(PRECISIONS + [40])
        out.append("%d\t%s\t%d\t%s" % (keep, full, used, expected_text(number, keep)))
    return out


def main(argv):
    modes = {"arith": arith, "muldiv": muldiv, "text": text}
    if len(argv) != 4 or argv[1] not in modes:
        print("usage: decimal_oracle.py arith|muldiv|text SEED COUNT", file=sys.stderr)
        return 2
    lines = modes[argv[1]](int(argv[2]), int(argv[3]))
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
