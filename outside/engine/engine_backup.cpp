// Backup requests (engine_handlers.h): a client reads the server's files
// block by block over its connection. Item 51 (8 bytes: value, file number,
// code, read flag) names the step; item 52 (9 bytes: two arguments and the
// code) carries control steps. The files are the first database's file
// (number 0, and the whole image of the image steps) and the transaction
// log that "-zr-backup-log" names (number 0xFFFE). Every step is logged
// with its arguments; the steps the stand-in has no work for (end, file
// done, commands, control) are logged and answered with a plain header.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outside/engine/engine_backup.h"

#include "outside/engine/engine_answer.h"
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
constexpr int32_t kCodeNotFound = 100;

const a_engine_error_kind kNotFound = {kCodeNotFound, "02000", "No file %s"};
const a_engine_error_kind kReadFailed = {-602, "WL001", "Cannot read file '%s'"};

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
    uint64_t size = 0;
    uint64_t mtime = 0;
};

a_served_file served(const a_engine_request& r, uint16_t number) {
    a_served_file f;
    if (number == kFileDatabase) {
        c_engine_databases& dbs = r.state->databases();
        if (dbs.count() != 0 && !dbs.at(0).stopped) f.path = dbs.at(0).real;
    } else if (number == kFileLog && r.config->backup_log[0] != '\0') {
        f.path = r.config->backup_log;
    } else if (number == kFileLog) {
        // Without a log of the test's making: the first database's own.
        c_engine_databases& dbs = r.state->databases();
        if (dbs.count() != 0 && !dbs.at(0).stopped) f.path = engine_txlog_path(&dbs.at(0));
    }
    struct stat st;
    if (f.path != nullptr && stat(f.path, &st) == 0 && S_ISREG(st.st_mode)) {
        f.exists = true;
        f.size = (uint64_t)st.st_size;
        f.mtime = (uint64_t)st.st_mtime;
    }
    return f;
}

uint64_t pages(const a_served_file& f, uint32_t block) { return (f.size + block - 1) / block; }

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

// Block `index` of the file into the buffer: the bytes read (short at the
// file's end), or -1 with errno.
ssize_t read_block(const char* path, uint64_t index, uint32_t block, uint8_t* out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    const off_t at = (off_t)(index * block);
    while (done < block) {
        const ssize_t n = pread(fd, out + done, block - done, at + (off_t)done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fd);
    return (ssize_t)done;
}

// The two values of a read reply (the name, then the data) and value 7.
bool read_reply(const a_engine_request& r, const a_backup_cmd& cmd, c_engine_answer* a) {
    const uint32_t block = r.config->backup_block;
    uint16_t number = cmd.file;
    uint64_t index = cmd.value;
    if (cmd.step == e_step::read_image) number = kFileDatabase;
    if (cmd.step == e_step::read_header) index = 0;
    const a_served_file f = served(r, number);
    const bool wrong_file = (cmd.step == e_step::read_database && number != kFileDatabase) ||
                            (cmd.step == e_step::read_log && number != kFileLog);
    const bool is_log = cmd.step == e_step::read_log;
    const bool past_end = is_log ? index * block > f.size : index >= pages(f, block);
    if (cmd.step == e_step::nothing_to_read || wrong_file || !f.exists || past_end) {
        char what[32];
        ut_snprintf(what, sizeof what, "%u block %llu", cmd.file, (unsigned long long)index);
        return a->fail(kNotFound, what) && a->item(kItemNull, nullptr, 0) && a->item(kItemEnd, nullptr, 0) &&
               a->item(value_tag(cmd.desc[1]), nullptr, 0) && a->item(kItemEnd, nullptr, 0);
    }
    uint8_t* data = static_cast<uint8_t*>(ut_try_alloc(block));
    if (data == nullptr) return false;
    const ssize_t n = read_block(f.path, index, block, data);
    bool ok = true;
    if (n < 0) {
        ok = a->fail(kReadFailed, f.path) && a->item(kItemNull, nullptr, 0) && a->item(kItemEnd, nullptr, 0) &&
             a->item(value_tag(cmd.desc[1]), nullptr, 0);
    } else {
        // The log's last block carries the log's name and the end mark.
        const bool log_end = is_log && (index + 1) * block >= f.size;
        ok = (log_end ? a->item(value_tag(cmd.desc[0]), f.path, strlen(f.path)) : a->item(kItemNull, nullptr, 0)) &&
             a->item(kItemEnd, nullptr, 0) && a->item(value_tag(cmd.desc[1]), data, (size_t)n);
        a->value(7, log_end ? 1 : 0);
    }
    ut_free(data);
    return ok && a->item(kItemEnd, nullptr, 0);
}

bool name_reply(const a_engine_request& r, const a_backup_cmd& cmd, c_engine_answer* a) {
    const a_served_file f = served(r, cmd.file);
    if (!f.exists || (cmd.file != kFileDatabase && cmd.file != kFileLog)) {
        char what[16];
        ut_snprintf(what, sizeof what, "%u", cmd.file);
        return a->fail(kNotFound, what) && a->item(kItemNull, nullptr, 0) && a->item(kItemEnd, nullptr, 0);
    }
    a->value(8, (uint32_t)pages(f, r.config->backup_block));
    a->value(10, (uint32_t)f.mtime);
    return a->item(value_tag(cmd.desc[0]), f.path, strlen(f.path)) && a->item(kItemEnd, nullptr, 0);
}

// 32-bit: 7 the block size, 9 the database files, 11 the database's
// pages; 64-bit: 12 its bytes, 13 its modification time, 14 its pages, and
// with a log 20 the log's pages and 22 its bytes. The 64-bit values go
// right after the header, ahead of the 32-bit ones.
bool info_reply(const a_engine_request& r, c_engine_answer* a) {
    const uint32_t block = r.config->backup_block;
    const a_served_file db = served(r, kFileDatabase);
    const a_served_file log = served(r, kFileLog);
    a->value(7, block);
    a->value(9, db.exists ? 1 : 0);
    a->value(11, (uint32_t)pages(db, block));
    bool ok = a->header() && value64(a, 12, db.size) && value64(a, 13, db.mtime) && value64(a, 14, pages(db, block));
    if (ok && log.exists) ok = value64(a, 20, pages(log, block)) && value64(a, 22, log.size);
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
    switch (cmd.control ? e_step::logged : cmd.step) {
    case e_step::start: a->value(7, r.config->backup_block); break;
    case e_step::info: ok = info_reply(r, a); break;
    case e_step::name: ok = name_reply(r, cmd, a); break;
    case e_step::read_database:
    case e_step::read_log:
    case e_step::read_header:
    case e_step::read_image:
    case e_step::nothing_to_read: ok = read_reply(r, cmd, a); break;
    default: break;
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
