// The depot of one send round (msg_depot.h): the users read from the
// catalogue, the offsets the scan passes, the operations written to the
// active users, the end of a pass, withdrawal and failed recipients. The
// pass-through rows and the statements of the second connection are in
// msg_depot_rows.cpp.
#include <cstring>

#include "utils/ut_message_ids.h"
#include "vostras/remote/msg_depot.h"
#include "vostras/tool_common.h"

namespace {

// The vector a read starts with holds this many users.
constexpr uint32_t kFirstUsers = 20;

// Tracks who receives the operations of a send round and passes those operations to the message
// builder. start() reads the users into a vector indexed by user id and queues two actions for
// each; setOffset() runs the actions whose offset the scan has passed. Operations and commits are
// cut down to the active users before they reach the builder, and endPass() decides whose messages
// are opened and sent. A user that leaves goes into the withdrawn or the failed set, and the
// builder must let go of it before it is deleted. Errors collect in error_ and in the sets
// themselves, and failed() reads them together.
SlotVector* NewVector(uint32_t size) {
    auto* v = static_cast<SlotVector*>(ut_try_alloc(sizeof(SlotVector)));
    if (v != nullptr) v->init(size);
    return v;
}

}  // namespace

// A constructor cannot report failure: when the builder, the vector or the publisher read fails,
// the object still exists and failed() returns true, so that must be asked before use. A
// resend_wait of 0 means that noteChange() works out the wait from the users' intervals.
SendUserCommune::SendUserCommune(ToolMessageCallback message_callback, ToolMessageCallback error_callback,
                                 ToolMessageCallback log_callback, uint32_t resend_wait, bool confirm_all,
                                 HookProcList* hooks, AgentDatabaseInfo* info, AgentConnection* main,
                                 AgentConnection* second, MsgSystem* system, size_t memory_limit,
                                 DepotWaitFunction wait, void* wait_record)
    : message_callback_(message_callback),
      error_callback_(error_callback),
      compute_wait_(resend_wait == 0 ? 1 : 0),
      resend_wait_(resend_wait),
      confirm_all_(confirm_all ? 1 : 0),
      info_(info),
      main_(main),
      second_(second),
      wait_(wait),
      wait_record_(wait_record),
      catalogue_(DepotCurrentCatalogue()) {
    confirmed_.initEmpty();
    active_.initEmpty();
    withdrawn_.initEmpty();
    failed_.initEmpty();
    users_ = NewVector(0);
    builder_ = MsgBuilder::create();
    if (builder_ != nullptr) {
        char publisher[MSG_PUBLISHER_SIZE] = {};
        const int r = catalogue_->read_publisher(main, publisher, sizeof publisher);
        // A database without a publisher still sends (an empty USER); a
        // statement that failed does not.
        if (r != AGENT_OK && r != AGENT_NO_MORE_ROWS) error_ = 1;
        builder_->configure(message_callback, error_callback, log_callback, main, memory_limit, system,
                            catalogue_->compression(main), catalogue_->send_5002(main) != 0, hooks, publisher);
    }
}

SendUserCommune::~SendUserCommune() {
    if (users_ != nullptr) {
        int32_t at = -1;
        for (void* item = users_->first(&at); item != nullptr; item = users_->next(&at)) {
            // The builder gives up each user while the object still exists; freeUsers() deletes
            // them only afterwards.
            if (builder_ != nullptr) builder_->removeUser(static_cast<SendUser*>(item));
        }
    }
    freeUsers(users_);
    actions_.deleteAllEntries();
    confirmed_.release();
    active_.release();
    withdrawn_.release();
    failed_.release();
    MsgBuilder::destroy(builder_);
}

bool SendUserCommune::failed() const {
    return error_ != 0 || actions_.lacksStorage() || builder_ == nullptr || builder_->failed() || users_ == nullptr ||
           users_->isFailed() || confirmed_.isFailed() || active_.isFailed() || withdrawn_.isFailed() ||
           failed_.isFailed();
}

