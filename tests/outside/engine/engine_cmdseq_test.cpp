// Command-sequence requests answered by the stand-in server, through real
// fenro9 processes and the independent wire peer: the connect request (its
// reply byte for byte, its errors, a second connection of a user, the retry
// answer, the databases it chooses), disconnect, ping, options, file
// deletion, the identifier check, queued items, requests laid out wrongly,
// and every reply setting (records, numbered values, in-band messages, a
// delay, the '@' end of the connection and a close mid-reply).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <unistd.h>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/support/wire_peer.h"

using wire::Bytes;
using wire::ErrorRecord;
using wire::error_record;
using wire::Item;
using wire::Numbered;
using wire::Read;
using wire::Reply;
using wire::StandInServer;

namespace {

// A connection past the handshake.
struct Client {
    // The handshake result is stored, not checked here, because an ASSERT cannot end a test from
    // inside a constructor. Tests that depend on it assert `handshake` themselves, and others
    // notice a failed one at their first request.
    explicit Client(const StandInServer& server) : s(wire::tcp_connect(server.port())) {
        wire::AppConnect reply;
        handshake = s.handshake("", wire::AppConnect{}, &reply);
    }
    // One request; its reply decoded with `leading` items before the header.
    Reply ask(const std::vector<Item>& request, size_t leading, bool with_values = true) {
        // The expectations do not stop the caller, so after a failed exchange or decoding the test
        // goes on with whatever `reply` holds by then. Tests that index into `records` therefore
        // assert the size first.
        std::vector<Item> items;
        Reply reply;
        std::string why;
        EXPECT_EQ(s.ask(request, &items), Read::ok);
        EXPECT_TRUE(wire::decode_reply(items, leading, with_values, &reply, &why)) << why;
        return reply;
    }
    // For replies that are compared item by item because they lack the usual header layout, such
    // as the bare ping or an echoed request.
    std::vector<Item> raw(const std::vector<Item>& request) {
        std::vector<Item> items;
        EXPECT_EQ(s.ask(request, &items), Read::ok);
        return items;
    }
    // A connect reply carries one item, the connection number, in front of its header, hence the
    // 1. A `current` of 0 says that the user names no connection already open.
    Reply connect(const std::string& text, uint32_t current = 0) {
        return ask(wire::connect_request(text, current), 1);
    }
    // Pings and expects the ping item back: the connection works.
    bool pings() {
        // No expectation is made here, so the caller decides whether a dead connection is a
        // failure. The ping item must be the only item of the reply: a header or a record beside
        // it counts as not working.
        std::vector<Item> items;
        return s.ask({wire::item(wire::kOpPing)}, &items) == Read::ok && items.size() == 1 &&
               items[0] == wire::item(wire::kOpPing);
    }
    // The session is closed when the client goes out of scope, unless the test closed it earlier
    // or the server did. A test that needs a connection to stay open must keep its Client alive.
    wire::Session s;
    Read handshake = Read::error;
};

// Reads the connection number, low byte first: 01 00 00 00 gives 1. A refused connect gives 0, so
// a reply without exactly one leading item of four bytes gives UINT32_MAX instead and cannot pass
// for a refusal.
uint32_t number_of(const Reply& r) {
    if (r.leading.size() != 1 || r.leading[0].data.size() != 4) return UINT32_MAX;
    const Bytes& d = r.leading[0].data;
    return (uint32_t)d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16 | (uint32_t)d[3] << 24;
}

// Numbered values are slot, value and whether the value is 64 bits wide. Slot 17 holds the flags,
// which are 0 unless a setting such as connect.flags changes them.
const std::vector<Numbered> kFlagsOnly = {{17, 0, false}};
// A connect reply has slot 19 as well, whether the connect was accepted or refused.
const std::vector<Numbered> kConnectValues = {{17, 0, false}, {19, 0, false}};

// An unknown user, a wrong password and a missing UID all give this same record, so the reply does
// not tell which of them it was.
ErrorRecord login_error() { return error_record(-103, "28000", "Invalid user ID or password"); }

// The reason appears twice in the record: at the end of the message text and alone as its single
// parameter.
ErrorRecord malformed(const std::string& why) {
    return error_record(-300, "40000", "Request not understood: " + why, {{why}});
}

}  // namespace

TEST(Connect, AcceptedReplyByteForByte) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Client c(server);
    ASSERT_EQ(c.handshake, Read::ok);
    // The request is sent and read in two steps, not through ask(), because the packets are needed
    // as they arrived, before decoding.
    ASSERT_TRUE(c.s.send_message(wire::connect_request("UID=DBA;PWD=sql;APP=\"PID=0x1;API=TAMSO\"")));
    std::vector<wire::Packet> packets;
    std::vector<Item> items;
    ASSERT_EQ(c.s.read_message(&items, 5000, &packets), Read::ok);
    // The whole reply must fit in one packet that carries the end flag. The byte comparison below
    // looks at that packet alone.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].flags, wire::kEnd);
    // Each item is a length byte that counts the tag and the data, then the tag, then the data. 05
    // 85 01000000 is tag 133 with connection number 1, and 01 42 is the header. Each 06 43 is a
    // 32-bit value followed by its slot: 0 in slot 0x11 (17) and 0 in slot 0x13 (19). 01 00 is the
    // end item.
    EXPECT_EQ(wire::hex(packets[0].payload), "0585"
                                             "01000000"
                                             "0142"
                                             "0643000000001106430000000013"
                                             "0100");
    // The server was started without a database, which the log shows as a dash.
    EXPECT_TRUE(server.wait_for_log("c1 connected number=1 database=-"));

    // Numbers go on across connections; each connection is open until its
    // session ends.
    Client second(server);
    // The user name is accepted in lower case too. The number is 2 because the server counts over
    // all its connections, not per session.
    EXPECT_EQ(number_of(second.connect("UID=dba;PWD=sql")), 2u);
    EXPECT_TRUE(c.pings());
}

