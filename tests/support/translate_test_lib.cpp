// A translation library for the driver's tests: a reversible byte map
// (letters change case) that refuses any text holding the marker byte '~'.
// Built twice: whole, and without SQLDataSourceToDriver
// (ZRV_TRANSLATE_HALF), a library the driver must not keep.
#include <cstring>

// Exports the translation entry points over one shared routine, which serves both directions
// because changing the case of a letter twice restores it. The three integer types are declared
// here, so the library builds without any ODBC header.
typedef short SQLSMALLINT;
typedef int SQLINTEGER;
typedef unsigned int SQLUINTEGER;

namespace {

// Returns 1 when the text was mapped and 0 when it was refused; a refusal leaves out and
// out_length untouched.
int swap_case(SQLUINTEGER option, SQLSMALLINT type, const void* in, SQLINTEGER in_length, void* out,
                     SQLINTEGER out_max, SQLINTEGER* out_length, unsigned char* error, SQLSMALLINT error_max,
                     SQLSMALLINT* error_length) {
    static const char refusal[] = "The test library refuses the marker byte";
    const unsigned char* from = static_cast<const unsigned char*>(in);
    unsigned char* to = static_cast<unsigned char*>(out);
    SQLINTEGER n = in_length < out_max ? in_length : out_max;
    (void)option;
    (void)type;
    // The whole input is searched, including a part beyond out_max that would not be copied.
    if (memchr(from, '~', static_cast<size_t>(in_length)) != nullptr) {
        if (error != nullptr && error_max > 0) {
            // One byte is kept for the terminator: of the 40-byte message, an error_max of 10
            // takes 9 bytes and reports 9. The check for a positive error_max keeps the unsigned
            // subtraction from wrapping.
            size_t k = strlen(refusal) < static_cast<size_t>(error_max) - 1 ? strlen(refusal) : static_cast<size_t>(error_max) - 1;
            memcpy(error, refusal, k);
            error[k] = '\0';
            if (error_length != nullptr) *error_length = static_cast<SQLSMALLINT>(k);
        }
        return 0;
    }
    for (SQLINTEGER i = 0; i < n; ++i) {
        unsigned char c = from[i];
        // The two ASCII cases differ in bit 0x20 alone: 'a' is 0x61, 'A' is 0x41.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<unsigned char>(c ^ 0x20);
        to[i] = c;
    }
    if (out_length != nullptr) *out_length = n;
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int SQLDriverToDataSource(
    SQLUINTEGER option, SQLSMALLINT type, void* in, SQLINTEGER in_length, void* out, SQLINTEGER out_max,
    SQLINTEGER* out_length, unsigned char* error, SQLSMALLINT error_max, SQLSMALLINT* error_length) {
    return swap_case(option, type, in, in_length, out, out_max, out_length, error, error_max, error_length);
}

#ifndef ZRV_TRANSLATE_HALF
extern "C" __attribute__((visibility("default"))) int SQLDataSourceToDriver(
    SQLUINTEGER option, SQLSMALLINT type, void* in, SQLINTEGER in_length, void* out, SQLINTEGER out_max,
    SQLINTEGER* out_length, unsigned char* error, SQLSMALLINT error_max, SQLSMALLINT* error_length) {
    return swap_case(option, type, in, in_length, out, out_max, out_length, error, error_max, error_length);
}
#endif
