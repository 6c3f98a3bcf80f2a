// The blob manager (sync_blob_mgr.h): blob pages, entries and their
// reference counts, streaming, and the copy of a long value while the log
// is scanned.
#include "vostras/sync/sync_blob_mgr.h"

#include <cstring>
#include <memory>

#include "utils/ut_alloc.h"
#include "utils/ut_reader.h"
#include "vostras/temp_store.h"

namespace {

// Marks both the end of a page chain and, as an entry's first page, a deleted blob. Page numbers
// in use are 0 or more, so a test for a negative number catches it too.
constexpr int32_t kNoPage = -1;

// The two 4-byte fields fill SYNC_BLOB_PAGE_HEADER; `count` is the number of value bytes on this
// page alone, not in the whole blob.
struct PageHeader {
    int32_t next;
    uint32_t count;
};

PageHeader read_header(const uint8_t* page) {
    ut_reader r(page, SYNC_BLOB_PAGE_HEADER);
    // These presets stand if the reader refuses a field: the page then reads as an empty last
    // page.
    PageHeader h{kNoPage, 0};
    (void)(r.i32le(&h.next) && r.u32le(&h.count));
    return h;
}

void write_header(uint8_t* page, const PageHeader& h) {
    ut_writer w(page, SYNC_BLOB_PAGE_HEADER);
    (void)(w.i32le(h.next) && w.u32le(h.count));
}

}  // namespace

void SyncBlobPositionStore(uint8_t* out, TempRowPosition position) {
    ut_writer w(out, SYNC_BLOB_POSITION_BYTES);
    (void)(w.i32le(position.page_index) && w.u16le(position.offset) && w.u16le(0));
}

TempRowPosition SyncBlobPositionLoad(const uint8_t* in) {
    ut_reader r(in, SYNC_BLOB_POSITION_BYTES);
    TempRowPosition p;
    (void)(r.i32le(&p.page_index) && r.u16le(&p.offset));
    return p;
}

// ---- Entries and references ------------------------------------------------------------------------

SyncBlobMgr::BlobEntry SyncBlobMgr::parseEntry(const TempRowEntry& entry) {
    ut_reader r(entry.data, entry.length);
    BlobEntry b{kNoPage, 0, 0};
    uint32_t references = 0;
    (void)(r.i32le(&b.first_page) && r.u32le(&b.length) && r.u32le(&references));
    // The count is stored unsigned but counted signed, so a value below 0 survives the round trip
    // through writeEntry.
    b.references = (int32_t)references;
    return b;
}

bool SyncBlobMgr::readEntry(TempRowPosition position, TempRowEntry* entry, BlobEntry* blob) {
    if (position.isNull() || readAt(position, entry) != 1 || entry->length != SYNC_BLOB_ENTRY_BYTES) return false;
    *blob = parseEntry(*entry);
    // A deleted blob's entry stays in the row store, marked: its pages may
    // belong to another blob by now.
    return blob->first_page != kNoPage;
}

// Replaces only the 12 data bytes: value, link and position are carried over from the entry as
// read, so the entry keeps its place in the chain of blobs.
bool SyncBlobMgr::writeEntry(const TempRowEntry& entry, const BlobEntry& blob) {
    uint8_t bytes[SYNC_BLOB_ENTRY_BYTES];
    ut_writer w(bytes, sizeof bytes);
    (void)(w.i32le(blob.first_page) && w.u32le(blob.length) && w.u32le((uint32_t)blob.references));
    TempRowEntry out;
    out.value = entry.value;
    out.link = entry.link;
    out.position = entry.position;
    out.length = SYNC_BLOB_ENTRY_BYTES;
    out.data = bytes;
    return rewriteAt(out, true) == 1;
}

bool SyncBlobMgr::addReferences(TempRowPosition position, int32_t n) {
    TempRowEntry entry;
    BlobEntry blob;
    if (!readEntry(position, &entry, &blob)) return false;
    blob.references += n;
    return writeEntry(entry, blob);
}

