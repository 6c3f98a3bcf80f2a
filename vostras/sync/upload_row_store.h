// The upload row store of a synchronisation group: for every row that
// changed (table and primary key) one record holding the net effect of the
// changes met so far, so that a row inserted and then updated is uploaded
// once as an insert of its last values and a row inserted and deleted not at
// all. The records lie in one record stream per table (the group's table
// set registers them by table id); the store is a hash index from the key
// image to the row's current record, its entries (key image, record
// position and state) in a row store of the run's paged temporary store
// (temp_row_store.h).
//
// The index itself is in memory: an open-addressed table of 12 bytes a row
// (the key's checksum, where its entry lies, its state), grown as the rows
// come, so that a lookup probes memory and reads the paged store only for
// an entry whose checksum matches. Everything of variable size stays in the
// paged store, whose cache is bounded.
//
// Operation data (what the log scan records for a change, internal, host
// byte order): a part of [u32 data code][u32 end of image][u32 end of the
// long values] (both from the part's start), a row image (row_codec.h) and
// an 8-byte blob position per long value (sync_blob_mgr.h); an update has a
// second part, the row after it. A stored record is the same with its first
// byte replaced by the store's code.
//
// A key image is the varint of the table id, then the key columns as a
// scrambled row image of their own (bit area over the key columns alone).
// Its bucket is the page checksum (db_crc.h) of the image modulo the bucket
// count, which every store of a run shares; the index probes by the same
// checksum, so stores agree on it whatever their sizes.
//
// Allocation failures go to the temporary store's fatal handler; impossible
// merge combinations are assertion failures.
#pragma once
#include <cstdint>

#include "vostras/sorted_id_table.h"
#include "vostras/temp_row_store.h"
#include "vostras/temp_store.h"

struct SchemaTable;
class SyncBlobMgr;
class UploadRowStore;
struct SyncPublicationRecord;

// Record codes a store receives and keeps.
enum UploadCode : uint8_t {
    UPLOAD_CODE_INSERT = 1,
    UPLOAD_CODE_DELETE = 2,
    UPLOAD_CODE_UPDATE = 3,
    UPLOAD_CODE_OUT_INSERT = 18,  // a change outside a publication's article
    UPLOAD_CODE_OUT_UPDATE = 19,
    UPLOAD_CODE_OUT_DELETE = 20,
    UPLOAD_CODE_FORGET = 22,      // the row was uploaded already
    UPLOAD_CODE_OUTSIDE_RUN = 24,
};

// Row states, kept in the top three bits of an entry's slot word.
enum UploadRowState : uint8_t {
    UPLOAD_ROW_INSERTED = 1,
    UPLOAD_ROW_DELETED = 2,
    UPLOAD_ROW_UPDATED = 3,
    UPLOAD_ROW_OUT_INSERT = 4,
    UPLOAD_ROW_OUT_DELETE = 5,
    UPLOAD_ROW_OUT_UPDATE = 6,
};

constexpr uint32_t UPLOAD_PART_HEADER = 12;
constexpr uint8_t UPLOAD_RECORD_TYPE = 3;
constexpr uint32_t UPLOAD_RECORD_VALUE = 0xFFFFFFFFu;
constexpr uint32_t UPLOAD_MIN_BUCKETS = 10003;
constexpr uint32_t UPLOAD_ESTIMATE_PER_BUCKET = 20;
// The index's first size (slots, a power of two) at least, and at most when
// sized from the row estimate; it doubles at 3/4 full.
constexpr uint32_t UPLOAD_INDEX_FIRST_SLOTS = 1024;
constexpr uint32_t UPLOAD_INDEX_ESTIMATED_SLOTS_MAX = 1u << 20;
// Key images up to this size are built without allocation.
constexpr uint32_t UPLOAD_LOCAL_KEY = 256;
constexpr uint64_t UPLOAD_NO_OFFSET = ~(uint64_t)0;
// The source path impossible merge combinations are reported under.
constexpr const char* UPLOAD_MERGE_SOURCE = "vostras/./mergeupd";

