// The page cache of the temporary store: the buffers in their five pools,
// the hash of cached pages, the temporary files behind them and the reports
// of their failures. Also the store's failure path shared by the layer.
#include <cerrno>
#include <cstring>
#include <new>

#include "utils/ut_message_ids.h"
#include "utils/unix/ut_sys.h"
#include "vostras/error_trap.h"
#include "vostras/temp_file.h"
#include "vostras/temp_page.h"
#include "vostras/tool_output.h"

// Keeps fixed-size pages in memory and moves them to temporary files only when their buffers are
// needed for other pages. A page number finds its buffer through the hash buckets; a miss on
// reading goes to the file and then caches the page, while a write only marks a buffer dirty. Each
// buffer is either on the free list or in exactly one hash chain and one pool list, and insert and
// releaseBuffer change these memberships together. When the free list is empty, takeBuffer evicts,
// and that is when dirty pages reach their files. A page's file must have been made by ensureFile
// by then, because the write path never creates one. Failures end in TempStoreFail, whose handler
// may not return, so state is put in order before it is called.
const uint8_t TEMP_POOL_PERCENTAGES[TEMP_POOL_COUNT] = {20, 30, 10, 20, 20};

namespace {

constexpr uint8_t kDirty = 0x01;
// Per buffer: the page and a 20-byte descriptor with two hash buckets; the
// pools' records come off the top.
constexpr size_t kBufferCost = TEMP_PAGE_SIZE + 28;
constexpr size_t kPoolsCost = TEMP_POOL_COUNT * 20;
// Keeps 2n within a 32-bit bucket index and the blocks' sizes sane; a cache
// that large fails its allocation long before.
constexpr int32_t kMaxBuffers = 1 << 24;
constexpr size_t kErrnoTextSize = 256;
constexpr size_t kFileNameSize = 4097;

}  // namespace

void TempStoreTrapFatal(int code) {
    if (IsErrorTrapActive()) RaiseErrorTrap(code);
}

// The failed mark is set first because the handler may leave by raising the error trap. During a
// teardown only the first code is kept: failures 3 and then 1 leave 3 in deferred.
void TempStoreFail(TempStoreCallbacks* callbacks, int code) {
    callbacks->failed = 1;
    if (callbacks->teardown > 0) {
        if (callbacks->deferred == 0) callbacks->deferred = code;
        return;
    }
    if (callbacks->fatal != nullptr) callbacks->fatal(code);
}

TempTeardown::TempTeardown(TempStoreCallbacks* callbacks)
    : callbacks_(callbacks), outer_deferred_(callbacks->deferred) {
    ++callbacks_->teardown;
    callbacks_->deferred = 0;
}

TempTeardown::~TempTeardown() {
    --callbacks_->teardown;
    // An enclosing destruction keeps its own first failure, or takes this
    // one's; the outermost leaves nothing behind.
    const int32_t inner = callbacks_->deferred;
    // For example, an inner teardown that recorded 3 inside an outer one that had recorded nothing
    // passes 3 outwards; had the outer one already recorded 4, the 4 stays. The code is gone once
    // the outermost object ends, so failure() has to be read before that.
    callbacks_->deferred = outer_deferred_ != 0 ? outer_deferred_ : (callbacks_->teardown > 0 ? inner : 0);
}

// ---- Creation and destruction --------------------------------------------------------------------

TempPageCache::TempPageCache(TempStoreCallbacks* callbacks, const char* prefix)
    : callbacks_(callbacks), prefix_(prefix) {
    for (Slot& slot : slots_) slot = Slot{-1, nullptr};
}

int32_t TempPageCache::bufferCountFor(size_t cache_bytes) {
    if (cache_bytes == 0) cache_bytes = TEMP_DEFAULT_CACHE_BYTES;
    if (cache_bytes < TEMP_MIN_CACHE_BYTES) cache_bytes = TEMP_MIN_CACHE_BYTES;
    // The default of 524,288 bytes gives (524,288 - 100) / 4124 = 127 buffers, and the minimum of
    // 8192 gives 1. The minimum also keeps the subtraction from wrapping and the count from being
    // 0, which lookup's modulo and the initial free list depend on.
    const size_t n = (cache_bytes - kPoolsCost) / kBufferCost;
    return n > (size_t)kMaxBuffers ? kMaxBuffers : (int32_t)n;
}

