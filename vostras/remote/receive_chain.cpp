// One sender's message queue and the run chosen from it (receive_chain.h).
#include "vostras/remote/receive_chain.h"

namespace {

// Marks a confirm field that carries no offset. As the largest 64-bit value it would exceed any
// real log_sent, so takeStale rules it out before comparing.
constexpr uint64_t kUnknown = UINT64_MAX;

}  // namespace

size_t SenderQueue::size() const {
    size_t n = 0;
    for (const ReceivedMessage* m = head_; m != nullptr; m = m->next) ++n;
    return n;
}

void SenderQueue::insert(ReceivedMessage* message) {
    // Walks the links rather than the nodes, so a message that belongs in front of the head needs
    // no case of its own.
    ReceivedMessage** at = &head_;
    while (*at != nullptr && MsgCompare(message->header, (*at)->header) != MsgOrder::before) at = &(*at)->next;
    message->next = *at;
    *at = message;
}

ReceivedMessage* SenderQueue::takeStale(uint64_t applied, uint64_t log_sent, StaleReason* reason) {
    *reason = StaleReason::none;
    ReceivedMessage* m = head_;
    if (m == nullptr) return nullptr;
    // The confirm is tested first, so a message that fails both tests is reported as
    // confirm_beyond_sent. Only the head is looked at; the caller repeats the call until it gets
    // null.
    if (m->header.confirm != kUnknown && m->header.confirm > log_sent) {
        *reason = StaleReason::confirm_beyond_sent;
    } else if (m->header.previous < applied) {
        *reason = StaleReason::before_applied;
    } else {
        return nullptr;
    }
    head_ = m->next;
    m->next = nullptr;
    return m;
}

ReceivedMessage* SenderQueue::takeRun(uint64_t applied, MissingMessage* missing) {
    *missing = MissingMessage{};
    ReceivedMessage* first = head_;
    if (first == nullptr) return nullptr;
    // The chain cannot start here. With applied 500 and a head at previous 700, the missing
    // message is named start 500, next_previous 700, serial 0.
    if (first->header.previous != applied || first->header.serial != 0) {
        missing->start = applied;
        missing->next_previous = first->header.previous;
        missing->serial = 0;
        return nullptr;
    }
    // Walk the chain; `end` is the last message of type 1 in it.
    ReceivedMessage* last = first;
    ReceivedMessage* end = first->header.type == MSG_TYPE_WITH_COMMIT ? first : nullptr;
    ReceivedMessage* after = nullptr;  // the first queued message after the chain
    for (ReceivedMessage* m = first->next; m != nullptr; m = m->next) {
        const MsgOrder order = MsgCompare(m->header, last->header);
        if (order == MsgOrder::same) continue;
        if (order != MsgOrder::follows) {
            after = m;
            break;
        }
        last = m;
        if (m->header.type == MSG_TYPE_WITH_COMMIT) end = m;
    }
    // No commit was reached, so what is missing comes right after `last`. A message from 700 to
    // 900 is followed by start 900, serial 0; one that stays at 700 with serial 2 is followed by
    // start 700, serial 3.
    if (end == nullptr) {
        missing->start = last->header.last;
        missing->serial = last->header.last != last->header.previous ? 0 : static_cast<uint16_t>(last->header.serial + 1);
        missing->next_previous = after != nullptr ? after->header.previous : missing->start;
        return nullptr;
    }
    // Detach the chain's messages up to `end`, leaving the duplicates.
    ReceivedMessage* run = nullptr;
    ReceivedMessage** tail = &run;
    ReceivedMessage** at = &head_;
    const ReceivedMessage* previous = nullptr;
    bool done = false;
    while (!done && *at != nullptr) {
        ReceivedMessage* m = *at;
        // Compared with the message taken last, so a twin keeps its place in the queue. Twins of
        // `end` and chain messages behind it stay too, because the loop stops at `end`.
        if (previous != nullptr && MsgCompare(m->header, previous->header) == MsgOrder::same) {
            at = &m->next;
            continue;
        }
        *at = m->next;
        m->next = nullptr;
        *tail = m;
        tail = &m->next;
        previous = m;
        done = m == end;
    }
    return run;
}

ReceivedMessage* SenderQueue::takeAll() {
    ReceivedMessage* all = head_;
    head_ = nullptr;
    return all;
}
