// The upload row store (upload_row_store.h): key images, making
// rows, the merge of a change into a row's record, the in-memory index and
// the walks that drop and remove rows.
#include "vostras/sync/upload_row_store.h"

#include <cstring>
#include <memory>

#include "utils/ut_alloc.h"
#include "utils/ut_reader.h"
#include "utils/unix/ut_fatal.h"
#include "vostras/db_crc.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_blob_mgr.h"

// Offsets of one part within its bytes: its start, the end of its image and
// its end (the long values' positions lie between those two).
struct UploadRowStore::Part {
    uint32_t start;
    uint32_t image_end;
    uint32_t end;
    uint32_t length() const { return end - start; }
};

struct UploadRowStore::Parts {
    Part first;
    Part second;
    bool has_second;
};

// A key as up to four pieces laid end to end, so a key the download side
// hands over in pieces is never copied together.
struct UploadRowStore::KeyPieces {
    const uint8_t* bytes[4];
    uint32_t lengths[4];
    int count = 0;
    uint32_t total = 0;

    void add(const uint8_t* p, uint32_t n) {
        if (n == 0) return;
        bytes[count] = p;
        lengths[count] = n;
        ++count;
        total += n;
    }
    uint32_t crc() const {
        uint32_t c = CrcInitialValue;
        for (int i = 0; i < count; ++i) c = UpdateCrc32(c, bytes[i], lengths[i]);
        return ~c;
    }
    bool equals(const uint8_t* data) const {
        for (int i = 0; i < count; ++i) {
            if (memcmp(data, bytes[i], lengths[i]) != 0) return false;
            data += lengths[i];
        }
        return true;
    }
};

// An entry found through the index, and what removing or rewriting it
// needs.
struct UploadRowStore::Found {
    uint32_t slot;
    TempRowPosition position;
    uint64_t value;
    uint32_t length;
};

// A key image: in the local buffer when its bound allows, else on the heap.
class UploadRowStore::KeyImage {
public:
    KeyImage() = default;
    ~KeyImage() { ut_free(heap_); }
    KeyImage(const KeyImage&) = delete;
    KeyImage& operator=(const KeyImage&) = delete;
    // Room for `bound` bytes; null when the heap has none.
    uint8_t* reserve(uint32_t bound) {
        if (bound <= UPLOAD_LOCAL_KEY) return local_;
        heap_ = static_cast<uint8_t*>(ut_try_alloc(bound));
        return heap_;
    }
    const uint8_t* bytes() const { return heap_ != nullptr ? heap_ : local_; }
    uint32_t length = 0;

private:
    uint8_t local_[UPLOAD_LOCAL_KEY];
    uint8_t* heap_ = nullptr;
};

