// The row store: placing entries, following them over page ends, reading
// them back in place or as heap copies, and relinking the caller's chains.
#include "vostras/temp_row_store.h"

#include <cstring>

#include "utils/ut_reader.h"

namespace {

// The header is 8 bytes of value, 4 of page index, 2 of offset, 2 spare and 4 of length, 20 in
// all. Entries start at offset 2, behind the page's 16-bit used end.
constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kFirstOffset = 2;
constexpr uint32_t kPageEnd = TEMP_PAGE_SIZE;
// An entry goes beside its predecessor only with this much to spare.
constexpr uint64_t kBesideSlack = 40;
// appendRow starts a fresh page unless the last one holds no more than this.
constexpr uint32_t kSmallPage = 256;

// Data that points into the store's page buffer would change under a write
// that loads other pages; such data is copied first.
class StableData {
public:
    StableData() = default;
    ~StableData() { ut_free(owned_); }
    StableData(const StableData&) = delete;
    StableData& operator=(const StableData&) = delete;
    // False when the copy cannot be had.
    bool take(const uint8_t* data, uint32_t length, const uint8_t* buffer) {
        data_ = data;
        // Only data that starts inside the page buffer is copied; other data is used where it lies
        // and must stay valid until the write is done. A typical case is an entry just read in
        // place and appended again: moving to the append page would overwrite its bytes.
        if (data == nullptr || data < buffer || data >= buffer + TEMP_PAGE_SIZE || length == 0) return true;
        owned_ = static_cast<uint8_t*>(ut_try_alloc(length));
        if (owned_ == nullptr) return false;
        memcpy(owned_, data, length);
        data_ = owned_;
        return true;
    }
    const uint8_t* data() const { return data_; }

private:
    const uint8_t* data_ = nullptr;
    uint8_t* owned_ = nullptr;
};

}  // namespace

// Frees only a copy the entry owns; a pointer into the page buffer is just forgotten. Both fields
// are cleared, so the destructor can follow an explicit call.
void TempRowEntry::releaseData() {
    if (owns_data) ut_free(const_cast<uint8_t*>(data));
    data = nullptr;
    owns_data = false;
}

// ---- Making and ending ---------------------------------------------------------------------------------

TempRowStore::TempRowStore(TempPageStore* store) : store_(store) {
    chain_ = store->createChain(TEMP_POOL_ROWS);
    if (chain_ == nullptr) return;
    // createChain leaves its first page current but neither read nor written, so the used end is
    // set in the buffer and the page marked as changed.
    append_index_ = chain_->currentIndex();
    setUsedEnd(kFirstOffset);
    dirty_ = true;
}

TempRowStore::~TempRowStore() {
    // The buffer is not flushed: the pages go back to the page store, and their contents end with
    // them.
    if (chain_ != nullptr) (void)store_->discardChain(chain_);
}

TempRowStore* TempRowStore::create(TempPageStore* store) {
    TempRowStore* rows = new TempRowStore(store);
    if (rows == nullptr) {
        TempStoreFail(store->callbacks(), TEMP_FATAL_MEMORY);
        return nullptr;
    }
    if (!rows->ready()) {
        delete rows;
        return nullptr;
    }
    return rows;
}

// ---- Pages -----------------------------------------------------------------------------------------------

uint16_t TempRowStore::usedEnd() const {
    // Reads the page now in the buffer, whichever it is, so callers go to the page they mean
    // first.
    ut_reader r(chain_->buffer(), 2);
    uint16_t end = 0;
    (void)r.u16le(&end);
    return end;
}

// Does not mark the buffer as changed; each caller sets dirty_ itself or has just written through
// put, which does.
void TempRowStore::setUsedEnd(uint32_t end) {
    ut_writer w(chain_->buffer(), 2);
    (void)w.u16le(static_cast<uint16_t>(end));
}

bool TempRowStore::flush() {
    if (!dirty_) return true;
    // A failed write keeps the flag: the buffer still holds the only copy.
    if (!chain_->writeCurrent()) return false;
    dirty_ = false;
    return true;
}

