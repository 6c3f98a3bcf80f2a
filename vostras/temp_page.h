// The page layer of the paged temporary store: 4096-byte pages numbered
// densely from 0, kept in up to 100 temporary files (524,288 pages each)
// behind a write-back cache split into five first-in first-out pools; a
// free-page stack that hands freed pages out again before new numbers are
// made; and page chains, each user's ordered sequence of pages, whose page
// numbers sit in lists of index pages. The record streams and the row store
// (temp_row_store.h) are built on the chains.
//
// Failures go to the store's fatal handler (TempStoreCallbacks): 1 a store
// operation failed, 3 a temporary file failed (after its message went to the
// error callback), 4 out of memory. The tools' handler raises the error trap
// (error_trap.h) and so never returns while a trap is active; without one it
// returns and the failed call reports failure to its caller, having left
// nothing half-linked. Either way the store is then only fit to be
// destroyed, and destroying it never fails: destruction reports what goes
// wrong and does not call the handler, so it is safe in cleanup code and
// after a raised trap, and it frees all memory whatever state the store was
// left in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_alloc.h"
#include "utils/ut_msg.h"
#include "vostra9.h"

constexpr int32_t TEMP_PAGE_SIZE = 4096;
constexpr int TEMP_POOL_COUNT = 5;
constexpr int TEMP_FILE_SLOTS = 100;
constexpr int TEMP_FILE_PAGE_SHIFT = 19;  // 524,288 pages a file
// The first page number no file can hold.
constexpr int32_t TEMP_PAGE_LIMIT = TEMP_FILE_SLOTS << TEMP_FILE_PAGE_SHIFT;
constexpr size_t TEMP_DEFAULT_CACHE_BYTES = 0x80000;
constexpr size_t TEMP_MIN_CACHE_BYTES = 8192;

// The pools and their users; a user passes its pool with every read and
// write.
enum TempPool : int {
    TEMP_POOL_NONE = 0,
    TEMP_POOL_STREAMS = 1,
    TEMP_POOL_REGISTERED = 2,  // registered streams and single pages
    TEMP_POOL_ROWS = 3,
    TEMP_POOL_INDEX = 4,  // index pages of the page lists
};
// Each pool's share of the buffers in percent, pools 0 to 4.
extern const uint8_t TEMP_POOL_PERCENTAGES[TEMP_POOL_COUNT];

// Codes of the fatal handler.
enum TempFatalCode : int {
    TEMP_FATAL_FAILED = 1,
    TEMP_FATAL_FILE = 3,
    TEMP_FATAL_MEMORY = 4,
};
using TempFatalHandler = void (*)(int code);
// The tools' handler: raises the error trap with the code when a trap is
// active, else returns.
void TempStoreTrapFatal(int code);

// What the store reports to and the state it keeps about failures. The
// record streams build it when they open a store; it outlives the store.
struct TempStoreCallbacks {
    ToolMessageCallback message = nullptr;  // the I/O hook's open (record streams)
    ToolMessageCallback error = nullptr;    // failures and the page-balance warning
    ToolMessageCallback info = nullptr;     // the statistics
    TempFatalHandler fatal = nullptr;
    int32_t statistics = 0;  // non-zero: the page store reports its counts when destroyed
    UTMsgCatalog* catalog = nullptr;

    // Kept by the store. failed: a failure happened; destruction then frees
    // memory without touching pages. teardown: depth of destruction under
    // way, during which failures are only recorded, the first in deferred.
    int32_t failed = 0;
    int32_t teardown = 0;
    int32_t deferred = 0;
};
// Records a failure and calls the fatal handler with the code, unless a
// destruction is under way.
void TempStoreFail(TempStoreCallbacks* callbacks, int code);

// Objects of this layer come from the guarded allocation and are null when
// memory is short (the caller calls the handler with 4).
struct TempHeapObject {
    static void* operator new(size_t size) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) { ut_free(block); }
};

struct TempPageStats {
    uint32_t allocated = 0;
    uint32_t released = 0;
    uint32_t in_use = 0;
    uint32_t peak = 0;
};

// The page cache: n = (cache bytes - 100) / 4124 buffers, each page plus 28
// bytes of bookkeeping, and the temporary files behind them.
class TempPageCache : public TempHeapObject {
public:
    // Null when any of its blocks cannot be allocated. A cache size of 0 is
    // TEMP_DEFAULT_CACHE_BYTES, one below TEMP_MIN_CACHE_BYTES is raised to
    // it. The prefix of the file names (null: the default) is not copied.
    static TempPageCache* create(TempStoreCallbacks* callbacks, const uint8_t* percentages, size_t cache_bytes,
                                 const char* prefix);
    // Closes and deletes the temporary files and frees the cache. The cached
    // pages are not written: nothing can read those files again.
    static void destroy(TempPageCache* cache);
    static int32_t bufferCountFor(size_t cache_bytes);