// ---- The users ----

void SendUserCommune::freeUsers(SlotVector* users) {
    if (users == nullptr) return;
    int32_t at = -1;
    // Does not tell the builder, so the users here must either never have been entered or already
    // be removed from it.
    for (void* item = users->first(&at); item != nullptr; item = users->next(&at)) delete static_cast<SendUser*>(item);
    users->release();
    ut_free(users);
}

SendUser* SendUserCommune::find(uint32_t id) const {
    return users_ != nullptr ? static_cast<SendUser*>(users_->get(id)) : nullptr;
}

const SendUser* SendUserCommune::user(uint32_t id) const { return find(id); }

// Returns a complete vector owned by the caller, or null; a partial read is thrown away. The users
// are not yet known to the builder or the action queue, which is left to enter().
SlotVector* SendUserCommune::fetchUsers() {
    SlotVector* v = NewVector(kFirstUsers);
    if (v == nullptr) return nullptr;
    if (catalogue_->open_users(main_) != AGENT_OK) {
        freeUsers(v);
        return nullptr;
    }
    bool ok = true;
    int r = AGENT_OK;
    AgentRemoteUser row;
    while ((r = catalogue_->fetch_user(main_, &row)) == AGENT_OK) {
        SendUser* u = new (std::nothrow) SendUser(row, confirm_all_ != 0, this);
        if (u == nullptr) {
            ok = false;
            break;
        }
        // A negative id is beyond every vector: the vector fails.
        delete static_cast<SendUser*>(v->set(u->user_id, u));
        // If the vector did not take the user, nobody else owns it and it is deleted here. For a
        // repeated id the later row wins, as the entry that set() hands back was deleted above.
        if (v->get(u->user_id) != u) {
            delete u;
            ok = false;
            break;
        }
    }
    // The loop stops on anything but AGENT_OK, and only the regular end of the rows counts as
    // success.
    if (ok && r != AGENT_NO_MORE_ROWS) ok = false;
    // The cursor is closed whatever happened to the rows.
    if (catalogue_->close_users(main_) != AGENT_OK) ok = false;
    if (!ok || v->isFailed()) {
        freeUsers(v);
        return nullptr;
    }
    return v;
}

// Queues one action at log_sent and one at confirm_sent and lowers next_due_ to the smaller: 900
// and 400 give 400, if nothing earlier is queued. The user counts as confirmed at once but is not
// added to active_ here. When one action cannot be queued, the other stays and the user is marked
// queue_failed.
bool SendUserCommune::enter(SendUser* u) {
    const uint32_t id = u->user_id;
    builder_->addUser(u);
    OffsetBasedAction* actions[2] = {new (std::nothrow) SetUserActive(u->log_sent, id),
                                     new (std::nothrow) RemoveUserFromConfirmed(u->confirm_sent, id)};
    for (OffsetBasedAction* a : actions) {
        if (a != nullptr && actions_.insert(a)) {
            if (a->offset() < next_due_) next_due_ = a->offset();
        } else {
            delete a;
            u->queue_failed = 1;
        }
    }
    if (u->consolidate != 0) consolidated_ = static_cast<int32_t>(id);
    confirmed_.add(id);
    return u->queue_failed == 0 && !confirmed_.isFailed();
}

void SendUserCommune::start() {
    // Read before the old users are touched, so a failed read leaves them as they were.
    SlotVector* fresh = fetchUsers();
    if (fresh == nullptr) {
        error_ = 1;
        return;
    }
    if (users_ != nullptr) {
        int32_t at = -1;
        for (void* item = users_->first(&at); item != nullptr; item = users_->next(&at))
            builder_->removeUser(static_cast<SendUser*>(item));
    }
    freeUsers(users_);
    users_ = fresh;
    int32_t at = -1;
    for (void* item = users_->first(&at); item != nullptr; item = users_->next(&at)) {
        if (!enter(static_cast<SendUser*>(item))) error_ = 1;
    }
    if (builder_->failed()) error_ = 1;
}

