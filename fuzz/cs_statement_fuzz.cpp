// Fuzz target for the replies of statement requests: prepare (with its
// input count and handle), the descriptions of prepare-describe and
// describe, the result rows and stale-cursor item of execute, and execute
// immediate, as a scripted server sends them. Input: a mode byte, a
// packet-size byte, then the reply's items cut into end-flagged data
// packets of that payload size (times 8; 0 for whole packets).
// Mode bits 0-2: the request (prepare, prepare-describe of output and
// input, describe, execute into two receiving variables, the same with
// drop-after, execute immediate, prepare-describe-execute, commit); bit 3: a second request follows on what remains.
// Whatever the reply: the status agrees with the status block, the
// connection holds exactly its holders' references, a statement record
// holds a handle only after a reply without error, never 0xFFFFFFFF, and
// no receiving variable is written past its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_statement.h"
#include "cmdseq/cs_transaction.h"
#include "cmdseq/cs_values.h"
#include "fuzz/cmdseq_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace cs_statement_fuzz {

namespace {

int run(fuzz_cmdseq::Client& c, int operation, a_cmdseq_statement* st) {
    i_cs_StatusReset(&c.status, c.conn);
    static const char kSql[] = "SELECT a, b FROM t WHERE c = ?";
    a_cmdseq_statement_text text{kSql, static_cast<int32_t>(sizeof kSql - 1), 0, 0};
    a_cmdseq_describe d;
    switch (operation) {
        case 0: return i_cs_Prepare(c.conn, &c.status, st, &text);
        case 1:
            d.want_output = d.want_input = 1;
            return i_cs_PrepareDescribe(c.conn, &c.status, st, &text, &d);
        case 2:
            d.want_output = 1;
            return i_cs_Describe(c.conn, &c.status, st, &d);
        case 3:
        case 4: {
            fuzz_cmdseq::Receivers out;
            a_cmdseq_execute x;
            x.output = &out.set;
            x.input = &out.set;
            x.drop_after = operation == 4;
            const int r = i_cs_Execute(c.conn, &c.status, st, &x);
            out.check();
            return r;
        }
        case 5: {
            a_cmdseq_execute_immediate x{kSql, static_cast<int32_t>(sizeof kSql - 1)};
            return i_cs_ExecuteImmediate(c.conn, &c.status, &x);
        }
        case 6: {
            fuzz_cmdseq::Receivers out;
            a_cmdseq_execute x;
            x.output = &out.set;
            x.drop_after = 1;
            int32_t seen = 0;
            d.want_output = 1;
            const int r = i_cs_PrepareDescribeExecute(c.conn, &c.status, st, &text, &d, &x, &seen);
            out.check();
            return r;
        }
        default: return i_cs_Commit(c.conn, &c.status, nullptr);
    }
}

void check(fuzz_cmdseq::Client& c, int result, const a_cmdseq_statement& st, uint32_t before) {
    fuzz_cmdseq::check_result(result, c.status);
    c.check_count();
    if (st.handle == CS_STATEMENT_IN_REQUEST) fuzz_cmdseq::fail();
    if (result != CS_REQ_OK && result != CS_REQ_WARNING && st.handle != 0 && st.handle != before)
        fuzz_cmdseq::fail();
    if ((result == CS_REQ_LOST || result == CS_REQ_NO_MEMORY || result == CS_REQ_ENDED) && c.connected())
        fuzz_cmdseq::fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(cs_statement)(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t room = (size_t)data[1] * 8;
    fuzz_cmdseq::Client c;
    c.conn_io->answers.push_back(fuzz_cmdseq::packets_of(data + 2, size - 2, room));
    c.make_connection();
    a_cmdseq_statement st;
    st.handle = 5;
    st.input_count = 1;
    uint32_t before = st.handle;
    int result = run(c, mode & 0x07, &st);
    check(c, result, st, before);
    if ((mode & 0x08) && c.connected()) {
        before = st.handle;
        result = run(c, (mode >> 4) & 0x07, &st);
        check(c, result, st, before);
    }
    return 0;
}

}  // namespace cs_statement_fuzz
