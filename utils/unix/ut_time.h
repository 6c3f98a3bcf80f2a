// Process-wide time services of the runtime: the millisecond clock behind
// every time-out of the stream and request layers, the local offset from UTC
// reported to the server, a sleep that survives signals, and two small text
// routines that share the module (absolute paths, ASCII lower case).
#pragma once
#include <cstddef>
#include <cstdint>

// Milliseconds since a base taken one hour before the first reading, so the
// first reading is about 3,600,000 and never 0. Never goes back.
int64_t ut_tick_ms();
// The tick's low 31 bits extended across their wrap (read at least once every
// 2^30 ms).
void ut_clock_ms(uint64_t* result);
// Seconds local time is ahead of UTC now (east positive).
int32_t ut_utc_offset();
// Sleeps the full time, however many signals arrive meanwhile.
void ut_sleep_ms(uint32_t ms);
// Absolute form of path with ".", ".." and repeated "/" removed, in buffer
// (or, when buffer is NULL, in a 4096-byte block to give back with ut_free).
// NULL with errno: ERANGE when the result does not fit size, ENAMETOOLONG when
// the path does not fit 4096 bytes, getcwd's errno for a relative path whose
// working directory cannot be read, ENOMEM.
char* ut_abs_path(char* buffer, const char* path, size_t size);
void ut_strlwr(char* text);  // 'A'..'Z' only, in place

// Test seams. The clock's step: the new clock value from the last one and a
// tick reading. The UTC offset at a given time (seconds since 1970).
uint64_t ut_clock_ms_from_tick(uint64_t last, int64_t tick);
int32_t ut_utc_offset_at(int64_t when);
