// Fuzz target for the log-to-SQL translator's publication filter list.
// Input: the filter text up to the first NUL byte, then probes of a kind
// byte, a publication byte (0xFF: -1, 0xFE: the next four bytes), a value
// length byte (0xFF: NULL) and the value's bytes. The caller's text must
// come back unchanged, and every answer must agree with a model written
// from the rules: entries parted by ';', an id with an optional sign that
// fits 32 bits, names parted by ',', blanks around parts dropped, an
// empty list taking everything, an empty value of kinds 12-14 refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vostras/logscan/column_value.h"
#include "vostras/logscan/pub_filter.h"

#include "fuzz/fuzz_entry.h"

namespace log_pub_filter_fuzz {

namespace {

struct Entry {
    int64_t id;
    std::vector<std::string> names;
};

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == by) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

bool id_of(const std::string& s, int64_t* id) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        if (v > (int64_t)1 << 32) return false;  // leading zeros are no overflow
    }
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *id = v;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    return s;
}

std::vector<Entry> model(const std::string& text) {
    std::vector<Entry> entries;
    if (text.empty()) return entries;
    for (const std::string& part : split(text, ';')) {
        const size_t colon = part.find(':');
        Entry e;
        if (!id_of(trimmed(part.substr(0, colon)), &e.id)) continue;
        if (colon != std::string::npos) {
            for (const std::string& n : split(part.substr(colon + 1), ',')) {
                if (!trimmed(n).empty()) e.names.push_back(trimmed(n));
            }
        }
        entries.push_back(e);
    }
    return entries;
}

bool model_accepts(const std::vector<Entry>& entries, uint8_t kind, int32_t id, const std::string* value) {
    if (entries.empty()) return true;
    if (value != nullptr && value->empty() && kind >= 12 && kind <= 14) return false;
    for (const Entry& e : entries) {
        if (e.id != id) continue;
        if (e.names.empty()) return true;
        if (value == nullptr) continue;
        for (const std::string& part : split(*value, ',')) {
            for (const std::string& n : e.names) {
                if (lower(n) == lower(trimmed(part))) return true;
            }
        }
    }
    return false;
}

}  // namespace

ZRV_FUZZ_ENTRY(log_pub_filter)(const uint8_t* data, size_t size) {
    const uint8_t* nul = size > 0 ? static_cast<const uint8_t*>(memchr(data, 0, size)) : nullptr;
    const size_t text_length = nul != nullptr ? (size_t)(nul - data) : size;
    std::string text(size > 0 ? reinterpret_cast<const char*>(data) : "", text_length);
    const std::string before = text;
    LogPubFilter filter;
    if (filter.parse(text.c_str()) != 1) abort();
    if (text != before) abort();
    const std::vector<Entry> entries = model(text);
    if (filter.entryCount() != entries.size()) abort();
    size_t at = text_length + 1;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        int32_t id = data[at + 1] == 0xFF ? -1 : data[at + 1];
        at += 2;
        if (id == 0xFE && at + 4 <= size) {
            uint32_t wide;
            memcpy(&wide, data + at, 4);
            id = (int32_t)wide;
            at += 4;
        }
        if (at >= size) break;
        const uint8_t length = data[at++];
        ColumnValue v{};
        std::string bytes;
        if (length == 0xFF) {
            v.setNull();
        } else {
            bytes.assign(reinterpret_cast<const char*>(data + at), at + length <= size ? length : size - at);
            at += bytes.size();
            v.setBuffer(bytes.data(), (uint32_t)bytes.size());
        }
        const bool expected = model_accepts(entries, kind, id, length == 0xFF ? nullptr : &bytes);
        if (filter.accepts(kind, id, &v) != expected) abort();
    }
    return 0;
}

}  // namespace log_pub_filter_fuzz
