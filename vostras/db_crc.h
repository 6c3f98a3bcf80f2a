// The page checksum of database files: a 32-bit CRC with the polynomial
// 0x04C11DB7, shifted towards the top bit, each data byte entering the low
// 8 bits after the register has been shifted by eight (so it is neither
// zlib's reflected CRC nor the usual direct form). Pages that carry it keep
// it in their last 4 bytes (db_page.h); compressed pages keep it after their
// stored bytes (db_compress.h).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t CrcInitialValue = 0xFFFFFFFFu;

// The register after the bytes, started from `crc` (not complemented), so a
// checksum can be taken over pieces.
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t length);
// The checksum of the bytes: the register from CrcInitialValue, complemented.
uint32_t ComputeCrc32(const void* data, size_t length);
