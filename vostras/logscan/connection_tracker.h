// The log scanner's view of the connections in a log: one record per open
// connection (the value the handler kept when it left the connection, and
// the connection's stream in the scan's temporary store), the switch that
// tells the handler which connection the next op belongs to, the user
// filter that decides whether a connection's work is included, and the
// rules that turn commits, rollbacks and implicit ends into endTransaction
// outcomes. The records and the store come into being at the first switch
// and go when every connection is ended.
//
// Out of memory and scan failures raise the error trap (LogScanThrow), so
// the tracker's owner runs it under a trap and calls dropAll() afterwards.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_alloc.h"
#include "vostras/logscan/log_op_handler.h"
#include "vostras/sorted_id_table.h"
#include "vostras/temp_store.h"

struct LogTrackerSetup {
    const LogOpHandler* handler = nullptr;
    LogHandlerState state = nullptr;
    ToolMessageCallback error = nullptr;
    ToolMessageCallback info = nullptr;
    bool quiet = false;
    // A store of the caller's: the tracker neither opens nor closes it.
    TempStore* supplied_store = nullptr;
    size_t store_cache_bytes = 1u << 20;
    bool store_statistics = false;
    // Skip mode of the store: a stream marked suppressed (a handler does so
    // inside a trigger) keeps only a placeholder per unit.
    bool store_skip_mode = false;
    // Every connection shares the first record's stream until a release.
    bool single_stream = false;
    bool discard_rollbacks = false;
    // The user list; null: no filter. Matched without regard to case.
    const char* const* users = nullptr;
    uint32_t user_count = 0;
    bool include_users = true;  // false: an exclude list
};

class LogConnectionTracker {
public:
    explicit LogConnectionTracker(const LogTrackerSetup& setup) : setup_(setup) {}
    ~LogConnectionTracker() {
        freeCheck();
        dropAll();
        ut_free(matched_);
    }
    LogConnectionTracker(const LogConnectionTracker&) = delete;
    LogConnectionTracker& operator=(const LogConnectionTracker&) = delete;

    // The handler the tracker calls from here on (a corruption check runs
    // its trials with the null handler).
    void setHandler(const LogOpHandler* handler) { setup_.handler = handler; }
    // A corruption check's trials: until endCheck the tracker keeps what it
    // had - no record's kept value is overwritten, no transaction and no
    // connection ends - and endCheck removes the records the trials made
    // and puts back the current and announced connection, the user
    // filter's matches and the confirm limit's state. Raises 4 when memory
    // is short.
    void beginCheck();
    void endCheck();
    bool checking() const { return check_ != nullptr; }

    // The scan's pass and the confirm limit.
    void setPositioning(bool on) { positioning_ = on; }
    bool positioning() const { return positioning_; }
    void setConfirmLimit(uint64_t limit) {
        confirm_active_ = true;
        confirm_limit_ = limit;
        confirm_reached_ = false;
    }
    // A remote offset A (all ones carries none) reaching the limit.
    void noteRemoteOffset(uint64_t offset_a);
    bool confirmReached() const { return confirm_active_ && confirm_reached_; }

    // Makes c the current connection and tells the handler (leaving the
    // one current before). Creates the records and the store at first use.
    void switchTo(uint32_t c);
    // The records and the store, made now when not made yet (a startup).
    void ensureTable();
    bool hasTable() const { return table_ != nullptr; }
    bool hasRecord(uint32_t c) const { return table_ != nullptr && table_->contains(c); }
    uint32_t announced() const { return announced_; }
    uint32_t currentConnection() const { return current_id_; }
    bool hasCurrent() const { return current_ != nullptr; }
    // The current record without telling the handler (a continued
    // transaction); false when c has none.
    bool makeCurrentQuietly(uint32_t c);
    // The announced connection is forgotten (the next op switches again).
    void forgetAnnounced() { announced_ = 0; }

    // The user filter.
    int included(uint32_t c) const;
    void recordUser(uint32_t c, const char* user, size_t length);
    void dropUser(uint32_t c);

    // Transaction ends of connection c: the handler's calls in order. An
    // ended transaction past a reached confirm limit ends the scan (253).
    void commit(uint32_t c, uint64_t offset);
    void rollback(uint32_t c, uint64_t offset, int final_op);
    void textEnd(uint32_t c, uint64_t offset);
    // A connection's end: its implicit end, disconnect, the user dropped
    // and the record with its stream removed. The caller switched to c.
    void release(uint32_t c, uint64_t offset);
    // Every connection ended at the last end offset, then the records and
    // (unless supplied) the store freed.
    void endAll(uint64_t last_end);
    // The records and the store freed without telling the handler (a
    // failed or interrupted scan).
    void dropAll();

    TempStore* store() const { return store_; }
    // The stream of the store that holds ops' long values (row_images.h),
    // made at first use; it goes with the store. Null without a store.
    TempStream* valueStream();
    TempStream* existingValueStream() const { return values_; }
    // A caller's store for the records to come; the records that exist
    // keep theirs.
    void supplyStore(TempStore* store) {
        if (table_ == nullptr) setup_.supplied_store = store;
    }
    static void* operator new(size_t size) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) { ut_free(block); }
    uint32_t openConnections() const { return table_ != nullptr ? table_->count() : 0; }

private:
    struct Record {
        LogConnectionValue kept = 0;
        TempStream* stream = nullptr;
    };
    int outcome(uint32_t c, bool rolled_back) const;
    void implicitEnd(uint32_t c, uint64_t offset);
    void afterEnd();
    void removeRecord(uint32_t c);

    LogTrackerSetup setup_;
    SortedIdTable* table_ = nullptr;
    TempStore own_store_{};
    TempStore* store_ = nullptr;
    TempStream* values_ = nullptr;
    Record* current_ = nullptr;
    uint32_t current_id_ = 0;
    uint32_t announced_ = 0;
    uint32_t* matched_ = nullptr;
    uint32_t matched_count_ = 0, matched_capacity_ = 0;
    bool positioning_ = false;
    bool confirm_active_ = false, confirm_reached_ = false;
    uint64_t confirm_limit_ = 0;

    // What a corruption check puts back (beginCheck, endCheck).
    struct CheckState {
        uint32_t current_id = 0, announced = 0;
        bool had_current = false;
        bool confirm_reached = false;
        uint32_t* matched = nullptr;
        uint32_t matched_count = 0;
        uint32_t* added = nullptr;  // records the trials made
        uint32_t added_count = 0, added_capacity = 0;
    };
    CheckState* check_ = nullptr;
    void freeCheck();
};