namespace {

enum class Action : uint8_t {
    KEEP,
    FLAG,
    DROP,
    REPLACE_NEW_ROW,     // an insert of the incoming row
    REPLACE_AFTER,       // an insert of the incoming update's after image
    REWRITE_NEW_ROW,     // the old first part as X, then the incoming row
    REWRITE_AFTER,       // the old first part as X, then the after image
    REWRITE_ALONE,       // the old first part as X
};

struct Cell {
    Action action;
    uint8_t code;   // X
    uint8_t state;  // the row's state afterwards
};

constexpr Cell kKeep{Action::KEEP, 0, 0};
constexpr Cell kFlag{Action::FLAG, 0, 0};
constexpr Cell kDrop{Action::DROP, 0, 0};
constexpr Cell kInsertRow{Action::REPLACE_NEW_ROW, UPLOAD_CODE_INSERT, UPLOAD_ROW_INSERTED};
constexpr Cell kInsertAfter{Action::REPLACE_AFTER, UPLOAD_CODE_INSERT, UPLOAD_ROW_INSERTED};
constexpr Cell kUpdateRow{Action::REWRITE_NEW_ROW, UPLOAD_CODE_UPDATE, UPLOAD_ROW_UPDATED};
constexpr Cell kUpdateAfter{Action::REWRITE_AFTER, UPLOAD_CODE_UPDATE, UPLOAD_ROW_UPDATED};
constexpr Cell kDelete{Action::REWRITE_ALONE, UPLOAD_CODE_DELETE, UPLOAD_ROW_DELETED};
constexpr Cell kOutUpdateRow{Action::REWRITE_NEW_ROW, UPLOAD_CODE_OUT_UPDATE, UPLOAD_ROW_UPDATED};

// State (1-6) by incoming code (1, 2, 3, 18, 19, 20).
constexpr Cell kMerge[6][6] = {
    /* 1 inserted */ {kInsertRow, kDrop, kInsertAfter, kFlag, kFlag, kFlag},
    /* 2 deleted */ {kUpdateRow, kFlag, kUpdateAfter, kFlag, kFlag, kFlag},
    /* 3 updated */ {kUpdateRow, kDelete, kUpdateAfter, kFlag, kFlag, kFlag},
    /* 4 out-of-scope insert */ {kInsertRow, kDrop, kInsertAfter, kKeep, kKeep, kDrop},
    /* 5 out-of-scope delete */ {kUpdateRow, kDelete, kUpdateAfter, kOutUpdateRow, kKeep, kKeep},
    /* 6 out-of-scope update */ {kUpdateRow, kDelete, kUpdateAfter, kKeep, kKeep, kKeep},
};

int code_column(uint8_t code) {
    switch (code) {
        case UPLOAD_CODE_INSERT: return 0;
        case UPLOAD_CODE_DELETE: return 1;
        case UPLOAD_CODE_UPDATE: return 2;
        case UPLOAD_CODE_OUT_INSERT: return 3;
        case UPLOAD_CODE_OUT_UPDATE: return 4;
        case UPLOAD_CODE_OUT_DELETE: return 5;
        default: return -1;
    }
}

uint8_t state_of_new(uint8_t code) {
    switch (code) {
        case UPLOAD_CODE_INSERT: return UPLOAD_ROW_INSERTED;
        case UPLOAD_CODE_DELETE: return UPLOAD_ROW_DELETED;
        case UPLOAD_CODE_UPDATE: return UPLOAD_ROW_UPDATED;
        case UPLOAD_CODE_OUT_INSERT: return UPLOAD_ROW_OUT_INSERT;
        case UPLOAD_CODE_OUT_UPDATE: return UPLOAD_ROW_OUT_UPDATE;
        case UPLOAD_CODE_OUT_DELETE: return UPLOAD_ROW_OUT_DELETE;
        default: return 0;
    }
}

bool two_parts(uint8_t code) { return code == UPLOAD_CODE_UPDATE || code == UPLOAD_CODE_OUT_UPDATE; }
bool uploadable(uint8_t state) { return state >= UPLOAD_ROW_INSERTED && state <= UPLOAD_ROW_UPDATED; }

[[noreturn]] void impossible(int line, const char* what, unsigned a, unsigned b) {
    ut_assert_failed("%s (%u, %u)", UPLOAD_MERGE_SOURCE, line, what, a, b);
}

}  // namespace

// ---- Making and ending -------------------------------------------------------------------------------------

uint32_t UploadRowStore::bucketCountFor(uint32_t estimate) {
    const uint32_t n = estimate / UPLOAD_ESTIMATE_PER_BUCKET;
    return n > UPLOAD_MIN_BUCKETS ? n : UPLOAD_MIN_BUCKETS;
}

uint32_t UploadRowStore::firstSlotsFor(uint32_t estimate) {
    uint32_t slots = UPLOAD_INDEX_FIRST_SLOTS;
    while (slots < UPLOAD_INDEX_ESTIMATED_SLOTS_MAX && (uint64_t)slots * 3 < (uint64_t)estimate * 4) slots *= 2;
    return slots;
}

UploadRowStore* UploadRowStore::create(TempPageStore* pages, SyncBlobMgr* blobs, uint32_t estimate) {
    struct Destroy {
        void operator()(UploadRowStore* s) const { destroy(s); }
    };
    std::unique_ptr<UploadRowStore, Destroy> store(new UploadRowStore());
    if (store == nullptr) {
        TempStoreFail(pages->callbacks(), TEMP_FATAL_MEMORY);
        return nullptr;
    }
    store->pages_ = pages;
    store->blobs_ = blobs;
    store->bucket_count_ = bucketCountFor(estimate);
    // Sized for the estimate, the index need not be rebuilt while a large
    // upload's rows come in. It is made with the first row: a store that
    // never gets one (another group's, the one rebuilt as a run ends) costs
    // no index, whose pages are touched as it is filled.
    store->first_slots_ = firstSlotsFor(estimate);
    store->entries_ = TempRowStore::create(pages);
    if (store->entries_ == nullptr) return nullptr;
    return store.release();
}