// The group's upload table set: the table streams by table id, the store,
// the set's index among the run's sets, and the offsets of the last
// transaction end and the last operation stored for the group.
struct UploadTableSet {
    UploadTableSet* next = nullptr;
    SortedIdTable* streams = nullptr;  // table id -> TempStream*
    UploadRowStore* store = nullptr;
    uint32_t bit_index = 0;
    uint64_t last_transaction_end = UPLOAD_NO_OFFSET;
    uint64_t last_operation = UPLOAD_NO_OFFSET;
    // The group's publication records, ordered by publication id
    // (sync_scan_context.h).
    SyncPublicationRecord** publications = nullptr;
    uint32_t publication_count = 0;
    uint32_t publication_capacity = 0;
};

// How many stored records copy the first part of an operation and how many
// its second part (the references of its long values follow from them).
struct UploadCopies {
    uint32_t first = 0;
    uint32_t second = 0;
};

// One part of a stored operation or record, from its header at `start`:
// where the part starts, where its images end (its long values' positions
// follow) and where it ends. False when the header does not describe the
// bytes.
struct UploadPartBounds {
    uint32_t start;
    uint32_t image_end;
    uint32_t end;
};
bool UploadParsePart(const uint8_t* bytes, uint32_t length, uint32_t start, UploadPartBounds* part);

// One row as a walk over the store shows it.
struct UploadRowView {
    uint32_t bucket;
    uint8_t state;
    TempRecordPosition record;
    const uint8_t* key;  // valid during the visit only
    uint32_t key_length;
};

class UploadRowStore : public TempHeapObject {
public:
    static uint32_t bucketCountFor(uint32_t estimate);
    // The index's first size for a row estimate: room for the estimate
    // without growing, within the bounds above.
    static uint32_t firstSlotsFor(uint32_t estimate);
    // Null when it cannot be made (the handler was called).
    static UploadRowStore* create(TempPageStore* pages, SyncBlobMgr* blobs, uint32_t estimate);
    // The row entries, buckets and working memory; the table streams and
    // their records are the table set's.
    static void destroy(UploadRowStore* store);

    // Merges the operation into the row the store holds, or makes the row.
    // The data must stay put while the store writes to `stream` (it may not
    // lie in that stream's page). True when a row was there.
    bool store(TempStream* stream, const uint8_t* data, uint32_t length, uint8_t code, const SchemaTable* table,
               bool merge_only, UploadCopies* copies);
    // Removes every row in state 1-3: its record discarded, its long values
    // released. Out-of-scope rows stay.
    void dropUploadableRows(SortedIdTable* streams);
    bool hasUploadableRows();
    // After this store's rows were uploaded: the rows of `other` with the
    // key of a row of this store in state 1-3 are removed from it.
    void removeUploadedRowsFrom(UploadRowStore* other, SortedIdTable* other_streams);
    // Whether a row with this key is held: the table's key prefix, the bit
    // area (its last byte masked to the bit count) and the key values.
    bool containsKey(const uint8_t* prefix, uint32_t prefix_length, uint32_t bit_count, const uint8_t* bits,
                     const uint8_t* values, uint32_t values_length);
    // The key prefix of a table: the varint of its id (at most 5 bytes).
    static uint32_t keyPrefix(uint32_t table_id, uint8_t* out);

    bool outOfScope() const { return out_of_scope_; }
    void clearOutOfScope() { out_of_scope_ = false; }
    uint32_t bucketCount() const { return bucket_count_; }
    uint32_t rowCount() const { return rows_; }
    uint32_t rowsAdded() const { return added_; }
    uint32_t freedBytes() const { return entries_ != nullptr ? entries_->freedBytes() : 0; }
    // Every row, in no set order; the visitor answers whether to go on.
    template <typename Visit>
    void forEachRow(Visit&& visit);

private:
    UploadRowStore() = default;
    ~UploadRowStore();

    struct KeyPieces;
    struct Found;
    struct Part;
    struct Parts;
    class KeyImage;

    // One row of the index; page -1 marks a free slot.
    struct Slot {
        uint32_t hash;
        int32_t page;
        uint16_t offset;
        uint8_t state;
        uint8_t unused;
        bool used() const { return page != -1; }
        TempRowPosition position() const { return TempRowPosition{page, offset}; }
    };
    uint32_t home(uint32_t hash) const;
    // Room for one row more, the index doubled when it would pass 3/4 full:
    // false when memory ran out (the handler was called).
    bool reserveSlot();
    void insertSlot(uint32_t hash, TempRowPosition position, uint8_t state);
    // Frees the slot, moving later rows of its run back so that every probe
    // still meets them before a free slot.
    void removeSlot(uint32_t slot);

