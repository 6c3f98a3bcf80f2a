// The receive round (receive_round.h). Senders live in 128 buckets by the
// byte sum of their names, each bucket in name order; a sender is made on
// its first message of a round and freed once its chain is applied, or at
// the end of the round unless its patience keeps it waiting for a missing
// message. Messages go from the links into the senders' queues; a sender
// with new messages is put on the list of senders to apply, and after its
// run it goes on the list of finished ones, whose apply_end hooks run
// before more messages are read.
#include "vostras/remote/receive_round.h"

#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/remote/agent_database.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/apply_ops.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/msg_tokenizer.h"
#include "vostras/remote/output_log.h"
#include "vostras/remote/receive_chain.h"
#include "vostras/remote/text_buffer.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

constexpr int kBuckets = 128;
// Ends the round. From examine it also makes readOne leave the message on its link instead of
// dropping it.
constexpr int kFatal = 11;
// The receive status that ends a round normally; RunReceiveRound reports any other one as a link
// failure.
constexpr int kNoMoreMessages = 3;
constexpr int kBadMessage = 8;
constexpr int kTooBig = 9;
constexpr int kOutOfBand = 7;
constexpr int kNoMemoryQueueing = 2;
// Used when the parameters give 0 operations per commit.
constexpr uint32_t kDefaultOperationsPerCommit = 20;
// Upper bound of the growing pause between retries in applyRun.
constexpr uint32_t kLongestPause = 60;
constexpr char kApplyName[] = "Apply";

// What is known of one sender while it is in a bucket. It holds the queued messages and the run
// taken from them, and freeSender gives both back to the links.
struct ReceiveSender {
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    ReceiveSender* bucket_next = nullptr;
    ReceiveSender* list_next = nullptr;
    // Also pointed to by apply.user and compared by address with the connection's remote user, so
    // it must live until freeSender has cleared that.
    char* name = nullptr;  // owned
    // The resend count a message must carry to be queued; examine refuses higher ones and treats
    // lower ones as stale.
    int32_t rereceive_count = 0;
    // The highest confirm this sender can rightly send; takeStale discards messages that confirm
    // more.
    uint64_t log_sent = 0;
    ApplySenderState apply;  // log_received, confirm_sent, the cursor and retry mode
    // A stale message began exactly at the applied offset, which keeps requestMissing from asking
    // for a resend when the queue is empty.
    bool stale_unbroken = false;
    // A stale message began somewhere other than the applied offset. Without stale_unbroken this
    // alone is enough for a resend request.
    bool stale_broken = false;
    bool resend_too_high = false;
    bool old_discarded = false;
    // Set from the choice of a run until RunReceiveRound takes the sender off the finished list,
    // so that examine does not list it meanwhile.
    bool being_applied = false;
    // There is a single list_next, so a sender may be on one list at most. The end-of-round pass
    // frees only senders with this cleared.
    bool listed = false;  // on the new or the finished list
    // End-of-round passes the sender may still wait through; set again by each message queued for
    // it.
    int32_t patience = 0;
    int apply_result = 0;
    SenderQueue queue;
    // Messages taken off the queue for applying. The sender holds them until applyRun removes them
    // or requestMissing puts them back.
    ReceivedMessage* run = nullptr;
};

// A list of senders, first in first out.
struct SenderList {
    ReceiveSender* first = nullptr;
    ReceiveSender* last = nullptr;
    bool empty() const { return first == nullptr; }
    // Overwrites list_next without a check, so the sender must not be on a list already.
    void push(ReceiveSender* s) {
        s->list_next = nullptr;
        if (last != nullptr) last->list_next = s;
        else first = s;
        last = s;
    }
    ReceiveSender* pop() {
        ReceiveSender* s = first;
        if (s == nullptr) return nullptr;
        first = s->list_next;
        // `last` must not keep pointing at the sender just taken, or the next push would link
        // behind it and leave `first` null.
        if (first == nullptr) last = nullptr;
        s->list_next = nullptr;
        return s;
    }
};

