// Fuzz target for the replication message's header reader, its RECEIVED
// and RESEND bodies and the records of out-of-band contents
// (vostras/remote/msg_format.h), all of which read what came over a link.
// Input: the content as received.
// - A header that reads is written back to the same text, upper-cased, with
//   a confirm offset of 0 read as all ones; one that does not read has a
//   byte in its first 64 that is not a hexadecimal digit, or is short.
// - The rest is walked as records: every record lies inside the content.
// - Bodies of 16 and 24 characters read back to themselves, upper-cased.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vostras/remote/msg_format.h"

#include "fuzz/fuzz_entry.h"

namespace msg_header_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

int Quiet(const char*) { return 0; }

std::string Upper(const uint8_t* data, size_t n) {
    std::string s(reinterpret_cast<const char*>(data), n);
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ZRV_FUZZ_ENTRY(msg_header)(const uint8_t* data, size_t size) {
    MsgHeader h;
    const MsgHeaderResult r = MsgReadHeader(data, size, &h, Quiet);
    if (r == MSG_HEADER_BAD) {
        bool all_hex = size >= MSG_HEADER_SIZE;
        for (size_t i = 0; all_hex && i < MSG_HEADER_SIZE; ++i) all_hex = isxdigit(data[i]) != 0;
        if (all_hex) fail();
    } else {
        if (size < MSG_HEADER_SIZE) fail();
        std::string expected = Upper(data, MSG_HEADER_SIZE);
        if (expected.compare(4, 16, "0000000000000000") == 0) {
            if (h.confirm != UINT64_MAX) fail();
            h.confirm = 0;
        }
        char text[MSG_HEADER_SIZE + 1];
        MsgWriteHeader(h, text);
        if (expected != text) fail();
        if (r == MSG_HEADER_READ && (h.type < 1 || h.type > 3)) fail();
    }

    if (size >= MSG_HEADER_SIZE) {
        const uint8_t* p = data + MSG_HEADER_SIZE;
        size_t left = size - MSG_HEADER_SIZE;
        char letter = 0;
        const uint8_t* record = nullptr;
        uint32_t length = 0;
        int more;
        while ((more = MsgNextRecord(&p, &left, &letter, &record, &length)) == 1) {
            if (record < data || record + length + 1 > data + size || record[length] != '?') fail();
            if (p + left != data + size) fail();
        }
    }

    const char* text = reinterpret_cast<const char*>(data);
    uint64_t offset = 0;
    uint32_t count = 0;
    char back[MSG_RESEND_BODY + 1];
    if (MsgReadReceived(text, size, &offset)) {
        MsgFormatReceived(offset, back);
        if (Upper(data, size) != back) fail();
    }
    if (MsgReadResend(text, size, &count, &offset)) {
        MsgFormatResend(count, offset, back);
        if (Upper(data, size) != back) fail();
    }
    return 0;
}

}  // namespace msg_header_fuzz
