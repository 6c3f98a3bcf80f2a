// Process-wide clocks, the UTC offset, a sleep that survives signals, and
// absolute paths.
#pragma once
#include <cstddef>
#include <cstdint>

int64_t ut_tick_ms();
void ut_clock_ms(uint64_t* result);
int32_t ut_utc_offset();
void ut_sleep_ms(uint32_t ms);
char* ut_abs_path(char* buffer, const char* path, size_t size);
void ut_strlwr(char* text);

// Test seam: the 31-bit source that ut_clock_ms extends.
void ut_clock_ms_from_tick(int64_t tick, uint64_t* result);