// A refused connect still starts with the number item (0) and keeps the
// session usable for the next attempt.
TEST(Connect, RefusedWithTheServersErrors) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    // An empty `error` means the connect is accepted. The accepted texts cover keywords and user
    // names in any case, spaces around the parts, both kinds of quotes, a doubled quote inside a
    // quoted value and separators within quotes. The password keeps its case, so SQL is refused
    // where sql is right.
    struct Case {
        std::string text;
        std::optional<ErrorRecord> error;
    } cases[] = {
        {"UID=DBA;PWD=sql", {}},
        {"uid=dba;pwd=sql", {}},
        {"UID = DBA ; PWD = 'sql' ;", {}},
        {"UID=DBA;PWD=\"sql\";APP=\"a=b;c=d\";DBS=\"-x \"\"y\"\"\"", {}},
        {"UID=DBA;PWD=sql;ENG=DEMO", {}},
        {"UID=DBA;PWD=wrong", login_error()},
        {"UID=DBA;PWD=SQL", login_error()},
        {"UID=nobody;PWD=sql", login_error()},
        {"PWD=sql", login_error()},
        {"", login_error()},
        {"UID=DBA;PWD=sql;ENG=other", error_record(-100, "08001", "Database server 'other' not found", {{"other"}})},
        {"UID=DBA;PWD=sql;DBN=sales@", error_record(-83, "08001", "Specified database 'sales' not found", {{"sales"}})},
        {"UID=DBA;PWD=sql;DBN=@/x/y.db", error_record(-83, "08001", "Specified database '/x/y.db' not found", {{"/x/y.db"}})},
        {"UID=DBA;PWD=\"sql", malformed("connection text")},
        {"UID=DBA;PWD", malformed("connection text")},
        {"UID=" + std::string(200, 'u') + ";PWD=sql", malformed("UID")},
    };
    // A new client for each case, so that an accepted connect or a refusal cannot influence the
    // next text.
    for (const Case& k : cases) {
        Client c(server);
        ASSERT_EQ(c.handshake, Read::ok);
        const Reply r = c.connect(k.text);
        ASSERT_TRUE(r.has_header) << k.text;
        // Both numbered values are there for refusals as well, so a client can read them without
        // first looking at the outcome.
        EXPECT_EQ(r.values, kConnectValues) << k.text;
        if (k.error) {
            EXPECT_EQ(number_of(r), 0u) << k.text;
            ASSERT_EQ(r.records.size(), 1u) << k.text;
            EXPECT_EQ(r.records[0], *k.error) << k.text;
            // This runs on the same session, right after the refusal.
            EXPECT_NE(number_of(c.connect("UID=DBA;PWD=sql")), 0u) << "then " << k.text;
        } else {
            EXPECT_NE(number_of(r), 0u) << k.text;
            EXPECT_TRUE(r.records.empty()) << k.text;
        }
    }
}

// With an empty password and the number of a connection the same user has
// open, the server needs no password again.
TEST(Connect, SecondConnectionOfAUserNeedsNoPassword) {
    StandInServer server({"-n", "demo", "-zr-reply", "user.alice=secret", "-zr-reply", "user.bob=pw"});
    ASSERT_TRUE(server.started());
    Client first(server);
    const uint32_t n = number_of(first.connect("UID=alice;PWD=secret"));
    // The cases below pass this number as the current connection and 99 as one that does not
    // exist, so the test stops if the number is not the expected one.
    ASSERT_EQ(n, 1u);
    // The number replaces only a missing or empty password: a wrong one is still refused although
    // n is valid. It also counts only for the user who owns the connection, so bob cannot use
    // alice's, while ALICE is the same user as alice.
    struct Case {
        std::string text;
        uint32_t current;
        bool accepted;
    } cases[] = {
        {"UID=ALICE", n, true},
        {"UID=alice;PWD=", n, true},
        {"UID=alice;PWD=wrong", n, false},
        {"UID=bob", n, false},
        {"UID=alice", 99, false},
        {"UID=alice", 0, false},
        {"UID=DBA;PWD=sql", 0, false},  // configured users replace DBA
        {"UID=bob;PWD=pw", 0, true},
    };
    // `first` stays open during the loop, which is what keeps n valid. Clients accepted here get
    // numbers of their own and are gone at the end of their round.
    for (const Case& k : cases) {
        Client c(server);
        const Reply r = c.connect(k.text, k.current);
        EXPECT_EQ(number_of(r) != 0, k.accepted) << k.text << " " << k.current;
        // Acceptance shows in two places that must agree: a number other than 0 and no error
        // record.
        EXPECT_EQ(r.records.empty(), k.accepted) << k.text;
    }
    // Once the first connection is gone its number counts no more.
    first.s.close();
    // Closing the socket returns before the server has noticed. Without this wait the late connect
    // could arrive while connection 1 still counts as open and be accepted.
    ASSERT_TRUE(server.wait_for_log("c1 closed by=peer"));
    Client late(server);
    EXPECT_EQ(number_of(late.connect("UID=alice", n)), 0u);
}

