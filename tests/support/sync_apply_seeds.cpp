// Writes the seeds of fuzz/sync_apply_table_fuzz.cpp into the folder named
// on the command line: table sections made by syncserv's download writer
// from its scripts, each after the schema bytes that draw the same table in
// the fuzz target - every domain, NULLs, long values, delete and
// delete-all records, fillers, a server error and an unknown tag in
// mid-table, values wider than their cells, and sections cut short.
#include <cstdio>
#include <string>
#include <vector>

#include "outside/syncstream/syncserv_download.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fuzz target's domain table.
constexpr uint8_t kDomains[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 19, 20, 21, 22, 23, 24, 27, 28, 29, 31};

// One table column, stored in a seed as three bytes: the domain's index, the width less one, and
// the scale with the nullable flag.
struct Column {
    uint8_t domain;
    uint8_t width;
    uint8_t scale;
    bool nullable;
};

struct Seed {
    const char* name;
    std::vector<Column> columns;
    // Stored less one in the low bits beside the 0x08 and 0x10 flags, so it has to stay within 1
    // to 8.
    uint32_t keys;
    bool show;
    bool small_buffer;
    const char* script;
    long cut;  // -1: whole
};

// The position of a domain in kDomains, which is what a seed stores: domain 27 gives 21. A domain
// missing from the table gives 0, the same as domain 1. sizeof serves as the count because the
// elements are single bytes.
uint8_t domain_index(uint8_t domain) {
    for (size_t i = 0; i < sizeof kDomains; ++i)
        if (kDomains[i] == domain) return static_cast<uint8_t>(i);
    return 0;
}

