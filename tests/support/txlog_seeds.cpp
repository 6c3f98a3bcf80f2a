// Writes the seeds of the log-op fuzz target (fuzz/log_ops_fuzz.cpp) into a
// folder: every op code in each version family, narrow and wide, and the
// same streams cut short and with garbage in them.
#include <cstdio>
#include <string>

#include "tests/support/txlog_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: txlog_seeds <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (uint16_t version : {10, 20, 25, 26, 32, 35, 38, 39, 41, 1000, 1005}) {
        for (bool wide : {false, true}) {
            const txlog::a_format f = txlog_fixture::format_of(version, wide);
            const txlog_fixture::OpStream s = txlog_fixture::every_op(f);
            txlog_fixture::Bytes seed = {static_cast<uint8_t>(wide ? 3 : 0), static_cast<uint8_t>(version),
                                         static_cast<uint8_t>(version >> 8)};
            seed.insert(seed.end(), s.bytes.begin(), s.bytes.end());
            const std::string stem = dir + "/v" + std::to_string(version) + (wide ? "_wide" : "_narrow");
            dbfile_fixture::write_bytes(stem + "_every_op", seed);
            txlog_fixture::Bytes cut(seed.begin(), seed.begin() + seed.size() / 2);
            dbfile_fixture::write_bytes(stem + "_cut", cut);
            txlog_fixture::Bytes garbage = seed;
            for (size_t i = seed.size() / 3; i < seed.size() / 3 + 16 && i < garbage.size(); ++i)
                garbage[i] = static_cast<uint8_t>(i * 37);
            dbfile_fixture::write_bytes(stem + "_garbage", garbage);
        }
    }
    return 0;
}
