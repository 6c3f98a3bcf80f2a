// App-connect record decoding, encoding and the reply (see engine_appconnect.h).
#include "outside/engine/engine_appconnect.h"

#include <cstring>

namespace {

// The record's layout, by offset.
enum : size_t {
    // Both name fields are 31 bytes, so the charset fills 44 to 74 and the language 75 to 105.
    // Offsets 35 to 43 have no field here: decoding skips them and encoding leaves them zero.
    kOffSize = 0, kOffMajor = 2, kOffStatus = 3, kOffApi = 4, kOffDbVersion = 6,
    kOffDbMinor = 7, kOffLiveness = 8, kOffEncryption = 10, kOffEcho1 = 12, kOffEcho2 = 16,
    kOffMinor = 20, kOffMaxPacket = 22, kOffFlags = 24, kOffThreshold = 28, kOffIdle = 30,
    kOffBuild = 32, kOffPatch = 34, kOffCharset = 44, kOffLanguage = 75,
};

// Picks the packet size for a reply from the client's wish: 0 counts as no wish and gives 1460, 1
// to 299 rise to 300, and anything above 16000 drops to 16000.
uint16_t clamp_packet(uint16_t asked) {
    if (asked < 300) return asked == 0 ? 1460 : 300;
    return asked > 16000 ? 16000 : asked;
}

}  // namespace

// Reads the fields in wire order, so the order of the calls is the layout. `out` is reset first,
// which leaves defaults in it after a short record; `why` is set only on failure.
bool engine_appconnect_decode(const uint8_t* bytes, size_t length, a_engine_appconnect* out,
                              const char** why) {
    *out = a_engine_appconnect{};
    a_engine_reader r(bytes, length);
    if (length < kAppConnectShortSize) {
        *why = "record-too-short";
        return false;
    }
    uint16_t liveness = 0;
    const uint8_t* name = nullptr;
    r.u16le(&out->size);
    r.u8(&out->major);
    r.u8(&out->status);
    r.u16le(&out->api);
    r.u8(&out->dbversion);
    r.u8(&out->dbminor);
    r.u16le(&liveness);
    r.u16le(&out->encryption);
    r.u32le(&out->echo1);
    r.u32le(&out->echo2);
    r.u16le(&out->minor);
    r.u16le(&out->maxpacket);
    r.u32le(&out->flags);
    r.u16le(&out->threshold);
    r.u16le(&out->idle);
    r.u16le(&out->build);
    r.u8(&out->patch);
    // The patch byte at 34 is already consumed, so 44 - 34 - 1 = 9 bytes remain before the
    // charset.
    r.skip(kOffCharset - kOffPatch - 1);
    if (r.bytes(kAppConnectNameField, &name)) memcpy(out->charset, name, kAppConnectNameField);
    if (!r.ok) {
        *why = "record-too-short";
        return false;
    }
    // The wire value is read unsigned and reinterpreted here, so 0xFFFF becomes -1.
    out->liveness = (int16_t)liveness;
    // A partial language field is ignored, not an error: an 80-byte record leaves 5 bytes here,
    // and the language stays zero.
    if (r.left >= kAppConnectNameField && r.bytes(kAppConnectNameField, &name))
        memcpy(out->language, name, kAppConnectNameField);
    out->length = length;
    return true;
}

// Always writes all 106 bytes and ignores `rec.length`; cutting or extending the record is left to
// engine_appconnect_reply.
void engine_appconnect_encode(const a_engine_appconnect& rec, uint8_t out[kAppConnectSize]) {
    memset(out, 0, kAppConnectSize);
    engine_put_u16le(out + kOffSize, rec.size);
    out[kOffMajor] = rec.major;
    out[kOffStatus] = rec.status;
    engine_put_u16le(out + kOffApi, rec.api);
    out[kOffDbVersion] = rec.dbversion;
    out[kOffDbMinor] = rec.dbminor;
    engine_put_u16le(out + kOffLiveness, (uint16_t)rec.liveness);
    engine_put_u16le(out + kOffEncryption, rec.encryption);
    engine_put_u32le(out + kOffEcho1, rec.echo1);
    engine_put_u32le(out + kOffEcho2, rec.echo2);
    engine_put_u16le(out + kOffMinor, rec.minor);
    engine_put_u16le(out + kOffMaxPacket, rec.maxpacket);
    engine_put_u32le(out + kOffFlags, rec.flags);
    engine_put_u16le(out + kOffThreshold, rec.threshold);
    engine_put_u16le(out + kOffIdle, rec.idle);
    engine_put_u16le(out + kOffBuild, rec.build);
    out[kOffPatch] = rec.patch;
    memcpy(out + kOffCharset, rec.charset, kAppConnectNameField);
    memcpy(out + kOffLanguage, rec.language, kAppConnectNameField);
}

