// DBTranslateLog: a database's transaction log as an SQL script. The
// block's options become one log scan with the log-to-SQL translator as its
// handler (through the server, one log file, or a folder of logs), whose
// committed transactions reach the output writer (translate_writer.h); the
// script opens with header comments and is deleted again unless the whole
// translation succeeded.
#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/unix/ut_sys.h"
#include "vostra9.h"
#include "vostras/logscan/include_sources.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/logscan/scan_range.h"
#include "vostras/logscan/translate_writer.h"
#include "vostras/name_list.h"
#include "vostras/tool_common.h"
#include "vostras/tool_files.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

// Block versions that brought fields.
constexpr uint16_t kV6020 = 6020;
constexpr uint16_t kV6030 = 6030;
constexpr uint16_t kV7000 = 7000;
constexpr uint16_t kV7010 = 7010;
constexpr uint16_t kV8000 = 8000;

// Scan flags.
constexpr uint8_t kScanListing = 0x01;
constexpr uint8_t kScanNoRollbacks = 0x02;
constexpr uint8_t kScanSingleStream = 0x04;
constexpr uint8_t kScanTriggerBits = 0xC0;
constexpr uint8_t kScanOwnerNames = 0x20;  // flags 2

constexpr uint32_t kLongValueThreshold = 256;
constexpr uint32_t kKeptLongValueThreshold = 0x200000;
constexpr size_t kHeaderTextSize = 501;
constexpr char kHeaderRule[] = "-----------------------------------------";  // 41

const char kDefaultUsers[] = "dbmaint,sa";

// What one call owns, freed on every way out.
struct Translation {
    const DBTranslateLogParms* b = nullptr;
    uint16_t version = 0;
    TranslateWriter writer;
    TranslateProgress progress;
    IncludeSources sources;
    NameList* default_users = nullptr;
    LogUserNode* users = nullptr;  // the scan's private list
    bool output_open = false;

    ~Translation() {
        sources.clear();
        FreeNameList(default_users);
        ut_free(users);
    }

    template <typename T>
    T since(uint16_t v, T value, T absent = T()) const {
        return version >= v ? value : absent;
    }
};

// The message's text (empty while the library has no messages).
void header_text(int32_t id, char (&text)[kHeaderTextSize]) {
    text[0] = '\0';
    if (UTMsgCatalog* catalog = ToolMessages()) ut_msg_format_id(catalog, id, text, sizeof text);
}

// A header comment: the message between two rules, then an empty line;
// also shown through the message callback unless the block says not to.
// False when the write failed.
bool header(Translation& t, int32_t id, bool to_message_callback) {
    char text[kHeaderTextSize];
    header_text(id, text);
    TranslateOutput& out = t.writer.out;
    const bool written = out.put(kHeaderRule) && out.put("\n-- ") && out.put(text) && out.put("\n") &&
                         out.put(kHeaderRule) && out.put("\n\n");
    if (to_message_callback) ToolPrintMessage(t.b->message_callback, id);
    return written;
}

