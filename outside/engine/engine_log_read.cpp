// The online log read through backup requests (engine_log_read.h).
#include "outside/engine/engine_log_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_backup.h"
#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_txlog.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

namespace {

// Answers the backup commands that concern the transaction log and leaves the others to the
// caller. Code 100 reports the log's header fields and notes its start offset for the connection;
// 101 and 105 then fetch single pages, and 103 drops the note. The header is read from disk again
// for each request, so a log whose start has changed since the note is reported as gone. The
// return value says whether the command was answered here, while *ok says whether writing the
// answer worked.
constexpr uint16_t kFileLog = 0xFFFE;
const a_engine_error_kind kNoPage = {100, "02000", "No log page %s"};
const a_engine_error_kind kGone = {101, "02000", "The transaction log %s is no longer available"};
const a_engine_error_kind kGone244 = {-244, "WT244", "The transaction log %s is no longer available"};
const a_engine_error_kind kAltRefused = {-242, "WT242", "The alternative read of page %s is refused"};
const a_engine_error_kind kNoLog = {-243, "WT243", "The database has no transaction log%s"};

// Each connection's read: the log's start offset when it began.
struct a_read {
    const void* conn = nullptr;
    uint64_t start = 0;
};
a_read g_reads[64];
// One flag for the whole process: the alternative text goes out once, not once per connection.
bool g_alt_text_sent = false;

// Finds the connection's slot, or with make claims the first free one; null when the table is
// full. A null conn would match a free slot, but the two reply functions fail on the missing log
// path before they ask.
a_read* read_of(const void* conn, bool make) {
    a_read* free_slot = nullptr;
    for (a_read& r : g_reads) {
        if (r.conn == conn) return &r;
        if (r.conn == nullptr && free_slot == nullptr) free_slot = &r;
    }
    if (make && free_slot != nullptr) free_slot->conn = conn;
    return make ? free_slot : nullptr;
}

// Little-endian: bytes 10 02 followed by six zeros (hex) give 0x0210, which is 528.
uint64_t u64_at(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The log's header fields as they lie on disk.
struct a_log_header {
    bool ok = false;
    uint32_t page_size = 0;
    uint16_t agent = 0;
    uint64_t start = 0, transfer = 0, replication = 0, sync = 0, transfer2 = 0;
    uint64_t pages = 0;
};

a_log_header header_of(const char* path) {
    a_log_header h;
    uint8_t b[512];
    const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return h;
    struct stat st;
    // A file shorter than 512 bytes is no log. Byte 26 is the page size's power of two, checked
    // before the shift: 9 to 16 means 512 to 65536 bytes.
    if (pread(fd, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b) && fstat(fd, &st) == 0 && b[26] >= 9 &&
        b[26] <= 16) {
        h.ok = true;
        h.page_size = 1u << b[26];
        h.agent = static_cast<uint16_t>(b[180] | b[181] << 8);
        h.start = u64_at(b + 182);
        h.transfer = u64_at(b + 172);
        h.replication = u64_at(b + 190);
        h.sync = u64_at(b + 212);
        h.transfer2 = u64_at(b + 352);
        // A partial page at the end is not counted: 10000 bytes at 4096 a page give 2 pages,
        // numbers 0 and 1.
        h.pages = static_cast<uint64_t>(st.st_size) / h.page_size;
    }
    close(fd);
    return h;
}

// Eight little-endian bytes, then the slot number as the ninth.
bool value64(c_engine_answer* a, uint8_t slot, uint64_t v) {
    uint8_t b[9];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    b[8] = slot;
    return a->item(kReplyValue64, b, sizeof b);
}

uint8_t value_tag(uint8_t desc) {
    const uint8_t t = engine_value_tag(desc);
    return t != 0 ? t : static_cast<uint8_t>(kItemVarValue);
}

const char* log_path(const a_engine_request& r) {
    return r.conn != nullptr ? engine_txlog_path(r.conn->database) : nullptr;
}

// Sent after an error so that the reply keeps the four-item shape of a successful page read.
bool empty_read(const a_engine_backup_cmd& cmd, c_engine_answer* a) {
    return a->item(kItemNull, nullptr, 0) && a->item(kItemEnd, nullptr, 0) &&
           a->item(value_tag(cmd.desc[1]), nullptr, 0) && a->item(kItemEnd, nullptr, 0);
}

bool page_reply(const a_engine_request& r, const a_engine_backup_cmd& cmd, c_engine_answer* a) {
    const char* path = log_path(r);
    const a_log_header h = header_of(path);
    char what[32];
    ut_snprintf(what, sizeof what, "%u", cmd.value);
    if (!h.ok) return a->fail(kNoLog, "") && empty_read(cmd, a);
    const a_read* read = read_of(r.conn, false);
    // Checked before the page number, which means nothing in another log. Without a noted start
    // the check is skipped.
    if (read != nullptr && read->start != h.start) {
        return a->fail(r.config->txlog.gone_244 ? kGone244 : kGone, path) && empty_read(cmd, a);
    }
    if (cmd.code == 105 && r.config->txlog.alt_refuse) return a->fail(kAltRefused, what) && empty_read(cmd, a);
    if (cmd.value >= h.pages) return a->fail(kNoPage, what) && empty_read(cmd, a);
    uint8_t* page = static_cast<uint8_t*>(ut_try_alloc(h.page_size));
    if (page == nullptr) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    // A short read counts as no page. The cast comes before the multiplication, so page 1048576 at
    // 4096 bytes reaches offset 4294967296 instead of wrapping at 32 bits.
    const bool read_ok = fd >= 0 && pread(fd, page, h.page_size, static_cast<off_t>(cmd.value) * h.page_size) ==
                                        static_cast<ssize_t>(h.page_size);
    if (fd >= 0) close(fd);
    bool ok;
    if (!read_ok) {
        ok = a->fail(kNoPage, what) && empty_read(cmd, a);
    } else {
        const char* text = r.config->txlog.alt_text;
        const bool with_text = cmd.code == 105 && text[0] != '\0' && !g_alt_text_sent;
        // Set before sending, so a failed send uses up the text too.
        if (with_text) g_alt_text_sent = true;
        ok = (with_text ? a->item(value_tag(cmd.desc[0]), text, strlen(text)) : a->item(kItemNull, nullptr, 0)) &&
             a->item(kItemEnd, nullptr, 0) && a->item(value_tag(cmd.desc[1]), page, h.page_size) &&
             a->item(kItemEnd, nullptr, 0);
        a->value(7, 0);
    }
    ut_free(page);
    return ok;
}

bool info_reply(const a_engine_request& r, c_engine_answer* a) {
    const a_log_header h = header_of(log_path(r));
    // The header is written on failure as well, because engine_log_read reports it as done either
    // way.
    if (!h.ok) return a->fail(kNoLog, "") && a->header();
    a_read* read = read_of(r.conn, true);
    // A second begin on the same connection overwrites the old start; with a full table the answer
    // still goes out, but later page reads are not compared.
    if (read != nullptr) read->start = h.start;
    a->value(7, h.page_size);
    a->value(9, h.agent);
    return a->header() && value64(a, 12, h.start) && value64(a, 13, h.transfer) && value64(a, 14, h.replication) &&
           value64(a, 20, h.sync) && value64(a, 22, h.transfer2);
}

}  // namespace

bool engine_log_read(const a_engine_request& r, const a_engine_backup_cmd& cmd, c_engine_answer* a, bool* ok,
                     bool* header_done) {
    *ok = true;
    *header_done = false;
    if (cmd.control) return false;
    // With the online option off, code 100 falls through and is left to the caller.
    if (cmd.code == 100 && r.config->txlog.online) {
        *ok = info_reply(r, a);
        *header_done = true;
        return true;
    }
    if ((cmd.code == 101 || cmd.code == 105) && cmd.file == kFileLog) {
        *ok = page_reply(r, cmd, a);
        return true;
    }
    if (cmd.code == 103) {
        // Frees the slot for another connection; the command itself is still left to the caller.
        if (a_read* read = read_of(r.conn, false)) *read = a_read{};
        return false;
    }
    return false;
}