int bucket_of(const char* name) {
    // The sum wraps at 256, a multiple of 128, so wrapping does not change the bucket. "ab" gives
    // 97 + 98 = 195, which is bucket 67.
    uint8_t sum = 0;
    for (const char* p = name; *p != '\0'; ++p) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(*p));
    return sum % kBuckets;
}

}  // namespace

struct ReceiveState {
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    MsgSystem* system = nullptr;
    // Used for sender positions, resend requests and hooks; the messages themselves are applied
    // over apply_connection.
    AgentConnection* session = nullptr;
    AgentConnection* apply_connection = nullptr;  // owned
    OutputLogSender* output_log_sender = nullptr;
    OutputLogReceiver* received_log = nullptr;  // owned
    HookProcList* hooks = nullptr;
    ToolMessageCallback error_callback = nullptr;
    ToolMessageCallback message_callback = nullptr;
    ToolMessageCallback log_callback = nullptr;
    ToolMessageCallback second_error_callback = nullptr;
    AgentStatusCallback status_callback = nullptr;
    AgentStatusRecord* status_record = nullptr;
    bool verbose = false;
    bool delete_messages = false;
    bool apply = false;
    bool batch = false;
    LogOffsetFormat offsets{};
    uint32_t operations_per_commit = 0;
    int32_t receive_interval = 0;
    int32_t patience = 0;
    ReceiveSender* buckets[kBuckets] = {};
    SenderList fresh;     // senders with new messages
    SenderList finished;  // senders whose apply has finished
    bool fatal_stop = false;
    // Shared by examine and ApplyMessage, so a sender name read into it lasts only until the next
    // use; findSender therefore makes a copy.
    TextBuffer* body = nullptr;  // owned: operation bodies and sender names
    ApplySettings settings;

    // ---- Senders ----
    int findSender(const char* name, ReceiveSender** out);
    void freeSender(ReceiveSender* s);
    // ---- Messages ----
    int readOne();
    // AGENT_OK means the message was queued and its handle now belongs to the queue entry. After
    // any other result readOne disposes of the handle.
    int examine(MsgHandle* handle, const uint8_t* data, size_t length);
    int outOfBand(const uint8_t* records, size_t length);
    void drop(MsgHandle* handle);
    // Deleted with the delete flag (its status), else left on the link.
    int removeMessage(ReceivedMessage* m);
    // The messages' removal; the first failing delete's status.
    int removeAll(ReceivedMessage* list);
    // The messages left on their links, whatever the delete flag.
    void leaveAll(ReceivedMessage* list);
    void name(const MsgHeader& header, char (&out)[MSG_NAME_SIZE]) const {
        MsgFormatName(header, &offsets, out, sizeof out);
    }
    // ---- Runs ----
    int chooseRun(ReceiveSender* s, bool reporting);
    int applyFresh();
    void applyRun(ReceiveSender* s);
    int endOfRound();
    // The end-of-round pass's request of what a sender's chain misses: 0,
    // or the failure that ends the pass.
    int requestMissing(ReceiveSender* s);
};

// ---- Senders ----

int ReceiveState::findSender(const char* name, ReceiveSender** out) {
    *out = nullptr;
    // `at` ends on the link where the name is or belongs. A new sender goes in at that link, which
    // keeps the name order that lets the walk stop early.
    ReceiveSender** at = &buckets[bucket_of(name)];
    int order = 1;
    while (*at != nullptr && (order = strcmp((*at)->name, name)) < 0) at = &(*at)->bucket_next;
    if (*at != nullptr && order == 0) {
        *out = *at;
        return AGENT_OK;
    }
    ReceiveSender* s = new (std::nothrow) ReceiveSender();
    char* copy = s != nullptr ? ToolStrdup(name, nullptr) : nullptr;
    // Covers both failed allocations; deleting a null sender does nothing.
    if (copy == nullptr) {
        delete s;
        ToolPrintMessage(error_callback, AGENT_MSG_NO_MEMORY);
        return AGENT_NO_MEMORY;
    }
    s->name = copy;
    s->apply.user = copy;
    // The position is read before the sender is linked into its bucket, so a failure leaves no
    // half-filled sender behind. AGENT_NO_MORE_ROWS is how examine learns that the name is
    // unknown.
    const int r = GetSenderPosition(session, name, &s->rereceive_count, &s->apply.applied, &s->log_sent,
                                    &s->apply.confirm_sent);
    if (r != AGENT_OK) {
        ut_free(copy);
        delete s;
        return r;
    }
    s->bucket_next = *at;
    *at = s;
    *out = s;
    return AGENT_OK;
}

