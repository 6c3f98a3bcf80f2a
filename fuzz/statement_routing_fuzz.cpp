// Fuzz target for the send round's statement routing
// (vostras/remote/statement_routing.h): random sequences of statement
// records (kind, value, marks, remote user, connection, offset, text) go
// through the statement callback over a depot with in-memory users and
// link and subscriptions in a table (tests/support/memory_depot.h). Checked:
// no crash; -1 only for a kind the agent does not know or a depot that
// failed; a user the scan never reaches receives nothing; every message
// sent reads back.
// Input: user count (1 to 6), subscription count (0 to 15) and five bytes
// each (publication, user, value, created, started), an options byte (bit 0
// bouncing deletes, 1 bouncing updates, 2 forward replicated, 3 receives,
// 4 subscribe-by remote); then records of seven bytes (kind, value, marks,
// user, connection, offset low, offset high) and a length byte with the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/memory_depot.h"
#include "vostras/temp_store.h"

#include "fuzz/fuzz_entry.h"

namespace statement_routing_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

struct Input {
    const uint8_t* p;
    size_t left;
    uint8_t byte() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
};

const char* const kValues[] = {"", "east", "west", "east,west", "EAST", " north ", ",", "Magic CURRENT REMOTE USER"};

bool known(uint8_t kind) {
    switch (kind) {
        case 35: case 36: case 39: case 40: case 42: return false;
        default: return kind <= 46;
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(statement_routing)(const uint8_t* data, size_t size) {
    Input in{data, size};
    using namespace memory_depot;
    tables() = Tables{};
    const uint32_t count = 1 + in.byte() % 6;
    for (uint32_t u = 1; u <= count; ++u) tables().users.push_back(user_row(u, u * 8));
    // The last user lies beyond every offset of the input.
    const uint32_t unreached = count + 1;
    tables().users.push_back(user_row(unreached, 1u << 20));
    const uint32_t subs = in.byte() % 16;
    for (uint32_t i = 0; i < subs; ++i) {
        const int32_t publication = 1 + in.byte() % 3;
        const int32_t user = 1 + in.byte() % (count + 1);
        const char* value = kValues[in.byte() % 8];
        const uint64_t created = uint64_t{in.byte()} * 16;
        const uint8_t s = in.byte();
        tables().subscriptions.push_back(subscription(publication, user, value, created,
                                                      s == 0xFF ? AGENT_NO_OFFSET : uint64_t{s} * 16));
    }
    const uint8_t options = in.byte();
    tables().subscribe_by_remote = (options & 16) != 0;
    for (int32_t u = 1; u <= (int32_t)count; u += 2) tables().where_users.push_back(u);

    {
        Rig rig;
        if (!rig.ok()) fail();
        RoutingState state{};
        state.depot = rig.depot();
        state.catalogue = &detail::kRouting;
        state.error_callback = detail::quiet;
        state.bouncing_deletes = (options & 1) != 0;
        state.bouncing_updates = (options & 2) != 0;
        state.forward_replicated = (options & 4) != 0;
        state.receives = (options & 8) != 0;
        state.pass_connection = -1;

        std::string text;
        while (in.left > 0 && !rig.depot()->failed()) {
            TempRecordInfo r{};
            r.type = in.byte();
            const uint8_t value = in.byte();
            r.value = value == 0xFF ? UINT32_MAX : value % 8;
            const uint8_t marks = in.byte();
            r.continued = marks & 1;
            r.continuation = (marks >> 1) & 1;
            r.suppressed = (marks >> 2) & 1;
            r.new_transaction = (marks >> 3) & 1;
            const uint8_t user = in.byte();
            r.owner_id = user == 0xFF ? -1 : user % (count + 2);
            r.short_value = in.byte() % 4;
            const uint32_t offset = in.byte() | uint32_t{in.byte()} << 8;
            r.first_value = offset;
            const uint8_t length = in.byte();
            text.clear();
            for (uint8_t i = 0; i < length && in.left > 0; ++i) text.push_back(static_cast<char>(in.byte()));
            r.data = reinterpret_cast<const uint8_t*>(text.data());
            r.length = static_cast<uint32_t>(text.size());
            const int answer = RoutingStatementCallback(&state, nullptr, &r);
            if (answer == -1) {
                if (known(r.type) && !r.continued && !rig.depot()->failed()) fail();
                break;
            }
            if (answer != (int)r.length) fail();
        }
        const bool failed = rig.depot()->failed();
        RoutingReset(&state);
        rig.finish();
        std::vector<Op> got;
        if (!rig.received(unreached, &got) || !got.empty()) fail();
        for (uint32_t u = 1; u <= count && !failed; ++u)
            if (!rig.received(u, &got)) fail();
    }
    tables() = Tables{};
    return 0;
}

}  // namespace statement_routing_fuzz