bool TempRowStore::goTo(int32_t index) {
    if (index == chain_->currentIndex()) return true;
    // The flush must come first, since seek overwrites the buffer. It also clears dirty_, so after
    // a failed seek, when no page is current, the next goTo has nothing to write and can simply
    // load again.
    return flush() && chain_->seek(index);
}

bool TempRowStore::startNewPage() {
    // goTo returns at once when the append page is already loaded, so the flush is needed as well:
    // appendNewPage would move the buffer to the new page with the old one unwritten. The old
    // bytes stay in the buffer, and the used end of 2 marks them as not in use.
    if (!goTo(append_index_) || !flush() || !chain_->appendNewPage()) return false;
    append_index_ = chain_->currentIndex();
    setUsedEnd(kFirstOffset);
    dirty_ = true;
    return true;
}

bool TempRowStore::reach(Cursor* at, bool appending) {
    // A cursor may rest at 4096 after a piece that ends with the page. The step to the next page
    // is taken only when more bytes follow, so an entry that exactly fills a page does not add an
    // empty one.
    if (at->offset < kPageEnd) return goTo(at->index);
    if (appending) {
        if (!startNewPage()) return false;
        at->index = append_index_;
    } else {
        // An entry goes on in the chain's next page.
        if (!goTo(at->index + 1)) return false;
        at->index += 1;
    }
    at->offset = kFirstOffset;
    return true;
}

uint32_t TempRowStore::span(const Cursor& at, uint32_t count) {
    return count < kPageEnd - at.offset ? count : kPageEnd - at.offset;
}

bool TempRowStore::put(Cursor* at, const void* bytes, uint32_t count, bool appending) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        if (!reach(at, appending)) return false;
        const uint32_t n = span(*at, count);
        memmove(chain_->buffer() + at->offset, from, n);
        dirty_ = true;
        at->offset += n;
        from += n;
        count -= n;
        // The used end follows every piece, so a full page already says 4096 when startNewPage
        // writes it. An entry of 100 bytes at offset 4000 puts its header at 4000 and 76 data
        // bytes up to 4095; the other 24 go to offset 2 of the new page, whose used end becomes
        // 26.
        if (appending) setUsedEnd(at->offset);
    }
    return true;
}

bool TempRowStore::get(Cursor* at, void* bytes, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(bytes);
    while (count > 0) {
        if (!reach(at, false)) return false;
        const uint32_t n = span(*at, count);
        memcpy(to, chain_->buffer() + at->offset, n);
        at->offset += n;
        to += n;
        count -= n;
    }
    return true;
}

// ---- Entries ---------------------------------------------------------------------------------------------

bool TempRowStore::putEntry(Cursor* at, const TempRowEntry& entry, const uint8_t* data, bool appending) {
    uint8_t raw[kHeaderBytes];
    ut_writer w(raw, sizeof raw);
    (void)(w.u64le(entry.value) && w.i32le(entry.link.page_index) && w.u16le(entry.link.offset) && w.u16le(0) &&
           w.u32le(entry.length));
    if (!put(at, raw, sizeof raw, appending)) return false;
    // With null data only the 20 header bytes are written and the data already in the store stays
    // as it is, which setLink relies on.
    return data == nullptr || entry.length == 0 || put(at, data, entry.length, appending);
}

bool TempRowStore::readHeader(TempRowPosition position, Header* header, Cursor* after) {
    if (!ready() || position.page_index < 0 || position.page_index >= chain_->pageCount() ||
        position.offset < kFirstOffset || position.offset >= kPageEnd) {
        return false;
    }
    // The used end can be checked only once the page is loaded. It rejects positions in the unused
    // rest of a page, though not those in the middle of an entry.
    if (!goTo(position.page_index) || position.offset >= usedEnd()) return false;
    Cursor at{position.page_index, position.offset};
    uint8_t raw[kHeaderBytes];
    if (!get(&at, raw, sizeof raw)) return false;
    ut_reader r(raw, sizeof raw);
    uint16_t spare = 0;
    (void)(r.u64le(&header->value) && r.i32le(&header->link.page_index) && r.u16le(&header->link.offset) &&
           r.u16le(&spare) && r.u32le(&header->length));
    // A position that is not an entry's start must not size a copy beyond
    // what the chain could hold from here.
    if ((uint64_t)header->length > (uint64_t)(chain_->pageCount() - at.index) * kPageEnd) return false;
    *after = at;
    return true;
}

