// Fuzz target for the in-memory link settings store (MemorySettings,
// vostras/remote/link_settings.h) against a model: the input is a list of
// operations, each a byte (bits 0-1: set, write, get, or get through the
// callback record), a name and a value (each a length byte and bytes, any
// bytes but NUL) and, for a get, a buffer size byte. Names match without
// regard to ASCII case; an empty value deletes; a get writes the value cut
// to size - 1 bytes and a terminator, nothing at all for size 0, and never
// past the buffer.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/remote/link_settings.h"

namespace memory_settings_fuzz {

using tool_fuzz::fail;

namespace {

std::string folded(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A text of the input: a length byte and up to that many bytes, NULs
// dropped (names and values are C texts).
std::string take(const uint8_t* data, size_t size, size_t* at) {
    if (*at >= size) return "";
    size_t n = data[(*at)++];
    if (n > size - *at) n = size - *at;
    std::string s;
    for (size_t i = 0; i < n; ++i)
        if (data[*at + i] != 0) s.push_back(static_cast<char>(data[*at + i]));
    *at += n;
    return s;
}

}  // namespace

ZRV_FUZZ_ENTRY(memory_settings)(const uint8_t* data, size_t size) {
    auto* store = new MemorySettings;
    LinkSettingsCallbacks* record = MakeLinkSettingsCallbacks(store);
    if (record == nullptr) fail();
    std::map<std::string, std::string> model;
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        const std::string name = take(data, size, &at);
        const std::string value = take(data, size, &at);
        switch (op & 3) {
        case 0:
        case 1:
            if ((op & 3) == 0) store->set(name.c_str(), value.c_str());
            else store->write(name.c_str(), value.c_str());
            if (value.empty()) model.erase(folded(name));
            else model[folded(name)] = value;
            break;
        default: {
            const size_t buffer_size = at < size ? data[at++] : 0;
            // One guard byte past the buffer.
            std::vector<char> buffer(buffer_size + 1, '\x7f');
            int found = -1;
            if ((op & 3) == 2) store->get(name.c_str(), buffer.data(), buffer_size);
            else found = record->get(record->store, name.c_str(), buffer.data(), buffer_size);
            if (buffer[buffer_size] != '\x7f') fail();
            const auto it = model.find(folded(name));
            const std::string want = it != model.end() ? it->second : "";
            if (buffer_size == 0) {
                if (found > 0) fail();
                break;
            }
            const std::string cut = want.substr(0, buffer_size - 1);
            if (memcmp(buffer.data(), cut.c_str(), cut.size() + 1) != 0) fail();
            if (found >= 0 && found != (cut.empty() ? 0 : 1)) fail();
            break;
        }
        }
    }
    FreeLinkSettingsCallbacks(record);
    return 0;
}

}  // namespace memory_settings_fuzz
