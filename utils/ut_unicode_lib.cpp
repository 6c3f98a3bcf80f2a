// Loading and unloading the Unicode conversion library, and the callbacks it
// takes its memory and locks through. The semaphore blocks are recorded
// process-wide so that the release can give back whatever the library did
// not destroy itself.
#include "utils/ut_unicode_lib.h"

#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_base.h"
#include "utils/ut_dl.h"
#include "utils/ut_in_place.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"

const char ut_unicode_library_name[] = "libquorth9.so";

const char* const ut_unicode_entry_names[UT_UNICODE_ENTRY_COUNT] = {
    "uniconv_HandleGet",
    "uniconv_HandleGetU",
    "uniconv_HandleFree",
    "uniconv_SetSubstituteChar",
    "uniconv_SetDBCSSubstituteChar",
    "uniconv_GetExpansionFactor",
    "uniconv_unistrToS",
    "uniconv_unistrFromS",
    "uniconv_unistreamToS",
    "uniconv_unistreamFromS",
    "unistrcmp",
    "uniconv_CvtCacheClear",
    "unimem_RegisterCallbacks",
    "unisem_RegisterCallbacks",
    "universn_GetLibVersion",
    "i18nuni_RequestSetDefaults",
    "unisort_HandleGetById",
    "unisort_GroupSortkeyConstruct",
    "unisort_HandleFree",
    "unisem_Cleanup",
    "unictype_UTF16GetProperty",
    "unictfrm_StrToLower",
    "unictfrm_StrToUpper",
};

namespace {

template <typename Fn>
void set_entry(Fn& slot, void* symbol) {
    slot = reinterpret_cast<Fn>(symbol);
}

// Stores one looked-up symbol (NULL clears the slot), by index in the order of
// ut_unicode_entry_names.
void store(ut_unicode_binding* b, int index, void* s) {
    switch (index) {
    case 0: set_entry(b->HandleGet, s); break;
    case 1: set_entry(b->HandleGetU, s); break;
    case 2: set_entry(b->HandleFree, s); break;
    case 3: set_entry(b->SetSubstituteChar, s); break;
    case 4: set_entry(b->SetDBCSSubstituteChar, s); break;
    case 5: set_entry(b->GetExpansionFactor, s); break;
    case 6: set_entry(b->unistrToS, s); break;
    case 7: set_entry(b->unistrFromS, s); break;
    case 8: set_entry(b->unistreamToS, s); break;
    case 9: set_entry(b->unistreamFromS, s); break;
    case 10: set_entry(b->unistrcmp, s); break;
    case 11: set_entry(b->CvtCacheClear, s); break;
    case 12: set_entry(b->MemRegister, s); break;
    case 13: set_entry(b->SemRegister, s); break;
    case 14: set_entry(b->GetLibVersion, s); break;
    case 15: set_entry(b->RequestSetDefaults, s); break;
    case 16: set_entry(b->SortGetById, s); break;
    case 17: set_entry(b->SortKey, s); break;
    case 18: set_entry(b->SortFree, s); break;
    case 19: set_entry(b->SemCleanup, s); break;
    case 20: set_entry(b->GetProperty, s); break;
    case 21: set_entry(b->StrToLower, s); break;
    case 22: set_entry(b->StrToUpper, s); break;
    default: break;
    }
}

void clear_entries(ut_unicode_binding* b) {
    for (int i = 0; i < UT_UNICODE_ENTRY_COUNT; ++i) store(b, i, nullptr);
}

// A semaphore block: the library only needs a distinct non-NULL pointer. The
// record has no fixed limit, so every block the library leaves behind is
// freed at the release.
struct SemBlock : public c_utils_link {
    uint8_t bytes[2] = {0, 0};
};

// Never destroyed: the driver's and the libraries' unload releases the
// binding after exit() has run the C++ destructors, and must still find the
// blocks linked here.
c_utils_link& sem_record() {
    static UTInPlace<c_utils_link> head{std::in_place};
    return *head;
}

size_t g_sem_blocks = 0;

SemBlock* sem_block_of(void* sem) {
    c_utils_link& head = sem_record();
    for (c_utils_link* l = head.next; l != &head; l = l->next) {
        SemBlock* block = static_cast<SemBlock*>(l);
        if (static_cast<void*>(block->bytes) == sem) return block;
    }
    return nullptr;
}

void free_sem_block(SemBlock* block) {
    block->~SemBlock();  // unlinks it
    ut_free(block);
    --g_sem_blocks;
}

}  // namespace

void* ut_unicode_sem_create() {
    void* memory = ut_try_alloc(sizeof(SemBlock));
    if (memory == nullptr) return nullptr;
    SemBlock* block = new (memory) SemBlock;
    block->linkBefore(&sem_record());
    ++g_sem_blocks;
    return block->bytes;
}

int ut_unicode_sem_destroy(void* sem) {
    // A pointer that is not one of ours is left alone.
    SemBlock* block = sem_block_of(sem);
    if (block != nullptr) free_sem_block(block);
    return 1;
}

int ut_unicode_sem_noop(void*) { return 1; }

size_t ut_unicode_sem_blocks() { return g_sem_blocks; }

int ut_unicode_ensure(ut_unicode_binding* binding) {
    if (binding == nullptr) return 0;
    if (binding->library != nullptr) return 1;
    if (binding->failed) return 0;
    ut_unicode_bind(binding);
    return binding->library != nullptr ? 1 : 0;
}

void ut_unicode_bind(ut_unicode_binding* binding) {
    if (binding == nullptr || binding->library != nullptr) return;
    char path[UT_PATH_SIZE + 1];
    void* library = nullptr;
    const size_t len = ut_find_product_file(ut_unicode_library_name, path, sizeof path, UT_FIND_LIBRARY);
    if (len > 0 && len < sizeof path) library = ut_dl_open(path);
    if (library == nullptr) library = ut_dl_open(ut_unicode_library_name);
    if (library == nullptr) {
        binding->failed = 1;
        return;
    }
    for (int i = 0; i < UT_UNICODE_ENTRY_COUNT; ++i) {
        void* symbol = ut_dl_sym(library, ut_unicode_entry_names[i]);
        if (symbol == nullptr) {
            clear_entries(binding);
            ut_dl_close(library);
            binding->failed = 1;
            return;
        }
        store(binding, i, symbol);
    }
    binding->library = library;
    (void)binding->MemRegister(ut_alloc, ut_realloc, ut_free);
    (void)binding->SemRegister(ut_unicode_sem_create, ut_unicode_sem_destroy, ut_unicode_sem_noop,
                               ut_unicode_sem_noop, ut_unicode_sem_noop);
}

void ut_unicode_release(ut_unicode_binding* binding) {
    if (binding == nullptr) return;
    if (binding->library != nullptr) {
        (void)binding->CvtCacheClear();
        (void)binding->SemCleanup();
        clear_entries(binding);
        ut_dl_close(binding->library);
        binding->library = nullptr;
    }
    c_utils_link& head = sem_record();
    while (head.prev != &head) free_sem_block(static_cast<SemBlock*>(head.prev));
}
