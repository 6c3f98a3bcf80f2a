// Fuzz target for the object text of the validation tool's statements
// (vostras/db_validate.h), made from a name the caller lists or a table the
// catalogue names. Input: one byte, the output buffer's size; then the
// listed name up to a NUL; after it, a table name (the listed name is then
// also taken as its owner). The buffer is allocated at exactly that size,
// so a write past it is caught; the text written must be the model's text
// cut to the buffer, and the length given back the whole text's. The
// statement around the listed name's text is checked the same way.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/db_validate.h"

namespace validate_object_fuzz {

using tool_fuzz::fail;

namespace {

std::string quoted(const std::string& part, bool quote) { return quote ? "\"" + part + "\"" : part; }

// The listed name's text as the tool defines it.
std::string listed_model(const std::string& name) {
    const bool quote = name.find('"') == std::string::npos;
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return name;
    const std::string owner = name.substr(0, dot), rest = name.substr(dot + 1);
    const size_t second = rest.find('.');
    if (second == std::string::npos) return quoted(owner, quote) + "." + quoted(rest, quote);
    return quoted(owner, quote) + "." + quoted(rest.substr(0, second), quote) + "." +
           quoted(rest.substr(second + 1), quote);
}

// A catalogue name: always quoted, inner quotes doubled.
std::string owned_part(const std::string& part) {
    std::string out = "\"";
    for (char c : part) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void check(size_t (*build)(char*, size_t, const void*), const void* context, const std::string& want,
           size_t size) {
    char* out = static_cast<char*>(malloc(size > 0 ? size : 1));
    if (size == 0) out[0] = 'x';
    const size_t length = build(out, size, context);
    if (length != want.size()) fail();
    if (size == 0) {
        if (out[0] != 'x') fail();
    } else {
        const size_t kept = want.size() < size - 1 ? want.size() : size - 1;
        if (memcmp(out, want.data(), kept) != 0 || out[kept] != '\0') fail();
    }
    free(out);
}

struct Owned {
    const char* owner;
    const char* table;
};

}  // namespace

ZRV_FUZZ_ENTRY(validate_object)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t buffer = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    const size_t first = strnlen(text, n);
    const std::string name(text, first);
    check([](char* out, size_t s, const void* c) { return ValidateListedObjectText(static_cast<const char*>(c), out, s); },
          name.c_str(), listed_model(name), buffer);
    // The statement around the listed name's text, its check from the size.
    const int32_t kind = static_cast<int32_t>(buffer % 6);
    static const char* const kChecks[] = {"", " WITH DATA CHECK", " WITH INDEX CHECK", " WITH EXPRESS CHECK",
                                          " WITH FULL CHECK", ""};
    const std::string object = listed_model(name);
    const std::pair<const char*, int32_t> statement(object.c_str(), kind);
    check([](char* out, size_t s, const void* c) {
              const auto* o = static_cast<const std::pair<const char*, int32_t>*>(c);
              return ValidateStatementText(true, o->first, o->second, out, s);
          },
          &statement, "VALIDATE INDEX " + object + kChecks[kind],
          buffer);
    if (first < n) {
        const std::string table(text + first + 1, strnlen(text + first + 1, n - first - 1));
        const Owned owned{name.c_str(), table.c_str()};
        check(
            [](char* out, size_t s, const void* c) {
                const Owned* o = static_cast<const Owned*>(c);
                return ValidateOwnerObjectText(o->owner, o->table, out, s);
            },
            &owned, owned_part(name) + "." + owned_part(table), buffer);
    }
    return 0;
}

}  // namespace validate_object_fuzz
