// The wire peer's app-connect record (see wire_peer.h): every field at its
// offset, little-endian, the charset and language in 31-byte fields.
#include "tests/support/wire_peer.h"

#include <algorithm>
#include <cstring>

#include "tests/support/wire_peer_internal.h"

namespace wire {

using namespace internal;

// The buffer starts at no less than 106 bytes so that the fixed-offset stores below fit even when
// a shorter record is asked for; the final resize cuts it to `length`. The size field takes `size`
// and not `length`, so the two can be made to disagree.
Bytes AppConnect::encode(size_t length) const {
    if (length == 0) length = size;
    Bytes b(std::max<size_t>(length, 106), 0);
    store_le(b, 0, size, 2);
    b[2] = major;
    b[3] = status;
    store_le(b, 4, api, 2);
    b[6] = dbversion;
    b[7] = dbminor;
    store_le(b, 8, (uint16_t)liveness, 2);
    store_le(b, 10, encryption, 2);
    store_le(b, 12, echo1, 4);
    store_le(b, 16, echo2, 4);
    store_le(b, 20, minor, 2);
    store_le(b, 22, maxpacket, 2);
    store_le(b, 24, flags, 4);
    store_le(b, 28, threshold, 2);
    store_le(b, 30, idle, 2);
    store_le(b, 32, build, 2);
    b[34] = patch;
    // At most 31 bytes are copied, ending at 44 + 31 = 75 where the language starts; a name that
    // fills the field has no zero behind it.
    memcpy(b.data() + 44, charset.data(), std::min<size_t>(charset.size(), 31));
    memcpy(b.data() + 75, language.data(), std::min<size_t>(language.size(), 31));
    b.resize(length);
    return b;
}

// On a short record `out` is left untouched. The size field is taken as read, without comparing it
// to the bytes received.
bool AppConnect::decode(const Bytes& r, AppConnect* out) {
    if (r.size() < 75) return false;
    AppConnect a;
    a.size = (uint16_t)load_le(r, 0, 2);
    a.major = r[2];
    a.status = r[3];
    a.api = (uint16_t)load_le(r, 4, 2);
    a.dbversion = r[6];
    a.dbminor = r[7];
    a.liveness = (int16_t)load_le(r, 8, 2);
    a.encryption = (uint16_t)load_le(r, 10, 2);
    a.echo1 = (uint32_t)load_le(r, 12, 4);
    a.echo2 = (uint32_t)load_le(r, 16, 4);
    a.minor = (uint16_t)load_le(r, 20, 2);
    a.maxpacket = (uint16_t)load_le(r, 22, 2);
    a.flags = (uint32_t)load_le(r, 24, 4);
    a.threshold = (uint16_t)load_le(r, 28, 2);
    a.idle = (uint16_t)load_le(r, 30, 2);
    a.build = (uint16_t)load_le(r, 32, 2);
    a.patch = r[34];
    a.charset = std::string(reinterpret_cast<const char*>(r.data() + 44), strnlen(reinterpret_cast<const char*>(r.data() + 44), 31));
    // The default is "en", so a record of 75 to 105 bytes must clear it to show that no language
    // came.
    a.language.clear();
    if (r.size() >= 106)
        a.language = std::string(reinterpret_cast<const char*>(r.data() + 75), strnlen(reinterpret_cast<const char*>(r.data() + 75), 31));
    a.raw = r;
    *out = a;
    return true;
}

// The lead byte follows the size field even when `length` differs: size 106 gives 0x6A, size 300
// gives 44.
Bytes appconnect_payload(const AppConnect& rec, size_t length) {
    Bytes record = rec.encode(length);
    Bytes payload{(uint8_t)rec.size};
    payload.insert(payload.end(), record.begin(), record.end());
    return payload;
}

}  // namespace wire
