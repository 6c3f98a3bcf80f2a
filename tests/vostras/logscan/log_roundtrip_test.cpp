// The stand-in's log writer (outside/txlog) against the tools' op decoder:
// every op code in every version family with narrow and wide ids, decoded
// from memory and from log files through the tools' page access (page
// sizes, checksums, both ciphers, the newer layout's pages), op for op with
// their offsets; and the damaged files of the fixture: garbage bytes, an op
// cut by the end, a page out of sequence, a bad checksum, an unknown
// capability bit.
#include <gtest/gtest.h>

#include "tests/support/test_util.h"
#include "tests/support/txlog_fixture.h"
#include "tests/vostras/db_files.h"
#include "tests/vostras/logscan/logscan_rig.h"
#include "vostras/logscan/log_file_pages.h"

namespace {

using namespace logscan_test;
using txlog_fixture::Damage;
using vostras_test::id_text;
using testing_util::TempDir;
using testing_util::read_file;

class LogRoundTrip : public vostras_test::StartedTools {};

LogFormat reader_format(const txlog::a_format& f) {
    LogFormat r;
    r.version = f.version;
    r.wide_ids = f.wide_ids;
    r.wide_counts = f.wide_counts;
    r.wide_procs = f.wide_procs;
    return r;
}

const uint16_t kVersions[] = {10, 19, 20, 25, 26, 31, 32, 34, 35, 37, 38, 39, 41, 1000, 1003, 1004, 1005, 1007};

void expect_ops(const Decoded& d, const txlog_fixture::OpStream& s, uint64_t (*offset)(size_t, const void*),
                const void* ctx, const std::string& what) {
    EXPECT_EQ(d.status, LOG_STATUS_END) << what << ": " << (d.messages.empty() ? "" : d.messages[0]);
    ASSERT_EQ(d.infos.size(), s.ops.size()) << what;
    for (size_t i = 0; i < s.ops.size(); ++i) {
        EXPECT_EQ(d.infos[i].code, s.ops[i].code) << what << " op " << i;
        EXPECT_EQ(d.infos[i].offset, offset(s.ops[i].start, ctx)) << what << " op " << i;
    }
}

uint64_t memory_offset(size_t at, const void*) { return at; }

TEST_F(LogRoundTrip, EveryOpInEveryVersionFromMemory) {
    for (uint16_t version : kVersions) {
        for (bool wide : {false, true}) {
            const txlog::a_format f = txlog_fixture::format_of(version, wide);
            const txlog_fixture::OpStream s = txlog_fixture::every_op(f);
            std::vector<bool> seen(txlog::kOpCodes);
            for (const auto& op : s.ops) seen[op.code] = true;
            for (uint8_t code = 0; code < txlog::kOpCodes; ++code) EXPECT_TRUE(seen[code]) << int(code);
            const Decoded d = decode(s.bytes, reader_format(f));
            const std::string what = std::to_string(version) + (wide ? " wide" : " narrow");
            expect_ops(d, s, memory_offset, nullptr, what);
            // Spot checks of what the images hold.
            EXPECT_NE(d.dump.find("Insert t=300 c=1"), std::string::npos) << what;
            EXPECT_NE(d.dump.find("new=(1, 'first', dec:x'02c10c22', ts:2026-12-12 16:52+123456us, x'000102ff')"),
                      std::string::npos)
                << what << "\n" << d.dump;
            EXPECT_NE(d.dump.find("new=(-2, -70000, 1.5, -0.25, date:2000-02-29 00:00, time:1990-01-01 23:59+5us, "
                                  "255, -1099511627776, 4000000000, 65535, 18446744073709551615, 1, "
                                  "obj:x'63c1a577778300'+x'72657374', x'0102030405060708090a0b0c0d0e0f10', "
                                  "'it''s', dec:x'0080')"),
                      std::string::npos)
                << what << "\n" << d.dump;
        }
    }
}

struct FileCase {
    const char* name;
    uint32_t page_size;
    bool checksums;
    e_dbfile_cipher cipher;
};

const FileCase kFiles[] = {
    {"512 plain", 512, false, e_dbfile_cipher::none},
    {"4096 checksums", 4096, true, e_dbfile_cipher::none},
    {"1024 scramble checksums", 1024, true, e_dbfile_cipher::scramble},
    {"2048 aes", 2048, false, e_dbfile_cipher::aes},
    {"65536 aes checksums", 65536, true, e_dbfile_cipher::aes},
};

uint64_t file_offset(size_t at, const void* ctx) {
    return txlog_fixture::offset_in_file(*static_cast<const txlog::a_options*>(ctx), at);
}

Decoded decode_file(const std::string& path, const char* key, int32_t* code = nullptr) {
    LogFilePages pages;
    int32_t error = 0;
    if (!pages.open(path.c_str(), key, &error, vostras_test::record_text, 1)) {
        if (code) *code = error;
        Decoded d;
        d.status = LOG_STATUS_NO_MEMORY;
        return d;
    }
    LogPageSource source(&pages, pages.layout());
    return run_decoder(&source, pages.format());
}

TEST_F(LogRoundTrip, LogFilesThroughThePageAccess) {
    TempDir dir;
    for (const FileCase& c : kFiles) {
        for (uint16_t version : {26, 41}) {
            const txlog::a_format f = txlog_fixture::format_of(version, version == 41);
            txlog::a_options o = txlog_fixture::options_of(f, c.page_size, c.checksums, c.cipher);
            o.start_offset = 0x30000;
            const txlog_fixture::OpStream s = txlog_fixture::every_op(f);
            const std::string path = dir.path() + "/x.log";
            dbfile_fixture::write_bytes(path, txlog_fixture::log_file(o, s.bytes));
            const Decoded d = decode_file(path, dbfile_fixture::kKey);
            expect_ops(d, s, file_offset, &o, std::string(c.name) + " v" + std::to_string(version));
        }
    }
}

TEST_F(LogRoundTrip, NewerLayoutPages) {
    for (uint16_t version : {1000, 1003, 1007}) {
        const txlog::a_format f = txlog_fixture::format_of(version, true);
        txlog::a_options o = txlog_fixture::options_of(f, 1024);
        const txlog_fixture::OpStream s = txlog_fixture::every_op(f);
        const Bytes image = txlog_fixture::log_file(o, s.bytes);
        ImagePages pages(image, 1024);
        LogPageLayout layout;
        layout.page_size_log2 = 10;
        layout.page_header_size = LOG_NEWER_PAGE_HEADER_SIZE;
        LogPageSource source(&pages, layout);
        const Decoded d = run_decoder(&source, reader_format(f));
        expect_ops(d, s, file_offset, &o, "newer " + std::to_string(version));
    }
}

// The same logs opened through the tools' page access, which hands files
// of the newer layout to the tool-support provider library.
TEST_F(LogRoundTrip, NewerLayoutThroughTheProvider) {
    vostras_test::place_provider(resources_.install_dir());
    TempDir dir;
    for (uint16_t version : {1000, 1007}) {
        const txlog::a_format f = txlog_fixture::newer_format(version);
        txlog::a_options o = txlog_fixture::options_of(f, 2048);
        o.start_offset = 0x10000;
        const txlog_fixture::OpStream s = txlog_fixture::every_op(f);
        const std::string path = dir.file("newer.log");
        dbfile_fixture::write_bytes(path, txlog_fixture::log_file(o, s.bytes));
        const Decoded d = decode_file(path, nullptr);
        expect_ops(d, s, file_offset, &o, "provider " + std::to_string(version));
    }
}

TEST_F(LogRoundTrip, DamagedFiles) {
    TempDir dir;
    const txlog::a_format f = txlog_fixture::format_of(41, true);
    const txlog::a_options o = txlog_fixture::options_of(f, 512, true);
    const txlog_fixture::OpStream s = txlog_fixture::every_op(f);
    const size_t usable = o.layout.usable_size();
    // The first op that begins on page 2, and one in the middle of page 1.
    size_t second_page_op = 0, mid = s.ops.size() / 8;
    while (s.ops[second_page_op].start < usable) ++second_page_op;
    const std::string path = dir.path() + "/d.log";

    // Garbage in place of an op: op code 63, reported at its first byte.
    dbfile_fixture::write_bytes(path, txlog_fixture::damaged_log_file(o, s.bytes, Damage::garbage, s.ops[mid].start));
    Decoded d = decode_file(path, nullptr);
    EXPECT_EQ(d.status, LOG_STATUS_CORRUPT);
    EXPECT_EQ(d.ops, mid);
    EXPECT_EQ(d.messages, (std::vector<std::string>{
                              id_text(5459, {"63"}),
                              id_text(8558, {std::to_string(txlog_fixture::offset_in_file(o, s.ops[mid].start))})}));

    // An op cut by the end of the log: the ops before it, then the cut.
    dbfile_fixture::write_bytes(path,
                                txlog_fixture::damaged_log_file(o, s.bytes, Damage::cut_op, s.ops[mid].start + 3));
    d = decode_file(path, nullptr);
    EXPECT_EQ(d.status, LOG_STATUS_CUT);
    EXPECT_EQ(d.ops, mid);

    // Page 2 out of sequence: the log ends with page 1 (inside the op that
    // runs on, or after the last whole one).
    dbfile_fixture::write_bytes(path, txlog_fixture::damaged_log_file(o, s.bytes, Damage::page_word, 0));
    d = decode_file(path, nullptr);
    EXPECT_TRUE(d.status == LOG_STATUS_CUT || d.status == LOG_STATUS_END);
    EXPECT_LE(d.ops, second_page_op);
    EXPECT_GE(d.ops + 1, second_page_op);
    EXPECT_TRUE(d.messages.empty());

    // A bad checksum on page 1: nothing of it is read.
    dbfile_fixture::write_bytes(path, txlog_fixture::damaged_log_file(o, s.bytes, Damage::checksum, 0));
    d = decode_file(path, nullptr);
    EXPECT_EQ(d.status, LOG_STATUS_END);
    EXPECT_EQ(d.ops, 0u);

    // A capability-block bit the tools do not know: the header still reads
    // (the scanner's open refuses it), and the flag word keeps its meaning.
    dbfile_fixture::write_bytes(path, txlog_fixture::damaged_log_file(o, s.bytes, Damage::capability_bit, 0));
    LogFilePages pages;
    int32_t code = 0;
    ASSERT_EQ(pages.open(path.c_str(), nullptr, &code, vostras_test::record_text, 1), 1) << code;
    EXPECT_EQ(pages.state().capability_block[0] & (1u << 5), 1u << 5);
    EXPECT_TRUE(pages.format().wide_ids);
}

TEST_F(LogRoundTrip, WriterContinuesAnExistingLog) {
    TempDir dir;
    const std::string path = dir.path() + "/w.log", mirror = dir.path() + "/m.log";
    const txlog::a_format f = txlog_fixture::format_of(41, true);
    txlog::a_options o = txlog_fixture::options_of(f, 512, true, e_dbfile_cipher::scramble);
    std::vector<uint64_t> offsets;
    // Three runs of the writer on the same file, each of ops that run on
    // across pages; each run starts on the page after the last written.
    for (int run = 0; run < 3; ++run) {
        txlog::c_file file;
        char error[256] = {};
        ASSERT_TRUE(file.open(path.c_str(), mirror.c_str(), o, error, sizeof error)) << error;
        for (int i = 0; i < 30; ++i) {
            c_engine_buf buf;
            txlog::c_ops ops(&buf, f);
            offsets.push_back(file.next_offset());
            static const uint8_t flags[4] = {1, 1, 0, 0};
            ops.text(static_cast<uint16_t>(run + 1), "DBA", ("statement " + std::to_string(i)).c_str(), flags);
            ASSERT_TRUE(ops.ok());
            ASSERT_TRUE(file.append(buf.data(), buf.size()));
            if (i % 7 == 0) {
                ASSERT_TRUE(file.flush());
            }
        }
        ASSERT_TRUE(file.flush());
    }
    for (const std::string& p : {path, mirror}) {
        const Decoded d = decode_file(p, nullptr);
        EXPECT_EQ(d.status, LOG_STATUS_END) << (d.messages.empty() ? "" : d.messages[0]);
        ASSERT_EQ(d.infos.size(), offsets.size()) << p;
        for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(d.infos[i].offset, offsets[i]) << i;
    }
    EXPECT_EQ(read_file(path), read_file(mirror));
}

}  // namespace
