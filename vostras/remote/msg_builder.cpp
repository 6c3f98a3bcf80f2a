// The message builder (msg_builder.h).
#include "vostras/remote/msg_builder.h"

#include <cstdio>
#include <cstring>

#include "utils/ut_message_ids.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/tool_common.h"

// One open message and the users it goes to.
struct MsgOpen {
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    // While a message is open, the slots of these users point to it. sendTo takes users out one by
    // one, and the message is finished when none is left.
    RemoteUserSet recipients{};
    // The users the message could not be sent to, handed on by collectFinished.
    RemoteUserSet failed{};
    MsgWriter* writer = nullptr;
    // Once set, writeInto refuses further operations and sendTo counts the recipients as failed
    // instead of sending a body with a gap.
    bool error = false;
    uint64_t last_commit = UINT64_MAX;  // none yet
    uint8_t revision = 0;
    // Commits and resend requests both end in a checkpoint. With neither, sendWithContinuation has
    // no point to cut at and sends the message whole.
    uint32_t resends = 0;
    uint32_t commits = 0;
    bool empty = true;
    // One link serves three lists in turn: the messages split() collects, those sendSet() chooses
    // and the finished ones. A message may be in just one of them, so the link is cleared before
    // sending can use it again.
    MsgOpen* next_finished = nullptr;

    ~MsgOpen() {
        MsgSystem::releaseWriter(writer);
        recipients.release();
        failed.release();
    }
};

struct MsgBuilder::Slot {
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }
    // Shared: several slots may point to one message. Null until an operation or ensureMessages
    // opens one for the user.
    MsgOpen* message = nullptr;
    MsgDepotUserInterface* user = nullptr;
};

// An operation as the builder writes it: a commit is RECEIVED and COMMIT.
struct MsgBuilder::Op {
    char letter;
    const char* text;
    size_t length;
    uint64_t offset;  // a commit's
};

namespace {

constexpr char kMessageSentHook[] = "sp_hook_quarnvil_message_sent";

// A set that failed counts as holding nobody.
bool Holds(const RemoteUserSet& s) { return !s.isFailed() && s.next(-1) >= 0; }

}  // namespace

MsgBuilder* MsgBuilder::create() {
    MsgBuilder* b = new (std::nothrow) MsgBuilder;
    if (b != nullptr) b->slots_.init(0);
    return b;
}

void MsgBuilder::destroy(MsgBuilder* b) {
    if (b == nullptr) return;
    int32_t position = -1;
    for (void* item = b->slots_.first(&position); item != nullptr; item = b->slots_.next(&position)) {
        Slot* s = static_cast<Slot*>(item);
        if (s->message != nullptr) {
            // Each slot takes its own user out, and the one that empties the set deletes the
            // message. If users 3 and 5 share it, slot 3 leaves it alive and slot 5 deletes it, so
            // it is freed once. Nothing is sent.
            s->message->recipients.remove(static_cast<uint32_t>(position));
            if (!Holds(s->message->recipients)) delete s->message;
        }
        delete s;
    }
    b->slots_.release();
    // No slot points to a finished message any more, so the loop above cannot have freed these.
    while (b->finished_ != nullptr) {
        MsgOpen* m = b->finished_;
        b->finished_ = m->next_finished;
        delete m;
    }
    delete b;
}

int MsgBuilder::init(ToolMessageCallback message_callback, ToolMessageCallback error_callback,
                     ToolMessageCallback log_callback, AgentConnection* session, size_t memory_limit,
                     MsgSystem* system, int compression, bool send_5002, HookProcList* hooks) {
    char publisher[MSG_PUBLISHER_SIZE] = {};
    const int result = ReadPublisher(session, publisher, sizeof publisher);
    // The builder is set up even when reading the publisher fails; the caller learns of it from
    // the result.
    configure(message_callback, error_callback, log_callback, session, memory_limit, system, compression, send_5002,
              hooks, publisher);
    return result;
}

void MsgBuilder::configure(ToolMessageCallback message_callback, ToolMessageCallback error_callback,
                           ToolMessageCallback log_callback, AgentConnection* session, size_t memory_limit,
                           MsgSystem* system, int compression, bool send_5002, HookProcList* hooks,
                           const char* publisher) {
    message_callback_ = message_callback;
    error_callback_ = error_callback;
    log_callback_ = log_callback;
    session_ = session;
    memory_limit_ = memory_limit;
    system_ = system;
    compression_ = compression;
    send_5002_ = send_5002;
    hooks_ = hooks;
    snprintf(publisher_, sizeof publisher_, "%s", publisher != nullptr ? publisher : "");
}