    // One part from `start`, or both parts of operation data or a record:
    // false when the headers do not describe the bytes.
    static bool parsePart(const uint8_t* bytes, uint32_t length, uint32_t start, Part* part);
    static bool parseParts(const uint8_t* bytes, uint32_t length, Parts* parts);
    bool buildKey(const uint8_t* data, const Part& first, const SchemaTable* table, KeyImage* key);
    // 1 found, 0 not held, -1 failed (the handler was called).
    int find(const KeyPieces& key, uint32_t hash, Found* found);
    void create(TempStream* stream, const uint8_t* data, uint32_t length, uint8_t code, const KeyImage& key,
                uint32_t hash, UploadCopies* copies);
    void merge(TempStream* stream, const uint8_t* data, uint32_t length, const Parts& in, uint8_t code,
               const Found& found, UploadCopies* copies);
    // The record at the position into the scratch buffer, its parts parsed.
    bool readRecord(TempStream* stream, TempRecordPosition position, Parts* parts);
    // Writes [code][rest of head][1][rest of tail] (tail optional): where.
    bool writeRecord(TempStream* stream, uint8_t code, const uint8_t* head, uint32_t head_length,
                     const uint8_t* tail, uint32_t tail_length, TempRecordPosition* position);
    void releaseBlobs(const uint8_t* bytes, const Part& part);
    // Discards the stored record of the row, releasing the long values of
    // its first part (when asked) and of its second.
    bool discard(TempStream* stream, TempRecordPosition record);
    // The same for a record already read (its parts in the scratch buffer).
    bool discardRead(TempStream* stream, TempRecordPosition record, const Parts& parts, bool first_too);
    void rewriteEntry(const Found& found, TempRecordPosition record, uint8_t state);
    void unlink(const Found& found);
    TempStream* streamOf(SortedIdTable* streams, const uint8_t* key, uint32_t key_length);
    bool reserveScratch(uint32_t size);
    void failed(int code);

    TempPageStore* pages_ = nullptr;
    TempRowStore* entries_ = nullptr;
    SyncBlobMgr* blobs_ = nullptr;
    Slot* slots_ = nullptr;
    uint32_t slot_count_ = 0;  // a power of two
    uint32_t first_slots_ = UPLOAD_INDEX_FIRST_SLOTS;
    uint32_t slot_shift_ = 0;  // 64 - log2(slot_count_)
    uint32_t bucket_count_ = 0;
    uint32_t rows_ = 0;
    uint32_t added_ = 0;
    bool out_of_scope_ = false;
    uint8_t* scratch_ = nullptr;  // a stored record read back
    uint32_t scratch_capacity_ = 0;
};

// The row entry's value word: the record's page index, its slot and state.
inline uint64_t UploadEntryValue(TempRecordPosition record, uint8_t state) {
    return (uint64_t)(uint32_t)record.page_index |
           (uint64_t)(uint16_t)((record.slot & TEMP_SLOT_MASK) | (uint16_t)(state << 13)) << 32;
}
inline TempRecordPosition UploadEntryRecord(uint64_t value) {
    return TempRecordPosition{(int32_t)(uint32_t)value, (uint16_t)((value >> 32) & TEMP_SLOT_MASK)};
}
inline uint8_t UploadEntryState(uint64_t value) { return (uint8_t)((value >> 45) & 7); }

template <typename Visit>
void UploadRowStore::forEachRow(Visit&& visit) {
    for (uint32_t i = 0; i < slot_count_; ++i) {
        const Slot slot = slots_[i];
        if (!slot.used()) continue;
        TempRowEntry entry;
        if (entries_->readAt(slot.position(), &entry) != 1) {
            failed(TEMP_FATAL_FAILED);
            return;
        }
        const UploadRowView row{slot.hash % bucket_count_, slot.state, UploadEntryRecord(entry.value), entry.data,
                                entry.length};
        if (!visit(row)) return;
    }
}
