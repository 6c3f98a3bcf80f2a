// The message dump: DBMsgDmp (vostra9.h) reads every message waiting on a
// file link through the message system (msg_system.h), as the agent does,
// and writes each into "<n>.dmp" in the working directory as readable text:
// the header's fields, then the records of an out-of-band message or the
// operations of any other, split by the content tokenizer. Nothing is
// deleted from the link. This is the text writer of one message; the entry
// point lives in msg_dump_entry.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/tool_text.h"

// The link the dump reads, and the sizes and encoder it opens it with.
constexpr char MSG_DUMP_LINK_TYPE[] = "file";
constexpr uint32_t MSG_DUMP_MAX_LENGTH = 0xA00000;
constexpr size_t MSG_DUMP_CACHE_SIZE = 0xA00000;
constexpr char MSG_DUMP_ENCODER_TEXT[] = "quarnest";
constexpr int MSG_DUMP_COMPRESSION = 6;

// Writes message `number` (its decoded content, header first) through the
// output. False, with nothing written, when the content is too short for a
// header or the header's fields are not hexadecimal (10628). A type above 3
// (10630), a record that runs past the content (10631) and an operation cut
// off by the content's end (6653) are reported through the callback; what
// can be written is.
bool MsgDumpMessage(const uint8_t* content, size_t length, int number, ToolOutputFunction output, void* context,
                    ToolMessageCallback callback);