// Unlinks from the bucket only. The sender must be off the fresh and finished lists first, or they
// would point at freed memory.
void ReceiveState::freeSender(ReceiveSender* s) {
    ReceiveSender** at = &buckets[bucket_of(s->name)];
    while (*at != nullptr && *at != s) at = &(*at)->bucket_next;
    if (*at == s) *at = s->bucket_next;
    // The connection's error reports name the user it applies for.
    if (apply_connection != nullptr && AgentRemoteUserName(apply_connection) == s->name)
        AgentSetRemoteUserName(apply_connection, nullptr);
    // Whatever is still queued was never used: it stays for a later run.
    leaveAll(s->queue.takeAll());
    leaveAll(s->run);
    ut_free(s->name);
    delete s;
}

// ---- Messages ----

void ReceiveState::drop(MsgHandle* handle) {
    if (delete_messages) (void)system->remove(handle);
    else system->leave(handle);
}

int ReceiveState::removeMessage(ReceivedMessage* m) {
    int r = 0;
    if (delete_messages) r = system->remove(m->handle);
    else system->leave(m->handle);
    // The queue entry goes even when the delete failed, so the caller must not touch `m` again
    // whatever the status.
    delete m;
    return r;
}

void ReceiveState::leaveAll(ReceivedMessage* list) {
    while (list != nullptr) {
        ReceivedMessage* next = list->next;
        system->leave(list->handle);
        delete list;
        list = next;
    }
}

int ReceiveState::removeAll(ReceivedMessage* list) {
    int result = 0;
    while (list != nullptr) {
        ReceivedMessage* next = list->next;
        // A failed delete does not stop the loop, so the whole list is freed in any case.
        const int r = removeMessage(list);
        if (result == 0) result = r;
        list = next;
    }
    return result;
}

int ReceiveState::outOfBand(const uint8_t* records, size_t length) {
    char origin[OUTPUT_LOG_NAME_MAX + 1];
    (void)GetOutputLogOrigin(records, length, origin, sizeof origin);
    ToolPrintMessage(message_callback, OUTLOG_MSG_ORIGIN, origin);
    // A file for received logs takes precedence over relaying. The outcome is not passed on, so
    // readOne drops the message even when writing or relaying failed.
    if (received_log != nullptr) (void)WriteReceivedOutputLog(received_log, records, length);
    else if (output_log_sender != nullptr) (void)RelayOutputLog(output_log_sender, records, length);
    else ToolPrintMessage(second_error_callback, OUTLOG_MSG_NOWHERE);
    return kOutOfBand;
}

