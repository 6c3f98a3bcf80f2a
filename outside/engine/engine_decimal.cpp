// Exact decimals in the stand-in's SQLite store (engine_decimal.h): the
// number texts and their scale, the zr_decimal function that gives a value
// the form its column keeps, and the pass that wraps INSERT and UPDATE
// values for decimal columns in it.
#include "outside/engine/engine_decimal.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect_reader.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_result_types.h"
#include "utils/ut_str.h"

using engine_dialect::c_reader;
using engine_dialect::word_char;

namespace {

// A double gives back every digit of a decimal of this many significant
// digits or fewer.
constexpr size_t kDoubleDigits = 15;
// What the type of a decimal column may say (the describe's bounds).
constexpr unsigned kPrecisionMax = 127;
constexpr unsigned kDefaultPrecision = 30;
constexpr unsigned kDefaultScale = 6;
// An exponent past this makes a text of more digits than any decimal holds.
constexpr long kExponentMax = 400;

bool contains(const char* text, const char* word) {
    const size_t w = strlen(word);
    for (const char* p = text; *p != '\0'; ++p)
        if (ut_strnicmp(p, word, w) == 0) return true;
    return false;
}

// A number read from a text: its digits without leading zeros (none for
// zero) and the power of ten of the last one.
struct a_number {
    bool negative = false;
    std::string digits;
    long exponent = 0;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool read_number(const char* t, size_t n, a_number* out) {
    size_t i = 0;
    while (i < n && blank(t[i])) ++i;
    if (i < n && (t[i] == '-' || t[i] == '+')) out->negative = t[i++] == '-';
    bool any = false, point = false;
    long fraction = 0;
    for (; i < n; ++i) {
        const char c = t[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            any = true;
            if (!(out->digits.empty() && c == '0')) out->digits.push_back(c);
            if (point) ++fraction;
        } else {
            break;
        }
    }
    if (!any) return false;
    long exponent = 0;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < n && (t[i] == '-' || t[i] == '+')) minus = t[i++] == '-';
        bool exp_digits = false;
        for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) {
            exp_digits = true;
            if (exponent <= kExponentMax) exponent = exponent * 10 + (t[i] - '0');
        }
        if (!exp_digits) return false;
        if (minus) exponent = -exponent;
    }
    while (i < n && blank(t[i])) ++i;
    if (i != n) return false;
    out->exponent = exponent - fraction;
    if (out->digits.empty()) out->negative = false;
    return true;
}

// The number times 10^scale, rounded half away from zero, as digits (at
// least one); false past `max_digits`.
bool scaled_digits(const a_number& v, unsigned scale, size_t max_digits, std::string* out) {
    const long shift = v.exponent + static_cast<long>(scale);
    std::string d = v.digits;
    if (shift >= 0) {
        if (!d.empty()) {
            if (d.size() + static_cast<size_t>(shift) > max_digits) return false;
            d.append(static_cast<size_t>(shift), '0');
        }
    } else {
        const size_t cut = static_cast<size_t>(-shift);
        bool up = false;
        if (cut > d.size()) {
            d.clear();
        } else {
            up = d[d.size() - cut] >= '5';
            d.erase(d.size() - cut);
        }
        if (up) {
            size_t k = d.size();
            while (k > 0 && d[k - 1] == '9') d[--k] = '0';
            if (k == 0) d.insert(d.begin(), '1');
            else ++d[k - 1];
        }
    }
    const size_t first = d.find_first_not_of('0');
    d = first == std::string::npos ? std::string("0") : d.substr(first);
    if (d.size() > max_digits) return false;
    *out = d;
    return true;
}

// "[-]int[.fraction]" of the scaled digits.
std::string decimal_text(bool negative, std::string digits, unsigned scale) {
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    std::string text;
    if (negative && digits.find_first_not_of('0') != std::string::npos) text.push_back('-');
    text.append(digits, 0, digits.size() - scale);
    if (scale != 0) {
        text.push_back('.');
        text.append(digits, digits.size() - scale, scale);
    }
    return text;
}

