// Reading one character of a multibyte charset from a UT input stream. The
// character's length comes from a 256-byte class table (bits 0-1 of a lead
// byte's class: how many bytes follow it), the same class layout collation
// tables carry.
#pragma once
#include <cstdint>

class UTIStream;

struct ut_mb_char {
    const uint8_t* classes;  // 256 class bytes; set by the caller
    int count;               // bytes read into `bytes`
    uint8_t cls;             // class of the lead byte
    uint8_t bytes[4];
};

// Reads the lead byte and the bytes its class says follow it. When the lead
// byte cannot be read, count, class and bytes[0] are 0; a character cut by the
// end of the stream keeps the bytes that were read (count tells how many).
UTIStream& ut_read_mb_char(UTIStream& in, ut_mb_char* ch);
