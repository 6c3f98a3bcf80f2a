// Origin queue ids: the 64 lower-case hexadecimal digits with which every
// log-transfer command names the log position it came from, and the
// reading back of a position from an id an agent hands in. Two layouts
// exist, chosen by the log's format version; the digits at 8-9 tell which.
//
// Layout 0: 28 '0', generation (4), commit position (16), the op position
//   plus A plus B as high and low 32-bit halves (8 + 8).
// Layout 1: generation (4), "0000", "01", "00", commit position (16), the
//   op position's halves (8 + 8), A (8), B (8), "00", command kind (2).
// A and B are 0 except in writetext commands (column index + 1, the
// chunk's place in the value + 2). The commit position is known once the
// transaction ends, which is when its commands' ids are written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"

constexpr size_t ORIGIN_QID_DIGITS = 64;
constexpr size_t ORIGIN_QID_POSITION_DIGITS = 16;

// The layout a log of the format version gets: 0 below 39 and for 1000 to
// 1004, else 1.
int OriginQueueIdLayout(uint32_t format_version);
// Where the commit position's digits lie in a layout's id.
size_t OriginQueueIdCommitAt(int layout);
// The 64 digits (no terminator) of a command: the commit position's 16
// characters are copied from `commit` as they are.
void FormatOriginQueueId(char* out, int layout, uint16_t generation, const char* commit, uint64_t op_position,
                         uint32_t a, uint32_t b, uint32_t kind);
// The op position an id names: 1 with *offset set; 0 after message 8022
// (through the callback) for an id that is no id of a known layout: fewer
// than 64 characters, a layout other than 0 and 1, or a character that is
// no hexadecimal digit in the layout number or the position's fields. A
// "0x" before the digits is passed over.
int ParseOriginQueueId(ToolMessageCallback error, const char* text, uint64_t* offset);
// True for a null or empty text and one of '0' characters only.
bool OriginQueueIdIsZero(const char* text);