void UploadRowStore::destroy(UploadRowStore* store) { delete store; }

UploadRowStore::~UploadRowStore() {
    delete entries_;
    ut_free(slots_);
    ut_free(scratch_);
}

void UploadRowStore::failed(int code) { TempStoreFail(pages_->callbacks(), code); }

uint32_t UploadRowStore::keyPrefix(uint32_t table_id, uint8_t* out) {
    RowWriter w;
    w.start(out, 0, false, nullptr, ROW_VARINT32_MAX);
    w.putUInt32(table_id);
    return w.length();
}

// ---- Parts, records and long values -------------------------------------------------------------------------

bool UploadParsePart(const uint8_t* bytes, uint32_t length, uint32_t start, UploadPartBounds* part) {
    if (start > length) return false;
    ut_reader r(bytes + start, length - start);
    uint32_t code = 0, image_end = 0, end = 0;
    if (!r.u32le(&code) || !r.u32le(&image_end) || !r.u32le(&end)) return false;
    if (image_end < UPLOAD_PART_HEADER || image_end > end || end > length - start ||
        (end - image_end) % SYNC_BLOB_POSITION_BYTES != 0) {
        return false;
    }
    *part = UploadPartBounds{start, start + image_end, start + end};
    return true;
}

bool UploadRowStore::parsePart(const uint8_t* bytes, uint32_t length, uint32_t start, Part* part) {
    UploadPartBounds b;
    if (!UploadParsePart(bytes, length, start, &b)) return false;
    *part = Part{b.start, b.image_end, b.end};
    return true;
}

bool UploadRowStore::parseParts(const uint8_t* bytes, uint32_t length, Parts* parts) {
    if (!parsePart(bytes, length, 0, &parts->first)) return false;
    parts->has_second = parts->first.end < length;
    if (!parts->has_second) return true;
    return parsePart(bytes, length, parts->first.end, &parts->second) && parts->second.end == length;
}

bool UploadRowStore::reserveScratch(uint32_t size) {
    if (size <= scratch_capacity_) return true;
    uint32_t capacity = scratch_capacity_ > 0 ? scratch_capacity_ : TEMP_PAGE_SIZE;
    while (capacity < size) capacity = capacity <= UINT32_MAX / 2 ? capacity * 2 : size;
    uint8_t* grown = static_cast<uint8_t*>(ut_try_alloc(capacity));
    if (grown == nullptr) {
        failed(TEMP_FATAL_MEMORY);
        return false;
    }
    if (scratch_capacity_ > 0) memcpy(grown, scratch_, scratch_capacity_);
    ut_free(scratch_);
    scratch_ = grown;
    scratch_capacity_ = capacity;
    return true;
}

bool UploadRowStore::readRecord(TempStream* stream, TempRecordPosition position, Parts* parts) {
    uint32_t length = 0;
    TempRecordPosition at = position;
    // A record goes on at the first slot of the next page; no record has
    // more pieces than the stream has pages.
    for (int32_t piece = 0;; ++piece) {
        TempRecordInfo info{};
        int deleted = 0;
        if (piece >= stream->pageCount() || stream->readRecordAt(at, &deleted, &info) != 1 ||
            (piece == 0 && (info.type != UPLOAD_RECORD_TYPE || deleted != 0))) {
            failed(TEMP_FATAL_FAILED);
            return false;
        }
        if (info.length > UINT32_MAX - length || !reserveScratch(length + info.length)) {
            if (info.length > UINT32_MAX - length) failed(TEMP_FATAL_FAILED);
            return false;
        }
        if (info.length > 0) memcpy(scratch_ + length, info.data, info.length);
        length += info.length;
        if (!info.continued) break;
        at = TempRecordPosition{at.page_index + 1, 1};
    }
    // A record that does not describe itself, or whose parts do not match
    // its code, is not one this store wrote.
    if (!parseParts(scratch_, length, parts) || parts->has_second != two_parts(scratch_[0])) {
        failed(TEMP_FATAL_FAILED);
        return false;
    }
    return true;
}

