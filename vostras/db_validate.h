// Validation (vostra9.h: DBValidate): how the object text of a VALIDATE
// statement is made from a name. Names that hold no double quote are quoted
// part by part; a listed name is split into owner and table at its first
// dot, and what follows a second dot is the last part as a whole. The
// builders write like snprintf: at most size - 1 bytes and a NUL (nothing
// for a size of 0), and give the length the whole text needs.
#pragma once
#include <cstddef>

// A table the catalogue listed: owner.table.
size_t ValidateOwnerObjectText(const char* owner, const char* table, char* out, size_t size);
// A name as the caller listed it: "a" stays as it is, "a.b" becomes
// "a"."b" and "a.b.c" "a"."b"."c" (a text with a double quote anywhere is
// never quoted).
size_t ValidateListedObjectText(const char* name, char* out, size_t size);