// The retry count belongs to the server, not to a session: each attempt uses a new connection, and
// two of them together use up connect.retry=2.
TEST(Connect, RetryAnswersThenAccepted) {
    StandInServer server({"-n", "demo", "-zr-reply", "connect.retry=2"});
    ASSERT_TRUE(server.started());
    for (int attempt = 0; attempt < 3; ++attempt) {
        Client c(server);
        // The password is wrong on purpose. Attempts 0 and 1 get -77 all the same, which shows
        // that it is not looked at, and attempt 2 gets the login error.
        const Reply r = c.connect("UID=DBA;PWD=wrong-but-not-checked-while-retrying");
        if (attempt < 2) {
            ASSERT_EQ(r.records.size(), 1u) << attempt;
            EXPECT_EQ(r.records[0], error_record(-77, "08004", "Connection not possible now, try again"));
            EXPECT_EQ(number_of(r), 0u);
        } else {
            // The retries are used up: the server checks again.
            EXPECT_EQ(r.records, std::vector<ErrorRecord>{login_error()});
        }
    }
    Client c(server);
    // The number is 1 although three connects came before, so refused attempts use up no
    // connection number.
    EXPECT_EQ(number_of(c.connect("UID=DBA;PWD=sql")), 1u);
}

// Records set for the connect replace the server's decision: a warning
// accepts whatever the text says, an error refuses.
TEST(Connect, RecordsAndValuesFromTheSettingsFile) {
    // A connect.error line starts a record, and the text and parm lines after it belong to that
    // record until the next connect.error. The count of 1 limits the whole prepared reply to a
    // single connect.
    testing_util::TempDir dir;
    testing_util::write_file(dir.file("settings"),
                             "# users and the connect's reply\n"
                             "user.alice = secret\n"
                             "connect.error = 105,01W05,01W06,01W07\n"
                             "connect.text = Connected with a note\n"
                             "connect.parm = first\n"
                             "connect.parm = second\n"
                             "connect.error = 106\n"
                             "connect.count = 1\n"
                             "connect.value = 19:1\n"
                             "connect.flags = 0x22\n"
                             "connect.value64 = 20:-2\n");
    StandInServer server({"-n", "demo", "-zr-settings", dir.file("settings")});
    ASSERT_TRUE(server.started());
    Client c(server);
    Reply r = c.connect("UID=nobody");
    EXPECT_EQ(number_of(r), 1u);
    // error_record() takes only one state, so the other two that the settings line gives are
    // filled in by hand.
    ErrorRecord first = error_record(105, "01W05", "Connected with a note", {"first", "second"});
    first.states[1] = "01W06";
    first.states[2] = "01W07";
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0], first);
    // Code 106 was set without a state and gets 01000. It has no text or parameters, as those
    // lines stood before it and went to 105.
    EXPECT_EQ(r.records[1], error_record(106, "01000"));
    // The settings replace the default values of slots 17 and 19 and add slot 20. The -2 travels
    // as its 64-bit two's complement, which is UINT64_MAX - 1.
    EXPECT_EQ(r.values, (std::vector<Numbered>{{17, 0x22, false}, {19, 1, false}, {20, UINT64_MAX - 1, true}}));

    // Counted out: the server decides again.
    Client second(server);
    r = second.connect("UID=DBA;PWD=sql");
    // DBA is refused because the file configures alice, and configured users take the place of the
    // built-in one.
    EXPECT_EQ(r.records, std::vector<ErrorRecord>{login_error()});
    r = second.connect("UID=alice;PWD=secret");
    EXPECT_TRUE(r.records.empty());
    // The number is 2, not 3, since the refused attempt just before on this session took none.
    EXPECT_EQ(number_of(r), 2u);

    StandInServer numbered({"-n", "demo", "-zr-reply", "connect.number=0xfffffffe"});
    ASSERT_TRUE(numbered.started());
    Client fourth(numbered);
    EXPECT_EQ(number_of(fourth.connect("UID=DBA;PWD=sql")), 0xfffffffeu);
    // The number works as the current connection of a second connect.
    Client fifth(numbered);
    // The password is missing, so this is accepted only because the number matches an open
    // connection of the same user; `fourth` must still be alive. Both connections get the same
    // number, as the setting fixes it for each connect.
    EXPECT_EQ(number_of(fifth.connect("UID=DBA", 0xfffffffeu)), 0xfffffffeu);

    StandInServer refusing({"-n", "demo", "-zr-reply", "connect.error=-99,08W99"});
    ASSERT_TRUE(refusing.started());
    Client third(refusing);
    r = third.connect("UID=DBA;PWD=sql");
    EXPECT_EQ(number_of(r), 0u);
    // The user and password are right, yet the negative code refuses the connect. Compare 105
    // above, a positive code that accepted an unknown user.
    EXPECT_EQ(r.records, std::vector<ErrorRecord>{error_record(-99, "08W99")});
}

