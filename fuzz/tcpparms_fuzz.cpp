// Fuzz target for the TCPIP link's parameters: two link texts separated by a
// NUL, the connection's own and the port's, each parsed and checked the way
// the transport does, ServerPort prepared, and the port's table merged into
// the connection's. A merge keeps every value the connection had, in its
// place, and adds each list value of the port's that it lacked; rows the
// connection did not give take the port's values. Nothing may leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "strm/strm_tcp.h"

#include "fuzz/fuzz_entry.h"

namespace tcpparms_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

bool has_text(const a_cs_link_parm& row, const char* text) {
    for (int32_t i = 0; i < row.count; ++i)
        if (strcmp(row.value.texts[i], text) == 0) return true;
    return false;
}

// Every number the row holds, marked (a list may hold all 65536).
std::vector<bool> numbers_of(const a_cs_link_parm& row) {
    std::vector<bool> held(65536);
    for (int32_t i = 0; i < row.count; ++i) held[row.value.numbers[i]] = true;
    return held;
}

// The list rows' values, before the merge.
struct Before {
    std::vector<std::string> texts[TCP_PARM_ROWS];
    std::vector<uint16_t> numbers[TCP_PARM_ROWS];
};

}  // namespace

ZRV_FUZZ_ENTRY(tcpparms)(const uint8_t* data, size_t size) {
    const char* p = reinterpret_cast<const char*>(data);
    const void* nul = memchr(p, 0, size);
    const size_t first = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size;
    const std::string mine_text(p, first);
    const std::string theirs_text = nul ? std::string(p + first + 1, size - first - 1).c_str() : std::string();

    (void)strm_tcp_is_dotted(mine_text.c_str());
    a_cs_link_parm* mine = nullptr;
    a_cs_link_parm* theirs = nullptr;
    const uint8_t a = strm_tcp_parse_parms(mine_text.c_str(), nullptr, nullptr, &mine);
    const uint8_t b = strm_tcp_parse_parms(theirs_text.c_str(), nullptr, nullptr, &theirs);
    if ((a == 0) != (mine != nullptr) || (b == 0) != (theirs != nullptr)) fail();
    if (a != 0 && a != 3 && a != 255) fail();
    if (mine != nullptr && theirs != nullptr && strm_tcp_prepare_server_port(mine) &&
        strm_tcp_prepare_server_port(theirs)) {
        Before before;
        for (int r = 0; r < TCP_PARM_ROWS; ++r) {
            const a_cs_link_parm& row = mine[r];
            for (int32_t i = 0; i < row.count; ++i) {
                if (row.type == CS_LP_TEXT_LIST) before.texts[r].emplace_back(row.value.texts[i]);
                if (row.type == CS_LP_U16_LIST) before.numbers[r].push_back(row.value.numbers[i]);
            }
        }
        if (strm_tcp_merge_parms(mine, theirs)) {
            for (int r = 0; r < TCP_PARM_ROWS; ++r) {
                const a_cs_link_parm& row = mine[r];
                const a_cs_link_parm& port = theirs[r];
                if (port.count > 0 && row.count == 0) fail();
                if (row.type == CS_LP_TEXT_LIST) {
                    for (size_t i = 0; i < before.texts[r].size(); ++i)
                        if (before.texts[r][i] != row.value.texts[i]) fail();
                    for (int32_t i = 0; i < port.count; ++i)
                        if (!has_text(row, port.value.texts[i])) fail();
                } else if (row.type == CS_LP_U16_LIST) {
                    for (size_t i = 0; i < before.numbers[r].size(); ++i)
                        if (before.numbers[r][i] != row.value.numbers[i]) fail();
                    const std::vector<bool> held = numbers_of(row);
                    if (row.count < CS_LP_MAX_NUMBERS)
                        for (int32_t i = 0; i < port.count; ++i)
                            if (!held[port.value.numbers[i]]) fail();
                    // What was added to a list are the port's numbers it
                    // lacked, each once.
                    std::vector<bool> seen = numbers_of(port);
                    for (uint16_t n : before.numbers[r]) seen[n] = false;
                    for (int32_t i = (int32_t)before.numbers[r].size(); i < row.count && !before.numbers[r].empty();
                         ++i) {
                        if (!seen[row.value.numbers[i]]) fail();
                        seen[row.value.numbers[i]] = false;
                    }
                } else if (row.type == CS_LP_TEXT && row.count > 0 && row.value.text == nullptr) {
                    fail();
                }
            }
            const int mode = strm_tcp_location_mode(mine);
            if (mode < STRM_TCP_LOCATE_BROADCAST || mode > STRM_TCP_LOCATE_NONE) fail();
        }
    }
    strm_tcp_free_parms(mine);
    strm_tcp_free_parms(theirs);
    return 0;
}

}  // namespace tcpparms_fuzz
