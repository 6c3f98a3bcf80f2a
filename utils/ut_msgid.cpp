// The formatter behind i_cs_FormatMessage: the catalogue's text of the id
// with the arguments filled in. Without a catalogue, or when it has no text
// for the id, the id and its argument are written ("[8537] Port"), so a
// failure is never reported as an empty text.
#include "utils/ut_msgid.h"

#include <cstdint>

#include "utils/ut_msg.h"
#include "utils/ut_str.h"

namespace {

size_t plain_formatter(UTMsgCatalog*, uint32_t id, char* buffer, size_t size, const char* const* args) {
    if (buffer == nullptr || size == 0) return 0;
    const char* arg = args != nullptr && args[0] != nullptr ? args[0] : nullptr;
    int n = arg != nullptr ? ut_snprintf(buffer, size, "[%u] %s", id, arg) : ut_snprintf(buffer, size, "[%u]", id);
    return n < 0 ? size - 1 : static_cast<size_t>(n);
}

size_t catalog_formatter(UTMsgCatalog* catalog, uint32_t id, char* buffer, size_t size, const char* const* args) {
    if (catalog != nullptr && id <= INT32_MAX) {
        size_t n = ut_msg_format_id_argv(catalog, static_cast<int32_t>(id), buffer, size, args);
        if (n > 0) return n;
    }
    return plain_formatter(catalog, id, buffer, size, args);
}

i_cs_message_formatter g_formatter = catalog_formatter;

}  // namespace

size_t i_cs_FormatMessage(UTMsgCatalog* catalog, uint32_t id, char* buffer, size_t size, const char* arg) {
    const char* args[2] = {arg, nullptr};
    return g_formatter(catalog, id, buffer, size, arg != nullptr ? args : args + 1);
}

void i_cs_SetMessageFormatter(i_cs_message_formatter formatter) {
    g_formatter = formatter != nullptr ? formatter : catalog_formatter;
}
