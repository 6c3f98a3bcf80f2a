// The stand-in Unicode conversion library libquorth9: its whole interface.
// Conversion handles turn text of one charset (named by the library's
// converter id) into native-order UTF-16 and back; sort handles build binary
// sort keys from UTF-16; a few character-type and case calls sit beside them.
// The library takes its own memory through the callbacks registered with
// unimem_RegisterCallbacks and its lock through unisem_RegisterCallbacks.
// README.md beside this file is the contract in table form.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define QUORTH_API __attribute__((visibility("default")))

// Results. Calls that succeed return QUORTH_OK unless a line below says
// otherwise; every other value is a failure.
enum {
    QUORTH_OK = 1,
    QUORTH_BAD_ARGUMENT = -1301,  // NULL pointer, bad handle, zero capacity, bad options
    QUORTH_OUTPUT_FULL = -1327,   // stream call stopped early: the output is full (done)
    QUORTH_SUBSTITUTED = -1328,   // done; characters were replaced by a substitute
    QUORTH_NO_CONVERTER = -1332,  // no converter for that id
    QUORTH_INCOMPLETE = -1333,    // the source ends inside a character (stream: or holds one
                                  // that cannot be decoded); what precedes it is converted
    QUORTH_TOO_SMALL = -1335,     // whole-text call or sort key: the output is too small
    QUORTH_FATAL = -1339,         // out of memory or the platform converter failed
    QUORTH_BUSY = -1340,          // callbacks cannot change while blocks they gave are held
    QUORTH_MALFORMED = -1342,     // done; malformed UTF-16 (lone surrogates) was replaced
    QUORTH_NO_SORT_ORDER = -1350, // no sort order for that id or tailoring
};

// Character properties for unictype_UTF16GetProperty.
enum {
    QUORTH_PROP_CATEGORY = 0,   // general category, in ICU's numbering
    QUORTH_PROP_ALPHABETIC = 1, // 1 or 0
    QUORTH_PROP_LOWER = 2,
    QUORTH_PROP_UPPER = 3,
    QUORTH_PROP_WHITE_SPACE = 4,
    QUORTH_PROP_DIGIT_VALUE = 5,  // decimal digit value, -1 for none
};

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quorth_conv quorth_conv;
typedef struct quorth_sort quorth_sort;

typedef void* (*quorth_alloc_fn)(size_t size);
typedef void* (*quorth_realloc_fn)(void* block, size_t size);
typedef void (*quorth_free_fn)(void* block);
typedef void* (*quorth_sem_create_fn)(void);
typedef int (*quorth_sem_fn)(void* sem);

QUORTH_API int unimem_RegisterCallbacks(quorth_alloc_fn alloc, quorth_realloc_fn realloc,
                                        quorth_free_fn free);
QUORTH_API int unisem_RegisterCallbacks(quorth_sem_create_fn create, quorth_sem_fn destroy,
                                        quorth_sem_fn lock, quorth_sem_fn unlock,
                                        quorth_sem_fn trylock);
QUORTH_API int unisem_Cleanup(void);
QUORTH_API int universn_GetLibVersion(char* buffer, size_t size);
QUORTH_API int i18nuni_RequestSetDefaults(void);

QUORTH_API int uniconv_HandleGetU(int32_t id, const int32_t* options, const uint16_t* data_dir,
                                  int32_t flags, quorth_conv** handle);
QUORTH_API int uniconv_HandleGet(int32_t id, quorth_conv** handle);
QUORTH_API int uniconv_HandleFree(quorth_conv* handle);
QUORTH_API int uniconv_SetSubstituteChar(quorth_conv* handle, uint8_t byte);
QUORTH_API int uniconv_SetDBCSSubstituteChar(quorth_conv* handle, uint16_t pair);
QUORTH_API int uniconv_GetExpansionFactor(quorth_conv* handle);
QUORTH_API int uniconv_unistrFromS(quorth_conv* handle, uint16_t* out, size_t capacity,
                                   const char* source, size_t* count);
QUORTH_API int uniconv_unistrToS(quorth_conv* handle, char* out, size_t capacity,
                                 const uint16_t* source, size_t* count);
QUORTH_API int uniconv_unistreamFromS(quorth_conv* handle, uint16_t* out, size_t capacity,
                                      const char* source, const char** source_end,
                                      size_t* count);
QUORTH_API int uniconv_unistreamToS(quorth_conv* handle, char* out, size_t capacity,
                                    const uint16_t* source, const uint16_t** source_end,
                                    size_t* count);
QUORTH_API int uniconv_CvtCacheClear(void);
QUORTH_API int unistrcmp(const uint16_t* a, const uint16_t* b);

QUORTH_API int unisort_HandleGetById(int32_t sort_id, const int32_t* options,
                                     const uint16_t* data_dir, const uint16_t* tailoring,
                                     quorth_sort** handle);
QUORTH_API int unisort_GroupSortkeyConstruct(quorth_sort* handle, const uint16_t* text,
                                             uint8_t* key, size_t key_size, size_t* key_length);
QUORTH_API int unisort_HandleFree(quorth_sort* handle);

QUORTH_API int unictype_UTF16GetProperty(const uint16_t* text, int32_t property, int32_t* value);
QUORTH_API int unictfrm_StrToLower(uint16_t* out, size_t capacity, const uint16_t* source,
                                   size_t* count);
QUORTH_API int unictfrm_StrToUpper(uint16_t* out, size_t capacity, const uint16_t* source,
                                   size_t* count);

#ifdef __cplusplus
}
#endif
