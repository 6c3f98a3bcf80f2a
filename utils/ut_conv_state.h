// The conversion state of one conversion that arrives in pieces: it collects
// source bytes in a small pending area and converts them into a buffered
// output stream as whole characters are available, keeping a character cut
// at a piece's end for the next piece. The converter (ut_charconv.h) runs its
// library kind through it; it works for every kind. It lives on the stack of
// one conversion and never allocates.
//
// Through the library, text goes from the source charset to UTF-16 and from
// there to the target charset, at most 511 bytes at a time. Bytes the library
// cannot decode are passed on as they are (UT_CONV_RAW). Only whole
// characters are written: when the output cannot take the next one, the
// state stops with UT_CONV_NO_ROOM.
#pragma once
#include <cstddef>
#include <cstdint>

class CharsetConverter;
class UTBufferedOStream;
class UTIStream;

class ut_conv_state {
public:
    static constexpr size_t kPending = 511;

    ut_conv_state(CharsetConverter* converter, UTBufferedOStream* output);
    ut_conv_state(const ut_conv_state&) = delete;
    ut_conv_state& operator=(const ut_conv_state&) = delete;

    // Converts what it can of the bytes; a cut character stays pending.
    // Returns the worst status so far. Feeding stops early once the status
    // is an error or the output is full.
    int feed(const void* source, size_t length);
    // The same for at most length bytes read from the input; a read that
    // gives nothing is the input's end. Reads no more than it converts.
    int feedStream(UTIStream* input, size_t length);
    // Converts whatever is still pending as the end of the text.
    int finish();

    int status() const { return status_; }
    size_t written() const { return written_; }
    size_t consumed() const { return consumed_; }
    size_t pending() const { return count_; }
    bool outputFull() const { return full_; }

private:
    using Process = int (ut_conv_state::*)(bool final);

    int run(bool final);
    // Counts n bytes just put in the pending area and converts: false when
    // none came and none drained, so feeding on would never end.
    bool take_in(size_t n);
    int processCopy(bool final);
    int processTable(bool final);
    int processUtf16Table(bool final);
    int processUtf8Fast(bool final);
    int processLibrary(bool final);
    // Converts pending bytes [*at, end) through the library; *at moves past
    // what was done. With final, end is the end of a text: a character cut
    // there is passed on raw.
    int libraryRange(size_t* at, size_t end, bool final);
    int encodeUnits(uint16_t* units, size_t count);
    int encodeSegment(uint16_t* units, size_t count);
    int putRaw(uint8_t byte);
    // Writes all of the bytes or none of them into one window when possible
    // (flushing for a new one); 0 when the output cannot take them.
    bool putWhole(const uint8_t* data, size_t length);
    // Writes as many bytes as the output takes through its windows.
    size_t putBytes(const uint8_t* data, size_t length, const uint8_t* map);
    void dropFront(size_t n);

    Process process_;
    CharsetConverter* converter_;
    UTBufferedOStream* output_;
    size_t count_ = 0;     // pending bytes
    size_t written_ = 0;   // bytes the output took
    size_t consumed_ = 0;  // source bytes taken in
    int status_ = 0;
    bool full_ = false;
    bool source_utf16_ = false;
    bool target_utf16_ = false;
    uint8_t pending_[kPending + 1];
};
