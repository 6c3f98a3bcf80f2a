// Fuzz target for the running total that embedded-SQL calls keep in the
// SQLCA's counters[1] from the counts a server's replies carry: an execute
// immediate, a commit or a rollback answered by a scripted server
// (cmdseq_fuzz.h), whose count is then added to a total the application
// left in the counter. Input: a mode byte (bits 0-1: the request), a
// packet-size byte (times 8; 0 for whole packets), the total before (4
// bytes, little-endian), then the reply's items.
// - The total is the old one plus the count read as a signed value, held at
//   INT32_MAX; a negative count adds nothing; nothing overflows.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_transaction.h"
#include "esql/esql.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace esql_running_total_fuzz {

namespace {

uint32_t reply_count(fuzz_cmdseq::Client& c, int request) {
    static const char kSql[] = "UPDATE t SET a = 1";
    uint32_t count = 0;
    int result = CS_REQ_OK;
    switch (request) {
        case 0: {
            a_cmdseq_execute_immediate x{kSql, static_cast<int32_t>(sizeof kSql - 1)};
            result = i_cs_ExecuteImmediate(c.conn, &c.status, &x);
            count = x.row_count;
            break;
        }
        case 1: result = i_cs_Commit(c.conn, &c.status, &count); break;
        default: result = i_cs_Rollback(c.conn, &c.status, &count); break;
    }
    fuzz_cmdseq::check_result(result, c.status);
    return count;
}

}  // namespace

ZRV_FUZZ_ENTRY(esql_running_total)(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const int request = data[0] & 0x03;
    const size_t room = static_cast<size_t>(data[1]) * 8;
    uint32_t before_bits = 0;
    for (int i = 0; i < 4; ++i) before_bits |= static_cast<uint32_t>(data[2 + i]) << (8 * i);
    fuzz_cmdseq::Client c;
    c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(data + 6, size - 6, room));
    c.make_connection();
    const uint32_t count = reply_count(c, request);

    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    const auto before = static_cast<int32_t>(before_bits);
    ca.counters[1] = before;
    db_add_server_count(&ca, count);
    const auto rows = static_cast<int32_t>(count);
    const int64_t want = rows <= 0 ? before : std::min<int64_t>(int64_t{before} + rows, INT32_MAX);
    if (ca.counters[1] != want) fuzz_cmdseq::fail();
    return 0;
}

}  // namespace esql_running_total_fuzz