void MsgBuilder::addUser(MsgDepotUserInterface* user) {
    Slot* s = new (std::nothrow) Slot;
    if (s == nullptr) {
        error_ = true;
        return;
    }
    s->user = user;
    // Slots are indexed by user id, which lets the numbers in a RemoteUserSet lead straight to
    // them. The vector is read back to see whether the entry went in.
    slots_.set(user->userId(), s);
    if (slots_.get(user->userId()) != s) {
        delete s;
        error_ = true;
    }
}

void MsgBuilder::removeUser(MsgDepotUserInterface* user) {
    const uint32_t id = user->userId();
    Slot* s = static_cast<Slot*>(slots_.take(id));
    if (s == nullptr) return;
    if (s->message != nullptr) {
        s->message->recipients.remove(id);
        // What was written for this user alone is dropped unsent; a message that still has other
        // recipients stays open for them.
        if (!Holds(s->message->recipients)) abandon(s->message);
    }
    delete s;
}

void MsgBuilder::abandon(MsgOpen* m) { delete m; }

void MsgBuilder::pointUsers(const RemoteUserSet& users, MsgOpen* m) {
    RemoteUserSet::Walk w(users);
    for (int32_t u; (u = w.next()) >= 0;) {
        // A user without a slot is passed over.
        if (Slot* s = slot(static_cast<uint32_t>(u))) s->message = m;
    }
}

MsgOpen* MsgBuilder::open(const RemoteUserSet& recipients, bool empty) {
    MsgOpen* m = new (std::nothrow) MsgOpen;
    if (m == nullptr) return nullptr;
    m->recipients.copyFrom(recipients);
    m->failed.initEmpty();
    // This is tested before any slot is touched, so on a null result the users keep the message
    // they had.
    if (m->recipients.isFailed() || m->failed.isFailed()) {
        delete m;
        return nullptr;
    }
    m->revision = MsgOpeningRevision(compression_ >= 0, send_5002_);
    m->empty = empty;
    // A missing writer does not make open() fail. The message is kept with its error flag set, so
    // its users have one and end up in its failed set when it is sent.
    m->writer = system_->begin();
    if (m->writer == nullptr) {
        m->error = true;
    } else if (m->writer->write(MSG_OP_USER, publisher_, strlen(publisher_), true) != 0) {
        MsgSystem::releaseWriter(m->writer);
        m->writer = nullptr;
        m->error = true;
    }
    pointUsers(m->recipients, m);
    return m;
}

bool MsgBuilder::split(RemoteUserSet* target, MsgOpen** collected) {
    // The loop runs over a copy because target shrinks on the way. Say a message goes to {1,2,3}
    // and target is {2,3,4}: user 1 moves to a copy, the original keeps {2,3} and is collected,
    // and target is left with {4}, who has no message yet.
    RemoteUserSet walk{};
    walk.copyFrom(*target);
    if (walk.isFailed()) return false;
    bool ok = true;
    RemoteUserSet::Walk w(walk);
    for (int32_t u; ok && (u = w.next()) >= 0;) {
        Slot* s = slot(static_cast<uint32_t>(u));
        // The last test skips users whose shared message was collected through an earlier user, as
        // they are out of target by then.
        if (s == nullptr || s->message == nullptr || !target->test(static_cast<uint32_t>(u))) continue;
        MsgOpen* m = s->message;
        RemoteUserSet others{};
        others.copyFrom(m->recipients);
        others.subtract(*target);
        if (others.isFailed()) {
            ok = false;
        } else if (Holds(others)) {
            // The copy goes to the users who do not get the operation, with the same counters and
            // last commit, so it will be sent just as the original would have been.
            MsgOpen* c = new (std::nothrow) MsgOpen;
            if (c == nullptr) {
                ok = false;
            } else {
                c->recipients.copyFrom(others);
                c->failed.initEmpty();
                c->last_commit = m->last_commit;
                c->revision = m->revision;
                c->resends = m->resends;
                c->commits = m->commits;
                c->empty = m->empty;
                c->error = m->error;
                if (m->writer != nullptr) c->writer = m->writer->clone();
                // A body that cannot be cloned costs only these users their message; the split
                // itself goes on.
                if (c->writer == nullptr) c->error = true;
                if (c->recipients.isFailed() || c->failed.isFailed()) {
                    delete c;
                    ok = false;
                } else {
                    // The users leave the original only after the copy is complete, so a failure
                    // above leaves it with all its recipients.
                    m->recipients.subtract(others);
                    pointUsers(c->recipients, c);
                }
            }
        }
        others.release();
        if (!ok) break;
        target->subtract(m->recipients);
        m->next_finished = *collected;  // the link is free while a message is open
        *collected = m;
    }
    walk.release();
    return ok && !target->isFailed();
}

