// Writes the seeds of fuzz/translate_log_fuzz.cpp: the two option bytes the
// target reads, then an op stream of the stand-in's encoder - every op code
// in each of the target's versions, narrow and wide - whole, with damaged
// bytes between two ops, with a damaged tail, and with a run of damage
// longer than a page, under option sets that reach single-stream output,
// verify, the listing with its dump, comments off and a table name list.
#include <cstdio>
#include <string>

#include "tests/support/txlog_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: translate_seeds <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const uint16_t versions[4] = {41, 35, 26, 10};
    struct Options {
        const char* name;
        uint8_t o0, o1;
    } sets[] = {
        {"plain", 0x00, 0x1B}, {"single_stream", 0x08, 0x1B}, {"verify_listing", 0x30, 0x09},
        {"no_comments_tables", 0xC0, 0x00},
    };
    struct Damage {
        const char* name;
        size_t garbage;
        bool tail;
    } damages[] = {{"whole", 0, false}, {"three_bytes", 3, false}, {"tail", 40, true}, {"long_run", 1500, false}};
    for (uint8_t v = 0; v < 4; ++v) {
        for (bool wide : {false, true}) {
            const txlog_fixture::OpStream s = txlog_fixture::every_op(txlog_fixture::format_of(versions[v], wide));
            for (const Options& o : sets) {
                for (const Damage& d : damages) {
                    // Every option set over the newest version, the plain one over each.
                    if (v != 0 && o.o0 != 0) continue;
                    txlog_fixture::Bytes ops = s.bytes;
                    const size_t at = d.tail ? ops.size() : s.ops[s.ops.size() / 2].start;
                    txlog_fixture::Bytes garbage(d.garbage);
                    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(0xFF - i * 7);
                    ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(at), garbage.begin(), garbage.end());
                    txlog_fixture::Bytes seed = {static_cast<uint8_t>(o.o0 | (v << 1) | (wide ? 1 : 0)), o.o1};
                    seed.insert(seed.end(), ops.begin(), ops.end());
                    dbfile_fixture::write_bytes(dir + "/v" + std::to_string(versions[v]) + (wide ? "_wide_" : "_narrow_") +
                                                    o.name + "_" + d.name,
                                                seed);
                }
            }
        }
    }
    return 0;
}
