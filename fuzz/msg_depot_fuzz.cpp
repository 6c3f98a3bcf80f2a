// Fuzz target for the message depot (vostras/remote/msg_depot.h): a depot
// over an in-memory remote-user table (the catalogue seam) and a link held
// in memory (the library-access seam) is driven through a random sequence
// of setOffset, recordConfirm, writeOp, commitGroup, markForced and
// endPass, and checked against a model after every step: the active set
// holds the users whose log-sent offset the scan has passed and that did
// not fail, the confirmed range those whose confirm-sent offset it has not
// passed. At the end, after a last commit to everyone, every message sent
// is read back: each header parses, each content splits into operations
// starting with USER, and each user received what was written while it was
// active, in order (all of it, or a prefix when its link failed it).
// Input: a user count byte (1 to 8); per user five bytes: log sent and
// confirm sent (x 4), send count, flags (bit 0 confirm received known,
// bit 1 the link fails its sends, bit 2 consolidated), schedule (bit 0
// due, bit 1 window); then steps of an opcode
// byte and its argument bytes (see the switch).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/memory_depot.h"
#include "vostras/remote/msg_depot.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/msg_tokenizer.h"
#include "vostras/remote/text_buffer.h"

#include "fuzz/fuzz_entry.h"

namespace msg_depot_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

using memory_depot::Op;
using memory_depot::detail::quiet;

// ---- The input ----

struct Input {
    const uint8_t* p;
    size_t left;
    uint8_t byte() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    uint64_t offset() {
        const uint16_t v = static_cast<uint16_t>(byte() | byte() << 8);
        return v == 0xFFFF ? UINT64_MAX : v;
    }
};

std::vector<uint32_t> members(const RemoteUserSet& s) {
    std::vector<uint32_t> out;
    RemoteUserSet::Walk w(s);
    for (int32_t u; (u = w.next()) >= 0;) out.push_back(static_cast<uint32_t>(u));
    return out;
}

// User numbers 1..n; mask bits beyond them name users nobody has.
void set_of(uint8_t mask, RemoteUserSet* s) {
    s->initEmpty();
    for (uint32_t bit = 0; bit < 8; ++bit)
        if (mask & (1u << bit)) s->add(bit + 1);
}

}  // namespace

