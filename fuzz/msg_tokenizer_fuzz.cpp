// Fuzz target for the content tokenizer (vostras/remote/msg_tokenizer.h)
// over any content: the input, copied to a block of exactly its size, is
// split operation by operation until it ends or a split fails.
// - Every operation ends on a '?' inside the content and the content moves
//   exactly past it; a failed split leaves the content where it was.
// - A body other than E and P is the bytes between the letter and the
//   terminator; E and P bodies are those bytes with "??" read as '?'.
// - A V body ends at the content's end or before an upper-case letter.
// - The sender check agrees with the first split.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_tokenizer.h"

#include "fuzz/fuzz_entry.h"

namespace msg_tokenizer_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

int Quiet(const char*) { return 0; }

std::string Undouble(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        out += raw[i];
        if (raw[i] == '?') ++i;  // a lone '?' cannot lie inside the raw body
    }
    return out;
}

}  // namespace

ZRV_FUZZ_ENTRY(msg_tokenizer)(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block(data, data + size);  // exact size: reads beyond it are caught
    const uint8_t* begin = block.data();
    const uint8_t* end = begin + size;
    TextBuffer* body = TextBuffer::create();
    TextBuffer* name = TextBuffer::create();
    if (body == nullptr || name == nullptr) fail();

    {
        const uint8_t* p = begin;
        size_t left = size;
        const bool sender = MsgReadSender(Quiet, &p, &left, name);
        if (sender && (size == 0 || begin[0] != 'U' || name->length() > MSG_USER_NAME_MAX)) fail();
        if (!sender && (p != begin || left != size)) fail();
    }

    const uint8_t* p = begin;
    size_t left = size;
    while (left > 0) {
        const uint8_t* start = p;
        char letter = 0;
        if (MsgNextOperation(Quiet, &p, &left, &letter, body) != 1) {
            if (p != start || p + left != end) fail();
            break;
        }
        if (p <= start + 1 || p > end || p + left != end || p[-1] != '?') fail();
        if (letter != static_cast<char>(*start)) fail();
        const std::string raw(reinterpret_cast<const char*>(start + 1), static_cast<size_t>(p - 1 - (start + 1)));
        const std::string got(body->data(), body->length());
        if (body->data()[body->length()] != '\0') fail();
        if (letter == 'E' || letter == 'P') {
            if (got != Undouble(raw)) fail();
        } else if (got != raw) {
            fail();
        }
        if (letter == 'V' && p != end && !(*p >= 'A' && *p <= 'Z')) fail();
    }
    TextBuffer::destroy(body);
    TextBuffer::destroy(name);
    return 0;
}

}  // namespace msg_tokenizer_fuzz