void result_error(sqlite3_context* context, int32_t code, const char* state, const std::string& text) {
    char* message = sqlite3_mprintf("%s%d %s %s", kEngineErrorPrefix, code, state, text.c_str());
    sqlite3_result_error(context, message != nullptr ? message : "out of memory", -1);
    sqlite3_free(message);
}

// The text SQLite reads for a value, bounded: a BLOB's bytes are not
// terminated.
bool value_bytes(sqlite3_value* value, std::string* out) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: *out = std::to_string(sqlite3_value_int64(value)); return true;
    case SQLITE_FLOAT: {
        char real[40];
        const size_t n = engine_real_text(sqlite3_value_double(value), nullptr, real, sizeof real);
        out->assign(real, n);
        return true;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const void* b = sqlite3_value_type(value) == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(value))
                                                                 : sqlite3_value_blob(value);
        const int n = sqlite3_value_bytes(value);
        out->assign(b != nullptr ? static_cast<const char*>(b) : "", b != nullptr ? static_cast<size_t>(n) : 0);
        return true;
    }
    default: return false;
    }
}

void zr_decimal(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    const int64_t p = sqlite3_value_int64(args[1]), s = sqlite3_value_int64(args[2]);
    const unsigned precision = p < 1 ? 1 : p > kPrecisionMax ? kPrecisionMax : static_cast<unsigned>(p);
    const unsigned scale = s < 0 ? 0 : s > precision ? precision : static_cast<unsigned>(s);
    std::string given;
    (void)value_bytes(args[0], &given);
    a_number v;
    std::string digits;
    if (!read_number(given.data(), given.size(), &v)) {
        // What the server says of a text it cannot read as a number.
        return result_error(context, -157, "53018", "Cannot convert '" + given + "' to a numeric");
    }
    if (!scaled_digits(v, scale, precision + 1, &digits) || (digits != "0" && digits.size() > precision)) {
        return result_error(context, -158, "22003", "Value " + given + " out of range for destination");
    }
    const std::string text = decimal_text(v.negative, digits, scale);
    // Whole and within 64 bits: an INTEGER.
    const size_t whole = digits.size() > scale ? digits.size() - scale : 0;
    if (digits.find_first_not_of('0', whole) == std::string::npos && whole <= 18) {
        const int64_t i = whole == 0 ? 0 : strtoll(digits.substr(0, whole).c_str(), nullptr, 10);
        return sqlite3_result_int64(context, v.negative ? -i : i);
    }
    // Digits a double gives back: a REAL, which compares and sorts as a number.
    const size_t first = digits.find_first_not_of('0');
    const size_t last = digits.find_last_not_of('0');
    const size_t significant = first == std::string::npos ? 0 : last - first + 1;
    if (significant <= kDoubleDigits) return sqlite3_result_double(context, strtod(text.c_str(), nullptr));
    sqlite3_result_blob64(context, text.data(), text.size(), SQLITE_TRANSIENT);
}

// ---- The wrapping pass ----

struct a_span {
    size_t at = 0, end = 0;
};

// The tokens of a statement that count: blanks and comments are passed over.
struct a_token {
    size_t at;
    size_t n;
};

std::vector<a_token> tokens_of(const char* t, size_t n) {
    std::vector<a_token> out;
    c_reader r(t, n);
    while (!r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        const bool comment = (c == '-' && r.peek(1) == '-') || (c == '/' && r.peek(1) == '*');
        if (!comment && !isspace(static_cast<unsigned char>(c))) out.push_back({r.at(), k});
        r.skip(k);
    }
    return out;
}

class c_statement {
public:
    c_statement(const char* t, std::vector<a_token> tokens) : t_(t), k_(std::move(tokens)) {}

