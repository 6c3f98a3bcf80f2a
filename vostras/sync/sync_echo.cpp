// The echo of the caller's command line at the start of a verbose run: each
// argument a numbered line, a secret after its option shown as '*', and an
// argument too long for one message in pieces on lines of their own.
#include <cstring>
#include <initializer_list>

#include "utils/ut_chartab.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"

namespace {

// Longest argument shown in its numbered line; a longer one goes in pieces.
constexpr size_t kLongestInLine = 246;
constexpr size_t kPieceBytes = 247;
constexpr char kPieceIndent[] = "        ";
constexpr size_t kPieceIndentLength = sizeof kPieceIndent - 1;
static_assert(kPieceIndentLength + kPieceBytes < SYNC_ECHO_LINE_SIZE);

// Bytes of the character at text (never past end).
size_t char_bytes(const char* text, const char* end) {
    const size_t n = (size_t)ut_char_len((unsigned char)*text);
    return n <= (size_t)(end - text) ? n : (size_t)(end - text);
}

size_t char_count(const char* text, size_t length) {
    size_t count = 0;
    for (const char* p = text; p < text + length; p += char_bytes(p, text + length)) ++count;
    return count;
}

// The argument's whole characters that fit in bytes, from text on.
size_t piece_length(const char* text, const char* end, size_t bytes) {
    size_t length = 0;
    while (text + length < end) {
        const size_t n = char_bytes(text + length, end);
        if (length + n > bytes) break;
        length += n;
    }
    return length;
}

// Whether the option's value, the next argument, is shown as '*'.
bool masks_next(const SyncParms* block, const char* argument) {
    if (ut_stricmp(argument, "-c") == 0) return (block->mask_flags & SYNC_MASK_CONNECT_STRING) != 0;
    for (const char* option : {"-mp", "-mn", "-mv"}) {
        if (ut_stricmp(argument, option) == 0) return (block->mask_flags & SYNC_MASK_PASSWORDS) != 0;
    }
    return ut_stricmp(argument, "-ek") == 0;
}

void print_pieces(ToolMessageCallback callback, const char* argument, size_t length, bool mask, char* line) {
    const char* const end = argument + length;
    for (const char* at = argument; at < end;) {
        const size_t bytes = piece_length(at, end, kPieceBytes);
        memcpy(line, kPieceIndent, kPieceIndentLength);
        char* out = line + kPieceIndentLength;
        if (mask) {
            const size_t stars = char_count(at, bytes);
            memset(out, '*', stars);
            out[stars] = '\0';
        } else {
            memcpy(out, at, bytes);
            out[bytes] = '\0';
        }
        ToolSetLastMessageId(TOOL_MSG_ECHO_ARGUMENT);
        ToolPrintf(callback, "%1!s!", line);
        at += bytes;
    }
}

}  // namespace

void EchoSyncCommandLine(const SyncParms* block, char* line) {
    const ToolMessageCallback callback = block->message_callback;
    bool mask = false;
    int32_t number = 1;
    for (char* const* vector : {block->old_arguments, block->arguments}) {
        // Element 0 is the program; an empty vector has not even that.
        if (vector == nullptr || vector[0] == nullptr) continue;
        for (size_t i = 1; vector[i] != nullptr; ++i, ++number) {
            const char* argument = vector[i];
            const size_t length = strlen(argument);
            if (length > kLongestInLine) {
                ToolPrintMessage(callback, TOOL_MSG_ECHO_ARGUMENT, number, "");
                print_pieces(callback, argument, length, mask, line);
                mask = false;
            } else if (!mask) {
                ToolPrintMessage(callback, TOOL_MSG_ECHO_ARGUMENT, number, argument);
                mask = masks_next(block, argument);
            } else {
                const size_t stars = char_count(argument, length);
                memset(line, '*', stars);
                line[stars] = '\0';
                ToolPrintMessage(callback, TOOL_MSG_ECHO_ARGUMENT, number, line);
                mask = false;
            }
        }
    }
}
