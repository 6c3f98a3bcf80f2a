// Writes the seeds of the log fuzz targets: for fuzz/log_ops_fuzz.cpp every
// op code in each version family, narrow and wide, and the same streams cut
// short and with garbage in them; for fuzz/log_pages_fuzz.cpp log files of
// those streams over pages of 512 to 4096 bytes, plain and of the newer
// layout, with their pages' ends put back, whole and damaged; and the seeds
// of fuzz/log_source_fuzz.cpp and fuzz/log_scan_fuzz.cpp (below).
#include <cstdio>
#include <utility>
#include <string>

#include "tests/support/txlog_fixture.h"

namespace {

// For fuzz/log_source_fuzz.cpp: whole log files as they lie on disk, some
// damaged, and the last 8 bytes read as the sizes of the reads.
void write_source_seeds(const std::string& dir) {
    using txlog_fixture::Damage;
    struct File {
        const char* name;
        uint32_t page_size;
        bool checksums;
    };
    const File files[] = {{"p512", 512, false}, {"p1024_checksums", 1024, true}, {"p4096", 4096, false}};
    const txlog::a_format f = txlog_fixture::format_of(41, true);
    const txlog_fixture::OpStream s = txlog_fixture::every_op(f);
    for (const File& file : files) {
        const txlog::a_options o = txlog_fixture::options_of(f, file.page_size, file.checksums);
        const std::string stem = dir + "/" + file.name;
        txlog_fixture::Bytes image = txlog_fixture::log_file(o, s.bytes);
        dbfile_fixture::write_bytes(stem, image);
        for (Damage d : {Damage::page_word, Damage::capability_bit, Damage::cut_op}) {
            if (d == Damage::page_word && image.size() < 4 * file.page_size) continue;
            dbfile_fixture::write_bytes(stem + "_" + txlog_fixture::damage_name(d),
                                        txlog_fixture::damaged_log_file(o, s.bytes, d, s.ops[s.ops.size() / 2].start));
        }
        if (file.checksums) {
            dbfile_fixture::write_bytes(stem + "_checksum",
                                        txlog_fixture::damaged_log_file(o, s.bytes, Damage::checksum, 0));
        }
        txlog_fixture::Bytes big_exponent = image;
        big_exponent[26] = 17;
        dbfile_fixture::write_bytes(stem + "_exponent", big_exponent);
        txlog_fixture::Bytes version42 = image;
        version42[24] = 42;
        version42[154 + 1] &= static_cast<uint8_t>(~0x04);  // no capability block
        dbfile_fixture::write_bytes(stem + "_version42", version42);
    }
}

// For fuzz/log_scan_fuzz.cpp: an options byte, a start and an end offset,
// then a log file of every op, in formats old and new, whole, cut and with
// garbage, scanned under each option. The replay is made one of no ops that
// points at the first, so the scan goes on past it.
void write_scan_seeds(const std::string& dir) {
    using txlog_fixture::Damage;
    struct Seed {
        const char* name;
        uint16_t version;
        bool wide;
        uint8_t options;
        Damage damage;
        bool damaged;
    };
    const Seed seeds[] = {
        {"plain", 41, true, 0x00, Damage::garbage, false},
        {"single_stream_raw", 41, true, 0x03, Damage::garbage, false},
        {"spill_keep_discard", 41, true, 0x1C, Damage::garbage, false},
        {"positioned", 41, true, 0x20, Damage::garbage, false},
        {"positioned_simple_end", 41, true, 0xE0, Damage::garbage, false},
        {"v26_narrow", 26, false, 0x04, Damage::garbage, false},
        {"v38", 38, true, 0x00, Damage::garbage, false},
        {"v20_narrow", 20, false, 0x01, Damage::garbage, false},
        {"cut", 41, true, 0x00, Damage::cut_op, true},
        {"garbage", 41, true, 0x08, Damage::garbage, true},
    };
    for (const Seed& seed : seeds) {
        const txlog::a_format f = txlog_fixture::format_of(seed.version, seed.wide);
        const txlog::a_options o = txlog_fixture::options_of(f, 512);
        txlog_fixture::OpStream s = txlog_fixture::every_op(f);
        for (const txlog_fixture::WrittenOp& op : s.ops) {
            if (op.code != txlog::kReplay) continue;
            // Its header is the op byte alone: table and connection carried.
            const uint64_t first = txlog_fixture::offset_in_file(o, 0);
            s.bytes[op.start + 1] = s.bytes[op.start + 2] = 0;
            for (int i = 0; i < 8; ++i) s.bytes[op.start + 3 + i] = static_cast<uint8_t>(first >> (8 * i));
        }
        const size_t middle = s.ops[s.ops.size() / 2].start;
        const txlog_fixture::Bytes image = seed.damaged ? txlog_fixture::damaged_log_file(o, s.bytes, seed.damage, middle)
                                                        : txlog_fixture::log_file(o, s.bytes);
        const uint64_t start = txlog_fixture::offset_in_file(o, s.ops[s.ops.size() / 3].start);
        const uint64_t end = txlog_fixture::offset_in_file(o, middle);
        txlog_fixture::Bytes bytes = {seed.options};
        for (uint64_t v : {start, end})
            for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        bytes.insert(bytes.end(), image.begin(), image.end());
        dbfile_fixture::write_bytes(dir + "/" + seed.name, bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: txlog_seeds <ops folder> <pages folder> [<sources folder> [<scan folder>]]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string pages_dir = argv[2];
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
    struct File {
        uint16_t version;
        bool wide;
        uint32_t page_size;
    };
    const File files[] = {{41, true, 512}, {26, false, 1024}, {35, true, 4096}, {1003, true, 512}};
    for (const File& file : files) {
        const bool newer = file.version >= 1000;
        const txlog::a_format f =
            newer ? txlog_fixture::newer_format(file.version) : txlog_fixture::format_of(file.version, file.wide);
        const txlog::a_options o = txlog_fixture::options_of(f, file.page_size);
        const txlog_fixture::OpStream s = txlog_fixture::every_op(f);
        txlog_fixture::Bytes image = txlog_fixture::log_file(o, s.bytes);
        // The target reads pages with their ends as the tools have them.
        if (!newer)
            for (size_t at = file.page_size; at + file.page_size <= image.size(); at += file.page_size)
                for (size_t i = 0; i < 6; ++i) std::swap(image[at + i], image[at + file.page_size - 6 + i]);
        uint8_t settings = 0;
        for (uint32_t size = 512; size < file.page_size; size <<= 1) ++settings;
        if (newer) settings |= 4;
        if (f.wide_ids) settings |= 8;
        txlog_fixture::Bytes seed = {settings, static_cast<uint8_t>(file.version),
                                     static_cast<uint8_t>(file.version >> 8)};
        seed.insert(seed.end(), image.begin(), image.end());
        const std::string stem = pages_dir + "/v" + std::to_string(file.version) + "_" +
                                 std::to_string(file.page_size);
        dbfile_fixture::write_bytes(stem, seed);
        txlog_fixture::Bytes cut(seed.begin(), seed.begin() + 3 + file.page_size + file.page_size / 2);
        dbfile_fixture::write_bytes(stem + "_cut", cut);
        txlog_fixture::Bytes wrong = seed;
        wrong[3 + file.page_size] ^= 0x01;  // page 1's page word
        dbfile_fixture::write_bytes(stem + "_page_word", wrong);
    }
    if (argc >= 4) write_source_seeds(argv[3]);
    if (argc == 5) write_scan_seeds(argv[4]);
    return 0;
}
