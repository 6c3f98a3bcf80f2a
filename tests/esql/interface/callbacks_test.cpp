// Callbacks, interface options, texts of codes and the small questions of a
// connection, through the real libtamso9.so against the stand-in server:
// callbacks that run while a reply is held back (and cancel it, or try to
// re-enter the SQLCA), the server's in-band messages and the debug log's
// lines reaching their callbacks, sqlerror_message for server and client
// codes into buffers of every size, sqlstop in a child process, database
// options, needs-quotes, time and charset changes and the properties.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

struct Connected {
    Sandbox sandbox;
    Server server;
    SQLCA ca{};
    explicit Connected(const std::string& name, const std::vector<std::string>& extra = {},
                       const std::string& connect_extra = "")
        : server(name, extra) {
        EXPECT_TRUE(server.started());
        EXPECT_EQ(db_init(&ca), 1);
        EXPECT_EQ(db_string_connect(&ca, server.dba(connect_extra).c_str()), 1) << ca.code;
    }
    ~Connected() {
        for (int i = 0; i < 10; ++i) db_register_a_callback(&ca, i, nullptr);
        dbpp_disconnect(&ca, nullptr);
        EXPECT_EQ(db_fini(&ca), 1);
    }
};

// What the callbacks saw; one per test, reached through a global since the
// callbacks get only the SQLCA.
struct Seen {
    int waits = 0;
    int working = -1;
    int cancel = -1;
    bool cancel_once = false;
    bool reenter = false;
    int32_t reenter_code = 0;
    int reenter_working = -1;
    std::vector<std::string> messages;
    std::vector<std::string> lines;
    std::string text_in_callback;
};
Seen* seen = nullptr;

void on_wait(SQLCA* ca) {
    ++seen->waits;
    seen->working = db_is_working(ca);
    if (seen->cancel_once) {
        seen->cancel_once = false;
        seen->cancel = db_cancel_request(ca);
    }
    if (seen->reenter) {
        seen->reenter = false;
        const int32_t code = ca->code;
        db_ping_server(ca);
        seen->reenter_code = ca->code;
        seen->reenter_working = db_is_working(ca);
        char text[128];
        seen->text_in_callback = sqlerror_message(ca, text, sizeof text);
        ca->code = code;
    }
}

void on_message(SQLCA*, unsigned char kind, int32_t value, uint16_t length, const char* text) {
    seen->messages.push_back(std::to_string(kind) + "," + std::to_string(value) + "," + std::string(text, length));
}

void on_debug(SQLCA*, const char* line) { seen->lines.push_back(line); }

int g_events = 0;
void on_event(SQLCA*, const char*) { ++g_events; }

db_callback_function as_callback(db_wait_callback f) { return reinterpret_cast<db_callback_function>(f); }

TEST(Callbacks, TheWaitCallbackRunsWhileAReplyIsHeldBack) {
    Seen s;
    seen = &s;
    Connected c("cb_wait", {"-zr-reply", "ping.delay=300"});
    db_register_a_callback(&c.ca, DB_CALLBACK_WAIT, as_callback(on_wait));
    // Indexes outside 0..9 change nothing: slot 1 keeps its function.
    db_register_a_callback(&c.ca, 10, nullptr);
    db_register_a_callback(&c.ca, -1, nullptr);
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_GT(s.waits, 0);
    EXPECT_EQ(s.working, 1);
    EXPECT_EQ(db_is_working(&c.ca), 0);
    // Outside a call there is nothing to cancel.
    EXPECT_EQ(db_cancel_request(&c.ca), 0);
    db_register_a_callback(&c.ca, DB_CALLBACK_WAIT, nullptr);
    const int before = s.waits;
    db_ping_server(&c.ca);
    EXPECT_EQ(s.waits, before);
    seen = nullptr;
}

