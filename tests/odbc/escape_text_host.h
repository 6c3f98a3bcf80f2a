// An escape-translator host of the tests' own, with no handle behind it: the
// output in an odbc_strbuf, the conditions it is told kept in order (with
// the slot they came through), the return code a report or a failed append
// sets, and noscan, server version and walk chosen by the test. The
// translator's tests, its fuzz target and its benchmark run it through this.
#pragma once
#include <string>
#include <vector>

#include "odbc/odbc_escape.h"

namespace escape_test {

struct Condition {
    int32_t code;
    size_t position;
    bool function_slot;  // came through report_error
};

class TextHost {
public:
    SQLRETURN return_code = SQL_SUCCESS;
    SQLULEN noscan = 0;
    uint32_t server_version = 0;
    const char* (*advance)(const char*) = odbc_escape_advance_byte;
    std::vector<Condition> conditions;
    odbc_strbuf output{};

    TextHost() = default;
    ~TextHost() { odbc_strbuf_free(&output); }
    TextHost(const TextHost&) = delete;
    TextHost& operator=(const TextHost&) = delete;

    odbc_escape_host host() {
        return {this,
                [](void* c, odbc_strbuf* out, const char* text, SQLINTEGER length) {
                    const int r = odbc_strbuf_cat(nullptr, out, text, length);
                    if (r != 0) self(c)->return_code = SQL_ERROR;
                    return r;
                },
                [](void* c, const odbc_escape_condition* k) { self(c)->note(k, false); },
                [](void* c, const odbc_escape_condition* k) { self(c)->note(k, true); },
                [](void* c) { return self(c)->noscan; },
                [](odbc_strbuf* out, size_t n) {
                    if (out->text != nullptr && n <= out->length) {
                        out->length = static_cast<uint32_t>(n);
                        out->text[n] = '\0';
                    }
                },
                [](const odbc_strbuf* out) -> size_t { return out->text != nullptr ? out->length : 0; },
                [](void* c) { return self(c)->return_code; },
                [](void* c) { return self(c)->server_version; },
                advance};
    }

    void translate(const char* begin, const char* end) {
        const odbc_escape_host h = host();
        odbc_escape_translate(&h, &output, begin, end);
    }
    void translate(const std::string& text) { translate(text.data(), text.data() + text.size()); }

    std::string text() const { return output.text != nullptr ? std::string(output.text, output.length) : ""; }
    void reset() {
        odbc_strbuf_free(&output);
        conditions.clear();
        return_code = SQL_SUCCESS;
    }

private:
    static TextHost* self(void* c) { return static_cast<TextHost*>(c); }
    void note(const odbc_escape_condition* k, bool function_slot) {
        conditions.push_back({k->code, k->position, function_slot});
        return_code = SQL_ERROR;
    }
};

}  // namespace escape_test