    bool word(size_t i, const char* w) const {
        return i < k_.size() && k_[i].n == strlen(w) && ut_strnicmp(t_ + k_[i].at, w, k_[i].n) == 0;
    }
    bool symbol(size_t i, char c) const { return i < k_.size() && k_[i].n == 1 && t_[k_[i].at] == c; }
    bool name(size_t i) const {
        if (i >= k_.size()) return false;
        const char c = t_[k_[i].at];
        return word_char(c) || c == '"' || c == '`' || c == '[';
    }
    // A name's text without its quotes.
    std::string name_text(size_t i) const {
        const char* p = t_ + k_[i].at;
        const size_t n = k_[i].n;
        if (n >= 2 && (p[0] == '"' || p[0] == '`' || p[0] == '[')) {
            const char close = p[0] == '[' ? ']' : p[0];
            std::string s;
            for (size_t j = 1; j + 1 < n; ++j) {
                s.push_back(p[j]);
                if (p[j] == close && close != ']' && j + 2 < n && p[j + 1] == close) ++j;
            }
            return s;
        }
        return std::string(p, n);
    }
    size_t count() const { return k_.size(); }
    const a_token& at(size_t i) const { return k_[i]; }

    // From token i, the tokens up to the next ',' or the closing ')' at the
    // same depth, or to one of the words (at depth 0); the index of that
    // token.
    size_t term_end(size_t i, const char* const* stops = nullptr) const {
        int depth = 0;
        for (; i < k_.size(); ++i) {
            if (symbol(i, '(')) {
                ++depth;
            } else if (symbol(i, ')')) {
                if (depth == 0) return i;
                --depth;
            } else if (depth == 0 && symbol(i, ',')) {
                return i;
            } else if (depth == 0 && stops != nullptr) {
                for (const char* const* s = stops; *s != nullptr; ++s)
                    if (word(i, *s)) return i;
            }
        }
        return i;
    }

private:
    const char* t_;
    std::vector<a_token> k_;
};

struct a_column_type {
    std::string name;
    bool decimal = false;
    unsigned precision = 0, scale = 0;
};

std::string quoted_name(const std::string& name) {
    std::string q = "\"";
    for (const char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The table's columns in order; false when it has no decimal one (or is
// no table). Read from a statement prepared and never stepped: a query run
// here would start a read in the client's open transaction, whose lock
// would then hold back other connections' commits even when the statement
// itself is refused.
bool decimal_columns(sqlite3* db, const std::string& schema, const std::string& table,
                     std::vector<a_column_type>* out) {
    const std::string sql =
        "SELECT * FROM " + (schema.empty() ? std::string() : quoted_name(schema) + ".") + quoted_name(table);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &q, nullptr) != SQLITE_OK || q == nullptr) {
        sqlite3_finalize(q);
        return false;
    }
    bool any = false;
    for (int i = 0; i < sqlite3_column_count(q); ++i) {
        a_column_type c;
        const char* n = sqlite3_column_name(q, i);
        const char* type = sqlite3_column_decltype(q, i);
        c.name = n != nullptr ? n : "";
        c.decimal = engine_decimal_type(type != nullptr ? type : "", &c.precision, &c.scale);
        any = any || c.decimal;
        out->push_back(c);
    }
    sqlite3_finalize(q);
    return any;
}

const a_column_type* column_named(const std::vector<a_column_type>& columns, const std::string& name) {
    for (const a_column_type& c : columns)
        if (ut_stricmp(c.name.c_str(), name.c_str()) == 0) return &c;
    return nullptr;
}

// A plain number, signed or not: a quoted text of it keeps every digit.
bool plain_number(const char* t, size_t n, std::string* out) {
    out->clear();
    size_t i = 0;
    if (i < n && (t[i] == '-' || t[i] == '+')) out->push_back(t[i++]);
    while (i < n && blank(t[i])) ++i;
    const size_t start = i;
    bool digits = false;
    while (i < n && (isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) digits |= t[i++] != '.';
    if (!digits) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
        if (i >= n || !isdigit(static_cast<unsigned char>(t[i]))) return false;
        while (i < n && isdigit(static_cast<unsigned char>(t[i]))) ++i;
    }
    if (i != n) return false;
    a_number check;
    if (!read_number(t + start, n - start, &check)) return false;
    out->append(t + start, n - start);
    return true;
}

