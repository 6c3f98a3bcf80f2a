// The charset converter: turns text of a source charset into a target
// charset (both indexes of the charset table, ut_charset.h), into a bounded
// buffer or from one UT stream into another (ut_stream.h). It picks one of
// five kinds by the two charsets: none (plain copy), a byte table between two
// single-byte charsets, the Unicode library, byte to UTF-16 through a table,
// and identity. The tables and the library come from its charset context
// (ut_charset_context.h); when a pair cannot be set up the converter copies.
// The library kind runs through a conversion state (ut_conv_state.h).
//
// Every conversion returns a status, the worst of what happened.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"
#include "utils/ut_charset_context.h"

class UTIStream;
class UTOStream;

// Conversion statuses; a larger one is worse and wins.
constexpr int UT_CONV_OK = 0;
constexpr int UT_CONV_NO_ROOM = 2;    // the target buffer or output stream ran out of room
constexpr int UT_CONV_REPLACED = 4;   // the library replaced some characters
constexpr int UT_CONV_RAW = 5;        // undecodable bytes were passed on as they are
constexpr int UT_CONV_ERROR = 6;      // a conversion error ended the work
constexpr int UT_CONV_FATAL = 10;     // the library failed in a way that ends the work

// Converter kinds.
constexpr int UT_CONV_KIND_NONE = 0;
constexpr int UT_CONV_KIND_TABLE = 1;
constexpr int UT_CONV_KIND_LIBRARY = 2;
constexpr int UT_CONV_KIND_UTF16 = 3;
constexpr int UT_CONV_KIND_IDENTITY = 4;

// The kind a converter from source to target would choose, before any table
// or handle is looked for. Indexes 0 and 1 and those outside the table give
// kind 0.
int ut_charset_conversion_kind(int target_index, int source_index);

class CharsetConverter : public c_utils_base {
public:
    using BufferEntry = int (*)(CharsetConverter* conv, uint8_t* target, size_t capacity,
                                size_t* count, const uint8_t* source, size_t length);
    using StreamEntry = int (*)(CharsetConverter* conv, UTOStream* output, size_t* count,
                                UTIStream* input, size_t length);

    // The context may be NULL: then only copying and identity are possible.
    CharsetConverter(CharsetContext* context, int target_index, int source_index);
    virtual ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    // Sets up the pair (index 1 counts as 0); re-selecting the pair in use
    // changes nothing. A pair that cannot be set up copies. Always 1.
    int select(int target_index, int source_index);

    // Converts length source bytes into at most capacity target bytes; *count
    // (may be NULL) gets the bytes written.
    int convert(void* target, size_t capacity, size_t* count, const void* source, size_t length);
    // Takes at most length bytes from the input (fewer when it ends) and
    // writes them converted to the output; *count gets the bytes the output
    // took. The input is never read beyond the bytes converted.
    int convertStream(UTOStream* output, size_t* count, UTIStream* input, size_t length);
    // convert into size - 1 bytes and a NUL after them; size 0 writes nothing
    // and gives UT_CONV_NO_ROOM.
    int convertToString(char* target, size_t size, size_t* count, const void* source, size_t length);
    int convertString(char* target, size_t size, size_t* count, const char* source);

    int source() const { return source_; }
    int target() const { return target_; }
    int kind() const { return kind_; }
    CharsetContext* context() const { return context_; }
    int converts() const { return kind_ != UT_CONV_KIND_NONE; }
    int usesLibrary() const { return kind_ == UT_CONV_KIND_LIBRARY; }
    int isIdentity() const { return kind_ == UT_CONV_KIND_NONE || kind_ == UT_CONV_KIND_IDENTITY; }
    int needsConversion() const { return !isIdentity(); }
    // The most bytes count characters can take in the target charset (for a
    // target outside the table: in the widest charset); saturates.
    size_t maxBytes(size_t count) const;
    size_t maxBytesFor(const char* text) const;

    // For the conversion state.
    const uint8_t* byteTable() const { return byte_table_; }
    const uint16_t* utf16Table() const { return utf16_table_; }
    ut_unicode_binding* binding() const { return binding_; }
    ut_uni_conv* sourceHandle() const { return source_handle_; }
    ut_uni_conv* targetHandle() const { return target_handle_; }

private:
    void freeHandles();

    BufferEntry buffer_entry_;
    StreamEntry stream_entry_;
    CharsetContext* context_;
    int source_ = -1;
    int target_ = -1;
    int kind_ = UT_CONV_KIND_IDENTITY;
    const uint8_t* byte_table_ = nullptr;
    ut_unicode_binding* binding_ = nullptr;
    ut_uni_conv* source_handle_ = nullptr;
    ut_uni_conv* target_handle_ = nullptr;
    const uint16_t* utf16_table_ = nullptr;
};