bool UploadRowStore::writeRecord(TempStream* stream, uint8_t code, const uint8_t* head, uint32_t head_length,
                                 const uint8_t* tail, uint32_t tail_length, TempRecordPosition* position) {
    const uint8_t insert = UPLOAD_CODE_INSERT;
    const uint32_t total = head_length + (tail != nullptr ? tail_length : 0);
    if (stream->beginRecord(UPLOAD_RECORD_TYPE, UPLOAD_RECORD_VALUE, total) != 1) {
        // A stream that begins no record writes nothing: this store's
        // streams are never suppressed, so that is a failure.
        failed(TEMP_FATAL_FAILED);
        return false;
    }
    *position = stream->appendPosition();
    if (stream->appendBytes(&code, 1) != 1 || stream->appendBytes(head + 1, head_length - 1) != 1) return false;
    return tail == nullptr ||
           (stream->appendBytes(&insert, 1) == 1 && stream->appendBytes(tail + 1, tail_length - 1) == 1);
}

void UploadRowStore::releaseBlobs(const uint8_t* bytes, const Part& part) {
    if (blobs_ == nullptr) return;
    for (uint32_t at = part.image_end; at + SYNC_BLOB_POSITION_BYTES <= part.end; at += SYNC_BLOB_POSITION_BYTES) {
        (void)blobs_->releaseReferences(SyncBlobPositionLoad(bytes + at), 1);
    }
}

bool UploadRowStore::discardRead(TempStream* stream, TempRecordPosition record, const Parts& parts, bool first_too) {
    if (stream->markRecordDeleted(record, 0) != 1) {
        failed(TEMP_FATAL_FAILED);
        return false;
    }
    if (first_too) releaseBlobs(scratch_, parts.first);
    if (parts.has_second) releaseBlobs(scratch_, parts.second);
    return true;
}

bool UploadRowStore::discard(TempStream* stream, TempRecordPosition record) {
    Parts parts;
    return readRecord(stream, record, &parts) && discardRead(stream, record, parts, true);
}

// ---- Keys and entries -------------------------------------------------------------------------------------

bool UploadRowStore::buildKey(const uint8_t* data, const Part& first, const SchemaTable* table, KeyImage* key) {
    const SyncArticleTable* article = table != nullptr ? SyncBoundTable(*table) : nullptr;
    if (article == nullptr) {
        impossible(__LINE__, "Row of a table without upload table", table != nullptr ? table->id : 0, 0);
    }
    uint32_t bits = 0, bound = 0;
    bool variable = false;
    int64_t last_key = -1;
    for (uint32_t i = 0; i < table->column_count; ++i) {
        const SchemaColumn& column = table->columns[i];
        const SyncColumn* bound_column = SyncBoundColumn(column);
        if (bound_column == nullptr || (column.flags & SCHEMA_COLUMN_KEY) == 0) continue;
        bits += RowColumnBits((uint8_t)bound_column->domain, bound_column->nullable());
        const int b = RowKeyBound((uint8_t)bound_column->domain);
        if (b < 0) variable = true;
        else bound += (uint32_t)b;
        last_key = i;
    }
    const uint16_t key_bytes = RowBitAreaBytes(bits);
    const uint32_t image_length = first.image_end - (first.start + UPLOAD_PART_HEADER);
    // Key values are copies of image values and the key's bits a subset of
    // the image's, so the image bounds a key of any column.
    const uint32_t limit = variable ? image_length + ROW_VARINT32_MAX
                                    : (uint32_t)ROW_VARINT32_MAX + key_bytes + bound;
    uint8_t* out = key->reserve(limit);
    if (out == nullptr) {
        failed(TEMP_FATAL_MEMORY);
        return false;
    }
    const uint32_t prefix = keyPrefix(table->id, out);
    RowWriter w;
    w.start(out + prefix, key_bytes, true, nullptr, limit - prefix);
    RowReader r;
    const uint8_t* image = data + first.start + UPLOAD_PART_HEADER;
    if (!r.startChecked(image, data + first.image_end, article->row_bytes, true)) {
        impossible(__LINE__, "Row image shorter than its bit area", table->id, article->row_bytes);
    }
    for (int64_t i = 0; i <= last_key; ++i) {
        const SchemaColumn& column = table->columns[i];
        const SyncColumn* bound_column = SyncBoundColumn(column);
        if (bound_column == nullptr) continue;
        const bool is_key = (column.flags & SCHEMA_COLUMN_KEY) != 0;
        if (!RowCopyValue(&r, is_key ? &w : nullptr, (uint8_t)bound_column->domain, bound_column->nullable())) {
            impossible(__LINE__, "Row image does not match its table", table->id, (unsigned)i);
        }
    }
    key->length = prefix + w.length();
    return true;
}

