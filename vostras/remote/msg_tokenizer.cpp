// The content tokenizer (msg_tokenizer.h). Bodies are found first and
// copied in one go; only E and P bodies, whose "??" shrink, are copied run
// by run.
#include "vostras/remote/msg_tokenizer.h"

#include <cstring>

#include "utils/ut_message_ids.h"
#include "vostras/remote/msg_format.h"
#include "vostras/tool_common.h"

namespace {

constexpr uint8_t kEnd = static_cast<uint8_t>(MSG_OP_TERMINATOR);

// A plain ASCII range test, so a byte of 0x80 or more is never taken for an operation letter.
bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Where the body of an S or O operation ends (its terminator), or null.
const uint8_t* EndOfStatement(const uint8_t* p, const uint8_t* end) {
    // The terminator counts only in the plain state. A quote or block comment left open therefore
    // runs to the end of the content and gives null.
    enum { plain, quoted, line_comment, block_comment } state = plain;
    uint8_t quote = 0;
    for (; p < end; ++p) {
        const uint8_t c = *p;
        switch (state) {
        case plain:
            if (c == kEnd) return p;
            if (c == '\'' || c == '"') {
                state = quoted;
                // Remembers which quote opened the run, so the other kind inside it is text: in
                // "it's?" the apostrophe closes nothing.
                quote = c;
            } else if ((c == '-' || c == '/') && p + 1 < end && p[1] == c) {
                state = line_comment;
                ++p;
            } else if (c == '/' && p + 1 < end && p[1] == '*') {
                state = block_comment;
                ++p;
            }
            break;
        case quoted:
            // A doubled quote needs no case of its own: in 'a''b?' the second quote closes the run
            // and the third reopens it at once, so the '?' is still text.
            if (c == quote) state = plain;
            break;
        case line_comment:
            if (c == '\n' || c == '\r') state = plain;
            break;
        case block_comment:
            if (c == '*' && p + 1 < end && p[1] == '/') {
                state = plain;
                ++p;
            }
            break;
        }
    }
    return nullptr;
}

// Where the body of a V operation ends, or null.
const uint8_t* EndOfValue(const uint8_t* p, const uint8_t* end) {
    for (;;) {
        p = static_cast<const uint8_t*>(memchr(p, kEnd, static_cast<size_t>(end - p)));
        if (p == nullptr) return nullptr;
        // The end test comes first and keeps p[1] inside the content. With "a?b?I" the first '?'
        // precedes a lower-case letter and is text, the second precedes 'I' and ends the body as
        // "a?b".
        if (p + 1 == end || IsUpper(p[1])) return p;
        ++p;
    }
}

int Unterminated(ToolMessageCallback error_callback) {
    ToolPrintMessage(error_callback, REMOTE_MSG_OPERATION_UNTERMINATED);
    return 0;
}

int NoMemory(ToolMessageCallback error_callback) {
    ToolPrintMessage(error_callback, AGENT_MSG_NO_MEMORY);
    return 0;
}

}  // namespace

// Works on local pointers and sets the caller's letter, content and remaining only after the whole
// body is copied, so a failure leaves the position as it was.
int MsgNextOperation(ToolMessageCallback error_callback, const uint8_t** content, size_t* remaining, char* letter,
                     TextBuffer* body) {
    const uint8_t* start = *content;
    // Must come before the first byte is read as the letter below.
    if (*remaining == 0) return Unterminated(error_callback);
    const uint8_t* end = start + *remaining;
    const uint8_t* p = start + 1;
    const char op = static_cast<char>(*start);
    body->clear();
    const uint8_t* stop = nullptr;
    if (op == MSG_OP_VALUE_ESCAPED || op == MSG_OP_ESCAPED_PIECE) {
        for (;;) {
            const uint8_t* q = static_cast<const uint8_t*>(memchr(p, kEnd, static_cast<size_t>(end - p)));
            if (q == nullptr) {
                body->clear();
                return Unterminated(error_callback);
            }
            const bool doubled = q + 1 < end && q[1] == kEnd;
            // The run and, for "??", its first '?'.
            if (!body->appendBytewise(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p) + (doubled ? 1 : 0))) {
                body->clear();
                return NoMemory(error_callback);
            }
            if (!doubled) {
                stop = q;
                break;
            }
            // This may reach the end exactly; the next search then covers zero bytes and reports
            // the operation as unterminated.
            p = q + 2;
        }
    } else {
        if (op == MSG_OP_SQL || op == MSG_OP_OPEN) {
            stop = EndOfStatement(p, end);
        } else if (op == MSG_OP_VALUE) {
            stop = EndOfValue(p, end);
        } else {
            stop = static_cast<const uint8_t*>(memchr(p, kEnd, static_cast<size_t>(end - p)));
        }
        if (stop == nullptr) return Unterminated(error_callback);
        if (!body->appendBytewise(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p))) {
            body->clear();
            return NoMemory(error_callback);
        }
    }
    *letter = op;
    *content = stop + 1;
    *remaining = static_cast<size_t>(end - (stop + 1));
    return 1;
}

// Parses on copies of the position, which are stored back only once the name is accepted.
bool MsgReadSender(ToolMessageCallback error_callback, const uint8_t** content, size_t* remaining,
                   TextBuffer* name) {
    const uint8_t* p = *content;
    size_t left = *remaining;
    char letter = 0;
    // Checked before tokenizing, so empty content or another first letter is refused without a
    // report.
    if (left == 0 || *p != static_cast<uint8_t>(MSG_OP_USER)) return false;
    if (MsgNextOperation(error_callback, &p, &left, &letter, name) != 1) return false;
    // The refused name stays in the buffer, so the caller must go by the result.
    if (name->length() > MSG_USER_NAME_MAX) return false;
    *content = p;
    *remaining = left;
    return true;
}
