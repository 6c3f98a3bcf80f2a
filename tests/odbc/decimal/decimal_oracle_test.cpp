// The decimal arithmetic and text conversions against an independent exact
// oracle: decimal_oracle.py (Python's fractions and decimal) writes random
// cases with their exact results, cut by the format's rules; every case runs
// here as written and again with out aliasing each operand, inside buffers
// that catch a write past P + 2 bytes. The suite runs one seeded batch;
// ZRV_SOAK runs many. Beside them, a checked-in table of multiplications and
// divisions that Python's decimal module worked out (mul_div_table.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "odbc/odbc_decimal.h"
#include "tests/odbc/decimal/decimal_test_util.h"
#include "tests/support/test_util.h"

namespace {

using dectest::Bytes;
using dectest::from_hex;
using dectest::show;

// Runs the script through a shell and returns its output without blank lines. The arguments mode,
// seed and count fix the batch, so a failure can be repeated from the seed in its message.
// Problems are recorded with EXPECT because gtest's ASSERT macros can't be used in a function that
// returns a value; the callers then simply see fewer lines.
std::vector<std::string> oracle(const char* mode, int seed, int count) {
    const std::string cmd = std::string(ZRV_PYTHON) + " " + ZRV_SOURCE_DIR + "/tests/odbc/decimal/decimal_oracle.py " +
                            mode + " " + std::to_string(seed) + " " + std::to_string(count);
    FILE* f = popen(cmd.c_str(), "r");
    EXPECT_NE(f, nullptr) << cmd;
    if (f == nullptr) return {};
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    // Output is read to its end before the close, which waits for the script and yields its exit
    // status. A script that stops halfway therefore fails the test even if the lines it did write
    // are right.
    EXPECT_EQ(pclose(f), 0) << cmd;
    std::vector<std::string> lines;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    const std::string m = mode;
    // Guards against passing on too little output. A count of 3000 must give 21000 lines in arith
    // mode, 6000 in muldiv mode and 3000 in text mode.
    EXPECT_EQ(lines.size(), static_cast<size_t>(count) * (m == "arith" ? 7 : m == "muldiv" ? 2 : 1)) << cmd;
    return lines;
}

using BinaryOp = void (*)(a_decimal*, const a_decimal*, const a_decimal*, int);
using InPlaceOp = void (*)(a_decimal*, int, int, int);

// Also tells run_arith whether a line is a two-operand case at all: null means it is not.
// check_binary calls the result without testing it, so its callers must have settled the name
// first.
BinaryOp binary_op(const std::string& name) {
    if (name == "add") return decimal_add_pairs;
    if (name == "sub") return decimal_sub_pairs;
    if (name == "mul") return decimal_mul_pairs;
    if (name == "div") return decimal_div_pairs;
    return nullptr;
}

// Runs op with out apart, out = a, out = b and, for a == b, all three one
// buffer; returns a description of the first difference, or "".
std::string check_binary(const std::string& name, int pairs, const Bytes& a, const Bytes& b, const Bytes& want) {
    const BinaryOp op = binary_op(name);
    const size_t room = decimal_buffer_size(pairs);
    {
        // The buffer is exactly as large as the result may need, so the guard bytes begin right
        // behind it. This is the tightest of the runs.
        dectest::Out out(room);
        op(out.get(), a.data(), b.data(), pairs);
        if (!out.guard_intact()) return "wrote past P + 2 bytes";
        if (out.result() != want) return "got " + show(out.result());
    }
    for (int which = 0; which < 2; ++which) {
        const Bytes& self = which == 0 ? a : b;
        // An aliased operand may be longer than the result's limit of pairs, and load needs room
        // for all of it. The guard then starts behind the longer of the two.
        dectest::Out out(std::max(room, self.size()));
        a_decimal* p = out.load(self);
        // One operand is the output buffer itself and the other stays apart, so an operation that
        // writes a result byte before it has read the operand byte there gives a wrong answer.
        op(p, which == 0 ? p : a.data(), which == 0 ? b.data() : p, pairs);
        if (!out.guard_intact()) return "wrote past its buffer with out aliasing an operand";
        if (out.result() != want) return std::string(which == 0 ? "out = a" : "out = b") + " got " + show(out.result());
    }
    if (a == b) {
        dectest::Out out(std::max(room, a.size()));
        a_decimal* p = out.load(a);
        op(p, p, p, pairs);
        // One object minus itself is zero whatever it holds.
        const Bytes same = name == "sub" ? Bytes{0, 0x81} : want;
        if (out.result() != same) return "out = a = b got " + show(out.result());
    }
    return "";
}

// The first word of a line selects its layout: cmp has two records and a sign, trunc and round
// have pairs, p, s, a record and the expected one, and the others have pairs, two records and the
// expected one. Records are hex text. A mismatch doesn't end the run until there are 20 of them,
// which keeps a broken operation from flooding the log.
void run_arith(int seed, int count, const char* mode = "arith") {
    int failures = 0;
    for (const std::string& line : oracle(mode, seed, count)) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        std::string why;
        if (op == "cmp") {
            std::string a, b;
            int sign;
            in >> a >> b >> sign;
            const int got = decimal_compare(from_hex(a).data(), from_hex(b).data());
            // Reduces the answer to -1, 0 or 1, as the oracle gives a sign and the size of the
            // returned number carries no meaning here.
            if ((got > 0) - (got < 0) != sign) why = "got " + std::to_string(got);
        } else if (op == "trunc" || op == "round") {
            int pairs, p, s;
            std::string a, want;
            in >> pairs >> p >> s >> a >> want;
            const Bytes value = from_hex(a);
            // These operations work in place, so the buffer has to hold the input as well as the
            // result, whichever is longer.
            dectest::Out out(std::max(decimal_buffer_size(pairs), value.size()));
            a_decimal* v = out.load(value);
            (op == "trunc" ? decimal_truncate_pairs : decimal_round_pairs)(v, p, s, pairs);
            if (!out.guard_intact()) why = "wrote past P + 2 bytes";
            else if (out.result() != from_hex(want)) why = "got " + show(out.result());
        } else if (binary_op(op) != nullptr) {
            int pairs;
            std::string a, b, want;
            in >> pairs >> a >> b >> want;
            why = check_binary(op, pairs, from_hex(a), from_hex(b), from_hex(want));
        } else {
            // An operation the script knows and this function does not is a failure, so it can't
            // be skipped unnoticed.
            why = "unknown case";
        }
        if (!why.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << line << ": " << why;
            if (++failures == 20) return;
        }
    }
}