// ---- The index ----------------------------------------------------------------------------------------------

uint32_t UploadRowStore::home(uint32_t hash) const {
    // The top bits of the checksum times an odd constant: every bit of the
    // checksum counts, so rows of one bucket do not crowd into one run.
    return (uint32_t)(((uint64_t)hash * 0x9E3779B97F4A7C15ull) >> slot_shift_);
}

bool UploadRowStore::reserveSlot() {
    const uint64_t wanted = (uint64_t)rows_ + 1;
    if (slots_ != nullptr && wanted * 4 <= (uint64_t)slot_count_ * 3) return true;
    const uint32_t count = slots_ == nullptr ? first_slots_ : slot_count_ * 2;
    if (count == 0 || count > UINT32_MAX / sizeof(Slot)) {
        failed(TEMP_FATAL_MEMORY);
        return false;
    }
    Slot* grown = static_cast<Slot*>(ut_try_alloc(sizeof(Slot) * count));
    if (grown == nullptr) {
        failed(TEMP_FATAL_MEMORY);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) grown[i] = Slot{0, -1, 0, 0, 0};
    Slot* old = slots_;
    const uint32_t old_count = slot_count_;
    slots_ = grown;
    slot_count_ = count;
    slot_shift_ = 64 - (uint32_t)__builtin_ctz(count);
    for (uint32_t i = 0; i < old_count; ++i) {
        if (!old[i].used()) continue;
        uint32_t at = home(old[i].hash);
        while (slots_[at].used()) at = (at + 1) & (slot_count_ - 1);
        slots_[at] = old[i];
    }
    ut_free(old);
    return true;
}

void UploadRowStore::insertSlot(uint32_t hash, TempRowPosition position, uint8_t state) {
    uint32_t at = home(hash);
    while (slots_[at].used()) at = (at + 1) & (slot_count_ - 1);
    slots_[at] = Slot{hash, position.page_index, position.offset, state, 0};
}

void UploadRowStore::removeSlot(uint32_t slot) {
    const uint32_t mask = slot_count_ - 1;
    uint32_t gap = slot;
    for (uint32_t at = (gap + 1) & mask; slots_[at].used(); at = (at + 1) & mask) {
        // A row may fill the gap when the gap lies on its probe path: from
        // its home up to where it is now.
        const uint32_t from_home = (at - home(slots_[at].hash)) & mask;
        const uint32_t from_gap = (at - gap) & mask;
        if (from_home >= from_gap) {
            slots_[gap] = slots_[at];
            gap = at;
        }
    }
    slots_[gap] = Slot{0, -1, 0, 0, 0};
}

int UploadRowStore::find(const KeyPieces& key, uint32_t hash, Found* found) {
    if (slots_ == nullptr) return 0;
    const uint32_t mask = slot_count_ - 1;
    // The index is never full: every probe ends at a free slot.
    for (uint32_t at = home(hash); slots_[at].used(); at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash != hash) continue;
        TempRowEntry entry;
        if (entries_->readAt(slot.position(), &entry) != 1) {
            failed(TEMP_FATAL_FAILED);
            return -1;
        }
        if (entry.length == key.total && key.equals(entry.data)) {
            *found = Found{at, slot.position(), entry.value, entry.length};
            return 1;
        }
    }
    return 0;
}

void UploadRowStore::rewriteEntry(const Found& found, TempRecordPosition record, uint8_t state) {
    TempRowEntry entry;
    entry.value = UploadEntryValue(record, state);
    entry.position = found.position;
    entry.length = found.length;
    if (entries_->rewriteAt(entry, false) != 1) {
        failed(TEMP_FATAL_FAILED);
        return;
    }
    slots_[found.slot].state = state;
}

