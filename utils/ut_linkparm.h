// Link-parameter strings: the options of one communication link, written as
// name=value items separated by ";" (for example the text in the braces of a
// CommLinks element), parsed into a table of typed rows that the transport
// defines. The transport keeps a template table, parses into a copy, turns a
// failure into text with i_cs_LinkParmMessage, and releases the copy with
// i_cs_FreeLinkParms.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_message_ids.h"

class UTMsgCatalog;

// Value types.
enum : int32_t {
    CS_LP_BOOL = 0,        // on/off word: value.number 1 or 0
    CS_LP_U8 = 1,          // value.number
    CS_LP_U16 = 2,         // value.number
    CS_LP_U16_LIST = 3,    // value.numbers, ranges expanded
    CS_LP_U32 = 4,         // value.number
    CS_LP_ADDRESS_LIST = 5,  // value.addresses: 11-byte blocks (10-byte address, NUL)
    CS_LP_TEXT = 6,        // value.text, no comma allowed
    CS_LP_TEXT_LIST = 7,   // value.texts
    CS_LP_TEXT_COMMAS = 8,  // value.text, commas kept
};

union a_cs_link_value {
    uintptr_t word;
    uint32_t number;
    uint16_t* numbers;
    uint8_t** addresses;
    char* text;
    char** texts;
};

// One row; a table ends with a row whose long name is NULL. Rows are filled
// only by the parser and emptied only by i_cs_FreeLinkParm.
struct a_cs_link_parm {
    const char* long_name;
    const char* short_name;
    a_cs_link_value value;
    int32_t count;  // values held; 0 when the option was not given
    int32_t type;
};

// Parse results: one bit, with the row's index in the low 8 bits where there
// is a row.
enum : int {
    CS_LP_TWICE = 256,
    CS_LP_BAD_VALUE = 512,
    CS_LP_NO_SEPARATOR = 1024,
    CS_LP_UNKNOWN_NAME = 2048,
    CS_LP_NO_MEMORY = 4096,
};

constexpr size_t CS_NODE_ADDRESS_SIZE = 10;
// The longest text of an address: ten numbers of three digits, nine
// separators and the NUL.
constexpr size_t CS_NODE_ADDRESS_TEXT_SIZE = 40;
// A type-3 list holds at most this many numbers (every 16-bit number once).
constexpr int32_t CS_LP_MAX_NUMBERS = 65536;

[[nodiscard]] int i_cs_ParseLinkParms(const char* text, a_cs_link_parm* table);
[[nodiscard]] int i_cs_ParseLinkValue(const char* value, a_cs_link_parm* row);
void i_cs_FreeLinkParms(a_cs_link_parm* table);
void i_cs_FreeLinkParm(a_cs_link_parm* row);
// The message of the result's highest-priority bit (4096, 2048, 512, 1024,
// 256) and a line feed, into buffer; only the line feed for no bit.
void i_cs_LinkParmMessage(int code, char* buffer, size_t size, UTMsgCatalog* catalog, const a_cs_link_parm* table);
// The item or name the last 1024 or 2048 result named (15 bytes at most).
const char* i_cs_LinkParmOffending();

int i_cs_LinkParmIsOn(const a_cs_link_parm* row);
int i_cs_LinkParmIsOff(const a_cs_link_parm* row);

// Numbers in decimal or, after "0x", hexadecimal, leading blanks skipped; the
// position after the number, or NULL (no digit, or too large).
const char* i_cs_ParseULong(const char* text, uint32_t* value);
const char* i_cs_ParseUShort(const char* text, uint16_t* value);
const char* i_cs_ParseUByte(const char* text, uint8_t* value);
// "a:b:c:d:e:f/g:h:i:j": the six numbers go to bytes 4 to 9, the four to
// bytes 0 to 3. The position after the address and its trailing blanks, or
// NULL.
const char* i_cs_ParseNodeAddress(const char* text, uint8_t* address);
// The address as text into buffer (at least CS_NODE_ADDRESS_TEXT_SIZE bytes
// for a whole address); the end, or NULL for a NULL buffer.
char* i_cs_FormatNodeAddress(const uint8_t* address, char* buffer, size_t size);
