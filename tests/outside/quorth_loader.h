// Loads a build of the stand-in Unicode library with dlopen and binds its
// entry points by name, the way the client binding does, and supplies the
// memory and semaphore callbacks that count what the library does with them.
// Also holds the iconv reference conversions the tests compare against.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outside/unicode/quorth.h"

namespace quorth_test {

// The 23 names the binding takes from the library, in its order.
extern const char* const kEntryNames[23];

struct Library {
    explicit Library(const std::string& file_name);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return dl != nullptr; }
    void* sym(const char* name) const;

    void* dl = nullptr;
    decltype(&uniconv_HandleGet) HandleGet = nullptr;
    decltype(&uniconv_HandleGetU) HandleGetU = nullptr;
    decltype(&uniconv_HandleFree) HandleFree = nullptr;
    decltype(&uniconv_SetSubstituteChar) SetSubstituteChar = nullptr;
    decltype(&uniconv_SetDBCSSubstituteChar) SetDBCSSubstituteChar = nullptr;
    decltype(&uniconv_GetExpansionFactor) GetExpansionFactor = nullptr;
    decltype(&uniconv_unistrToS) unistrToS = nullptr;
    decltype(&uniconv_unistrFromS) unistrFromS = nullptr;
    decltype(&uniconv_unistreamToS) unistreamToS = nullptr;
    decltype(&uniconv_unistreamFromS) unistreamFromS = nullptr;
    decltype(&unistrcmp) strcmp16 = nullptr;
    decltype(&uniconv_CvtCacheClear) CvtCacheClear = nullptr;
    decltype(&unimem_RegisterCallbacks) MemRegister = nullptr;
    decltype(&unisem_RegisterCallbacks) SemRegister = nullptr;
    decltype(&universn_GetLibVersion) GetLibVersion = nullptr;
    decltype(&i18nuni_RequestSetDefaults) RequestSetDefaults = nullptr;
    decltype(&unisort_HandleGetById) SortGet = nullptr;
    decltype(&unisort_GroupSortkeyConstruct) SortKey = nullptr;
    decltype(&unisort_HandleFree) SortFree = nullptr;
    decltype(&unisem_Cleanup) SemCleanup = nullptr;
    decltype(&unictype_UTF16GetProperty) GetProperty = nullptr;
    decltype(&unictfrm_StrToLower) StrToLower = nullptr;
    decltype(&unictfrm_StrToUpper) StrToUpper = nullptr;
};

std::string lib_path(const std::string& file_name);

// Counting callbacks. Every block the library takes is remembered; a free or
// realloc of a block it never took is recorded as a stray.
struct MemoryCounts {
    size_t allocs = 0, reallocs = 0, frees = 0, strays = 0;
    size_t live = 0;
    long fail_after = -1;  // the allocation with this index (from 0) and later ones fail
};
MemoryCounts& memory();
void reset_memory();
void* count_alloc(size_t size);
void* count_realloc(void* block, size_t size);
void count_free(void* block);

struct SemCounts {
    size_t creates = 0, destroys = 0, locks = 0, unlocks = 0, live = 0;
    bool fail_create = false;
};
SemCounts& sems();
void reset_sems();
void* sem_create();
int sem_destroy(void* sem);
int sem_lock(void* sem);
int sem_unlock(void* sem);
int sem_trylock(void* sem);

// iconv reference: the whole text in one call. nullopt when iconv refuses it.
std::optional<std::u16string> iconv_to16(const char* charset, const std::string& bytes);
std::optional<std::string> iconv_from16(const char* charset, const std::u16string& text);
// Decoding that turns every byte iconv cannot start a character with into
// U+FFFD and goes on; *cut tells whether the text ended inside a character
// (which stops it unless cut_is_bad is set), *replaced counts the U+FFFDs.
std::u16string iconv_to16_lenient(const char* charset, const std::string& bytes, bool cut_is_bad,
                                  bool* cut, size_t* replaced);

std::u16string u16(const char16_t* s);

}  // namespace quorth_test
