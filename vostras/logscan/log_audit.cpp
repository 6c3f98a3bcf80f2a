// Audit records (op 41): the event's time written by the message catalogue's
// picture, then the kind's text built from its message ids. Every formatted
// text is cut at 255 bytes. Times out of their calendar ranges are corrupt:
// the month in particular is used less one, as an index.
#include <cstring>

#include "utils/ut_dtpicture.h"
#include "vostras/logscan/log_reader.h"
#include "vostras/tools_start.h"

namespace {

constexpr size_t kAuditText = 256;  // 255 bytes and the NUL

struct AuditText {
    char text[kAuditText] = {};
    uint16_t length = 0;
};

bool read_text(LogCursor* c, AuditText* out) {
    uint16_t n = 0;
    if (!c->u16(&n)) return false;
    // What does not fit the 255 bytes is read past.
    const uint16_t keep = n < kAuditText - 1 ? n : kAuditText - 1;
    if (!c->raw(out->text, keep) || !c->skip(n - keep)) return false;
    out->text[keep] = '\0';
    out->length = keep;
    return true;
}

// A text whose line breaks are followed by "--  ": as it is into the text,
// escaped into the dump.
void put_lines(LogCursor* c, LogAuditText* text, const AuditText& t) {
    char piece[2] = {};
    for (uint16_t i = 0; i < t.length; ++i) {
        piece[0] = t.text[i];
        if (t.text[i] == '\n') {
            c->put("\\n--  ");
            if (text) text->append("\n--  ", 5);
        } else {
            if (static_cast<uint8_t>(t.text[i]) < 0x20) c->putf("\\x%02x", static_cast<uint8_t>(t.text[i]));
            else c->put(piece);
            if (text) text->append(&t.text[i], 1);
        }
    }
}

void put_both(LogCursor* c, LogAuditText* text, const char* piece) {
    c->put(piece);
    if (text) text->append(piece, strlen(piece));
}

// Without a started library there is no catalogue: the texts stay empty.
template <typename... A>
void format_id(char* out, int32_t id, const A&... args) {
    out[0] = '\0';
    if (UTMsgCatalog* catalog = ToolMessages()) ut_msg_format_id(catalog, id, out, kAuditText, args...);
}

}  // namespace

void LogAuditText::append(const char* bytes, size_t n) {
    // The pieces are bounded so that the whole always fits; cut all the same.
    if (n > sizeof text - 1 - length) n = sizeof text - 1 - length;
    memcpy(text + length, bytes, n);
    length += static_cast<uint32_t>(n);
    text[length] = '\0';
}

bool LogReadAudit(LogCursor* c, LogAuditText* text) {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t micro = 0;
    uint16_t kind = 0;
    if (!c->u16(&year) || !c->u8(&month) || !c->u8(&day) || !c->u8(&hour) || !c->u8(&minute) ||
        !c->u8(&second) || !c->u32(&micro))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
        micro > 999999 || year > 9999)
        return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    if (!c->u16(&kind)) return false;
    ut_dt_record r;
    r.year = year;
    r.month = static_cast<uint8_t>(month - 1);
    r.day = day;
    r.hour = hour;
    r.minute = minute;
    r.second = second;
    r.microseconds = micro;
    char picture[kAuditText] = {};
    if (!ToolMessages() || ut_msg_get_text(ToolMessages(), TOOL_MSG_AUDIT_TIME_PICTURE, picture, sizeof picture) == 0)
        strcpy(picture, "yyyy-mm-dd hh:nn:ss.ssssss");
    char when[kAuditText] = {};
    const size_t n = ut_dt_format(&r, when, sizeof when - 1, picture, nullptr);
    when[n < sizeof when - 1 ? n : sizeof when - 1] = '\0';
    c->putf(" kind=%u text=", kind);
    put_both(c, text, when);
    put_both(c, text, " ");

    char out[kAuditText] = {};
    char part[kAuditText] = {};
    AuditText t1, t2, t3;
    uint8_t flag = 0;
    switch (kind) {
        case 0:
            if (!read_text(c, &t1)) return false;
            put_lines(c, text, t1);
            break;
        case 1:
        case 4:
            if (!c->u8(&flag)) return false;
            format_id(out, kind == 1 ? (flag ? LOG_MSG_AUDIT_ON : LOG_MSG_AUDIT_OFF)
                                     : (flag ? LOG_MSG_AUDIT_CHECK_PASSED : LOG_MSG_AUDIT_CHECK_FAILED));
            break;
        case 2:
        case 8:
        case 10:
            if (!read_text(c, &t1)) return false;
            format_id(out, kind == 2 ? LOG_MSG_AUDIT_LOGIN_FAILED
                                     : kind == 8 ? LOG_MSG_AUDIT_BACKUP : LOG_MSG_AUDIT_CONSOLE,
                      t1.text);
            break;
        case 3:
            if (!read_text(c, &t1)) return false;
            format_id(out, LOG_MSG_AUDIT_STATEMENT);
            put_both(c, text, out);
            c->put("\\n--  ");
            if (text) text->append("\n--  ", 5);
            put_lines(c, text, t1);
            out[0] = '\0';
            break;
        case 5: {
            // A text of length 0 is a missing one; its length is still there.
            if (!c->u8(&flag) || !read_text(c, &t1) || !read_text(c, &t2) || !read_text(c, &t3)) return false;
            format_id(part, flag ? LOG_MSG_AUDIT_SUCCEEDED : LOG_MSG_AUDIT_FAILED);
            if (t3.length) format_id(out, LOG_MSG_AUDIT_OBJECT3, t1.text, t2.text, t3.text, part);
            else if (t2.length) format_id(out, LOG_MSG_AUDIT_OBJECT2, t1.text, t2.text, part);
            else format_id(out, LOG_MSG_AUDIT_OBJECT1, t1.text, part);
            break;
        }
        case 6:
            if (!c->u8(&flag) || !read_text(c, &t1)) return false;
            format_id(part, flag ? TOOL_MSG_YES : TOOL_MSG_NO);
            format_id(out, LOG_MSG_AUDIT_AUTHORITY, t1.text, part);
            break;
        case 7: {
            if (!c->u8(&flag) || !read_text(c, &t1) || !read_text(c, &t2) || !read_text(c, &t3)) return false;
            char missing[kAuditText] = {};
            format_id(missing, LOG_MSG_AUDIT_NO_NAME);
            const char* second_text = t2.length ? t2.text : missing;
            const char* third_text = t3.length ? t3.text : "unknown";
            if (flag) format_id(out, LOG_MSG_AUDIT_CONNECTED, t1.text, second_text, third_text);
            else format_id(out, LOG_MSG_AUDIT_CONNECT_FAILED, second_text, third_text);
            break;
        }
        case 9:
            if (!c->u8(&flag) || !read_text(c, &t1)) return false;
            format_id(out, flag ? LOG_MSG_AUDIT_ACTION_OK : LOG_MSG_AUDIT_ACTION_FAILED, t1.text);
            break;
        default:
            return c->corrupt(TOOL_MSG_LOG_CORRUPT);
    }
    put_both(c, text, out);
    return true;
}