// Callers must give back exactly what they hold, because only a count of exactly 0 deletes. With 2
// references, releasing 1 writes back 1, and releasing 1 more frees the pages. After that
// readEntry refuses the position, so a further release answers false.
bool SyncBlobMgr::releaseReferences(TempRowPosition position, int32_t n) {
    TempRowEntry entry;
    BlobEntry blob;
    if (!readEntry(position, &entry, &blob)) return false;
    blob.references -= n;
    if (blob.references == 0) {
        deleteBlob(entry);
        return true;
    }
    return writeEntry(entry, blob);
}

// Unlike referenceCount, which leaves its output alone on a miss, this writes the output either
// way.
bool SyncBlobMgr::blobLength(TempRowPosition position, uint32_t* length) {
    TempRowEntry entry;
    BlobEntry blob;
    const bool found = readEntry(position, &entry, &blob);
    *length = found ? blob.length : SYNC_BLOB_NO_LENGTH;
    return found;
}

bool SyncBlobMgr::referenceCount(TempRowPosition position, int32_t* count) {
    TempRowEntry entry;
    BlobEntry blob;
    if (!readEntry(position, &entry, &blob)) return false;
    *count = blob.references;
    return true;
}

void SyncBlobMgr::deleteAllBlobs() {
    // Each deletion unlinks the head, so the walk always reads the head;
    // a head that cannot be read ends it rather than looping.
    while (!head_.isNull()) {
        TempRowEntry entry;
        BlobEntry blob;
        const TempRowPosition before = head_;
        if (!readEntry(head_, &entry, &blob)) return;
        deleteBlob(entry);
        // An unchanged head means the unlinking failed, and another round would meet the same
        // entry.
        if (head_ == before) return;
    }
}

// ---- Making and writing --------------------------------------------------------------------------------

SyncBlobMgrLite* SyncBlobMgrLite::create(TempPageStore* pages) {
    std::unique_ptr<SyncBlobMgrLite> mgr(new SyncBlobMgrLite(pages));
    if (mgr == nullptr) {
        TempStoreFail(pages->callbacks(), TEMP_FATAL_MEMORY);
        return nullptr;
    }
    // From here on, an early return destroys the half-made manager through the unique_ptr.
    if (!mgr->ready()) return nullptr;
    mgr->buffer_ = static_cast<uint8_t*>(ut_try_alloc(TEMP_PAGE_SIZE));
    if (mgr->buffer_ == nullptr) {
        TempStoreFail(pages->callbacks(), TEMP_FATAL_MEMORY);
        return nullptr;
    }
    memset(mgr->buffer_, 0, TEMP_PAGE_SIZE);
    return mgr.release();
}

SyncBlobMgrLite::~SyncBlobMgrLite() { ut_free(buffer_); }

// The header goes in last because the successor's number and the final fill are known only when
// the page is finished. A failed write sets failed_, which makes later begin, append and end calls
// do nothing.
bool SyncBlobMgrLite::writeCurrent(int32_t next) {
    write_header(buffer_, PageHeader{next, page_fill_});
    if (pages_->cache()->writePage(buffer_, current_page_, SYNC_BLOB_POOL)) return true;
    failed_ = true;
    return false;
}

void SyncBlobMgrLite::beginBlob() {
    if (failed_) return;
    // A blob left unfinished gives its pages back: none of them is
    // reachable from an entry.
    if (writing_) {
        // The last page exists only in buffer_ until it is written, so it is written first with an
        // end mark. walk can then follow the chain from first_page_ and check it against length_,
        // just as for a finished blob.
        BlobEntry partial{first_page_, length_, 0};
        uint8_t page[TEMP_PAGE_SIZE];
        (void)writeCurrent(kNoPage);
        (void)walk(partial, page, [this](int32_t number, const uint8_t*, uint32_t, bool) {
            pages_->freePage(number);
            return true;
        });
        writing_ = false;
    }
    const int32_t page = pages_->allocatePage();
    if (page < 0) {
        failed_ = true;
        return;
    }
    first_page_ = current_page_ = page;
    page_fill_ = 0;
    length_ = 0;
    writing_ = true;
}

