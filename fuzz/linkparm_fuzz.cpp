// Fuzz target for the link-parameter parser: a text is parsed into a copy of
// a table with one row of every value type, its message is formatted into a
// 256-byte buffer, and everything is released. Nothing may crash, leak or
// write past a buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/ut_linkparm.h"

#include "fuzz/fuzz_entry.h"

namespace linkparm_fuzz {

ZRV_FUZZ_ENTRY(linkparm)(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    a_cs_link_parm table[] = {
        {"DoBroadcast", "DOBROAD", {0}, 0, CS_LP_BOOL},
        {"Timeout", "TO", {0}, 0, CS_LP_U8},
        {"Port", nullptr, {0}, 0, CS_LP_U16},
        {"ServerPort", "SPORT", {0}, 0, CS_LP_U16_LIST},
        {"ReceiveBufferSize", "RCVBUFSZ", {0}, 0, CS_LP_U32},
        {"Node", nullptr, {0}, 0, CS_LP_ADDRESS_LIST},
        {"MyIP", "ME", {0}, 0, CS_LP_TEXT},
        {"Host", "IP", {0}, 0, CS_LP_TEXT_LIST},
        {"Filter", nullptr, {0}, 0, CS_LP_TEXT_COMMAS},
        {"Broken", nullptr, {0}, 0, 9},
        {nullptr, nullptr, {0}, 0, 0},
    };
    int code = i_cs_ParseLinkParms(text.c_str(), table);
    char message[256];
    i_cs_LinkParmMessage(code, message, sizeof message, nullptr, table);
    if (memchr(message, '\0', sizeof message) == nullptr) abort();
    if (strlen(i_cs_LinkParmOffending()) > 15) abort();
    char address[CS_NODE_ADDRESS_TEXT_SIZE];
    for (int32_t i = 0; i < table[5].count; ++i) {
        i_cs_FormatNodeAddress(table[5].value.addresses[i], address, sizeof address);
        uint8_t back[CS_NODE_ADDRESS_SIZE];
        const char* end = i_cs_ParseNodeAddress(address, back);
        if (end == nullptr || *end != '\0' || memcmp(back, table[5].value.addresses[i], sizeof back) != 0) abort();
    }
    (void)i_cs_LinkParmIsOn(&table[0]);
    (void)i_cs_LinkParmIsOff(&table[7]);
    i_cs_FreeLinkParms(table);
    return 0;
}

}  // namespace linkparm_fuzz
