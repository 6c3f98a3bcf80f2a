// Tool message output: every text a tool shows its caller is formatted into
// one library-wide growing buffer and handed to one of the caller's
// callbacks, valid only while that callback runs. Here are that buffer and
// the formatting entry points on it, the reports of failed file operations,
// the map from the tools' error codes to message ids, and the banner and
// version lines. Message ids and their texts come from a catalogue
// (utils/ut_msg.h) that the caller passes in; tool_common.h formats by id
// from the library's own catalogue on top of this.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_msg.h"
#include "vostra9.h"

// Banners and version lines are built in buffers of this size.
constexpr size_t TOOL_BANNER_SIZE = 256;

// The text with its %1..%9 placeholders filled from the arguments, formatted
// into the shared buffer and handed to the callback: the callback's result.
// A null callback gives 0; a null text reaches the callback as null. When
// the buffer cannot be allocated the callback gets the text unformatted and
// the result is 0.
int ToolPrintfArgs(ToolMessageCallback callback, const char* text, ut_msg_arg_list args);
// The same for the id's text; an id the catalogue lacks reaches the callback
// as null.
int ToolMessageByIdArgs(UTMsgCatalog* catalog, ToolMessageCallback callback, int32_t id, ut_msg_arg_list args);

template <typename... A>
int ToolPrintf(ToolMessageCallback callback, const char* text, const A&... values) {
    const ut_msg_arg args[sizeof...(A) + 1] = {ut_msg_arg(values)..., ut_msg_arg()};
    return ToolPrintfArgs(callback, text, ut_msg_arg_list{args, sizeof...(A)});
}

template <typename... A>
int ToolMessageById(UTMsgCatalog* catalog, ToolMessageCallback callback, int32_t id, const A&... values) {
    const ut_msg_arg args[sizeof...(A) + 1] = {ut_msg_arg(values)..., ut_msg_arg()};
    return ToolMessageByIdArgs(catalog, callback, id, ut_msg_arg_list{args, sizeof...(A)});
}

// Frees the shared buffer; the next formatting call starts again at 1024
// bytes. VostrasFini and the library's unload call it.
void ToolFreeMessageBuffer();
// The shared buffer's size, 0 while there is none.
size_t ToolMessageBufferSize();

// The id of the message last shown (ToolPrintMessage records it).
void ToolSetLastMessageId(int32_t id);
int32_t ToolLastMessageId();

// File operation kinds of the file-error reports.
enum ToolFileOperation : int {
    TOOL_FILE_OPEN_READ = 1,
    TOOL_FILE_OPEN_WRITE = 2,
    TOOL_FILE_CREATE = 3,  // creating or opening for writing, as the temporary store does
    TOOL_FILE_WRITE = 4,
};
// The kind's message (two arguments: the file name and an error text).
int32_t ToolFileErrorMessageId(int kind);
// The kind's message with the file name and the text of the current errno.
int ToolReportFileError(const char* file_name, int kind, ToolMessageCallback callback, UTMsgCatalog* catalog);
// The kind's message with the file name and the text of the code's message.
int ToolReportFileErrorCode(const char* file_name, int kind, int32_t code, ToolMessageCallback callback,
                            UTMsgCatalog* catalog);

// The message of a tool error code: the first row of the map that holds the
// code; a code the map lacks is a system error number (ut_msg_errno_id).
int32_t ToolErrorMessageId(int32_t code);
// The code's message with the two arguments, cut to the buffer; its length.
size_t FormatMappedMessage(UTMsgCatalog* catalog, int32_t code, char* buffer, size_t size,
                           const ut_msg_arg& first = ut_msg_arg(), const ut_msg_arg& second = ut_msg_arg());

// The banner line into a TOOL_BANNER_SIZE buffer: the title message, the
// version message, then the version text, each cut to the room left.
char* BuildToolBanner(UTMsgCatalog* catalog, int32_t title_id, const char* version, char* buffer);
// The version text into a TOOL_BANNER_SIZE buffer.
char* BuildVersionText(const char* version, char* buffer);