void SyncBlobMgrLite::appendBytes(const void* data, uint32_t length) {
    if (!writing_ || failed_ || length == 0) return;
    const uint8_t* from = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // A full page takes a successor only when bytes remain, so a value
        // of exactly one page's worth stays on one page.
        if (page_fill_ == SYNC_BLOB_PAGE_BYTES) {
            // The successor is allocated before the full page is written, since that page's header
            // must name it. For 5000 bytes, 4085 go on the first page and 915 on the second.
            const int32_t next = pages_->allocatePage();
            if (next < 0) {
                failed_ = true;
                return;
            }
            if (!writeCurrent(next)) {
                // The link to the new page was not written, so nothing else would lead to it.
                pages_->freePage(next);
                return;
            }
            current_page_ = next;
            page_fill_ = 0;
        }
        const uint32_t room = SYNC_BLOB_PAGE_BYTES - page_fill_;
        const uint32_t n = length < room ? length : room;
        // The buffer is not cleared between pages: old bytes may remain behind the fill, and the
        // header's count keeps readers away from them.
        memcpy(buffer_ + SYNC_BLOB_PAGE_HEADER + page_fill_, from, n);
        page_fill_ += n;
        length_ += n;
        from += n;
        length -= n;
    }
}

TempRowPosition SyncBlobMgrLite::endBlob(uint32_t* length) {
    *length = 0;
    if (!writing_ || failed_) return TEMP_ROW_NULL;
    // Cleared before anything can fail, so a blob whose ending fails cannot be appended to or
    // ended again.
    writing_ = false;
    if (!writeCurrent(kNoPage)) return TEMP_ROW_NULL;
    uint8_t bytes[SYNC_BLOB_ENTRY_BYTES];
    ut_writer w(bytes, sizeof bytes);
    (void)(w.i32le(first_page_) && w.u32le(length_) && w.u32le(1));
    TempRowEntry entry;
    // Linking to the old head puts the new entry in front. head_ itself moves only once the entry
    // is stored, so a failed append leaves the existing chain intact.
    entry.link = head_;
    entry.length = SYNC_BLOB_ENTRY_BYTES;
    entry.data = bytes;
    TempRowPosition position;
    if (appendEntry(entry, &position) != 1) {
        failed_ = true;
        return TEMP_ROW_NULL;
    }
    head_ = position;
    ++blob_count_;
    *length = length_;
    return position;
}

// ---- Reading and deleting -------------------------------------------------------------------------------

template <typename Visit>
bool SyncBlobMgrLite::walk(const BlobEntry& blob, uint8_t* page, Visit&& visit) {
    // The chain can hold no more pages than the length needs: a longer one
    // is not a blob's, and is not followed.
    const uint64_t limit = (uint64_t)blob.length / SYNC_BLOB_PAGE_BYTES + 1;
    // Counts down to check the chain against the entry. An empty blob has a limit of one page: the
    // visitor sees it once with count 0, and the walk succeeds because nothing remains.
    uint64_t remaining = blob.length;
    int32_t number = blob.first_page;
    for (uint64_t visited = 0; visited < limit; ++visited) {
        if (number < 0 || !pages_->cache()->readPage(page, number, SYNC_BLOB_POOL)) return false;
        const PageHeader h = read_header(page);
        // Keeps the visitor within the page's value area and stops the subtraction below from
        // wrapping under 0.
        if (h.count > SYNC_BLOB_PAGE_BYTES || h.count > remaining) return false;
        remaining -= h.count;
        const bool more = h.next != kNoPage;
        const int32_t this_page = number;
        number = h.next;
        // A visitor that stops early also yields true, with the length unchecked; a caller that
        // must tell the cases apart keeps its own flag, as streamTo does.
        if (!visit(this_page, page + SYNC_BLOB_PAGE_HEADER, h.count, more)) return true;
        if (!more) return remaining == 0;
    }
    return false;
}

