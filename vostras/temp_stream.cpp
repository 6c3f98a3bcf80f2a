// A record stream of the temporary store: writing records into the pages of
// its chain, units and their discarding, groups, reading and deleting at a
// saved position. Replay is in temp_stream_replay.cpp.
//
// The stream's counters describe the page in the chain's buffer. While the
// buffer holds the append page (the chain's last) the counters are ahead of
// the page's header; every write of a page stores them into it first, so a
// page read back later is whole whatever made the stream leave it.
#include <cstring>
#include <memory>

#include "utils/ut_reader.h"
#include "vostras/temp_store.h"

namespace {

struct StreamDiscard {
    void operator()(TempStream* stream) const { (void)TempStream::discard(stream); }
};

}  // namespace

// ---- Page layout -------------------------------------------------------------------------------------

void TempStream::putSlot(uint16_t k, const Slot& slot) {
    ut_writer w(page() + TEMP_PAGE_SIZE - TEMP_SLOT_SIZE * k, TEMP_SLOT_SIZE);
    (void)(w.u16le(slot.offset) && w.u8(slot.type) && w.u8(slot.flags) && w.u32le(slot.value));
}

void TempStream::setSlotFlags(uint16_t k, uint8_t flags) { page()[TEMP_PAGE_SIZE - TEMP_SLOT_SIZE * k + 3] = flags; }

uint32_t TempStream::pieceLength(uint16_t k) const {
    const uint16_t start = slotAt(k).offset;
    const uint16_t end = k < slots_ ? slotAt(k + 1).offset : data_end_;
    return end > start ? end - start : 0;
}

void TempStream::emptyCounters() {
    data_end_ = TEMP_STREAM_HEADER;
    dir_start_ = TEMP_PAGE_SIZE;
    slots_ = 0;
    unit_starts_ = 0;
}

void TempStream::storeHeader() {
    ut_writer w(page(), TEMP_STREAM_HEADER);
    (void)(w.u16le(data_end_) && w.u16le(unit_starts_) && w.u16le(slots_));
}

bool TempStream::loadHeader() {
    ut_reader r(page(), TEMP_STREAM_HEADER);
    uint16_t end = 0, units = 0, slots = 0;
    (void)(r.u16le(&end) && r.u16le(&units) && r.u16le(&slots));
    // Our own pages; a header that cannot be one means the page is not ours
    // to walk, and nothing in it is used.
    if (end < TEMP_STREAM_HEADER || (uint32_t)slots * TEMP_SLOT_SIZE > (uint32_t)TEMP_PAGE_SIZE - end ||
        units > slots) {
        emptyCounters();
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return false;
    }
    data_end_ = end;
    unit_starts_ = units;
    slots_ = slots;
    dir_start_ = (uint16_t)(TEMP_PAGE_SIZE - TEMP_SLOT_SIZE * slots);
    return true;
}

bool TempStream::writeBuffer() {
    storeHeader();
    return chain_->writeCurrent();
}

bool TempStream::leaveAppendPage() {
    if (!at_append_) return true;
    append_index_ = chain_->currentIndex();
    if (!writeBuffer()) return false;
    at_append_ = false;
    return true;
}

bool TempStream::loadPage(int32_t index) {
    if (chain_->currentPage() >= 0 && chain_->currentIndex() == index) {
        // Already there; a replay may have written the append page and
        // stayed on it.
        at_append_ = index == append_index_;
        return true;
    }
    if (index < 0 || index >= chain_->pageCount()) {
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return false;
    }
    if (!leaveAppendPage() || !chain_->seek(index) || !loadHeader()) return false;
    at_append_ = index == append_index_;
    return true;
}

int TempStream::returnToAppendPage() {
    if (at_append_) return 1;
    return loadPage(append_index_) ? 1 : 0;
}

void TempStream::newSlot(uint8_t type, uint32_t value, uint8_t extra_flags) {
    uint8_t flags = extra_flags;
    if (mode_ & TEMP_MODE_SUPPRESSED) flags |= TEMP_SLOT_SUPPRESSED;
    if (mode_ & TEMP_MODE_UNIT_NEXT) {
        flags |= TEMP_SLOT_UNIT_START;
        ++unit_starts_;
        ++units_;
        mode_ &= (uint8_t)~TEMP_MODE_UNIT_NEXT;
    }
    dir_start_ -= TEMP_SLOT_SIZE;
    ++slots_;
    if (grouping_) {
        flags |= TEMP_SLOT_GROUPED;
        if (group_started_) flags |= TEMP_SLOT_FOLLOWER;
        else group_first_ = Cursor{chain_->currentIndex(), slots_};
        group_started_ = true;
    }
    putSlot(slots_, Slot{data_end_, type, flags, value});
}