bool TempRowStore::appendAtEnd(const TempRowEntry& entry, const uint8_t* data, TempRowPosition* position,
                               bool fresh_unless_small) {
    if (!goTo(append_index_)) return false;
    // Both sums are 64 bits wide, so a length near the 32-bit limit does not wrap around.
    const uint32_t used = usedEnd();
    const uint64_t room = kPageEnd - used;
    const uint64_t need = entry.length + kBesideSlack;
    // A new page only when not even the header fits; otherwise the entry
    // starts here and runs over.
    if ((fresh_unless_small && used > kSmallPage) || (room < need && room < kHeaderBytes)) {
        if (!startNewPage()) return false;
    }
    // The used end is read again because startNewPage may have changed the page. The start is kept
    // apart, as putEntry moves the cursor, and the caller's position is set only when the whole
    // entry is written.
    Cursor at{append_index_, usedEnd()};
    const TempRowPosition start{at.index, static_cast<uint16_t>(at.offset)};
    if (!putEntry(&at, entry, data, true)) return false;
    *position = start;
    return true;
}

int TempRowStore::appendEntry(const TempRowEntry& entry, TempRowPosition* position) {
    if (!ready() || position == nullptr || (entry.length > 0 && entry.data == nullptr)) return 0;
    StableData data;
    // The copy has to be made before appendAtEnd, whose first step may load another page into the
    // buffer.
    if (!data.take(entry.data, entry.length, chain_->buffer())) {
        TempStoreFail(store_->callbacks(), TEMP_FATAL_MEMORY);
        return 0;
    }
    return appendAtEnd(entry, data.data(), position, false) ? 1 : 0;
}

int TempRowStore::appendRow(const TempRowEntry& entry, TempRowPosition* position, const TempRowPosition* previous) {
    if (!ready() || position == nullptr || (entry.length > 0 && entry.data == nullptr)) return 0;
    StableData data;
    if (!data.take(entry.data, entry.length, chain_->buffer())) {
        TempStoreFail(store_->callbacks(), TEMP_FATAL_MEMORY);
        return 0;
    }
    if (previous != nullptr && !previous->isNull()) {
        if (previous->page_index < 0 || previous->page_index >= chain_->pageCount()) return 0;
        if (!goTo(previous->page_index)) return 0;
        const uint32_t used = usedEnd();
        // An entry of 100 bytes goes beside its predecessor when the used end is at most 3956; it
        // takes 120 bytes and leaves at least 20. A predecessor that itself runs over has filled
        // its page, so its successor goes to the end.
        if (entry.length + kBesideSlack <= kPageEnd - used) {
            Cursor at{previous->page_index, used};
            if (!putEntry(&at, entry, data.data(), false)) return 0;
            // The entry fits whole, so it was written without appending, which leaves the used end
            // alone; it is moved past the entry here.
            setUsedEnd(at.offset);
            *position = TempRowPosition{previous->page_index, static_cast<uint16_t>(used)};
            return 1;
        }
    }
    return appendAtEnd(entry, data.data(), position, true) ? 1 : 0;
}

