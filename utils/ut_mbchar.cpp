// Reading one multibyte character from a UT input stream (see ut_mbchar.h).
#include "utils/ut_mbchar.h"

#include "utils/ut_stream.h"

UTIStream& ut_read_mb_char(UTIStream& in, ut_mb_char* ch) {
    ch->count = 0;
    ch->cls = 0;
    ch->bytes[0] = 0;
    uint8_t lead;
    if (in.readByte(&lead) != 1) return in;
    ch->bytes[0] = lead;
    ch->count = 1;
    ch->cls = ch->classes != nullptr ? ch->classes[lead] : 0;
    int total = (ch->cls & 3) + 1;
    while (ch->count < total) {
        if (in.readByte(&ch->bytes[ch->count]) != 1) break;
        ++ch->count;
    }
    return in;
}
