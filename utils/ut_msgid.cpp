// The formatter behind i_cs_FormatMessage. Until the message catalogue's
// ut_msg_format_id_argv is linked into this layer, the default writes the id
// and its argument ("[8537] Port"), which keeps every failure readable; the
// catalogue's formatter replaces it here and nowhere else.
#include "utils/ut_msgid.h"

#include "utils/ut_str.h"

namespace {

size_t plain_formatter(UTMsgCatalog*, uint32_t id, char* buffer, size_t size, const char* const* args) {
    if (buffer == nullptr || size == 0) return 0;
    const char* arg = args != nullptr && args[0] != nullptr ? args[0] : nullptr;
    int n = arg != nullptr ? ut_snprintf(buffer, size, "[%u] %s", id, arg) : ut_snprintf(buffer, size, "[%u]", id);
    return n < 0 ? size - 1 : static_cast<size_t>(n);
}

i_cs_message_formatter g_formatter = plain_formatter;

}  // namespace

size_t i_cs_FormatMessage(UTMsgCatalog* catalog, uint32_t id, char* buffer, size_t size, const char* arg) {
    const char* args[2] = {arg, nullptr};
    return g_formatter(catalog, id, buffer, size, arg != nullptr ? args : args + 1);
}

void i_cs_SetMessageFormatter(i_cs_message_formatter formatter) {
    g_formatter = formatter != nullptr ? formatter : plain_formatter;
}
