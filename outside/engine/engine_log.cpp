// The item log (see engine_log.h).
#include "outside/engine/engine_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"

// Formats events as single text lines and appends them to one file. Each logging method builds its
// whole line in memory, newline included, and hands it to write_line, so a line reaches the file
// in one call. Until open has succeeded fd_ is negative and the methods return before formatting
// anything. When a step of building a line in a buffer fails, that line is dropped without a
// report.
c_engine_log::~c_engine_log() {
    if (fd_ >= 0) ut_close(fd_);
}

bool c_engine_log::open(const char* path) {
    fd_ = ut_open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    return fd_ >= 0;
}

void c_engine_log::write_line(const uint8_t* bytes, size_t n) {
    // O_APPEND and one write per line keep lines whole for a reader.
    if (fd_ >= 0) (void)ut_write_all(fd_, bytes, n);
}

void c_engine_log::line(const char* who, const char* format, ...) {
    if (fd_ < 0) return;
    char text[1024];
    const int head = ut_snprintf(text, sizeof text, "%s ", who);
    if (head < 0) return;
    va_list args;
    va_start(args, format);
    (void)ut_vsnprintf(text + head, sizeof text - (size_t)head - 1, format, args);
    va_end(args);
    const size_t n = strlen(text);
    text[n] = '\n';
    write_line(reinterpret_cast<const uint8_t*>(text), n + 1);
}

void c_engine_log::text(const char* who, const char* prefix, const char* value) {
    if (fd_ < 0) return;
    c_engine_buf out;
    // Only value is escaped; who and prefix go out as they are.
    if (out.append_text(who) && out.put_u8(' ') && out.append_text(prefix) &&
        engine_append_escaped(&out, reinterpret_cast<const uint8_t*>(value), strlen(value)) &&
        out.put_u8('\n'))
        write_line(out.data(), out.size());
}

void c_engine_log::item(const char* who, const a_engine_item& item) {
    if (fd_ < 0) return;
    char head[96];
    ut_snprintf(head, sizeof head, "%s %s tag=%u len=%zu data=", who,
                item.is_long ? "long" : "item", item.tag, item.length);
    c_engine_buf out;
    // len= keeps the full length when the data is cut: 70000 bytes log len=70000, the hex of the
    // first 65536, then "...".
    const size_t shown = item.length < kDataMax ? item.length : kDataMax;
    if (out.append_text(head) && engine_append_hex(&out, item.data, shown) &&
        (shown == item.length || out.append_text("...")) && out.put_u8('\n'))
        write_line(out.data(), out.size());
}

void c_engine_log::appconnect(const char* who, const a_engine_appconnect& rec) {
    if (fd_ < 0) return;
    char head[512];
    ut_snprintf(head, sizeof head,
                "%s appconnect length=%zu size=%u major=%u status=%u api=%u dbversion=%u "
                "dbminor=%u liveness=%d encryption=%u echo1=%u echo2=%u minor=%u maxpacket=%u "
                "flags=0x%x threshold=%u idle=%u build=%u patch=%u charset=",
                who, rec.length, rec.size, rec.major, rec.status, rec.api, rec.dbversion,
                rec.dbminor, rec.liveness, rec.encryption, rec.echo1, rec.echo2, rec.minor,
                rec.maxpacket, rec.flags, rec.threshold, rec.idle, rec.build, rec.patch);
    c_engine_buf out;
    // The limit of 31 lets a field without a NUL be read; both texts come from the client's
    // record, so they are escaped.
    if (out.append_text(head) &&
        engine_append_escaped(&out, rec.charset, strnlen((const char*)rec.charset, 31)) &&
        out.append_text(" language=") &&
        engine_append_escaped(&out, rec.language, strnlen((const char*)rec.language, 31)) &&
        out.put_u8('\n'))
        write_line(out.data(), out.size());
}