int TempRowStore::readAt(TempRowPosition position, TempRowEntry* entry) {
    Header header;
    Cursor at;
    if (entry == nullptr || !readHeader(position, &header, &at)) return 0;
    // The former data is let go only after the header was read, so a position that holds no entry
    // leaves the record's fields as they were.
    entry->releaseData();
    entry->value = header.value;
    entry->link = header.link;
    entry->length = header.length;
    entry->position = position;
    if (header.length == 0) return 1;
    // A header that ends exactly at 4096 has its data on the next page. That page must be loaded
    // before the test below, which compares with the used end of the page in the buffer.
    if (at.offset >= kPageEnd) {
        if (!goTo(at.index + 1)) return 0;
        at = Cursor{at.index + 1, kFirstOffset};
    }
    // Data that lies whole on this page is handed out in place. For 100 bytes after a header at
    // 4000 the end would be 4120, past 4096, so a heap copy is put together from both pages.
    if (at.offset + header.length <= usedEnd()) {
        entry->data = chain_->buffer() + at.offset;
        return 1;
    }
    uint8_t* copy = static_cast<uint8_t*>(ut_try_alloc(header.length));
    if (copy == nullptr) {
        TempStoreFail(store_->callbacks(), TEMP_FATAL_MEMORY);
        return 0;
    }
    // The entry owns the copy before it is filled, so a failed read further on does not leak it.
    entry->data = copy;
    entry->owns_data = true;
    return get(&at, copy, header.length) ? 1 : 0;
}

bool TempRowStore::setLink(TempRowPosition position, TempRowPosition link) {
    Header header;
    Cursor after;
    // The whole header is written again, so value and length are read first and carried over
    // unchanged.
    if (!readHeader(position, &header, &after)) return false;
    TempRowEntry entry;
    entry.value = header.value;
    entry.link = link;
    entry.length = header.length;
    Cursor at{position.page_index, position.offset};
    return putEntry(&at, entry, nullptr, false);
}

int TempRowStore::unlinkEntry(TempRowPosition position, TempRowPosition* head) {
    if (!ready() || head == nullptr || position.isNull()) return 0;
    // A chain of the caller's that loops must not keep the walk going: no
    // chain holds more entries than fit in the pages.
    const uint64_t limit = (uint64_t)chain_->pageCount() * kPageEnd / kHeaderBytes + 1;
    TempRowPosition current = *head;
    TempRowPosition before = TEMP_ROW_NULL;
    Header header;
    Cursor after;
    for (uint64_t steps = 0; !(current == position); ++steps) {
        // The end of the chain means the entry is not on it. The walk compares positions and reads
        // only headers, remembering the last entry passed as the one to relink.
        if (current.isNull() || steps > limit || !readHeader(current, &header, &after)) return 0;
        before = current;
        current = header.link;
    }
    // The loop leaves the header of the predecessor, or none when the entry is the head, so the
    // entry's own header is read for its link and length.
    if (!readHeader(position, &header, &after)) return 0;
    if (before.isNull()) *head = header.link;
    else if (!setLink(before, header.link)) return 0;
    freed_ += header.length + kHeaderBytes;
    return 1;
}

int TempRowStore::unlinkAfter(const TempRowEntry& entry, const TempRowPosition* predecessor,
                              TempRowPosition* new_head) {
    if (!ready()) return 0;
    // No walk is made: link and length come from the caller's record, which must match the stored
    // entry, and the predecessor must be the one that really links to it.
    if (predecessor == nullptr || predecessor->isNull()) {
        if (new_head != nullptr) *new_head = entry.link;
    } else if (!setLink(*predecessor, entry.link)) {
        return 0;
    }
    freed_ += entry.length + kHeaderBytes;
    return 1;
}

int TempRowStore::rewriteAt(const TempRowEntry& entry, bool with_data) {
    Header header;
    Cursor after;
    // The next entry may start right behind this one, so a different length would overwrite it or
    // leave a gap.
    if (!readHeader(entry.position, &header, &after) || header.length != entry.length) return 0;
    if (with_data && entry.length > 0 && entry.data == nullptr) return 0;
    StableData data;
    if (with_data && !data.take(entry.data, entry.length, chain_->buffer())) {
        TempStoreFail(store_->callbacks(), TEMP_FATAL_MEMORY);
        return 0;
    }
    // Written without appending, the entry follows its own bytes over page ends, and no page is
    // added and no used end changes.
    Cursor at{entry.position.page_index, entry.position.offset};
    return putEntry(&at, entry, with_data ? data.data() : nullptr, false) ? 1 : 0;
}
