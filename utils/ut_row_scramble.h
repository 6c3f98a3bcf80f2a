// The two constants of the row scrambler: the synchronisation client's row
// images XOR their text, binary and UUID bytes with a running byte that
// starts at the seed for each image and moves on by the step before each
// byte. Both ends of a synchronisation stream must use the same pair, so the
// client's row codec (vostras/sync/row_codec.h) and the stand-in
// synchronisation server take them from here and share nothing else.
#pragma once
#include <cstdint>

constexpr uint8_t UT_ROW_SCRAMBLE_SEED = 0xA7;
// Odd, so the running byte takes all 256 values before it repeats.
constexpr uint8_t UT_ROW_SCRAMBLE_STEP = 0x3D;
