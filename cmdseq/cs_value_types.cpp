// The host-type table of cs_values.h: each type's value and description
// tags and wire forms, the finishing of stored texts (termination, padding,
// truncation), and the process-wide API kind word that one finishing rule
// reads. The writers and readers of values are cs_values_put.cpp and
// cs_values_read.cpp; descriptions are read in cs_description_read.cpp.
#include <cstddef>
#include <cstring>

#include "cmdseq/cs_env.h"
#include "cmdseq/cs_value_types.h"
#include "cmdseq/cs_values.h"

namespace {

constexpr cs_host_type kTypes[] = {
    {CS_HOST_CHAR, 0, 107, 'N', CS_DESC_VARIABLE, CS_COPY_BYTES, 0, 0},
    {CS_HOST_NUMERIC, 0, 115, 'U', CS_DESC_DECIMAL, CS_COPY_DECIMAL, 0, 0},
    {CS_HOST_DECIMAL, 0, 110, 'P', CS_DESC_DECIMAL, CS_COPY_DECIMAL, 0, 0},
    {CS_HOST_INT, 0, 112, 'R', CS_DESC_FIXED, CS_COPY_FIXED, 4, 4},
    {CS_HOST_SMALLINT, 0, 117, 'W', CS_DESC_FIXED, CS_COPY_FIXED, 2, 2},
    {CS_HOST_REAL, 0, 116, 'V', CS_DESC_FIXED, CS_COPY_FIXED, 4, 4},
    {CS_HOST_FLOAT, 0, 116, 'V', CS_DESC_FIXED, CS_COPY_FIXED, 4, 4},
    {CS_HOST_DOUBLE, 0, 111, 'Q', CS_DESC_FIXED, CS_COPY_FIXED, 8, 8},
    {CS_HOST_STRING, 1, 109, 'O', CS_DESC_VARIABLE, CS_COPY_BYTES, 0, 0},
    {CS_HOST_STRING, 2, 118, 'X', CS_DESC_VARIABLE, CS_COPY_BYTES, 0, 0},
    {CS_HOST_STRING, 3, 119, 'Y', CS_DESC_VARIABLE, CS_COPY_BYTES, 0, 0},
    {CS_HOST_VARBINARY, 0, 125, '_', CS_DESC_VARIABLE, CS_COPY_BYTES, 0, 0},
    {CS_HOST_LONG_CHAR, 0, 114, 'T', CS_DESC_VARIABLE, CS_COPY_BYTES, 0, 0},
    {CS_HOST_BINARY, 0, 105, 'L', CS_DESC_VARIABLE, CS_COPY_BYTES, 0, 0},
    {CS_HOST_LONG_BINARY, 0, 113, 'S', CS_DESC_VARIABLE, CS_COPY_BYTES, 0, 0},
    {CS_HOST_BIGINT, 0, 104, 'K', CS_DESC_FIXED, CS_COPY_FIXED, 8, 8},
    // Taken as they come: an empty item leaves the byte alone.
    {CS_HOST_TINYINT, 0, 121, '[', CS_DESC_FIXED, CS_COPY_ONE_BYTE, 1, 1},
    {CS_HOST_BIT, 0, 106, 'M', CS_DESC_FIXED, CS_COPY_ONE_BYTE, 1, 1},
    {CS_HOST_CHARZ, 0, 107, 'N', CS_DESC_VARIABLE, CS_COPY_BYTES, 0, 0},
    {CS_HOST_DATETIME, 0, 120, 'Z', CS_DESC_FIXED, CS_COPY_FIXED, CS_DATETIME_WIRE, sizeof(ut_dt_record)},
    {CS_HOST_USMALLINT, 0, 124, '^', CS_DESC_FIXED, CS_COPY_FIXED, 2, 2},
    {CS_HOST_UINT, 0, 122, '\\', CS_DESC_FIXED, CS_COPY_FIXED, 4, 4},
    {CS_HOST_UBIGINT, 0, 123, ']', CS_DESC_FIXED, CS_COPY_FIXED, 8, 8},
    {CS_HOST_BYTES, 0, 126, 0, CS_DESC_NONE, CS_COPY_BYTES, 0, 0},
    // Never sent; what the server sends for it is kept within the entry.
    {CS_HOST_BOOKMARK, 0, 127, '`', CS_DESC_FIXED, CS_COPY_BYTES, 0, 0},
};

int32_t g_api_kind = CS_API_NONE;

// Where the fields of the date and time lie: in the host record and packed.
struct datetime_field {
    uint8_t host;
    uint8_t wire;
    uint8_t size;
};
constexpr datetime_field kDatetimeFields[] = {
    {offsetof(ut_dt_record, year), 0, 2},        {offsetof(ut_dt_record, month), 2, 1},
    {offsetof(ut_dt_record, weekday), 3, 1},     {offsetof(ut_dt_record, day_of_year), 4, 2},
    {offsetof(ut_dt_record, day), 6, 1},         {offsetof(ut_dt_record, hour), 7, 1},
    {offsetof(ut_dt_record, minute), 8, 1},      {offsetof(ut_dt_record, second), 9, 1},
    {offsetof(ut_dt_record, microseconds), 10, 4},
};
static_assert(sizeof(ut_dt_record) == 16 && offsetof(ut_dt_record, microseconds) == 12,
              "the host form of a date and time aligns its 32-bit field to four bytes");

void blanks(uint8_t* buffer, uint32_t from, uint32_t to) {
    if (from < to) memset(buffer + from, ' ', to - from);
}

}  // namespace

