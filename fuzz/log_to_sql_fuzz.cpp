// Fuzz target for the log scanner with the log-to-SQL translator over a
// log of fuzzed ops: the ops are laid out as a log file by the stand-in's
// writer (outside/txlog), scanned from its first op to its end and the scan
// closed, and every record the statement callback receives is checked:
// a comment record (kinds 2 and 39) holds only comment lines (each line,
// after blanks, begins with "--", and no carriage return ends one early),
// and in the records the translator builds from values and names (row
// statements, users, calls, the subscription SELECT of names, remote
// offsets and the qv_sync calls) every literal and quoted identifier it
// opens is closed.
//
// Input: byte 0 options (bit 0 wide ids, 1 comments off, 2 replication
// mode, 3 reverse mode, 4 and 5 the trigger comment mode, 6 quoted and
// owner-qualified names, 7 undo as comment); byte 1 the format version
// (bits 0-2: 41, 39, 35, 32, 26, 25, 20, 10) and more options (bit 3 verify
// every column, 4 single stream, 5 audit comments, 6 checkpoint option,
// 7 no FIRST); then the op bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_file.h"
#include "outside/txlog/txlog_file.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/temp_store.h"

namespace log_to_sql_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

const std::string& file_path() { return fuzz_file::path("log_to_sql_fuzz", "scan.log"); }

void write_file(const uint8_t* data, size_t size) { fuzz_file::write(file_path(), data, size); }

int quiet(const char*) { return 0; }

// The record being joined from its pieces.
struct Record {
    uint8_t kind = 0;
    std::string text;
    bool open = false;
};

void check_comment(const std::string& text) {
    if (text.find('\r') != std::string::npos) fail();
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        size_t first = from;
        while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
        if (first < end && text.compare(first, 2, "--") != 0) fail();
        from = end + 1;
    }
}

// Quotes as the writer's escape mode writes them: inside, a backslash
// takes the next byte with it and a doubled quote stays inside.
void check_literals(const std::string& text) {
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == 0) {
            if (c == '\'' || c == '"') quote = c;
            continue;
        }
        if (c == '\\') {
            ++i;
        } else if (c == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) ++i;
            else quote = 0;
        }
    }
    if (quote != 0) fail();
}

bool built_from_values(const Record& r) {
    switch (r.kind) {
        case LOG_SQL_ROW:
        case LOG_SQL_ROW_GROUP:
        case LOG_SQL_OLD_SUBSCRIBERS:
        case LOG_SQL_NEW_SUBSCRIBERS:
        case LOG_SQL_FILTERED_DELETE:
        case LOG_SQL_USER:
        case LOG_SQL_SUBSCRIPTION_SELECT:
        case LOG_SQL_CONFLICT_UPDATE:
        case LOG_SQL_CALL:
        case LOG_SQL_REMOTE_OFFSET:
            return true;
        case LOG_SQL_STATEMENT:
            return r.text.rfind("call qv_sync", 0) == 0;
        default:
            return false;
    }
}

void check(const Record& r) {
    if (r.kind == LOG_SQL_COMMENT || r.kind == LOG_SQL_AUDIT) check_comment(r.text);
    if (built_from_values(r)) check_literals(r.text);
}

int receive(void* context, void*, TempRecordInfo* info) {
    auto* r = static_cast<Record*>(context);
    if (!(r->open && info->continuation)) {
        if (r->open) fail();  // a record cut off before its last piece
        r->kind = info->type;
        r->text.clear();
    }
    r->text.append(reinterpret_cast<const char*>(info->data), info->length);
    r->open = info->continued != 0;
    if (!r->open) check(*r);
    return (int)info->length;
}

}  // namespace

ZRV_FUZZ_ENTRY(log_to_sql)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const uint16_t kVersions[8] = {41, 39, 35, 32, 26, 25, 20, 10};
    const uint8_t o0 = data[0], o1 = data[1];
    txlog::a_options options;
    options.layout.page_size = 1024;
    options.format.version = kVersions[o1 & 7];
    options.format.wide_ids = options.format.wide_counts = options.format.wide_procs = (o0 & 1) != 0;
    c_engine_buf image;
    if (!txlog::log_image(options, data + 2, size - 2, &image)) fail();
    write_file(image.data(), image.size());

    Record record;
    LogScanParms p{};
    p.version = 9022;
    p.log_source_mode = LOG_SOURCE_FILE;
    p.database_file = file_path().c_str();
    p.handler = &LogToSQLHandler;
    p.statement_callback = receive;
    p.statement_data = &record;
    p.error_callback = p.message_callback = p.information_callback = p.warning_callback = quiet;
    p.quiet = 1;
    p.long_value_threshold = 64;
    p.spill_flag = 1;
    p.translator_flags = (uint8_t)(((o0 & 2) ? 0x20 : 0) | ((o0 & 8) ? 0x40 : 0) | ((o1 & 0x20) ? 0x80 : 0) |
                                   ((o1 & 0x40) ? 0x10 : 0) | ((o1 & 0x80) ? 0x08 : 0));
    p.translator_flags2 = (o0 & 4) ? 1 : 0;
    p.flags = (uint8_t)(((o0 & 0x30) << 2) | ((o1 & 0x10) ? 0x04 : 0));
    p.flags2 = (o0 & 0x40) ? 0x60 : 0;
    p.undo_as_comment = (o0 & 0x80) ? 1 : 0;
    p.verify_option = (o1 & 8) ? 2 : 0;
    uint16_t status = 0;
    LogScan* scan = LogScanOpen(&p, &status);
    if (scan == nullptr) return 0;
    const int run = LogScanRun(scan, 0, nullptr, nullptr);
    (void)LogScanClose(scan, run, 1);
    if (record.open) fail();
    return 0;
}

}  // namespace log_to_sql_fuzz
