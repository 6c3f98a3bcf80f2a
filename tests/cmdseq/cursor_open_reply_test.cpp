// The open reply in forms a server should never send, from a scripted peer
// on a socket pair: a reply without the cursor's handle first, a handle
// that could never be named again, values of the wrong kind. Each is a
// protocol error that leaves the cursor out of the list and the connection
// reading its next reply in step; the forms a server may send register the
// cursor with what they say.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_cursor_requests.h"
#include "cmdseq/cs_small_requests.h"
#include "tests/cmdseq/request_rig.h"

using namespace csrig;

namespace {

Item handle(uint32_t h) { return wire::u32_item(CS_TAG_CURSOR_HANDLE, h); }

TEST(OpenReply, FormsAServerShouldNeverSendAreProtocolErrors) {
    struct Case {
        const char* why;
        std::vector<Item> reply;
        int result;
        uint16_t options;  // the cursor's, when it opened
    } cases[] = {
        {"opened", {handle(4), done(), c_value(6, 6), c_value(0x11, 16), end()}, CS_REQ_OK, 0x11},
        {"opened without value 16", {handle(4), done(), c_value(6, 6), end()}, CS_REQ_OK, 0},
        {"no cursor handle first", {done(), c_value(2, 6), end()}, CS_REQ_PROTOCOL, 0},
        {"a handle item too short", {wire::item(CS_TAG_CURSOR_HANDLE, {1, 0}), done(), end()}, CS_REQ_PROTOCOL, 0},
        {"handle 0 with success", {handle(0), done(), c_value(2, 6), end()}, CS_REQ_PROTOCOL, 0},
        {"the handle of a cursor in the request", {handle(0xFFFFFFFF), done(), end()}, CS_REQ_PROTOCOL, 0},
        {"a 64-bit value", {handle(4), done(), d_value(1, 6), end()}, CS_REQ_PROTOCOL, 0},
        {"no header", {handle(4), c_value(2, 6), end()}, CS_REQ_PROTOCOL, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        Rig rig;
        a_cmdseq_cursor cursor{};
        cursor.statement = 9;
        cursor.env = &rig.env;
        rig.reply(k.reply);
        a_cmdseq_open_req r;
        r.name = "cur";
        r.cursor = &cursor;
        EXPECT_EQ(i_cs_OpenCursor(rig.conn, &rig.status, &r), k.result);

        // The request: 33 {statement, 0, 0}, the name, the values' end.
        const std::vector<Item> sent = rig.request();
        wire::Request request;
        std::string why;
        ASSERT_TRUE(wire::decode_request(sent, &request, &why)) << why;
        EXPECT_EQ(request.op, wire::item(CS_TAG_OPEN, {9, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(request.further, (std::vector<Item>{wire::text_item(CS_TAG_STRING, "cur"), end()}));

        const bool opened = k.result == CS_REQ_OK;
        EXPECT_EQ((cursor.state_flags & CS_CURSOR_OPEN) != 0, opened);
        EXPECT_EQ(rig.conn->cursors != nullptr, opened);
        if (opened) {
            EXPECT_EQ(cursor.handle, 4u);
            EXPECT_EQ(cursor.result_columns, 6);
            EXPECT_EQ(cursor.options, k.options);
        }
        // The rest of a reply out of form was read past.
        rig.reply({tag(CS_TAG_PING)});
        i_cs_StatusReset(&rig.status, rig.conn);
        EXPECT_EQ(i_cs_Ping(rig.conn, &rig.status), CS_REQ_OK);
        if (opened) i_cs_RemoveCursor(rig.conn, &cursor);
    }
}

}  // namespace
