// Fuzz target for the stand-in server's exact decimals
// (outside/engine/engine_decimal.h): the input's first byte picks a scale,
// the rest is a text a client sent. As a number at that scale, the text
// gives digits of the one form ("[-]digits[.digits]", exactly `scale`
// after the point, within the bound asked for) that read back as
// themselves; through zr_decimal it gives NULL, an error, a number or a
// BLOB of that form; and as a statement, the wrapping pass keeps within
// the text's bounds, grows it by a bounded factor and gives a NUL-terminated
// text that SQLite can be asked to prepare without harm.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_decimal.h"

#include "fuzz/fuzz_entry.h"

namespace engine_decimal_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

sqlite3* database() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK) fail();
        engine_decimal_attach(d);
        sqlite3_exec(d, "CREATE TABLE t(k INTEGER PRIMARY KEY, n NUMERIC(30,8), d DECIMAL(10,2), z NUMERIC(20), v TEXT)",
                     nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

// The one form a scaled number takes.
bool well_formed(const std::string& s, unsigned scale, size_t most) {
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start || (i - start > 1 && s[start] == '0')) return false;
    size_t digits = i - start;
    if (scale != 0) {
        if (i >= s.size() || s[i] != '.') return false;
        const size_t fraction = s.size() - i - 1;
        if (fraction != scale) return false;
        for (size_t k = i + 1; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9') return false;
        digits += fraction;
    } else if (i != s.size()) {
        return false;
    }
    // Never a negative zero.
    if (start == 1 && s.find_first_not_of("0.", 1) == std::string::npos) return false;
    return digits <= most + 1;
}

void check_number(const char* text, size_t size, unsigned scale) {
    std::string out;
    if (!engine_decimal_scaled(text, size, scale, &out, 60)) return;
    if (!well_formed(out, scale, 60)) fail();
    std::string again;
    if (!engine_decimal_scaled(out.data(), out.size(), scale, &again, 60) || again != out) fail();
}

void check_function(const char* text, size_t size, unsigned scale) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(database(), "SELECT zr_decimal(?1, 40, ?2)", -1, &q, nullptr) != SQLITE_OK) fail();
    sqlite3_bind_text(q, 1, text, static_cast<int>(size), SQLITE_STATIC);
    sqlite3_bind_int(q, 2, static_cast<int>(scale));
    if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_type(q, 0) == SQLITE_BLOB) {
        const std::string kept(static_cast<const char*>(sqlite3_column_blob(q, 0)),
                               static_cast<size_t>(sqlite3_column_bytes(q, 0)));
        if (!well_formed(kept, scale, 40)) fail();
    }
    sqlite3_finalize(q);
}

void check_statement(const char* text, size_t size) {
    c_engine_buf out;
    switch (engine_decimal_targets(database(), text, size, &out)) {
    case e_decimal_targets::same:
        if (!out.empty()) fail();
        break;
    case e_decimal_targets::rewritten: {
        if (out.empty() || out.data()[out.size() - 1] != 0) fail();
        // Each wrapped value gains "zr_decimal(", two quotes and ", p, s)":
        // under 30 bytes for a value of one character at least.
        if (out.size() > 31 * size + 1) fail();
        if (size < 4096) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(database(), reinterpret_cast<const char*>(out.data()), -1, &stmt, nullptr) ==
                SQLITE_OK)
                sqlite3_finalize(stmt);
        }
        break;
    }
    case e_decimal_targets::too_long: break;
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(engine_decimal)(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned scale = data[0] % 41;
    // An exact-size copy without a NUL, so a read past the text is caught.
    const size_t n = size - 1;
    char* text = static_cast<char*>(malloc(n > 0 ? n : 1));
    if (n > 0) memcpy(text, data + 1, n);
    check_number(text, n, scale);
    check_function(text, n, scale);
    check_statement(text, n);
    free(text);
    return 0;
}

}  // namespace engine_decimal_fuzz
