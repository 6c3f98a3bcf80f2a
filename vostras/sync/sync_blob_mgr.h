// The blob manager of the synchronisation client: long column values,
// copied once while the log is scanned onto pages of the run's paged
// temporary store and shared by reference count between the operation
// records and the upload row stores that mention them; at upload time each
// value is streamed back page by page.
//
// A blob is a chain of pages (next page, byte count, up to 4085 value bytes)
// and a 12-byte entry in the manager's row store (temp_row_store.h): first
// page, length, reference count. The entries form one chain, newest first;
// a blob is addressed by its entry's position, which records carry as 8
// bytes (SyncBlobPositionStore). The page layout and the entries are the
// host's byte order: nothing outside the run reads them.
//
// SyncBlobMgr is the interface the scan handlers, the stores and the upload
// writer use; SyncBlobMgrLite its implementation. The driver deletes the
// manager through the interface, so the destructor is virtual. Failures of
// the pages below go to the temporary store's fatal handler; when that
// returns, the manager is only fit to be destroyed.
#pragma once
#include <cstdint>

#include "vostras/temp_row_store.h"

struct TempStore;
class TempStream;

constexpr uint32_t SYNC_BLOB_PAGE_BYTES = 4085;
constexpr uint32_t SYNC_BLOB_PAGE_HEADER = 8;
constexpr uint32_t SYNC_BLOB_NO_LENGTH = 0xFFFFFFFFu;
constexpr uint32_t SYNC_BLOB_POSITION_BYTES = 8;
constexpr uint32_t SYNC_BLOB_ENTRY_BYTES = 12;
constexpr int SYNC_BLOB_POOL = TEMP_POOL_REGISTERED;

// A blob position on a record: page index (32-bit), offset (16-bit), two
// bytes of 0, little-endian.
void SyncBlobPositionStore(uint8_t* out, TempRowPosition position);
TempRowPosition SyncBlobPositionLoad(const uint8_t* in);

// One page of a streamed value: its bytes and count, whether more pages
// follow and whether it is the first. Answers the count it took.
using SyncBlobChunkFn = uint32_t (*)(void* data, const uint8_t* bytes, uint32_t count, bool more, bool first);

class SyncBlobMgr : public TempRowStore {
public:
    explicit SyncBlobMgr(TempPageStore* pages) : TempRowStore(pages) {}
    virtual ~SyncBlobMgr() = default;

    // Starts a new blob on a fresh page. Only one blob is written at a time.
    virtual void beginBlob() = 0;
    virtual void appendBytes(const void* data, uint32_t length) = 0;
    // Ends the blob with one reference: its position (the null position
    // after a failure) and length.
    virtual TempRowPosition endBlob(uint32_t* length) = 0;
    // One call per page, the empty value as one call with count 0: true
    // when the callback took every page whole.
    virtual bool streamTo(TempRowPosition position, SyncBlobChunkFn chunk, void* data) = 0;
    // The first n bytes (fewer for a shorter blob, 0 for an unknown one).
    virtual uint32_t readInto(TempRowPosition position, void* buffer, uint32_t n) = 0;
    // Frees the pages of the blob whose entry was read, unlinks the entry.
    virtual void deleteBlob(const TempRowEntry& entry) = 0;

    // Whether the entry was found; the count written back. A release that
    // brings the count to exactly 0 deletes the blob.
    bool addReferences(TempRowPosition position, int32_t n);
    bool releaseReferences(TempRowPosition position, int32_t n);
    // The length, SYNC_BLOB_NO_LENGTH when the entry is not found.
    bool blobLength(TempRowPosition position, uint32_t* length);
    bool referenceCount(TempRowPosition position, int32_t* count);
    // Deletes blobs from the head of the chain until it is empty.
    void deleteAllBlobs();
    uint32_t blobCount() const { return blob_count_; }

protected:
    struct BlobEntry {
        int32_t first_page;
        uint32_t length;
        int32_t references;
    };
    bool readEntry(TempRowPosition position, TempRowEntry* entry, BlobEntry* blob);
    bool writeEntry(const TempRowEntry& entry, const BlobEntry& blob);
    static BlobEntry parseEntry(const TempRowEntry& entry);

    TempRowPosition head_ = TEMP_ROW_NULL;
    uint32_t blob_count_ = 0;
};

class SyncBlobMgrLite final : public SyncBlobMgr {
public:
    // Over the run's page store; null when it cannot be made (the handler
    // was called).
    static SyncBlobMgrLite* create(TempPageStore* pages);
    ~SyncBlobMgrLite() override;

    void beginBlob() override;
    void appendBytes(const void* data, uint32_t length) override;
    TempRowPosition endBlob(uint32_t* length) override;
    bool streamTo(TempRowPosition position, SyncBlobChunkFn chunk, void* data) override;
    uint32_t readInto(TempRowPosition position, void* buffer, uint32_t n) override;
    void deleteBlob(const TempRowEntry& entry) override;

private:
    explicit SyncBlobMgrLite(TempPageStore* pages) : SyncBlobMgr(pages), pages_(pages) {}
    // Writes the page being filled with its next page and count.
    bool writeCurrent(int32_t next);
    // Walks the blob's pages from the first, each read into `page`: the
    // visitor gets the page's number, bytes and count and whether more
    // follow, and answers whether to go on. False when a page cannot be
    // read or the chain does not add up to the length.
    template <typename Visit>
    bool walk(const BlobEntry& blob, uint8_t* page, Visit&& visit);

    TempPageStore* pages_;
    uint8_t* buffer_ = nullptr;  // the page being filled
    int32_t first_page_ = -1;
    int32_t current_page_ = -1;
    uint32_t page_fill_ = 0;
    uint32_t length_ = 0;
    bool writing_ = false;
    bool failed_ = false;
};

// A long column value as the log scan delivers it: inline bytes, or the
// pieces of a separate record registered in the scan's store.
struct SyncLongValue {
    const void* bytes = nullptr;
    uint32_t length = 0;
    TempStore* store = nullptr;
    bool stored = false;
    uint32_t identity = 0;
};

// Copies the value into the manager and appends its 8-byte position to the
// record being written on `record`; with a null record it only counts the
// 8 bytes (a measuring pass). The value's length is added to *byte_count.
// The bytes the record grows by: 8, or 0 when the copy failed.
uint32_t SyncCopyLongValue(SyncBlobMgr* blobs, TempStream* record, const SyncLongValue& value,
                           uint64_t* byte_count);
