// Messages by id from the library's catalogue, the common failure reports,
// and the path and option-value checks of the tools.
#include "vostras/tool_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

constexpr size_t kErrorTextSize = 256;

// Whole words are compared without regard to case, so "SHARE" matches "share" but "sha" matches
// nothing.
bool is_one_of(const char* text, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (ut_stricmp(text, w) == 0) return true;
    }
    return false;
}

}  // namespace

char* ToolErrnoText(int error, char* buffer, size_t size) {
    // Emptied before the catalogue is looked up, so a caller can pass the buffer on as a message
    // argument even when there is no catalogue.
    buffer[0] = '\0';
    if (UTMsgCatalog* catalog = ToolMessages()) ut_msg_errno_text(catalog, error, buffer, size);
    return buffer;
}

int ToolPrintMessageArgs(ToolMessageCallback callback, int32_t id, ut_msg_arg_list args) {
    UTMsgCatalog* catalog = ToolMessages();
    char text[UT_MSG_TEXT_SIZE];
    if (catalog == nullptr || ut_msg_get_text(catalog, id, text, sizeof text) == 0) {
        // The id is recorded on this path too, so the last message id is current even when the
        // callback gets no text.
        ToolSetLastMessageId(id);
        return ToolPrintfArgs(callback, nullptr, ut_msg_arg_list{nullptr, 0});
    }
    char formatted[UT_MSG_TEXT_SIZE];
    ut_msg_format_va(formatted, sizeof formatted, text, args);
    ToolSetLastMessageId(id);
    // The formatted text passes the formatter once more, with no arguments.
    return ToolPrintfArgs(callback, formatted, ut_msg_arg_list{nullptr, 0});
}

void ToolPrintNoticeLines(ToolMessageCallback callback) {
    UTMsgCatalog* catalog = ToolMessages();
    if (catalog == nullptr) return;
    // The id of error number 0 is where the system error texts begin. It is an exclusive bound,
    // needed in case the notices run up to it without a gap.
    const int32_t end = ut_msg_errno_id(0);
    char text[UT_MSG_TEXT_SIZE];
    // The text fetched here only tells whether the id exists; ToolPrintMessage fetches it again to
    // show it.
    for (int32_t id = TOOL_MSG_NOTICE_FIRST; id < end && ut_msg_get_text(catalog, id, text, sizeof text) != 0; ++id) {
        ToolPrintMessage(callback, id);
    }
}

int ToolReportVersionMismatch(uint16_t version, ToolMessageCallback error_callback) {
    return ToolPrintMessage(error_callback, TOOL_MSG_VERSION_MISMATCH, version);
}

int ToolReportAllocFailure(size_t size, ToolMessageCallback error_callback) {
    if (size == 0) return 0;
    return ToolPrintMessage(error_callback, TOOL_MSG_NO_MEMORY, size);
}

int ToolReportPathError(const char* path, ToolMessageCallback error_callback) {
    // Saved first, because the catalogue lookup and formatting below may change errno.
    const int error = errno;
    char reason[kErrorTextSize];
    return ToolPrintMessage(error_callback, TOOL_MSG_DIRECTORY_FAILED, path,
                            ToolErrnoText(error, reason, sizeof reason));
}

int ToolReportPathErrorCode(const char* path, ToolMessageCallback error_callback) {
    return ToolPrintMessage(error_callback, TOOL_MSG_NOT_A_DIRECTORY, path);
}

int ToolReportIoError(ssize_t byte_count, ToolMessageCallback error_callback) {
    // A count of 0 or more means the call itself did not fail, so errno says nothing about it: 100
    // bytes out of 512 is reported as short, -1 with the error's text.
    if (byte_count >= 0) return ToolPrintMessage(error_callback, TOOL_MSG_IO_SHORT);
    const int error = errno;
    char reason[kErrorTextSize];
    return ToolPrintMessage(error_callback, TOOL_MSG_IO_FAILED, ToolErrnoText(error, reason, sizeof reason));
}

int ToolReportNotDatabaseFile(const char* file_name, int32_t code, ToolMessageCallback error_callback) {
    return ToolPrintMessage(error_callback, TOOL_MSG_NOT_DATABASE_FILE, file_name, code);
}

bool ToolConfirmOverwrite(const char* file_name, ToolMessageCallback confirm_callback) {
    // Only the low 16 bits count: an answer of 1 or -1 is yes, 0 or 0x10000 is no.
    return (ToolPrintMessage(confirm_callback, TOOL_MSG_CONFIRM_OVERWRITE, file_name) & 0xFFFF) != 0;
}

int GetPathKind(const char* path) {
    a_file_info info;
    if (path == nullptr || ut_stat(path, &info) != 0) return TOOL_PATH_UNKNOWN;
    return S_ISDIR(info.mode) ? TOOL_PATH_DIRECTORY : TOOL_PATH_OTHER;
}

char* ToolStrdup(const char* text, ToolMessageCallback error_callback) {
    if (text == nullptr) return nullptr;
    // The terminator is counted, so the size is at least 1 even for an empty text and a failed
    // allocation is never passed over as size 0.
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(ut_try_alloc(size));
    if (copy == nullptr) {
        ToolReportAllocFailure(size, error_callback);
        return nullptr;
    }
    memcpy(copy, text, size);
    return copy;
}

int ParseLockTablesValue(const char* text) {
    if (text == nullptr) return TOOL_LOCK_INVALID;
    // In this order: "s" and "e" are taken only after the longer words.
    if (is_one_of(text, {"yes", "on", "1", "true"})) return TOOL_LOCK_SHARE;
    if (is_one_of(text, {"no", "off", "0", "false"})) return TOOL_LOCK_NO;
    if (is_one_of(text, {"sh", "share", "s"})) return TOOL_LOCK_SHARE;
    if (is_one_of(text, {"ex", "exclusive", "e"})) return TOOL_LOCK_EXCLUSIVE;
    return TOOL_LOCK_INVALID;
}

char* BuildTimestampFormat(const char* timestamp_format, const char* date_format, const char* time_format) {
    // The default stands unless a timestamp or date format replaces it. A time format given
    // without a date format is ignored, and a timestamp format overrides both others.
    const char* parts[3] = {"yyyy-mm-dd hh:nn:ss.Sss", nullptr, nullptr};
    if (timestamp_format != nullptr) {
        parts[0] = timestamp_format;
    } else if (date_format != nullptr) {
        parts[0] = date_format;
        if (time_format != nullptr) {
            parts[1] = " ";
            parts[2] = time_format;
        }
    }
    // Starts at 1 for the terminator: "yyyy-mm-dd" and "hh:nn:ss" need 1 + 10 + 1 + 8 = 20 bytes.
    size_t size = 1;
    for (const char* p : parts) size += p != nullptr ? strlen(p) : 0;
    char* text = static_cast<char*>(ut_try_alloc(size));
    // No message is reported here, unlike in ToolStrdup; the caller has to handle the null.
    if (text == nullptr) return nullptr;
    // Appending needs a terminated text to start from. The size is the exact sum of the parts, so
    // none of them is cut.
    text[0] = '\0';
    for (const char* p : parts) {
        if (p != nullptr) ut_str_append(text, size, p, nullptr, nullptr);
    }
    return text;
}

// Letter case counts here, unlike in ParseLockTablesValue: "yes" and null both give 0.
int IsYesString(const char* text) { return text != nullptr && strcmp(text, "YES") == 0 ? 1 : 0; }
