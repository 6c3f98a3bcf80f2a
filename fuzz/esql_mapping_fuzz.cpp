// Fuzz target for the mapping of a request's outcome into the SQLCA: the
// first byte is the request status (0 to 12), the next four the server's
// code (little-endian), the rest a list of message parameters separated by
// NUL bytes, as a server's error records bring them.
// - Statuses that carry the server's answer (4, 5, 10, and a lost link
//   with a server code) copy the parameters, each with its NUL, into
//   message_parms, cut at 70 bytes; message_length is the bytes copied and
//   the block's list is gone.
// - Other statuses leave message_parms as they were.
// - Nothing is read or written outside the SQLCA's area.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "esql/esql.h"

#include "fuzz/fuzz_entry.h"

namespace esql_mapping_fuzz {

ZRV_FUZZ_ENTRY(esql_mapping)(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int status = data[0] % 13;
    int32_t code = 0;
    for (int i = 0; i < 4; ++i) code |= static_cast<int32_t>(static_cast<uint32_t>(data[1 + i]) << (8 * i));

    std::vector<std::string> parms;
    std::string piece;
    for (size_t i = 5; i < size; ++i) {
        if (data[i] == 0) {
            parms.push_back(piece);
            piece.clear();
        } else {
            piece += static_cast<char>(data[i]);
        }
    }
    if (!piece.empty()) parms.push_back(piece);

    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    a_sqlca_context ctx{};
    ctx.sqlca = &ca;
    i_cs_StatusInit(nullptr, &ctx.status, &ca);
    ctx.status.code = code;
    memcpy(ctx.status.state, "HY000", 6);
    for (const std::string& p : parms) i_cs_StatusAddParm(&ctx.status, p.c_str());

    std::string expected;
    for (const std::string& p : parms) expected += p + '\0';
    if (expected.size() > sizeof ca.message_parms) expected.resize(sizeof ca.message_parms);

    db_map_status(&ctx, status);
    const bool answer = status == 4 || status == 5 || status == 10 ||
                        ((status == 2 || status == 3 || status == 9) && code != 0);
    if (answer) {
        if (ca.message_length != static_cast<int16_t>(expected.size())) abort();
        if (memcmp(ca.message_parms, expected.data(), expected.size()) != 0) abort();
        if (ctx.status.parms != nullptr) abort();
        if (ca.code != code) abort();
    } else if (ca.message_length != 0) {
        abort();
    }
    i_cs_StatusFreeParms(&ctx.status);
    return 0;
}

}  // namespace esql_mapping_fuzz
