// Fuzz target for the reload script's owner insertion into object
// definitions (texts anyone can have created). Input: one byte whose low 5
// bits give the owner's length, the owner, then the definition (read up to
// its first NUL, as the catalogue text is). The result is the definition
// with at most the owner inserted once as a qualifier, apart from the case
// of the keywords and the blank that follows each.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_alloc.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_text.h"
#include "vostras/unload/unload_text.h"

namespace unload_owner_fuzz {

using tool_fuzz::fail;

namespace {

// Keyword case and white space do not count.
std::string folded(const std::string& s) {
    std::string out;
    for (char c : s) {
        const auto b = (unsigned char)c;
        out += (b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == '\v') ? ' ' : (char)tolower(b);
    }
    return out;
}

}  // namespace

ZRV_FUZZ_ENTRY(unload_owner)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t owner_length = data[0] & 31u;
    if (size < 1 + owner_length) return 0;
    const std::string owner_bytes(reinterpret_cast<const char*>(data + 1), owner_length);
    const std::string owner = owner_bytes.substr(0, owner_bytes.find('\0'));
    const std::string input(reinterpret_cast<const char*>(data + 1 + owner_length), size - 1 - owner_length);
    const std::string definition = input.substr(0, input.find('\0'));

    UnloadContext context{};
    char* out = InsertOwnerName(&context, definition.c_str(), owner.c_str());
    if (out == nullptr) fail();
    const std::string result = out;
    ut_free(out);
    if (result.size() == definition.size()) {
        if (folded(result) != folded(definition)) fail();
        return 0;
    }
    // The qualifier as an unquoted name gets it, or the part after a quoted
    // name's opening quote.
    GrowBuffer q{};
    AppendSqlIdentifier(&q, owner.c_str());
    const std::string quoted(q.data, (size_t)q.length);
    q.release();
    const std::string forms[] = {quoted + ".", quoted.substr(1) + ".\""};
    const std::string a = folded(result), b = folded(definition);
    size_t at = 0;
    while (at < b.size() && a[at] == b[at]) ++at;
    for (const std::string& form : forms) {
        const std::string f = folded(form);
        if (a.size() != b.size() + f.size()) continue;
        // Inserted at or before the first difference.
        for (size_t s = 0; s <= at; ++s)
            if (a.compare(s, f.size(), f) == 0 && a.compare(s + f.size(), std::string::npos, b, s, std::string::npos) == 0)
                return 0;
    }
    fail();
}

}  // namespace unload_owner_fuzz
