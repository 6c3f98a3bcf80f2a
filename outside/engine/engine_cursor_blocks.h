// The memory of the cursors' kept rows: blocks of one size that a cursor
// takes for its rows and values and gives back when its result set ends.
// Given-back blocks stay with the process, up to a cap, for the next
// cursor of any connection: a page the system hands out for the first time
// costs far more than the rows written into it (a fault each, tens of
// microseconds on some virtual machines), and a server that keeps
// reopening cursors should pay that once, not on every result.
#pragma once
#include <cstddef>

namespace engine_cursor_parts {

// Every pooled block has this many bytes; larger needs are allocated
// exactly and freed at once.
constexpr size_t kRowBlock = 64 * 1024;

// A block of kRowBlock bytes, one given back when there is one; null when
// memory is exhausted.
void* take_block();
// Back to the pool (freed once the pool holds its cap).
void give_block(void* block);
// Blocks the pool holds now, for tests.
size_t pooled_blocks();

}  // namespace engine_cursor_parts