// Compares the round's users with a new read of the catalogue. A user that is gone or was reset is
// withdrawn, and one that is new is only noted, not added to this round. The fresh vector is freed
// at the end, so nothing may keep a pointer into it.
void SendUserCommune::refresh() {
    SlotVector* fresh = fetchUsers();
    if (fresh == nullptr) {
        error_ = 1;
        return;
    }
    // The round's users as they were: withdrawing changes the vector.
    RemoteUserSet round{};
    round.copyFrom(users_->occupied);
    if (round.isFailed() || users_->occupied.isFailed()) {
        error_ = 1;
    } else {
        RemoteUserSet::Walk w(round);
        for (int32_t id; (id = w.next()) >= 0;) {
            SendUser* u = find(static_cast<uint32_t>(id));
            if (u == nullptr) continue;
            const SendUser* f = static_cast<const SendUser*>(fresh->get(static_cast<uint32_t>(id)));
            if (f == nullptr) {
                withdrawUser(static_cast<uint32_t>(id));
                continue;
            }
            // Must be worked out before confirm_sent is overwritten below. A confirm_sent that
            // moved forward, 500 to 600, is normal progress; one that fell back to 450 withdraws
            // the user.
            const bool changed = f->resend_count != u->resend_count || f->log_sent != u->log_sent ||
                                 f->confirm_sent < u->confirm_sent;
            u->rereceive_count = f->rereceive_count;
            u->log_received = f->log_received;
            u->confirm_received = f->confirm_received;
            u->confirm_sent = f->confirm_sent;
            u->confirm_unknown = f->confirm_unknown;
            u->confirm_needed = f->confirm_needed;
            u->due = f->due;
            u->window = f->window;
            // Last use of u: withdrawUser() deletes it.
            if (changed) withdrawUser(static_cast<uint32_t>(id));
        }
        int32_t at = -1;
        for (void* item = fresh->first(&at); item != nullptr; item = fresh->next(&at)) {
            if (!round.test(static_cast<uint32_t>(at))) noteChange(static_cast<SendUser*>(item)->interval);
        }
    }
    round.release();
    freeUsers(fresh);
    if (withdrawn_.isFailed() || active_.isFailed()) error_ = 1;
}

void SendUserCommune::noteChange(int32_t interval) {
    const uint32_t seconds = interval > 0 ? static_cast<uint32_t>(interval) : 0;
    // Keeps the smallest interval: 60, 30 and 45 seconds leave 30. This comes before the early
    // return, so later changes can still shorten the wait although the catalogue is marked just
    // once. A failed mark leaves resend_recorded_ at 0, and the next change tries again.
    if (compute_wait_ != 0 && (resend_wait_ == 0 || seconds < resend_wait_)) resend_wait_ = seconds;
    if (resend_recorded_ != 0) return;
    if (catalogue_->mark_resend_requested(main_) != AGENT_OK) {
        error_ = 1;
        return;
    }
    resend_recorded_ = 1;
    ToolPrintMessage(message_callback_, DEPOT_MSG_USERS_CHANGED);
}

// The id is recorded as withdrawn even when no such user is in the vector. The user is deleted
// here, so pointers to it are dead after the call.
void SendUserCommune::withdrawUser(uint32_t id) {
    SendUser* u = users_ != nullptr ? static_cast<SendUser*>(users_->take(id)) : nullptr;
    active_.remove(id);
    withdrawn_.add(id);
    if (u == nullptr) return;
    builder_->removeUser(u);
    noteChange(u->interval);
    delete u;
}