TEST(Callbacks, ACancelFromTheWaitCallbackInterruptsTheRequest) {
    // Acknowledged: -299 and the connection goes on.
    {
        Seen s;
        seen = &s;
        Connected c("cb_cancel_ack", {"-zr-reply", "ping.delay=2000", "-zr-cancel", "ack"});
        db_register_a_callback(&c.ca, DB_CALLBACK_WAIT, as_callback(on_wait));
        s.cancel_once = true;
        db_ping_server(&c.ca);
        EXPECT_EQ(c.ca.code, -299);
        EXPECT_STREQ(c.ca.state, "57014");
        EXPECT_EQ(s.cancel, 0);
        db_register_a_callback(&c.ca, DB_CALLBACK_WAIT, nullptr);
        dbpp_commit(&c.ca, 0);
        EXPECT_EQ(c.ca.code, 0);
        seen = nullptr;
    }
    // Never acknowledged: the session is out of step and the connection
    // ends, after the stream layer's two minutes of waiting for the
    // acknowledgement (so only in soak runs).
    if (getenv("ZRV_SOAK") != nullptr) {
        Seen s;
        seen = &s;
        Connected c("cb_cancel_none", {"-zr-reply", "ping.delay=500", "-zr-cancel", "none"});
        db_register_a_callback(&c.ca, DB_CALLBACK_WAIT, as_callback(on_wait));
        s.cancel_once = true;
        db_ping_server(&c.ca);
        EXPECT_LT(c.ca.code, 0);
        db_register_a_callback(&c.ca, DB_CALLBACK_WAIT, nullptr);
        dbpp_commit(&c.ca, 0);
        EXPECT_EQ(c.ca.code, -101);
        seen = nullptr;
    }
}

TEST(Callbacks, ReenteringTheSqlcaFromACallbackIsRefused) {
    Seen s;
    seen = &s;
    Connected c("cb_reenter", {"-zr-reply", "ping.delay=300"});
    db_register_a_callback(&c.ca, DB_CALLBACK_WAIT, as_callback(on_wait));
    s.reenter = true;
    db_ping_server(&c.ca);
    EXPECT_EQ(s.reenter_code, -298);
    EXPECT_EQ(s.reenter_working, 1);  // the running call keeps its mark
    // The text still comes, from the client's own messages.
    EXPECT_EQ(s.text_in_callback, "Another request is already active on this communication area");
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(db_is_working(&c.ca), 0);
    seen = nullptr;
}

TEST(Callbacks, ServerMessagesAndDebugLinesReachTheirCallbacks) {
    Seen s;
    seen = &s;
    Sandbox box;
    Connected c("cb_messages", {"-zr-reply", "ping.message=2,4711,hello from the server"}, "");
    db_register_a_callback(&c.ca, DB_CALLBACK_MESSAGE, reinterpret_cast<db_callback_function>(on_message));
    db_ping_server(&c.ca);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(s.messages, std::vector<std::string>{"2,4711,hello from the server"});
    // A connection that logs hands each line to the debug callback.
    SQLCA logging{};
    ASSERT_EQ(db_init(&logging), 1);
    db_register_a_callback(&logging, DB_CALLBACK_DEBUG, reinterpret_cast<db_callback_function>(on_debug));
    const std::string log = box.dir().file("client.log");
    ASSERT_EQ(db_string_connect(&logging, c.server.dba("LOG=" + log).c_str()), 1) << logging.code;
    db_ping_server(&logging);
    dbpp_disconnect(&logging, nullptr);
    db_register_a_callback(&logging, DB_CALLBACK_DEBUG, nullptr);
    EXPECT_EQ(db_fini(&logging), 1);
    EXPECT_FALSE(s.lines.empty());
    seen = nullptr;
}

