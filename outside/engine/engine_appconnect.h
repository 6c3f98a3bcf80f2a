// The app-connect record: what the server reads from the client's type-25
// packet, and the reply record it builds, with every field settable through
// a_engine_reply_settings (engine_options.h fills them from the command line
// or a settings file). The record's integers are little-endian; the client's
// record is 106 bytes, an older server's reply 75.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_bytes.h"

constexpr size_t kAppConnectSize = 106;
constexpr size_t kAppConnectShortSize = 75;
constexpr size_t kAppConnectNameField = 31;

struct a_engine_appconnect {
    uint16_t size = 0;
    uint8_t major = 0;
    uint8_t status = 0;
    uint16_t api = 0;
    uint8_t dbversion = 0;
    uint8_t dbminor = 0;
    int16_t liveness = 0;
    uint16_t encryption = 0;
    uint32_t echo1 = 0;
    uint32_t echo2 = 0;
    uint16_t minor = 0;
    uint16_t maxpacket = 0;
    uint32_t flags = 0;
    uint16_t threshold = 0;
    uint16_t idle = 0;
    uint16_t build = 0;
    uint8_t patch = 0;
    // The 31-byte fields as they came (not necessarily terminated); the
    // language is all zero in a 75-byte record.
    uint8_t charset[kAppConnectNameField] = {};
    uint8_t language[kAppConnectNameField] = {};
    size_t length = 0;  // bytes the record really had
};

// Request flag: the client asks for compression; reply flag: compression on.
constexpr uint32_t kAppFlagCompress = 0x04;

// Reads a received record. It must hold at least the 75 bytes up to the
// language field; the language is read when all 106 are there. Otherwise
// false with the reason in `why`.
[[nodiscard]] bool engine_appconnect_decode(const uint8_t* bytes, size_t length,
                                            a_engine_appconnect* out, const char** why);

// The first 106 bytes of a record holding the fields.
void engine_appconnect_encode(const a_engine_appconnect& rec, uint8_t out[kAppConnectSize]);

// Copies a text into a 31-byte field, NUL-padded (cut at 31 bytes).
void engine_appconnect_set_name(uint8_t field[kAppConnectNameField], const char* text);

// Fields of the reply the command line set, applied over the defaults that
// follow the client's request. A field is applied when its bit is in `given`.
struct a_engine_reply_settings {
    enum : uint32_t {
        kSize = 1u << 0, kMajor = 1u << 1, kStatus = 1u << 2, kApi = 1u << 3,
        kDbVersion = 1u << 4, kDbMinor = 1u << 5, kLiveness = 1u << 6, kEncryption = 1u << 7,
        kEcho1 = 1u << 8, kEcho2 = 1u << 9, kMinor = 1u << 10, kMaxPacket = 1u << 11,
        kFlags = 1u << 12, kCompress = 1u << 13, kThreshold = 1u << 14, kIdle = 1u << 15,
        kBuild = 1u << 16, kPatch = 1u << 17, kCharset = 1u << 18, kLanguage = 1u << 19,
        kLength = 1u << 20, kLead = 1u << 21,
    };
    uint32_t given = 0;
    a_engine_appconnect values;
    bool compress = false;      // with kCompress: reply flag 0x04 on or off
    size_t length = 0;          // with kLength: record bytes sent
    uint8_t lead = 0;           // with kLead: the byte in front of the record
    uint8_t fill = 0;           // bytes of a record longer than 106
    // Raw patches "at<offset>=<hex>", applied last, as (offset, bytes) runs:
    // u16 offset, u16 count, bytes.
    c_engine_buf patches;
    // A server text sent instead of a record (has_text).
    bool has_text = false;
    c_engine_buf text;
};

// Record bytes may not pass the room of one type-25 packet (header and the
// lead byte taken off).
constexpr size_t kAppConnectMaxLength = 16000 - 4 - 1;

// Builds the reply to a request: defaults from the request, the settings over
// them; the result is the lead byte followed by the record bytes. False when
// memory is short.
[[nodiscard]] bool engine_appconnect_reply(const a_engine_appconnect& request,
                                           const a_engine_reply_settings& settings,
                                           c_engine_buf* payload, a_engine_appconnect* reply);
