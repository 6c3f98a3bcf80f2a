// The app-connect record's layout and checks; see strm_appconnect.h.
#include "strm/strm_appconnect.h"

#include <cstring>

#include "utils/ut_reader.h"

namespace {

// The fixed fields before this offset add up to 35 bytes. These offsets must move together with
// the field order in encode and decode.
constexpr size_t kReservedAt = 35;
constexpr size_t kReservedLength = 9;
constexpr size_t kCharsetAt = 44;
constexpr size_t kLanguageAt = 75;

// From the first NUL of the field on, every byte must be NUL: a text that
// goes on after its end is a record out of step.
bool padded_with_nuls(const uint8_t* field) {
    // A field with no NUL at all passes, since the second loop then has nothing left to look at.
    size_t i = 0;
    while (i < STRM_APPCONNECT_NAME && field[i] != 0) ++i;
    for (; i < STRM_APPCONNECT_NAME; ++i)
        if (field[i] != 0) return false;
    return true;
}

// The destination needs one byte more than the field, because a text filling the whole field has
// no NUL of its own.
void copy_name(char* out, const uint8_t* field) {
    memcpy(out, field, STRM_APPCONNECT_NAME);
    out[STRM_APPCONNECT_NAME] = '\0';
}

bool write_name(ut_writer& out, const char* text) {
    // A longer text is cut to the field width without an error; one that fills the field is
    // written with no NUL.
    const size_t n = strnlen(text, STRM_APPCONNECT_NAME);
    return out.bytes(text, n) && out.zeros(STRM_APPCONNECT_NAME - n);
}

}  // namespace

void strm_appconnect_encode(const a_strm_appconnect& r, uint8_t out[STRM_APPCONNECT_SIZE]) {
    ut_writer w(out, STRM_APPCONNECT_SIZE);
    // The writer has exactly the room the fields take.
    const bool ok = w.u16le(r.size) && w.u8(r.major) && w.u8(r.status) && w.u16le(r.api) && w.u8(r.db_version) &&
                    w.u8(r.db_minor) && w.u16le((uint16_t)r.liveness) && w.u16le(r.encryption) &&
                    w.u32le(r.echo1) && w.u32le(r.echo2) && w.u16le(r.minor) && w.u16le(r.max_packet) &&
                    w.u32le(r.flags) && w.u16le(r.threshold) && w.u16le(r.idle) && w.u16le(r.build) &&
                    w.u8(r.patch) && w.zeros(kReservedLength) && write_name(w, r.charset) &&
                    write_name(w, r.language);
    // A failed write or unfilled room yields an all-zero record instead of a partial one.
    if (!ok || w.left() != 0) memset(out, 0, STRM_APPCONNECT_SIZE);
}

// Brings input of any length to a full record: short data is extended with zeros, long data cut,
// null gives all zeros. Decode can then read fixed offsets without length checks.
void strm_appconnect_image(const uint8_t* data, size_t length, uint8_t out[STRM_APPCONNECT_SIZE]) {
    memset(out, 0, STRM_APPCONNECT_SIZE);
    if (data == nullptr) return;
    memcpy(out, data, length < STRM_APPCONNECT_SIZE ? length : STRM_APPCONNECT_SIZE);
}

void strm_appconnect_decode(const uint8_t image[STRM_APPCONNECT_SIZE], a_strm_appconnect* r) {
    ut_reader in(image, STRM_APPCONNECT_SIZE);
    uint16_t liveness = 0;
    // The image is a full record: every read succeeds.
    (void)(in.u16le(&r->size) && in.u8(&r->major) && in.u8(&r->status) && in.u16le(&r->api) &&
           in.u8(&r->db_version) && in.u8(&r->db_minor) && in.u16le(&liveness) && in.u16le(&r->encryption) &&
           in.u32le(&r->echo1) && in.u32le(&r->echo2) && in.u16le(&r->minor) && in.u16le(&r->max_packet) &&
           in.u32le(&r->flags) && in.u16le(&r->threshold) && in.u16le(&r->idle) && in.u16le(&r->build) &&
           in.u8(&r->patch));
    // Travels as unsigned 16 bits, so 0xFFFF comes back as -1.
    r->liveness = (int16_t)liveness;
    // The names are taken straight from the image by offset, as the reader stops after patch,
    // ahead of the reserved bytes.
    copy_name(r->charset, image + kCharsetAt);
    copy_name(r->language, image + kLanguageAt);
    static_assert(kReservedAt + kReservedLength == kCharsetAt, "layout");
    static_assert(kLanguageAt + STRM_APPCONNECT_NAME == STRM_APPCONNECT_SIZE, "layout");
}

// Returns the message of the first check that fails, or null when all pass, so the order decides
// which one is reported. A nonzero request_flag skips the two checks that tie the size to the real
// length and to the minor version.
const char* strm_appconnect_check(const uint8_t* data, size_t length, int request_flag) {
    uint8_t image[STRM_APPCONNECT_SIZE];
    strm_appconnect_image(data, length, image);
    a_strm_appconnect r;
    strm_appconnect_decode(image, &r);
    if (!request_flag && r.size != length) return "AppConnect size doesn't match";
    if (r.size < STRM_APPCONNECT_MIN) return "AppConnect Packet too small";
    if (r.major < STRM_APPCONNECT_MAJOR) return "Streams major version too small";
    if (r.major == STRM_APPCONNECT_MAJOR && !request_flag) {
        // Minor 1 must have the minimum size and minors 2, 3, 4 and 6 the full size; other minors
        // are held to neither, and a higher major skips this step.
        const bool short_form = r.minor == 1 && r.size != STRM_APPCONNECT_MIN;
        const bool long_form = (r.minor == 2 || r.minor == 3 || r.minor == 4 || r.minor == 6) &&
                               r.size != STRM_APPCONNECT_SIZE;
        if (short_form || long_form) return "Major version and app connect size don't match";
    }
    if (r.max_packet < STRM_APPCONNECT_PACKET_MIN || r.max_packet > STRM_APPCONNECT_PACKET_MAX)
        return "Max packet size invalid";
    if (r.db_version < 6 || r.db_version > 18) return "DB Version invalid";
    // Checked on the zero-filled image, so name bytes past the end of the received data count as
    // padding.
    if (r.minor < 7 && !padded_with_nuls(image + kCharsetAt)) return "Charset corrupted";
    if (r.minor >= 3 && r.minor <= 6 && !padded_with_nuls(image + kLanguageAt)) return "Language corrupted";
    return nullptr;
}