bool TempStream::startPage() {
    if (!writeBuffer() || !chain_->appendNewPage()) return false;
    append_index_ = chain_->currentIndex();
    emptyCounters();
    return true;
}

// ---- Creation and destruction ----------------------------------------------------------------------

TempStream* TempStream::create(TempStore* store, int pool) {
    if (store->callbacks == nullptr || store->pages == nullptr) return nullptr;
    std::unique_ptr<TempStream, StreamDiscard> stream(new TempStream());
    if (stream == nullptr) {
        TempStoreFail(store->callbacks, TEMP_FATAL_MEMORY);
        return nullptr;
    }
    stream->callbacks_ = store->callbacks;
    stream->store_ = store;
    stream->pages_ = store->pages;
    stream->io_ = store->io;
    stream->io_handle_ = store->io_handle;
    stream->suppression_ = store->suppression != 0;
    stream->reverse_ = store->reverse != 0;
    stream->chain_ = store->pages->createChain(pool);
    if (stream->chain_ == nullptr) return nullptr;
    // The stream's files hold nothing of what the buffer held before.
    memset(stream->chain_->buffer(), 0, TEMP_PAGE_SIZE);
    stream->identity_ = stream->chain_->identity();
    stream->append_index_ = stream->chain_->currentIndex();
    return stream.release();
}

bool TempStream::writeLeadingRecord() {
    uint8_t words[8];
    ut_writer w(words, sizeof words);
    (void)(w.u32le(lead_first_) && w.i32le(lead_second_));
    // The leading record's bytes are not the user's: the count stays.
    const uint32_t appended = appended_;
    const bool ok = beginRecord(0, 0, 0) == 1 && appendBytes(words, sizeof words) == 1 && beginRecord(0, 0, 0) == 1;
    appended_ = appended;
    return ok;
}

int TempStream::discard(TempStream* stream) {
    if (stream == nullptr) return 0;
    TempPageStore* pages = stream->pages_;
    TempPageChain* chain = stream->chain_;
    if (stream->registered_ && stream->store_->registry != nullptr &&
        stream->store_->registry->find((uint32_t)stream->identity_) != nullptr) {
        (void)stream->store_->registry->removeCurrent();
    }
    delete stream;
    return chain != nullptr ? pages->discardChain(chain) : 0;
}

void TempStream::destroy(TempStream* stream) {
    if (stream == nullptr) return;
    TempStoreCallbacks* callbacks = stream->callbacks_;
    // Reported once the stream is gone: the handler may raise the trap.
    const int failure = discard(stream);
    if (failure != 0) TempStoreFail(callbacks, failure);
}

// ---- Writing ------------------------------------------------------------------------------------------

void TempStream::setSuppressed(bool on) {
    if (on) mode_ |= TEMP_MODE_SUPPRESSED;
    else mode_ &= (uint8_t)~TEMP_MODE_SUPPRESSED;
}

void TempStream::setOwner(int32_t id, const char* name) {
    owner_id_ = id;
    const size_t n = name != nullptr ? strnlen(name, TEMP_OWNER_NAME_SIZE - 1) : 0;
    memcpy(owner_name_, name != nullptr ? name : "", n);
    owner_name_[n] = '\0';
}

int TempStream::beginRecord(uint8_t type, uint32_t value, uint32_t expected_size) {
    if ((mode_ & TEMP_MODE_SUPPRESSED) && suppression_) {
        if (!(mode_ & TEMP_MODE_UNIT_NEXT)) return 0;
        type = TEMP_RECORD_UNIT_MARKER;
    }
    if (!returnToAppendPage()) return 0;
    const uint32_t room = (uint32_t)(dir_start_ - data_end_);
    // An empty page is never left behind for a size hint it cannot meet.
    if ((uint64_t)expected_size + TEMP_SLOT_SIZE >= room && slots_ > 0 && !startPage()) return 0;
    newSlot(type, value, 0);
    return 1;
}