void UploadRowStore::unlink(const Found& found) {
    // Entries are linked by the index alone: the row store only counts the
    // bytes freed.
    TempRowEntry entry;
    entry.value = found.value;
    entry.position = found.position;
    entry.length = found.length;
    TempRowPosition head = TEMP_ROW_NULL;
    if (entries_->unlinkAfter(entry, nullptr, &head) != 1) {
        failed(TEMP_FATAL_FAILED);
        return;
    }
    removeSlot(found.slot);
    --rows_;
}

TempStream* UploadRowStore::streamOf(SortedIdTable* streams, const uint8_t* key, uint32_t key_length) {
    uint32_t table_id = 0;
    RowReader r;
    if (streams != nullptr && r.startChecked(key, key + key_length, 0, false) && r.getUInt32(&table_id)) {
        SortedIdEntry* entry = streams->find(table_id);
        if (entry != nullptr && entry->value != nullptr) return static_cast<TempStream*>(entry->value);
    }
    failed(TEMP_FATAL_FAILED);
    return nullptr;
}

// ---- Storing an operation ------------------------------------------------------------------------------------

bool UploadRowStore::store(TempStream* stream, const uint8_t* data, uint32_t length, uint8_t code,
                           const SchemaTable* table, bool merge_only, UploadCopies* copies) {
    Parts in;
    if (data == nullptr || !parseParts(data, length, &in)) {
        impossible(__LINE__, "Malformed operation data", code, length);
    }
    KeyImage key;
    if (!buildKey(data, in.first, table, &key)) return false;
    KeyPieces pieces;
    pieces.add(key.bytes(), key.length);
    const uint32_t hash = pieces.crc();
    Found found;
    const int held = find(pieces, hash, &found);
    if (held < 0) return false;
    if (held == 1) {
        merge(stream, data, length, in, code, found, copies);
        return true;
    }
    if (!merge_only && code != UPLOAD_CODE_FORGET) create(stream, data, length, code, key, hash, copies);
    return false;
}

void UploadRowStore::create(TempStream* stream, const uint8_t* data, uint32_t length, uint8_t code,
                            const KeyImage& key, uint32_t hash, UploadCopies* copies) {
    const uint8_t state = state_of_new(code);
    if (state == 0) impossible(__LINE__, "New row with an impossible code", code, 0);
    Parts in;
    if (!parseParts(data, length, &in) || in.has_second != two_parts(code)) {
        impossible(__LINE__, "Operation data does not match its code", code, length);
    }
    // Room in the index first: a row is either whole or not there.
    if (!reserveSlot()) return;
    TempRecordPosition record;
    if (!writeRecord(stream, code, data, length, nullptr, 0, &record)) return;
    TempRowEntry entry;
    entry.value = UploadEntryValue(record, state);
    entry.length = key.length;
    entry.data = key.bytes();
    TempRowPosition position;
    // At the store's end: entries are found through the index, so they need
    // not lie beside each other, and appending touches one page.
    if (entries_->appendEntry(entry, &position) != 1) {
        failed(TEMP_FATAL_FAILED);
        return;
    }
    insertSlot(hash, position, state);
    ++rows_;
    ++added_;
    if (copies != nullptr) {
        ++copies->first;
        if (two_parts(code)) ++copies->second;
    }
}