int ReceiveState::examine(MsgHandle* handle, const uint8_t* data, size_t length) {
    MsgHeader header;
    switch (MsgReadHeader(data, length, &header, error_callback)) {
    case MSG_HEADER_READ:
        break;
    case MSG_HEADER_BAD_REVISION:
    case MSG_HEADER_PASS_OVER:
        return AGENT_ERROR;
    default:
        ToolPrintMessage(second_error_callback, RECEIVE_MSG_BAD);
        return kBadMessage;
    }
    const uint8_t* content = data + MSG_HEADER_SIZE;
    size_t left = length - MSG_HEADER_SIZE;
    // Handled before MsgReadSender, so no sender is looked up or made for an out-of-band message.
    if (header.type == MSG_TYPE_OOB) return outOfBand(content, left);
    if (!MsgReadSender(error_callback, &content, &left, body)) {
        ToolPrintMessage(second_error_callback, RECEIVE_MSG_BAD);
        return kBadMessage;
    }
    char message_name[MSG_NAME_SIZE];
    name(header, message_name);
    ToolPrintMessage(message_callback, RECEIVE_MSG_RECEIVED, body->data(), message_name);

    ReceiveSender* s = nullptr;
    if (const int r = findSender(body->data(), &s); r != AGENT_OK) {
        if (r == AGENT_NO_MORE_ROWS) {
            ToolPrintMessage(error_callback, RECEIVE_MSG_UNKNOWN_SENDER, body->data(), r);
            return AGENT_ERROR;
        }
        // Without memory or a connection no other message would fare better, so the round stops
        // and this one stays on its link. Other failures cost only this message.
        return r == AGENT_NO_MEMORY || r == AGENT_CONNECTION_LOST ? kFatal : AGENT_ERROR;
    }
    const uint32_t expected = static_cast<uint32_t>(s->rereceive_count);
    // Only an equal count gets as far as the queue. With 3 expected, a message with 4 is refused
    // here, one with 2 is handled as stale below, and one with 3 is queued.
    if (header.resend_count > expected) {
        ToolPrintMessage(error_callback, RECEIVE_MSG_RESEND_TOO_HIGH, s->name, message_name, s->rereceive_count);
        s->resend_too_high = true;
        return AGENT_ERROR;
    }
    if (header.resend_count < expected) {
        // Sent before our last resend request: only its own requests count.
        if (header.previous == s->apply.applied) s->stale_unbroken = true;
        else s->stale_broken = true;
        ToolPrintMessage(second_error_callback, RECEIVE_MSG_STALE, s->name, message_name);
        if (apply) {
            AgentApplySql sql(apply_connection, kApplyName);
            uint64_t received = 0;
            const int r = ApplyMessage(settings, &s->apply, &sql, header, data + MSG_HEADER_SIZE,
                                       length - MSG_HEADER_SIZE, true, body, &received);
            // Any other result is ignored: the message is finished with, and the AGENT_ERROR below
            // makes readOne drop it.
            if (r == AGENT_CONNECTION_LOST) return kFatal;
        }
        return AGENT_ERROR;
    }
    ReceivedMessage* m = new (std::nothrow) ReceivedMessage();
    if (m == nullptr) {
        ToolPrintMessage(error_callback, AGENT_MSG_NO_MEMORY);
        return kNoMemoryQueueing;
    }
    m->handle = handle;
    m->header = header;
    s->queue.insert(m);
    // Every queued message gives the sender its full patience back, so the countdown to a resend
    // request starts only when nothing more arrives.
    s->patience = patience;
    if (!s->being_applied && !s->listed) {
        s->listed = true;
        fresh.push(s);
    }
    return AGENT_OK;
}

int ReceiveState::readOne() {
    MsgHandle* handle = nullptr;
    // Passes on the link's status, including kNoMoreMessages. Past this point only kFatal is
    // returned as a failure, so a single bad message does not end the round.
    if (const int r = system->receive(&handle); r != 0) return r;
    // With neither flag set the message is disposed of without its content being read.
    if (!verbose && !apply) {
        drop(handle);
        return 0;
    }
    const uint8_t* data = nullptr;
    size_t length = 0;
    int result = system->content(handle, &data, &length);
    // examine subtracts MSG_HEADER_SIZE from the length, and a shorter message would make that
    // unsigned difference wrap around.
    if (result == 0 && length < MSG_HEADER_SIZE) result = kBadMessage;
    if (result == 0) {
        result = examine(handle, data, length);
    } else if (result == kBadMessage) {
        ToolPrintMessage(second_error_callback, RECEIVE_MSG_BAD);
    } else if (result == kTooBig) {
        ToolPrintMessage(second_error_callback, RECEIVE_MSG_TOO_BIG);
    }
    if (result == 0) {
        system->release(handle);  // queued: its content waits in the receive cache
    } else if (result != kFatal) {
        // Reached for bad, oversized, stale and out-of-band messages alike; whether they are
        // deleted depends on the delete flag.
        drop(handle);
    } else {
        system->leave(handle);
    }
    return result == kFatal ? kFatal : 0;
}