// Both forms are little-endian: a field moves byte for byte.
void cs_pack_datetime(const uint8_t* host, uint8_t* wire) {
    for (const datetime_field& f : kDatetimeFields) memcpy(wire + f.wire, host + f.host, f.size);
}

void cs_unpack_datetime(const uint8_t* wire, uint8_t* host) {
    for (const datetime_field& f : kDatetimeFields) memcpy(host + f.host, wire + f.wire, f.size);
}

const cs_host_type* cs_find_host_type(int16_t type, int16_t qualifier) {
    for (const cs_host_type& t : kTypes)
        if (t.type == type && (t.qualifier == 0 || t.qualifier == qualifier)) return &t;
    return nullptr;
}

const cs_host_type* cs_host_type_of_description(uint8_t tag) {
    if (tag == 'V') return cs_find_host_type(CS_HOST_FLOAT, 0);
    if (tag == 'N') return cs_find_host_type(CS_HOST_CHAR, 0);
    for (const cs_host_type& t : kTypes)
        if (t.description_tag == tag && tag != 0 && tag != '`') return &t;
    return nullptr;
}

int i_cs_ValueTag(int16_t type, int16_t qualifier) {
    const cs_host_type* t = cs_find_host_type(type, qualifier);
    return t != nullptr ? t->value_tag : CS_NO_VALUE_TAG;
}

uint8_t i_cs_DescriptionTag(int16_t type, int16_t qualifier) {
    const cs_host_type* t = cs_find_host_type(type, qualifier);
    return t != nullptr && t->description != CS_DESC_NONE ? t->description_tag : static_cast<uint8_t>(CS_TAG_DESC_NONE);
}

uint32_t i_cs_DescribedLength(int16_t type, uint32_t length) {
    // A text with its NUL is described by its characters.
    return type == CS_HOST_CHARZ && length != 0 ? length - 1 : length;
}

bool i_cs_IsVariableType(int16_t type) {
    switch (type) {
        case CS_HOST_CHARZ:
        case CS_HOST_LONG_BINARY:
        case CS_HOST_BINARY:
        case CS_HOST_LONG_CHAR:
        case CS_HOST_CHAR:
        case CS_HOST_STRING:
        case CS_HOST_VARBINARY: return true;
        default: return false;
    }
}

size_t i_cs_FixedWireSize(int16_t type) {
    const cs_host_type* t = cs_find_host_type(type, 0);
    return t != nullptr && t->copy != CS_COPY_BYTES && t->copy != CS_COPY_DECIMAL ? t->wire_size : 0;
}

size_t i_cs_FixedHostSize(int16_t type) {
    const cs_host_type* t = cs_find_host_type(type, 0);
    return t != nullptr && t->copy != CS_COPY_BYTES && t->copy != CS_COPY_DECIMAL ? t->host_size : 0;
}

void i_cs_SetApiKind(int32_t kind) { g_api_kind = kind; }
int32_t i_cs_GetApiKind() { return g_api_kind; }

int i_cs_FinishString(int16_t type, uint32_t size, uint32_t full, uint32_t received, int padded, void* buffer,
                      uint32_t* length) {
    auto* b = static_cast<uint8_t*>(buffer);
    // The bytes the buffer actually holds of the value: writes stay below
    // the buffer's size whatever the lengths say.
    const uint32_t stored = received < size ? received : size;
    // The bytes of the value the buffer shows once finished: a terminated
    // text keeps its last byte for the NUL.
    uint32_t room = size;
    switch (type) {
        case CS_HOST_CHAR:
        case CS_HOST_VARBINARY:
        case CS_HOST_LONG_CHAR:
        case CS_HOST_BINARY:
        case CS_HOST_LONG_BINARY:
            break;
        case CS_HOST_CHARZ:
        case CS_HOST_STRING:
            room = size != 0 ? size - 1 : 0;
            break;
        default:
            return 0;
    }
    // A value its sender says it cut, of which fewer bytes came than the
    // buffer has room for: the rest never arrived, and a caller told of a
    // cut value takes the buffer as full.
    if (full > received && stored < room) {
        if (length != nullptr) *length = stored;
        return CS_FINISH_DAMAGED;
    }
    bool truncated = false;
    switch (type) {
        case CS_HOST_CHAR:
            if (full > size) truncated = true;
            else if (b != nullptr) blanks(b, stored, size);
            break;
        case CS_HOST_CHARZ:
            if (padded) {
                if (size == 32767 && i_cs_GetApiKind() == CS_API_ESQL && stored < size) {
                    if (b != nullptr) b[stored] = '\0';
                    break;
                }
                if (size == 0) {
                    truncated = true;
                    break;
                }
                if (b != nullptr) {
                    blanks(b, stored, size - 1);
                    b[size - 1] = '\0';
                }
                truncated = full >= size || received >= size;
                break;
            }
            [[fallthrough]];
        case CS_HOST_STRING:
            if (full >= size) {
                truncated = true;
                if (size != 0 && b != nullptr) b[size - 1] = '\0';
            } else if (b != nullptr) {
                b[stored] = '\0';
            }
            break;
        default:
            truncated = full > size;
            break;
    }
    if (length != nullptr) *length = truncated ? full : received;
    return truncated ? 1 : 0;
}