// done tells how far the operation got: 0 for nothing, 1 for a commit whose RECEIVED is in but
// whose COMMIT is not, 2 for all of it. A skip of 1 resumes such a commit without writing RECEIVED
// twice.
int MsgBuilder::writeInto(MsgOpen* m, const Op& op, int skip, int* done) {
    *done = skip;
    if (m->error || m->writer == nullptr) return MSG_STATUS_FAILED;
    if (op.letter == MSG_OP_COMMIT) {
        char body[MSG_RECEIVED_BODY + 1];
        MsgFormatReceived(op.offset, body);
        if (skip == 0) {
            const int r = m->writer->write(MSG_OP_RECEIVED, body, MSG_RECEIVED_BODY, false);
            if (r != 0) return r;
            m->empty = false;
            *done = 1;
        }
        const int r = m->writer->write(MSG_OP_COMMIT, "", 0, true);
        if (r != 0) return r;
        // The offset is taken over only once COMMIT is in, as sendTo reports it as the position
        // the message reaches.
        m->last_commit = op.offset;
        ++m->commits;
    } else if (op.letter == MSG_OP_RESEND) {
        const int r = m->writer->write(MSG_OP_RESEND, op.text, op.length, true);
        if (r != 0) return r;
        ++m->resends;
    } else {
        const int r = m->writer->write(op.letter, op.text, op.length, false);
        if (r != 0) return r;
        // The revision is raised after the write, so an operation that did not fit does not affect
        // the header of the message it was refused by.
        m->revision = MsgRaiseRevision(m->revision, op.letter);
    }
    m->empty = false;
    *done = 2;
    return 0;
}

bool MsgBuilder::writeOp(const RemoteUserSet& set, const Op& op) {
    // The common case, with nothing to split or copy: the set's users share
    // one open message that goes to exactly them.
    int skip = 0;
    if (!set.isFailed()) {
        const int32_t first = set.next(-1);
        Slot* s = first >= 0 ? slot(static_cast<uint32_t>(first)) : nullptr;
        // Equality is needed, not mere overlap: with more recipients the operation would reach
        // users outside the set, and with fewer some would miss it.
        if (s != nullptr && s->message != nullptr && RemoteUserSet::equal(s->message->recipients, set)) {
            int done = 0;
            if (writeInto(s->message, op, 0, &done) == 0) return true;
            // The general path meets the same answer; it collects this one
            // message alone (nobody to split off) and goes on after what of
            // a commit went in.
            skip = done;
        }
    }
    RemoteUserSet target{};
    target.copyFrom(set);
    // Users without a slot are dropped here, so no message is opened for them.
    target.intersect(slots_.occupied);
    if (target.isFailed()) {
        target.release();
        return false;
    }
    MsgOpen* collected = nullptr;
    bool ok = split(&target, &collected);
    while (collected != nullptr) {
        MsgOpen* m = collected;
        collected = m->next_finished;
        m->next_finished = nullptr;
        // After a failure the loop still runs to its end, writing nothing, so that the remaining
        // messages lose their list link.
        if (!ok) continue;
        int done = 0;
        int r = writeInto(m, op, skip, &done);
        while (r == MSG_STATUS_FULL) {
            // Sending empties the recipients, so they are noted first for the case that they need
            // a new message.
            RemoteUserSet users{};
            users.copyFrom(m->recipients);
            MsgOpen* next = nullptr;
            if (!sendWithContinuation(m, &next)) {
                users.release();
                r = MSG_STATUS_FAILED;
                break;
            }
            if (next == nullptr) {
                // Nothing carried over: they get a whole new message below.
                target.unite(users);
                users.release();
                r = 0;
                break;
            }
            users.release();
            m = next;
            // The continuation holds what of the op was after the checkpoint.
            r = writeInto(m, op, done == 1 ? 1 : 0, &done);
        }
        // The message is still open here: sendWithContinuation gives up before it sends anything,
        // and on success m has moved on to the continuation.
        if (r != 0) {
            m->error = true;
            ok = false;
        }
    }
    // Those left had no message or have just had theirs sent whole; they share one new message.
    if (ok && Holds(target)) {
        MsgOpen* m = open(target, true);
        if (m == nullptr) {
            ok = false;
        } else {
            int done = 0;
            const int r = writeInto(m, op, 0, &done);
            // An operation that does not fit even a fresh message will fit none, so it is reported
            // and not tried again.
            if (r == MSG_STATUS_FULL) ToolPrintMessage(error_callback_, REMOTE_MSG_OPERATION_TOO_BIG);
            if (r != 0) {
                m->error = true;
                ok = false;
            }
        }
    }
    ok = ok && !target.isFailed();
    target.release();
    return ok;
}

