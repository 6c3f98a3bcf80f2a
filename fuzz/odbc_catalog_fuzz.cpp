// Fuzz target for the ODBC driver's catalog texts (odbc/odbc_catalog.h):
// every text is built from arbitrary argument bytes (quotes, backslashes,
// commas, NULs inside explicit lengths, lead bytes of a double-byte
// charset) and read back with a tokenizer of the server's literals (a
// doubled quote, a backslash escaping the character after it). Each
// argument must stay inside its own literal: every literal closes, each
// name or pattern comes back as a literal of its own, and the text outside
// the literals is the same as for plain arguments of the same shape (a
// type list's elements aside, which only ever are literals between
// commas).
//
// Input: a flag byte (bit 0 ODBC 2 names, 1 SQL_ATTR_METADATA_ID, 2 a
// case-sensitive database, 3 CHAR as CHAR, 4 a Shift-JIS client, 5 the
// data source's KeysInSQLStatistics), a byte choosing the function (its
// remainder by eleven; the quotient chooses among the function's other
// arguments: the system-owner condition, identifier type and nullable,
// uniqueness and index table, the requested type), then its arguments
// parted by 0xFF, each a mode byte (0 null, 1 NUL-terminated, 2 explicit
// length, 3 a negative length) and its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "odbc/odbc_catalog.h"
#include "odbc/odbc_handle.h"
#include "fuzz/fuzz_entry.h"
#include "fuzz/shift_jis.h"
#include "utils/ut_chartab.h"

namespace odbc_catalog_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

struct Argument {
    int mode = 0;
    std::string bytes;
};

// The arguments' storage and their odbc_cat_arg forms.
struct Arguments {
    std::vector<std::string> storage;
    std::vector<odbc_cat_arg> args;
    explicit Arguments(const std::vector<Argument>& given) {
        storage.reserve(given.size());
        for (const Argument& a : given) {
            storage.push_back(a.bytes);
            std::string& s = storage.back();
            const auto* text = reinterpret_cast<const SQLCHAR*>(s.c_str());
            const SQLSMALLINT length = static_cast<SQLSMALLINT>(s.size() > 200 ? 200 : s.size());
            switch (a.mode) {
            case 0: args.push_back(odbc_cat_argument(nullptr, SQL_NTS)); break;
            case 1: args.push_back(odbc_cat_argument(text, SQL_NTS)); break;
            case 2: args.push_back(odbc_cat_argument(text, length)); break;
            default: args.push_back(odbc_cat_argument(text, -5)); break;
            }
        }
    }
    const odbc_cat_arg& operator[](size_t i) const { return args[i]; }
};

// Plain arguments of the same shape: the same modes and lengths, NULs,
// '%' and ',' where they were, 'a' for every other byte.
std::vector<Argument> plain(std::vector<Argument> given) {
    for (Argument& a : given)
        for (char& c : a.bytes)
            if (c != '\0' && c != '%' && c != ',') c = 'a';
    return given;
}

constexpr int kFunctions = 11;

// The requested types of SQLGetTypeInfo that the filter knows.
constexpr SQLSMALLINT kTypes[] = {0, -11, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 91, 10, 92, 11,
                                  93, 12};

// The function's text; `extra` chooses among its other arguments.
void build(odbc_catalog_query* q, int function, const Arguments& a, uint8_t extra) {
    switch (function) {
    case 0: {
        const odbc_tables_kind kind = odbc_cat_tables_kind(a[0], a[1], a[2], a[3]);
        odbc_cat_tables_text(q, kind, a[1], a[2], a[3],
                             (extra & 1) != 0 ? "= 'SYS' or ( user_name = 'mw_systabgroup' ) or ( user_name = 'dbo' )"
                                              : "= 'SYS'");
        break;
    }
    case 1: odbc_cat_columns_text(q, a[1], a[2], a[3]); break;
    case 2: odbc_cat_table_privileges_text(q, a[1], a[2]); break;
    case 3: odbc_cat_column_privileges_text(q, a[1], a[2], a[3]); break;
    // Scope 0 at isolation level 1: the identifier's rows are asked for.
    case 4:
        odbc_cat_special_columns_text(q, (extra & 1) != 0 ? SQL_ROWVER : SQL_BEST_ROWID, a[1], a[2], 0,
                                      (extra >> 1) & 1, 1);
        break;
    case 5:
        odbc_cat_statistics_text(q, a[1], a[2], extra & 1, (extra & 2) != 0 ? "SYSZENDAVINDEX" : "SYS.SYSINDEX");
        break;
    case 6: odbc_cat_foreign_keys_text(q, a[0], a[1], a[2], a[3]); break;
    case 7: odbc_cat_primary_keys_text(q, a[1], a[2]); break;
    case 8: {
        const odbc_money_types money{{19, 4}, {10, 4}};
        odbc_cat_type_info_text(q, kTypes[extra % std::size(kTypes)], money);
        break;
    }
    case 9: odbc_cat_procedure_columns_text(q, a[1], a[2], a[3]); break;
    default: odbc_cat_procedures_text(q, a[1], a[2]); break;
    }
}

