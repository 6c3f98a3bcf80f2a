// One sender's received messages in the order of its log: the queue kept
// by the ordering rule of msg_format.h ((previous offset, serial), a
// duplicate behind its twin), the messages at its head that are of no use
// any more (a confirm beyond what was sent to the sender, a start before
// what was applied), and the run that can be applied: the chain from the
// applied offset up to its last message that ends on a commit. Without one
// it names the message that is missing. The receive round
// (receive_round.h) keeps one queue per sender; nothing here reads a link
// or the database.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "utils/ut_alloc.h"
#include "vostras/remote/msg_format.h"

class MsgHandle;

struct ReceivedMessage {
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    ReceivedMessage* next = nullptr;
    MsgHandle* handle = nullptr;  // the link's message (null in tests of the rules)
    MsgHeader header;
};

// Why a message at the head is of no use.
enum class StaleReason {
    none,
    confirm_beyond_sent,  // it confirms more than was sent to the sender
    before_applied,       // it starts before the applied offset
};

// The message missing from a chain, named as messages are: the resend
// count, the offset it starts at, the previous offset of the first queued
// message after the gap (its start when there is none) and the serial.
struct MissingMessage {
    uint64_t start = 0;
    uint64_t next_previous = 0;
    uint16_t serial = 0;
};

class SenderQueue {
public:
    bool empty() const { return head_ == nullptr; }
    ReceivedMessage* head() const { return head_; }
    size_t size() const;

    // Puts the message in its place: before the first queued message it
    // comes before, behind every one it is the same as.
    void insert(ReceivedMessage* message);

    // The head when it is of no use, taken off the queue, with the reason;
    // null (reason none) when the head is of use or the queue is empty.
    ReceivedMessage* takeStale(uint64_t applied, uint64_t log_sent, StaleReason* reason);

    // The run from the applied offset, taken off the queue in chain order:
    // the chain from the head (which must start at the applied offset with
    // serial 0) as far as each message follows the one before (a duplicate
    // of a chain message is stepped over and stays queued), up to its last
    // message of type 1. Null when there is none; *missing then names the
    // message that is missing.
    ReceivedMessage* takeRun(uint64_t applied, MissingMessage* missing);

    // The whole queue, taken off it, in order.
    ReceivedMessage* takeAll();

private:
    ReceivedMessage* head_ = nullptr;
};