TempPageCache* TempPageCache::create(TempStoreCallbacks* callbacks, const uint8_t* percentages, size_t cache_bytes,
                                     const char* prefix) {
    // The class's operator new is noexcept, so when it returns null the constructor is skipped and
    // the null reaches the test below.
    TempPageCache* cache = new TempPageCache(callbacks, prefix);
    if (cache == nullptr) return nullptr;
    const int32_t n = bufferCountFor(cache_bytes);
    cache->count_ = n;
    cache->buffers_ = static_cast<uint8_t*>(ut_try_alloc((size_t)n * TEMP_PAGE_SIZE));
    cache->descriptors_ = static_cast<Descriptor*>(ut_try_alloc((size_t)n * sizeof(Descriptor)));
    cache->pools_ = static_cast<PoolRecord*>(ut_try_alloc(TEMP_POOL_COUNT * sizeof(PoolRecord)));
    cache->buckets_ = static_cast<int32_t*>(ut_try_alloc((size_t)n * 2 * sizeof(int32_t)));
    if (cache->buffers_ == nullptr || cache->descriptors_ == nullptr || cache->pools_ == nullptr ||
        cache->buckets_ == nullptr) {
        destroy(cache);
        return nullptr;
    }
    for (int32_t i = 0; i < 2 * n; ++i) cache->buckets_[i] = -1;
    // Free buffers form a list through their own first four bytes, ending in -1, so the free list
    // needs no storage beyond its head.
    for (int32_t b = 0; b < n; ++b) {
        cache->descriptors_[b] = Descriptor{-1, -1, -1, -1, 0, 0};
        const int32_t next = b + 1 < n ? b + 1 : -1;
        memcpy(cache->bufferOf(b), &next, sizeof next);
    }
    cache->free_head_ = 0;
    // With 127 buffers and shares of 20, 30, 10, 20 and 20 percent the quotas are 25, 38, 12 and
    // 25, and the last pool gets 127 - 100 = 27. The quotas thus add up to the buffer count
    // exactly, which the choice of a victim in takeBuffer relies on.
    int32_t given = 0;
    for (int p = 0; p < TEMP_POOL_COUNT; ++p) {
        // The last pool takes what the others' rounding left.
        const int32_t quota = p + 1 < TEMP_POOL_COUNT ? (int32_t)((int64_t)percentages[p] * n / 100) : n - given;
        given += quota;
        cache->pools_[p] = PoolRecord{quota, 0, -1, -1};
    }
    return cache;
}

void TempPageCache::destroy(TempPageCache* cache) {
    if (cache == nullptr) return;
    ut_free(cache->buffers_);
    ut_free(cache->descriptors_);
    ut_free(cache->pools_);
    ut_free(cache->buckets_);
    // Every slot, not only up to the first empty one: a file made out of
    // order must not outlive the store either.
    for (Slot& slot : cache->slots_) {
        if (slot.name == nullptr) continue;
        (void)ut_close(slot.fd);
        (void)ut_unlink(slot.name);
        ut_free(slot.name);
        slot = Slot{-1, nullptr};
    }
    delete cache;
}

// ---- The buffers -----------------------------------------------------------------------------------

int32_t TempPageCache::lookup(int32_t page) const {
    // A negative page would give a negative remainder and index before the buckets.
    if (page < 0) return -1;
    for (int32_t b = buckets_[page % (2 * count_)]; b != -1; b = descriptors_[b].hash_next) {
        if (descriptors_[b].page == page) return b;
    }
    return -1;
}

// These ranges keep the slot index and the pool index inside their arrays, so reads and writes
// pass through here before touching either.
bool TempPageCache::validPage(int32_t page, int pool) {
    if (page >= 0 && page < TEMP_PAGE_LIMIT && pool >= 0 && pool < TEMP_POOL_COUNT) return true;
    TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
    return false;
}

// The buffer must be in use: the walk along its hash chain has no end test and relies on finding
// it. Writing comes before any unlinking, so a failed write, or a handler that does not return,
// leaves the page cached, dirty and fully linked.
bool TempPageCache::releaseBuffer(int32_t b) {
    Descriptor& d = descriptors_[b];
    if ((d.flags & kDirty) != 0) {
        if (!writeToFile(bufferOf(b), d.page)) return false;
        d.flags &= static_cast<uint8_t>(~kDirty);
    }
    // Walking the links rather than the buffers lets the same assignment unlink the first entry of
    // a bucket and a later one.
    int32_t* link = &buckets_[d.page % (2 * count_)];
    while (*link != b) link = &descriptors_[*link].hash_next;
    *link = d.hash_next;

    PoolRecord& pool = pools_[d.pool];
    if (d.previous != -1) descriptors_[d.previous].next = d.next;
    else pool.head = d.next;
    if (d.next != -1) descriptors_[d.next].previous = d.previous;
    else pool.tail = d.previous;
    --pool.count;

    d = Descriptor{-1, -1, -1, -1, 0, 0};
    // This overwrites the start of the page, so the contents are lost from here on.
    memcpy(bufferOf(b), &free_head_, sizeof free_head_);
    free_head_ = b;
    return true;
}

