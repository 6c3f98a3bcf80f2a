// What the stand-in's files share and nothing else reaches: its memory (every
// block through the registered callbacks), the one library lock, the check of
// the handle options and the native UTF-16 name for iconv.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "outside/unicode/quorth.h"

[[nodiscard]] void* q_alloc(size_t size);
[[nodiscard]] void* q_realloc(void* block, size_t size);
void q_free(void* block);

// Taken around shared state (the converter cache). Without semaphore
// callbacks, or when no lock could be made, it does nothing.
class q_lock_guard {
public:
    q_lock_guard();
    ~q_lock_guard();
    q_lock_guard(const q_lock_guard&) = delete;
    q_lock_guard& operator=(const q_lock_guard&) = delete;

private:
    void* sem_;
};

// Options block {version 1, reserved 0, 0 or 2}; 2 says data_dir is valid.
// NULL stands for {1, 0, 0}. Gives 0 or 2, or -1 for a bad block.
int q_options_data_flag(const int32_t* options);

// Narrows a NUL-terminated UTF-16 directory (at most 4097 units) to bytes and
// appends "/" and name. 0 when it does not fit or holds a unit above 255.
int q_data_path(const uint16_t* dir, const char* name, char* out, size_t size);

// Character counts of a NUL-terminated UTF-16 text.
size_t q_units(const uint16_t* text);

// The variant built to test a binding whose handle lookups fail.
#ifdef QUORTH_NO_HANDLE
inline constexpr bool kHandleLookupFails = true;
#else
inline constexpr bool kHandleLookupFails = false;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr const char* kNativeUtf16 = "UTF-16LE";
#else
inline constexpr const char* kNativeUtf16 = "UTF-16BE";
#endif