// The single-stream header's bytes, written again at a checkpoint stop.
size_t header_bytes(int32_t id, char* out, size_t size) {
    char text[kHeaderTextSize];
    header_text(id, text);
    const int n = snprintf(out, size, "%s\n-- %s\n%s\n\n", kHeaderRule, text, kHeaderRule);
    return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

// The scan's user list: the caller's names, then (when the rule says so)
// the default users - a list of the call's own, so the caller's is left as
// it was.
bool build_users(Translation& t, bool with_defaults) {
    size_t n = 0;
    for (const DBNameNode* u = t.b->user_list; u != nullptr; u = u->next) ++n;
    if (with_defaults) {
        const char* defaults = t.since(kV6030, t.b->default_users);
        t.default_users = ParseNameList(defaults != nullptr ? defaults : kDefaultUsers, t.b->error_callback);
        for (const NameList* d = t.default_users; d != nullptr; d = d->next) ++n;
    }
    if (n == 0) return true;
    t.users = static_cast<LogUserNode*>(ut_try_alloc(sizeof(LogUserNode) * n));
    if (t.users == nullptr) {
        ToolReportAllocFailure(sizeof(LogUserNode) * n, t.b->error_callback);
        return false;
    }
    size_t i = 0;
    for (const DBNameNode* u = t.b->user_list; u != nullptr; u = u->next, ++i)
        t.users[i] = LogUserNode{nullptr, const_cast<char*>(u->name)};
    for (NameList* d = t.default_users; d != nullptr; d = d->next, ++i) t.users[i] = LogUserNode{nullptr, d->name()};
    for (size_t k = 0; k + 1 < n; ++k) t.users[k].next = &t.users[k + 1];
    return true;
}

// Opens the output: asked first when it exists (1 when declined), made
// with mode 0600 (3 when it cannot be). 0 when open.
int open_output(Translation& t) {
    const DBTranslateLogParms* b = t.b;
    a_file_info info;
    if (!(b->options1 & DB_TRANSLATE_OVERWRITE) && ut_stat(b->output_file, &info) == 0 &&
        (ToolPrintMessage(b->confirm_callback, TRANSLATE_MSG_CONFIRM_OVERWRITE, b->output_file) & 0xFFFF) == 0)
        return TOOL_FAILED;
    const int fd = ut_open(b->output_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        ToolReportFileError(b->output_file, TOOL_FILE_OPEN_WRITE, b->error_callback, ToolMessages());
        return TOOL_FILE_ERROR;
    }
    t.output_open = true;
    if (!t.writer.out.attach(fd)) {
        ToolReportAllocFailure(1u << 16, b->error_callback);
        return TOOL_OUT_OF_MEMORY;
    }
    return TOOL_OK;
}

void fill_parms(Translation& t, LogScanParms* p) {
    const DBTranslateLogParms* b = t.b;
    const uint8_t o1 = b->options1;
    const uint8_t o2 = t.since(kV6020, b->options2);
    const uint8_t o3 = t.since(kV6020, b->options3);
    const uint8_t o4 = t.since(kV7000, b->options4);
    const uint8_t o5 = t.since(kV8000, b->options5);
    ToolMessageCallback status = t.since(kV6020, b->status_callback, b->message_callback);
    p->version = VOSTRAS_INTERFACE_VERSION;
    p->connection_string = t.since(kV6020, b->connection_string);
    p->error_callback = b->error_callback;
    p->message_callback = b->message_callback;
    p->information_callback = status;
    p->warning_callback = status;
    p->user_list = t.users;
    p->user_list_mode = b->user_list_mode;
    p->handler_option = b->handler_option;
    p->database_file = b->database_file;
    p->table_list = const_cast<char*>(t.since(kV6030, b->table_list));
    p->publication_filter = t.since(kV6030, b->table_name_list);
    p->check_op_limit = t.since(kV6030, b->check_op_limit);
    p->check_byte_limit = t.since(kV6030, b->check_byte_limit);
    uint8_t flags = static_cast<uint8_t>(o1 & kScanTriggerBits);
    if (o1 & DB_TRANSLATE_LISTING) flags |= kScanListing;
    if (o1 & DB_TRANSLATE_NO_ROLLED_BACK) flags |= kScanNoRollbacks;
    if (o3 & DB_TRANSLATE_SINGLE_STREAM) flags |= kScanSingleStream;
    // Option byte 3's bits 1-3 are the scan's bits 3-5 (the corruption
    // check, the origin filter, replayed definitions).
    if (t.version >= kV6030) flags |= static_cast<uint8_t>((o3 & 0x0E) << 2);
    p->flags = flags;
    uint8_t tf = 0;
    if (o1 & DB_TRANSLATE_CHECKPOINT_STOP) tf |= LOG_SQL_CHECKPOINT_STOP_OPTION;
    if (o1 & DB_TRANSLATE_NO_COMMENTS) tf |= LOG_SQL_NO_COMMENTS;
    if (o2 & DB_TRANSLATE_OFFSET_HEX) tf |= LOG_SQL_OFFSET_HEXADECIMAL;
    if (o2 & DB_TRANSLATE_OFFSET_RELATIVE) tf |= LOG_SQL_OFFSET_RELATIVE;
    if (o2 & DB_TRANSLATE_OFFSET_SPLIT) tf |= LOG_SQL_OFFSET_SPLIT;
    if (o2 & DB_TRANSLATE_AUDIT_COMMENTS) tf |= LOG_SQL_AUDIT_COMMENTS;
    if (o4 & DB_TRANSLATE_REVERSE) tf |= LOG_SQL_REVERSE;
    p->translator_flags = tf;
    p->translator_flags2 = (o2 & DB_TRANSLATE_VERIFY) ? LOG_SQL_REPLICATION : 0;
    p->handler = &LogToSQLHandler;
    p->flags2 = kScanOwnerNames;
    const bool keep_long = (o1 & DB_TRANSLATE_KEEP_LONG) != 0;
    p->long_value_threshold = keep_long ? kKeptLongValueThreshold : kLongValueThreshold;
    p->keep_threshold = keep_long ? 0 : 1;
    p->listing = flags & kScanListing;
    if (t.version >= kV6020) {
        p->dump_length = b->dump_length;
        p->hex_dump = (o2 & DB_TRANSLATE_HEX_DUMP) ? 1 : 0;
        p->char_dump = (o2 & DB_TRANSLATE_CHAR_DUMP) ? 1 : 0;
    }
    p->timestamp_picture = "yyyy-mm-dd hh:nn:ss.Ssssss";
    p->time_picture = "hh:nn:ss.Ssssss";
    p->date_picture = "yyyy-mm-dd hh:nn";
    p->offset_hexadecimal = (o2 & DB_TRANSLATE_OFFSET_HEX) ? 1 : 0;
    p->offset_relative = (o2 & DB_TRANSLATE_OFFSET_RELATIVE) ? 1 : 0;
    p->offset_split = (o2 & DB_TRANSLATE_OFFSET_SPLIT) ? 1 : 0;
    p->activity_text = "TELVAR";
    p->statement_callback = TranslateWriterCallback;
    p->statement_data = &t.writer;
    if (!(o5 & DB_TRANSLATE_NO_PROGRESS)) {
        t.progress.status_callback = t.since(kV7010, b->progress_callback, status);
        p->progress_callback = TranslateProgressCallback;
        p->progress_data = &t.progress;
    }
    p->data_handler = (o4 & DB_TRANSLATE_REVERSE) ? 1 : 0;
    if (o4 & DB_TRANSLATE_CONFIRM_LIMIT) {
        p->confirm_limit_flag = 1;
        p->confirm_limit = ParseUInt64(b->confirm_limit);
    }
    p->encryption_key = t.since(kV8000, b->encryption_key);
    p->offline_log_directory = t.since(kV8000, b->log_directory);
    p->log_source_mode = p->database_file != nullptr || p->offline_log_directory != nullptr ? LOG_SOURCE_FILE
                                                                                            : LOG_SOURCE_SERVER;
}

// The include-source lists, then the user list with the default users
// where the lists ask for them: TOOL_OK, 255 after message 8055, or 4.
int take_sources(Translation& t) {
    const DBTranslateLogParms* b = t.b;
    const bool filter = t.version >= kV6030 && (b->options3 & DB_TRANSLATE_INCLUDE_SOURCES);
    bool with_defaults = false;
    if (filter) {
        if (!ParseIncludeSources(b->include_sources1, false, &t.sources, b->error_callback) ||
            !ParseIncludeSources(b->include_sources2, true, &t.sources, b->error_callback))
            return TOOL_CONTRADICTORY_OPTIONS;
        // Without the replication server as a source the default users'
        // work is left out by an exclude list; with it they join an
        // include list.
        const bool all = (t.sources.mask & INCLUDE_ALL) == INCLUDE_ALL;
        const bool mirror = (t.sources.mask & INCLUDE_MIRROR) != 0;
        with_defaults = ((all || !mirror) && b->user_list_mode != 1) || (mirror && !all && b->user_list_mode == 1);
        t.writer.origin_filter = true;
        t.writer.sources = &t.sources;
    }
    return build_users(t, with_defaults) ? TOOL_OK : TOOL_OUT_OF_MEMORY;
}

int write_failed(const Translation& t) { return TranslateReportWriteFailure(&t.writer); }

int translate(Translation& t) {
    const DBTranslateLogParms* b = t.b;
    if (t.version >= kV6020 && (b->options3 & DB_TRANSLATE_SINGLE_STREAM) &&
        (b->options1 & (DB_TRANSLATE_NO_ROLLED_BACK | DB_TRANSLATE_NO_COMMENTS))) {
        ToolPrintMessage(b->error_callback, TRANSLATE_MSG_OPTIONS_CLASH);
        return TOOL_FAILED;
    }
    if (b->output_file == nullptr) {
        ToolReportFileError("", TOOL_FILE_OPEN_WRITE, b->error_callback, ToolMessages());
        return TOOL_FILE_ERROR;
    }
    TranslateWriter& w = t.writer;
    w.file_name = b->output_file;
    w.error_callback = b->error_callback;
    if (const int opened = open_output(t); opened != TOOL_OK) return opened;

    LogScanParms p{};
    const uint8_t o2 = t.since(kV6020, b->options2);
    const uint8_t o3 = t.since(kV6020, b->options3);
    const uint8_t o5 = t.since(kV8000, b->options5);
    w.single_stream = (o3 & DB_TRANSLATE_SINGLE_STREAM) != 0;
    w.verify = (o2 & DB_TRANSLATE_VERIFY) != 0;
    uint64_t start = 0, end = UINT64_MAX;
    bool ranged = false;
    if (t.version >= kV6020 && b->offset_range != nullptr) {
        LogScanParseRange(b->message_callback, b->offset_range, &start, &end);
        ranged = true;
    }
    const bool copies = !(o5 & DB_TRANSLATE_NO_PROGRESS);
    char restart[2 * sizeof kHeaderRule + kHeaderTextSize + 8];
    if (w.single_stream) {
        if (!header(t, TRANSLATE_MSG_SINGLE_STREAM, copies)) return write_failed(t);
        w.restart_header_length = header_bytes(TRANSLATE_MSG_SINGLE_STREAM, restart, sizeof restart);
        w.restart_header = restart;
    }
    if (w.verify && !header(t, TRANSLATE_MSG_VERIFY, copies)) return write_failed(t);
    if (const int taken = take_sources(t); taken != TOOL_OK) return taken;
    if ((o5 & DB_TRANSLATE_HEADER) && !header(t, TRANSLATE_MSG_HEADER, false)) return write_failed(t);
    const char* names = t.since(kV6030, b->table_name_list);
    if (names != nullptr) {
        w.table_filter = true;
        if (!w.startPending()) {
            ToolReportAllocFailure(256, b->error_callback);
            return TOOL_OUT_OF_MEMORY;
        }
    }
    fill_parms(t, &p);
    if (ranged) p.positioning_mode = 1;

    uint16_t opened = 0;
    LogScan* scan = LogScanOpen(&p, &opened);
    if (scan == nullptr) return opened != 0 ? opened : TOOL_FAILED;
    int status = LogScanSetPosition(scan, &start);
    if (status != 0) return LogScanClose(scan, status, 1);
    status = LogScanRun(scan, 0, &start, &end);
    return LogScanClose(scan, status, 1);
}

}  // namespace

extern "C" int DBTranslateLog(const DBTranslateLogParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    if (ToolVersionGate(block->version, block->error_callback) != 0) return TOOL_FAILED;
    Translation t;
    t.b = block;
    t.version = block->version;
    int status = translate(t);
    // Whatever is still buffered goes out now: a failed last write fails
    // the translation as any other.
    if (t.output_open && !t.writer.out.close() && status == TOOL_OK) status = write_failed(t);
    if (t.output_open && status != TOOL_OK) (void)DeleteFileOnce(block->output_file, block->error_callback, 1);
    return status;
}
