// Replay of a record stream: every piece through the user's callback, oldest
// first, or in a store opened for reverse replay newest first with the
// pieces of each record and the records of each group in their written
// order.
//
// The reverse walk goes back from the newest slot to the first piece of its
// record or group (the nearest slot that is neither a continuation nor a
// group follower), replays forward from there up to that newest slot, and
// goes on back from the slot before that first piece. It ends when it passes
// the chain's first slot: a walk bounded by a count of pages would stop
// early, since a record or group over several pages has its pages visited
// more than once, and the oldest records would be lost.
#include "vostras/temp_store.h"

struct TempStream::Replay {
    TempRecordInfo record;
    uint32_t total;
    TempReplayCallback callback;
    void* context;
    void* extra;
    bool consult_deleted;
};

int TempStream::previous(Cursor* at) {
    if (at->slot > 1) {
        if (!loadPage(at->index)) return -1;
        --at->slot;
        return 1;
    }
    for (int32_t i = at->index - 1; i >= 0; --i) {
        if (!loadPage(i)) return -1;
        if (slots_ > 0) {
            *at = Cursor{i, slots_};
            return 1;
        }
    }
    return 0;
}

int TempStream::next(Cursor* at) {
    if (!loadPage(at->index)) return -1;
    if (at->slot < slots_) {
        ++at->slot;
        return 1;
    }
    for (int32_t i = at->index + 1; i < chain_->pageCount(); ++i) {
        if (!loadPage(i)) return -1;
        if (slots_ > 0) {
            *at = Cursor{i, 1};
            return 1;
        }
    }
    return 0;
}

bool TempStream::hand(uint16_t k, Replay* replay) {
    TempRecordInfo* record = &replay->record;
    describe(k, record);
    record->total = replay->total;
    const uint32_t length = record->length;
    const bool deleted = (slotAt(k).flags & TEMP_SLOT_DELETED) != 0;
    if (!(replay->consult_deleted && deleted)) {
        const int consumed = replay->callback(replay->context, replay->extra, record);
        if (consumed < 0 || (uint32_t)consumed != length) {
            TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
            return false;
        }
    }
    replay->total += length;
    return true;
}

bool TempStream::replayForward(Replay* replay, bool skip_leading) {
    const int32_t pages = chain_->pageCount();
    for (int32_t i = 0; i < pages; ++i) {
        if (!loadPage(i)) return false;
        for (uint16_t k = (skip_leading && i == 0) ? 2 : 1; k <= slots_; ++k) {
            if (!hand(k, replay)) return false;
        }
    }
    return true;
}

bool TempStream::replayReverse(Replay* replay) {
    Cursor newest{chain_->pageCount(), 1};
    int moved = previous(&newest);
    while (moved == 1) {
        // Back to the first piece of the newest record or group left.
        Cursor first = newest;
        for (;;) {
            if (!loadPage(first.index)) return false;
            if (!(slotAt(first.slot).flags & (TEMP_SLOT_CONTINUATION | TEMP_SLOT_FOLLOWER))) break;
            Cursor before = first;
            const int step = previous(&before);
            if (step < 0) return false;
            // A piece whose beginning is gone begins what is left.
            if (step == 0) break;
            first = before;
        }
        // Forward to the newest: groups left open and records whose end was
        // discarded stop there too.
        Cursor at = first;
        if (!loadPage(at.index)) return false;
        for (;;) {
            if (!hand(at.slot, replay)) return false;
            if (at.index == newest.index && at.slot == newest.slot) break;
            const int step = next(&at);
            if (step < 0) return false;
            if (step == 0) break;
        }
        newest = first;
        moved = previous(&newest);
    }
    return moved == 0;
}

int TempStream::run(uint32_t first_value, uint32_t second_value, uint16_t short_value, TempReplayCallback callback,
                    void* context, void* extra, bool registered) {
    if (callback == nullptr) {
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return 0;
    }
    Replay replay{};
    replay.record.first_value = first_value;
    replay.record.second_value = second_value;
    replay.record.short_value = short_value;
    replay.callback = callback;
    replay.context = context;
    replay.extra = extra;
    replay.consult_deleted = !registered;
    // The pages are read from the cache: the append page goes there first,
    // unless it is the only page, which the walk never leaves.
    const bool alone = at_append_ && chain_->pageCount() == 1 && chain_->currentIndex() == 0;
    if (!alone && !leaveAppendPage()) return 0;
    const bool ok = (reverse_ && !registered) ? replayReverse(&replay) : replayForward(&replay, registered);
    return ok ? 1 : 0;
}

int TempStream::replay(uint32_t first_value, uint32_t second_value, uint16_t short_value,
                       TempReplayCallback callback, void* context, void* extra) {
    return run(first_value, second_value, short_value, callback, context, extra, false);
}

int TempStream::replayRecord(TempRecordPosition position, TempReplayCallback callback, void* context, void* extra) {
    if (callback == nullptr || !validPosition(position) || !loadPage(position.page_index) || position.slot > slots_ ||
        (slotAt(position.slot).flags & TEMP_SLOT_CONTINUATION) != 0) {
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return 0;
    }
    Replay replay{};
    replay.callback = callback;
    replay.context = context;
    replay.extra = extra;
    Cursor at{position.page_index, position.slot};
    for (;;) {
        const bool continued = (slotAt(at.slot).flags & TEMP_SLOT_CONTINUED) != 0;
        if (!hand(at.slot, &replay)) return 0;
        if (!continued) return 1;
        const int step = next(&at);
        if (step < 0) return 0;
        if (step == 0) {
            // Marked as going on, but the chain ends: not ours to walk.
            TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
            return 0;
        }
    }
}