// Can delete users, so it must not be called while users_ is being walked; the callers here do it
// after their loops.
void SendUserCommune::dropFailedUsers() {
    RemoteUserSet now{};
    now.initEmpty();
    builder_->collectFinished(&now);
    if (now.isFailed()) {
        error_ = 1;
        now.release();
        return;
    }
    bool dropped = false;
    RemoteUserSet::Walk w(now);
    for (int32_t id; (id = w.next()) >= 0;) {
        const auto u = static_cast<uint32_t>(id);
        if (withdrawn_.test(u) || failed_.test(u)) continue;
        withdrawUser(u);
        // withdrawUser() has just added the id to withdrawn_; it is taken out again so that the id
        // counts as failed and not as withdrawn.
        withdrawn_.remove(u);
        failed_.add(u);
        dropped = true;
    }
    now.release();
    if (dropped) {
        uint32_t count = 0;
        RemoteUserSet::Walk f(failed_);
        while (f.next() >= 0) ++count;
        // The count covers all of failed_, not just this call. Having no users left is an error
        // only if none was withdrawn, that is, if the others all failed.
        if (count >= DEPOT_FAILED_USERS_LIMIT || (users_->occupied.isEmpty() && withdrawn_.isEmpty())) error_ = 1;
    }
    if (failed_.isFailed() || withdrawn_.isFailed()) error_ = 1;
}

// ---- The scan ----

void SendUserCommune::setOffset(uint64_t offset) {
    current_ = offset;
    // An action is due only once the scan is past its offset: with next_due_ at 400, offset 400
    // runs nothing and 401 runs the action.
    if (offset <= next_due_) return;  // nothing lies before it
    SkipListCursor cursor;
    SkipListEntry* e = cursor.rewind(&actions_);
    while (e != nullptr && e->compare(&current_) == SKIP_LIST_BEFORE) {
        cursor.removeCurrent();
        auto* a = static_cast<OffsetBasedAction*>(e);
        a->run(this);
        delete a;
        // Starts again from the head, so the loop does not depend on the entry just deleted.
        e = cursor.rewind(&actions_);
    }
    // With an empty queue this is UINT64_MAX, and every later call returns at the early test.
    next_due_ = e != nullptr ? static_cast<OffsetBasedAction*>(e)->offset() : UINT64_MAX;
    if (active_.isFailed() || confirmed_.isFailed()) error_ = 1;
}

void SendUserCommune::requestResends(bool asked_only) {
    if (users_ == nullptr) return;
    int32_t at = -1;
    for (void* item = users_->first(&at); item != nullptr; item = users_->next(&at)) {
        SendUser* u = static_cast<SendUser*>(item);
        // Only users with confirm_unknown set are asked for; asked_only narrows that to those with
        // a rereceive_count.
        if (u->confirm_unknown == 0 || (asked_only && u->rereceive_count == 0)) continue;
        if (!builder_->requestResend(u)) error_ = 1;
    }
    dropFailedUsers();
}

void SendUserCommune::markPendingCommit() {
    if (current_ == UINT64_MAX) return;
    RemoteUserSet::Walk w(active_);
    for (int32_t id; (id = w.next()) >= 0;) {
        // The user may be gone: withdrawing one does not take its actions out of the queue.
        if (SendUser* u = find(static_cast<uint32_t>(id))) u->pending_commit = 1;
    }
}

void SendUserCommune::markForced(const RemoteUserSet& set) {
    RemoteUserSet::Walk w(set);
    for (int32_t id; (id = w.next()) >= 0;) {
        if (SendUser* u = find(static_cast<uint32_t>(id))) u->window = 1;
    }
}

// The target is overwritten without a release, so it must hold nothing on entry, and the caller
// releases it even after false. The set {1, 2, 5} with 2, 5 and 7 active gives {2, 5}; the set
// itself is not changed.
bool SendUserCommune::activeOf(const RemoteUserSet& set, RemoteUserSet* target) {
    *target = RemoteUserSet{};
    if (set.isFailed()) return false;
    target->copyFrom(set);
    target->intersect(active_);
    return !target->isFailed();
}

void SendUserCommune::writeOp(const RemoteUserSet& set, char letter, size_t length, const char* text) {
    RemoteUserSet target;
    if (!activeOf(set, &target) || !builder_->write(target, letter, length, text)) error_ = 1;
    target.release();
    dropFailedUsers();
}