// A DBN is a name, then @, then a file, and either part may be empty. The name decides when it is
// given: PEOPLE@ with the path of sales.db still chooses people. Without a DBN the first database
// is taken.
TEST(Connect, DatabasesChosenByNameOrFile) {
    testing_util::TempDir dir;
    const std::string sales = dir.file("sales.db");
    const std::string hr = dir.file("hr.db");
    // The -n after hr.db names that database people, so hr is not a name the server knows and hr@
    // is refused. sales.db has no -n and is called after its file.
    StandInServer server({"-n", "demo", sales, hr, "-n", "people", "-zr-create"});
    ASSERT_TRUE(server.started());
    // The path with /./ must find the same file as the plain one, so paths are not compared as
    // mere text. A path in another folder that ends in sales.db still chooses sales. An empty
    // `chosen` stands for a refusal.
    struct Case {
        std::string dbn;
        std::string chosen;
    } cases[] = {
        {"", "sales"},
        {"DBN=people@", "people"},
        {"DBN=PEOPLE@" + sales, "people"},
        {"DBN=@" + sales, "sales"},
        {"DBN=@" + hr, "people"},
        {"DBN=@" + dir.path() + "/./hr.db", "people"},
        {"DBN=@/elsewhere/sales.db", "sales"},
        {"DBN=hr@", ""},
    };
    // Follows the number after the c in the server's log, which counts connections in the order
    // they arrive. It goes up for each client, before the outcome is known, so that it stays in
    // step even after a refusal.
    int id = 0;
    for (const Case& k : cases) {
        Client c(server);
        ++id;
        const Reply r = c.connect("UID=DBA;PWD=sql;" + k.dbn);
        if (k.chosen.empty()) {
            EXPECT_EQ(number_of(r), 0u) << k.dbn;
            continue;
        }
        // The chosen database is not in the reply, so the log line is the only place to check it.
        EXPECT_TRUE(server.wait_for_log("c" + std::to_string(id) + " connected number=" +
                                        std::to_string(number_of(r)) + " database=" + k.chosen))
            << k.dbn;
    }
}

TEST(Disconnect, HeaderEndItemAndTheConnectionEnds) {
    StandInServer server({"-n", "demo", "-zr-reply", "disconnect.error=-85,08W12", "-zr-reply",
                          "disconnect.count=1"});
    ASSERT_TRUE(server.started());
    // The first disconnect gets the record set for it; one of a session
    // that never connected is answered all the same.
    int round = 0;
    // Three rounds on new connections: connected, never connected, connected again. The last one
    // shows that the record with a count of 1 is not sent a second time.
    for (bool connected : {true, false, true}) {
        Client c(server);
        if (connected) {
            ASSERT_NE(number_of(c.connect("UID=DBA;PWD=sql")), 0u);
        }
        const std::vector<Item> items = c.raw({wire::item(wire::kOpDisconnect)});
        // The server is the side that closes, after its reply was read in full. The client's own
        // session is still open at this point.
        EXPECT_TRUE(wire::wait_closed(c.s.fd(), 5000));
        Reply r;
        std::string why;
        // Disconnect is the reply without numbered values, so the decoder is told not to expect
        // them. The end item is then what remains in `rest`.
        ASSERT_TRUE(wire::decode_reply(items, 0, false, &r, &why)) << why;
        // `round` goes up in the condition itself, so only the first pass expects the record.
        const std::vector<ErrorRecord> expected =
            round++ == 0 ? std::vector<ErrorRecord>{error_record(-85, "08W12")} : std::vector<ErrorRecord>{};
        EXPECT_EQ(r.records, expected);
        EXPECT_EQ(r.rest, std::vector<Item>{wire::item(wire::kEndItem)});
    }
    EXPECT_TRUE(server.wait_for_log("c1 disconnect"));
    EXPECT_TRUE(server.wait_for_log("c1 closed by=server"));
}

TEST(Ping, AnsweredAloneBeforeAndAfterConnecting) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Client c(server);
    EXPECT_TRUE(c.pings());
    ASSERT_NE(number_of(c.connect("UID=DBA;PWD=sql")), 0u);
    EXPECT_TRUE(c.pings());

    // With records set, a ping gets a header and numbered values instead:
    // a reply a client must refuse.
    StandInServer odd({"-n", "demo", "-zr-reply", "ping.error=none"});
    ASSERT_TRUE(odd.started());
    Client d(odd);
    // The session never connected, as settings for the ping apply before a connect too.
    EXPECT_EQ(d.raw({wire::item(wire::kOpPing)}),
              wire::concat({wire::header_items(), wire::numbered_items(kFlagsOnly)}));
}

namespace {

// A connected client of a server with the arguments.
struct Connected {
    explicit Connected(const StandInServer& server) : c(server) {
        // This check does not stop the test either. If the connect is refused, the failures that
        // follow in the test are results of this one.
        EXPECT_NE(number_of(c.connect("UID=DBA;PWD=sql")), 0u);
    }
    // No value at all asks for a reset, which differs from an empty string. An empty user means no
    // particular user: a permanent option is then set for everyone.
    Reply set(bool temporary, const std::string& name, const std::optional<std::string>& value,
              const std::string& user = "") {
        return c.ask(wire::set_option_request(temporary, name, user, value), 0);
    }
    // The value item of a get-option reply (its end item checked), and the
    // reply.
    Item get(const std::string& name, const Item& desc, Reply* reply, const std::string& user = "") {
        *reply = c.ask(wire::get_option_request(name, user, desc), 2);
        EXPECT_EQ(reply->leading.size(), 2u);
        // A function that returns a value cannot use ASSERT, so the size is checked again to keep
        // the two index accesses within the vector. The empty item then fails the caller's
        // comparison.
        if (reply->leading.size() != 2) return Item{};
        EXPECT_EQ(reply->leading[1], wire::item(wire::kEndItem));
        return reply->leading[0];
    }
    Client c;
};

// The lowest n bytes of v, low byte first; higher bytes are dropped. le(0x7fff, 2) gives FF 7F,
// and le((uint32_t)-2, 4) gives FE FF FF FF.
Bytes le(uint64_t v, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(v >> (8 * i));
    return b;
}

}  // namespace

