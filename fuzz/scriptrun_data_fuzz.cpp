// Fuzz target for the script runner's data-file reader (files anyone may
// edit). Input: one option byte (bit 0: the escape '~' instead of '\'),
// then the file. The reader must end, with every record or with a fault;
// the records it read, written out again in the data-file form, must read
// back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/scriptrun/scriptrun_data.h"

#include "fuzz/fuzz_entry.h"

namespace scriptrun_data_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

std::string written(const DataField& f, char escape) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    switch (f.kind) {
        case DataFieldKind::null: return out;
        case DataFieldKind::binary:
            out = "0x";
            for (char c : f.bytes) {
                out += digits[(unsigned char)c >> 4];
                out += digits[(unsigned char)c & 15];
            }
            return out;
        case DataFieldKind::text:
            out = "'";
            for (char c : f.bytes) {
                if (c == '\'' || c == escape) {
                    out += c;
                    out += c;
                } else if ((unsigned char)c < 0x20) {
                    out += escape;
                    out += 'x';
                    out += digits[(unsigned char)c >> 4];
                    out += digits[(unsigned char)c & 15];
                } else {
                    out += c;
                }
            }
            return out + "'";
    }
    return out;
}

std::vector<std::vector<DataField>> read_all(const void* data, size_t size, char escape, bool* whole) {
    DataFileReader reader(data, size, escape);
    std::vector<std::vector<DataField>> records;
    std::vector<DataField> fields;
    int got;
    while ((got = reader.next(&fields)) == 1) {
        if (fields.empty()) fail();
        records.push_back(fields);
    }
    *whole = got == 0;
    if (got < 0 && (reader.error().empty() || reader.line() == 0)) fail();
    return records;
}

}  // namespace

ZRV_FUZZ_ENTRY(scriptrun_data)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char escape = (data[0] & 1) != 0 ? '~' : '\\';
    bool whole = false;
    const auto records = read_all(data + 1, size - 1, escape, &whole);
    std::string again;
    for (const auto& r : records) {
        for (size_t i = 0; i < r.size(); ++i) again += (i > 0 ? "," : "") + written(r[i], escape);
        again += "\n";
    }
    bool whole_again = false;
    const auto back = read_all(again.data(), again.size(), escape, &whole_again);
    if (!whole_again || back.size() != records.size()) fail();
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].size() != records[i].size()) fail();
        for (size_t j = 0; j < back[i].size(); ++j) {
            if (back[i][j].bytes != records[i][j].bytes || back[i][j].kind != records[i][j].kind) fail();
        }
    }
    return 0;
}

}  // namespace scriptrun_data_fuzz
