// Tool message output: the shared message buffer and what formats into it,
// the file-error reports, the tool error-code map and the banner lines.
#include "vostras/tool_output.h"

#include <cerrno>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"

namespace {

// One buffer for the process (the library is single-threaded). It is only
// ever replaced by a larger one, so a text that fitted once fits again.
char* g_buffer = nullptr;
size_t g_size = 0;
// What the last formatting attempt produced; the next buffer grows by at
// least this much.
size_t g_last_length = 0;
int32_t g_last_message_id = 0;

constexpr size_t kMinGrowth = 1024;

// Tool error codes and their messages, searched from the top. Several codes
// share the system error texts.
struct CodeRow {
    int32_t code;
    int32_t id;
};
constexpr CodeRow kErrorCodeMap[] = {
    {0, 5309},      {-30000, 5306}, {-29999, 5328}, {-29998, 5312}, {-29997, 5310}, {-29996, 5300},
    {-29995, 5307}, {-29994, 5311}, {-29993, 5308}, {-29992, 5313}, {-29991, 5305}, {-29990, 8823},
    {-29989, 8824}, {-29988, 5298}, {-29987, 5304}, {-29986, 5301}, {-29985, 5295}, {-29984, 5296},
    {-29983, 5297}, {-29982, 5091}, {-29981, 5302}, {-29980, 5303}, {-29979, 5363}, {-29978, 5364},
    {-29977, 7823}, {-29976, 7824}, {-29975, 9800}, {-29974, 9311}, {-29973, 9312}, {-29972, 9313},
    {-29971, 13972}, {-29970, 10081}, {-29969, 9333}, {-29968, 5328}, {-29967, 2031}, {-29966, 5025},
    {-29965, 5025}, {-29964, 5025}, {-29963, 5025}, {-29962, 5025}, {-29961, 5026}, {-29960, 5031},
    {-29959, 5028}, {-29958, 5019}, {-29957, 5025}, {-29956, 5034}, {-29955, 14938},
};

constexpr size_t kErrorTextSize = 256;

// A catalogue that is not there has no texts.
size_t text_of(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size) {
    if (catalog != nullptr) return ut_msg_get_text(catalog, id, buffer, size);
    if (size > 0) buffer[0] = '\0';
    return 0;
}

}  // namespace

// ---- The shared buffer -------------------------------------------------------------------------

int ToolPrintfArgs(ToolMessageCallback callback, const char* text, ut_msg_arg_list args) {
    if (callback == nullptr) return 0;
    if (text == nullptr) return callback(nullptr);
    for (;;) {
        if (g_buffer == nullptr) {
            // The size is only recorded once the block exists, so failed
            // attempts do not keep inflating it.
            const size_t size = g_size + (g_last_length > kMinGrowth ? g_last_length : kMinGrowth);
            char* block = static_cast<char*>(ut_try_alloc(size));
            if (block == nullptr) {
                callback(text);
                return 0;
            }
            g_buffer = block;
            g_size = size;
        }
        g_last_length = ut_msg_format_va(g_buffer, g_size, text, args);
        // The formatter stops at size - 1: a text that long may have been cut.
        if (g_last_length < g_size - 1) break;
        ut_free(g_buffer);
        g_buffer = nullptr;
    }
    return callback(g_buffer);
}

int ToolMessageByIdArgs(UTMsgCatalog* catalog, ToolMessageCallback callback, int32_t id, ut_msg_arg_list args) {
    if (callback == nullptr) return 0;
    char text[UT_MSG_TEXT_SIZE];
    if (text_of(catalog, id, text, sizeof text) == 0) return callback(nullptr);
    return ToolPrintfArgs(callback, text, args);
}

void ToolFreeMessageBuffer() {
    ut_free(g_buffer);
    g_buffer = nullptr;
    g_size = 0;
    g_last_length = 0;
}

size_t ToolMessageBufferSize() { return g_buffer != nullptr ? g_size : 0; }

void ToolSetLastMessageId(int32_t id) { g_last_message_id = id; }
int32_t ToolLastMessageId() { return g_last_message_id; }

// ---- File errors and the error-code map ----------------------------------------------------------

int32_t ToolFileErrorMessageId(int kind) {
    switch (kind) {
    case TOOL_FILE_OPEN_READ: return 5412;
    case TOOL_FILE_OPEN_WRITE: return 5526;
    case TOOL_FILE_CREATE: return 5377;
    case TOOL_FILE_WRITE: return 5565;
    default: return 5379;
    }
}

int ToolReportFileError(const char* file_name, int kind, ToolMessageCallback callback, UTMsgCatalog* catalog) {
    const int error = errno;
    char reason[kErrorTextSize] = "";
    if (catalog != nullptr) ut_msg_errno_text(catalog, error, reason, sizeof reason);
    return ToolMessageById(catalog, callback, ToolFileErrorMessageId(kind), file_name, reason);
}

int ToolReportFileErrorCode(const char* file_name, int kind, int32_t code, ToolMessageCallback callback,
                            UTMsgCatalog* catalog) {
    char reason[kErrorTextSize];
    FormatMappedMessage(catalog, code, reason, sizeof reason);
    return ToolMessageById(catalog, callback, ToolFileErrorMessageId(kind), file_name, reason);
}

int32_t ToolErrorMessageId(int32_t code) {
    for (const CodeRow& row : kErrorCodeMap) {
        if (row.code == code) return row.id;
    }
    return ut_msg_errno_id(code);
}

size_t FormatMappedMessage(UTMsgCatalog* catalog, int32_t code, char* buffer, size_t size, const ut_msg_arg& first,
                           const ut_msg_arg& second) {
    const ut_msg_arg args[] = {first, second};
    if (catalog == nullptr) return text_of(nullptr, 0, buffer, size);
    return ut_msg_format_id_va(catalog, ToolErrorMessageId(code), buffer, size, ut_msg_arg_list{args, 2});
}

// ---- Banner and version lines ---------------------------------------------------------------------

char* BuildToolBanner(UTMsgCatalog* catalog, int32_t title_id, const char* version, char* buffer) {
    if (buffer == nullptr) return nullptr;
    buffer[0] = '\0';
    size_t used = text_of(catalog, title_id, buffer, TOOL_BANNER_SIZE);
    used += text_of(catalog, TOOL_MSG_VERSION_WORD, buffer + used, TOOL_BANNER_SIZE - used);
    ut_str_append(buffer, TOOL_BANNER_SIZE, version, nullptr, nullptr);
    return buffer;
}

char* BuildVersionText(const char* version, char* buffer) {
    if (buffer == nullptr) return nullptr;
    ut_str_copy(buffer, TOOL_BANNER_SIZE, version != nullptr ? version : "", nullptr, nullptr);
    return buffer;
}