int TempStream::appendText(const char* text) { return appendBytes(text, text != nullptr ? (uint32_t)strlen(text) : 0); }

int TempStream::appendAcrossPages(const void* bytes, uint32_t count) {
    appended_ += count;
    if (((mode_ & TEMP_MODE_SUPPRESSED) && suppression_) || count == 0) return 1;
    if (bytes == nullptr) {
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return 0;
    }
    if (!returnToAppendPage()) return 0;
    if (slots_ == 0) {
        // No record begun on this page: the bytes would belong to none.
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return 0;
    }
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    for (;;) {
        const uint32_t room = (uint32_t)(dir_start_ - data_end_);
        const uint32_t n = count < room ? count : room;
        memcpy(page() + data_end_, from, n);
        data_end_ = (uint16_t)(data_end_ + n);
        from += n;
        count -= n;
        if (count == 0) return 1;
        const Slot current = slotAt(slots_);
        setSlotFlags(slots_, current.flags | TEMP_SLOT_CONTINUED);
        if (!startPage()) return 0;
        newSlot(current.type, current.value, TEMP_SLOT_CONTINUATION);
    }
}

int TempStream::setGrouping(bool on) {
    if (on) {
        if (!grouping_) group_started_ = false;
        grouping_ = true;
        return 1;
    }
    const bool had_member = grouping_ && group_started_;
    grouping_ = false;
    group_started_ = false;
    if (!had_member) return 1;
    if (!returnToAppendPage()) return 0;
    if (slots_ > 0) setSlotFlags(slots_, slotAt(slots_).flags & (uint8_t)~TEMP_SLOT_GROUPED);
    return 1;
}

TempRecordPosition TempStream::appendPosition() {
    if (!returnToAppendPage()) return TempRecordPosition{};
    return TempRecordPosition{chain_->currentIndex(), (uint16_t)(slots_ & TEMP_SLOT_MASK)};
}

int TempStream::discardLastRecords(int n) {
    if (n <= 0) return 1;
    if (!returnToAppendPage()) return 0;
    // More units than the stream holds: all of them, and nothing written
    // before the first.
    if ((uint32_t)n > units_) n = (int)units_;
    while (unit_starts_ < n && chain_->pageCount() > 1) {
        n -= unit_starts_;
        units_ -= unit_starts_;
        if (!chain_->dropLastPage()) return 0;
        append_index_ = chain_->currentIndex();
        if (!loadHeader()) return 0;
    }
    if (n > 0) {
        uint16_t k = slots_;
        for (int passed = 0; k > 0; --k) {
            if ((slotAt(k).flags & TEMP_SLOT_UNIT_START) && ++passed == n) break;
        }
        data_end_ = slotAt(k).offset;
        slots_ = (uint16_t)(k - 1);
        dir_start_ = (uint16_t)(TEMP_PAGE_SIZE - TEMP_SLOT_SIZE * slots_);
        unit_starts_ = (uint16_t)(unit_starts_ - n);
        units_ -= (uint32_t)n;
    }
    // A unit that began on a fresh page leaves that page empty: it goes too.
    while (slots_ == 0 && chain_->pageCount() > 1) {
        if (!chain_->dropLastPage()) return 0;
        append_index_ = chain_->currentIndex();
        if (!loadHeader()) return 0;
    }
    // A group whose first record went is begun again by the next record, or
    // the reverse walk would take what precedes it for its beginning.
    if (group_started_ && (group_first_.index > chain_->currentIndex() ||
                           (group_first_.index == chain_->currentIndex() && group_first_.slot > slots_))) {
        group_started_ = false;
    }
    // What the newest record went on into is gone.
    if (slots_ > 0) setSlotFlags(slots_, slotAt(slots_).flags & (uint8_t)~TEMP_SLOT_CONTINUED);
    return 1;
}

int TempStream::flushPage() { return writeBuffer() ? 1 : 0; }

int TempStream::finish() {
    if (!returnToAppendPage()) return 0;
    if (slots_ > 0) setSlotFlags(slots_, slotAt(slots_).flags & (uint8_t)~TEMP_SLOT_CONTINUED);
    if (!writeBuffer()) return 0;
    (void)chain_->rewindList();
    return 1;
}

