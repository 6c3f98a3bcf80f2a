// The word scrambler: a keyed chain over the 16-bit little-endian words of a
// buffer, visited in a stride order. It is the "simple" encryption of stream
// packets and the scrambling of hidden ini files; both ends of a link must
// compute it bit for bit the same, so the walk order and the chain are fixed.
#pragma once
#include <cstddef>
#include <cstdint>

// The smallest value at or above `start` that shares no factor with the
// buffer's word count ((length + 1) / 2). A length of 0 gives `start`.
uint64_t ut_coprime_step(uint64_t start, size_t length);
// Scrambles `length` bytes in place. A stride that is not coprime with the
// word count still round-trips but leaves the words off its cycle unchanged.
void ut_scramble(uint16_t key, uint64_t stride, size_t length, void* buffer);
// Restores what ut_scramble made with the same key, stride and length, and
// returns a 16-bit check value over the restored words.
uint16_t ut_unscramble(uint16_t key, uint64_t stride, size_t length, void* buffer);
