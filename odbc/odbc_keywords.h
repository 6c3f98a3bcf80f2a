// A connection's keyword slots: one per row of the driver's connection
// keyword table, each a text buffer with where its value came from. The
// connection record (odbc_handle.h) holds them; freeing a connection clears
// them, with the password masked first.
#pragma once
#include <cstdint>

#include "odbc/odbc_strbuf.h"

struct odbc_dbc;

constexpr int ODBC_KEYWORD_SLOTS = 57;
// Rows of the keyword table this layer reads.
constexpr int ODBC_KW_PWD = 1;
constexpr int ODBC_KW_DSN = 10;

enum : uint32_t {
    ODBC_SLOT_UNSET = 0,
    ODBC_SLOT_FROM_APPLICATION = 1,
    ODBC_SLOT_FROM_DATA_SOURCE = 2,
};

struct odbc_keyword_slot {
    odbc_strbuf value;
    uint32_t source;
};

// Overwrites the password's text with '*' of the same length; it stays set.
void odbc_dbc_mask_password(odbc_dbc* dbc);
// The password masked, then every slot's block wiped, freed and the slot
// unset: a connection string may carry secrets in more than one keyword.
void odbc_dbc_clear_keywords(odbc_dbc* dbc);
