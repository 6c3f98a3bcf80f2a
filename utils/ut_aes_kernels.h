// The AES kernels behind ut_aes.h: the portable table-driven rounds, and on
// x86-64 the processor's AES instructions. Both work on the same schedule
// (its words hold the state bytes in memory order, which is the order the
// instructions take on a little-endian machine). ut_aes.cpp picks one per
// process; the tests run each against the same vectors.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_aes.h"

struct ut_aes_kernel {
    // Input and output may be the same block.
    void (*encrypt_block)(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out);
    void (*decrypt_block)(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out);
    // CBC in place over `blocks` whole blocks (at least one); the vector is
    // only read.
    void (*encrypt_cbc)(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data, size_t blocks);
    void (*decrypt_cbc)(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data, size_t blocks);
};

const ut_aes_kernel* ut_aes_portable_kernel();
// Null when the processor has no AES instructions (or the build has no
// kernel for them).
const ut_aes_kernel* ut_aes_ni_kernel();
// The kernel ut_aes.h's functions use: the instructions' when there are any.
const ut_aes_kernel* ut_aes_chosen_kernel();