    // Copies the page into the buffer: from the cache, else from its file
    // (then cached clean in the pool). False (buffer zeroed) on failure.
    [[nodiscard]] bool readPage(void* buffer, int32_t page, int pool);
    // Stores the page as dirty, or straight into its file when no buffer
    // can be had.
    [[nodiscard]] bool writePage(const void* buffer, int32_t page, int pool);
    // Forgets the cached page without writing it: true when it was cached.
    bool dropPage(int32_t page);
    // Makes the file that will hold the page, unless it exists.
    [[nodiscard]] bool ensureFile(int32_t page);

    int32_t bufferCount() const { return count_; }
    int32_t poolQuota(int pool) const;
    int32_t poolCount(int pool) const;
    // Slots with a file, in slot order, and a slot's name and descriptor
    // (null and -1 for an empty slot).
    int fileCount() const;
    const char* fileName(int slot) const;
    int fileDescriptor(int slot) const;
    bool holds(int32_t page) const { return lookup(page) >= 0; }
    bool isDirty(int32_t page) const;

private:
    struct Slot {
        int fd;
        char* name;
    };
    struct Descriptor {
        int32_t previous;  // in the pool's list, towards the head (oldest)
        int32_t next;
        int32_t page;
        int32_t hash_next;
        uint8_t pool;
        uint8_t flags;
    };
    struct PoolRecord {
        int32_t quota;
        int32_t count;
        int32_t tail;  // newest
        int32_t head;  // oldest
    };

    TempPageCache(TempStoreCallbacks* callbacks, const char* prefix);

    int32_t lookup(int32_t page) const;
    uint8_t* bufferOf(int32_t b) const { return buffers_ + (size_t)b * TEMP_PAGE_SIZE; }
    bool validPage(int32_t page, int pool);
    // Writes a dirty buffer to its file and gives it back to the free list;
    // false (and still cached) when the write failed.
    bool releaseBuffer(int32_t b);
    // A free buffer, evicting the head of the victim pool when none is
    // free; -1 when none can be had.
    int32_t takeBuffer();
    void insert(int32_t b, const void* data, int32_t page, int pool, bool dirty);
    bool writeToFile(const void* data, int32_t page);
    bool readFromFile(void* buffer, int32_t page);
    void reportIoError(int32_t id, const char* file_name, int error);

    TempStoreCallbacks* callbacks_;
    const char* prefix_;
    Slot slots_[TEMP_FILE_SLOTS];
    int32_t count_ = 0;
    uint8_t* buffers_ = nullptr;
    Descriptor* descriptors_ = nullptr;
    PoolRecord* pools_ = nullptr;
    int32_t* buckets_ = nullptr;  // 2n heads of hash chains
    int32_t free_head_ = -1;      // linked through the first word of each free buffer
};

class TempPageStore;

// An ordered list of page numbers in index pages of 1019 entries, one held
// in memory at a time. An ordinary list holds a chain's pages; the free-page
// stack holds the free pages, and its index pages are free pages put to
// work: a page freed onto a full stack becomes its next index page, and an
// emptied index page is the next page the stack hands out. So the stack
// never needs a page from itself to grow.
class TempPageList : public TempHeapObject {
public:
    enum Kind : int { ORDINARY = 1, FREE_STACK = 2 };
    static constexpr int32_t ENTRIES = 1019;

    // The list with its first index page taken from the store; null on
    // failure (the handler has been called).
    static TempPageList* init(TempStoreCallbacks* callbacks, int kind, TempPageStore* store, TempPageCache* cache);
    // An ordinary list gives its pages back to the store first, unless the
    // store has failed; the stack counts its index pages released.
    static void destroy(TempPageList* list);

    [[nodiscard]] bool push(int32_t page);
    int32_t pop();  // -1 when empty
    int32_t top();  // -1 when empty; moves to the last index page
    int32_t count() const { return total_; }
    int32_t pageAt(int32_t index);  // -1 outside the list
    // Pops every entry and frees its page to the store.
    void releaseAll();
    // Moves back to the first index page: its number.
    int32_t rewind();

    int32_t firstPage() const { return first_; }
    int32_t indexPages() const { return index_pages_; }

private:
    TempPageList(TempStoreCallbacks* callbacks, int kind, TempPageStore* store, TempPageCache* cache);
    bool toLast();
    bool moveNext() { return moveTo(next_); }
    bool movePrevious() { return moveTo(previous_); }
    bool moveTo(int32_t page);
    bool writeIfDirty();
    // Links a fresh index page after the current one and makes it current.
    bool startIndexPage(int32_t page);

