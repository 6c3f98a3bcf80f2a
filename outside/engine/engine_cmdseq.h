// Command-sequence requests as the server reads them. A request message is
// presentation items (engine_items.h): items queued in front of it by the
// client (statement drops, position notices, a time change, cursors closed
// by name), then the
// operation item, whose tag names the operation, then the operation's
// further items. The decoder here checks a message against its operation's
// layout and hands out the fields, pointing into the message; the handlers
// (engine_handlers.h) act on them and engine_answer.h builds the replies.
// Also here: the reader of the connect request's connection text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_cursor_request.h"
#include "outside/engine/engine_fetch.h"
#include "outside/engine/engine_items.h"

// Operation tags the server answers, and the queued ones it takes in front
// of an operation.
enum : uint8_t {
    kOpTimeChange = 3,       // 4 bytes: minutes east of UTC (queued)
    kOpChangeCharset = 4,    // the character set's name and a NUL
    kOpPing = 10,
    kOpConnect = 16,         // the connection text, then item 133
    kOpDisconnect = 19,
    kOpDropStatement = 23,   // 4 bytes: statement handle (queued)
    kOpPositionNotice = 37,  // 6 bytes: cursor handle, rows taken (queued)
    kOpSetOption = 49,       // 1 byte: temporary; 134 name; 134 user; 107 value or 101
    kOpGetOption = 50,       // 134 name; 134 user; a description item
    kOpDeleteFile = 53,      // the file name
    kOpNeedsQuotes = 56,     // the identifier
};

// Other items of requests and replies.
enum : uint8_t {
    kItemEnd = 0,
    kItemConnNumber = 133,  // 4 bytes
    kItemMessageText = 135,
    kItemNoValue = 101,     // 'e'
    kItemNull = 103,        // 'g'
    kItemVarValue = 107,    // 'k': the bytes of a variable-length value
    kItemNoDescription = 73,  // 'I'
    kItemDescFirst = 75,    // 'K'
    kItemDescLast = 96,     // '`'
    kReplyError = 'A',      // 19 bytes: code, three states
    kReplyNoError = 'B',
    kReplyValue32 = 'C',    // 5 bytes: value, slot
    kReplyValue64 = 'D',    // 9 bytes: value, slot
};

constexpr size_t kErrorRecordSize = 19;

// Limits past which a field is malformed rather than an allocation.
constexpr size_t kConnTextMax = 32768;
constexpr size_t kOptionNameMax = 128;
constexpr size_t kOptionValueMax = 32768;
constexpr size_t kUserNameMax = 128;
constexpr size_t kFileNameMax = 4095;
constexpr size_t kIdentifierMax = 1024;

// A run of bytes inside a message (not terminated).
struct a_engine_bytes {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// One item queued in front of an operation.
struct a_engine_queued {
    uint8_t tag = 0;
    uint32_t handle = 0;   // drop statement, position notice
    uint16_t rows = 0;     // position notice
    int32_t minutes = 0;   // time change
    a_engine_bytes name;   // close by name
};

struct a_engine_cmd {
    int op = -1;            // the operation's tag; -1 when there is none
    size_t queued = 0;      // items queued in front of it
    a_engine_bytes text;    // connect: connection text; delete file: name; needs quotes: identifier
    uint32_t current = 0;   // connect: the client's current connection (0: none)
    bool temporary = false; // set option
    a_engine_bytes name;    // set/get option
    a_engine_bytes user;    // set/get option; empty for none
    bool has_value = false; // set option: 107 (true) or 101
    a_engine_bytes value;
    uint8_t desc_tag = 0;   // get option: the receiving variable's description
    a_engine_bytes desc;
    a_engine_cursor_cmd cursor;  // cursor requests (engine_cursor_request.h)
    a_engine_fetch_cmd fetch;    // fetch, prefetch, get data (engine_fetch.h)
};

enum class e_cmd_decode {
    ok,         // an operation the server answers, laid out as it must be
    unknown,    // no operation the server answers (echoed)
    malformed,  // an operation the server answers, laid out wrongly
};

// Reads the items after a request's operation item one at a time,
// reporting what was wanted when they run out or do not fit; every
// operation's decoder reads through one.
class c_engine_items_after {
public:
    c_engine_items_after(const c_engine_message& m, size_t cursor, char* why, size_t why_size)
        : m_(m), cursor_(cursor), why_(why), why_size_(why_size) {}

    // The next item, which must have the tag and a data length within
    // [min, max].
    bool take(uint8_t tag, size_t min, size_t max, const char* what, a_engine_item* out);
    bool next(a_engine_item* out) { return m_.next(&cursor_, out); }
    bool peek(a_engine_item* out) const {
        size_t c = cursor_;
        return m_.next(&c, out);
    }
    // Nothing may follow the operation's last item.
    bool done();
    // Where the next item lies in the message.
    size_t at() const { return cursor_; }
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    const c_engine_message& m_;
    size_t cursor_;
    char* why_;
    size_t why_size_;
};

// Decodes a request message. For `malformed` the reason is in `why`.
e_cmd_decode engine_cmd_decode(const c_engine_message& message, a_engine_cmd* out, char* why,
                               size_t why_size);

// Walks the queued items of a decoded request: start with *cursor = 0.
bool engine_cmd_next_queued(const c_engine_message& message, size_t* cursor, a_engine_queued* out);

// Description items: the bytes of data by the class of the type they
// describe (2 fixed, 4 decimal, 6 variable), 0 for 'I', -1 for another tag.
int engine_desc_data_length(uint8_t tag);
// The value tag for a description tag; 0 when the type has none.
uint8_t engine_value_tag(uint8_t desc_tag);

// The connection text: name=value items separated by ";"; a value may be
// enclosed in double or single quotes (an inner quote doubled) and may then
// hold ";". Looks the item up by either name (any case; the last item of a
// name counts) and copies its value, NUL-terminated, into out. A value
// holding a NUL byte is malformed.
enum class e_conn_value { absent, found, too_long, malformed };
e_conn_value engine_conn_value(const uint8_t* text, size_t length, const char* name,
                               const char* other_name, char* out, size_t size);