int32_t TempPageCache::takeBuffer() {
    if (free_head_ == -1) {
        // The pool furthest over its quota gives up its oldest buffer; with
        // none over, pool 0, which has no user of its own.
        int victim = 0;
        int32_t most = 0;
        for (int p = 0; p < TEMP_POOL_COUNT; ++p) {
            // A quota is no hard limit: a pool may grow past it while free buffers last. With
            // quotas 25, 38, 12, 25, 27 and counts 0, 60, 40, 0, 27 the excesses of pools 1 and 2
            // are 22 and 28, so pool 2 gives up a buffer although pool 1 is larger. On a tie the
            // lower pool is taken.
            const int32_t excess = pools_[p].count - pools_[p].quota;
            if (excess > most) {
                most = excess;
                victim = p;
            }
        }
        const int32_t head = pools_[victim].head;
        // With a single buffer the quotas are 0, 0, 0, 0, 1. Once pool 4 holds it no pool is over,
        // pool 0 is empty, and the caller has to do without a buffer.
        if (head == -1 || !releaseBuffer(head)) return -1;
    }
    const int32_t b = free_head_;
    memcpy(&free_head_, bufferOf(b), sizeof free_head_);
    return b;
}

// The buffer must be off the free list and the page not yet cached, or a second copy would hide
// the first in the hash chain. The descriptor takes the old tail and the old bucket head before
// either is replaced.
void TempPageCache::insert(int32_t b, const void* data, int32_t page, int pool, bool dirty) {
    memcpy(bufferOf(b), data, TEMP_PAGE_SIZE);
    Descriptor& d = descriptors_[b];
    PoolRecord& record = pools_[pool];
    int32_t& bucket = buckets_[page % (2 * count_)];
    d = Descriptor{record.tail, -1, page, bucket, static_cast<uint8_t>(pool), dirty ? kDirty : uint8_t{0}};
    bucket = b;
    if (record.tail != -1) descriptors_[record.tail].next = b;
    else record.head = b;
    record.tail = b;
    ++record.count;
}

bool TempPageCache::writePage(const void* buffer, int32_t page, int pool) {
    if (!validPage(page, pool)) return false;
    int32_t b = lookup(page);
    if (b != -1) {
        // The old contents are replaced, never written; a clean release
        // cannot fail.
        descriptors_[b].flags &= static_cast<uint8_t>(~kDirty);
        (void)releaseBuffer(b);
    }
    // If the page was cached, its buffer now heads the free list and is taken back without an
    // eviction. The page goes in as the newest of the given pool, which may differ from its former
    // one.
    b = takeBuffer();
    if (b == -1) return writeToFile(buffer, page);
    insert(b, buffer, page, pool, true);
    return true;
}

bool TempPageCache::readPage(void* buffer, int32_t page, int pool) {
    if (!validPage(page, pool)) {
        memset(buffer, 0, TEMP_PAGE_SIZE);
        return false;
    }
    // A hit leaves the page's place and pool as they were, so eviction follows the order of
    // insertion, not of use.
    int32_t b = lookup(page);
    if (b != -1) {
        memcpy(buffer, bufferOf(b), TEMP_PAGE_SIZE);
        return true;
    }
    if (!readFromFile(buffer, page)) {
        memset(buffer, 0, TEMP_PAGE_SIZE);
        return false;
    }
    b = takeBuffer();
    // The caller already has the data, so lacking a buffer only means that the page stays
    // uncached.
    if (b != -1) insert(b, buffer, page, pool, false);
    return true;
}

bool TempPageCache::dropPage(int32_t page) {
    const int32_t b = lookup(page);
    if (b == -1) return false;
    // Clearing the flag first makes the release skip the file, so it succeeds even for a page
    // whose file does not exist.
    descriptors_[b].flags &= static_cast<uint8_t>(~kDirty);
    (void)releaseBuffer(b);
    return true;
}

// ---- Files -----------------------------------------------------------------------------------------