ZRV_FUZZ_ENTRY(msg_depot)(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint32_t count = 1 + in.byte() % 8;
    memory_depot::tables().users.clear();
    memory_depot::frames().clear();
    memory_depot::failing().clear();
    std::vector<uint64_t> log_sent(count + 1), confirm_sent(count + 1);
    for (uint32_t u = 1; u <= count; ++u) {
        AgentRemoteUser r;
        r.user_id = static_cast<int32_t>(u);
        snprintf(r.user_name, sizeof r.user_name, "user%u", u);
        snprintf(r.type_name, sizeof r.type_name, "mem");
        snprintf(r.address, sizeof r.address, "u%u", u);
        r.log_sent = log_sent[u] = uint64_t{in.byte()} * 4;
        r.confirm_sent = confirm_sent[u] = uint64_t{in.byte()} * 4;
        r.send_count = in.byte() % 3;
        const uint8_t flags = in.byte();
        r.log_received = 8;
        r.confirm_received = (flags & 1) ? 4 : AGENT_NO_OFFSET;
        if (flags & 2) memory_depot::failing().push_back(r.address);
        r.consolidate = (flags & 4) ? 1 : 0;
        r.interval = 30;
        const uint8_t schedule = in.byte();
        r.due = schedule & 1;
        r.window = (schedule >> 1) & 1;
        memory_depot::tables().users.push_back(r);
    }

    MsgSetLibraryAccessForTests(&memory_depot::detail::kInMemory);
    DepotSetCatalogueForTests(&memory_depot::detail::kUsers);
    RegistrySettingsFactory factory;
    const MsgLinkSpec link = {"mem", "pub"};
    MsgSystem* system = MsgSystem::create(quiet, quiet, &factory, &link, 1, 1u << 16, 1u << 20, "pub", -1, false);
    if (system == nullptr) fail();
    auto* depot = new (std::nothrow) SendUserCommune(quiet, quiet, quiet, 30, false, nullptr, nullptr, nullptr,
                                                     nullptr, system, SIZE_MAX, nullptr, nullptr);
    if (depot == nullptr) fail();
    depot->start();
    if (depot->failed()) fail();

    std::vector<bool> passed_log(count + 1, false), passed_confirm(count + 1, false);
    std::map<uint32_t, std::vector<Op>> expected;
    static const char* const kBodies[] = {"insert into t values (1)", "x", "", "a b c", "update t set x = 2"};
    while (in.left > 0 && !depot->failed()) {
        RemoteUserSet s{};
        switch (in.byte() % 6) {
            case 0: {
                const uint64_t o = in.offset();
                depot->setOffset(o);
                for (uint32_t u = 1; u <= count; ++u) {
                    if (o > log_sent[u]) passed_log[u] = true;
                    if (o > confirm_sent[u]) passed_confirm[u] = true;
                }
                break;
            }
            case 1: {
                const uint32_t u = in.byte() % (count + 2);
                depot->recordConfirm(u, in.offset());
                break;
            }
            case 2: {
                set_of(in.byte(), &s);
                const uint8_t pick = in.byte();
                const char letter = "SVE"[pick % 3];
                std::string body = kBodies[(pick / 3) % 5];
                std::string written = body;
                if (letter == 'E') written = body + "??";
                if (letter == 'E') body += "?";
                const std::vector<uint32_t> active = members(depot->activeUsers());
                depot->writeOp(s, letter, written.size(), written.c_str());
                for (uint32_t u : members(s))
                    for (uint32_t a : active)
                        if (a == u) expected[u].push_back({letter, body});
                break;
            }
            case 3:
                set_of(in.byte(), &s);
                depot->commitGroup(s);
                break;
            case 4:
                set_of(in.byte(), &s);
                depot->markForced(s);
                break;
            default:
                depot->endPass((in.byte() & 1) != 0);
                break;
        }
        s.release();
        // The sets against the model.
        const RemoteUserSet& failed = depot->failedUsers();
        std::vector<uint32_t> active, confirmed;
        for (uint32_t u = 1; u <= count; ++u) {
            if (failed.test(u)) {
                bool failing = false;
                for (const std::string& a : memory_depot::failing()) failing |= a == "u" + std::to_string(u);
                if (!failing) fail();  // only a failing link fails a user
                continue;
            }
            if (passed_log[u]) active.push_back(u);
            if (!passed_confirm[u]) confirmed.push_back(u);
        }
        if (members(depot->activeUsers()) != active) fail();
        std::vector<uint32_t> in_range;
        for (uint32_t u : members(depot->confirmedRange()))
            if (!failed.test(u)) in_range.push_back(u);
        if (in_range != confirmed) fail();
    }
    // A message goes only up to its last commit (the rest is carried into
    // the next): the scan's end commits what is open, then everything goes.
    if (!depot->failed()) {
        RemoteUserSet all{};
        set_of(0xFF, &all);
        depot->commitGroup(all);
        all.release();
    }
    if (!depot->failed()) depot->sendAll();
    const bool round_failed = depot->failed();
    std::vector<bool> dropped(count + 1, false);
    for (uint32_t u : members(depot->failedUsers()))
        if (u <= count) dropped[u] = true;
    delete depot;

    // Every message read back, per user.
    TextBuffer* body = TextBuffer::create();
    if (body == nullptr) fail();
    for (uint32_t u = 1; u <= count; ++u) {
        const std::string address = "u" + std::to_string(u);
        const MsgLinkSpec own = {"mem", address.c_str()};
        MsgSystem* reader = MsgSystem::create(quiet, quiet, &factory, &own, 1, 1u << 16, 1u << 20, "r", -1, false);
        if (reader == nullptr) fail();
        std::vector<Op> got;
        MsgHandle* h = nullptr;
        while (reader->receive(&h) == 0) {
            const uint8_t* content = nullptr;
            size_t length = 0;
            if (reader->content(h, &content, &length) != 0) fail();
            MsgHeader header;
            if (MsgReadHeader(content, length, &header, quiet) != MSG_HEADER_READ) fail();
            const uint8_t* p = content + MSG_HEADER_SIZE;
            size_t left = length - MSG_HEADER_SIZE;
            if (!MsgReadSender(quiet, &p, &left, body) || strcmp(body->data(), "pub") != 0) fail();
            char letter = 0;
            while (left > 0) {
                if (MsgNextOperation(quiet, &p, &left, &letter, body) != 1) fail();
                if (letter == 'S' || letter == 'V' || letter == 'E')
                    got.push_back({letter, std::string(body->data(), body->length())});
            }
            if (reader->remove(h) != 0) fail();
        }
        MsgSystem::destroy(reader);
        const std::vector<Op>& want = expected[u];
        // A user its link failed got what went before the failure; the rest
        // got everything once the round ended well.
        if (got.size() > want.size() || !std::equal(got.begin(), got.end(), want.begin())) fail();
        if (!dropped[u] && !round_failed && got.size() != want.size()) fail();
    }
    TextBuffer::destroy(body);
    MsgSystem::destroy(system);
    DepotSetCatalogueForTests(nullptr);
    MsgSetLibraryAccessForTests(nullptr);
    return 0;
}

}  // namespace msg_depot_fuzz
