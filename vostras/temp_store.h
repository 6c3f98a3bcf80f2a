// The paged temporary store as its users open it (the log scanner, the log
// translator, the log-transfer agent, the synchronisation client): the store
// record with its callbacks, its page store (temp_page.h) and the registry
// of registered streams, and the record streams kept in page chains.
//
// A stream is an append-only sequence of typed records of any length. Each
// page holds the record data growing upwards from a 6-byte header and a
// directory of 8-byte slots growing downwards from the page's end, one slot
// per piece: a record that does not fit goes on in the next page of the
// chain as a further piece. Records can form groups, start units that can
// be discarded again, be marked deleted, be read back at a saved position
// and be replayed oldest first or, in a store opened for reverse replay,
// newest first with the pieces of each record and the records of each
// group still in their written order.
//
// Page (host byte order, little-endian on the target):
//   0  u16 data end (6 when empty)   2  u16 slots flagged unit start
//   4  u16 slot count                6  record data ...
//   4096 - 8k: slot k (k = 1 the oldest): u16 offset, u8 type, u8 flags,
//   u32 value. A piece runs to the next slot's offset, the last to data end.
//
// Failures go to the store's fatal handler (1 a store operation failed, 3 a
// temporary file failed, 4 out of memory); the tools' handler raises the
// error trap. When it returns, the call reports failure (0) and the store is
// only fit to be closed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils/ut_reader.h"
#include "vostras/sorted_id_table.h"
#include "vostras/temp_page.h"

class TempStream;
struct TempRecordInfo;

// Slot flags.
enum : uint8_t {
    TEMP_SLOT_SUPPRESSED = 0x01,    // written while the stream was suppressed
    TEMP_SLOT_UNIT_START = 0x02,
    TEMP_SLOT_CONTINUATION = 0x04,  // the record began on an earlier page
    TEMP_SLOT_CONTINUED = 0x08,     // the record goes on in the next page
    TEMP_SLOT_FOLLOWER = 0x10,      // not the first record of its group
    TEMP_SLOT_GROUPED = 0x20,       // more records of the group follow
    TEMP_SLOT_DELETED = 0x40,
};

// Mode bits of a stream.
enum : uint8_t {
    TEMP_MODE_SUPPRESSED = 0x01,
    TEMP_MODE_HAS_UNITS = 0x02,  // copied into every replayed record's descriptor
    TEMP_MODE_UNIT_NEXT = 0x04,  // the next slot starts a unit
};

// What a suppressed stream writes in place of a record that starts a unit.
constexpr uint8_t TEMP_RECORD_UNIT_MARKER = 27;
constexpr uint16_t TEMP_STREAM_HEADER = 6;
constexpr uint16_t TEMP_SLOT_SIZE = 8;
constexpr size_t TEMP_OWNER_NAME_SIZE = 132;
constexpr uint16_t TEMP_SLOT_MASK = 0x1FFF;

// A record's place: the page's index in the stream, the slot (1-based).
struct TempRecordPosition {
    int32_t page_index = -1;
    uint16_t slot = 0;
    friend bool operator==(const TempRecordPosition&, const TempRecordPosition&) = default;
};

// A replay callback's answer is the number of bytes it consumed; anything
// but the piece's length fails the replay.
using TempReplayCallback = int (*)(void* context, void* extra, TempRecordInfo* record);

// One piece as replay hands it over or readRecordAt describes it. The bytes
// lie in the stream's page buffer, valid until the stream loads another page.
struct TempRecordInfo {
    const uint8_t* data;
    uint32_t length;
    uint32_t first_value;   // the three values given to replay
    uint32_t second_value;
    uint16_t short_value;
    int32_t owner_id;
    uint8_t type;
    uint32_t value;
    uint8_t continued;
    uint8_t continuation;
    uint8_t grouped;
    uint8_t group_follower;
    uint8_t suppressed;
    uint8_t has_unit_starts;
    uint8_t unit_start;
    uint32_t total;  // bytes of the pieces replayed before this one
    // Marks of the log-to-SQL translation's hand-over (0 as replay fills
    // it): the first piece of a transaction; what the statement callback
    // answers back about the piece.
    uint8_t new_transaction;
    uint32_t output;
    const char* owner_name;
    TempRecordPosition position;
    TempStream* stream;
};

// The hook a user may put under the store. The store calls open when it
// opens, as open(message callback, address of its handle word), and close
// with the handle when it closes and the handle is set; every user fills
// the rest with operations that do nothing, which the store never calls.
struct TempStoreIo {
    int (*open)(ToolMessageCallback message, void** handle);
    int (*close)(void* handle);
    int (*readPage)(void* handle, int32_t page, void* buffer);
    int (*writePage)(void* handle, int32_t page, const void* buffer);
    int (*beginRead)(void* handle);
    int (*endRead)(void* handle);
    int (*beginWrite)(void* handle);
    int (*endWrite)(void* handle);
    int32_t sink;
    uint16_t version_threshold;
};