void engine_appconnect_set_name(uint8_t field[kAppConnectNameField], const char* text) {
    memset(field, 0, kAppConnectNameField);
    // The bounded scan never looks past 31 bytes of the text. A text of 31 bytes or more fills the
    // field and leaves no terminator.
    const size_t n = strnlen(text, kAppConnectNameField);
    memcpy(field, text, n);
}

// Works in a local record and stores it in `reply` only on success; on false the payload may be
// partly built. `reply` holds the fields before the raw patches, which change only the payload.
bool engine_appconnect_reply(const a_engine_appconnect& request,
                             const a_engine_reply_settings& settings, c_engine_buf* payload,
                             a_engine_appconnect* reply) {
    using S = a_engine_reply_settings;
    const uint32_t g = settings.given;
    const a_engine_appconnect& v = settings.values;
    a_engine_appconnect rec;
    rec.size = (g & S::kSize) ? v.size : (uint16_t)kAppConnectSize;
    rec.major = (g & S::kMajor) ? v.major : 2;
    rec.status = (g & S::kStatus) ? v.status : 0;
    rec.api = (g & S::kApi) ? v.api : request.api;
    rec.dbversion = (g & S::kDbVersion) ? v.dbversion : 9;
    rec.dbminor = (g & S::kDbMinor) ? v.dbminor : 0;
    rec.liveness = (g & S::kLiveness) ? v.liveness : request.liveness;
    rec.encryption = (g & S::kEncryption) ? v.encryption : request.encryption;
    rec.echo1 = (g & S::kEcho1) ? v.echo1 : request.echo1;
    rec.echo2 = (g & S::kEcho2) ? v.echo2 : request.echo2;
    rec.minor = (g & S::kMinor) ? v.minor : 8;
    // Only the client's value is clamped; a value from the settings goes out as given.
    rec.maxpacket = (g & S::kMaxPacket) ? v.maxpacket : clamp_packet(request.maxpacket);
    // By default just the compression bit survives from the request: 0x07 becomes 0x04.
    rec.flags = (g & S::kFlags) ? v.flags : (request.flags & kAppFlagCompress);
    // Runs after the flags are chosen, so it also overrides that bit in given flags: 0x05 with
    // compress off becomes 0x01.
    if (g & S::kCompress) {
        rec.flags = settings.compress ? (rec.flags | kAppFlagCompress)
                                      : (rec.flags & ~kAppFlagCompress);
    }
    rec.threshold = (g & S::kThreshold) ? v.threshold : request.threshold;
    rec.idle = (g & S::kIdle) ? v.idle : request.idle;
    rec.build = (g & S::kBuild) ? v.build : 3648;
    rec.patch = (g & S::kPatch) ? v.patch : 2;
    memcpy(rec.charset, (g & S::kCharset) ? v.charset : request.charset, kAppConnectNameField);
    memcpy(rec.language, (g & S::kLanguage) ? v.language : request.language,
           kAppConnectNameField);

    // The size field and the bytes sent can differ: a given length leaves `rec.size` alone, while
    // a given size without a length also sets how much is sent.
    size_t length = (g & S::kLength) ? settings.length : rec.size;
    if (length > kAppConnectMaxLength) length = kAppConnectMaxLength;
    rec.length = length;
    // Only the low byte of the size fits: 106 gives 0x6A, 300 gives 0x2C.
    const uint8_t lead = (g & S::kLead) ? settings.lead : (uint8_t)rec.size;

    uint8_t fixed[kAppConnectSize];
    engine_appconnect_encode(rec, fixed);
    payload->clear();
    if (!payload->put_u8(lead)) return false;
    if (!payload->append(fixed, length < kAppConnectSize ? length : kAppConnectSize)) return false;
    // Does nothing for a length up to 106, where the append above has already cut the record.
    for (size_t i = kAppConnectSize; i < length; ++i)
        if (!payload->put_u8(settings.fill)) return false;

    // Patches land on the record, which starts after the lead byte; bytes
    // past the record's end are dropped.
    a_engine_reader p(settings.patches.data(), settings.patches.size());
    uint16_t offset = 0, count = 0;
    const uint8_t* bytes = nullptr;
    // An incomplete last run ends the loop without being applied. Runs apply in order, so a later
    // one wins where they overlap.
    while (p.u16be(&offset) && p.u16be(&count) && p.bytes(count, &bytes)) {
        // With length 106, a run of 4 bytes at offset 104 writes two, at payload indexes 105 and
        // 106.
        for (size_t i = 0; i < count && offset + i < length; ++i)
            payload->data()[1 + offset + i] = bytes[i];
    }
    *reply = rec;
    return true;
}