bool MsgBuilder::sendWithContinuation(MsgOpen* m, MsgOpen** continuation) {
    MsgOpen* next = nullptr;
    *continuation = nullptr;
    // What follows the last checkpoint is cut off and moved. After insert, commit, insert, the
    // message goes out up to the commit, and the second insert starts the continuation.
    if (m->writer != nullptr && (m->commits > 0 || m->resends > 0)) {
        const uint8_t* tail = nullptr;
        size_t tail_length = 0;
        m->writer->tail(&tail, &tail_length);
        if (tail_length > 0) {
            next = open(m->recipients, false);
            if (next == nullptr || next->error || next->writer->moveTailFrom(m->writer) != 0) {
                // Sent whole, the message would end inside a transaction as
                // type 1: the receiver would commit the half under the last
                // offset, and get it again with the rest, as what was sent
                // counts up to that offset. Nothing goes; the round fails.
                pointUsers(m->recipients, m);
                // open() had already turned the slots to the continuation, so they are pointed
                // back at m before it is deleted.
                delete next;
                m->error = true;
                error_ = true;
                return false;
            }
        }
    }
    // Walked in place, so no copy can fail here: sending takes only users
    // already passed out of the recipients, which never shrinks their words.
    RemoteUserSet::Walk w(m->recipients);
    for (int32_t u; (u = w.next()) >= 0;) {
        // With the last user this puts m on the finished list but does not free it, so the walk
        // over its recipients can still end normally.
        sendTo(m, static_cast<uint32_t>(u));
        // With no continuation this leaves the user without a message, and the next operation
        // opens one.
        if (Slot* s = slot(static_cast<uint32_t>(u))) s->message = next;
    }
    *continuation = next;
    return true;
}