// The store: a record of eight words that its owner zeroes before open and
// that close takes apart again (also after a failed or interrupted open).
struct TempStore {
    void* unused;
    TempStoreCallbacks* callbacks;
    TempPageStore* pages;
    SortedIdTable* registry;  // registered streams by chain identity
    void* io_handle;
    TempStoreIo* io;          // the store's copy of the hook
    intptr_t suppression;     // suppressed streams write unit markers only
    intptr_t reverse;         // streams replay newest first

    // 1, or 0 when the store could not be built (the handler was called;
    // close it all the same). The catalogue and the prefix must outlive the
    // store; a null hook is no hook.
    int open(UTMsgCatalog* catalog, ToolMessageCallback message, ToolMessageCallback error, ToolMessageCallback info,
             TempFatalHandler fatal, const TempStoreIo* hook, int statistics, int suppress, int reverse_replay,
             size_t cache_bytes, const char* prefix);
    // Hook close, the registered streams, the registry, the page store (its
    // statistics when asked) and the callbacks; the record is zero again.
    // Plain streams must have been destroyed first. Never fails.
    void close();

    // A plain stream with its pages in the pool; null on failure.
    TempStream* createStream(int pool);
    // A stream in pool 2 registered under its chain identity, holding a
    // leading record of the two values and a begun empty record.
    TempStream* createRegisteredStream(uint32_t first, int8_t second);
    // Replays the registered stream oldest first, its leading record left
    // out and deleted marks not consulted: 1, or 0 on failure (an unknown
    // identity, a callback that consumed another count).
    int replayStream(uint32_t identity, TempReplayCallback callback, void* context, void* extra);
    void destroyRegisteredStreams();
};
static_assert(sizeof(TempStore) == 8 * sizeof(void*), "the store record is eight words");

class TempStream : public TempHeapObject {
public:
    // Starts a record: 1, or 0 when none was started (a suppressed stream
    // without a pending unit start, or a failure). A record whose expected
    // size does not fit the page starts a fresh page.
    int beginRecord(uint8_t type, uint32_t value, uint32_t expected_size);
    // Appends to the record begun last, over as many pages as it takes: 1,
    // or 0 on failure. A suppressed stream drops the bytes; the appended
    // count grows by them all the same.
    int appendText(const char* text);
    int appendBytes(const void* bytes, uint32_t count) {
        // Most pieces are a few bytes that fit the page of the record begun
        // last: those are copied here, the rest go the long way.
        if (at_append_ && slots_ != 0 && !((mode_ & TEMP_MODE_SUPPRESSED) && suppression_) && bytes != nullptr &&
            count <= static_cast<uint32_t>(dir_start_ - data_end_)) {
            appended_ += count;
            memcpy(page() + data_end_, bytes, count);
            data_end_ = static_cast<uint16_t>(data_end_ + count);
            return 1;
        }
        return appendAcrossPages(bytes, count);
    }
    // Records begun while grouping is on form one group; turning it off
    // makes the newest record the group's last.
    int setGrouping(bool on);
    // The position of the record being written.
    TempRecordPosition appendPosition();
    // Removes the last n units (records from a unit start on), newest first.
    int discardLastRecords(int n);
    int flushPage();
    // Ends writing: the append page written, the page list rewound.
    int finish();
    // Every piece through the callback, in the store's direction: 1, or 0
    // on failure (the handler was called with 1).
    int replay(uint32_t first_value, uint32_t second_value, uint16_t short_value, TempReplayCallback callback,
               void* context, void* extra);
    // Describes the piece at the position: 1, or 0 for a position that
    // holds none.
    int readRecordAt(TempRecordPosition position, int* deleted, TempRecordInfo* record);
    // Marks the record's pieces from the position on deleted: 1, or 0 for a
    // position that holds none. With back set, the page current before is
    // current again afterwards.
    int markRecordDeleted(TempRecordPosition position, int back);
    int returnToAppendPage();
    // Empty again: one fresh page, the mode bits and counts cleared (a
    // registered stream gets its leading record back).
    int reset();
    // Empty again like reset, but the chain keeps its first page and so its
    // identity: no pages are freed and taken again, for a stream that is
    // emptied and filled over and over.
    int clear();
    // The pieces of the one record whose first piece is at the position,
    // oldest first, deleted marks not consulted: 1, or 0 when the position
    // holds no record's first piece or a callback consumed another count
    // (the handler was called with 1).
    int replayRecord(TempRecordPosition position, TempReplayCallback callback, void* context, void* extra);
    // Frees the stream's pages and the stream (a registered stream leaves
    // the registry).
    static void destroy(TempStream* stream);
    // The same without the handler, for cleanup code (a raised trap's way
    // out among them): the first failure's code, or 0.
    static int discard(TempStream* stream);

