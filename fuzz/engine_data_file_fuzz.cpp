// Fuzz target for the stand-in server's reader of LOAD TABLE's data files
// (outside/engine/engine_data_file.h), files anyone may edit. The first
// byte picks the clauses (escape character, QUOTES, ESCAPES, STRIP); the
// rest is the file. Every row must lie within the bytes given, with at most
// as many rows as lines and values no longer than the file; a row written
// again by the server's own writer (quotes and escapes on) must read back
// as the same values. The same bytes go through the readers of the IF
// statement and of FOR UPDATE (engine_data_statements.h), whose spans must
// lie within the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_data_file.h"
#include "outside/engine/engine_data_statements.h"

#include "fuzz/fuzz_entry.h"

namespace engine_data_file_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

using fields_t = std::vector<a_engine_data_field>;

bool same_row(const fields_t& a, const c_engine_buf& av, const fields_t& b, const c_engine_buf& bv) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // A quoted empty text and an empty binary value are both ''.
        const bool a_empty = a[i].kind != e_engine_data_value::null && a[i].length == 0;
        const bool b_empty = b[i].kind != e_engine_data_value::null && b[i].length == 0;
        if (a_empty && b_empty) continue;
        if (a[i].kind != b[i].kind || a[i].length != b[i].length) return false;
        if (a[i].length != 0 && memcmp(av.data() + a[i].at, bv.data() + b[i].at, a[i].length) != 0) return false;
    }
    return true;
}

void check_file(const uint8_t* data, size_t size, const a_engine_data_format& format) {
    c_engine_data_reader reader(data, size, format);
    fields_t fields;
    size_t rows = 0;
    for (;;) {
        const c_engine_data_reader::e_row r = reader.next(&fields);
        if (r == c_engine_data_reader::e_row::end) break;
        if (r == c_engine_data_reader::e_row::bad) {
            if (reader.why()[0] == '\0') fail();
            if (reader.next(&fields) != c_engine_data_reader::e_row::bad) fail();
            break;
        }
        if (++rows > size + 1 || fields.empty()) fail();
        const c_engine_buf& values = reader.values();
        for (const a_engine_data_field& f : fields)
            if (f.at > values.size() || f.length > values.size() - f.at || f.length > size) fail();
        if (!format.quotes || !format.escapes || format.strip) continue;
        // Written again and read back: the same values.
        c_engine_buf line;
        for (size_t i = 0; i < fields.size(); ++i) {
            if ((i > 0 && !line.put_u8(format.delimiter)) ||
                !engine_data_put_field(&line, fields[i].kind, values.data() + fields[i].at, fields[i].length, format))
                fail();
        }
        if (!line.put_u8('\n')) fail();
        c_engine_data_reader again(line.data(), line.size(), format);
        fields_t back;
        if (again.next(&back) != c_engine_data_reader::e_row::row || !same_row(fields, values, back, again.values()))
            fail();
        if (again.next(&back) != c_engine_data_reader::e_row::end) fail();
    }
}

void check_statements(const char* text, size_t size) {
    if (engine_data_select_length(text, size) > size) fail();
    a_engine_procedure_call* call = nullptr;
    char why[256] = "";
    const e_procedure_call found = engine_data_if_statement(text, size, nullptr, false, &call, why, sizeof why);
    if (found == e_procedure_call::call) {
        if (call == nullptr || call->definition.size() != size || !call->conditional || call->answer.rows == nullptr)
            fail();
        for (const auto& [from, length] : call->statements)
            if (length == 0 || from > size || length > size - from) fail();
    } else if (found == e_procedure_call::error && why[0] == '\0') {
        fail();
    }
    delete call;
}

}  // namespace

ZRV_FUZZ_ENTRY(engine_data_file)(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    a_engine_data_format format;
    format.escape = (pick & 1) != 0 ? '~' : '\\';
    format.quotes = (pick & 2) == 0;
    format.escapes = (pick & 4) == 0;
    format.strip = (pick & 8) != 0;
    if ((pick & 16) != 0) format.delimiter = '|';
    // An exact-size copy without a NUL, so a read past the bytes is caught.
    const size_t n = size - 1;
    auto* copy = static_cast<uint8_t*>(malloc(n > 0 ? n : 1));
    if (n > 0) memcpy(copy, data + 1, n);
    check_file(copy, n, format);
    check_statements(reinterpret_cast<const char*>(copy), n);
    free(copy);
    return 0;
}

}  // namespace engine_data_file_fuzz