// Rewrites one statement (t, n) into out; false when it is left as it is.
class c_wrapper {
public:
    c_wrapper(sqlite3* db, const char* t, size_t n) : db_(db), t_(t), n_(n), s_(t, tokens_of(t, n)) {}

    bool run(c_engine_buf* out) {
        if (s_.word(0, "INSERT") || s_.word(0, "REPLACE")) {
            if (!insert()) return false;
        } else if (s_.word(0, "UPDATE")) {
            if (!update()) return false;
        } else {
            return false;
        }
        if (wraps_.empty()) return false;
        size_t from = 0;
        ok_ = true;
        for (const a_wrap& w : wraps_) {
            ok_ = ok_ && out->append(t_ + from, w.span.at - from) && out->append_text("zr_decimal(");
            std::string number;
            if (plain_number(t_ + w.span.at, w.span.end - w.span.at, &number))
                ok_ = ok_ && out->put_u8('\'') && out->append_text(number.c_str()) && out->put_u8('\'');
            else ok_ = ok_ && out->append(t_ + w.span.at, w.span.end - w.span.at);
            char type[48];
            snprintf(type, sizeof type, ", %u, %u)", w.precision, w.scale);
            ok_ = ok_ && out->append_text(type);
            from = w.span.end;
        }
        ok_ = ok_ && out->append(t_ + from, n_ - from);
        return true;
    }
    bool ok() const { return ok_; }
    bool creates() const { return s_.word(0, "CREATE"); }

private:
    struct a_wrap {
        a_span span;
        unsigned precision, scale;
    };

    // [schema.]table from token i; the index after it.
    bool table(size_t* i) {
        if (!s_.name(*i)) return false;
        if (s_.symbol(*i + 1, '.') && s_.name(*i + 2)) {
            schema_ = s_.name_text(*i);
            table_ = s_.name_text(*i + 2);
            *i += 3;
        } else {
            table_ = s_.name_text(*i);
            *i += 1;
        }
        return decimal_columns(db_, schema_, table_, &columns_);
    }

    void wrap(size_t first, size_t end, const a_column_type* c) {
        if (c == nullptr || !c->decimal || first >= end) return;
        // NULL and DEFAULT are left to SQLite.
        if (end == first + 1 && (s_.word(first, "NULL") || s_.word(first, "DEFAULT"))) return;
        a_span span{s_.at(first).at, s_.at(end - 1).at + s_.at(end - 1).n};
        wraps_.push_back({span, c->precision, c->scale});
    }

    bool insert() {
        size_t i = 1;
        if (s_.word(i, "OR")) i += 2;
        if (!s_.word(i++, "INTO") || !table(&i)) return false;
        if (s_.word(i, "AS")) i += 2;
        std::vector<const a_column_type*> targets;
        if (s_.symbol(i, '(')) {
            for (++i; i < s_.count() && !s_.symbol(i, ')'); ++i) {
                if (s_.symbol(i, ',')) continue;
                if (!s_.name(i)) return false;
                targets.push_back(column_named(columns_, s_.name_text(i)));
            }
            if (!s_.symbol(i++, ')')) return false;
        } else {
            for (const a_column_type& c : columns_) targets.push_back(&c);
        }
        if (!s_.word(i++, "VALUES")) return false;
        while (s_.symbol(i, '(')) {
            ++i;
            for (size_t k = 0;; ++k) {
                const size_t end = s_.term_end(i);
                if (end >= s_.count()) return false;
                wrap(i, end, k < targets.size() ? targets[k] : nullptr);
                i = end + 1;
                if (s_.symbol(end, ')')) break;
            }
            if (!s_.symbol(i, ',')) break;
            ++i;
        }
        return true;
    }

