// Validation (vostra9.h: DBValidate): how a VALIDATE statement and its
// object text are made. A name the caller lists is split into owner and
// table at its first dot (what follows a second dot is the last part as a
// whole), each part quoted unless the name holds a double quote anywhere;
// a table the catalogue lists is always quoted, an inner quote doubled.
// The builders write like snprintf: at most size - 1 bytes and a NUL
// (nothing for a size of 0), and give the length the whole text needs.
#pragma once
#include <cstddef>
#include <cstdint>

// A table the catalogue listed: owner.table.
size_t ValidateOwnerObjectText(const char* owner, const char* table, char* out, size_t size);
// A name as the caller listed it: "a" stays as it is, "a.b" becomes
// "a"."b" and "a.b.c" "a"."b"."c" (a text with a double quote anywhere is
// never quoted).
size_t ValidateListedObjectText(const char* name, char* out, size_t size);
// "VALIDATE TABLE <object>" (INDEX with `index`), and for a check of 1 to
// 4 (DB_VALIDATE_DATA to DB_VALIDATE_FULL) " WITH <DATA|INDEX|EXPRESS|FULL>
// CHECK".
size_t ValidateStatementText(bool index, const char* object, int32_t check, char* out, size_t size);
