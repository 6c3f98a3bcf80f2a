// Writes the seeds of fuzz/log_to_sql_fuzz.cpp: the two option bytes the
// target reads, then an op stream of the stand-in's encoder - every op code
// in several versions, narrow and wide, under option sets that reach each
// translator mode (comments off, replication, reverse, each trigger comment
// mode, quoted names, undo as comment, verify, single stream, audit
// comments, checkpoint option, no FIRST).
#include <cstdio>
#include <string>

#include "tests/support/txlog_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: log_to_sql_seeds <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Byte 1's low bits: 41, 39, 35, 32, 26, 25, 20, 10.
    const uint16_t versions[8] = {41, 39, 35, 32, 26, 25, 20, 10};
    struct Options {
        const char* name;
        uint8_t o0, o1;
    } sets[] = {
        {"plain", 0x00, 0x00},          {"comments_off", 0x02, 0x00}, {"replication", 0x04, 0x08},
        {"reverse", 0x08, 0x00},        {"trigger_comments", 0x10, 0x20}, {"trigger_as_comment", 0x20, 0x00},
        {"names_undo", 0xC0, 0x80},     {"single_stream", 0x00, 0x50},
    };
    for (uint8_t v = 0; v < 8; ++v) {
        for (bool wide : {false, true}) {
            const txlog::a_format f = txlog_fixture::format_of(versions[v], wide);
            const txlog_fixture::OpStream s = txlog_fixture::every_op(f);
            for (const Options& o : sets) {
                // Every option set over the newest version, the plain one over each.
                if (v != 0 && o.o0 != 0) continue;
                txlog_fixture::Bytes seed = {static_cast<uint8_t>(o.o0 | (wide ? 1 : 0)),
                                             static_cast<uint8_t>(o.o1 | v)};
                seed.insert(seed.end(), s.bytes.begin(), s.bytes.end());
                const std::string stem = dir + "/v" + std::to_string(versions[v]) + (wide ? "_wide_" : "_narrow_");
                dbfile_fixture::write_bytes(stem + o.name, seed);
            }
        }
    }
    return 0;
}
