// The binding of the outside Unicode conversion library "libquorth9.so": the
// 23 entry points taken from it by name, loading and unloading, and the
// memory and semaphore callbacks the library is given. A binding lives in a
// charset context (ut_charset_context.h), which opens converter handles with
// it; the converter (ut_charconv.h) and the sort contexts (ut_sortkey.h) are
// its users. A binding that failed once (library missing or incomplete) is
// not tried again, so every caller falls back at once.
#pragma once
#include <cstddef>
#include <cstdint>

// Opaque handles of the library.
struct ut_uni_conv;
struct ut_uni_sort;

// Results of the library that the system looks at.
constexpr int UT_UNI_OK = 1;
constexpr int UT_UNI_OUTPUT_FULL = -1327;   // stream call stopped early: done, go on
constexpr int UT_UNI_SUBSTITUTED = -1328;   // done, characters were replaced
constexpr int UT_UNI_NO_CONVERTER = -1332;
constexpr int UT_UNI_INCOMPLETE = -1333;    // the source ends inside a character
constexpr int UT_UNI_FATAL = -1339;         // a failure that stops the work
constexpr int UT_UNI_MALFORMED = -1342;     // done, malformed UTF-16 was replaced

// Entry points the system binds but never calls.
using ut_uni_unused_fn = void (*)();

struct ut_unicode_binding {
    int (*HandleGet)(int32_t id, ut_uni_conv** handle);
    int (*HandleGetU)(int32_t id, const int32_t* options, const uint16_t* data_dir,
                      int32_t flags, ut_uni_conv** handle);
    int (*HandleFree)(ut_uni_conv* handle);
    ut_uni_unused_fn SetSubstituteChar;
    ut_uni_unused_fn SetDBCSSubstituteChar;
    ut_uni_unused_fn GetExpansionFactor;
    // Whole NUL-terminated texts; counts include the terminating NUL.
    int (*unistrToS)(ut_uni_conv* handle, char* out, size_t capacity, const uint16_t* source,
                     size_t* count);
    int (*unistrFromS)(ut_uni_conv* handle, uint16_t* out, size_t capacity, const char* source,
                       size_t* count);
    // Stream calls: stop at the first unit or byte they did not consume.
    int (*unistreamToS)(ut_uni_conv* handle, char* out, size_t capacity, const uint16_t* source,
                        const uint16_t** source_end, size_t* count);
    int (*unistreamFromS)(ut_uni_conv* handle, uint16_t* out, size_t capacity, const char* source,
                          const char** source_end, size_t* count);
    ut_uni_unused_fn unistrcmp;
    int (*CvtCacheClear)();
    int (*MemRegister)(void* (*alloc)(size_t), void* (*realloc)(void*, size_t),
                       void (*free)(void*));
    int (*SemRegister)(void* (*create)(), int (*destroy)(void*), int (*lock)(void*),
                       int (*unlock)(void*), int (*trylock)(void*));
    ut_uni_unused_fn GetLibVersion;
    ut_uni_unused_fn RequestSetDefaults;
    int (*SortGetById)(int32_t sort_id, const int32_t* options, const uint16_t* data_dir,
                       const uint16_t* tailoring, ut_uni_sort** handle);
    int (*SortKey)(ut_uni_sort* handle, const uint16_t* text, uint8_t* key, size_t key_size,
                   size_t* key_length);
    int (*SortFree)(ut_uni_sort* handle);
    int (*SemCleanup)();
    ut_uni_unused_fn GetProperty;
    ut_uni_unused_fn StrToLower;
    ut_uni_unused_fn StrToUpper;

    int32_t failed;   // 1 once binding failed; never retried
    void* library;    // the ut_dl_open handle, NULL when not loaded
};

constexpr int UT_UNICODE_ENTRY_COUNT = 23;
extern const char* const ut_unicode_entry_names[UT_UNICODE_ENTRY_COUNT];
extern const char ut_unicode_library_name[];  // "libquorth9.so"

// 1 when the library is bound, binding it now when it has neither been bound
// nor failed; 0 when it failed (now or before).
[[nodiscard]] int ut_unicode_ensure(ut_unicode_binding* binding);
// Loads the library (found like a product file, never from the working
// directory; else by its bare name), takes the 23 names in order and
// registers the callbacks. Sets the failed flag when any step fails.
void ut_unicode_bind(ut_unicode_binding* binding);
// Clears the library's caches and lock, unloads it and frees every semaphore
// block still recorded. The failed flag stays as it was.
void ut_unicode_release(ut_unicode_binding* binding);

// The semaphore callbacks given to the library. The builds are
// single-threaded: create hands out a small recorded block, destroy frees it,
// the others succeed without locking.
void* ut_unicode_sem_create();
int ut_unicode_sem_destroy(void* sem);
int ut_unicode_sem_noop(void* sem);
// Semaphore blocks handed out and not yet destroyed or released.
size_t ut_unicode_sem_blocks();