// ---- Runs ----

int ReceiveState::chooseRun(ReceiveSender* s, bool reporting) {
    StaleReason why = StaleReason::none;
    // Stale messages must go before takeRun, which judges the chain by the head alone: an old
    // message there would hide a good chain behind it.
    while (ReceivedMessage* m = s->queue.takeStale(s->apply.applied, s->log_sent, &why)) {
        if (why == StaleReason::confirm_beyond_sent) {
            char sent[UINT64_TEXT_SIZE], confirm[UINT64_TEXT_SIZE];
            FormatUInt64(s->log_sent, sent);
            FormatUInt64(m->header.confirm, confirm);
            ToolPrintMessage(second_error_callback, RECEIVE_MSG_CONFIRM_BEYOND, s->name, sent, s->name, confirm);
        } else {
            char message_name[MSG_NAME_SIZE];
            name(m->header, message_name);
            ToolPrintMessage(second_error_callback, RECEIVE_MSG_OLD, s->name, message_name);
        }
        s->old_discarded = true;
        if (const int r = removeMessage(m); r != 0) return r;
    }
    MissingMessage missing;
    s->run = s->queue.takeRun(s->apply.applied, &missing);
    // A gap is reported only by the end-of-round pass, since during the round the missing message
    // may still arrive.
    if (s->run == nullptr && reporting && !s->queue.empty()) {
        // A header made up only to name the missing message the way received ones are named; the
        // first message after the gap supplies its end offset.
        MsgHeader h;
        h.resend_count = static_cast<uint32_t>(s->rereceive_count);
        h.previous = missing.start;
        h.last = missing.next_previous;
        h.serial = missing.serial;
        char message_name[MSG_NAME_SIZE];
        name(h, message_name);
        ToolPrintMessage(error_callback, RECEIVE_MSG_MISSING, s->name, message_name);
    }
    return 0;
}

void ReceiveState::applyRun(ReceiveSender* s) {
    int result = SetRemoteUser(apply_connection, s->name);
    if (result != AGENT_OK) {
        result = result == AGENT_CONNECTION_LOST || result == AGENT_NO_MEMORY ? kFatal : AGENT_ERROR;
    } else {
        AgentApplySql sql(apply_connection, kApplyName);
        uint32_t retries = 0;
        ReceivedMessage* m = s->run;
        while (m != nullptr) {
            const uint8_t* data = nullptr;
            size_t length = 0;
            // Read again because readOne released the content after queueing, which is also why
            // the length is checked a second time.
            if ((result = system->content(m->handle, &data, &length)) != 0) break;
            if (length < MSG_HEADER_SIZE) {
                result = kBadMessage;
                break;
            }
            char message_name[MSG_NAME_SIZE];
            name(m->header, message_name);
            ToolPrintMessage(message_callback, RECEIVE_MSG_APPLYING, s->name, message_name);
            uint64_t received = 0;
            result = ApplyMessage(settings, &s->apply, &sql, m->header, data + MSG_HEADER_SIZE,
                                  length - MSG_HEADER_SIZE, false, body, &received);
            // Released whatever the result; a retry fetches the content anew at the top of the
            // loop.
            system->release(m->handle);
            if (result == APPLY_OK) {
                retries = 0;
                m = m->next;
                continue;
            }
            if (result == APPLY_RETRY_BY_TRANSACTION) {
                s->apply.retry_mode = true;
                // Again from the first message not applied yet (one ending
                // on a commit at the applied offset is).
                m = s->run;
                // With 900 applied, a message ending at 800 is passed over, and so is one of type
                // 1 ending at 900. One of another type ending at 900 is applied again.
                while (m != nullptr && (m->header.last < s->apply.applied ||
                                        (m->header.last == s->apply.applied && m->header.type == MSG_TYPE_WITH_COMMIT)))
                    m = m->next;
                result = APPLY_OK;
                if (AgentRetryFlag(apply_connection)) {
                    // A stop asked for during the pause ends the run.
                    if (retries > 0 && !AgentPause(status_record, retries < kLongestPause ? retries : kLongestPause)) {
                        (void)RollbackAgentConnection(apply_connection);
                        result = AGENT_ERROR;
                        break;
                    }
                    ++retries;
                }
                continue;
            }
            if (result == AGENT_CONNECTION_LOST) {
                // No rollback here, as there is no connection left to roll back on.
                result = kFatal;
                break;
            }
            (void)RollbackAgentConnection(apply_connection);
            result = AGENT_ERROR;
            break;
        }
    }
    // Done on the failure paths too, so the sender never reaches the finished list with a run
    // attached. An apply failure outranks a failed delete in apply_result.
    const int removed = removeAll(s->run);
    s->run = nullptr;
    if (result == 0) result = removed;
    // Kept in the state because RunReceiveRound ends its round on it and ReceiveFatalStop hands it
    // to the caller afterwards.
    if (result == kFatal) fatal_stop = true;
    s->apply_result = result;
    s->listed = true;
    finished.push(s);
}