// The arguments a function's text holds as literals, as a mask of their
// indexes.
unsigned literal_arguments(int function, const Arguments& a) {
    switch (function) {
    case 0: {
        const odbc_tables_kind kind = odbc_cat_tables_kind(a[0], a[1], a[2], a[3]);
        return kind == odbc_tables_kind::tables || kind == odbc_tables_kind::catalogs ? 0x6 : 0;
    }
    case 1: case 3: case 9: return 0xE;
    case 6: return 0xF;
    case 8: return 0;
    default: return 0x6;
    }
}

struct Reading {
    std::string skeleton;               // the text with each literal as '?'
    std::vector<std::string> literals;  // what each literal stands for
};

// Reads the text by the server's rules; fails on a literal left open.
Reading read_text(const std::string& text, bool by_characters) {
    Reading r;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string::npos) fail();
            r.skeleton.append(text, i, close + 1 - i);
            i = close;
            continue;
        }
        if (c != '\'') {
            r.skeleton += c;
            continue;
        }
        std::string value;
        bool closed = false;
        for (++i; i < text.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            if (by_characters && b >= 0x80 && ut_char_len(b) == 2 && i + 1 < text.size()) {
                value += text[i];
                value += text[++i];
            } else if (b == '\\' && i + 1 < text.size()) {
                const char e = text[++i];
                if (e != '\\' && e != '\'') value += '\\';
                value += e;
            } else if (b == '\'') {
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    value += '\'';
                    ++i;
                } else {
                    closed = true;
                    break;
                }
            } else {
                value += static_cast<char>(b);
            }
        }
        if (!closed) fail();
        r.skeleton += '?';
        r.literals.push_back(value);
    }
    return r;
}

// A type list's contents, only literals between commas, as one '?'.
std::string without_type_list(const std::string& skeleton) {
    static const std::string kList = "TABLE_TYPE IN (";
    const size_t at = skeleton.find(kList);
    if (at == std::string::npos) return skeleton;
    const size_t from = at + kList.size();
    const size_t close = skeleton.find(')', from);
    if (close == std::string::npos || close == from) fail();
    for (size_t i = from; i < close; ++i)
        if (skeleton[i] != '?' && skeleton[i] != ',') fail();
    return skeleton.substr(0, from) + "?" + skeleton.substr(close);
}

std::string text_of(const odbc_catalog_query& q) {
    return q.text.text != nullptr ? std::string(q.text.text, q.text.length) : std::string();
}

}  // namespace

ZRV_FUZZ_ENTRY(odbc_catalog)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz_use_shift_jis();
    const uint8_t flags = data[0];
    const int function = data[1] % kFunctions;
    const uint8_t extra = static_cast<uint8_t>(data[1] / kFunctions);
    std::vector<Argument> given(4);
    size_t n = 0;
    bool at_mode = true;
    for (size_t i = 2; i < size && n < given.size(); ++i) {
        if (data[i] == 0xFF) {
            ++n;
            at_mode = true;
        } else if (at_mode) {
            given[n].mode = data[i] % 4;
            at_mode = false;
        } else {
            given[n].bytes += static_cast<char>(data[i]);
        }
    }

    static odbc_handle owner{};
    odbc_catalog_setup setup;
    setup.odbc3 = (flags & 1) == 0;
    setup.metadata_id = (flags & 2) != 0;
    setup.case_sensitive = (flags & 4) != 0;
    setup.char_as_char = (flags & 8) != 0;
    setup.by_characters = (flags & 16) != 0;
    if ((flags & 32) != 0) setup.options |= ODBC_OPTION_KEYS_IN_STATISTICS;

    // The text read back, of the arguments given and of plain ones.
    auto built = [&](const Arguments& a) {
        odbc_catalog_query q;
        q.owner = &owner;
        q.setup = setup;
        build(&q, function, a, extra);
        return read_text(text_of(q), setup.by_characters);
    };
    const Arguments args(given);
    const Reading got = built(args);
    const Reading expected = built(Arguments(plain(given)));
    if (without_type_list(got.skeleton) != without_type_list(expected.skeleton)) fail();

    // Each name and pattern used is a literal of its own (SQLTables' type
    // list is read element by element; its other shapes take none).
    if (!setup.by_characters) {
        const unsigned used = literal_arguments(function, args);
        for (size_t i = 0; i < args.args.size(); ++i) {
            const odbc_cat_arg& a = args[i];
            if ((used & (1u << i)) == 0 || a.text == nullptr || a.length == 0) continue;
            const std::string value(a.text, a.length);
            bool found = false;
            for (const std::string& l : got.literals) found = found || l == value;
            if (!found) fail();
        }
    }
    return 0;
}

}  // namespace odbc_catalog_fuzz
