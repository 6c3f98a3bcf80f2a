// Reading characters of a two-byte charset one at a time, including a
// character cut by the end of the stream.
#include <gtest/gtest.h>

#include <cstring>

#include "utils/ut_mbchar.h"
#include "utils/ut_stream.h"

namespace {

// sjis-like classes: 0x81..0x9F and 0xE0..0xEF lead a two-byte character.
struct SjisClasses {
    uint8_t c[256] = {};
    SjisClasses() {
        for (int b = 0x81; b <= 0x9F; ++b) c[b] = 1;
        for (int b = 0xE0; b <= 0xEF; ++b) c[b] = 1;
    }
};

}  // namespace

TEST(MbChar, ReadsSingleAndDoubleByteCharacters) {
    SjisClasses classes;
    const uint8_t text[] = {'A', 0x82, 0xA0, 0xE0, 0x2F, 'z', 0x81};
    UTBufIStream in(text, sizeof text);
    struct Want {
        int count;
        uint8_t b0, b1;
    } want[] = {{1, 'A', 0}, {2, 0x82, 0xA0}, {2, 0xE0, 0x2F}, {1, 'z', 0}, {1, 0x81, 0}, {0, 0, 0}};
    for (const auto& w : want) {
        ut_mb_char ch;
        ch.classes = classes.c;
        ut_read_mb_char(in, &ch);
        EXPECT_EQ(ch.count, w.count);
        EXPECT_EQ(ch.bytes[0], w.b0);
        if (w.count == 2) {
            EXPECT_EQ(ch.bytes[1], w.b1);
        }
        if (w.count == 0) {
            EXPECT_EQ(ch.cls, 0);
        }
    }
}