int ReceiveState::applyFresh() {
    int result = 0;
    while (ReceiveSender* s = fresh.pop()) {
        s->listed = false;
        if (!s->queue.empty()) {
            if (const int r = chooseRun(s, false); r != 0) {
                // The other senders still get their turn; the first failure is returned at the
                // end. This sender stays in its bucket for the end-of-round pass.
                if (result == 0) result = r;
                continue;
            }
            if (s->run != nullptr) {
                s->being_applied = true;
                (void)CallHookProcedure(session, hooks, "sp_hook_quarnvil_message_apply_begin", "remote user",
                                        s->name, nullptr, nullptr);
                applyRun(s);
                // applyRun has put the sender on the finished list, so it must not be freed below.
                continue;
            }
        }
        // A sender comes here again after its run and is freed once nothing is queued. One with
        // messages behind a gap stays and waits for the missing one.
        if (s->queue.empty() && apply) freeSender(s);
    }
    return result;
}

int ReceiveState::endOfRound() {
    for (ReceiveSender*& bucket : buckets) {
        ReceiveSender* s = bucket;
        while (s != nullptr) {
            // Fetched first, because freeSender below deletes `s`.
            ReceiveSender* next = s->bucket_next;
            // With patience 2 and no new messages, two passes only count down and the third asks
            // for the resend. With 0 the first pass does so.
            if (s->patience > 0) {
                --s->patience;
                s = next;
                continue;
            }
            // A failure ends the pass: this sender and the ones after it
            // keep their queues, whose messages stay on the link, until a
            // later pass asks them to resend what is missing. Removed
            // without that request, they would be gone with nobody asked.
            if (apply) {
                if (const int r = requestMissing(s); r != 0) return r;
            }
            const int removed = removeAll(s->queue.takeAll());
            // RunReceiveRound clears `listed` on both lists before this pass, so the senders it
            // settles can be freed.
            if (!s->listed) freeSender(s);
            if (removed != 0) return removed;
            s = next;
        }
    }
    return 0;
}

int ReceiveState::requestMissing(ReceiveSender* s) {
    if (!s->queue.empty()) {
        // May find a whole chain as well as a gap, so s->run has to be emptied again before the
        // queue is judged below.
        const int r = chooseRun(s, true);
        // Whole but not applied (the round stopped first): it waits with
        // the rest, and the sender is asked again.
        while (ReceivedMessage* m = s->run) {
            s->run = m->next;
            s->queue.insert(m);
        }
        if (r != 0) return r;
    }
    // An empty queue normally means nothing is missing. The exception is stale messages of which
    // none began at the applied offset.
    if (s->queue.empty() && !(s->stale_broken && !s->stale_unbroken)) return 0;
    // The messages waiting behind the gap are dropped, but what they
    // confirm of ours holds: the sender counts it as told and would not
    // confirm it again, so our links would never go quiet. Committed with
    // the request.
    uint64_t confirm = s->apply.confirm_sent;
    for (const ReceivedMessage* m = s->queue.head(); m != nullptr; m = m->next) {
        // Takes the highest confirm that is believable. With confirm_sent 300 and log_sent 900,
        // queued confirms of 500 and 1200 give 500, since 1200 is beyond what was sent.
        const uint64_t c = m->header.confirm;
        if (c != AGENT_NO_OFFSET && c <= s->log_sent && (confirm == AGENT_NO_OFFSET || c > confirm)) confirm = c;
    }
    // Comes before RequestRereceive, and a failure here prevents the request. The queue then stays
    // for a later pass.
    if (confirm != s->apply.confirm_sent && RecordReceivedConfirm(session, s->name, confirm) != AGENT_OK)
        return AGENT_ERROR;
    if (RequestRereceive(session, s->name) != AGENT_OK) return AGENT_ERROR;
    (void)CallHookProcedure(session, hooks, "sp_hook_quarnvil_message_missing", "remote user", s->name, nullptr,
                            nullptr);
    return 0;
}

