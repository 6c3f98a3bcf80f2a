// The page store of the temporary store (the cache, the free-page stack, the
// page counter and the statistics) and the page chains it hands out.
#include <memory>

#include "utils/ut_message_ids.h"
#include "vostras/temp_page.h"
#include "vostras/tool_output.h"

namespace {

// Half-built stores and chains are taken apart when their making ends
// early, also when the fatal handler raised the trap on the way.
struct StoreDiscard {
    void operator()(TempPageStore* store) const;
};

struct ChainDiscard {
    TempPageStore* store;
    void operator()(TempPageChain* chain) const { (void)store->discardChain(chain); }
};

// Frees a store without reporting statistics (the store never worked).
void discard_store(TempPageStore* store, TempPageList* free_stack, TempPageCache* cache) {
    // The guard takes the callbacks, not the store, so it can still be in force while the store
    // itself is deleted. It has to come before the first destroy call, since taking the stack and
    // the cache apart may fail.
    TempTeardown teardown(store->callbacks());
    TempPageList::destroy(free_stack);
    TempPageCache::destroy(cache);
    delete store;
}

void StoreDiscard::operator()(TempPageStore* store) const {
    discard_store(store, store->freeStack(), store->cache());
}

}  // namespace

// ---- The store -----------------------------------------------------------------------------------------

TempPageStore* TempPageStore::init(TempStoreCallbacks* callbacks, size_t cache_bytes, const char* prefix) {
    // A failure left over from earlier use of the same callbacks must not survive into this store:
    // TempPageList::destroy gives an ordinary list's pages back only while failed is 0.
    callbacks->failed = callbacks->teardown = callbacks->deferred = 0;
    std::unique_ptr<TempPageStore, StoreDiscard> store(new TempPageStore(callbacks));
    if (store == nullptr) {
        TempStoreFail(callbacks, TEMP_FATAL_MEMORY);
        return nullptr;
    }
    store->cache_ = TempPageCache::create(callbacks, TEMP_POOL_PERCENTAGES, cache_bytes, prefix);
    if (store->cache_ == nullptr) {
        // The half-built store is taken apart before the handler is called, because the handler
        // may not return.
        store.reset();
        TempStoreFail(callbacks, TEMP_FATAL_FAILED);
        return nullptr;
    }
    // The stack's first index page is the store's first page, 0.
    store->free_stack_ = TempPageList::init(callbacks, TempPageList::FREE_STACK, store.get(), store->cache_);
    if (store->free_stack_ == nullptr) return nullptr;
    return store.release();
}

void TempPageStore::destroy(TempPageStore* store) {
    if (store == nullptr) return;
    TempStoreCallbacks* callbacks = store->callbacks_;
    {
        TempTeardown teardown(callbacks);
        // The stack goes before the figures are copied, since its destroy adds its index pages to
        // released. A store that was opened and closed unused ends with 1 allocated and 1
        // released, both for page 0. Clearing the pointer keeps the destroyed stack out of reach
        // for the rest of the teardown.
        TempPageList::destroy(store->free_stack_);  // its index pages count as released
        store->free_stack_ = nullptr;
    }
    // The figures are copied because the store is deleted before they are reported.
    const TempPageStats stats = store->stats_;
    discard_store(store, nullptr, store->cache_);
    if (callbacks->statistics == 0) return;
    ToolMessageById(callbacks->catalog, callbacks->info, TOOL_MSG_TEMP_PAGES_ALLOCATED, stats.allocated);
    ToolMessageById(callbacks->catalog, callbacks->info, TOOL_MSG_TEMP_PAGES_RELEASED, stats.released);
    ToolMessageById(callbacks->catalog, callbacks->info, TOOL_MSG_TEMP_PAGES_IN_USE, stats.in_use);
    ToolMessageById(callbacks->catalog, callbacks->info, TOOL_MSG_TEMP_PAGES_PEAK, stats.peak);
    if (stats.allocated != stats.released) {
        const long long missing = (long long)stats.allocated - (long long)stats.released;
        ToolMessageById(callbacks->catalog, callbacks->error, TOOL_MSG_TEMP_PAGES_UNBALANCED, missing);
    }
}

void TempPageStore::countTaken() {
    ++stats_.allocated;
    ++stats_.in_use;
    if (stats_.in_use > stats_.peak) stats_.peak = stats_.in_use;
}

void TempPageStore::countGiven() {
    ++stats_.released;
    --stats_.in_use;
}

int32_t TempPageStore::allocatePage() {
    // Freed pages are used again before the file grows. While the stack itself is being made
    // free_stack_ is still null, so its index page comes from the counter.
    int32_t page = free_stack_ != nullptr ? free_stack_->pop() : -1;
    if (page < 0) {
        // The counter moves on only once the file has room for the page, so a failure here uses up
        // no page number.
        if (!cache_->ensureFile(counter_)) return -1;
        page = counter_++;
    }
    countTaken();
    return page;
}

