// The replication message's header, bodies, names and ordering rules
// (msg_format.h).
#include "vostras/remote/msg_format.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "utils/ut_message_ids.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

// An empty field (n of 0) succeeds with the value 0, and on false the output is left untouched.
// Leading zeros cost nothing, so a field wider than 16 digits still reads as long as its value
// fits: "1F" gives 1 * 16 + 15 = 31.
bool MsgHexField(const char* text, size_t n, uint64_t* value) {
    if (n > 43) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) return false;
        if ((v >> 60) != 0) return false;  // a further digit would lose the top
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

// Reads 16 characters without asking how many there are, so the length must be checked before the
// call. Both halves go into locals first and the output changes only when both are good:
// "0000000100000010" gives 0x100000010.
bool MsgHexOffset(const char* text, uint64_t* value) {
    uint64_t high = 0;
    uint64_t low = 0;
    if (!MsgHexField(text, 8, &high) || !MsgHexField(text + 8, 8, &low)) return false;
    *value = (high << 32) | low;
    return true;
}

void MsgFormatHexOffset(uint64_t value, char out[17]) {
    // By hand: every commit writes one, and the halves are plain nibbles.
    static const char kDigits[] = "0123456789ABCDEF";
    // Filled from the last digit back, taking the low nibble each time, so small values come out
    // padded with zeros: 0x1F puts F at 15, 1 at 14 and 0 in the rest.
    for (int i = 15; i >= 0; --i) {
        out[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    out[16] = '\0';
}

void MsgWriteHeader(const MsgHeader& h, char out[MSG_HEADER_SIZE + 1]) {
    // The widths add up to 2 + 2 + 16 + 16 + 16 + 4 + 8 = 64, and MsgReadHeader reads the fields
    // at the positions they produce, so the two must change together. %0nX is only a minimum
    // width; each field's integer type keeps it from growing past its digits.
    snprintf(out, MSG_HEADER_SIZE + 1, "%02X%02X%08X%08X%08X%08X%08X%08X%04X%08X", unsigned{h.revision},
             unsigned{h.type}, static_cast<unsigned>(High(h.confirm)), static_cast<unsigned>(Low(h.confirm)),
             static_cast<unsigned>(High(h.previous)), static_cast<unsigned>(Low(h.previous)),
             static_cast<unsigned>(High(h.last)), static_cast<unsigned>(Low(h.last)), unsigned{h.serial},
             static_cast<unsigned>(h.resend_count));
}

MsgHeaderResult MsgReadHeader(const uint8_t* content, size_t length, MsgHeader* header,
                              ToolMessageCallback error_callback) {
    if (content == nullptr || length < MSG_HEADER_SIZE) return MSG_HEADER_BAD;
    const char* t = reinterpret_cast<const char*>(content);
    uint64_t revision = 0;
    uint64_t type = 0;
    uint64_t serial = 0;
    uint64_t resend = 0;
    MsgHeader h;
    // The offsets are the running sums of the widths in MsgWriteHeader: 0, 2, 4, 20, 36, 52 and
    // 56. They all lie inside the 64 characters checked above.
    if (!MsgHexField(t, 2, &revision) || !MsgHexField(t + 2, 2, &type) || !MsgHexOffset(t + 4, &h.confirm) ||
        !MsgHexOffset(t + 20, &h.previous) || !MsgHexOffset(t + 36, &h.last) || !MsgHexField(t + 52, 4, &serial) ||
        !MsgHexField(t + 56, 8, &resend)) {
        return MSG_HEADER_BAD;
    }
    h.revision = static_cast<uint8_t>(revision);
    h.type = static_cast<uint8_t>(type);
    h.serial = static_cast<uint16_t>(serial);
    h.resend_count = static_cast<uint32_t>(resend);
    if (h.confirm == 0) h.confirm = UINT64_MAX;
    *header = h;
    // The caller's header is already filled here, so the results for a bad revision and for
    // passing over still leave the fields readable; only MSG_HEADER_BAD leaves it untouched.
    // Revisions 0, 6 to 9 and anything above 10 are refused.
    if (!((h.revision >= 1 && h.revision <= 5) || h.revision == MSG_REVISION_COMPRESSED)) {
        ToolPrintMessage(error_callback, REMOTE_MSG_BAD_REVISION, static_cast<int32_t>(h.revision));
        return MSG_HEADER_BAD_REVISION;
    }
    // Judged after the revision, so a message with both an unknown revision and an unknown type is
    // reported rather than dropped silently.
    if (h.type < MSG_TYPE_WITH_COMMIT || h.type > MSG_TYPE_OOB) return MSG_HEADER_PASS_OVER;
    return MSG_HEADER_READ;
}

void MsgFormatReceived(uint64_t offset, char out[MSG_RECEIVED_BODY + 1]) { MsgFormatHexOffset(offset, out); }

// The length test comes first because MsgHexOffset reads 16 characters unconditionally.
bool MsgReadReceived(const char* body, size_t length, uint64_t* offset) {
    return length == MSG_RECEIVED_BODY && MsgHexOffset(body, offset);
}

// The count comes first, then the offset's halves: count 2 and offset 0x100000010 give
// "000000020000000100000010".
void MsgFormatResend(uint32_t count, uint64_t offset, char out[MSG_RESEND_BODY + 1]) {
    snprintf(out, MSG_RESEND_BODY + 1, "%08X%08X%08X", static_cast<unsigned>(count),
             static_cast<unsigned>(High(offset)), static_cast<unsigned>(Low(offset)));
}

bool MsgReadResend(const char* body, size_t length, uint32_t* count, uint64_t* offset) {
    uint64_t c = 0;
    uint64_t o = 0;
    if (length != MSG_RESEND_BODY || !MsgHexField(body, 8, &c) || !MsgHexOffset(body + 8, &o)) return false;
    *count = static_cast<uint32_t>(c);
    *offset = o;
    return true;
}

// On success the cursor moves past the terminator, so repeated calls walk the content; on 0 or -1
// it stays where it was. For "A00000003abc?" 13 bytes are left, n is 3, the '?' is found at index
// 12 and nothing remains.
int MsgNextRecord(const uint8_t** content, size_t* remaining, char* letter, const uint8_t** data,
                  uint32_t* length) {
    const uint8_t* p = *content;
    const size_t left = *remaining;
    if (left == 0) return 0;
    uint64_t n = 0;
    // The size test guards the read of the 8 digits. Eight digits cannot exceed 32 bits, so the
    // later cast of n loses nothing.
    if (left < 1 + 8 || !MsgHexField(reinterpret_cast<const char*>(p + 1), 8, &n)) return -1;
    // The length is checked against what is left before it is added to anything.
    if (n > left - (1 + 8) || left - (1 + 8) - n < 1 || p[1 + 8 + n] != MSG_OP_TERMINATOR) return -1;
    *letter = static_cast<char>(p[0]);
    *data = p + 1 + 8;
    *length = static_cast<uint32_t>(n);
    *content = p + 1 + 8 + n + 1;
    *remaining = left - (1 + 8 + n + 1);
    return 1;
}

void MsgFormatName(const MsgHeader& h, const LogOffsetFormat* format, char* out, size_t size) {
    char previous[LOG_OFFSET_TEXT_SIZE];
    char last[LOG_OFFSET_TEXT_SIZE];
    FormatLogOffset(h.previous, previous, format);
    FormatLogOffset(h.last, last, format);
    // A buffer shorter than MSG_NAME_SIZE may get a cut name, still terminated.
    snprintf(out, size, "%u-%s-%s-%u", static_cast<unsigned>(h.resend_count), previous, last,
             unsigned{h.serial});
}

// Compression wins over send_5002, and MsgRaiseRevision then leaves that revision alone.
uint8_t MsgOpeningRevision(bool compression, bool send_5002) {
    if (compression) return MSG_REVISION_COMPRESSED;
    return send_5002 ? MSG_REVISION_5002 : MSG_REVISION_PLAIN;
}

// The revision never goes down, so it ends at the highest one an operation needed: from 1, an 'E'
// gives 3, a 'P' then gives 4, and a later 'E' keeps 4.
uint8_t MsgRaiseRevision(uint8_t revision, char letter) {
    if (revision == MSG_REVISION_COMPRESSED) return revision;
    if (letter == MSG_OP_VALUE_ESCAPED && revision <= MSG_REVISION_PLAIN) return MSG_REVISION_ESCAPED_VALUE;
    if (letter == MSG_OP_ESCAPED_PIECE && revision <= MSG_REVISION_ESCAPED_VALUE) return MSG_REVISION_ESCAPED_PIECE;
    return revision;
}

uint8_t MsgChooseType(bool commit_or_resend, bool empty) {
    return commit_or_resend || empty ? MSG_TYPE_WITH_COMMIT : MSG_TYPE_NO_COMMIT;
}

// With q at previous 100, last 200, serial 0: b at previous 50 is before, at 100 with serial 1
// follows, at 200 with serial 0 follows, and at 200 with serial 1 is a gap. The resend count is
// not compared, so a resent copy is the same message.
MsgOrder MsgCompare(const MsgHeader& b, const MsgHeader& q) {
    if (q.previous > b.previous || (q.previous == b.previous && b.serial < q.serial)) return MsgOrder::before;
    // Tested ahead of follows: when q's last equals its previous and both serials are 0, b would
    // otherwise pass as its own successor.
    if (q.previous == b.previous && q.serial == b.serial) return MsgOrder::same;
    // In int: a serial of 0xFFFF has no successor, it must not wrap to 0.
    if ((b.previous == q.last && b.serial == 0) ||
        (b.previous == q.previous && int{b.serial} == int{q.serial} + 1)) {
        return MsgOrder::follows;
    }
    return MsgOrder::gap;
}

// An empty list is no chain. From applied offset 100, the messages (previous 100, last 200, serial
// 0), (100, 200, 1) and (200, 300, 0) are one; the type of the final message is not looked at.
bool MsgChainComplete(const MsgHeader* messages, size_t count, uint64_t applied) {
    if (count == 0 || messages[0].previous != applied || messages[0].serial != 0) return false;
    for (size_t i = 1; i < count; ++i) {
        if (MsgCompare(messages[i], messages[i - 1]) != MsgOrder::follows) return false;
    }
    return true;
}

int MsgReportLinkStatusArgs(ToolMessageCallback callback, int32_t id, int status, ut_msg_arg_list args) {
    // Indexed by status - 2, one entry for each status from 2 to 9. The return for statuses above
    // 9 keeps the index inside the table.
    static const int32_t kStatusIds[] = {REMOTE_MSG_STATUS_2, REMOTE_MSG_STATUS_3, REMOTE_MSG_STATUS_4,
                                         REMOTE_MSG_STATUS_5, REMOTE_MSG_STATUS_6, REMOTE_MSG_STATUS_7,
                                         REMOTE_MSG_OPERATION_UNTERMINATED, REMOTE_MSG_STATUS_9};
    if (status > 9) return 0;
    UTMsgCatalog* catalog = ToolMessages();
    char text[UT_MSG_TEXT_SIZE];
    // Without a catalogue or the id's text there is no line to extend, so the id is reported the
    // ordinary way, without the status text.
    if (catalog == nullptr || ut_msg_get_text(catalog, id, text, sizeof text) == 0) {
        return ToolPrintMessageArgs(callback, id, args);
    }
    char line[UT_MSG_TEXT_SIZE];
    const size_t used = ut_msg_format_va(line, sizeof line, text, args);
    if (status >= 2 && used + 1 < sizeof line) {
        char status_text[UT_MSG_TEXT_SIZE];
        if (ut_msg_get_text(catalog, kStatusIds[status - 2], status_text, sizeof status_text) != 0) {
            const std::string_view add[] = {" - ", status_text};
            size_t at = used;
            for (std::string_view part : add) {
                // Each part is cut to the room left before the terminator; once the line is full,
                // the remaining parts copy 0 bytes.
                const size_t n = std::min(part.size(), sizeof line - 1 - at);
                memcpy(line + at, part.data(), n);
                at += n;
            }
            line[at] = '\0';
        }
    }
    // The print call below gets only a finished line, so the id is recorded here.
    ToolSetLastMessageId(id);
    // The line passes the formatter once more, as every catalogue message does.
    return ToolPrintfArgs(callback, line, ut_msg_arg_list{nullptr, 0});
}