TEST(Options, SetGetAndReset) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Connected a(server);
    // Two connections are needed to tell a temporary option, seen by one of them, from a permanent
    // one, seen by both.
    Connected b(server);
    Reply r;
    const Item text_var = wire::description('O', 40);

    // Never set: NULL and the error that names it.
    EXPECT_EQ(a.get("blocking", text_var, &r), wire::item(wire::kNull));
    // The name comes back as the client wrote it, in the text and as the parameter.
    EXPECT_EQ(r.records, std::vector<ErrorRecord>{error_record(-200, "42000", "Invalid option 'blocking'", {"blocking"})});
    EXPECT_EQ(r.values, kFlagsOnly);

    r = a.set(true, "blocking", "off");
    EXPECT_TRUE(r.has_header && r.records.empty());
    EXPECT_EQ(r.values, kFlagsOnly);
    // Option names are found in any case. The tag 109 goes with a receiving variable of type 'O'.
    EXPECT_EQ(a.get("BLOCKING", text_var, &r), wire::text_item(109, "off"));
    EXPECT_TRUE(r.records.empty());
    // Temporary options belong to their connection.
    EXPECT_EQ(b.get("blocking", text_var, &r), wire::item(wire::kNull));

    // Permanent ones are the server's, for one user or for everyone; a
    // temporary setting comes first.
    EXPECT_TRUE(b.set(false, "blocking", "on").records.empty());
    // b has no temporary value, so it sees the permanent one, while a still sees its own off.
    EXPECT_EQ(b.get("blocking", text_var, &r), wire::text_item(109, "on"));
    EXPECT_EQ(a.get("blocking", text_var, &r), wire::text_item(109, "off"));
    EXPECT_TRUE(b.set(false, "blocking", "maybe", "alice").records.empty());
    // A value stored for the named user comes before the one for everyone: ALICE gets maybe, and
    // bob, who has none, falls back to on.
    EXPECT_EQ(b.get("blocking", text_var, &r, "ALICE"), wire::text_item(109, "maybe"));
    EXPECT_EQ(b.get("blocking", text_var, &r, "bob"), wire::text_item(109, "on"));

    // No value resets.
    EXPECT_TRUE(a.set(true, "blocking", std::nullopt).records.empty());
    // Only the temporary layer was removed, so the permanent on shows through. The next reset
    // takes that away too, and a is back to NULL; alice's own value plays no part, because a is
    // connected as DBA.
    EXPECT_EQ(a.get("blocking", text_var, &r), wire::text_item(109, "on"));
    EXPECT_TRUE(b.set(false, "blocking", std::nullopt).records.empty());
    EXPECT_EQ(a.get("blocking", text_var, &r), wire::item(wire::kNull));

    // A long value comes back as a long item.
    const std::string long_value(1000, 'v');
    EXPECT_TRUE(a.set(true, "long", long_value).records.empty());
    // The variable has room for 2000 bytes, so the value of 1000 comes back whole.
    const Item back = a.get("long", wire::description('T', 2000), &r);
    EXPECT_EQ(back, wire::long_item(114, wire::bytes_of(long_value)));
}

// The value goes in the form of the receiving variable's type.
TEST(Options, ValueFollowsTheReceivingVariable) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Connected a(server);
    const float quarter = 0.25f;
    const double half = 0.5;
    uint32_t f = 0;
    uint64_t d = 0;
    // Copies the bit patterns, as a cast would convert the numbers instead: 0.25f becomes
    // 0x3E800000, where (uint32_t)0.25f would be 0.
    memcpy(&f, &quarter, 4);
    memcpy(&d, &half, 8);
    // The limits come in pairs: 'W' takes 0x7fff but not 32768, '^' takes 65535 but not -1, '['
    // takes 127 but not 128. Hexadecimal text is accepted. Text that is empty, or not a number
    // throughout, does not convert to a numeric type. With no description there is nothing to
    // convert to, and the reply has the no-value item without an error.
    struct Case {
        std::string value;
        uint8_t desc;
        std::optional<Item> item;  // none: does not convert
    } cases[] = {
        {"abc", 'N', wire::text_item(107, "abc")},
        {"abc", '_', wire::text_item(125, "abc")},
        {"abc", 'L', wire::text_item(105, "abc")},
        {"abc", 'X', wire::text_item(118, "abc")},
        {"30", 'R', wire::item(112, le(30, 4))},
        {"-2", 'R', wire::item(112, le((uint32_t)-2, 4))},
        {"0x7fff", 'W', wire::item(117, le(0x7fff, 2))},
        {"32768", 'W', {}},
        {"-1", '^', {}},
        {"65535", '^', wire::item(124, le(65535, 2))},
        {"127", '[', wire::item(121, le(127, 1))},
        {"128", '[', {}},
        {"1", 'M', wire::item(106, le(1, 1))},
        {"-9000000000", 'K', wire::item(104, le((uint64_t)-9000000000LL, 8))},
        {"4294967295", '\\', wire::item(122, le(0xffffffffu, 4))},
        {"18", ']', wire::item(123, le(18, 8))},
        {"0.25", 'V', wire::item(116, le(f, 4))},
        {"0.5", 'Q', wire::item(111, le(d, 8))},
        {"x0.5", 'Q', {}},
        {"abc", 'R', {}},
        {"", 'R', {}},
        {"1.5", 'U', {}},
        {"1", 'Z', {}},
        {"1", '`', {}},
        {"abc", wire::kNoDescription, wire::item(wire::kNoValue)},
    };
    for (const Case& k : cases) {
        // One option is overwritten in each round, so a failed set would leave the previous value
        // to be read. The test stops here in that case.
        ASSERT_TRUE(a.set(true, "o", k.value).records.empty());
        Reply r;
        const Item back = a.get("o", wire::description(k.desc, 10), &r);
        const std::string what = k.value + " as " + std::string(1, (char)k.desc);
        if (k.item) {
            EXPECT_EQ(back, *k.item) << what;
            EXPECT_TRUE(r.records.empty()) << what;
        } else {
            // A value that does not convert gives NULL together with -157, where an option that
            // was never set gives NULL with -200. The client needs the record to tell them apart.
            EXPECT_EQ(back, wire::item(wire::kNull)) << what;
            EXPECT_EQ(r.records, std::vector<ErrorRecord>{error_record(-157, "07006", "Cannot convert the value of 'o'", {"o"})}) << what;
        }
    }
}