// ---- The interface ----

ReceiveState* CreateReceiveState(const ReceiveSetup& setup) {
    const AgentParms* p = setup.parms;
    ReceiveState* state = new (std::nothrow) ReceiveState();
    TextBuffer* body = state != nullptr ? TextBuffer::create() : nullptr;
    // Null when either allocation failed. Nothing else is held yet, so a plain delete will do;
    // later failures go through DestroyReceiveState, which also frees the body.
    if (body == nullptr) {
        delete state;
        ToolPrintMessage(p->error_callback, AGENT_MSG_NO_MEMORY);
        return nullptr;
    }
    ReceiveState& s = *state;
    s.body = body;
    s.system = setup.system;
    s.session = setup.session;
    s.output_log_sender = setup.output_log_sender;
    s.hooks = setup.hooks;
    s.status_callback = setup.status_callback;
    s.status_record = setup.status_record;
    s.error_callback = p->error_callback;
    s.message_callback = p->message_callback;
    // Here and below the version is tested before the field that depends on it, so a field is not
    // read when the version is too low for it.
    s.log_callback = p->version > 16 && p->log_callback != nullptr ? p->log_callback : p->message_callback;
    // Falls back on s.log_callback, which therefore has to be set first.
    s.second_error_callback =
        p->version > 8029 && p->second_error_callback != nullptr ? p->second_error_callback : s.log_callback;
    s.verbose = (p->flags & AGENT_FLAG_VERBOSE) != 0;
    s.delete_messages = (p->flags & AGENT_FLAG_DELETE_MESSAGES) != 0;
    s.apply = (p->flags & AGENT_FLAG_APPLY) != 0;
    s.batch = (p->flags & AGENT_FLAG_BATCH) != 0;
    s.offsets.hexadecimal = p->version > 6019 && (p->offset_format & 1) != 0 ? 1 : 0;
    // Versions up to 8 keep the initial 0 rather than getting the default.
    if (p->version > 8) {
        s.operations_per_commit = p->operations_per_commit != 0 ? p->operations_per_commit : kDefaultOperationsPerCommit;
    }
    // Up to version 7 the interval is fixed at 60. Versions 8 to 15 give it in minutes, so 5
    // becomes 300, and later ones give it as it is used.
    if (p->version <= 7) s.receive_interval = 60;
    else if (p->version <= 15) s.receive_interval = static_cast<int32_t>(p->receive_interval_minutes * 60);
    else s.receive_interval = static_cast<int32_t>(p->receive_interval);
    s.patience = p->version <= 15 ? 1 : static_cast<int32_t>(p->patience);
    // endOfRound then settles every sender in the same round, whatever patience the parameters ask
    // for.
    if (s.batch) s.patience = 0;
    // The settings are copies, so they must be filled after the flags and callbacks above are
    // final.
    s.settings.apply = s.apply;
    s.settings.verbose = s.verbose;
    s.settings.log_callback = s.log_callback;
    s.settings.message_callback = s.message_callback;
    s.settings.error_callback = s.error_callback;
    s.settings.status_callback = s.status_callback;
    s.settings.status_record = s.status_record;
    s.settings.operations_per_commit = s.operations_per_commit;

    if (p->version >= 8020 && p->received_log_file != nullptr) {
        if (!CreateOutputLogReceiver(&s.received_log, (p->received_log_flags & 1) != 0, p->received_log_file,
                                     p->error_callback, p->message_callback)) {
            DestroyReceiveState(state);
            return nullptr;
        }
    }
    s.apply_connection = OpenAgentConnection(setup.info, AGENT_CONNECTION_APPLY, kApplyName, 0);
    if (s.apply_connection == nullptr) {
        DestroyReceiveState(state);
        return nullptr;
    }
    return state;
}