bool TempPageCache::ensureFile(int32_t page) {
    if (page < 0) {
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return false;
    }
    // Page 600,000 falls in slot 1, since each slot covers 524,288 pages; page 52,428,800 would
    // need slot 100 and is refused.
    const int32_t slot = page >> TEMP_FILE_PAGE_SHIFT;
    if (slot >= TEMP_FILE_SLOTS) {
        ToolMessageById(callbacks_->catalog, callbacks_->error, TOOL_MSG_TEMP_TOO_MANY_FILES, TEMP_FILE_SLOTS);
        TempStoreFail(callbacks_, TEMP_FATAL_FILE);
        return false;
    }
    if (slots_[slot].name != nullptr) return true;
    char* name = static_cast<char*>(ut_try_alloc(kFileNameSize));
    if (name == nullptr) {
        TempStoreFail(callbacks_, TEMP_FATAL_MEMORY);
        return false;
    }
    const int fd = TempFileCreate(name, kFileNameSize, prefix_, 0600);
    if (fd < 0) {
        ToolReportFileError(name, TOOL_FILE_CREATE, callbacks_->error, callbacks_->catalog);
        // The name is freed after the report that uses it but before the handler, which may not
        // return.
        ut_free(name);
        TempStoreFail(callbacks_, TEMP_FATAL_FILE);
        return false;
    }
    // The slot now owns the descriptor and the name until destroy; a non-null name is what marks a
    // slot as having a file.
    slots_[slot] = Slot{fd, name};
    return true;
}

// The error number comes in as an argument, so calls made here cannot change it. The message goes
// out before TempStoreFail, which may not return.
void TempPageCache::reportIoError(int32_t id, const char* file_name, int error) {
    char reason[kErrnoTextSize] = "";
    if (callbacks_->catalog != nullptr) ut_msg_errno_text(callbacks_->catalog, error, reason, sizeof reason);
    if (file_name != nullptr) ToolMessageById(callbacks_->catalog, callbacks_->error, id, file_name, reason);
    else ToolMessageById(callbacks_->catalog, callbacks_->error, id, reason);
    TempStoreFail(callbacks_, TEMP_FATAL_FILE);
}

bool TempPageCache::writeToFile(const void* data, int32_t page) {
    const Slot& slot = slots_[page >> TEMP_FILE_PAGE_SHIFT];
    if (slot.name == nullptr) {
        reportIoError(TOOL_MSG_TEMP_WRITE_NO_FILE, nullptr, EBADF);
        return false;
    }
    // The low 19 bits are the page's place within its file: page 600,000 becomes 75,712, at byte
    // 310,116,352.
    const int64_t offset = (int64_t)(page & ((1 << TEMP_FILE_PAGE_SHIFT) - 1)) * TEMP_PAGE_SIZE;
    if (TempFileWriteAt(slot.fd, data, TEMP_PAGE_SIZE, offset, nullptr)) return true;
    reportIoError(TOOL_MSG_TEMP_WRITE_FAILED, slot.name, errno);
    return false;
}

bool TempPageCache::readFromFile(void* buffer, int32_t page) {
    const Slot& slot = slots_[page >> TEMP_FILE_PAGE_SHIFT];
    if (slot.name == nullptr) {
        reportIoError(TOOL_MSG_TEMP_READ_FAILED, nullptr, EBADF);
        return false;
    }
    const int64_t offset = (int64_t)(page & ((1 << TEMP_FILE_PAGE_SHIFT) - 1)) * TEMP_PAGE_SIZE;
    const ssize_t n = TempFileReadAt(slot.fd, buffer, TEMP_PAGE_SIZE, offset);
    // Only a whole page counts. A short count sets no errno, so EIO stands in for it below.
    if (n == TEMP_PAGE_SIZE) return true;
    // A page that ends short of the file's end was never written there.
    reportIoError(TOOL_MSG_TEMP_READ_FAILED, nullptr, n < 0 ? errno : EIO);
    return false;
}

// ---- What tests look at ------------------------------------------------------------------------------

int32_t TempPageCache::poolQuota(int pool) const {
    return pool >= 0 && pool < TEMP_POOL_COUNT ? pools_[pool].quota : 0;
}

int32_t TempPageCache::poolCount(int pool) const {
    return pool >= 0 && pool < TEMP_POOL_COUNT ? pools_[pool].count : 0;
}

int TempPageCache::fileCount() const {
    int n = 0;
    // The whole table is scanned because files can be made out of order, leaving empty slots
    // before used ones.
    for (const Slot& slot : slots_) n += slot.name != nullptr ? 1 : 0;
    return n;
}

const char* TempPageCache::fileName(int slot) const {
    return slot >= 0 && slot < TEMP_FILE_SLOTS ? slots_[slot].name : nullptr;
}

int TempPageCache::fileDescriptor(int slot) const {
    return slot >= 0 && slot < TEMP_FILE_SLOTS ? slots_[slot].fd : -1;
}

bool TempPageCache::isDirty(int32_t page) const {
    const int32_t b = lookup(page);
    // A page that is not cached counts as not dirty.
    return b != -1 && (descriptors_[b].flags & kDirty) != 0;
}