// A connection the server ends is an event of the SQLCA's callback.
TEST(Callbacks, ConnectionEventsReachTheirCallback) {
    Sandbox box;
    Server server("cb_events", {"-zr-reply", "ping.close=0"});
    ASSERT_TRUE(server.started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    g_events = 0;
    db_register_a_callback(&ca, DB_CALLBACK_CONN_EVENT, reinterpret_cast<db_callback_function>(on_event));
    ASSERT_EQ(db_string_connect(&ca, server.dba().c_str()), 1);
    db_ping_server(&ca);
    EXPECT_LT(ca.code, 0);
    EXPECT_GT(g_events, 0);
    db_register_a_callback(&ca, DB_CALLBACK_CONN_EVENT, nullptr);
    EXPECT_EQ(db_fini(&ca), 1);
}

TEST(Messages, TheTextOfACodeComesFromTheServerOrTheErrorTable) {
    Connected c("msg_texts");
    char text[256];
    dbpp_execute_imm(&c.ca, "SELECT * FROM missing_table");
    ASSERT_EQ(c.ca.code, -141);
    const std::string server_text = sqlerror_message(&c.ca, text, sizeof text);
    EXPECT_NE(server_text.find("missing_table"), std::string::npos) << server_text;
    // A client-side code: the table's text.
    dbpp_disconnect(&c.ca, nullptr);
    dbpp_commit(&c.ca, 0);
    ASSERT_EQ(c.ca.code, -101);
    EXPECT_STREQ(sqlerror_message(&c.ca, text, sizeof text), "Not connected to a database");
    // Parameters fill the placeholders, read within their 70 bytes however
    // long message_length claims they are.
    c.ca.code = -170;
    c.ca.message_length = 32767;
    memset(c.ca.message_parms, 'x', sizeof c.ca.message_parms);
    EXPECT_STREQ(sqlerror_message(&c.ca, text, sizeof text), "Cursor has not been declared");
    c.ca.code = -123456;
    EXPECT_STREQ(sqlerror_message(&c.ca, text, sizeof text), "unknown error -123456");
    struct Size {
        int size;
        const char* want;
    };
    for (const Size& t : {Size{1, ""}, Size{4, "unk"}, Size{14, "unknown error"}}) {
        memset(text, '#', sizeof text);
        EXPECT_STREQ(sqlerror_message(&c.ca, text, t.size), t.want) << t.size;
        EXPECT_EQ(text[t.size], '#') << t.size;
    }
    memset(text, '#', sizeof text);
    EXPECT_EQ(sqlerror_message(&c.ca, text, 0), text);
    EXPECT_EQ(text[0], '#');
    // An SQLCA the library never started: its own text.
    SQLCA never{};
    never.code = -101;
    EXPECT_STREQ(sqlerror_message(&never, text, sizeof text), "Not connected to a database");
}

// With no client started anywhere in the process there are no messages to
// format with.
TEST(Messages, WithoutAStartedClientTheTextSaysSo) {
    Sandbox box;
    SQLCA never{};
    never.code = -101;
    char text[64];
    EXPECT_STREQ(sqlerror_message(&never, text, sizeof text), "Tamso not initialized: error -101");
    never.code = -99999;
    EXPECT_STREQ(sqlerror_message(&never, text, sizeof text), "unknown error -99999");
}

TEST(Messages, SqlstopWritesTheTextAndExitsWithMinusOne) {
    Connected c("msg_stop");
    dbpp_disconnect(&c.ca, nullptr);
    dbpp_commit(&c.ca, 0);
    ASSERT_EQ(c.ca.code, -101);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        sqlstop(&c.ca);
        _exit(3);
    }
    close(pipe_fds[1]);
    std::string err;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(err, "Not connected to a database\n");
}