void TempStream::forgetRecords() {
    emptyCounters();
    mode_ &= (uint8_t)~(TEMP_MODE_SUPPRESSED | TEMP_MODE_HAS_UNITS | TEMP_MODE_UNIT_NEXT);
    appended_ = 0;
    deleted_ = 0;
    units_ = 0;
    group_started_ = false;
    at_append_ = true;
}

int TempStream::clear() {
    forgetRecords();
    // The first page is written anew from the empty counters: what it held
    // is not read back.
    if (!chain_->keepFirstOnly()) return 0;
    append_index_ = 0;
    return registered_ ? (writeLeadingRecord() ? 1 : 0) : 1;
}

int TempStream::reset() {
    // The registry's key of a registered stream is its chain's identity,
    // which only the first page keeps.
    if (registered_) return clear();
    forgetRecords();
    if (!chain_->reset()) return 0;
    append_index_ = chain_->currentIndex();
    identity_ = chain_->identity();
    return 1;
}

// ---- Reading and deleting at a position ---------------------------------------------------------------

void TempStream::describe(uint16_t k, TempRecordInfo* record) const {
    const Slot slot = slotAt(k);
    record->data = page() + slot.offset;
    // pieceLength's sum, with the slot already read.
    const uint16_t end = k < slots_ ? slotAt(static_cast<uint16_t>(k + 1)).offset : data_end_;
    record->length = end > slot.offset ? end - slot.offset : 0u;
    record->type = slot.type;
    record->value = slot.value;
    record->continued = (slot.flags & TEMP_SLOT_CONTINUED) ? 1 : 0;
    record->continuation = (slot.flags & TEMP_SLOT_CONTINUATION) ? 1 : 0;
    record->grouped = (slot.flags & TEMP_SLOT_GROUPED) ? 1 : 0;
    record->group_follower = (slot.flags & TEMP_SLOT_FOLLOWER) ? 1 : 0;
    record->suppressed = (slot.flags & TEMP_SLOT_SUPPRESSED) ? 1 : 0;
    record->unit_start = (slot.flags & TEMP_SLOT_UNIT_START) ? 1 : 0;
    record->has_unit_starts = (mode_ & TEMP_MODE_HAS_UNITS) ? 1 : 0;
    record->owner_id = owner_id_;
    record->owner_name = owner_name_;
    record->new_transaction = 0;
    record->output = 0;
    record->position = TempRecordPosition{chain_->currentIndex(), k};
    record->stream = const_cast<TempStream*>(this);
}

bool TempStream::validPosition(TempRecordPosition position) {
    return position.page_index >= 0 && position.page_index < chain_->pageCount() && position.slot >= 1 &&
           position.slot <= TEMP_SLOT_MASK;
}

int TempStream::readRecordAt(TempRecordPosition position, int* deleted, TempRecordInfo* record) {
    if (!validPosition(position) || !loadPage(position.page_index) || position.slot > slots_) return 0;
    TempRecordInfo described{};
    describe(position.slot, &described);
    if (record != nullptr) *record = described;
    if (deleted != nullptr) *deleted = (slotAt(position.slot).flags & TEMP_SLOT_DELETED) ? 1 : 0;
    return 1;
}

int TempStream::markRecordDeleted(TempRecordPosition position, int back) {
    if (!validPosition(position)) return 0;
    const int32_t before = chain_->currentPage() >= 0 ? chain_->currentIndex() : -1;
    if (!loadPage(position.page_index)) return 0;
    const bool found = position.slot <= slots_;
    if (found) {
        uint16_t k = position.slot;
        for (;;) {
            const Slot slot = slotAt(k);
            deleted_ += pieceLength(k) + TEMP_SLOT_SIZE;
            setSlotFlags(k, slot.flags | TEMP_SLOT_DELETED);
            if (!(slot.flags & TEMP_SLOT_CONTINUED)) break;
            if (k < slots_) {
                ++k;
                continue;
            }
            // The record goes on at slot 1 of the next page.
            const int32_t next = chain_->currentIndex() + 1;
            if (next >= chain_->pageCount()) break;
            if (!writeBuffer() || !loadPage(next)) return 0;
            if (slots_ == 0) break;
            k = 1;
        }
        if (!writeBuffer()) return 0;
    }
    if (back && before >= 0 && !loadPage(before)) return 0;
    return found ? 1 : 0;
}