    // Set by the user.
    void setSuppressed(bool on);
    // The next record starts a unit.
    void markUnitStart() { mode_ |= TEMP_MODE_HAS_UNITS | TEMP_MODE_UNIT_NEXT; }
    void setOwner(int32_t id, const char* name);
    int32_t ownerId() const { return owner_id_; }
    const char* ownerName() const { return owner_name_; }
    // The store the stream belongs to (its registered streams live there).
    TempStore* store() const { return store_; }

    uint8_t mode() const { return mode_; }
    uint32_t appendedBytes() const { return appended_; }
    // Statement writers count the bytes of the current line from here.
    void resetAppendedBytes() { appended_ = 0; }
    uint32_t deletedBytes() const { return deleted_; }
    int32_t pageCount() const { return chain_->pageCount(); }
    int32_t identity() const { return identity_; }
    bool registered() const { return registered_; }
    bool atAppendPage() const { return at_append_; }
    TempPageChain* chain() const { return chain_; }
    // The counters of the page in the buffer.
    uint16_t dataEnd() const { return data_end_; }
    uint16_t directoryStart() const { return dir_start_; }
    uint16_t slotCount() const { return slots_; }
    uint16_t unitStarts() const { return unit_starts_; }

private:
    friend struct TempStore;
    struct Slot {
        uint16_t offset;
        uint8_t type;
        uint8_t flags;
        uint32_t value;
    };
    struct Cursor {
        int32_t index;
        uint16_t slot;
    };

    TempStream() = default;
    // Made by the store; null on failure (the handler was called).
    static TempStream* create(TempStore* store, int pool);
    bool writeLeadingRecord();

    uint8_t* page() const { return chain_->buffer(); }
    int appendAcrossPages(const void* bytes, uint32_t count);
    // Inline: a replay reads a few per piece it hands on.
    Slot slotAt(uint16_t k) const {
        ut_reader r(page() + TEMP_PAGE_SIZE - TEMP_SLOT_SIZE * k, TEMP_SLOT_SIZE);
        Slot slot{};
        (void)(r.u16le(&slot.offset) && r.u8(&slot.type) && r.u8(&slot.flags) && r.u32le(&slot.value));
        return slot;
    }
    void putSlot(uint16_t k, const Slot& slot);
    void setSlotFlags(uint16_t k, uint8_t flags);
    uint32_t pieceLength(uint16_t k) const;
    void emptyCounters();
    // The counters, mode bits and counts of an empty stream.
    void forgetRecords();
    void storeHeader();
    // Loads the header of the page in the buffer: false (handler 1) when
    // it cannot be a page of a stream.
    bool loadHeader();
    // Stores the header and writes the buffer as the current page.
    bool writeBuffer();
    // Makes the page at the index the one in the buffer, writing the append
    // page first when the buffer holds it.
    bool loadPage(int32_t index);
    bool leaveAppendPage();
    void newSlot(uint8_t type, uint32_t value, uint8_t extra_flags);
    bool startPage();
    void describe(uint16_t k, TempRecordInfo* record) const;
    bool validPosition(TempRecordPosition position);
    // Steps of the replay walk: false when the walk has passed the chain's
    // first or last slot.
    // Steps of the replay walk, loading pages on the way: 1 moved, 0 the
    // walk passed the chain's first (last) slot, -1 failed.
    int previous(Cursor* at);
    int next(Cursor* at);
    struct Replay;
    bool hand(uint16_t k, Replay* replay);
    bool replayForward(Replay* replay, bool skip_leading);
    bool replayReverse(Replay* replay);
    int run(uint32_t first_value, uint32_t second_value, uint16_t short_value, TempReplayCallback callback,
            void* context, void* extra, bool registered);

    TempStoreCallbacks* callbacks_ = nullptr;
    TempStore* store_ = nullptr;
    TempPageStore* pages_ = nullptr;
    TempPageChain* chain_ = nullptr;
    const TempStoreIo* io_ = nullptr;
    void* io_handle_ = nullptr;

    uint16_t data_end_ = TEMP_STREAM_HEADER;
    uint16_t dir_start_ = TEMP_PAGE_SIZE;
    uint16_t page_size_ = TEMP_PAGE_SIZE;
    uint16_t slots_ = 0;
    uint16_t unit_starts_ = 0;
    uint8_t mode_ = 0;

    int32_t owner_id_ = -1;
    char owner_name_[TEMP_OWNER_NAME_SIZE] = {};
    uint32_t appended_ = 0;
    bool suppression_ = false;
    bool reverse_ = false;
    bool grouping_ = false;
    bool group_started_ = false;
    Cursor group_first_{-1, 0};  // where the open group's first record is
    bool at_append_ = true;
    int32_t append_index_ = 0;
    uint32_t deleted_ = 0;
    uint32_t units_ = 0;  // unit starts in all pages

    bool registered_ = false;
    int32_t identity_ = -1;  // the chain's identity when made (a registered stream's key)
    uint32_t lead_first_ = 0;
    int32_t lead_second_ = 0;
};