// Builds a seed as two header bytes, three bytes a column, then the bytes the script parses to. An
// empty result means the script did not parse; a good seed has at least the two header bytes, so
// main can tell them apart.
Bytes seed_bytes(const Seed& s) {
    Bytes out;
    // Needs at least one column, since a count of 0 would wrap to 255.
    out.push_back(static_cast<uint8_t>(s.columns.size() - 1));
    // For mixed_shown, one key with both flags set gives 0x18.
    out.push_back(static_cast<uint8_t>((s.keys - 1) | (s.show ? 0x08 : 0) | (s.small_buffer ? 0x10 : 0)));
    for (const Column& c : s.columns) {
        out.push_back(domain_index(c.domain));
        out.push_back(static_cast<uint8_t>(c.width - 1));
        // The scale has to stay below 0x80 to leave the top bit to the flag: scale 1 and nullable
        // gives 0x81.
        out.push_back(static_cast<uint8_t>(c.scale | (c.nullable ? 0x80 : 0)));
    }
    DownloadScript d;
    std::string why;
    if (!ParseDownloadScript(s.script, &d, &why)) {
        fprintf(stderr, "%s: %s\n", s.name, why.c_str());
        return {};
    }
    // The cut counts script bytes only, so the schema bytes stay whole: mixed_cut has 17 of them,
    // then at most 40 of the stream. A cut at or past the end keeps everything.
    const size_t n = s.cut >= 0 && static_cast<size_t>(s.cut) < d.bytes.size() ? static_cast<size_t>(s.cut)
                                                                                : d.bytes.size();
    out.insert(out.end(), d.bytes.begin(), d.bytes.begin() + static_cast<long>(n));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sync_apply_seeds <folder>\n");
        return 2;
    }
    // Has to list the same domains in the same order as the table line of mixed_rows, key first.
    const std::vector<Column> mixed = {{2, 4, 0, false}, {8, 20, 0, true}, {3, 10, 2, true}, {11, 8, 0, true},
                                       {12, 1, 0, true}};
    // The last upsert fills its cells exactly: 20 characters for width 20, and ten digits, two
    // after the point, for width 10 and scale 2.
    const char* mixed_rows =
        "table t 2 / 8? 3? 11? 12?\n"
        "upsert 1 | 'one' | 12.34 | 0x0102 | 'long'/2\n"
        "upsert -2 | NULL | NULL | NULL | NULL\n"
        "upsert 3 | '' | -0.5 | 0x | ''\n"
        "delete 4\n"
        "delete-all\n"
        "upsert 5 | 'twenty characters ok' | 99999999.99 | fill:8:ff | pattern:33000/32767,233\n"
        "end\n";
    // The script's table line carries no widths, so too_wide depends on the schema here:
    // 'abcdefghij' has 10 characters against width 5. In outside_domain the two sides differ on
    // purpose, with domain 31 in the schema and 2 in the script.
    const std::vector<Seed> seeds = {
        {"mixed", mixed, 1, false, false, mixed_rows, -1},
        {"mixed_shown", mixed, 1, true, true, mixed_rows, -1},
        {"mixed_cut", mixed, 1, true, false, mixed_rows, 40},
        {"times", {{2, 4, 0, false}, {6, 4, 0, true}, {13, 4, 0, true}, {14, 4, 0, true}, {13, 4, 0, true},
                   {29, 16, 0, true}},
         1, true, false,
         "table d 2 / 6? 13? 14? 13? 29?\n"
         "upsert 1 | date:29000000 | ts:29000000.999999 | time:1439.5 | ts:0.0 | uuid:00112233445566778899aabbccddeeff\n"
         "upsert 2 | NULL | NULL | NULL | NULL | NULL\n"
         "end\n",
         -1},
        {"numbers", {{1, 2, 0, false}, {19, 1, 0, true}, {20, 8, 0, true}, {21, 4, 0, true}, {22, 2, 0, true},
                     {23, 8, 0, true}, {24, 1, 0, true}, {4, 4, 0, true}},
         1, true, false,
         "table i 1 / 19? 20? 21? 22? 23? 24? 4?\n"
         "upsert -32768 | 255 | -9223372036854775808 | 4294967295 | 65535 | 18446744073709551615 | 1 | 1.5\n"
         "upsert 32767 | NULL | NULL | NULL | NULL | NULL | NULL | NULL\n"
         "delete 7\n"
         "end\n",
         -1},
        {"two_keys", {{2, 4, 0, false}, {7, 3, 0, false}, {5, 8, 0, true}, {27, 5, 1, true}, {28, 4, 0, true}},
         2, false, false,
         "fillers on\n"
         "table k 2 7 / 5? 27? 28?\n"
         "upsert 1 | 'abc' | -2.25e-300 | 1234.5 | 0x01020304\n"
         "delete 1 | 'abc'\n"
         "end\n",
         -1},
        {"too_wide", {{2, 4, 0, false}, {8, 5, 0, true}, {3, 4, 2, true}},
         1, false, false,
         "table w 2 / 8? 3?\n"
         "upsert 1 | 'abcde' | 12.34\n"
         "upsert 2 | 'abcdefghij' | 1.5\n"
         "upsert 3 | 'a' | 123456789.12\n"
         "end\n",
         -1},
        {"server_error", {{2, 4, 0, false}, {2, 4, 0, true}}, 1, false, false,
         "table e 2 / 2?\nupsert 1 | 1\nerror -196 duplicate key\nend\n", -1},
        {"unknown_tag", {{2, 4, 0, false}, {2, 4, 0, true}}, 1, false, false,
         "table u 2 / 2?\nupsert 1 | 1\ntag 9\nend\n", -1},
        {"outside_domain", {{2, 4, 0, false}, {31, 4, 0, true}}, 1, true, false,
         "table o 2 / 2?\nupsert 1 | 5\nend\n", -1},
    };
    // A failed seed is counted and the loop goes on, so one run reports every script that does not
    // parse.
    int failed = 0;
    for (const Seed& s : seeds) {
        const Bytes b = seed_bytes(s);
        if (b.empty()) {
            ++failed;
            continue;
        }
        // The seed's name is its file name, so names must be unique or a later seed overwrites an
        // earlier one. The folder must already exist, as fopen does not create it.
        const std::string path = std::string(argv[1]) + "/" + s.name;
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr || fwrite(b.data(), 1, b.size(), f) != b.size()) ++failed;
        if (f != nullptr) fclose(f);
    }
    return failed == 0 ? 0 : 1;
}