void TempPageStore::freePage(int32_t page) {
    if (page < 0 || page >= counter_) {
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return;
    }
    // The release is counted before the push, which may count the same page as taken again. With
    // 1019 entries in the stack's last index page, the next freed page becomes an index page:
    // released and allocated both rise by 1 and in_use ends where it was.
    countGiven();
    // A freed page's contents are over: never written back.
    (void)cache_->dropPage(page);
    if (free_stack_ != nullptr) (void)free_stack_->push(page);
}

TempPageChain* TempPageStore::createChain(int pool) {
    if (pool < 0 || pool >= TEMP_POOL_COUNT) {
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return nullptr;
    }
    std::unique_ptr<TempPageChain, ChainDiscard> chain(new TempPageChain(this, pool), ChainDiscard{this});
    if (chain == nullptr) {
        TempStoreFail(callbacks_, TEMP_FATAL_MEMORY);
        return nullptr;
    }
    chain->list_ = TempPageList::init(callbacks_, TempPageList::ORDINARY, this, cache_);
    // From here an early return leaves the chain to ChainDiscard, which frees whatever list and
    // pages it already has.
    if (chain->list_ == nullptr || !chain->appendNewPage()) return nullptr;
    return chain.release();
}

void TempPageStore::destroyChain(TempPageChain* chain) {
    // The failure is raised only after the chain is gone, so a handler that does not return leaves
    // no chain behind.
    const int failure = discardChain(chain);
    if (failure != 0) TempStoreFail(callbacks_, failure);
}

int TempPageStore::discardChain(TempPageChain* chain) {
    if (chain == nullptr) return 0;
    TempTeardown teardown(callbacks_);
    TempPageList::destroy(chain->list_);
    delete chain;
    // The code is read while the guard is still alive and handed to the caller, who decides
    // whether to raise it or drop it.
    return teardown.failure();
}

// ---- Chains ----------------------------------------------------------------------------------------------

TempPageChain::TempPageChain(TempPageStore* store, int pool) : store_(store), pool_(pool) {}

int32_t TempPageChain::pageCount() const { return list_ != nullptr ? list_->count() : 0; }

int32_t TempPageChain::identity() const { return list_ != nullptr ? list_->firstPage() : -1; }

// Makes the new page current without reading it or touching the buffer. The caller must have
// written the former page first, and the buffer still shows that page's bytes until the caller
// fills it.
bool TempPageChain::appendNewPage() {
    if (list_ == nullptr) return false;
    const int32_t page = store_->allocatePage();
    if (page < 0) return false;
    if (!list_->push(page)) {
        // The list did not take the page, so nothing else would ever free it.
        store_->freePage(page);
        return false;
    }
    page_ = page;
    index_ = list_->count() - 1;
    return true;
}

bool TempPageChain::dropLastPage() {
    if (list_ == nullptr) return false;
    const int32_t page = list_->pop();
    if (page < 0) return false;
    store_->freePage(page);
    // The buffer belonged to a page that may just have been freed, so it is disowned before the
    // new last page is loaded. Dropping the only page succeeds and leaves no current page.
    page_ = index_ = -1;
    const int32_t count = list_->count();
    return count == 0 || seek(count - 1);
}

// Changes in the buffer are not written here; a caller that wants to keep them calls writeCurrent
// first. An index out of range fails before anything changes, so the current page stays loaded.
bool TempPageChain::seek(int32_t index) {
    if (list_ == nullptr) return false;
    const int32_t page = list_->pageAt(index);
    if (page < 0) return false;
    // Until the read succeeds the buffer holds no page.
    page_ = index_ = -1;
    if (!store_->cache()->readPage(buffer_, page, pool_)) return false;
    page_ = page;
    index_ = index;
    return true;
}

bool TempPageChain::seekLast() {
    const int32_t count = pageCount();
    return count < 2 || seek(count - 1);
}

int32_t TempPageChain::rewindList() { return list_ != nullptr ? list_->rewind() : -1; }

bool TempPageChain::reset() {
    // The list stays the chain's until it is gone, so a raise on the way
    // leaves it to the chain's destruction.
    TempPageList::destroy(list_);
    // destroy has deleted the list. If init fails now, a pointer left standing would be destroyed
    // a second time with the chain.
    list_ = nullptr;
    page_ = index_ = -1;
    list_ = TempPageList::init(store_->callbacks(), TempPageList::ORDINARY, store_, store_->cache());
    return list_ != nullptr && appendNewPage();
}

bool TempPageChain::keepFirstOnly() {
    if (list_ == nullptr || list_->count() == 0) return false;
    while (list_->count() > 1) {
        const int32_t page = list_->pop();
        if (page < 0) return false;
        store_->freePage(page);
    }
    // The first page becomes current without being read: the buffer keeps what it held, and the
    // next writeCurrent puts that on page index 0.
    page_ = index_ = -1;
    const int32_t first = list_->pageAt(0);
    if (first < 0) return false;
    page_ = first;
    index_ = 0;
    return true;
}

bool TempPageChain::writeCurrent() {
    // No page is current after a failed read or once the last page is dropped; the buffer then has
    // no place to go.
    if (page_ < 0) {
        TempStoreFail(store_->callbacks(), TEMP_FATAL_FAILED);
        return false;
    }
    return store_->cache()->writePage(buffer_, page_, pool_);
}
