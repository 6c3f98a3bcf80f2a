// Fuzz target for the log-transfer agent over a log of fuzzed ops: the ops
// are laid out as a log file by the stand-in's writer (outside/txlog) and
// the agent (DBTKVQInit with the file, a forward DBTKVQProcessLog, then a
// position-only call by the first command's queue id and another forward
// run, DBTKVQFini) runs over it. Every command the output receives is
// checked: its length ends at a NUL (a value may hold more), never above
// 16,384 bytes of text; it begins with a whole distribution header whose
// placeholders were all filled, with a queue id of 64 lower-case digits
// that reads back, a kind of 0, 100 or 200 (and, in layout 1, the same
// kind in the id's last digits); every command of one delivery carries
// the commit position it was delivered with.
//
// Input: byte 0 options (bit 0 long values spilled with a threshold of 64
// and language 101, bit 1 owner-qualified names, bit 2 procedures as
// replicated functions with language 103, bit 3 the open transaction kept
// when positioning, bit 4 a user and password for begins, bit 5 the
// connection of user "dba" excluded); byte 1 the format version (bits 0-2:
// 41, 39, 38, 35, 34, 26, 20, 10; bit 3 narrow ids); then the op bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_file.h"
#include "outside/txlog/txlog_file.h"
#include "vostra9.h"
#include "vostras/logscan/origin_queue_id.h"

namespace log_transfer_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

const std::string& file_path() { return fuzz_file::path("log_transfer_fuzz", "scan.log"); }
void write_file(const uint8_t* data, size_t size) { fuzz_file::write(file_path(), data, size); }

int quiet(const char*) { return 0; }

struct Seen {
    std::string first_qid;
    uint32_t commands = 0;
};

bool hex_digits(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f'))) return false;
    return true;
}

int check(void* context, const LtlOutputRecord* r, uint32_t low, uint32_t high) {
    auto* seen = static_cast<Seen*>(context);
    // Values may hold NUL bytes: the length, not the first NUL, ends a
    // command.
    if (r->length == 0) fail();
    const size_t n = r->length - 1;
    if (r->text[n] != '\0' || n > LTL_COMMAND_MAX) fail();
    if (r->kind != LTL_COMMAND_BEGIN && r->kind != LTL_COMMAND_DATA && r->kind != LTL_COMMAND_COMMIT) fail();
    static const char lead[] = "distribute @origin_time='";
    const size_t time_at = sizeof lead - 1, qid_at = time_at + 16 + 17, tran_at = qid_at + 64 + 13;
    if (n < tran_at + 137 || memcmp(r->text, lead, time_at) != 0) fail();
    if (memcmp(r->text + time_at + 16, "', @origin_qid=0x", 17) != 0) fail();
    if (memcmp(r->text + qid_at + 64, ", @tran_id=0x", 13) != 0 || r->text[tran_at + 136] != ' ') fail();
    for (size_t i = 0; i < 16; ++i)
        if (static_cast<uint8_t>(r->text[time_at + i]) == 0xB0) fail();
    const char* qid = r->text + qid_at;
    const char* tran = r->text + tran_at;
    if (!hex_digits(qid, 64) || !hex_digits(tran, 136)) fail();
    char position[17];
    snprintf(position, sizeof position, "%08x%08x", high, low);
    const bool layout1 = qid[8] == '0' && qid[9] == '1';
    if (memcmp(tran, position, 16) != 0 || memcmp(qid + (layout1 ? 12 : 32), position, 16) != 0) fail();
    if (layout1) {
        char kind[3];
        snprintf(kind, sizeof kind, "%02x", r->kind);
        if (memcmp(qid + 62, kind, 2) != 0) fail();
    }
    const std::string id(qid, 64);
    uint64_t back = 0;
    if (ParseOriginQueueId(nullptr, id.c_str(), &back) != 1) fail();
    if (seen->commands++ == 0) seen->first_qid = id;
    return 1;
}

}  // namespace

ZRV_FUZZ_ENTRY(log_transfer)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[0];
    static const uint16_t versions[] = {41, 39, 38, 35, 34, 26, 20, 10};
    txlog::a_options o;
    o.layout.page_size = 1024;
    o.format.version = versions[data[1] & 7];
    o.format.wide_ids = o.format.wide_counts = o.format.wide_procs = (data[1] & 8) == 0;
    c_engine_buf image;
    if (!txlog::log_image(o, data + 2, size - 2, &image)) return 0;
    write_file(image.data(), image.size());

    Seen seen;
    DBTKVQUser dba{nullptr, "dba"};
    uintptr_t block[DBTKVQ_BLOCK_WORDS] = {};
    block[DBTKVQ_OPTIONS] = DBTKVQ_OPTION_LEVEL;
    block[DBTKVQ_LEVEL] = 10;
    block[DBTKVQ_ERROR_CALLBACK] = reinterpret_cast<uintptr_t>(&quiet);
    block[DBTKVQ_MESSAGE_CALLBACK] = reinterpret_cast<uintptr_t>(&quiet);
    block[DBTKVQ_INFO_CALLBACK] = reinterpret_cast<uintptr_t>(&quiet);
    block[DBTKVQ_POSITION_OUTPUT] = reinterpret_cast<uintptr_t>(&check);
    block[DBTKVQ_OUTPUT_CONTEXT] = reinterpret_cast<uintptr_t>(&seen);
    block[DBTKVQ_LOG_FILE] = reinterpret_cast<uintptr_t>(file_path().c_str());
    block[DBTKVQ_CONNECTION] = reinterpret_cast<uintptr_t>("ENG=fuzz;DBN=log");
    if (options & 0x01) {
        block[DBTKVQ_OPTIONS] |= DBTKVQ_OPTION_THRESHOLD | DBTKVQ_OPTION_LANGUAGE;
        block[DBTKVQ_THRESHOLD] = 64;
        block[DBTKVQ_LANGUAGE] = 101;
    }
    if (options & 0x02) block[DBTKVQ_OWNER_NAMES] = 1;
    if (options & 0x04) {
        block[DBTKVQ_OPTIONS] |= DBTKVQ_OPTION_LANGUAGE;
        block[DBTKVQ_LANGUAGE] = 103;
        block[DBTKVQ_PROCEDURE_OPTION] = 1;
    }
    if (options & 0x08) block[DBTKVQ_KEEP_OPEN] = 1;
    if (options & 0x10) {
        block[DBTKVQ_OPTIONS] |= DBTKVQ_OPTION_USER;
        block[DBTKVQ_USER] = reinterpret_cast<uintptr_t>("u");
        block[DBTKVQ_PASSWORD] = reinterpret_cast<uintptr_t>("p");
    }
    if (options & 0x20) block[DBTKVQ_EXCLUDED_USERS] = reinterpret_cast<uintptr_t>(&dba);
    DBTKVQHandle* handle = nullptr;
    if (DBTKVQInit(&handle, block) != 0) {
        if (handle != nullptr) fail();
        return 0;
    }
    (void)DBTKVQProcessLog(handle, nullptr, 0);
    if (!seen.first_qid.empty()) {
        const std::string qid = seen.first_qid;
        (void)DBTKVQProcessLog(handle, qid.c_str(), 1);
        (void)DBTKVQProcessLog(handle, nullptr, 0);
    }
    (void)DBTKVQSetTrunc(handle, "0001");
    DBTKVQFini(handle);
    return 0;
}

}  // namespace log_transfer_fuzz
