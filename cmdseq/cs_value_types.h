// The host-type table behind cs_values.h, shared by the value writers and
// readers of this folder only: per type its tags, the class of its
// description and how a received value is copied into a buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_datetime.h"

// What a description item of the type carries.
enum cs_desc_class : uint8_t {
    CS_DESC_NONE,      // no description form ('I' stands in)
    CS_DESC_FIXED,     // attribute word
    CS_DESC_DECIMAL,   // attribute word, precision, scale
    CS_DESC_VARIABLE,  // 32-bit length, attribute word
};

// How a received value goes into its buffer.
enum cs_copy_class : uint8_t {
    CS_COPY_FIXED,     // exactly the type's width (an item must hold it)
    CS_COPY_ONE_BYTE,  // the first byte when there is one
    CS_COPY_DECIMAL,   // after the precision and scale bytes, bounded by the buffer
    CS_COPY_BYTES,     // bounded by the buffer
};

struct cs_host_type {
    int16_t type;
    int16_t qualifier;  // 0: any
    uint8_t value_tag;
    uint8_t description_tag;  // 0: none
    cs_desc_class description;
    cs_copy_class copy;
    uint8_t wire_size;  // fixed types
    uint8_t host_size;  // fixed types: bytes of the host form in a buffer
};

// The row of a type (with its qualifier for type 9), or NULL.
const cs_host_type* cs_find_host_type(int16_t type, int16_t qualifier);
// The row a description tag stands for ('V' is type 7, 'N' type 1), or
// NULL for an unknown tag, '`' included.
const cs_host_type* cs_host_type_of_description(uint8_t tag);

// A date and time in its host form (a ut_dt_record's 16 bytes, in a buffer
// of any alignment) packed into its 14 wire bytes, and back; the pad bytes
// of the host form are left alone.
void cs_pack_datetime(const uint8_t* host, uint8_t* wire);
void cs_unpack_datetime(const uint8_t* wire, uint8_t* host);
