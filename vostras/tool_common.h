// What every tool entry point shares on top of the message output
// (tool_output.h): messages by id from the library's own catalogue
// (ToolPrintMessage), the reports of the failures every tool meets, and the
// small checks of paths and option values that the tools' blocks carry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "utils/ut_msg.h"
#include "vostra9.h"

// The id's text from the library's catalogue (tools_start.h) with its
// placeholders filled, at most 255 characters, recorded as the last message
// shown, then handed to the callback through the shared buffer: the
// callback's result. On that second formatting pass "%%" becomes "%", and a
// placeholder that came in with an argument's text has no argument and
// prints "???". An id the catalogue lacks (or no catalogue) reaches the
// callback as null.
int ToolPrintMessageArgs(ToolMessageCallback callback, int32_t id, ut_msg_arg_list args);

template <typename... A>
int ToolPrintMessage(ToolMessageCallback callback, int32_t id, const A&... values) {
    const ut_msg_arg args[sizeof...(A) + 1] = {ut_msg_arg(values)..., ut_msg_arg()};
    return ToolPrintMessageArgs(callback, id, ut_msg_arg_list{args, sizeof...(A)});
}

// The notice lines after a tool's banner: the catalogue's messages from
// TOOL_MSG_NOTICE_FIRST on, each through the callback, up to the first id
// without a text, and never into the system error texts that follow them.
void ToolPrintNoticeLines(ToolMessageCallback callback);

// The text of the system error number from the library's catalogue (empty
// while there is none), in the buffer (size above 0): the buffer.
char* ToolErrnoText(int error, char* buffer, size_t size);

// Each reports one message and returns the callback's result.
int ToolReportVersionMismatch(uint16_t version, ToolMessageCallback error_callback);
// Nothing for a size of 0 (result 0).
int ToolReportAllocFailure(size_t size, ToolMessageCallback error_callback);
// A directory that cannot be created: the path and the text of errno.
int ToolReportPathError(const char* path, ToolMessageCallback error_callback);
// A path that exists but is not a directory.
int ToolReportPathErrorCode(const char* path, ToolMessageCallback error_callback);
// A failed (below 0: with the text of errno) or short read or write of a
// database file.
int ToolReportIoError(ssize_t byte_count, ToolMessageCallback error_callback);
int ToolReportNotDatabaseFile(const char* file_name, int32_t code, ToolMessageCallback error_callback);
// Asks whether the existing file may be replaced: true when the answer's low
// 16 bits are not 0 (no callback: no).
bool ToolConfirmOverwrite(const char* file_name, ToolMessageCallback confirm_callback);

// Kinds of GetPathKind.
enum ToolPathKind : int { TOOL_PATH_UNKNOWN = 0, TOOL_PATH_DIRECTORY = 1, TOOL_PATH_OTHER = 2 };
// Unknown when the path cannot be examined.
int GetPathKind(const char* path);
// A copy from the library's allocation; on failure the size asked for is
// reported and the result is null (null for a null text, with no report).
char* ToolStrdup(const char* text, ToolMessageCallback error_callback);

// Values of ParseLockTablesValue.
enum ToolLockTables : int { TOOL_LOCK_NO = 0, TOOL_LOCK_SHARE = 1, TOOL_LOCK_EXCLUSIVE = 2, TOOL_LOCK_INVALID = 3 };
// "yes" "on" "1" "true" and "sh" "share" "s": share; "no" "off" "0" "false":
// no; "ex" "exclusive" "e": exclusive (any case); anything else invalid.
int ParseLockTablesValue(const char* text);
// A new text (free with ut_free; null when memory is short): the timestamp
// format when given; else the date format, a blank and the time format (the
// date format alone without a time format); else "yyyy-mm-dd hh:nn:ss.Sss".
char* BuildTimestampFormat(const char* timestamp_format, const char* date_format, const char* time_format);
// 1 exactly for "YES".
int IsYesString(const char* text);
