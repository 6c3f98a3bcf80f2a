// Packet dumps written by a real session over a socket pair and read back
// record by record: the opening records, every packet sent and received with
// its sequence number, texts, the disconnect record; directories made level
// by level, file numbers that skip existing files, and settings that leave
// the session without a dump.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "strm/strm_dump.h"
#include "strm/strm_pres.h"
#include "tests/strm/session_wire.h"
#include "tests/support/test_util.h"
#include "utils/unix/ut_host.h"

using testing_util::TempDir;
using wire::Bytes;

namespace {

// One record as read back: the fixed header, decoded field by field, and the `length` payload
// bytes that follow it.
struct Record {
    uint16_t length;
    uint8_t mark;
    uint8_t kind;
    uint16_t year;
    uint8_t month, weekday;
    uint16_t yday;
    uint8_t day, hour, minute, second;
    uint32_t microseconds;
    uint8_t link;
    uint32_t sequence;
    Bytes payload;
    // Drops the last byte, the NUL that text records end with; an empty payload gives an empty
    // string.
    std::string text() const { return std::string(payload.begin(), payload.end() - (payload.empty() ? 0 : 1)); }
};

// Puts the value together from bytes, low byte first, so the result does not depend on the host's
// byte order: {44, 1} is 300.
uint16_t u16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// Every record of the file; a torn record at the end fails the read.
bool read_records(const std::string& path, std::vector<Record>* out) {
    std::string data = testing_util::read_file(path);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t at = 0;
    while (at < data.size()) {
        // Compares what is left rather than at + header with the size; at is below the size here,
        // so the subtraction cannot wrap.
        if (data.size() - at < STRM_DUMP_HEADER) return false;
        Record r;
        const uint8_t* h = p + at;
        r.length = u16(h);
        r.mark = h[2];
        r.kind = h[3];
        r.year = u16(h + 4);
        r.month = h[6];
        r.weekday = h[7];
        r.yday = u16(h + 8);
        r.day = h[10];
        r.hour = h[11];
        r.minute = h[12];
        r.second = h[13];
        r.microseconds = u32(h + 14);
        r.link = h[18];
        r.sequence = u32(h + 19);
        at += STRM_DUMP_HEADER;
        // Checked before the copy, so a wrong length cannot read past the data. A record of length
        // 0 at the very end passes, as the disconnect record needs.
        if (data.size() - at < r.length) return false;
        r.payload.assign(p + at, p + at + r.length);
        at += r.length;
        out->push_back(std::move(r));
    }
    // An empty file also gets here, with no records, so callers check the count as well.
    return true;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class Dumps : public ::testing::Test {
protected:
    wire::ScopedCallbacks callbacks;  // message ids and arguments as text
    TempDir dir;
    // The counters belong to the process and would run on from one test to the next; reset, each
    // test can expect its numbers from 1.
    void SetUp() override { strm_dump_reset_counters(1, 1); }
};

TEST_F(Dumps, ASessionsTrafficReadBackRecordByRecord) {
    const std::string where = dir.path() + "/one/two/three";
    // A copy kept outside the scope, because the dump and its name belong to the session, which is
    // gone when the file is read.
    std::string file;
    {
        wire::Rig rig;
        c_strm_sconn* s = rig.session;
        open_dump(s, where.c_str());
        ASSERT_NE(s->dump, nullptr);
        file = s->dump->name;
        EXPECT_EQ(file, where + "/conn_1.dmp");

        ASSERT_EQ(SQLPresPutString(s, "select 1", 0), SQLPRES_OK);
        ASSERT_EQ(SQLPresFlush(s), SQLPRES_OK);
        ASSERT_EQ(SQLPresSyncPoint(s), SQLPRES_OK);  // an empty end packet
        ASSERT_TRUE(rig.peer->send_items(wire::item_bytes(1)));
        uint8_t tag = 0;
        size_t length = 0;
        const uint8_t* data = nullptr;
        ASSERT_EQ(SQLPresGetItem(s, &tag, &length, &data), SQLPRES_OK);
        StrmDumpMessage(s, 8463, "uid=dba;pwd=********", nullptr);
        s->report_error("do_recv", 7);
        // Writes the last record, the disconnect, which has no payload.
        s->close(0);
    }
    std::vector<Record> records;
    ASSERT_TRUE(read_records(file, &records));
    // Two opening records, two packets sent, one received, two texts and the disconnect.
    ASSERT_EQ(records.size(), 8u);
    for (const Record& r : records) {
        EXPECT_EQ(r.mark, 6);
        EXPECT_EQ(r.link, 3);  // TCP/IP
        EXPECT_GE(r.year, 2020);
        // Month, weekday and day of the year count from 0, as in struct tm; the day of the month
        // counts from 1.
        EXPECT_LT(r.month, 12);
        EXPECT_LT(r.weekday, 7);
        EXPECT_LT(r.yday, 366);
        EXPECT_GE(r.day, 1);
        EXPECT_LT(r.microseconds, 1000000u);
        EXPECT_EQ(r.length, r.payload.size());
    }
    EXPECT_EQ(records[0].kind, STRM_DUMP_VALUE);
    EXPECT_EQ(records[0].payload, (Bytes{1, 0, 0}));
    EXPECT_EQ(records[0].sequence, 1u);

    char host[51], os[101];
    ut_host_name(host, sizeof host);
    ut_os_description(os, sizeof os);
    EXPECT_EQ(records[1].kind, STRM_DUMP_TEXT);
    EXPECT_EQ(records[1].payload.back(), 0);
    EXPECT_EQ(records[1].text(), std::string("ZRV Version: 9.0.2.3648\n\tPort: TCPIP, Connected to: 127.0.0.1\n\tThis Machine: ") +
                                     host + ", OS: " + os);

    // The flushed packet, the empty end packet, the received one.
    EXPECT_EQ(records[2].kind, STRM_DUMP_SENT);
    // The fourth byte is the whole packet's length: 4 of header, 2 in front of the text and 8 of
    // "select 1" make 14.
    EXPECT_EQ(records[2].payload, (Bytes{24, 0, 0, 14, 9, 134, 's', 'e', 'l', 'e', 'c', 't', ' ', '1'}));
    EXPECT_EQ(records[2].sequence, 1u);
    EXPECT_EQ(records[3].kind, STRM_DUMP_SENT);
    EXPECT_EQ(records[3].length, 4);
    // Nothing was pending, so the end packet is its header alone, with 1 in the second byte where
    // the flushed packet has 0.
    EXPECT_EQ(records[3].payload, (Bytes{24, 1, 0, 4}));
    EXPECT_EQ(records[3].sequence, 2u);
    EXPECT_EQ(records[4].kind, STRM_DUMP_RECEIVED);
    EXPECT_EQ(records[4].payload, (Bytes{24, 1, 0, 6, 1, 1}));
    // Packets sent and received share one sequence, so the first one received is number 3, not 1.
    EXPECT_EQ(records[4].sequence, 3u);

    EXPECT_EQ(records[5].kind, STRM_DUMP_TEXT);
    EXPECT_NE(records[5].text().find("uid=dba;pwd=********"), std::string::npos);
    // A text carries the coming number without using it up.
    EXPECT_EQ(records[5].sequence, 4u);  // the next packet's number
    EXPECT_EQ(records[6].text(), "function do_recv code 7");
    EXPECT_EQ(records[7].kind, STRM_DUMP_DISCONNECT);
    EXPECT_EQ(records[7].length, 0);
}

TEST_F(Dumps, FileNumbersSkipExistingFiles) {
    testing_util::write_file(dir.file("conn_1.dmp"), "x");
    testing_util::write_file(dir.file("conn_2.dmp"), "y");
    wire::Rig a, b;
    open_dump(a.session, dir.path().c_str());
    // The trailing slash must not be doubled in the file name, as the expected name below shows.
    open_dump(b.session, (dir.path() + "/").c_str());
    ASSERT_NE(a.session->dump, nullptr);
    ASSERT_NE(b.session->dump, nullptr);
    EXPECT_EQ(std::string(a.session->dump->name), dir.path() + "/conn_3.dmp");
    // Number 3 was taken by the first session's file, so the second moves on to 4.
    EXPECT_EQ(std::string(b.session->dump->name), dir.path() + "/conn_4.dmp");
    EXPECT_EQ(testing_util::read_file(dir.file("conn_1.dmp")), "x");
}

TEST_F(Dumps, SettingsThatLeaveTheSessionWithoutADump) {
    testing_util::write_file(dir.file("plain"), "");
    // A directory whose dump file name would not fit 4096 bytes.
    std::string deep = dir.path();
    while (deep.size() < 4090 - 201) deep += "/" + std::string(200, 'd');
    // The loop stops with at most 4089 characters, and one last component fills up to 4090. The
    // directory itself still fits in 4096 bytes, but "/conn_1.dmp" adds 11 and makes 4101.
    deep += "/" + std::string(4090 - deep.size() - 1, 'e');
    ASSERT_EQ(deep.size(), 4090u);
    const std::string too_long(5000, 'a');
    struct Case {
        const char* what;
        std::string setting;
    };
    const Case cases[] = {
        {"empty", ""},
        {"a regular file", dir.file("plain")},
        {"a directory that cannot be made", dir.file("plain") + "/sub"},
        {"a dump name longer than a path", deep},
        {"a setting longer than a path", too_long},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wire::Rig rig;
        open_dump(rig.session, c.setting.c_str());
        EXPECT_EQ(rig.session->dump, nullptr);
        // Traffic is not affected.
        ASSERT_EQ(SQLPresPutTag(rig.session, 5, 0), SQLPRES_OK);
        // Sends the pending tag, so the peer has a packet to read, which shows that the session
        // works on without a dump.
        ASSERT_EQ(SQLPresSyncPoint(rig.session), SQLPRES_OK);
        wire::Packet p;
        ASSERT_EQ(rig.peer->read_packet(&p), wire::Read::ok);
    }
    EXPECT_TRUE(exists(deep));  // made, but no file in it
    EXPECT_FALSE(exists(deep + "/conn_1.dmp"));
    wire::Rig none;
    // A null setting, unlike the empty string among the cases above, has no text at all; it leaves
    // the session without a dump too.
    open_dump(none.session, nullptr);
    EXPECT_EQ(none.session->dump, nullptr);
}

TEST_F(Dumps, AMessageLongerThanTheFormattingBufferIsCut) {
    wire::Rig rig;
    open_dump(rig.session, dir.path().c_str());
    ASSERT_NE(rig.session->dump, nullptr);
    const std::string file = rig.session->dump->name;
    // A single copy is already longer than the limit, so the cut does not depend on how the
    // message combines the two arguments.
    const std::string big(400, 'z');
    StrmDumpMessage(rig.session, 8463, big.c_str(), big.c_str());
    std::vector<Record> records;
    // The session is still open, so the records must have reached the file without waiting for a
    // close.
    ASSERT_TRUE(read_records(file, &records));
    ASSERT_EQ(records.size(), 3u);
    // 255 characters and the NUL: the cut text is still terminated, and the NUL is counted in the
    // length.
    EXPECT_EQ(records[2].length, 256);
    EXPECT_EQ(records[2].text().size(), 255u);
}

TEST(DumpHeader, FieldsAtTheirOffsets) {
    // 29 February 2024, a Thursday: month 1 and day 59 of the year because both count from 0 (31 +
    // 28 days come before it).
    strm_dump_time t{2024, 1, 4, 59, 29, 13, 14, 15, 123456};
    uint8_t h[STRM_DUMP_HEADER];
    strm_dump_header(h, 300, STRM_DUMP_RECEIVED, t, strm_dump_link_code(6), 0x01020304);
    // Numbers are stored low byte first: 300 is 1 * 256 + 44, 2024 is 0x07E8 and 123456 is
    // 0x0001E240. Link 6 is written as 3.
    const uint8_t want[STRM_DUMP_HEADER] = {44, 1, 6, 1, 0xE8, 7, 1, 4, 59, 0, 29, 13, 14, 15,
                                            0x40, 0xE2, 0x01, 0, 3, 4, 3, 2, 1};
    EXPECT_EQ(memcmp(h, want, sizeof want), 0);
    // The codes follow no formula (4 gives 2, 5 stays 5), and 2 and 9 both give 0.
    EXPECT_EQ(strm_dump_link_code(2), 0);
    EXPECT_EQ(strm_dump_link_code(4), 2);
    EXPECT_EQ(strm_dump_link_code(5), 5);
    EXPECT_EQ(strm_dump_link_code(9), 0);
}

}  // namespace
