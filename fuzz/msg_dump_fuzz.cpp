// Fuzz target for the message dump's text of one message
// (vostras/remote/msg_dump.h), which reads whatever content a link gave.
// Input: the decoded content, header first.
// - A content whose header does not read gives no text at all; one that
//   reads gives the header block first.
// - The text stays within a bound of the content's size: nothing is
//   written twice or read from past the content.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vostras/remote/msg_dump.h"
#include "vostras/remote/msg_format.h"

#include "fuzz/fuzz_entry.h"

namespace msg_dump_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

int quiet(const char*) { return 0; }

void append(const char* bytes, size_t length, void* context) {
    static_cast<std::string*>(context)->append(bytes, length);
}

}  // namespace

ZRV_FUZZ_ENTRY(msg_dump)(const uint8_t* data, size_t size) {
    std::string text;
    const bool dumped = MsgDumpMessage(data, size, 0, append, &text, quiet);
    if (!dumped) {
        if (!text.empty()) fail();
        if (size >= MSG_HEADER_SIZE) {
            MsgHeader h;
            bool all_hex = true;
            for (size_t i = 0; i < MSG_HEADER_SIZE; ++i) all_hex = all_hex && isxdigit(data[i]) != 0;
            if (all_hex && MsgReadHeader(data, size, &h, nullptr) != MSG_HEADER_BAD) fail();
        }
        return 0;
    }
    if (size < MSG_HEADER_SIZE) fail();
    static const std::string kStart = "MSG HEADER\n==========\nrevision: ";
    if (text.compare(0, kStart.size(), kStart) != 0) fail();
    if (text.find("END HEADER\n==========\n") == std::string::npos) fail();
    // Each content byte begins at most one heading (the longest with its
    // underline and value line's decimal offsets under 80 bytes).
    if (text.size() > 400 + 80 * (size - MSG_HEADER_SIZE) + size) fail();
    return 0;
}

}  // namespace msg_dump_fuzz
