// Backup requests (engine_handlers.h): a client reads the server's files
// block by block over its connection. Item 51 (8 bytes: value, file number,
// code, read flag) names the step; item 52 (9 bytes: two arguments and the
// code) carries control steps. Blocks are pages of the connection's
// database ("-zr-backup-block" sets another size). The files: number 0 the
// database's file, 1 to 12 the files "-zr-backup-file" names, 0xFFFF the
// file of "-zr-backup-other", 0xFFFE the transaction log (the database's
// own, or the file of "-zr-backup-log"). The log's end is the block after
// its last: it carries the end mark and the log's name; a read of that
// block by code 3 (a backup that renames or truncates the log) first
// restarts the database's log, and the name is then the old log's. The
// image steps serve the database file followed by the log. Every step is
// logged with its arguments; the steps the stand-in has no work for (end,
// file done, commands) are logged and answered with a plain header.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "outside/engine/engine_backup.h"

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_log_read.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_txlog.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

constexpr uint16_t kFileDatabase = 0;
constexpr uint16_t kFileLog = 0xFFFE;
constexpr uint16_t kFileOther = 0xFFFF;
constexpr int32_t kCodeNotFound = 100;
constexpr uint32_t kDefaultBlock = 4096;
constexpr uint32_t kEndMark = 1;

const a_engine_error_kind kNotFound = {kCodeNotFound, "02000", "No file %s"};
const a_engine_error_kind kReadFailed = {-602, "WL001", "Cannot read file '%s'"};
const a_engine_error_kind kLogWait = {-242, "WB242", "No more of the transaction log yet at block %s"};
const a_engine_error_kind kRepeat = {110, "01W10", "Read block %s again"};
const a_engine_error_kind kChanged = {-244, "WB244", "The database changed during the backup at block %s"};
const a_engine_error_kind kRestartFailed = {-602, "WL002", "The transaction log could not be restarted: %s"};

// What the faults have given so far (the server serves one request at a
// time).
uint32_t g_log_waits = 0;
uint32_t g_image_repeats = 0;
bool g_image_changed = false;

using e_step = e_engine_backup_step;

e_step step_of(uint8_t code) {
    switch (code) {
    case 1: case 51: return e_step::start;
    case 100: return e_step::info;
    case 2: return e_step::name;
    case 3: return e_step::read_database;
    case 6: return e_step::read_log;
    case 101: return e_step::read_header;
    case 52: case 53: return e_step::read_image;
    case 104: case 105: return e_step::nothing_to_read;
    case 4: case 5: case 54: case 103: return e_step::logged;
    default: return e_step::unknown;
    }
}

// How many description items follow item 51 for the step.
int descriptions_of(e_step s) {
    switch (s) {
    case e_step::name: return 1;
    case e_step::read_database: case e_step::read_log: case e_step::read_header: case e_step::read_image:
    case e_step::nothing_to_read: return 2;
    default: return 0;
    }
}

using a_backup_cmd = a_engine_backup_cmd;

// The operation item after the queued ones.
bool operation(const a_engine_request& r, a_engine_item* op, size_t* cursor) {
    *cursor = 0;
    a_engine_queued q;
    while (engine_cmd_next_queued(*r.message, cursor, &q)) {
    }
    return r.message->next(cursor, op);
}

}  // namespace

bool engine_backup_decode(const c_engine_message& message, a_engine_backup_cmd* cmd, char* why, size_t why_size) {
    a_engine_item op;
    size_t cursor = 0;
    a_engine_queued q;
    while (engine_cmd_next_queued(message, &cursor, &q)) {
    }
    if (!message.next(&cursor, &op) || (op.tag != kOpBackup && op.tag != kOpBackupControl)) {
        ut_snprintf(why, why_size, "no backup item");
        return false;
    }
    cmd->control = op.tag == kOpBackupControl;
    const size_t want = cmd->control ? kControlItemSize : kBackupItemSize;
    if (op.is_long || op.length != want) {
        ut_snprintf(why, why_size, "backup item %u has %zu bytes", op.tag, op.length);
        return false;
    }
    a_engine_reader in(op.data, op.length);
    if (cmd->control) {
        (void)(in.u32le(&cmd->value) && in.u32le(&cmd->second) && in.u8(&cmd->code));
        if (cmd->code != 102 && (cmd->code < 112 || cmd->code > 114)) {
            ut_snprintf(why, why_size, "backup control code %u", cmd->code);
            return false;
        }
    } else {
        (void)(in.u32le(&cmd->value) && in.u16le(&cmd->file) && in.u8(&cmd->code) && in.u8(&cmd->flag));
        cmd->step = step_of(cmd->code);
        if (cmd->step == e_step::unknown) {
            ut_snprintf(why, why_size, "backup code %u", cmd->code);
            return false;
        }
    }
    const int descriptions = cmd->control ? 0 : descriptions_of(cmd->step);
    for (int i = 0; i < descriptions; ++i) {
        a_engine_item d;
        const int n = message.next(&cursor, &d) ? engine_desc_data_length(d.tag) : -1;
        if (n < 0 || d.is_long || d.length != (size_t)n) {
            ut_snprintf(why, why_size, "backup code %u: description %d missing", cmd->code, i + 1);
            return false;
        }
        cmd->desc[i] = d.tag;
    }
    a_engine_item extra;
    if (message.next(&cursor, &extra)) {
        ut_snprintf(why, why_size, "backup code %u: item %u after the request", cmd->code, extra.tag);
        return false;
    }
    return true;
}

