// The stream callbacks and the logging helpers on top of them, for the
// session layer and for the debug messages of ports; see strm_env.h.
#include "strm/strm_env.h"

#include <cstdarg>
#include <cstring>

#include "utils/ut_msg.h"
#include "utils/ut_str.h"

namespace {

// One table per process: a second install replaces the first.
a_strm_callbacks g_callbacks;
bool g_installed = false;
strm_message_formatter g_formatter = nullptr;
UTMsgCatalog* g_messages = nullptr;

constexpr size_t MESSAGE_BUFFER = 256;

// The formatted message with a newline, all within 256 bytes.
void format_line(char* line, int32_t id, const char* const* argv) {
    // Passing 255 limits the text to 254 characters, which leaves index 254 for the newline and
    // 255 for the NUL.
    size_t n = strm_format_message(line, MESSAGE_BUFFER - 1, id, argv);
    line[n] = '\n';
    line[n + 1] = '\0';
}

}  // namespace

int StrmSetCallbacks(const a_strm_callbacks* table) {
    // All function slots are checked before anything is copied, so a refused table leaves the
    // earlier one working, and the other functions need to test only g_installed before calling a
    // slot. console_context may be null.
    if (table == nullptr || table->alloc == nullptr || table->free == nullptr || table->realloc == nullptr ||
        table->log == nullptr || table->log2 == nullptr || table->is_logging == nullptr ||
        table->console == nullptr)
        return 1;
    g_callbacks = *table;
    g_installed = true;
    return 0;
}

void StrmGetCallbacks(a_strm_callbacks* table) {
    if (g_installed)
        *table = g_callbacks;
    else
        *table = a_strm_callbacks{};
}

void strm_clear_callbacks() {
    g_callbacks = a_strm_callbacks{};
    g_installed = false;
}

int strm_is_logging(strm_log_context* context) {
    return g_installed ? g_callbacks.is_logging(context) : 0;
}

void StrmLogText(strm_log_context* context, const char* text) {
    if (g_installed) g_callbacks.log(context, text);
}

int StrmLogText2(strm_log_context* context, const char* text) {
    return g_installed ? g_callbacks.log2(context, text) : 0;
}

void strm_set_message_formatter(strm_message_formatter formatter) { g_formatter = formatter; }

void strm_set_messages(UTMsgCatalog* catalog) { g_messages = catalog; }

UTMsgCatalog* strm_messages() { return g_messages; }

size_t strm_format_message(char* buffer, size_t size, int32_t id, const char* const* argv) {
    if (buffer == nullptr || size == 0) return 0;
    // An installed formatter comes first, then the catalogue. The plain form is used when there is
    // no catalogue or it returns 0 for the id.
    if (g_formatter != nullptr)
        (void)g_formatter(buffer, size, id, argv);
    else if (g_messages == nullptr || ut_msg_format_id_argv(g_messages, id, buffer, size, argv) == 0)
        (void)strm_format_message_plain(buffer, size, id, argv);
    // Whatever the formatter says, the text ends inside the buffer.
    buffer[size - 1] = '\0';
    // The length is measured from the buffer instead of taken from the formatter, so it is at most
    // size - 1 and callers can use it as an index.
    return strnlen(buffer, size);
}

size_t strm_format_message_plain(char* buffer, size_t size, int32_t id, const char* const* argv) {
    if (buffer == nullptr || size == 0) return 0;
    // The longest value, -2147483648, takes 11 characters and a NUL.
    char number[16];
    snprintf(number, sizeof number, "%d", (int)id);
    ut_str_copy(buffer, size, number, nullptr, nullptr);
    // Id 42 with "a" and "b" gives "42 a b". The first append that fails ends the loop, so no
    // later argument follows a missing one. A null argv leaves just the id.
    for (const char* const* a = argv; a != nullptr && *a != nullptr; ++a) {
        if (!ut_str_append(buffer, size, " ", nullptr, nullptr)) break;
        if (!ut_str_append(buffer, size, *a, nullptr, nullptr)) break;
    }
    return strnlen(buffer, size);
}

void strm_log_message_argv(int channel, strm_log_context* context, int32_t id, const char* const* argv) {
    if (!g_installed) return;
    char line[MESSAGE_BUFFER];
    format_line(line, id, argv);
    // Any channel other than 2 goes to the first log slot.
    if (channel == 2)
        g_callbacks.log2(context, line);
    else
        g_callbacks.log(context, line);
}

void StrmConsoleMessage(int32_t id) {
    if (!g_installed) return;
    char line[MESSAGE_BUFFER];
    // A list holding just its terminator: the message is formatted without arguments.
    const char* none[] = {nullptr};
    format_line(line, id, none);
    g_callbacks.console(g_callbacks.console_context, line);
}

void StrmConsolePrintf(const char* format, ...) {
    if (!g_installed || format == nullptr) return;
    char line[MESSAGE_BUFFER];
    va_list args;
    va_start(args, format);
    (void)ut_vsnprintf(line, MESSAGE_BUFFER - 1, format, args);
    va_end(args);
    // The formatter's result is ignored, so this NUL bounds the text whatever happened: the length
    // is at most 254, and the newline and final NUL land at 254 and 255 at the latest.
    line[MESSAGE_BUFFER - 2] = '\0';
    const size_t n = strnlen(line, MESSAGE_BUFFER - 1);
    line[n] = '\n';
    line[n + 1] = '\0';
    g_callbacks.console(g_callbacks.console_context, line);
}

char* StrmStrdup(const char* text) {
    if (text == nullptr) return nullptr;
    // The copy includes the NUL and belongs to the caller, who releases it with ut_free as
    // StrmSetErrorContext does.
    return static_cast<char*>(ut_memdup(text, strlen(text) + 1));
}

int StrmSetErrorContext(char** owned, const char* text) {
    if (owned == nullptr) return 0;
    // The old text is freed before the copy is made, so the new text must not point into it. If
    // the copy fails, the owner is left with null instead of the old text.
    ut_free(*owned);
    *owned = nullptr;
    if (text == nullptr) return 1;
    *owned = StrmStrdup(text);
    return *owned != nullptr;
}

void ctx_log_text(a_strm_msg_context* context, strm_log_context* log, const char* text) {
    // Goes straight to the notifier, so it works without an installed callback table.
    if (context != nullptr && context->notifier != nullptr && text != nullptr) context->notifier->log(log, text);
}

void ctx_log_text_if(a_strm_msg_context* context, strm_log_context* log, const char* text) {
    // Without a callback table strm_is_logging answers 0, so this variant then writes nothing even
    // when the context has a notifier.
    if (strm_is_logging(log)) ctx_log_text(context, log, text);
}

void ctx_log_message_argv(a_strm_msg_context* context, strm_log_context* log, int32_t id, const char* const* argv) {
    if (context == nullptr || context->notifier == nullptr) return;
    // One byte larger than the other line buffers: the message may take 255 characters, with the
    // newline at index 255 and the NUL at 256.
    char line[MESSAGE_BUFFER + 1];
    const size_t n = strm_format_message(line, MESSAGE_BUFFER, id, argv);
    line[n] = '\n';
    line[n + 1] = '\0';
    context->notifier->log(log, line);
}
