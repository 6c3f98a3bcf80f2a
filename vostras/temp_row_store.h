// The row store of the paged temporary store: entries of any length packed
// into the pages of one chain (temp_page.h, pool 3) and addressed by
// position, which the caller links into chains of its own through each
// entry's link field. An entry goes beside its chain predecessor when it
// fits there, so following a chain touches few pages. Entries never move;
// an unlinked entry stays where it is, counted in the freed bytes.
//
// A page: a 16-bit used end (2 when new, 4096 when full), then the entries.
// An entry: its 8-byte value, its 8-byte link (page index, offset, two
// bytes of nothing), its 32-bit length, then the data; an entry that reaches
// the end of a page goes on at offset 2 of the chain's next page, header
// included. All little-endian.
//
// Failures of the pages below go to the store's fatal handler; when that
// returns, the call reports failure (0).
#pragma once
#include <cstdint>

#include "vostras/temp_page.h"

struct TempRowPosition {
    int32_t page_index = -1;
    uint16_t offset = 0xFFFF;

    bool isNull() const { return page_index == -1 && offset == 0xFFFF; }
    friend bool operator==(const TempRowPosition&, const TempRowPosition&) = default;
};
// Where a chain of the caller's ends.
constexpr TempRowPosition TEMP_ROW_NULL{-1, 0xFFFF};

// The caller's working record of one entry. Reading fills it; its data then
// points into the store's page buffer (valid until the store loads another
// page) or, for an entry that runs over pages, at a heap copy it owns.
struct TempRowEntry {
    uint64_t value = 0;  // the caller's, opaque to the store
    TempRowPosition link = TEMP_ROW_NULL;
    TempRowPosition position = TEMP_ROW_NULL;  // where the entry is, set by reads
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bool owns_data = false;

    TempRowEntry() = default;
    ~TempRowEntry() { releaseData(); }
    TempRowEntry(const TempRowEntry&) = delete;
    TempRowEntry& operator=(const TempRowEntry&) = delete;
    void releaseData();
};

class TempRowStore : public TempHeapObject {
public:
    // Over an open page store: the chain and its first page. When they
    // cannot be made (and the handler returned), the store is not ready and
    // every call fails.
    explicit TempRowStore(TempPageStore* store);
    // Frees the chain's pages; failures are reported, never raised.
    ~TempRowStore();
    TempRowStore(const TempRowStore&) = delete;
    TempRowStore& operator=(const TempRowStore&) = delete;
    // A new row store; null when it cannot be made (memory: handler 4).
    static TempRowStore* create(TempPageStore* store);
    bool ready() const { return chain_ != nullptr; }

    // Writes the entry's value, link, length and data at the end of the
    // store: 1 with its position, 0 on failure.
    [[nodiscard]] int appendEntry(const TempRowEntry& entry, TempRowPosition* position);
    // Beside the previous entry when the whole entry and 20 bytes more fit
    // on its page; else at the end, on a fresh page unless the last page
    // holds at most 256 bytes.
    [[nodiscard]] int appendRow(const TempRowEntry& entry, TempRowPosition* position, const TempRowPosition* previous);
    // 1 with the entry read; 0 for a position that holds no entry.
    [[nodiscard]] int readAt(TempRowPosition position, TempRowEntry* entry);
    // Takes the entry off the chain that starts at *head (the head moves on
    // when it is the entry): 1, or 0 when the chain does not hold it.
    int unlinkEntry(TempRowPosition position, TempRowPosition* head);
    // Takes the entry off its chain, its predecessor known (null or the null
    // position: the entry is the head, and *new_head gets its link).
    int unlinkAfter(const TempRowEntry& entry, const TempRowPosition* predecessor, TempRowPosition* new_head);
    // Writes the entry's value and link (and, when asked, its data) back at
    // its position. An entry keeps its length: 0 when it differs.
    [[nodiscard]] int rewriteAt(const TempRowEntry& entry, bool with_data);

    // Length + 20 of every entry unlinked.
    uint32_t freedBytes() const { return freed_; }
    int32_t pageCount() const { return chain_ != nullptr ? chain_->pageCount() : 0; }

private:
    struct Header {
        uint64_t value;
        TempRowPosition link;
        uint32_t length;
    };
    struct Cursor {
        int32_t index;
        uint32_t offset;
    };

    uint16_t usedEnd() const;
    void setUsedEnd(uint32_t end);
    // Loads the page, writing the buffer first when it changed.
    bool goTo(int32_t index);
    bool flush();
    bool startNewPage();
    // Loads the cursor's page; at a page's end, the next page (appending:
    // a new one) from offset 2.
    bool reach(Cursor* at, bool appending);
    // Bytes of count that fit before the page's end.
    static uint32_t span(const Cursor& at, uint32_t count);
    // Writes at the append end (a full page grows the chain) or over what
    // an entry already holds (a full page goes on to the next).
    bool put(Cursor* at, const void* bytes, uint32_t count, bool appending);
    bool get(Cursor* at, void* bytes, uint32_t count);
    // The entry's header, then the data unless it is null.
    bool putEntry(Cursor* at, const TempRowEntry& entry, const uint8_t* data, bool appending);
    // The header of the entry at the position; the cursor ends after it.
    bool readHeader(TempRowPosition position, Header* header, Cursor* after);
    bool appendAtEnd(const TempRowEntry& entry, const uint8_t* data, TempRowPosition* position,
                     bool fresh_unless_small);
    bool setLink(TempRowPosition position, TempRowPosition link);

    TempPageStore* store_;
    TempPageChain* chain_ = nullptr;
    int32_t append_index_ = 0;
    bool dirty_ = false;
    uint32_t freed_ = 0;
};
