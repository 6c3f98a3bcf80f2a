// Connection records, the switch, the user filter and transaction ends.
#include "vostras/logscan/connection_tracker.h"

#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"

namespace {

// Both values go to LogScanThrow as the scan's status: 4 from the allocation failures below, 253
// from afterEnd once the confirm limit has been reached.
constexpr int kStatusNoMemory = 4;
constexpr int kStatusConfirmLimit = 253;

void raise_status(int status) { LogScanThrow(status); }

// The store reports a failed allocation of its page cache as a failure of
// its own (1); while it opens, every failure is memory.
thread_local bool store_opening = false;
void raise_store_failure(int code) { LogScanThrow(store_opening ? kStatusNoMemory : code); }

// `listed` ends in a NUL while `user` is counted, so the lengths are compared first; that keeps
// the loop inside both. Only the ASCII letters A to Z are folded: "DBA" matches "dba" with length
// 3, but bytes above 127 must be identical.
bool same_user(const char* listed, const char* user, size_t length) {
    if (strlen(listed) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char a = static_cast<unsigned char>(listed[i]), b = static_cast<unsigned char>(user[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

void LogConnectionTracker::noteRemoteOffset(uint64_t offset_a) {
    // The flag is only ever set here. With a limit of 1000, offset 999 changes nothing and 1000
    // sets it; a later, lower offset does not clear it again. Only setConfirmLimit and endCheck
    // can take it back.
    if (confirm_active_ && offset_a != UINT64_MAX && offset_a >= confirm_limit_) confirm_reached_ = true;
}

void LogConnectionTracker::ensureTable() {
    if (table_ != nullptr) return;
    LogTempStoreParms parms{};
    // The parameters come from whichever handler is set at this moment, so the real handler has to
    // be in place when the table is first made.
    setup_.handler->tempStoreParms(setup_.state, &parms);
    void* block = ut_try_alloc(sizeof(SortedIdTable));
    if (block == nullptr) raise_status(kStatusNoMemory);
    SortedIdTable* table = new (block) SortedIdTable();
    if (!table->init(raise_status)) {
        table->~SortedIdTable();
        ut_free(block);
        raise_status(kStatusNoMemory);
    }
    // The table is stored in the member before the store opens. If the open raises, dropAll still
    // finds the table and frees it.
    table_ = table;
    if (setup_.supplied_store != nullptr) {
        store_ = setup_.supplied_store;
        return;
    }
    own_store_ = TempStore{};
    store_ = &own_store_;
    struct Opening {
        Opening() { store_opening = true; }
        ~Opening() { store_opening = false; }
    } opening;
    // While this call runs, store_opening makes raise_store_failure report 4 whatever code the
    // store passes; the guard's destructor clears the flag afterwards, so later store failures
    // keep their own codes.
    if (own_store_.open(ToolMessages(), parms.message, setup_.error, setup_.info, raise_store_failure, nullptr,
                        setup_.store_statistics ? 1 : 0, setup_.store_skip_mode ? 1 : 0, 0, setup_.store_cache_bytes,
                        nullptr) != 1) {
        raise_status(kStatusNoMemory);
    }
}

TempStream* LogConnectionTracker::valueStream() {
    if (values_ == nullptr && store_ != nullptr) {
        // Among the registered streams and single pages, away from the
        // connections' streams.
        values_ = store_->createStream(TEMP_POOL_REGISTERED);
        if (values_ == nullptr) raise_status(kStatusNoMemory);
    }
    return values_;
}

// Saves the handler's value for the connection being left, finds or makes the record of c, then
// hands the handler that record's stream and kept value. A new record enters with a kept value of
// 0. The handler is told even when c is already current.
void LogConnectionTracker::switchTo(uint32_t c) {
    if (table_ == nullptr) {
        if (!setup_.quiet && setup_.info != nullptr) ToolPrintMessage(setup_.info, LOG_MSG_CONNECTIONS_CREATED);
        ensureTable();
    }
    // In single-stream mode a current record stays in use: no leaveConnection call, no lookup and
    // no record for c. Only the ids change, and the handler gets the shared stream under the new
    // number.
    if (!(setup_.single_stream && current_ != nullptr)) {
        // A check's trials call the null handler, whose 0 is no value to keep.
        if (current_ != nullptr && check_ == nullptr) current_->kept = setup_.handler->leaveConnection(setup_.state);
        if (SortedIdEntry* e = table_->find(c)) {
            current_ = static_cast<Record*>(e->value);
        } else {
            // Cleared before the allocations, so that a raise on the way leaves no current record
            // instead of the previous connection's.
            current_ = nullptr;
            // Owned here until the table holds it: the store and the table
            // raise the trap on failure.
            struct Pending {
                Record* r = nullptr;
                ~Pending() {
                    if (r == nullptr) return;
                    if (r->stream != nullptr) TempStream::discard(r->stream);
                    ut_free(r);
                }
            } pending;
            Record* r = static_cast<Record*>(ut_try_alloc(sizeof(Record)));
            if (r == nullptr) raise_status(kStatusNoMemory);
            new (r) Record();
            pending.r = r;
            r->stream = store_->createStream(TEMP_POOL_STREAMS);
            if (r->stream == nullptr) raise_status(kStatusNoMemory);
            // Room in the list is made before the insert. Once the record is in the table, noting
            // its id can no longer fail, so endCheck finds every record a trial made.
            if (check_ != nullptr && check_->added_count == check_->added_capacity) {
                void* more = ut_realloc(check_->added, sizeof(uint32_t) * (check_->added_capacity + 8));
                if (more == nullptr) raise_status(kStatusNoMemory);
                check_->added = static_cast<uint32_t*>(more);
                check_->added_capacity += 8;
            }
            if (!table_->insert(c, r)) raise_status(kStatusNoMemory);
            // The table owns the record from here on, so the guard must let go of it or it would
            // be freed twice.
            pending.r = nullptr;
            if (check_ != nullptr) check_->added[check_->added_count++] = c;
            current_ = r;
        }
    }
    current_id_ = c;
    setup_.handler->enterConnection(setup_.state, c, current_->stream, current_->kept);
    announced_ = c;
}

// announced_ keeps its value, because the handler has not been told about c.
bool LogConnectionTracker::makeCurrentQuietly(uint32_t c) {
    if (table_ == nullptr) return false;
    SortedIdEntry* e = table_->find(c);
    if (e == nullptr) return false;
    current_ = static_cast<Record*>(e->value);
    current_id_ = c;
    return true;
}

// Without a user list every connection counts. If connection 7 matched a listed name, an include
// list gives 1 for it and an exclude list 0; a connection with no recorded match gets the reverse.
int LogConnectionTracker::included(uint32_t c) const {
    if (setup_.users == nullptr) return 1;
    bool matched = false;
    for (uint32_t i = 0; i < matched_count_ && !matched; ++i) matched = matched_[i] == c;
    return setup_.include_users ? (matched ? 1 : 0) : (matched ? 0 : 1);
}

// Stores the connection's number, not the name, so included() needs no string comparison. The
// first listed name that matches ends the search, and one call adds at most one entry.
void LogConnectionTracker::recordUser(uint32_t c, const char* user, size_t length) {
    if (setup_.users == nullptr || user == nullptr) return;
    for (uint32_t i = 0; i < setup_.user_count; ++i) {
        if (!same_user(setup_.users[i], user, length)) continue;
        if (matched_count_ == matched_capacity_) {
            void* more = ut_realloc(matched_, sizeof(uint32_t) * (matched_capacity_ + 10));
            if (more == nullptr) raise_status(kStatusNoMemory);
            matched_ = static_cast<uint32_t*>(more);
            matched_capacity_ += 10;
        }
        matched_[matched_count_++] = c;
        return;
    }
}

void LogConnectionTracker::dropUser(uint32_t c) {
    for (uint32_t i = 0; i < matched_count_; ++i) {
        if (matched_[i] != c) continue;
        // Closes the gap and keeps the order: removing 7 from 3, 7, 9 finds it at index 1, moves
        // one element and leaves 3, 9. For the last element the size is zero.
        memmove(&matched_[i], &matched_[i + 1], sizeof(uint32_t) * (matched_count_ - i - 1));
        --matched_count_;
        return;
    }
}

// The result is 0 or 2. It is 2 only if the filter includes c, the pass is not positioning, an
// active confirm limit has been reached, and the end is not a rollback that the setup discards.
int LogConnectionTracker::outcome(uint32_t c, bool rolled_back) const {
    if (!included(c) || positioning_) return 0;
    if (confirm_active_ && !confirm_reached_) return 0;
    if (rolled_back && setup_.discard_rollbacks) return 0;
    return 2;
}

// Runs after endTransaction, so the handler has received the transaction that met the limit before
// the scan stops. When it raises inside release, the disconnect and the record's removal are not
// reached, and the records are left to dropAll.
void LogConnectionTracker::afterEnd() {
    if (confirm_active_ && confirm_reached_) raise_status(kStatusConfirmLimit);
}

// An earlier snapshot is dropped, not restored. check_ is set last, so a failed allocation leaves
// the tracker outside a check.
void LogConnectionTracker::beginCheck() {
    freeCheck();
    CheckState* k = static_cast<CheckState*>(ut_try_alloc(sizeof(CheckState)));
    if (k == nullptr) raise_status(kStatusNoMemory);
    new (k) CheckState();
    if (matched_count_ > 0) {
        k->matched = static_cast<uint32_t*>(ut_try_alloc(sizeof(uint32_t) * matched_count_));
        if (k->matched == nullptr) {
            ut_free(k);
            raise_status(kStatusNoMemory);
        }
        memcpy(k->matched, matched_, sizeof(uint32_t) * matched_count_);
    }
    k->matched_count = matched_count_;
    // The current record is saved as an id and a flag, not as a pointer; endCheck looks it up
    // again.
    k->current_id = current_id_;
    k->had_current = current_ != nullptr;
    k->announced = announced_;
    k->confirm_reached = confirm_reached_;
    check_ = k;
}

void LogConnectionTracker::endCheck() {
    CheckState* k = check_;
    if (k == nullptr) return;
    for (uint32_t i = 0; i < k->added_count; ++i) {
        if (table_ == nullptr || table_->find(k->added[i]) == nullptr) continue;
        // removeCurrent takes out the entry that the find just before it positioned on, so no
        // other table call may come between the two.
        Record* r = static_cast<Record*>(table_->removeCurrent());
        if (r != nullptr) {
            if (r->stream != nullptr) TempStream::discard(r->stream);
            ut_free(r);
        }
    }
    // The current record may be one of those just freed, so the pointer is dropped before the
    // saved connection is looked up.
    current_ = nullptr;
    if (k->had_current && table_ != nullptr) {
        if (SortedIdEntry* e = table_->find(k->current_id)) current_ = static_cast<Record*>(e->value);
    }
    current_id_ = k->current_id;
    announced_ = k->announced;
    confirm_reached_ = k->confirm_reached;
    // The matches are put back within the room they had.
    if (k->matched_count <= matched_capacity_) {
        if (k->matched_count > 0) memcpy(matched_, k->matched, sizeof(uint32_t) * k->matched_count);
        matched_count_ = k->matched_count;
    }
    freeCheck();
}

void LogConnectionTracker::freeCheck() {
    if (check_ == nullptr) return;
    ut_free(check_->matched);
    ut_free(check_->added);
    ut_free(check_);
    check_ = nullptr;
}

void LogConnectionTracker::commit(uint32_t c, uint64_t offset) {
    if (check_ != nullptr) return;
    setup_.handler->commit(setup_.state, offset);
    setup_.handler->endTransaction(setup_.state, outcome(c, false), offset, 1);
    afterEnd();
}

void LogConnectionTracker::rollback(uint32_t c, uint64_t offset, int final_op) {
    if (check_ != nullptr) return;
    setup_.handler->rollback(setup_.state);
    setup_.handler->endTransaction(setup_.state, outcome(c, true), offset, final_op);
    afterEnd();
}

// Neither the confirm limit nor discard_rollbacks plays a part here, and the call never ends the
// scan, as afterEnd is not run.
void LogConnectionTracker::textEnd(uint32_t c, uint64_t offset) {
    if (check_ != nullptr) return;
    const int result = included(c) && !positioning_ ? 2 : 0;
    setup_.handler->endTransaction(setup_.state, result, offset, 0);
}

// Work left open counts as rolled back, except in single-stream mode, where it ends with the
// outcome of a commit and the handler's rollback is not called.
void LogConnectionTracker::implicitEnd(uint32_t c, uint64_t offset) {
    if (setup_.single_stream) {
        setup_.handler->endTransaction(setup_.state, outcome(c, false), offset, 0);
        afterEnd();
    } else {
        rollback(c, offset, 0);
    }
}

void LogConnectionTracker::removeRecord(uint32_t c) {
    if (table_ == nullptr || table_->find(c) == nullptr) return;
    Record* r = static_cast<Record*>(table_->removeCurrent());
    if (r == current_) current_ = nullptr;
    if (r != nullptr) {
        if (r->stream != nullptr) TempStream::destroy(r->stream);
        ut_free(r);
    }
}

// The order matters: the implicit end and the disconnect both consult the user filter, so the
// match is dropped only after them, and the record with its stream goes last. Afterwards nothing
// is current, so the next switch looks its record up afresh, in single-stream mode too.
void LogConnectionTracker::release(uint32_t c, uint64_t offset) {
    if (check_ != nullptr) return;
    implicitEnd(c, offset);
    setup_.handler->disconnect(setup_.state, included(c), offset);
    dropUser(c);
    removeRecord(c);
    current_ = nullptr;
    current_id_ = 0;
    announced_ = 0;
}

// The loop ends because each release takes the record of c out of the table. It must therefore run
// outside a check, during which release returns at once.
void LogConnectionTracker::endAll(uint64_t last_end) {
    while (table_ != nullptr && !table_->isEmpty()) {
        const uint32_t c = table_->rewind()->id;
        // In single-stream mode the record current stays current; the
        // switch then only announces c.
        switchTo(c);
        release(c, last_end);
    }
    dropAll();
}

void LogConnectionTracker::dropAll() {
    if (table_ != nullptr) {
        for (SortedIdEntry* e = table_->rewind(); e != nullptr; e = table_->rewind()) {
            Record* r = static_cast<Record*>(table_->removeCurrent());
            if (r != nullptr) {
                if (r->stream != nullptr) TempStream::discard(r->stream);
                ut_free(r);
            }
        }
        table_->~SortedIdTable();
        ut_free(table_);
        table_ = nullptr;
    }
    if (values_ != nullptr) (void)TempStream::discard(values_);
    values_ = nullptr;
    // Only the tracker's own store is closed, and only after the streams in it were discarded. The
    // pointers are then cleared, so a second call, such as the destructor's, finds nothing to do.
    // The user matches stay until the destructor.
    if (store_ == &own_store_) own_store_.close();
    store_ = nullptr;
    current_ = nullptr;
    current_id_ = 0;
    announced_ = 0;
}
