// Fuzz target for one sender's message queue and the run chosen from it
// (vostras/remote/receive_chain.h) over random header sequences, against a
// model written from the ordering rule. Each 6 bytes of the input are one
// step: insert a message (previous offset, length, serial, type, confirm),
// or take what is of no use and the run, with the applied offset and
// log_sent from the step.
// - The queue is always in (previous offset, serial) order, a duplicate
//   behind its twin, and holds exactly the model's messages.
// - A message taken as of no use confirms beyond log_sent or starts before
//   the applied offset; the head left is of use.
// - A run starts at the applied offset with serial 0, each message follows
//   the one before, it ends on type 1, and no type 1 message that follows
//   its end is left behind; without a run, the missing message lies where
//   the model's chain ends.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vostras/remote/receive_chain.h"

#include "fuzz/fuzz_entry.h"

namespace receive_chain_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

bool Before(const MsgHeader& a, const MsgHeader& b) {
    return a.previous < b.previous || (a.previous == b.previous && a.serial < b.serial);
}

std::vector<const ReceivedMessage*> List(const ReceivedMessage* m) {
    std::vector<const ReceivedMessage*> out;
    for (; m != nullptr; m = m->next) out.push_back(m);
    return out;
}

void FreeList(ReceivedMessage* m) {
    while (m != nullptr) {
        ReceivedMessage* next = m->next;
        delete m;
        m = next;
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(receive_chain)(const uint8_t* data, size_t size) {
    SenderQueue queue;
    std::vector<const ReceivedMessage*> model;  // in insertion order
    for (size_t at = 0; at + 6 <= size && at < 6 * 400; at += 6) {
        const uint8_t* s = data + at;
        if ((s[0] & 3) != 0) {
            ReceivedMessage* m = new (std::nothrow) ReceivedMessage();
            if (m == nullptr) fail();
            m->header.previous = s[1] % 32;
            m->header.last = m->header.previous + s[2] % 4;
            m->header.serial = s[3] % 3;
            m->header.type = (s[4] & 1) != 0 ? MSG_TYPE_WITH_COMMIT : MSG_TYPE_NO_COMMIT;
            m->header.confirm = (s[4] & 2) != 0 ? UINT64_MAX : s[5] % 40;
            queue.insert(m);
            model.push_back(m);
        } else {
            const uint64_t applied = s[1] % 32;
            const uint64_t log_sent = s[2] % 40;
            StaleReason why = StaleReason::none;
            while (ReceivedMessage* m = queue.takeStale(applied, log_sent, &why)) {
                const bool beyond = m->header.confirm != UINT64_MAX && m->header.confirm > log_sent;
                if (!(beyond ? why == StaleReason::confirm_beyond_sent
                             : why == StaleReason::before_applied && m->header.previous < applied))
                    fail();
                std::erase(model, m);
                delete m;
            }
            if (const ReceivedMessage* h = queue.head();
                h != nullptr && ((h->header.confirm != UINT64_MAX && h->header.confirm > log_sent) ||
                                 h->header.previous < applied))
                fail();
            // The model's run: from a head at the applied offset with serial
            // 0, every next message that follows (a twin stepped over), up to
            // the last of type 1.
            const std::vector<const ReceivedMessage*> before = List(queue.head());
            std::vector<const ReceivedMessage*> chain;
            size_t end = 0;
            if (!before.empty() && before[0]->header.previous == applied && before[0]->header.serial == 0) {
                chain.push_back(before[0]);
                if (before[0]->header.type == MSG_TYPE_WITH_COMMIT) end = 1;
                for (size_t i = 1; i < before.size(); ++i) {
                    const MsgOrder o = MsgCompare(before[i]->header, chain.back()->header);
                    if (o == MsgOrder::same) continue;
                    if (o != MsgOrder::follows) break;
                    chain.push_back(before[i]);
                    if (before[i]->header.type == MSG_TYPE_WITH_COMMIT) end = chain.size();
                }
            }
            chain.resize(end);
            MissingMessage missing;
            ReceivedMessage* run = queue.takeRun(applied, &missing);
            const std::vector<const ReceivedMessage*> taken = List(run);
            if (taken != chain) fail();
            for (const ReceivedMessage* m : taken) std::erase(model, m);
            if (taken.empty() && !before.empty()) {
                const ReceivedMessage* h = before[0];
                if (h->header.previous != applied || h->header.serial != 0) {
                    if (missing.start != applied || missing.serial != 0 || missing.next_previous != h->header.previous)
                        fail();
                } else if (missing.start < h->header.previous) {
                    fail();
                }
            }
            FreeList(run);
        }
        // The queue holds the model's messages in order.
        const std::vector<const ReceivedMessage*> queued = List(queue.head());
        if (queued.size() != model.size()) fail();
        for (size_t i = 1; i < queued.size(); ++i)
            if (Before(queued[i]->header, queued[i - 1]->header)) fail();
        // Twins keep the order they came in.
        for (size_t i = 1; i < queued.size(); ++i) {
            if (MsgCompare(queued[i]->header, queued[i - 1]->header) != MsgOrder::same) continue;
            size_t a = 0, b = 0;
            for (size_t k = 0; k < model.size(); ++k) {
                if (model[k] == queued[i - 1]) a = k;
                if (model[k] == queued[i]) b = k;
            }
            if (a > b) fail();
        }
    }
    FreeList(queue.takeAll());
    return 0;
}

}  // namespace receive_chain_fuzz
