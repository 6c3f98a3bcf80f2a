// The character lengths of a charset named by its label, for text read or
// written in a charset other than the client's: which bytes begin a
// two-byte character, and which bytes may follow one. The reload script's
// writers (vostras/tool_text.h), every reader of a script
// (vostras/unload/reload_script_scan.h) and the stand-in server's literals
// step over characters by this one rule, so a trail byte that equals a
// quote or a backslash is never read apart from its character.
#pragma once
#include <cstddef>
#include <cstdint>

// The byte length of the character each byte begins (1 to 4).
struct CharLengths {
    uint8_t length[256];
    uint8_t multibyte;  // some byte begins a longer character
};
// From a collation's class bytes: one and the low two bits.
void CharLengthsFromClasses(CharLengths* lengths, const uint8_t classes[256]);
// The two-byte characters of a charset (a label or another of the charset
// table's names for it, compared without case): "cp932" and "sjis" lead
// with 0x81 to 0x9F and 0xE0 to 0xFC; "cp936", "cp950" and "big5hk" with
// 0x81 to 0xFE; any other charset (a null name too) has none.
void CharLengthsForLabel(CharLengths* lengths, const char* label);

// The charset table's label of a charset name (a label or another name
// the table gives it); the name itself when the table knows neither, ""
// for a null one.
const char* CharsetLabelOf(const char* name);
// Whether two names name one charset: the same row of the charset table,
// or, for names the table does not know, the same text without regard to
// case. An empty or null name agrees with none.
bool CharsetsAgree(const char* a, const char* b);

// Whether the byte (-1: the end) can be a later byte of a character. A
// control byte never is: a lead byte before one stands alone, so no raw
// control byte (a line feed, a NUL) hides inside a character.
inline bool IsLaterCharacterByte(int byte) { return byte >= 0x20; }
