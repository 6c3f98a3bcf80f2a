// The replication message's layout: the 64-character header (hexadecimal,
// fixed widths, 64-bit offsets as two 32-bit halves, high first), the
// operation letters, the records of out-of-band messages, the RECEIVED and
// RESEND bodies, message names, the revision and type rules and how the
// messages of one sender are ordered into chains. The builder
// (msg_builder.h) writes by these rules and the tokenizer (msg_tokenizer.h)
// splits contents by them; every reader of messages asks this file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_msg.h"
#include "vostra9.h"
#include "vostras/remote/msg_codec.h"
#include "vostras/tool_text.h"

// Message types.
constexpr uint8_t MSG_TYPE_BAD = 0;
constexpr uint8_t MSG_TYPE_WITH_COMMIT = 1;
constexpr uint8_t MSG_TYPE_NO_COMMIT = 2;
constexpr uint8_t MSG_TYPE_OOB = 3;

// Revisions: 1 and 2 by Send_5002 (on, off), 3 and 4 raised by escaped
// values and pieces, 10 for compressed contents.
constexpr uint8_t MSG_REVISION_5002 = 1;
constexpr uint8_t MSG_REVISION_PLAIN = 2;
constexpr uint8_t MSG_REVISION_ESCAPED_VALUE = 3;
constexpr uint8_t MSG_REVISION_ESCAPED_PIECE = 4;
constexpr uint8_t MSG_REVISION_COMPRESSED = 10;

// The USER body's longest publisher name.
constexpr size_t MSG_USER_NAME_MAX = 128;

// Operation letters.
constexpr char MSG_OP_USER = 'U';
constexpr char MSG_OP_SQL = 'S';
constexpr char MSG_OP_OPEN = 'O';
constexpr char MSG_OP_VALUE = 'V';
constexpr char MSG_OP_VALUE_ESCAPED = 'E';
constexpr char MSG_OP_NULL = 'N';
constexpr char MSG_OP_ESCAPED_PIECE = 'P';
constexpr char MSG_OP_BLOB_DONE = 'D';
constexpr char MSG_OP_CLOSE = 'C';
constexpr char MSG_OP_RECEIVED = 'R';
constexpr char MSG_OP_COMMIT = 'M';
constexpr char MSG_OP_RESEND = 'T';
constexpr char MSG_OP_TERMINATOR = '?';
// Out-of-band record letters.
constexpr char MSG_OOB_USER_PATH = 'A';
constexpr char MSG_OOB_ERR_LOG = 'L';

constexpr size_t MSG_RECEIVED_BODY = 16;  // hexadecimal digits
constexpr size_t MSG_RESEND_BODY = 24;

struct MsgHeader {
    uint8_t revision = 0;
    uint8_t type = 0;
    uint64_t confirm = 0;  // all ones: unknown
    uint64_t previous = 0;
    uint64_t last = 0;
    uint16_t serial = 0;
    uint32_t resend_count = 0;
};

// The header's 64 characters and a terminator.
void MsgWriteHeader(const MsgHeader& header, char out[MSG_HEADER_SIZE + 1]);

enum MsgHeaderResult {
    MSG_HEADER_READ = 0,       // types 1 to 3
    MSG_HEADER_PASS_OVER = 1,  // a type outside 1 to 3: dropped without a report
    MSG_HEADER_BAD_REVISION = 2,  // reported (6696)
    MSG_HEADER_BAD = 8,        // shorter than a header, or a field that is not all hexadecimal digits
};
// Reads the header at the start of the content. A confirm offset of 0 reads
// as all ones. The revision's report goes through the callback (may be null).
[[nodiscard]] MsgHeaderResult MsgReadHeader(const uint8_t* content, size_t length, MsgHeader* header,
                                            ToolMessageCallback error_callback);

// `n` characters (at most 43) as one base-16 number, either case: false
// for a character that is not a hexadecimal digit or a number beyond 64
// bits, never a number read from part of the field.
[[nodiscard]] bool MsgHexField(const char* text, size_t n, uint64_t* value);
// 16 characters as a 64-bit offset, the first 8 the high half.
[[nodiscard]] bool MsgHexOffset(const char* text, uint64_t* value);
// The offset as 16 upper-case digits, each half written as a 32-bit value.
void MsgFormatHexOffset(uint64_t value, char out[17]);

// RECEIVED and RESEND bodies: exactly their widths of hexadecimal digits.
void MsgFormatReceived(uint64_t offset, char out[MSG_RECEIVED_BODY + 1]);
[[nodiscard]] bool MsgReadReceived(const char* body, size_t length, uint64_t* offset);
void MsgFormatResend(uint32_t count, uint64_t offset, char out[MSG_RESEND_BODY + 1]);
[[nodiscard]] bool MsgReadResend(const char* body, size_t length, uint32_t* count, uint64_t* offset);

// The next record of an out-of-band content (after the header): letter,
// 8 digits of length n, n bytes of data, '?'. 1 with the record (the data
// stays in the content), 0 at the end, -1 for a record that is bad (a
// length that is not hexadecimal or runs past the content, or a missing
// terminator): the rest cannot be found.
[[nodiscard]] int MsgNextRecord(const uint8_t** content, size_t* remaining, char* letter, const uint8_t** data,
                                uint32_t* length);

// The message's name: resend count, previous offset, last offset and
// serial joined by '-', the offsets by the format (null: decimal).
constexpr size_t MSG_NAME_SIZE = 11 + 1 + LOG_OFFSET_TEXT_SIZE * 2 + 6 + 1;
void MsgFormatName(const MsgHeader& header, const LogOffsetFormat* format, char* out, size_t size);

// The revision a new message opens at (compression: the option is present).
uint8_t MsgOpeningRevision(bool compression, bool send_5002);
// The revision after writing an operation with the letter.
uint8_t MsgRaiseRevision(uint8_t revision, char letter);
// The type of a finished message.
uint8_t MsgChooseType(bool commit_or_resend, bool empty);

// How a new message b stands to a queued message q of the same sender.
enum class MsgOrder { before, same, follows, gap };
MsgOrder MsgCompare(const MsgHeader& b, const MsgHeader& q);
// Whether the messages (in order) form a chain from the applied offset.
bool MsgChainComplete(const MsgHeader* messages, size_t count, uint64_t applied);

// The link-status report: the id's text with its arguments, then for
// statuses 2 to 9 " - " and the status's own text; statuses above 9 report
// nothing at all. The callback's result (0 when nothing was reported).
template <typename... A>
int MsgReportLinkStatus(ToolMessageCallback callback, int32_t id, int status, const A&... values);
int MsgReportLinkStatusArgs(ToolMessageCallback callback, int32_t id, int status, ut_msg_arg_list args);

template <typename... A>
int MsgReportLinkStatus(ToolMessageCallback callback, int32_t id, int status, const A&... values) {
    const ut_msg_arg args[sizeof...(A) + 1] = {ut_msg_arg(values)..., ut_msg_arg()};
    return MsgReportLinkStatusArgs(callback, id, status, ut_msg_arg_list{args, sizeof...(A)});
}