void UploadRowStore::merge(TempStream* stream, const uint8_t* data, uint32_t length, const Parts& in, uint8_t code,
                           const Found& found, UploadCopies* copies) {
    (void)length;
    const uint8_t state = UploadEntryState(found.value);
    const TempRecordPosition old = UploadEntryRecord(found.value);
    if (code == UPLOAD_CODE_FORGET) {
        if (discard(stream, old)) unlink(found);
        return;
    }
    const int column = code_column(code);
    if (state < UPLOAD_ROW_INSERTED || state > UPLOAD_ROW_OUT_UPDATE || column < 0) {
        impossible(__LINE__, "Impossible merge of state and code", state, code);
    }
    const Cell cell = kMerge[state - 1][column];
    const bool wants_after = cell.action == Action::REPLACE_AFTER || cell.action == Action::REWRITE_AFTER;
    if (wants_after && !in.has_second) impossible(__LINE__, "Update without an after image", state, code);
    const Part& incoming = wants_after ? in.second : in.first;
    TempRecordPosition record;
    switch (cell.action) {
        case Action::KEEP: return;
        case Action::FLAG: out_of_scope_ = true; return;
        case Action::DROP:
            if (discard(stream, old)) unlink(found);
            return;
        // The old record is discarded before the new one is written: the
        // stream then ends on its append page, where the next change's
        // record most likely lies.
        case Action::REPLACE_NEW_ROW:
        case Action::REPLACE_AFTER:
            if (!discard(stream, old) ||
                !writeRecord(stream, cell.code, data + incoming.start, incoming.length(), nullptr, 0, &record)) {
                return;
            }
            break;
        case Action::REWRITE_NEW_ROW:
        case Action::REWRITE_AFTER:
        case Action::REWRITE_ALONE: {
            // The old record's first part is copied as it is; only its second
            // part's long values go with the old record.
            Parts kept;
            if (!readRecord(stream, old, &kept) || !discardRead(stream, old, kept, false)) return;
            const bool tail = cell.action != Action::REWRITE_ALONE;
            if (!writeRecord(stream, cell.code, scratch_ + kept.first.start, kept.first.length(),
                             tail ? data + incoming.start : nullptr, tail ? incoming.length() : 0, &record)) {
                return;
            }
            break;
        }
    }
    rewriteEntry(found, record, cell.state);
    if (copies != nullptr && cell.action != Action::REWRITE_ALONE) {
        if (wants_after) ++copies->second;
        else ++copies->first;
    }
}

// ---- Walks over the whole store --------------------------------------------------------------------------------

void UploadRowStore::dropUploadableRows(SortedIdTable* streams) {
    for (uint32_t i = 0; i < slot_count_;) {
        const Slot slot = slots_[i];
        if (!slot.used() || !uploadable(slot.state)) {
            ++i;
            continue;
        }
        TempRowEntry entry;
        if (entries_->readAt(slot.position(), &entry) != 1) {
            failed(TEMP_FATAL_FAILED);
            return;
        }
        TempStream* stream = streamOf(streams, entry.data, entry.length);
        if (stream == nullptr || !discard(stream, UploadEntryRecord(entry.value))) return;
        // A later row may move into this slot: it is looked at next. One
        // from the start may wrap round into the last slot and be seen
        // twice, which a drop does not mind.
        unlink(Found{i, slot.position(), entry.value, entry.length});
    }
}

bool UploadRowStore::hasUploadableRows() {
    for (uint32_t i = 0; i < slot_count_; ++i) {
        if (slots_[i].used() && uploadable(slots_[i].state)) return true;
    }
    return false;
}

void UploadRowStore::removeUploadedRowsFrom(UploadRowStore* other, SortedIdTable* other_streams) {
    if (other == nullptr || other == this) return;
    for (uint32_t i = 0; i < slot_count_; ++i) {
        const Slot slot = slots_[i];
        if (!slot.used() || !uploadable(slot.state)) continue;
        TempRowEntry entry;
        if (entries_->readAt(slot.position(), &entry) != 1) {
            failed(TEMP_FATAL_FAILED);
            return;
        }
        // The other store reads its own pages: this entry's key stays
        // valid meanwhile.
        KeyPieces key;
        key.add(entry.data, entry.length);
        Found found;
        const int held = other->find(key, slot.hash, &found);
        if (held < 0) return;
        if (held == 0) continue;
        TempStream* stream = other->streamOf(other_streams, entry.data, entry.length);
        if (stream == nullptr || !other->discard(stream, UploadEntryRecord(found.value))) return;
        other->unlink(found);
    }
}

bool UploadRowStore::containsKey(const uint8_t* prefix, uint32_t prefix_length, uint32_t bit_count,
                                 const uint8_t* bits, const uint8_t* values, uint32_t values_length) {
    KeyPieces key;
    key.add(prefix, prefix_length);
    const uint32_t bit_bytes = RowBitAreaBytes(bit_count);
    uint8_t last = 0;
    if (bit_bytes > 0) {
        key.add(bits, bit_bytes - 1);
        last = bits[bit_bytes - 1];
        if (bit_count % 8 != 0) last &= (uint8_t)((1u << (bit_count % 8)) - 1);
        // The last byte is always a piece of its own, even when it is 0.
        key.bytes[key.count] = &last;
        key.lengths[key.count] = 1;
        ++key.count;
        ++key.total;
    }
    key.add(values, values_length);
    Found found;
    return find(key, key.crc(), &found) == 1;
}