TEST(DecimalOracle, ArithmeticAgainstExactFractions) {
    run_arith(27, 3000);
    const int more = testing_util::loop_count(0, 40);
    // Further batches use seeds from 1001 up, and the loop ends at the first failing one so that
    // its messages stay readable.
    for (int seed = 1; seed <= more && !HasFailure(); ++seed) run_arith(1000 + seed, 5000);
}

// Products and quotients of operands of up to eleven pairs, where the
// arithmetic works on whole machine words, often at a word's edge.
TEST(DecimalOracle, SmallProductsAndQuotientsAgainstExactIntegers) {
    run_arith(31, 4000, "muldiv");
    const int more = testing_util::loop_count(0, 40);
    for (int seed = 1; seed <= more && !HasFailure(); ++seed) run_arith(2000 + seed, 5000, "muldiv");
}

TEST(DecimalOracle, MultiplicationAndDivisionTable) {
    std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/tests/odbc/decimal/mul_div_cases.txt");
    ASSERT_TRUE(in.good());
    int cases = 0, failures = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string op, a, b, want;
        int pairs = 0;
        fields >> op >> pairs >> a >> b >> want;
        // Besides catching a damaged line, this ensures that check_binary gets a name binary_op
        // knows.
        ASSERT_TRUE(op == "mul" || op == "div") << line;
        ++cases;
        const std::string why = check_binary(op, pairs, from_hex(a), from_hex(b), from_hex(want));
        if (!why.empty()) {
            ADD_FAILURE() << line << ": " << why;
            if (++failures == 20) return;
        }
    }
    // A truncated or empty table would otherwise pass without testing anything.
    EXPECT_GE(cases, 1000);
}

// Fields are separated by tabs because the text under test may itself contain blanks: pairs, text,
// characters used, expected text. An expected "?" means the value overflows.
void run_text(int seed, int count) {
    int failures = 0;
    for (const std::string& line : oracle("text", seed, count)) {
        std::istringstream in(line);
        std::string pairs_field, text, used_field, want;
        std::getline(in, pairs_field, '\t');
        std::getline(in, text, '\t');
        std::getline(in, used_field, '\t');
        std::getline(in, want);
        const int pairs = std::stoi(pairs_field);
        const size_t want_used = std::stoul(used_field);
        std::string why;
        uint8_t d[kDecimalMaxBytes], again[kDecimalMaxBytes];
        size_t used = 0;
        const bool ok = decimal_parse_pairs(text.data(), text.size(), d, pairs, &used);
        const std::string got = dectest::text_of(d);
        // A length of 0 means the text ends at its NUL. Both forms must give the same record.
        decimal_parse_pairs(text.c_str(), 0, again, pairs, nullptr);
        // The order runs from the broadest difference to the finest, and the first one found is
        // reported. An overflow case passes through the later checks too, so the failed parse must
        // still report the used length and leave a record that prints as "?".
        if (ok != (want != "?")) why = ok ? "parsed, should overflow" : "overflowed";
        else if (used != want_used) why = "used " + std::to_string(used);
        else if (got != want) why = "got " + got;
        else if (dectest::bytes_of(again) != dectest::bytes_of(d)) why = "NUL-terminated form differs";
        else if (want != "?") {
            // And back: the text read again is the same record.
            decimal_parse_pairs(want.c_str(), 0, again, pairs, nullptr);
            if (dectest::bytes_of(again) != dectest::bytes_of(d)) why = "the text reads back as " + show(again);
        }
        if (!why.empty()) {
            ADD_FAILURE() << "seed " << seed << ": P " << pairs << " [" << text << "]: want " << want << ": " << why;
            if (++failures == 20) return;
        }
    }
}

TEST(DecimalOracle, TextThroughDecimalAndBackAgainstPythonDecimal) {
    run_text(27, 3000);
    const int more = testing_util::loop_count(0, 40);
    for (int seed = 1; seed <= more && !HasFailure(); ++seed) run_text(1000 + seed, 5000);
}

}  // namespace
