// The message dump's text of one message (msg_dump.h).
#include "vostras/remote/msg_dump.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "utils/ut_message_ids.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_tokenizer.h"
#include "vostras/remote/text_buffer.h"
#include "vostras/tool_common.h"

namespace {

// Renders one message as text and passes it piece by piece to the caller's output function, while
// complaints go to a separate message callback. MsgDumpMessage needs a readable header before it
// prints anything; then the type selects a walk over records or over operations, each printed
// under a heading. Both walks start behind the header and rely on that earlier check. Nothing is
// held back, so text put out before a damaged spot remains in the dump.
class Out {
public:
    Out(ToolOutputFunction output, void* context) : output_(output), context_(context) {}
    void text(std::string_view s) const {
        if (!s.empty()) output_(s.data(), s.size(), context_);
    }
    void bytes(const void* data, size_t n) const {
        if (n != 0) output_(static_cast<const char*>(data), n, context_);
    }
    void line(std::string_view s) const {
        text(s);
        text("\n");
    }
    void repeat(char c, size_t n) const {
        // Long runs go out in blocks: 150 characters become 64, 64 and 22.
        char run[64];
        memset(run, c, sizeof run);
        while (n != 0) {
            const size_t k = n < sizeof run ? n : sizeof run;
            bytes(run, k);
            n -= k;
        }
    }
    template <typename... A>
    void format(const char* pattern, A... values) const {
        char buffer[128];
        // snprintf returns the length the full text would have had. A text of 200 characters is
        // therefore cut to the 127 that fit in front of the terminator, and a negative result
        // prints nothing.
        const int n = snprintf(buffer, sizeof buffer, pattern, values...);
        if (n > 0) bytes(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
    }

private:
    ToolOutputFunction output_;
    void* context_;
};

const char* TypeName(uint8_t type) {
    switch (type) {
    case MSG_TYPE_BAD: return "BAD_TYPE";
    case MSG_TYPE_WITH_COMMIT: return "MSG_OPERATIONS_WITH_COMMIT";
    case MSG_TYPE_NO_COMMIT: return "MSG_OPERATIONS_WITH_NO_COMMIT";
    case MSG_TYPE_OOB: return "MSG_OOB_MSG";
    default: return "UNKNOWN";
    }
}

void WriteDecimal(const Out& out, uint64_t value) {
    char text[UINT64_TEXT_SIZE];
    FormatUInt64(value, text);
    out.text(text);
}

// The confirm value is a separate argument because MsgDumpMessage reads it from the header's text
// itself; h.confirm is not used here.
void WriteHeader(const Out& out, const MsgHeader& h, uint64_t confirm) {
    out.text("MSG HEADER\n==========\n");
    out.format("revision: %d\n", int{h.revision});
    out.format("msg type: %s\n", TypeName(h.type));
    out.format("resend val: %d\n", static_cast<int>(h.resend_count));
    out.text("confirm val: ");
    WriteDecimal(out, confirm);
    out.text("\nprev val: ");
    WriteDecimal(out, h.previous);
    out.text("\nlast val: ");
    WriteDecimal(out, h.last);
    out.format("\nserial val: %d\n", int{h.serial});
    out.text("END HEADER\n==========\n");
}

void WriteRecords(const Out& out, const uint8_t* content, size_t length, int number, ToolMessageCallback callback) {
    const uint8_t* p = content + MSG_HEADER_SIZE;
    // The subtraction is unsigned and would wrap for a content shorter than the header, so
    // MsgReadHeader must have accepted the length first.
    size_t left = length - MSG_HEADER_SIZE;
    char letter = 0;
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    for (;;) {
        // Taken before MsgNextRecord moves the pointer, so that a report names where the broken
        // record starts, counted from the beginning of the message including its header.
        const size_t at = static_cast<size_t>(p - content);
        const int more = MsgNextRecord(&p, &left, &letter, &data, &n);
        if (more == 0) return;
        if (more < 0) {
            ToolPrintMessage(callback, DUMP_MSG_RECORD_PAST_END, number, static_cast<int>(at));
            return;
        }
        if (letter == MSG_OOB_USER_PATH) {
            out.line("***OP_CODE_USER_PATH");
            // The underline is as long as the heading, 20 characters here and 18 below, so a
            // changed heading needs its number changed too.
            out.repeat('=', 20);
        } else if (letter == MSG_OOB_ERR_LOG) {
            out.line("***OP_CODE_ERR_LOG");
            out.repeat('=', 18);
        } else {
            // Records with other letters are passed over without a trace in the dump.
            continue;
        }
        out.text("\n");
        // The eight bytes in front of the data are shown with it, so a record with 5 data bytes
        // prints 13. They go out raw, whatever they hold.
        out.bytes(data - 8, 8 + size_t{n});
        out.text("\n");
    }
}

struct Heading {
    char letter;
    const char* text;
};
// Plain, escaped and null values share one heading, so the dump does not tell them apart by it. A
// letter without an entry here is shown as unknown.
const Heading kHeadings[] = {
    {MSG_OP_CLOSE, "***OP_CODE_CLOSE"},          {MSG_OP_BLOB_DONE, "***OP_CODE_BLOB_DONE"},
    {MSG_OP_VALUE_ESCAPED, "***OP_CODE_VALUE"},  {MSG_OP_NULL, "***OP_CODE_VALUE"},
    {MSG_OP_VALUE, "***OP_CODE_VALUE"},          {MSG_OP_COMMIT, "***OP_CODE_COMMIT"},
    {MSG_OP_OPEN, "***OP_CODE_OPEN"},            {MSG_OP_ESCAPED_PIECE, "***OP_CODE_ESCAPED_PIECE"},
    {MSG_OP_RECEIVED, "***OP_CODE_RECEIVED"},    {MSG_OP_SQL, "***OP_CODE_SQL"},
    {MSG_OP_RESEND, "***OP_CODE_RESEND"},        {MSG_OP_USER, "***OP_CODE_USER"},
};

void WriteOperation(const Out& out, char letter, const TextBuffer& body) {
    const char* heading = "***OP_CODE_UNKNOWN";
    for (const Heading& h : kHeadings) {
        if (h.letter == letter) heading = h.text;
    }
    out.line(heading);
    out.repeat('=', strlen(heading));
    out.text("\n");
    // The view takes the buffer's length, so a zero byte inside the body does not cut the text.
    const std::string_view text(body.data(), body.length());
    // Operations without a case, such as MSG_OP_CLOSE, MSG_OP_BLOB_DONE and MSG_OP_COMMIT, print
    // their heading only, and so does an unknown letter, whose body is left out.
    switch (letter) {
    case MSG_OP_VALUE_ESCAPED:
    case MSG_OP_NULL:
    case MSG_OP_VALUE:
    case MSG_OP_OPEN:
    case MSG_OP_ESCAPED_PIECE:
    case MSG_OP_SQL:
    case MSG_OP_USER: out.line(text); break;
    case MSG_OP_RECEIVED: {
        uint64_t offset = 0;
        // A body that is not an offset is shown as it stands.
        if (!MsgReadReceived(body.data(), body.length(), &offset)) {
            out.line(text);
            break;
        }
        WriteDecimal(out, offset);
        out.text("\n");
        break;
    }
    case MSG_OP_RESEND: {
        uint32_t count = 0;
        uint64_t offset = 0;
        // Both numbers must be readable; otherwise the whole body is printed unchanged instead of
        // half a result.
        if (!MsgReadResend(body.data(), body.length(), &count, &offset)) {
            out.line(text);
            break;
        }
        out.format("count: %d\noffset: ", static_cast<int>(count));
        WriteDecimal(out, offset);
        out.text("\n");
        break;
    }
    default: break;
    }
}

void WriteOperations(const Out& out, const uint8_t* content, size_t length, ToolMessageCallback callback) {
    // One buffer is handed to every MsgNextOperation call, so each operation has to be printed
    // before the next one is read.
    TextBuffer* body = TextBuffer::create();
    if (body == nullptr) {
        ToolReportAllocFailure(TEXT_BUFFER_FIRST_SIZE, callback);
        return;
    }
    const uint8_t* p = content + MSG_HEADER_SIZE;
    size_t left = length - MSG_HEADER_SIZE;
    // The loop below ends when no bytes are left or at the first result other than 1; operations
    // behind that point are not shown.
    char letter = 0;
    while (left != 0 && MsgNextOperation(callback, &p, &left, &letter, body) == 1) WriteOperation(out, letter, *body);
    TextBuffer::destroy(body);
}

}  // namespace

bool MsgDumpMessage(const uint8_t* content, size_t length, int number, ToolOutputFunction output, void* context,
                    ToolMessageCallback callback) {
    // The order of the tests below matters: null is refused before the header is read, and the
    // text at byte 4 is read only once the header was accepted.
    MsgHeader h;
    uint64_t confirm = 0;
    // The revision is shown, not judged: the dump reads what the agent refuses.
    if (content == nullptr || MsgReadHeader(content, length, &h, nullptr) == MSG_HEADER_BAD ||
        !MsgHexOffset(reinterpret_cast<const char*>(content) + 4, &confirm)) {
        ToolPrintMessage(callback, DUMP_MSG_NO_HEADER, number);
        return false;
    }
    const Out out(output, context);
    WriteHeader(out, h, confirm);
    // An unknown type is reported but does not stop the dump; everything except MSG_TYPE_OOB is
    // read as operations.
    if (h.type > MSG_TYPE_OOB) ToolPrintMessage(callback, DUMP_MSG_UNKNOWN_TYPE, number, int{h.type});
    if (h.type == MSG_TYPE_OOB) {
        WriteRecords(out, content, length, number, callback);
    } else {
        WriteOperations(out, content, length, callback);
    }
    // True says that the header was readable. Damage found later in the body reaches the caller
    // only through the callback.
    return true;
}
