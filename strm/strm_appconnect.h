// The app-connect record: what a client and a server exchange once, right
// after a session connects, to agree on versions, packet size, compression,
// liveness and encryption. It travels as the payload of a type-25 packet
// (strm_packet.h) after one lead byte holding the record size's low byte;
// integers are little-endian. The session API (strm_session.h) sends the
// client's record and checks and adopts the server's; this file holds the
// layout and the checks, and nothing else reads the bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// A full record; a server may send the 75-byte form, which ends before the
// language field.
constexpr size_t STRM_APPCONNECT_SIZE = 106;
constexpr size_t STRM_APPCONNECT_MIN = 75;
constexpr size_t STRM_APPCONNECT_NAME = 31;  // charset and language fields

constexpr uint8_t STRM_APPCONNECT_MAJOR = 2;
constexpr uint16_t STRM_APPCONNECT_MINOR = 8;
constexpr uint8_t STRM_APPCONNECT_DB_VERSION = 9;
constexpr uint16_t STRM_APPCONNECT_BUILD = 3648;
constexpr uint8_t STRM_APPCONNECT_PATCH = 2;
constexpr uint16_t STRM_APPCONNECT_DEFAULT_PACKET = 1460;
constexpr uint16_t STRM_APPCONNECT_PACKET_MIN = 300;
constexpr uint16_t STRM_APPCONNECT_PACKET_MAX = 16000;
constexpr int16_t STRM_APPCONNECT_DEFAULT_LIVENESS = 120;

// Request and reply flags.
constexpr uint32_t STRM_AC_DEFAULT_BUFFER = 0x01;
constexpr uint32_t STRM_AC_COMPRESS_ALLOWED = 0x02;
constexpr uint32_t STRM_AC_COMPRESS = 0x04;  // in a reply: compression is on
constexpr uint32_t STRM_AC_DEDICATED = 0x08;

// The record in memory; the texts are NUL-terminated copies of their fields.
struct a_strm_appconnect {
    uint16_t size = STRM_APPCONNECT_SIZE;
    uint8_t major = STRM_APPCONNECT_MAJOR;
    uint8_t status = 0;
    uint16_t api = 0;
    uint8_t db_version = STRM_APPCONNECT_DB_VERSION;
    uint8_t db_minor = 0;
    int16_t liveness = 0;  // seconds
    uint16_t encryption = 0;
    uint32_t echo1 = 0;
    uint32_t echo2 = 0;
    uint16_t minor = STRM_APPCONNECT_MINOR;
    uint16_t max_packet = STRM_APPCONNECT_DEFAULT_PACKET;
    uint32_t flags = 0;
    uint16_t threshold = 0;
    uint16_t idle = 0;
    uint16_t build = STRM_APPCONNECT_BUILD;
    uint8_t patch = STRM_APPCONNECT_PATCH;
    char charset[STRM_APPCONNECT_NAME + 1] = {};
    char language[STRM_APPCONNECT_NAME + 1] = {};
};

// The record's 106 bytes. The size field is written as the record holds it;
// the texts are cut to their fields and padded with NULs.
void strm_appconnect_encode(const a_strm_appconnect& record, uint8_t out[STRM_APPCONNECT_SIZE]);

// The received bytes as a full record: at most 106 of them are taken into a
// zeroed record, so a longer record is cut and a shorter one reads as zeros
// past its end, whatever its size field claims.
void strm_appconnect_image(const uint8_t* data, size_t length, uint8_t out[STRM_APPCONNECT_SIZE]);
// The fields of a full record image.
void strm_appconnect_decode(const uint8_t image[STRM_APPCONNECT_SIZE], a_strm_appconnect* record);

// The checks a received record must pass, in order; the first that fails
// gives its text, NULL when the record is valid. `length` is the number of
// record bytes received; with `request_flag` set the size field need not
// match it. Every byte is read from the zero-padded image, never past the
// received bytes.
const char* strm_appconnect_check(const uint8_t* data, size_t length, int request_flag);