    bool update() {
        static const char* const kStops[] = {"FROM", "WHERE", "RETURNING", "ORDER", "LIMIT", nullptr};
        size_t i = 1;
        if (s_.word(i, "OR")) i += 2;
        if (!table(&i)) return false;
        // An alias, INDEXED BY or NOT INDEXED up to SET.
        while (i < s_.count() && !s_.word(i, "SET")) ++i;
        if (!s_.word(i++, "SET")) return false;
        while (i < s_.count()) {
            if (s_.name(i) && s_.symbol(i + 1, '=')) {
                const a_column_type* c = column_named(columns_, s_.name_text(i));
                const size_t end = s_.term_end(i + 2, kStops);
                wrap(i + 2, end, c);
                i = end;
            } else {
                i = s_.term_end(i, kStops);
            }
            if (!s_.symbol(i, ',')) break;
            ++i;
        }
        return true;
    }

    sqlite3* db_;
    const char* t_;
    size_t n_;
    c_statement s_;
    std::string schema_, table_;
    std::vector<a_column_type> columns_;
    std::vector<a_wrap> wraps_;
    bool ok_ = true;
};

}  // namespace

bool engine_decimal_type(const char* declared, unsigned* precision, unsigned* scale) {
    if (declared == nullptr) return false;
    // The kinds describe_type (engine_sql.cpp) takes before a decimal.
    static const char* const kBefore[] = {"INT", "BIT", "REAL", "FLOA", "DOUB"};
    for (const char* w : kBefore)
        if (contains(declared, w)) return false;
    if (!contains(declared, "DEC") && !contains(declared, "NUMERIC")) return false;
    unsigned p = kDefaultPrecision, s = kDefaultScale;
    const char* open = strchr(declared, '(');
    if (open != nullptr) {
        unsigned a = 0, b = 0;
        const int n = sscanf(open, "(%u,%u", &a, &b);
        if (n >= 1) p = a;
        if (n >= 2) s = b;
        // NUMERIC(p) has no fraction.
        if (n == 1) s = 0;
    }
    p = p > kPrecisionMax ? kPrecisionMax : p == 0 ? 1 : p;
    *precision = p;
    *scale = s > p ? p : s;
    return true;
}

bool engine_decimal_scaled(const char* text, size_t length, unsigned scale, std::string* out, size_t max_digits) {
    a_number v;
    std::string digits;
    if (!read_number(text, length, &v) || !scaled_digits(v, scale, max_digits, &digits)) return false;
    *out = decimal_text(v.negative, digits, scale);
    return true;
}

bool engine_decimal_text(sqlite3_value* value, unsigned scale, std::string* out) {
    std::string given;
    return value != nullptr && value_bytes(value, &given) &&
           engine_decimal_scaled(given.data(), given.size(), scale, out);
}

void engine_decimal_attach(sqlite3* db) {
    sqlite3_create_function(db, "zr_decimal", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, zr_decimal, nullptr,
                            nullptr);
}

e_decimal_targets engine_decimal_targets(sqlite3* db, const char* sql, size_t length, c_engine_buf* out) {
    out->clear();
    if (db == nullptr) return e_decimal_targets::same;
    bool changed = false, ok = true, definition = false;
    size_t start = 0;
    auto one = [&](size_t end) {
        c_wrapper w(db, sql + start, end - start);
        // A definition's body (a trigger's, ';' inside it) is kept as it is
        // written: a stored text must not call a function only this
        // server's handles know.
        definition = definition || w.creates();
        if (!definition && w.run(out)) {
            changed = true;
            ok = ok && w.ok();
        } else {
            ok = ok && out->append(sql + start, end - start);
        }
        start = end;
    };
    c_reader r(sql, length);
    while (!r.end()) {
        const size_t k = r.token();
        const bool semicolon = k == 1 && r.peek() == ';';
        r.skip(k);
        if (semicolon) one(r.at());
    }
    if (start < length) one(length);
    if (!changed) {
        out->clear();
        return e_decimal_targets::same;
    }
    return ok && out->put_u8(0) ? e_decimal_targets::rewritten : e_decimal_targets::too_long;
}