// A connection's first requests may be the driver's connect-time query and
// option reads, which run before its catalogue is set up: a database option
// another connection stored is still read, and the catalogue is there for
// the statements that follow.
TEST(Options, DatabaseOptionsReadBeforeTheCatalogueIsSetUp) {
    testing_util::TempDir dir;
    StandInServer server({"-n", "opts", "-zr-create", dir.file("opts.db")});
    ASSERT_TRUE(server.started());
    const Item text_var = wire::description('O', 40);
    Reply r;
    {
        // The inner block ends this connection, so b later reads what was stored and not something
        // that lives with a.
        Connected a(server);
        r = a.c.ask(wire::immediate_request("SET OPTION PUBLIC.ODBC_distinguish_char_and_varchar = 'On'"), 2);
        EXPECT_TRUE(r.records.empty());
        // Without the commit the option would be part of open work, which is rolled back when its
        // connection ends.
        EXPECT_TRUE(a.c.ask({wire::item(wire::kOpCommit)}, 0).records.empty());
    }
    Connected b(server);
    // This must be b's first request after the connect: a statement that needs the catalogue would
    // set it up and the option read below would no longer test the early case.
    r = b.c.ask(wire::prepare_request("SELECT @@version, if 'A'<>'a' then 1 else 0 endif, "
                                      "if property('IsZenda') = 'YES' then 1 else 0 endif"),
                2);
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(b.get("ODBC_distinguish_char_and_varchar", text_var, &r), wire::text_item(109, "On"));
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(b.get("ODBC_describe_binary_as_varbinary", text_var, &r), wire::item(wire::kNull));
    // A statement of the user's: the catalogue is set up for it.
    EXPECT_TRUE(b.c.ask(wire::immediate_request("CREATE TABLE late(x INT)"), 2).records.empty());
    // The table was created by the statement just before, so finding it here needs a catalogue
    // that was set up in time and kept current.
    r = b.c.ask(wire::prepare_request("SELECT creator FROM SYS.SYSTABLE WHERE table_name = 'late'"), 2);
    EXPECT_TRUE(r.records.empty());
    // Read again now that the catalogue exists: the answer must not depend on which side of the
    // set-up the read falls.
    EXPECT_EQ(b.get("ODBC_distinguish_char_and_varchar", text_var, &r), wire::text_item(109, "On"));
}

// Many connections in a row, most doing no more than a driver's connect
// (its set-up query and option reads, before the catalogue is set up), some
// making a table: every table is recorded as its maker's. A connect on a
// session that is connected ends the connection it had, and the work that
// connection left open is rolled back rather than taken over.
TEST(Connect, ManyInARowKeepTheCatalogueInStep) {
    testing_util::TempDir dir;
    const std::string file = dir.file("many.db");
    StandInServer server({"-n", "many", "-zr-create", file});
    ASSERT_TRUE(server.started());
    const Item text_var = wire::description('O', 40);
    // The client is destroyed at the end of each round, so the next connect can reach the server
    // while it is still ending the previous connection.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        Connected c(server);
        Reply r = c.c.ask(wire::prepare_request("SELECT @@version, if 'A'<>'a' then 1 else 0 endif, "
                                                "if property('IsZenda') = 'YES' then 1 else 0 endif"),
                          2);
        EXPECT_TRUE(r.records.empty());
        EXPECT_EQ(c.get("ODBC_describe_binary_as_varbinary", text_var, &r), wire::item(wire::kNull));
        // Rounds 3, 7 and 11 go on to create a table; the other nine stop after the driver's
        // requests.
        if (i % 4 != 3) continue;
        const std::string create = "CREATE TABLE t" + std::to_string(i) + "(x INT)";
        EXPECT_TRUE(c.c.ask(wire::immediate_request(create), 2).records.empty());
    }
    {
        Connected c(server);
        EXPECT_TRUE(c.c.ask(wire::immediate_request("INSERT INTO t3 VALUES(1)"), 2).records.empty());
        // The second connect goes out on the same session, with the insert into t3 not yet
        // committed.
        EXPECT_NE(number_of(c.c.connect("UID=DBA;PWD=sql")), 0u);
        EXPECT_TRUE(c.c.ask(wire::immediate_request("INSERT INTO t7 VALUES(2)"), 2).records.empty());
        // This commit covers only the insert into t7. Had the new connection taken over the old
        // work, t3 would have a row as well.
        EXPECT_TRUE(c.c.ask({wire::item(wire::kOpCommit)}, 0).records.empty());
    }
    // Reads the database files directly with SQLite, past the server, so the result does not
    // depend on the server's own view. A failed open or query gives an empty string, which matches
    // neither expected value, and an SQL null gives NULL.
    auto read = [](const std::string& path, const char* sql) {
        sqlite3* db = nullptr;
        std::string out;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(q, 0);
                out = t != nullptr ? reinterpret_cast<const char*>(t) : "NULL";
            }
            sqlite3_finalize(q);
        }
        // Reached after a failed open too, since SQLite normally hands out a handle even then and
        // it has to be released.
        sqlite3_close(db);
        return out;
    };
    // 0|1 means no row in t3 and one in t7: the first insert was rolled back and the second
    // committed.
    EXPECT_EQ(read(file + ".store", "SELECT (SELECT count(*) FROM t3) || '|' || (SELECT count(*) FROM t7)"), "0|1");
    // The names are sorted as text, so t11 comes before t3. Every table must be there with DBA as
    // its creator, including those made in rounds that followed several connects without a
    // statement.
    EXPECT_EQ(read(file + ".catalog",
                   "SELECT group_concat(name || ':' || creator, ',') FROM (SELECT * FROM zr_creators ORDER BY name)"),
              "t11:DBA,t3:DBA,t7:DBA");
}

