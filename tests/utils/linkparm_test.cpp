// Link-parameter strings: every value type, every error code with its row
// index and message id, the release of parsed values, and the on/off tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>

#include "utils/ut_linkparm.h"
#include "utils/ut_msgid.h"

namespace {

// One row of each type, shaped like a transport's template.
class LinkParms : public ::testing::Test {
protected:
    // The position of a row matters: the parse adds the row index to its error codes, so
    // ServerPort at index 3 gives 512 + 3. Inserting or reordering rows changes the codes expected
    // in Errors and Messages. The last row, with a null long name, ends the table.
    a_cs_link_parm table[10] = {
        {"DoBroadcast", "DOBROAD", {0}, 0, CS_LP_BOOL},
        {"Timeout", "TO", {0}, 0, CS_LP_U8},
        {"Port", nullptr, {0}, 0, CS_LP_U16},
        {"ServerPort", "SPORT", {0}, 0, CS_LP_U16_LIST},
        {"ReceiveBufferSize", "RCVBUFSZ", {0}, 0, CS_LP_U32},
        {"Node", nullptr, {0}, 0, CS_LP_ADDRESS_LIST},
        {"MyIP", "ME", {0}, 0, CS_LP_TEXT},
        {"Host", "IP", {0}, 0, CS_LP_TEXT_LIST},
        {"Filter", nullptr, {0}, 0, CS_LP_TEXT_COMMAS},
        {nullptr, nullptr, {0}, 0, 0},
    };
    // Several tests leave parsed values in the table, and EveryType has already freed it once, so
    // the release must also accept rows that hold nothing.
    void TearDown() override { i_cs_FreeLinkParms(table); }
    // Returns a reference into the table, so a row fetched before a parse shows what that parse
    // stored. The null check keeps the closing row away from strcmp.
    a_cs_link_parm& row(const char* name) {
        for (auto& r : table)
            if (r.long_name && strcmp(r.long_name, name) == 0) return r;
        // There is no row to return a reference to, so a misspelt name ends the whole test
        // program.
        abort();
    }
};

TEST_F(LinkParms, EveryType) {
    ASSERT_EQ(i_cs_ParseLinkParms(" dobroad = No ; to=0x10;PORT= 2638 ;sport=2638,5000-5002;"
                                  "rcvbufsz=4294967295;node=1:2:3:4:5:6/7:8:9:10 , 0:0:0:0:0:255/1:1:1:1;"
                                  "me=  10.0.0.1 ;ip=a, b;Host#c;Filter=x,y;Filter=z,w",
                                  table),
              0);
    // The count tells that the option was given; the number alone could not, as No is stored as 0.
    EXPECT_EQ(row("DoBroadcast").count, 1);
    EXPECT_EQ(row("DoBroadcast").value.number, 0u);
    EXPECT_EQ(row("Timeout").value.number, 16u);
    EXPECT_EQ(row("Port").value.number, 2638u);
    auto& sp = row("ServerPort");
    // A range takes in both its ends: 2638 is one number and 5000-5002 three more, which makes
    // four.
    ASSERT_EQ(sp.count, 4);
    EXPECT_EQ(std::vector<uint16_t>(sp.value.numbers, sp.value.numbers + 4), (std::vector<uint16_t>{2638, 5000, 5001, 5002}));
    EXPECT_EQ(row("ReceiveBufferSize").value.number, 4294967295u);
    auto& node = row("Node");
    ASSERT_EQ(node.count, 2);
    char text[CS_NODE_ADDRESS_TEXT_SIZE];
    // The formatter returns the position of the terminating zero, so a caller can go on writing
    // there.
    char* end = i_cs_FormatNodeAddress(node.value.addresses[0], text, sizeof text);
    EXPECT_STREQ(text, "1:2:3:4:5:6/7:8:9:10");
    EXPECT_EQ(end, text + strlen(text));
    // The text order and the stored order differ: 1:2:3:4:5:6/7:8:9:10 is held as 7, 8, 9, 10, 1,
    // 2, 3, 4, 5, 6.
    EXPECT_EQ(node.value.addresses[0][0], 7);  // the four go first
    EXPECT_EQ(node.value.addresses[0][4], 1);
    EXPECT_EQ(node.value.addresses[0][10], 0);
    EXPECT_STREQ(row("MyIP").value.text, "10.0.0.1 ");  // trailing blanks kept
    auto& host = row("Host");
    ASSERT_EQ(host.count, 3);  // given twice: appended
    EXPECT_STREQ(host.value.texts[0], "a");
    EXPECT_STREQ(host.value.texts[1], "b");
    EXPECT_STREQ(host.value.texts[2], "c");
    EXPECT_STREQ(row("Filter").value.text, "z,w");  // replaced, commas kept
    EXPECT_EQ(i_cs_FormatNodeAddress(node.value.addresses[0], nullptr, 0), nullptr);

    i_cs_FreeLinkParms(table);
    for (int i = 0; table[i].long_name; ++i) EXPECT_EQ(table[i].count, 0);
    i_cs_FreeLinkParm(nullptr);
}

TEST_F(LinkParms, Errors) {
    // A code is an error class plus the row index: 256 for a value given more often than the row
    // allows, 512 for a value that does not parse. 1024 (an item without a separator) and 2048 (an
    // unknown name) carry no index here; they keep the offending text instead, cut to 15
    // characters.
    struct Case {
        const char* text;
        int code;
        const char* offending;
    } cases[] = {
        {"MyIP=a;MyIP=b", 256 + 6, nullptr},
        {"MyIP=a,b", 256 + 6, nullptr},
        {"Port=1,2", 256 + 2, nullptr},
        {"sport=10-5", 512 + 3, nullptr},
        {"sport=5-10 ", 512 + 3, nullptr},  // nothing may follow the second number
        {"sport=x", 512 + 3, nullptr},
        {"Timeout=256", 512 + 1, nullptr},
        {"Port=65536", 512 + 2, nullptr},
        {"Port=0x", 512 + 2, nullptr},
        {"Port=12 x", 512 + 2, nullptr},
        {"rcvbufsz=4294967296", 512 + 4, nullptr},
        {"DoBroadcast=maybe", 512 + 0, nullptr},
        {"DoBroadcast=yes no", 512 + 0, nullptr},
        {"node=1:2:3:4:5/6:7:8:9", 512 + 5, nullptr},
        {"node=1:2:3:4:5:6/7:8:9:10 x", 512 + 5, nullptr},
        {"node=1:2:3:4:5:256/7:8:9:10", 512 + 5, nullptr},
        {"port=1; abcdefghijklmnopqrst", 1024, "abcdefghijklmno"},
        {"  NoSuchOptionName=1", 2048, "  NoSuchOptionN"},
        {"x =1", 2048, "x"},
        {"sport=0-65535,0-65535", 512 + 3, nullptr},  // more numbers than a list holds
    };
    for (const auto& c : cases) {
        EXPECT_EQ(i_cs_ParseLinkParms(c.text, table), c.code) << c.text;
        if (c.offending) {
            EXPECT_STREQ(i_cs_LinkParmOffending(), c.offending) << c.text;
        }
        // Values from one case would otherwise count in the next: a MyIP left in the table would
        // make the following one a duplicate.
        i_cs_FreeLinkParms(table);
    }
    EXPECT_EQ(i_cs_ParseLinkParms(nullptr, table), 0);
    EXPECT_EQ(i_cs_ParseLinkParms("", table), 0);
    EXPECT_EQ(i_cs_ParseLinkParms(" ; ;", table), 0);
    // An address list that fails keeps the addresses it already held.
    EXPECT_EQ(i_cs_ParseLinkParms("node=1:2:3:4:5:6/7:8:9:10,bad", table), 512 + 5);
    // The first address is stored before the second one fails, so a failed parse can still leave
    // values that must be freed.
    EXPECT_EQ(row("Node").count, 1);
    // A bad boolean leaves the option not given.
    EXPECT_EQ(i_cs_ParseLinkParms("DoBroadcast=perhaps", table), 512);
    EXPECT_EQ(row("DoBroadcast").count, 0);
}

TEST_F(LinkParms, OnOff) {
    auto& b = row("DoBroadcast");
    auto& t = row("MyIP");
    auto& l = row("Host");
    EXPECT_FALSE(i_cs_LinkParmIsOn(&b));
    EXPECT_FALSE(i_cs_LinkParmIsOff(&b));  // not given: neither
    EXPECT_FALSE(i_cs_LinkParmIsOn(nullptr));
    // On and off are read from words as well as from booleans: MyIP holds the text Off and still
    // counts as off.
    ASSERT_EQ(i_cs_ParseLinkParms("DoBroadcast=TRUE;MyIP=Off;Host=yes,no", table), 0);
    EXPECT_TRUE(i_cs_LinkParmIsOn(&b));
    EXPECT_FALSE(i_cs_LinkParmIsOff(&b));
    EXPECT_TRUE(i_cs_LinkParmIsOff(&t));
    EXPECT_FALSE(i_cs_LinkParmIsOn(&t));
    EXPECT_TRUE(i_cs_LinkParmIsOn(&l));
    EXPECT_FALSE(i_cs_LinkParmIsOn(&row("Port")));
}

TEST(LinkParmNumbers, Parsers) {
    uint32_t v32;
    uint16_t v16;
    uint8_t v8;
    // The result points just after the last digit: two blanks and the four characters of 0XfF make
    // 6. The blank that follows is not passed over.
    const char* t = "  0XfF rest";
    EXPECT_EQ(i_cs_ParseULong(t, &v32), t + 6);
    EXPECT_EQ(v32, 255u);
    EXPECT_NE(i_cs_ParseUShort("65535", &v16), nullptr);
    EXPECT_EQ(i_cs_ParseUShort("65536", &v16), nullptr);
    EXPECT_NE(i_cs_ParseUByte("255", &v8), nullptr);
    // A sign is refused; it does not wrap round to 255.
    EXPECT_EQ(i_cs_ParseUByte("-1", &v8), nullptr);
    EXPECT_EQ(i_cs_ParseULong("99999999999999999999999", &v32), nullptr);
    EXPECT_EQ(i_cs_ParseULong("", &v32), nullptr);
    uint8_t addr[10];
    // Blanks are accepted around the separators, and those after the address are skipped, so the
    // result points at the x.
    const char* a = " 1 : 2:3:4:5:6 / 7:8:9:10  x";
    EXPECT_EQ(i_cs_ParseNodeAddress(a, addr), a + strlen(a) - 1);
    char small[8];
    char* end = i_cs_FormatNodeAddress(addr, small, sizeof small);
    EXPECT_EQ(strlen(small), 7u);  // cut, never past the buffer
    EXPECT_LE(end, small + sizeof small);
}

// An id of 0 means that the formatter was not called.
struct Recorded {
    uint32_t id = 0;
    std::string arg;
};
Recorded g_rec;
// Takes the place of the message formatter and keeps the id and first argument of the latest call.
// The text it writes contains the id, so the buffer can be checked against the call.
size_t recorder(UTMsgCatalog*, uint32_t id, char* buffer, size_t size, const char* const* args) {
    g_rec.id = id;
    g_rec.arg = args && args[0] ? args[0] : "<none>";
    return static_cast<size_t>(snprintf(buffer, size, "m%u", id));
}

TEST_F(LinkParms, Messages) {
    i_cs_SetMessageFormatter(recorder);
    // When a code has several class bits, one decides the message: 4096 goes before 2048, 2048
    // before 512, 512 before 1024, and 1024 before 256. The low part is the row whose name becomes
    // the argument; 200 lies outside the table, so no argument is passed.
    struct Case {
        int code;
        uint32_t id;
        const char* arg;
    } cases[] = {
        {4096 | 2048 | 3, 6408, "<none>"}, {2048 | 512 | 3, 6409, "  Unknown"}, {512 | 1024 | 3, 8537, "ServerPort"},
        {1024 | 256, 6411, "  Unknown"},   {256 + 6, 8546, "MyIP"},           {256 + 200, 8546, "<none>"},
    };
    // Must run before the loop: it leaves the offending name that the 2048 and 1024 messages take
    // as their argument.
    ASSERT_EQ(i_cs_ParseLinkParms("  Unknown=1", table), 2048);
    for (const auto& c : cases) {
        char buf[256];
        g_rec = Recorded();
        i_cs_LinkParmMessage(c.code, buf, sizeof buf, nullptr, table);
        EXPECT_EQ(g_rec.id, c.id) << c.code;
        EXPECT_EQ(g_rec.arg, c.arg) << c.code;
        // The recorder writes no line feed; i_cs_LinkParmMessage adds it.
        EXPECT_EQ(buf, "m" + std::to_string(c.id) + "\n");
    }
    // Code 0 names no error, so the formatter is not called and the old contents give way to a
    // lone line feed.
    char buf[4] = "xyz";
    g_rec = Recorded();
    i_cs_LinkParmMessage(0, buf, sizeof buf, nullptr, table);
    EXPECT_STREQ(buf, "\n");
    EXPECT_EQ(g_rec.id, 0u);
    // The formatter is set for the whole process, so the default is put back for whatever runs
    // next.
    i_cs_SetMessageFormatter(nullptr);
    // The default formatter stays inside a small buffer, line feed included.
    char tiny[6];
    i_cs_LinkParmMessage(2048, tiny, sizeof tiny, nullptr, table);
    EXPECT_EQ(strlen(tiny), sizeof tiny - 1);
}

}  // namespace
