// The content tokenizer: splits a replication message's content (after
// the header) into operations by the letter's rule for the end of its
// body (msg_format.h has the letters):
// - S and O: a '?' inside a quoted run ('…' or "…") or a comment ("--" or
//   "//" to the end of the line, "/*" to "*/") is text;
// - E and P: "??" is one '?';
// - V: a '?' ends the body only at the content's end or before an
//   upper-case letter;
// - every other letter: the first '?'.
// Every reader of message content splits it here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/remote/text_buffer.h"

// The next operation: 1 with the letter, the body in the buffer (cleared
// first) and the content moved past the terminator; 0 after reporting 6653
// (the content ends inside the operation, or there is none) or 6661 (out of
// memory), the content not moved. Nothing beyond `*remaining` is read.
[[nodiscard]] int MsgNextOperation(ToolMessageCallback error_callback, const uint8_t** content, size_t* remaining,
                                   char* letter, TextBuffer* body);

// The first operation of a type 1 or 2 content is USER with at most
// MSG_USER_NAME_MAX characters: true with the name in the buffer and the
// content past it; false for a bad message (reports only what the
// tokenizer reports).
[[nodiscard]] bool MsgReadSender(ToolMessageCallback error_callback, const uint8_t** content, size_t* remaining,
                                 TextBuffer* name);
