// Database information (vostra9.h: DBInfo, DBInfoDump, DBInfoFree): what
// the reading side (db_info.cpp) and the dump (db_info_dump.cpp) share —
// the block versions that bring in fields, and the reckonings of the
// page-usage list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"

// Fields exist in blocks of versions above these.
constexpr uint16_t kDbInfoVersionPageUsage = 2;
constexpr uint16_t kDbInfoVersionCollationName = 7999;
constexpr uint16_t kDbInfoVersionClasses = 8019;
constexpr uint16_t kDbInfoVersionChecksum = 9019;

// The bytes used in `pages` pages of `page_size` bytes at `percent` use,
// rounded to the nearest; kept within the 64-bit range whatever the counts.
int64_t DBInfoBytesUsed(int32_t percent, uint16_t page_size, int32_t pages);
// The pages' share of the total in percent, rounded to the nearest; 0 when
// the total is not above 0.
int64_t DBInfoShare(int64_t pages, int32_t total_pages);
// Copies n bytes of the text (up to a NUL) into a caller's buffer of `size`
// bytes, cut to fit; nothing for a null buffer or a size of 0.
void DBInfoCopyText(char* buffer, size_t size, const char* text, size_t n);