namespace {

// A file of the server with what a client is told of it.
struct a_served_file {
    const char* path = nullptr;
    bool exists = false;
    bool own_log = false;  // the database's transaction log (it can be restarted)
    uint64_t size = 0;
    uint64_t mtime = 0;
};

// The connection's database, else the first one that runs.
const a_engine_database* database_of(const a_engine_request& r) {
    if (r.conn != nullptr && r.conn->database != nullptr && r.conn->database->real[0] != '\0')
        return r.conn->database;
    c_engine_databases& dbs = r.state->databases();
    return dbs.count() != 0 && !dbs.at(0).stopped ? &dbs.at(0) : nullptr;
}

uint32_t block_of(const a_engine_request& r) {
    if (r.config->backup.block != 0) return r.config->backup.block;
    const a_engine_database* db = database_of(r);
    return db != nullptr && db->props.page_size != 0 ? db->props.page_size : kDefaultBlock;
}

a_served_file served(const a_engine_request& r, uint16_t number) {
    const a_engine_backup_config& cfg = r.config->backup;
    const a_engine_database* db = database_of(r);
    a_served_file f;
    if (number == kFileDatabase) {
        if (db != nullptr) f.path = db->real;
    } else if (number >= 1 && number <= cfg.further_count) {
        f.path = cfg.further[number - 1];
    } else if (number == kFileOther) {
        if (cfg.other[0] != '\0') f.path = cfg.other;
    } else if (number == kFileLog && cfg.log[0] != '\0') {
        f.path = cfg.log;
    } else if (number == kFileLog && db != nullptr) {
        // Every op of the log on disk first.
        f.path = engine_txlog_path(db);
        f.own_log = f.path != nullptr;
    }
    struct stat st;
    if (f.path != nullptr && stat(f.path, &st) == 0 && S_ISREG(st.st_mode)) {
        f.exists = true;
        f.size = (uint64_t)st.st_size;
        f.mtime = (uint64_t)st.st_mtime;
    }
    return f;
}

uint64_t pages(uint64_t size, uint32_t block) { return (size + block - 1) / block; }

bool value64(c_engine_answer* a, uint8_t slot, uint64_t v) {
    uint8_t b[9];
    for (int i = 0; i < 8; ++i) b[i] = (uint8_t)(v >> (8 * i));
    b[8] = slot;
    return a->item(kReplyValue64, b, sizeof b);
}

// The value of a description tag (107 for one without a value form).
uint8_t value_tag(uint8_t desc) {
    const uint8_t t = engine_value_tag(desc);
    return t != 0 ? t : static_cast<uint8_t>(kItemVarValue);
}

// Up to `count` bytes of the file from `at` into the buffer: the bytes read
// (fewer at the file's end), or -1 with errno.
ssize_t read_at(const char* path, uint64_t at, size_t count, uint8_t* out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, out + done, count - done, (off_t)(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    return (ssize_t)done;
}

// A read answered without data: the record, a NULL name, an empty value.
bool empty_read(const a_backup_cmd& cmd, c_engine_answer* a, const a_engine_error_kind& kind, uint64_t index) {
    char what[48];
    ut_snprintf(what, sizeof what, "%u:%llu", cmd.file, (unsigned long long)index);
    return a->fail(kind, what) && a->item(kItemNull, nullptr, 0) && a->item(kItemEnd, nullptr, 0) &&
           a->item(value_tag(cmd.desc[1]), nullptr, 0) && a->item(kItemEnd, nullptr, 0);
}

// The two values of a read (the name, or NULL; then the data) and value 7.
bool data_reply(const a_backup_cmd& cmd, c_engine_answer* a, const char* name, const uint8_t* data, size_t n,
                uint32_t mark) {
    a->value(7, mark);
    return (name != nullptr ? a->item(value_tag(cmd.desc[0]), name, strlen(name)) : a->item(kItemNull, nullptr, 0)) &&
           a->item(kItemEnd, nullptr, 0) && a->item(value_tag(cmd.desc[1]), data, n) && a->item(kItemEnd, nullptr, 0);
}

// The end of the log: the block after its last, with the end mark and the
// log's name. Code 3 (a backup that renames or truncates the log) restarts
// the database's log there; the name is then the old log's.
bool log_end_reply(const a_engine_request& r, const a_backup_cmd& cmd, const a_served_file& f, c_engine_answer* a) {
    if (cmd.step == e_step::read_log && g_log_waits < r.config->backup.log_waits) {
        ++g_log_waits;
        return empty_read(cmd, a, kLogWait, cmd.value);
    }
    char old[PATH_MAX];
    ut_str_copy(old, sizeof old, f.path, nullptr, nullptr);
    if (cmd.step == e_step::read_database && f.own_log) {
        char why[PATH_MAX + 64];
        if (!engine_txlog_restart(database_of(r), false, old, sizeof old, why, sizeof why))
            return empty_read(cmd, a, kRestartFailed, cmd.value);
    }
    return data_reply(cmd, a, old, nullptr, 0, kEndMark);
}

// A fault switch that applies to this read: true when it decided the reply
// (*closed when the connection is to close without one).
bool fault_reply(const a_engine_request& r, const a_backup_cmd& cmd, c_engine_answer* a, bool* ok, bool* closed) {
    const a_engine_backup_config& cfg = r.config->backup;
    if (cfg.close_set && cmd.file == cfg.close_file && cmd.value == cfg.close_block) {
        r.log->line(r.who, "backup fault close file=%u block=%u", cmd.file, cmd.value);
        *closed = true;
        return true;
    }
    if (cfg.code_set && cmd.file == cfg.code_file && cmd.value == cfg.code_block) {
        const a_engine_error_kind kind = {cfg.code, cfg.code < 0 ? "HY000" : "01000", "Backup fault at %s"};
        *ok = empty_read(cmd, a, kind, cmd.value);
        return true;
    }
    return false;
}

// The image (52, 53): the database file followed by the log, as one run of
// bytes cut into blocks; 100 past its end.
bool image_reply(const a_engine_request& r, const a_backup_cmd& cmd, c_engine_answer* a) {
    const a_engine_backup_config& cfg = r.config->backup;
    if (g_image_repeats < cfg.image_repeats) {
        ++g_image_repeats;
        return empty_read(cmd, a, kRepeat, cmd.value);
    }
    if (!g_image_changed && cfg.image_changed >= 0 && cmd.value == (uint64_t)cfg.image_changed) {
        g_image_changed = true;
        return empty_read(cmd, a, kChanged, cmd.value);
    }
    const uint32_t block = block_of(r);
    const a_served_file db = served(r, kFileDatabase);
    const a_served_file log = served(r, kFileLog);
    const uint64_t db_size = db.exists ? db.size : 0;
    const uint64_t total = db_size + (log.exists ? log.size : 0);
    const uint64_t at = (uint64_t)cmd.value * block;
    if (!db.exists || at >= total) return empty_read(cmd, a, kNotFound, cmd.value);
    const size_t n = (size_t)(total - at < block ? total - at : block);
    uint8_t* data = static_cast<uint8_t*>(ut_try_alloc(n));
    if (data == nullptr) return false;
    size_t done = 0;
    bool read_ok = true;
    if (at < db_size) {
        const size_t part = (size_t)(db_size - at < n ? db_size - at : n);
        read_ok = read_at(db.path, at, part, data) == (ssize_t)part;
        done = part;
    }
    if (read_ok && done < n) read_ok = read_at(log.path, at + done - db_size, n - done, data + done) == (ssize_t)(n - done);
    const bool ok = read_ok ? data_reply(cmd, a, nullptr, data, n, 0) : empty_read(cmd, a, kReadFailed, cmd.value);
    ut_free(data);
    return ok;
}

bool read_reply(const a_engine_request& r, const a_backup_cmd& cmd, c_engine_answer* a) {
    if (cmd.step == e_step::read_image) return image_reply(r, cmd, a);
    const uint32_t block = block_of(r);
    const uint64_t index = cmd.step == e_step::read_header ? 0 : cmd.value;
    const a_served_file f = served(r, cmd.file);
    const bool is_log = cmd.file == kFileLog;
    if (cmd.step == e_step::nothing_to_read || (cmd.step == e_step::read_log && !is_log) || !f.exists)
        return empty_read(cmd, a, kNotFound, index);
    if (is_log && cmd.step != e_step::read_header && index * block >= f.size) return log_end_reply(r, cmd, f, a);
    if (index >= pages(f.size, block)) return empty_read(cmd, a, kNotFound, index);
    uint8_t* data = static_cast<uint8_t*>(ut_try_alloc(block));
    if (data == nullptr) return false;
    const ssize_t n = read_at(f.path, index * block, block, data);
    const bool ok = n < 0 ? empty_read(cmd, a, kReadFailed, index) : data_reply(cmd, a, nullptr, data, (size_t)n, 0);
    ut_free(data);
    return ok;
}

bool name_reply(const a_engine_request& r, const a_backup_cmd& cmd, c_engine_answer* a) {
    const a_served_file f = served(r, cmd.file);
    if (!f.exists) {
        char what[16];
        ut_snprintf(what, sizeof what, "%u", cmd.file);
        return a->fail(kNotFound, what) && a->item(kItemNull, nullptr, 0) && a->item(kItemEnd, nullptr, 0);
    }
    a->value(8, (uint32_t)pages(f.size, block_of(r)));
    a->value(10, (uint32_t)f.mtime);
    return a->item(value_tag(cmd.desc[0]), f.path, strlen(f.path)) && a->item(kItemEnd, nullptr, 0);
}

// 32-bit: 7 the block size, 9 the database files, 11 the database's
// pages; 64-bit: 12 its bytes, 13 its modification time, 14 its pages, and
// with a log 20 the log's pages and 22 its bytes. The 64-bit values go
// right after the header, ahead of the 32-bit ones.
bool info_reply(const a_engine_request& r, c_engine_answer* a) {
    const uint32_t block = block_of(r);
    const a_served_file db = served(r, kFileDatabase);
    const a_served_file log = served(r, kFileLog);
    uint32_t files = db.exists ? 1 : 0;
    for (size_t i = 0; i < r.config->backup.further_count; ++i) files += served(r, (uint16_t)(i + 1)).exists ? 1 : 0;
    a->value(7, block);
    a->value(9, files);
    a->value(11, (uint32_t)pages(db.size, block));
    bool ok = a->header() && value64(a, 12, db.size) && value64(a, 13, db.mtime) && value64(a, 14, pages(db.size, block));
    if (ok && log.exists) ok = value64(a, 20, pages(log.size, block)) && value64(a, 22, log.size);
    return ok;
}

bool backup(const a_engine_request& r, c_engine_reply* reply) {
    a_backup_cmd cmd;
    char why[128] = "";
    if (!engine_backup_decode(*r.message, &cmd, why, sizeof why)) {
        c_engine_answer* a = engine_new_answer(r, kOpIdMalformed);
        r.log->text(r.who, "malformed ", why);
        const bool ok = a->fail(kErrMalformed, why) && a->header() && a->values() && a->finish(false, reply);
        delete a;
        return ok;
    }
    if (cmd.control) {
        r.log->line(r.who, "backup control code=%u first=%u second=%u", cmd.code, cmd.value, cmd.second);
        // The first argument is the offset's low word.
        const uint64_t offset = static_cast<uint64_t>(cmd.second) << 32 | cmd.value;
        if (engine_txlog_control(r.conn->database, cmd.code, offset))
            r.log->line(r.who, "log control op=%u offset=%llu", cmd.code, static_cast<unsigned long long>(offset));
    }
    else
        r.log->line(r.who, "backup code=%u file=%u value=%u flag=%u", cmd.code, cmd.file, cmd.value, cmd.flag);
    c_engine_answer* a = engine_new_answer(r, kOpIdBackup);
    bool ok = true;
    bool log_header_done = false;
    if (engine_log_read(r, cmd, a, &ok, &log_header_done)) {
        ok = ok && (log_header_done || a->header()) && a->values() && a->finish(false, reply);
        delete a;
        return ok;
    }
    bool closed = false;
    switch (cmd.control ? e_step::logged : cmd.step) {
    case e_step::start: a->value(7, block_of(r)); break;
    case e_step::info: ok = info_reply(r, a); break;
    case e_step::name: ok = name_reply(r, cmd, a); break;
    case e_step::read_database:
    case e_step::read_log:
    case e_step::read_header:
    case e_step::read_image:
    case e_step::nothing_to_read:
        if (!fault_reply(r, cmd, a, &ok, &closed)) ok = read_reply(r, cmd, a);
        break;
    default: break;
    }
    if (closed) {
        delete a;
        return reply->close();
    }
    const bool header_done = !cmd.control && cmd.step == e_step::info;
    ok = ok && (header_done || a->header()) && a->values() && a->finish(false, reply);
    delete a;
    return ok;
}

const a_engine_handler kBackup = {kOpBackup, "backup", backup, true};

}  // namespace

const a_engine_handler* engine_backup_handler(const a_engine_request& request) {
    a_engine_item op;
    size_t cursor = 0;
    if (request.conn == nullptr || !request.conn->connected || !operation(request, &op, &cursor)) return nullptr;
    return op.tag == kOpBackup || op.tag == kOpBackupControl ? &kBackup : nullptr;
}

namespace {

bool number(const char* text, int64_t low, int64_t high, int64_t* out, const char** end = nullptr) {
    char* stop = nullptr;
    errno = 0;
    const long long v = strtoll(text, &stop, 10);
    if (stop == text || errno != 0 || v < low || v > high || (end == nullptr && *stop != '\0')) return false;
    if (end != nullptr) *end = stop;
    *out = v;
    return true;
}

// "<file>:<block>" (a file number from -2 to 65535, as the client sends it)
// and, with `code`, ":<code>".
bool file_block(const char* text, uint16_t* file, uint32_t* block, int32_t* code) {
    int64_t f = 0, b = 0, c = 0;
    const char* at = nullptr;
    if (!number(text, -2, 65535, &f, &at) || *at != ':') return false;
    if (!number(at + 1, 0, UINT32_MAX, &b, code != nullptr ? &at : nullptr)) return false;
    if (code != nullptr && (*at != ':' || !number(at + 1, INT32_MIN, INT32_MAX, &c))) return false;
    *file = (uint16_t)f;
    *block = (uint32_t)b;
    if (code != nullptr) *code = (int32_t)c;
    return true;
}

bool copy_path(const char* value, char* out, size_t size) {
    const size_t n = strlen(value);
    if (n == 0 || n >= size) return false;
    memcpy(out, value, n + 1);
    return true;
}

}  // namespace

int engine_backup_option(const char* arg, const char* value, a_engine_backup_config* cfg, char* error,
                         size_t error_size) {
    static const char* const kSwitches[] = {"-zr-backup-log", "-zr-backup-block", "-zr-backup-file",
                                            "-zr-backup-other", "-zr-backup-fault"};
    bool known = false;
    for (const char* k : kSwitches) known = known || strcmp(arg, k) == 0;
    if (!known) return 0;
    auto bad = [&]() {
        ut_snprintf(error, error_size, "bad %s %s", arg, value != nullptr ? value : "(no value)");
        return -1;
    };
    if (value == nullptr) return bad();
    int64_t n = 0;
    if (strcmp(arg, "-zr-backup-log") == 0) {
        if (!copy_path(value, cfg->log, sizeof cfg->log)) return bad();
    } else if (strcmp(arg, "-zr-backup-block") == 0) {
        if (!number(value, 512, 1 << 20, &n)) return bad();
        cfg->block = (uint32_t)n;
    } else if (strcmp(arg, "-zr-backup-file") == 0) {
        if (cfg->further_count == kEngineBackupFurtherFiles ||
            !copy_path(value, cfg->further[cfg->further_count], sizeof cfg->further[0]))
            return bad();
        ++cfg->further_count;
    } else if (strcmp(arg, "-zr-backup-other") == 0) {
        if (!copy_path(value, cfg->other, sizeof cfg->other)) return bad();
    } else if (strncmp(value, "log-wait=", 9) == 0) {
        if (!number(value + 9, 0, UINT32_MAX, &n)) return bad();
        cfg->log_waits = (uint32_t)n;
    } else if (strncmp(value, "image-repeat=", 13) == 0) {
        if (!number(value + 13, 0, UINT32_MAX, &n)) return bad();
        cfg->image_repeats = (uint32_t)n;
    } else if (strncmp(value, "image-changed=", 14) == 0) {
        if (!number(value + 14, 0, UINT32_MAX, &n)) return bad();
        cfg->image_changed = n;
    } else if (strncmp(value, "code=", 5) == 0) {
        if (!file_block(value + 5, &cfg->code_file, &cfg->code_block, &cfg->code)) return bad();
        cfg->code_set = true;
    } else if (strncmp(value, "close=", 6) == 0) {
        if (!file_block(value + 6, &cfg->close_file, &cfg->close_block, nullptr)) return bad();
        cfg->close_set = true;
    } else {
        return bad();
    }
    return 2;
}