    TempStoreCallbacks* callbacks_;
    TempPageStore* store_;
    TempPageCache* cache_;
    int kind_;
    bool dirty_ = false;
    int32_t first_ = -1;
    int32_t index_pages_ = 0;
    int32_t total_ = 0;
    // The index page in memory (its file form: temp_page_list.cpp).
    int32_t previous_ = -1;
    int32_t self_ = -1;
    int32_t next_ = -1;
    int32_t before_ = 0;  // entries in all earlier index pages
    int32_t count_ = 0;
    int32_t entries_[ENTRIES];
};

// One user's sequence of data pages and a page buffer. The user fills the
// buffer and writes it back as the current page (writeCurrent).
class TempPageChain : public TempHeapObject {
public:
    // Allocates a page, appends it and makes it current; the buffer keeps
    // what it held (the user sets up the new page).
    [[nodiscard]] bool appendNewPage();
    // Frees the last page; the new last page becomes current and is read
    // into the buffer. False when the chain was empty.
    [[nodiscard]] bool dropLastPage();
    // Reads the page at an index into the buffer and makes it current;
    // false beyond the chain.
    [[nodiscard]] bool seek(int32_t index);
    // Seeks to the last page when there are two or more.
    [[nodiscard]] bool seekLast();
    int32_t pageCount() const;
    // Moves the page list back to its first index page: its number.
    int32_t rewindList();
    // Frees every page and starts again with one new page.
    [[nodiscard]] bool reset();
    // Frees every page but the first, which becomes current without being
    // read: the buffer's contents are the caller's to write anew.
    [[nodiscard]] bool keepFirstOnly();
    // Writes the buffer as the current page, dirty, in the chain's pool.
    [[nodiscard]] bool writeCurrent();

    uint8_t* buffer() { return buffer_; }
    int32_t currentPage() const { return page_; }
    int32_t currentIndex() const { return index_; }
    int pool() const { return pool_; }
    // The number of the list's first index page, the chain's identity (it
    // changes with reset).
    int32_t identity() const;

private:
    friend class TempPageStore;
    TempPageChain(TempPageStore* store, int pool);

    TempPageStore* store_;
    TempPageList* list_ = nullptr;
    int32_t page_ = -1;
    int32_t index_ = -1;
    int pool_;
    alignas(8) uint8_t buffer_[TEMP_PAGE_SIZE];
};

// The page store: the cache, the free-page stack, the page counter and the
// statistics.
class TempPageStore : public TempHeapObject {
public:
    // Null on failure: the cache could not be made (handler 1), memory was
    // short (4) or the first file could not be made (3).
    static TempPageStore* init(TempStoreCallbacks* callbacks, size_t cache_bytes, const char* prefix);
    // Destroys the free-page stack and the cache, then reports the
    // statistics when asked: 8018 to 8023 to the information callback, 8024
    // to the error callback when pages were not all released. Chains must
    // have been destroyed first.
    static void destroy(TempPageStore* store);

    // A page from the free-page stack, else a new number: -1 on failure.
    int32_t allocatePage();
    void freePage(int32_t page);
    // A chain in the pool with one page, current; null on failure.
    TempPageChain* createChain(int pool);
    // Gives the chain's pages back and frees it; a failure on the way is
    // passed to the handler once the chain is gone.
    void destroyChain(TempPageChain* chain);
    // The same without the handler, for cleanup code: the first failure's
    // code, or 0.
    int discardChain(TempPageChain* chain);

    TempStoreCallbacks* callbacks() const { return callbacks_; }
    TempPageCache* cache() const { return cache_; }
    TempPageList* freeStack() const { return free_stack_; }
    const TempPageStats& stats() const { return stats_; }
    // Page numbers made so far (the next new number).
    int32_t pagesCreated() const { return counter_; }

private:
    friend class TempPageList;
    explicit TempPageStore(TempStoreCallbacks* callbacks) : callbacks_(callbacks) {}
    void countTaken();
    void countGiven();

    TempStoreCallbacks* callbacks_;
    TempPageStats stats_;
    TempPageCache* cache_ = nullptr;
    TempPageList* free_stack_ = nullptr;
    int32_t counter_ = 0;
};

// Destruction under way for the callbacks' store: while it lives, failures
// are recorded instead of reaching the handler.
class TempTeardown {
public:
    explicit TempTeardown(TempStoreCallbacks* callbacks);
    ~TempTeardown();
    TempTeardown(const TempTeardown&) = delete;
    TempTeardown& operator=(const TempTeardown&) = delete;
    // The first failure recorded while this one lived, or 0.
    int failure() const { return callbacks_->deferred; }

private:
    TempStoreCallbacks* callbacks_;
    int32_t outer_deferred_;
};