bool SyncBlobMgrLite::streamTo(TempRowPosition position, SyncBlobChunkFn chunk, void* data) {
    TempRowEntry entry;
    BlobEntry blob;
    if (chunk == nullptr || !readEntry(position, &entry, &blob)) return false;
    // A page of its own, because buffer_ may hold a blob still being written.
    uint8_t page[TEMP_PAGE_SIZE];
    bool first = true;
    bool taken = true;
    const bool whole = walk(blob, page, [&](int32_t, const uint8_t* bytes, uint32_t count, bool more) {
        taken = chunk(data, bytes, count, more, first) == count;
        first = false;
        return taken;
    });
    // Both are needed: walk reports true when the callback's short count stopped it, and `taken`
    // stays true when a page could not be read.
    return whole && taken;
}

uint32_t SyncBlobMgrLite::readInto(TempRowPosition position, void* buffer, uint32_t n) {
    TempRowEntry entry;
    BlobEntry blob;
    if (buffer == nullptr || !readEntry(position, &entry, &blob)) return 0;
    uint8_t page[TEMP_PAGE_SIZE];
    uint8_t* to = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    // The smaller of request and blob length bounds the copy. Asked for 4100 bytes of a 5000-byte
    // blob, it takes 4085 from the first page and 15 from the second, then stops. A chain that
    // breaks off gives a smaller answer.
    const uint32_t wanted = n < blob.length ? n : blob.length;
    (void)walk(blob, page, [&](int32_t, const uint8_t* bytes, uint32_t count, bool) {
        const uint32_t take = wanted - copied < count ? wanted - copied : count;
        memcpy(to + copied, bytes, take);
        copied += take;
        return copied < wanted;
    });
    return copied;
}

void SyncBlobMgrLite::deleteBlob(const TempRowEntry& entry) {
    // The old page number and length are taken out first, since the entry is overwritten with
    // kNoPage before it is unlinked. That mark makes readEntry refuse positions still held on
    // records.
    const BlobEntry blob = parseEntry(entry);
    const TempRowPosition position = entry.position;
    uint8_t page[TEMP_PAGE_SIZE];
    // Each page's successor is read before the page goes back.
    (void)walk(blob, page, [this](int32_t number, const uint8_t*, uint32_t, bool) {
        pages_->freePage(number);
        return true;
    });
    (void)writeEntry(entry, BlobEntry{kNoPage, 0, 0});
    // The head is passed by address so that unlinking the newest entry can move it; the count
    // falls only if the unlinking succeeded.
    if (unlinkEntry(position, &head_) == 1 && blob_count_ > 0) --blob_count_;
}

// ---- Copying a long value while the log is scanned --------------------------------------------------------

namespace {

// Called for each replayed piece; it reports the full length as taken, and a failed append shows
// up later as a null position from endBlob.
int append_piece(void* context, void*, TempRecordInfo* record) {
    static_cast<SyncBlobMgr*>(context)->appendBytes(record->data, record->length);
    return (int)record->length;
}

}  // namespace

uint32_t SyncCopyLongValue(SyncBlobMgr* blobs, TempStream* record, const SyncLongValue& value,
                           uint64_t* byte_count) {
    // The measuring pass must return the same 8 bytes as the writing pass, and it leaves the
    // manager and *byte_count untouched.
    if (record == nullptr) return SYNC_BLOB_POSITION_BYTES;
    blobs->beginBlob();
    bool copied = true;
    if (value.stored) {
        copied = value.store != nullptr && value.store->replayStream(value.identity, append_piece, blobs, nullptr) == 1;
    } else {
        blobs->appendBytes(value.bytes, value.length);
    }
    uint32_t length = 0;
    // The blob is ended even when the replay failed. This gives it an entry, through which
    // releasing its single reference frees the pages already written.
    const TempRowPosition position = blobs->endBlob(&length);
    if (position.isNull()) return 0;
    if (!copied) {
        (void)blobs->releaseReferences(position, 1);
        return 0;
    }
    uint8_t bytes[SYNC_BLOB_POSITION_BYTES];
    SyncBlobPositionStore(bytes, position);
    if (record->appendBytes(bytes, sizeof bytes) != 1) {
        (void)blobs->releaseReferences(position, 1);
        return 0;
    }
    // Adds the value's own length, not the 8 bytes on the record, and only after the position has
    // been appended.
    if (byte_count != nullptr) *byte_count += length;
    return SYNC_BLOB_POSITION_BYTES;
}