TEST(Options, InterfaceOptionsAndPropertiesRefuseUnknownNumbers) {
    Connected c("opt_numbers");
    for (int option : {1, 2, 3}) {
        db_interface_option(&c.ca, option, 1);
        EXPECT_EQ(c.ca.code, 0) << option;
    }
    for (int option : {0, 4, -1}) {
        c.ca.code = 0;
        db_interface_option(&c.ca, option, 1);
        EXPECT_EQ(c.ca.code, -735) << option;
        EXPECT_STREQ(c.ca.state, "08W24");
    }
    char buffer[64];
    EXPECT_EQ(db_get_property(&c.ca, DB_PROPERTY_VERSION, buffer, 4), 1);
    EXPECT_STREQ(buffer, "9.0");
    EXPECT_EQ(db_get_property(&c.ca, DB_PROPERTY_VERSION, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "9.0.2.3648");
    EXPECT_EQ(db_get_property(&c.ca, DB_PROPERTY_STREAM, buffer, sizeof buffer), 1);
    EXPECT_NE(std::string(buffer).find("127.0.0.1"), std::string::npos) << buffer;
    EXPECT_EQ(db_get_property(&c.ca, 2, buffer, sizeof buffer), 0);
    EXPECT_EQ(c.ca.code, -735);
    EXPECT_EQ(db_get_property(&c.ca, 1, nullptr, 10), 0);
    EXPECT_EQ(db_get_property(&c.ca, 1, buffer, 0), 0);
    EXPECT_EQ(db_change_charset(&c.ca, ""), 0);
    EXPECT_EQ(c.ca.code, -735);
    // Without a connection: -101, the charset change included.
    dbpp_disconnect(&c.ca, nullptr);
    EXPECT_EQ(db_time_change(&c.ca), 0);
    EXPECT_EQ(c.ca.code, -101);
    EXPECT_EQ(db_change_charset(&c.ca, "utf8"), 0);
    EXPECT_EQ(c.ca.code, -101);
    EXPECT_STREQ(c.ca.state, "08003");
    EXPECT_EQ(db_get_property(&c.ca, DB_PROPERTY_STREAM, buffer, sizeof buffer), 0);
    EXPECT_EQ(c.ca.code, -101);
}

TEST(Options, DatabaseOptionsQuotesAndTimeChangeReachTheServer) {
    Connected c("opt_server");
    char value[16] = "on";
    Sqlda in = sqlda(1);
    set_var(in.get(), 0, SQLDA_TEXT, sizeof value, value);
    dbpp_setoption(&c.ca, 1, nullptr, "my_option", in.get());
    EXPECT_EQ(c.ca.code, 0);
    char back[16] = "";
    Sqlda out = sqlda(1);
    set_var(out.get(), 0, SQLDA_TEXT, sizeof back, back);
    dbpp_getoption(&c.ca, nullptr, nullptr, "my_option", out.get());
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_STREQ(back, "on");
    // A value is read only from a variable that has a buffer, within it.
    Sqlda empty = sqlda(0);
    dbpp_setoption(&c.ca, 1, nullptr, "my_option", empty.get());
    EXPECT_EQ(c.ca.code, -188);
    Sqlda no_buffer = sqlda(1);
    set_var(no_buffer.get(), 0, SQLDA_TEXT, 8, nullptr);
    dbpp_setoption(&c.ca, 1, nullptr, "my_option", no_buffer.get());
    EXPECT_EQ(c.ca.code, -188);
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    set_var(in.get(), 0, SQLDA_TEXT, sizeof unterminated, unterminated);
    dbpp_setoption(&c.ca, 1, nullptr, "my_option", in.get());
    EXPECT_EQ(c.ca.code, 0);
    dbpp_getoption(&c.ca, nullptr, nullptr, "my_option", out.get());
    EXPECT_STREQ(back, "abcd");
    dbpp_setoption(&c.ca, 1, nullptr, nullptr, in.get());
    EXPECT_EQ(c.ca.code, -200);
    dbpp_getoption(&c.ca, nullptr, nullptr, "my_option", empty.get());
    EXPECT_EQ(c.ca.code, -188);
    EXPECT_EQ(sql_needs_quotes(&c.ca, "plain_name"), 0);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(sql_needs_quotes(&c.ca, "1 needs"), 1);
    EXPECT_EQ(c.ca.code, 200);
    EXPECT_EQ(sql_needs_quotes(&c.ca, nullptr), 0);
    EXPECT_EQ(c.ca.code, -90);
    EXPECT_EQ(db_change_charset(&c.ca, "utf8"), 1);
    EXPECT_EQ(c.ca.code, 0);
    EXPECT_EQ(c.server.count_log(" charset name=utf8"), 1);
    const int before = c.server.count_log(" item tag=3 ");
    EXPECT_EQ(db_time_change(&c.ca), 1);
    db_ping_server(&c.ca);
    EXPECT_EQ(c.server.count_log(" item tag=3 "), before + 1);
}

}  // namespace
