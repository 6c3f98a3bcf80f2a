// Page lists of the temporary store: page numbers in a doubly linked row of
// index pages, 1019 entries each, read and written through the cache in the
// index pool. An index page on file, little-endian:
//   0 previous index page (-1 for the first)   4 this page's number
//   8 next index page (-1 for the last)       12 entries in all earlier pages
//  16 entries in this page (0..1019)          20 the entries, in list order
#include <memory>

#include "utils/ut_reader.h"
#include "vostras/temp_page.h"

namespace {

constexpr size_t kHeaderBytes = 20;
static_assert(kHeaderBytes + TempPageList::ENTRIES * 4 <= TEMP_PAGE_SIZE);

}  // namespace

TempPageList::TempPageList(TempStoreCallbacks* callbacks, int kind, TempPageStore* store, TempPageCache* cache)
    : callbacks_(callbacks), store_(store), cache_(cache), kind_(kind) {}

TempPageList* TempPageList::init(TempStoreCallbacks* callbacks, int kind, TempPageStore* store,
                                 TempPageCache* cache) {
    std::unique_ptr<TempPageList> list(new TempPageList(callbacks, kind, store, cache));
    if (list == nullptr) {
        TempStoreFail(callbacks, TEMP_FATAL_MEMORY);
        return nullptr;
    }
    const int32_t page = store->allocatePage();
    if (page < 0) return nullptr;
    list->first_ = list->self_ = page;
    list->index_pages_ = 1;
    list->dirty_ = true;
    return list.release();
}

void TempPageList::destroy(TempPageList* list) {
    if (list == nullptr) return;
    if (list->kind_ == FREE_STACK) {
        // Every index page the stack holds counts as released, so a store
        // whose users freed everything balances.
        for (int32_t i = 0; i < list->index_pages_; ++i) list->store_->countGiven();
    } else if (list->callbacks_->failed == 0) {
        list->releaseAll();
        if (list->callbacks_->failed == 0) list->store_->freePage(list->first_);
    }
    delete list;
}

// ---- Moving between index pages ---------------------------------------------------------------------

bool TempPageList::writeIfDirty() {
    if (!dirty_) return true;
    uint8_t image[TEMP_PAGE_SIZE] = {};
    ut_writer w(image, sizeof image);
    bool ok = w.i32le(previous_) && w.i32le(self_) && w.i32le(next_) && w.i32le(before_) && w.i32le(count_);
    for (int32_t i = 0; ok && i < count_; ++i) ok = w.i32le(entries_[i]);
    if (!ok || !cache_->writePage(image, self_, TEMP_POOL_INDEX)) return false;
    dirty_ = false;
    return true;
}

bool TempPageList::moveTo(int32_t page) {
    if (page < 0 || !writeIfDirty()) return false;
    uint8_t image[TEMP_PAGE_SIZE];
    if (!cache_->readPage(image, page, TEMP_POOL_INDEX)) return false;
    ut_reader r(image, sizeof image);
    int32_t previous = 0, self = 0, next = 0, before = 0, count = 0;
    bool ok = r.i32le(&previous) && r.i32le(&self) && r.i32le(&next) && r.i32le(&before) && r.i32le(&count);
    // The page is the store's own, but a list must never index past its
    // entries on the word of a page that is not what it should be.
    if (!ok || self != page || count < 0 || count > ENTRIES || before < 0) {
        TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
        return false;
    }
    for (int32_t i = 0; ok && i < count; ++i) ok = r.i32le(&entries_[i]);
    previous_ = previous;
    self_ = self;
    next_ = next;
    before_ = before;
    count_ = count;
    return ok;
}

bool TempPageList::toLast() {
    // A row of index pages is never longer than the pages counted.
    for (int32_t steps = 0; next_ != -1; ++steps) {
        if (steps >= index_pages_) {
            TempStoreFail(callbacks_, TEMP_FATAL_FAILED);
            return false;
        }
        if (!moveNext()) return false;
    }
    return true;
}

bool TempPageList::startIndexPage(int32_t page) {
    next_ = page;
    dirty_ = true;
    if (!writeIfDirty()) {
        next_ = -1;
        return false;
    }
    previous_ = self_;
    self_ = page;
    next_ = -1;
    before_ += count_;
    count_ = 0;
    dirty_ = true;
    ++index_pages_;
    return true;
}

// ---- Entries ---------------------------------------------------------------------------------------

bool TempPageList::push(int32_t page) {
    if (!toLast()) return false;
    if (count_ == ENTRIES) {
        if (kind_ == FREE_STACK) {
            // Taking a page from the store would pop this very stack; the
            // freed page serves as the index page instead, counted in use
            // like any index page.
            if (!startIndexPage(page)) return false;
            store_->countTaken();
            return true;
        }
        const int32_t fresh = store_->allocatePage();
        if (fresh < 0) return false;
        if (!startIndexPage(fresh)) {
            store_->freePage(fresh);
            return false;
        }
    }
    entries_[count_++] = page;
    ++total_;
    dirty_ = true;
    return true;
}

int32_t TempPageList::pop() {
    if (!toLast()) return -1;
    if (count_ == 0) {
        if (kind_ != FREE_STACK || previous_ == -1) return -1;
        // The stack's emptied index page is the free page handed out; it is
        // not written, its contents are over.
        const int32_t page = self_;
        dirty_ = false;
        if (!movePrevious()) return -1;
        next_ = -1;
        dirty_ = true;
        --index_pages_;
        store_->countGiven();
        return page;
    }
    const int32_t page = entries_[--count_];
    --total_;
    dirty_ = true;
    if (kind_ == ORDINARY && count_ == 0 && previous_ != -1) {
        const int32_t emptied = self_;
        dirty_ = false;  // freed below, never written
        if (movePrevious()) {
            next_ = -1;
            dirty_ = true;
            --index_pages_;
            store_->freePage(emptied);
        }
    }
    return page;
}

int32_t TempPageList::top() {
    if (!toLast()) return -1;
    return count_ > 0 ? entries_[count_ - 1] : -1;
}

int32_t TempPageList::pageAt(int32_t index) {
    if (index < 0 || index >= total_) return -1;
    int32_t steps = 0;
    while (index < before_) {
        if (previous_ == -1 || ++steps > index_pages_ || !movePrevious()) return -1;
    }
    while (index >= before_ + count_) {
        if (next_ == -1 || ++steps > index_pages_ || !moveNext()) return -1;
    }
    return entries_[index - before_];
}

void TempPageList::releaseAll() {
    for (int32_t left = total_; left > 0; --left) {
        const int32_t page = pop();
        if (page < 0) return;
        store_->freePage(page);
    }
}

int32_t TempPageList::rewind() {
    for (int32_t steps = 0; previous_ != -1; ++steps) {
        if (steps >= index_pages_ || !movePrevious()) return -1;
    }
    return self_;
}