void SendUserCommune::commitGroup(const RemoteUserSet& set) {
    RemoteUserSet target;
    // The commit carries current_, so setOffset() must have been called for its position first.
    if (!activeOf(set, &target) || !builder_->commit(target, current_)) error_ = 1;
    target.release();
    dropFailedUsers();
}

void SendUserCommune::recordConfirm(uint32_t id, uint64_t offset) {
    SendUser* u = find(id);
    if (u == nullptr) return;
    // With log_received at 500 and confirm_received at 300, offset 250 is ignored and 400 is
    // recorded. Offset 600 counts only once the scan has reached a nonzero log_sent, and then
    // raises log_received as well. A confirm_received of UINT64_MAX does not block a lower offset.
    if (offset > u->log_received) {
        if (u->log_sent == 0 || current_ < u->log_sent) return;
        u->log_received = offset;
    }
    if (offset != UINT64_MAX && offset <= u->confirm_received &&
        !(u->confirm_received == UINT64_MAX && offset <= u->log_received))
        return;
    u->confirm_received = offset;
    u->confirm_needed = 1;
}

bool SendUserCommune::allInConfirmedRange(const RemoteUserSet& set) const {
    // An empty set gives true.
    RemoteUserSet::Walk w(set);
    for (int32_t id; (id = w.next()) >= 0;) {
        if (!confirmed_.test(static_cast<uint32_t>(id))) return false;
    }
    return true;
}

// ---- The end of a pass ----

void SendUserCommune::endPass(bool batch) {
    RemoteUserSet commit{}, open{}, send{};
    commit.initEmpty();
    open.initEmpty();
    send.initEmpty();
    int32_t at = -1;
    for (void* item = users_->first(&at); item != nullptr; item = users_->next(&at)) {
        const SendUser* u = static_cast<const SendUser*>(item);
        const auto id = static_cast<uint32_t>(at);
        // Skipped even in a batch pass: a user that is not active and has a send_count of 0.
        if (u->send_count == 0 && !active_.test(id)) continue;
        // A current_ of UINT64_MAX is not a position to commit at; markPendingCommit() makes the
        // same exception.
        const bool c = u->pending_commit != 0 && current_ != UINT64_MAX;
        // Confirmations travel even without new operations.
        const bool o = (u->confirm_needed != 0 && (u->window != 0 || batch)) ||
                       (u->confirm_sent < u->log_sent && (u->due != 0 || batch));
        if (c) commit.add(id);
        if (o) open.add(id);
        if (c || o || u->window != 0 || u->uncommitted > 0 || u->confirm_unknown != 0 || batch) send.add(id);
    }
    if (commit.isFailed() || open.isFailed() || send.isFailed()) {
        error_ = 1;
    } else {
        // Sending comes last, so that the commits and the messages just opened go out in this same
        // pass.
        if (!builder_->commit(commit, current_)) error_ = 1;
        builder_->ensureMessages(open);
        builder_->sendSet(send);
    }
    commit.release();
    open.release();
    send.release();
    dropFailedUsers();
}

void SendUserCommune::sendAll() {
    builder_->sendSet(active_);
    dropFailedUsers();
}

bool SendUserCommune::mayEndRound() {
    // Never true before a change was recorded. The wait is capped because the catalogue takes a
    // signed number: 3000000000 becomes 2147483647. Any answer other than 1 means not yet.
    return resend_recorded_ != 0 &&
           catalogue_->resend_wait_elapsed(main_, static_cast<int32_t>(resend_wait_ > INT32_MAX ? INT32_MAX
                                                                                             : resend_wait_)) == 1;
}

// The caller owns the copy and must release it.
RemoteUserSet SendUserCommune::withdrawnUsers() const {
    RemoteUserSet copy{};
    copy.copyFrom(withdrawn_);
    if (withdrawn_.isFailed()) copy.grow(UINT64_MAX);  // failed like its source
    return copy;
}