int RunReceiveRound(ReceiveState* s, int32_t* countdown) {
    if (s->status_callback != nullptr) {
        char text[UT_MSG_TEXT_SIZE] = {};
        UTMsgCatalog* catalog = ToolMessages();
        // Without a catalog the text stays empty and the status callbacks are still made.
        if (catalog != nullptr) (void)ut_msg_get_text(catalog, RECEIVE_MSG_TITLE, text, sizeof text);
        (void)s->status_callback(s->status_record, AGENT_STATUS_TITLE, 0, 0, text);
        text[0] = '\0';
        if (catalog != nullptr) (void)ut_msg_get_text(catalog, RECEIVE_MSG_STATUS, text, sizeof text);
        (void)s->status_callback(s->status_record, AGENT_STATUS_TEXT, 0, 0, text);
        (void)s->status_callback(s->status_record, AGENT_STATUS_START, 0, 1, nullptr);
    }
    int result = 0;
    for (;;) {
        // Settles every listed sender before another message is read. A finished sender goes back
        // to fresh, so the loop lasts until neither list has anyone.
        while (result == 0 && (!s->fresh.empty() || !s->finished.empty())) {
            while (ReceiveSender* done = s->finished.pop()) {
                done->listed = false;
                done->being_applied = false;
                (void)CallHookProcedure(s->session, s->hooks, "sp_hook_quarnvil_message_apply_end", "remote user",
                                        done->name, nullptr, nullptr);
                // Keeps the first failure but goes on, so the end hook runs for every finished
                // sender.
                if (result == 0) result = done->apply_result;
                done->listed = true;
                // More messages may be queued behind the run just applied; applyFresh picks the
                // next run or frees the sender.
                s->fresh.push(done);
            }
            if (result != 0) break;
            result = s->applyFresh();
        }
        if (result != 0) {
            // Overrides the first sender's failure, which may have been a lesser one.
            if (s->fatal_stop) result = kFatal;
            break;
        }
        result = s->readOne();
        if (result != 0) break;
    }
    bool well = true;
    if (result != kNoMoreMessages) {
        (void)MsgReportLinkStatus(s->error_callback, RECEIVE_MSG_LINK_FAILED, result);
        well = false;
    }
    *countdown = s->receive_interval;
    // Senders still listed are let go of by the end-of-round pass too.
    while (ReceiveSender* r = s->fresh.pop()) r->listed = false;
    while (ReceiveSender* r = s->finished.pop()) r->listed = false;
    // Runs after a failed round too. A failure in either place makes the return value 0.
    if (s->endOfRound() != 0) well = false;
    // Replaces the interval set above, as a batch run has no next round to count down to.
    if (s->batch) *countdown = -1;
    return well ? 1 : 0;
}

void DestroyReceiveState(ReceiveState* state) {
    if (state == nullptr) return;
    // The senders go first, because freeSender still uses the apply connection and the message
    // system. It unlinks the bucket's head each time, which moves the inner loop on.
    for (ReceiveSender*& bucket : state->buckets) {
        while (bucket != nullptr) state->freeSender(bucket);
    }
    CloseAgentConnection(state->apply_connection);
    FreeOutputLogReceiver(state->received_log);
    TextBuffer::destroy(state->body);
    delete state;
}

bool ReceiveFatalStop(const ReceiveState* state) { return state != nullptr && state->fatal_stop; }
