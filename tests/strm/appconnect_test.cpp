// The app-connect record: its bytes written from the layout and read back,
// the checks a server's record must pass (each one with the record that
// fails it, in their order), and records longer or shorter than the full
// one read into a zeroed record without reaching past what arrived.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "strm/strm_appconnect.h"

namespace {

using Bytes = std::vector<uint8_t>;

void le16(Bytes& r, size_t at, uint16_t v) {
    r[at] = (uint8_t)v;
    r[at + 1] = (uint8_t)(v >> 8);
}

// A valid server record of the given size (75 or 106), written from the
// layout itself rather than by the encoder under test.
Bytes server_record(size_t size = 106, uint16_t minor = 8) {
    Bytes r(size, 0);
    le16(r, 0, (uint16_t)size);
    r[2] = 2;
    r[6] = 9;
    le16(r, 20, minor);
    le16(r, 22, 1460);
    memcpy(r.data() + 44, "utf-8", 5);
    if (size >= 106) memcpy(r.data() + 75, "en", 2);
    return r;
}

const char* check(const Bytes& r, int request_flag = 0) {
    // An exact-size copy, so that a read past the record is caught.
    std::vector<uint8_t> exact(r.begin(), r.end());
    return strm_appconnect_check(exact.empty() ? nullptr : exact.data(), exact.size(), request_flag);
}

TEST(AppConnectRecord, ClientRecordBytesFollowTheLayout) {
    a_strm_appconnect r;
    r.api = 2;
    r.liveness = -1;
    r.encryption = 1;
    r.echo1 = 0x11223344;
    r.echo2 = 0x55667788;
    r.max_packet = 4096;
    r.flags = STRM_AC_COMPRESS_ALLOWED | STRM_AC_COMPRESS;
    r.threshold = 200;
    r.idle = 240;
    strcpy(r.charset, "windows-1252");
    // A language longer than its field is cut to 31 bytes.
    memset(r.language, 'x', sizeof r.language - 1);
    uint8_t out[STRM_APPCONNECT_SIZE];
    strm_appconnect_encode(r, out);
    const uint8_t head[] = {106, 0, 2, 0, 2, 0, 9, 0, 0xFF, 0xFF, 1, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77,
                            0x66, 0x55, 8, 0, 0x00, 0x10, 6, 0, 0, 0, 200, 0, 240, 0, 0x40, 0x0E, 2};
    EXPECT_EQ(0, memcmp(out, head, sizeof head));
    for (size_t i = 35; i < 44; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(0, memcmp(out + 44, "windows-1252\0", 13));
    for (size_t i = 75; i < 106; ++i) EXPECT_EQ(out[i], 'x') << i;

    a_strm_appconnect back;
    strm_appconnect_decode(out, &back);
    EXPECT_EQ(back.liveness, -1);
    EXPECT_EQ(back.echo1, r.echo1);
    EXPECT_EQ(back.echo2, r.echo2);
    EXPECT_EQ(back.max_packet, 4096);
    EXPECT_EQ(back.build, 3648);
    EXPECT_STREQ(back.charset, "windows-1252");
    EXPECT_EQ(strlen(back.language), 31u);
}

TEST(AppConnectRecord, ChecksInTheirOrder) {
    struct Case {
        const char* what;
        Bytes record;
        const char* failed;  // NULL: valid
    };
    std::vector<Case> cases;
    cases.push_back({"full record, minor 8", server_record(), nullptr});
    cases.push_back({"75 bytes, minor 1", server_record(75, 1), nullptr});
    cases.push_back({"75 bytes, minor 8", server_record(75, 8), nullptr});
    {
        Bytes r = server_record();
        le16(r, 0, 105);
        cases.push_back({"size field differs from the length", r, "AppConnect size doesn't match"});
    }
    {
        Bytes r = server_record();
        r.resize(74);
        le16(r, 0, 74);
        cases.push_back({"74 bytes", r, "AppConnect Packet too small"});
    }
    cases.push_back({"nothing at all", Bytes{}, "AppConnect Packet too small"});
    {
        Bytes r = server_record();
        r[2] = 1;
        cases.push_back({"major 1", r, "Streams major version too small"});
    }
    cases.push_back({"75 bytes, minor 2", server_record(75, 2), "Major version and app connect size don't match"});
    cases.push_back({"106 bytes, minor 1", server_record(106, 1), "Major version and app connect size don't match"});
    for (uint16_t minor : {3, 4, 6})
        cases.push_back({"75 bytes, minor 3/4/6", server_record(75, minor),
                         "Major version and app connect size don't match"});
    {
        Bytes r = server_record(75, 2);
        r[2] = 3;  // the size rule binds major 2 only
        cases.push_back({"75 bytes, major 3, minor 2", r, nullptr});
    }
    for (uint16_t packet : {299, 16001, 0, 65535}) {
        Bytes r = server_record();
        le16(r, 22, packet);
        cases.push_back({"packet size out of range", r, "Max packet size invalid"});
    }
    for (uint16_t packet : {300, 16000}) {
        Bytes r = server_record();
        le16(r, 22, packet);
        cases.push_back({"packet size at its limit", r, nullptr});
    }
    for (uint8_t v : {5, 19}) {
        Bytes r = server_record();
        r[6] = v;
        cases.push_back({"database version out of range", r, "DB Version invalid"});
    }
    for (uint8_t v : {6, 18}) {
        Bytes r = server_record();
        r[6] = v;
        cases.push_back({"database version at its limit", r, nullptr});
    }
    {
        Bytes r = server_record(106, 6);
        r[44 + 10] = 'z';  // after the NUL that ends "utf-8"
        cases.push_back({"charset text goes on after its end, minor 6", r, "Charset corrupted"});
        le16(r, 20, 7);
        cases.push_back({"the same, minor 7", r, nullptr});
    }
    {
        Bytes r = server_record(106, 3);
        r[75 + 30] = 'z';
        cases.push_back({"language goes on after its end, minor 3", r, "Language corrupted"});
        le16(r, 20, 8);
        cases.push_back({"the same, minor 8", r, nullptr});
    }
    {
        // Every charset and language byte set: minor 8 takes it as it is.
        Bytes r = server_record();
        memset(r.data() + 44, 'q', 62);
        cases.push_back({"full fields, minor 8", r, nullptr});
    }
    for (const Case& c : cases) {
        const char* got = check(c.record);
        if (c.failed == nullptr)
            EXPECT_EQ(got, nullptr) << c.what << ": " << got;
        else
            EXPECT_STREQ(got != nullptr ? got : "(valid)", c.failed) << c.what;
    }
}

TEST(AppConnectRecord, RequestFlagSkipsTheSizeRules) {
    Bytes r = server_record(75, 2);
    le16(r, 0, 106);
    EXPECT_STREQ(check(r), "AppConnect size doesn't match");
    EXPECT_EQ(check(r, 1), nullptr);
}

// A record is read into a zeroed full record: a longer one is cut at 106
// bytes, and a short one's missing fields read as zeros, whatever its size
// field says.
TEST(AppConnectRecord, ImageNeverReachesPastTheRecord) {
    Bytes longer = server_record();
    longer.resize(300, 0xEE);
    le16(longer, 0, 300);
    EXPECT_EQ(check(longer), nullptr);  // the layout allows a longer record
    uint8_t image[STRM_APPCONNECT_SIZE + 8];
    memset(image, 0xAB, sizeof image);
    strm_appconnect_image(longer.data(), longer.size(), image);
    EXPECT_EQ(image[STRM_APPCONNECT_SIZE], 0xAB);  // nothing past the record
    EXPECT_EQ(0, memcmp(image, longer.data(), STRM_APPCONNECT_SIZE));

    Bytes shorter = server_record(75, 3);
    shorter[2] = 4;  // major 4: the size rule does not catch a minor-3 short record
    std::vector<uint8_t> exact(shorter.begin(), shorter.end());
    // The language check reads the (absent) language field as zeros.
    EXPECT_EQ(strm_appconnect_check(exact.data(), exact.size(), 0), nullptr);
    strm_appconnect_image(exact.data(), exact.size(), image);
    a_strm_appconnect r;
    strm_appconnect_decode(image, &r);
    EXPECT_EQ(r.size, 75);
    EXPECT_STREQ(r.charset, "utf-8");
    EXPECT_STREQ(r.language, "");
}

}  // namespace
