// The include-source lists of log translation: which origins of the log's
// transactions go into the script. List 1 sets the low bits of the mask and
// list 2 the same bits 16 higher, from case-insensitive keywords between
// commas: "all", "local" (work of the database's own users), "DT" or
// "Dastrel" (applied from a remote user's replication message), "MW" or
// "Mirrowend" (from the replication server), "CV" or "Corrivox" (from a
// synchronisation). In list 1, DT may name the remote users taken,
// "DT(3;5)", and CV the synchronisation users, "CV(anna;bo)".
#pragma once
#include <cstdint>

#include "vostra9.h"
#include "vostras/name_list.h"

enum : uint32_t {
    INCLUDE_LOCAL = 0x1,
    INCLUDE_REMOTE = 0x2,
    INCLUDE_MIRROR = 0x4,
    INCLUDE_SYNC = 0x8,
    INCLUDE_ALL = 0xFFFF,
    INCLUDE_SECOND_LIST_SHIFT = 16,
};

struct IncludeSources {
    uint32_t mask = 0;
    // DT(...) of list 1: the remote user numbers, ascending, none twice.
    uint32_t* remote_users = nullptr;
    uint32_t remote_user_count = 0;
    // CV(...) of list 1.
    NameList* sync_users = nullptr;

    bool listsRemoteUser(uint32_t user) const;
    bool listsSyncUser(const char* name) const;
    void clear();
};

// The list's keywords into the mask (a null text is "all"); `second` says
// it is list 2. False when a keyword is none of these, a parenthesised list
// is malformed or in list 2, a DT number is 0 or not a decimal number below
// 2^32, or memory runs out (reported through the error callback as the
// allocation failure): then message 8055 with the list's text went to the
// error callback. What was taken before stays in `sources` for clear().
bool ParseIncludeSources(const char* text, bool second, IncludeSources* sources, ToolMessageCallback error_callback);