// Before its connect request is accepted a connection is a bare session:
// the option requests come back as they went.
TEST(Options, EchoedBeforeConnecting) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Client c(server);
    const std::vector<Item> set = wire::set_option_request(true, "blocking", "", std::string("off"));
    // The reply is the request itself, item for item, with no header or numbered values. That is
    // why it is read with raw().
    EXPECT_EQ(c.raw(set), set);
    const std::vector<Item> get = wire::get_option_request("blocking", "", wire::description('O', 9));
    EXPECT_EQ(c.raw(get), get);
}

// Two errors are kept apart: -121 for a name that leads out of the folder, and -602 for one inside
// it that cannot be deleted because it is gone, a directory or empty.
TEST(DeleteFile, OnlyInsideTheServersFolder) {
    testing_util::TempDir dir;
    const std::string files = dir.file("files");
    const std::string outside = dir.file("outside.txt");
    ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((files + "/sub").c_str(), 0755), 0);
    // A link inside the folder that points to its parent. The name up/outside.txt has no .. in it,
    // so it is refused only if links are followed before the place is checked.
    ASSERT_EQ(symlink(dir.path().c_str(), (files + "/up").c_str()), 0);
    for (const char* name : {"a.log", "b.log", "sub/c.log"}) testing_util::write_file(files + "/" + name, "x");
    testing_util::write_file(outside, "keep");
    StandInServer server({"-n", "demo", "-zr-file-dir", files});
    ASSERT_TRUE(server.started());
    Connected c(server);
    // The order matters: a.log is deleted by the first case and missing for the second. An
    // absolute path is accepted when it lies in the folder, as for b.log.
    struct Case {
        std::string name;
        int code;  // 0, or the error
    } cases[] = {
        {"a.log", 0},
        {"a.log", -602},
        {files + "/b.log", 0},
        {"sub/c.log", 0},
        {"sub", -602},
        {"", -602},
        {"../outside.txt", -121},
        {"sub/../../outside.txt", -121},
        {outside, -121},
        {"up/outside.txt", -121},
        {"/", -121},
    };
    for (const Case& k : cases) {
        const Reply r = c.c.ask({wire::text_item(wire::kOpDeleteFile, k.name)}, 0);
        EXPECT_EQ(r.values, kFlagsOnly) << k.name;
        if (k.code == 0) {
            EXPECT_TRUE(r.records.empty()) << k.name;
            continue;
        }
        ASSERT_EQ(r.records.size(), 1u) << k.name;
        EXPECT_EQ(r.records[0].code, k.code) << k.name;
        // The parameter is the name as it was sent, not the path it was resolved to.
        EXPECT_EQ(r.records[0].parms, std::vector<std::string>{k.name}) << k.name;
    }
    // The replies alone do not prove anything was deleted, so the disk is checked too, and the
    // file outside must still have its content.
    EXPECT_EQ(access((files + "/a.log").c_str(), F_OK), -1);
    EXPECT_EQ(access((files + "/sub/c.log").c_str(), F_OK), -1);
    EXPECT_EQ(testing_util::read_file(outside), "keep");
    EXPECT_TRUE(server.wait_for_log("c1 deleted file=a.log"));

    // The folder defaults to the first database's; without one nothing is
    // deleted.
    testing_util::write_file(dir.file("next.log"), "x");
    // No -zr-file-dir here. d.db lies in `dir`, so the relative name next.log is looked up there.
    StandInServer with_db({"-n", "demo", dir.file("d.db"), "-zr-create"});
    ASSERT_TRUE(with_db.started());
    Connected d(with_db);
    EXPECT_TRUE(d.c.ask({wire::text_item(wire::kOpDeleteFile, "next.log")}, 0).records.empty());
    EXPECT_EQ(access(dir.file("next.log").c_str(), F_OK), -1);
    StandInServer bare({"-n", "demo"});
    ASSERT_TRUE(bare.started());
    Connected e(bare);
    const Reply r = e.c.ask({wire::text_item(wire::kOpDeleteFile, outside)}, 0);
    ASSERT_EQ(r.records.size(), 1u);
    // The file exists and its path is absolute, so the refusal comes from the server having no
    // folder at all.
    EXPECT_EQ(r.records[0].code, -121);
}