void MsgBuilder::sendTo(MsgOpen* m, uint32_t user) {
    Slot* s = slot(user);
    bool sent = false;
    if (s != nullptr && !m->error && m->writer != nullptr) {
        MsgDepotUserInterface* u = s->user;
        const bool commit = m->commits > 0;
        const uint8_t type = MsgChooseType(commit || m->resends > 0, m->empty);
        // Without a commit the user's own sent position is repeated, so the header does not claim
        // any progress.
        const uint64_t offset = m->last_commit != UINT64_MAX ? m->last_commit : u->logSent();
        char header[MSG_HEADER_SIZE + 1] = {};
        char name[MSG_NAME_SIZE] = {};
        // The body is shared by the recipients, but the header, name and number are made for this
        // user.
        const uint32_t number = u->writeHeader(m->revision, type, offset, header, name);
        const char* user_name = "";
        const char* link_type = "";
        const char* address = "";
        u->linkRecord(&user_name, &link_type, &address);
        // Printed before the link is tried, so a failure message can follow it for the same name.
        ToolPrintMessage(message_callback_, REMOTE_MSG_SENT, user_name, name);
        const int status = system_->send(user_name, link_type, address, header, m->writer, number);
        if (status != 0) {
            MsgReportLinkStatus(error_callback_, REMOTE_MSG_SEND_FAILED, status, user_name, name);
        } else {
            sent = true;
            // The user's state moves on only after the link has taken the message; after a failure
            // it stays where it was.
            u->messageSent(session_, type, offset, commit);
            if (hooks_ != nullptr) {
                // The first null ends the input pairs and the second the output triples. Both are
                // cast because a variadic call does not convert them to pointers.
                CallHookProcedure(session_, hooks_, kMessageSentHook, "remote user", user_name,
                                  static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
            }
        }
    }
    // The user leaves the recipients whether sent to or not, so the failed set is the one record
    // of a miss.
    if (!sent) m->failed.add(user);
    m->recipients.remove(user);
    if (!Holds(m->recipients)) finish(m);
}

void MsgBuilder::finish(MsgOpen* m) {
    // The body is given up at once; the record waits for collectFinished because of its failed
    // set.
    MsgSystem::releaseWriter(m->writer);
    m->writer = nullptr;
    m->next_finished = finished_;
    finished_ = m;
}

void MsgBuilder::ensureMessages(const RemoteUserSet& set) {
    RemoteUserSet target{};
    target.copyFrom(set);
    target.intersect(slots_.occupied);
    RemoteUserSet::Walk w(set);
    for (int32_t u; (u = w.next()) >= 0;) {
        Slot* s = slot(static_cast<uint32_t>(u));
        // The walk is over set, so target can shrink meanwhile. What remains are the users with a
        // slot but no message, and they share one that starts as empty.
        if (s != nullptr && s->message != nullptr) target.remove(static_cast<uint32_t>(u));
    }
    if (target.isFailed() || (Holds(target) && open(target, true) == nullptr)) error_ = true;
    target.release();
}

bool MsgBuilder::commit(const RemoteUserSet& set, uint64_t offset) {
    const bool ok = writeOp(set, Op{MSG_OP_COMMIT, "", 0, offset});
    if (!ok) error_ = true;
    // The memory limit is looked at after the operation is in for the whole set, so a message is
    // not sent while the set is half served.
    return ok && memoryCheck();
}

bool MsgBuilder::write(const RemoteUserSet& set, char letter, size_t length, const char* text) {
    const bool ok = writeOp(set, Op{letter, text, length, 0});
    if (!ok) error_ = true;
    return ok && memoryCheck();
}

bool MsgBuilder::requestResend(MsgDepotUserInterface* user) {
    uint64_t offset = 0;
    uint32_t count = 0;
    user->receivedPosition(&offset, &count);
    char body[MSG_RESEND_BODY + 1];
    MsgFormatResend(count, offset, body);
    RemoteUserSet one{};
    // A set of one makes writeOp split a shared message: if users 1 and 2 share one and 2 asks for
    // a resend, user 1 goes on with a copy that lacks the request.
    one.initEmpty();
    one.add(user->userId());
    const bool ok = !one.isFailed() && writeOp(one, Op{MSG_OP_RESEND, body, MSG_RESEND_BODY, 0});
    one.release();
    if (!ok) error_ = true;
    return ok && memoryCheck();
}

void MsgBuilder::sendSet(const RemoteUserSet& set) {
    // The messages first: a continuation opened by one send is not sent again.
    MsgOpen* chosen = nullptr;
    RemoteUserSet::Walk w(set);
    for (int32_t u; (u = w.next()) >= 0;) {
        Slot* s = slot(static_cast<uint32_t>(u));
        if (s == nullptr || s->message == nullptr) continue;
        bool seen = false;
        // A message shared by several users of the set is chosen once. It then goes to all its
        // recipients, including those outside the set.
        for (MsgOpen* m = chosen; m != nullptr && !seen; m = m->next_finished) seen = m == s->message;
        if (seen) continue;
        s->message->next_finished = chosen;
        chosen = s->message;
    }
    while (chosen != nullptr) {
        MsgOpen* m = chosen;
        chosen = m->next_finished;
        m->next_finished = nullptr;
        MsgOpen* next = nullptr;
        (void)sendWithContinuation(m, &next);  // a failure is the error flag's
    }
}

void MsgBuilder::collectFinished(RemoteUserSet* failed) {
    while (finished_ != nullptr) {
        MsgOpen* m = finished_;
        finished_ = m->next_finished;
        // The failures are added to what the caller's set already holds; with a null set the
        // messages are just freed.
        if (failed != nullptr) failed->unite(m->failed);
        delete m;
    }
}

bool MsgBuilder::memoryCheck() {
    if (system_->heldBytes() <= memory_limit_) return true;
    int32_t position = -1;
    // Messages go out in slot order and only until the limit is met, so later users may keep
    // theirs open. Sending changes the slots' message pointers but not the vector, so the walk
    // stays valid.
    for (void* item = slots_.first(&position); item != nullptr && system_->heldBytes() > memory_limit_;
         item = slots_.next(&position)) {
        Slot* s = static_cast<Slot*>(item);
        MsgOpen* next = nullptr;
        if (s->message != nullptr && !sendWithContinuation(s->message, &next)) return false;
    }
    return true;
}
