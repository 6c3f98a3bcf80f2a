// The table writer's decisions and text pieces: which tables an unload
// leaves out (the table list, the messaging repository), a column line's
// alignment and type, and which constraint names the server made itself.
#pragma once
#include <cstdint>

#include "vostras/grow_buffer.h"
#include "vostras/unload/unload_context.h"

// The table-list rule alone: 1 when the table passes (no list, or include
// mode naming it, or exclude mode not naming it). An entry is "owner.table"
// (owner up to the first full stop) or a table alone; names compare without
// case. A null owner or table never matches an entry.
int IsTableSelected(const UnloadContext* context, const char* owner, const char* table);
// 1 for the messaging repository's tables of the row-generator owner.
int IsMessagingTable(const UnloadContext* context, const char* owner, const char* table);
// 1 when the table is one of the built-in DBA tables a reload makes itself.
int IsBuiltInDbaTable(const char* owner, const char* table);
// 1 for "ZRV" followed by a positive decimal number: a name the server gave.
int IsSystemConstraintName(const char* name);
// The blanks and tabs after a column's quoted name that line its type up
// (n = 29 less the name's length: a blank while n is no multiple of 8, a
// tab while it is, until n is 0 or less).
void AppendColumnAlignment(GrowBuffer* out, const char* name);
// One column's type and attributes: the user type quoted (bare for bit and
// uniqueidentifier), else the domain with width or width and scale; NULL or
// NOT NULL; COMPUTE (column type C) or DEFAULT; the check text. Null texts
// read as absent.
void AppendColumnType(GrowBuffer* out, const char* domain, const char* user_type, const char* nulls,
                      const char* width, const char* scale, const char* default_text, const char* column_type,
                      const char* check);
// The ending of a CREATE TABLE after its closing parenthesis: ON COMMIT ...
// for a temporary table by last_page, else IN the dbspace unless file 0.
// Unknown last_page values of a temporary table end as PRESERVE ROWS, the
// server's default.
void AppendTableEnding(GrowBuffer* out, bool temporary, const char* last_page, const char* file_id,
                       const char* dbspace);