// Letters outside ASCII need no quotes, and neither do @, # and $ after the first character.
// Quotes are needed for an empty name, a leading digit, a space, a hyphen or a quote, and for
// reserved words in any case: Table needs them, tables does not.
TEST(NeedsQuotes, WarningTwoHundredForIdentifiersThatNeedThem) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Connected c(server);
    struct Case {
        std::string id;
        bool quotes;
    } cases[] = {
        {"customers", false}, {"Customer_2", false}, {"_x@#$", false}, {"\xc3\xa9t\xc3\xa9", false},
        {"", true},           {"2nd", true},         {"a b", true},   {"a-b", true},
        {"select", true},     {"Table", true},       {"tables", false}, {"a\"b", true},
    };
    for (const Case& k : cases) {
        const Reply r = c.c.ask({wire::text_item(wire::kOpNeedsQuotes, k.id)}, 0);
        EXPECT_EQ(r.values, kFlagsOnly) << k.id;
        if (!k.quotes) {
            EXPECT_TRUE(r.records.empty()) << k.id;
            continue;
        }
        // The code is positive, so this is a warning: the request itself succeeded, and the answer
        // lies in whether the record is there.
        EXPECT_EQ(r.records, std::vector<ErrorRecord>{error_record(200, "01000", "Identifier '" + k.id + "' needs quotes", {k.id})})
            << k.id;
    }
}

// Items queued in front of an operation take effect with it.
TEST(Queued, TravelWithTheNextRequest) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    Connected c(server);
    const std::vector<Item> items = c.c.raw({wire::drop_statement(7), wire::position_notice(3, 12),
                                             wire::time_change(-300), wire::drop_statement(8),
                                             wire::item(wire::kOpPing)});
    // The queued items get no answer of their own, so the log is the only sign that they were
    // handled.
    EXPECT_EQ(items, std::vector<Item>{wire::item(wire::kOpPing)});
    for (const char* line : {"c1 drop statement=7", "c1 position cursor=3 rows=12",
                             "c1 time minutes=-300", "c1 drop statement=8"})
        EXPECT_TRUE(server.wait_for_log(line)) << line;
}

// A request laid out wrongly for its operation gets the -300 record with
// the reason; the connection stays usable.
TEST(Malformed, RequestsGetAnErrorAndTheConnectionStays) {
    StandInServer server({"-n", "demo"});
    ASSERT_TRUE(server.started());
    // One connection serves all the cases, so a request that left unread items behind would upset
    // the ones after it.
    Connected c(server);
    using wire::item;
    using wire::text_item;
    // Each `why` is the exact reason, with the size or tag that was found. The sizes 32769 and
    // 4096 are for texts that are too long. In the last two cases the fault is in a queued item,
    // and the operation behind it is then not carried out: only the error comes back.
    struct Case {
        std::vector<Item> request;
        std::string why;
    } cases[] = {
        {{item(10, {1})}, "operation item has 1 bytes"},
        {{item(10), item(0)}, "item of tag 0 after the request's end"},
        {{item(19, {0})}, "operation item has 1 bytes"},
        {{text_item(16, "UID=DBA")}, "connection number missing"},
        {{text_item(16, "UID=DBA"), item(133, {1, 2})}, "connection number has 2 bytes"},
        {{text_item(16, "UID=DBA"), text_item(134, "x")}, "connection number expected, tag 134 found"},
        {{item(16, Bytes(32769, 'a')), wire::u32_item(133, 0)}, "connection text has 32769 bytes"},
        {{item(49, {2}), text_item(134, "o"), text_item(134, ""), text_item(107, "v")}, "set option needs one byte of 0 or 1"},
        {{item(49, {0}), text_item(134, "o"), text_item(134, "")}, "option value missing"},
        {{item(49, {0}), text_item(134, ""), text_item(134, ""), item(101)}, "option name has 0 bytes"},
        {{item(49, {0}), text_item(134, "o"), text_item(134, ""), item(101, {1})}, "no-value item has 1 bytes"},
        {{item(49, {0}), text_item(134, "o"), text_item(134, ""), item(108)}, "option value expected, tag 108 found"},
        {{item(50), text_item(134, "o"), text_item(134, ""), item(200)}, "description expected, tag 200 found"},
        {{item(50), text_item(134, "o"), text_item(134, ""), item('R', Bytes(6))}, "description has 6 bytes"},
        {{item(50), text_item(134, "o")}, "user name missing"},
        {{item(50, {1}), text_item(134, "o"), text_item(134, ""), item('I')}, "operation item has 1 bytes"},
        {{item(53, Bytes(4096, 'f'))}, "file name has 4096 bytes"},
        {{text_item(56, "x"), item(0)}, "item of tag 0 after the request's end"},
        {{item(23, {1, 2, 3}), item(10)}, "queued item of tag 23 has 3 bytes"},
        {{item(37, {1, 2, 3, 4}), item(10)}, "queued item of tag 37 has 4 bytes"},
    };
    for (const Case& k : cases) {
        // No leading items are expected, even for the connect and get-option requests that
        // normally have some. A request that cannot be read is refused before its operation
        // starts, so the reply has the plain form with the flags alone.
        const Reply r = c.c.ask(k.request, 0);
        EXPECT_EQ(r.records, std::vector<ErrorRecord>{malformed(k.why)}) << k.why;
        EXPECT_EQ(r.values, kFlagsOnly) << k.why;
        EXPECT_TRUE(c.c.pings()) << k.why;
    }
}
