// The reload script's messages, domains, events, services and Java classes
// as the writers leave them in their sections, read from a real fenro9
// process's catalogue: a user's messages and domains between their setuser
// lines (the DBA's, another user's, a user whose name holds a double
// quote), an event without an action and with two schedules, an event
// with every clause, a handler, a comment and a preserved source, services
// with and without a user, parameter and statement, and Java classes of a
// few bytes and of 2,500 (a set and two continuations), one in a jar whose
// name holds an apostrophe. One server serves the suite; a second one,
// whose answers stand for catalogues no server makes, gives the texts the
// writers must not trust: an empty schedule, a class of 0 bytes and an
// action of 1 MiB.
#include <string>
#include <vector>

#include "tests/vostras/unload/code_objects_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_users.h"
#include "vostras/unload/unload_writers.h"

namespace code_sections_test {
namespace {

using code_objects_rig::hex_of;

constexpr char kServerName[] = "codesec";

// What the suite's database holds.
const std::vector<std::string> kObjects = {
    "GRANT CONNECT TO \"ann\" IDENTIFIED BY 'a'",
    "GRANT CONNECT TO \"o\"\"q\" IDENTIFIED BY 'b'",
    "CREATE MESSAGE 20001 AS 'it''s a \\\\ back'",
    "CREATE MESSAGE 20002 AS 'second'",
    "SETUSER \"ann\"",
    "CREATE MESSAGE 20010 AS 'ann''s'",
    "SETUSER \"o\"\"q\"",
    "CREATE MESSAGE 20020 AS 'quoted owner'",
    "SETUSER",
    "CREATE DOMAIN \"money\" numeric(10,2) NOT NULL DEFAULT 0 CHECK (@v >= 0)",
    "CREATE DOMAIN \"o\"\"q\".\"short \"\"code\"\"\" char(4) NULL",
    "CREATE EVENT \"nightly\" SCHEDULE \"first\" START TIME '01:00' EVERY 24 HOURS",
    "ALTER EVENT \"nightly\" ADD SCHEDULE \"second \"\"one\"\"\" BETWEEN '08:00' AND '18:00' EVERY 1 HOURS",
    "COMMENT ON EVENT \"nightly\" IS 'runs at night'",
    "SETUSER \"ann\"",
    "CREATE EVENT \"on connect\" TYPE \"Connect\" WHERE event_condition('Interval') > 5 DISABLE AT REMOTE "
    "HANDLER EXTERNAL 'it''s.so' HANDLER BEGIN MESSAGE 'hi' END",
    "SETUSER",
    "COMMENT TO PRESERVE FORMAT ON EVENT \"on connect\" IS {BEGIN\n  MESSAGE 'hi'\nEND}",
    "CREATE EVENT \"central\" AT CONSOLIDATED",
    "CREATE SERVICE \"rows svc\" TYPE 'RAW' AUTHORIZATION OFF SECURE ON URL PATH ELEMENTS USER \"ann\" "
    "USING \"p1\" AS select 1",
    "CREATE SERVICE \"bare\" TYPE 'HTML' URL PATH OFF USER NULL",
    "COMMENT ON SERVICE \"bare\" IS 'nothing'",
};

class CodeSections : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox_ = new esqltest::Sandbox;
        server_ = new esqltest::Server(kServerName);
        if (!server_->started()) return;
        esqltest::ConnectedClient c(*server_);
        for (const std::string& s : kObjects) c.run(s);
        if (code_objects_rig::have_javac()) {
            code_objects_rig::Classes classes;
            if (classes.made) {
                tiny_ = new std::string(classes.tiny());
                big_ = new std::string(classes.big());
                c.run("create variable @byte_code long binary");
                for (const std::string& s : code_objects_rig::set_variable("@byte_code", *tiny_)) c.run(s);
                c.run("install java from @byte_code");
                for (const std::string& s : code_objects_rig::set_variable("@byte_code", *big_)) c.run(s);
                c.run("SETUSER \"ann\"");
                c.run("install java update jar 'it''s.jar' component from @byte_code");
                c.run("SETUSER");
            }
        }
        c.commit();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete sandbox_;
        delete tiny_;
        delete big_;
        server_ = nullptr;
        sandbox_ = nullptr;
        tiny_ = big_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server_->started());
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
        (void)vostras_test::take_texts();
        open(*server_);
    }
    void TearDown() override {
        for (auto& s : context_.sections)
            if (s.stream != nullptr) fclose(s.stream);
        context_.formatBuffer.release();
        UnloadConnection::destroy(c_);
        VostrasFini(&init_);
    }
    void open(esqltest::Server& server) {
        UnloadConnection::destroy(c_);
        c_ = UnloadConnection::create(vostras_test::record_text, unload_test::record_echo, 0, server.dba().c_str(), 1);
        ASSERT_NE(c_, nullptr);
        parms_.version = VOSTRAS_INTERFACE_VERSION;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        parms_.status_callback = vostras_test::record_text;
        context_.parms = &parms_;
        context_.escapeChar = '\\';
        context_.source = c_;
        context_.hasGroups = 1;
        context_.hasSourceColumn = 1;
        context_.dbaName = dba_;
        for (auto& s : context_.sections) {
            if (s.stream != nullptr) fclose(s.stream);
            s.stream = tmpfile();
        }
    }
    // The section as the writers left it, emptied for the next use.
    std::string take(int section) {
        FILE*& f = context_.sections[section].stream;
        fflush(f);
        rewind(f);
        std::string out;
        char block[4096];
        for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) out.append(block, n);
        fclose(f);
        f = tmpfile();
        return out;
    }
    // The writer under a trap frame of the test's: it must not raise.
    void run(const std::function<void()>& writer) {
        EXPECT_EQ(unload_test::trapped(writer), 0) << ::testing::PrintToString(vostras_test::take_texts());
    }
    std::string user_id(const std::string& user) {
        esqltest::ConnectedClient c(*server_);
        return c.value(("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = '" + user + "'").c_str());
    }

    inline static esqltest::Sandbox* sandbox_ = nullptr;
    inline static esqltest::Server* server_ = nullptr;
    inline static std::string* tiny_ = nullptr;
    inline static std::string* big_ = nullptr;
    vostras_test::ToolResources resources_;
    ToolInitParms init_{vostras_test::record_text};
    char dba_[4] = "DBA";
    UnloadParms parms_{};
    UnloadContext context_{};
    UnloadConnection* c_ = nullptr;
};

TEST_F(CodeSections, MessagesBetweenTheirOwnersSetuserLines) {
    struct Case {
        const char* user;
        const char* expected;
    };
    const Case cases[] = {
        {"DBA",
         "setuser \"DBA\" \ngo\n"
         "CREATE MESSAGE 20001 AS\n'it''s a \\\\ back'\ngo\n\n"
         "CREATE MESSAGE 20002 AS\n'second'\ngo\n\n"
         "\n"},
        {"ann",
         "setuser \"DBA\" \ngo\nsetuser \"ann\" \ngo\n"
         "CREATE MESSAGE 20010 AS\n'ann''s'\ngo\n\n"
         "setuser \"DBA\" \ngo\n\nsetuser \"DBA\" \ngo\n\n"},
        {"o\"q",
         "setuser \"DBA\" \ngo\nsetuser \"o\"\"q\" \ngo\n"
         "CREATE MESSAGE 20020 AS\n'quoted owner'\ngo\n\n"
         "setuser \"DBA\" \ngo\n\nsetuser \"DBA\" \ngo\n\n"},
        // A user without messages writes nothing at all.
        {"SYS", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const std::string id = user_id(c.user);
        ASSERT_NE(id, "");
        run([&] { WriteUserMessages(&context_, id.c_str(), c.user); });
        EXPECT_EQ(take(UNLOAD_SECTION_MESSAGES), c.expected);
    }
}

TEST_F(CodeSections, DomainsThroughTheColumnTypeWriter) {
    run([&] { WriteUserDomains(&context_, user_id("DBA").c_str(), "DBA"); });
    EXPECT_EQ(take(UNLOAD_SECTION_DOMAINS),
              "setuser \"DBA\" \ngo\n"
              "CREATE DOMAIN \"money\" numeric(10,2) NOT NULL DEFAULT 0 check (@v >= 0)\ngo\n"
              "\n");
    run([&] { WriteUserDomains(&context_, user_id("o\"q").c_str(), "o\"q"); });
    EXPECT_EQ(take(UNLOAD_SECTION_DOMAINS),
              "setuser \"DBA\" \ngo\nsetuser \"o\"\"q\" \ngo\n"
              "CREATE DOMAIN \"short \"\"code\"\"\" char(4) NULL\ngo\n"
              "setuser \"DBA\" \ngo\n\n");
    run([&] { WriteUserDomains(&context_, user_id("ann").c_str(), "ann"); });
    EXPECT_EQ(take(UNLOAD_SECTION_DOMAINS), "");
}

TEST_F(CodeSections, EventsWithSchedulesHandlersCommentsAndSources) {
    run([&] { WriteEvents(&context_); });
    EXPECT_EQ(take(UNLOAD_SECTION_EVENTS),
              // No action: go at once, then the comment and the schedules.
              "CREATE EVENT \"nightly\" ENABLE AT ALL \ngo\n"
              "COMMENT ON EVENT \"nightly\" IS \n\t'runs at night'\ngo\n"
              "ALTER EVENT \"nightly\" \n    ADD SCHEDULE \"first\" \n        START TIME '01:00' EVERY 24 HOURS \ngo\n"
              "ALTER EVENT \"nightly\" \n    ADD SCHEDULE \"second \"\"one\"\"\" \n        BETWEEN '08:00' AND "
              "'18:00' EVERY 1 HOURS \ngo\n"
              "\n"
              // Another creator: between setuser lines, every clause, the
              // external handler as a literal, the action and the source.
              "setuser \"ann\" \ngo\n"
              "CREATE EVENT \"on connect\" TYPE \"Connect\" WHERE event_condition('Interval') > 5 DISABLE AT "
              "REMOTE HANDLER EXTERNAL 'it''s.so' \nHANDLER\nBEGIN MESSAGE 'hi' END\ngo\n"
              "COMMENT TO PRESERVE FORMAT ON EVENT \"on connect\" IS \n{BEGIN\n  MESSAGE 'hi'\nEND\n}\ngo\n"
              "setuser \"DBA\" \ngo\n"
              "\n"
              "CREATE EVENT \"central\" ENABLE AT CONSOLIDATED \ngo\n"
              "\n");
    // An extraction leaves out the events of the consolidated site only.
    parms_.options |= DB_UNLOAD_EXTRACT;
    run([&] { WriteEvents(&context_); });
    const std::string extracted = take(UNLOAD_SECTION_EVENTS);
    EXPECT_NE(extracted.find("CREATE EVENT \"on connect\""), std::string::npos);
    EXPECT_NE(extracted.find("CREATE EVENT \"nightly\""), std::string::npos);
    EXPECT_EQ(extracted.find("CREATE EVENT \"central\""), std::string::npos);
}

TEST_F(CodeSections, ServicesWithAndWithoutUserParameterAndStatement) {
    run([&] { WriteServices(&context_); });
    EXPECT_EQ(take(UNLOAD_SECTION_SERVICES),
              "CREATE SERVICE \"rows svc\"\n  TYPE 'RAW' AUTHORIZATION OFF SECURE ON URL PATH ELEMENTS USER \"ann\" "
              "USING \"p1\"\nAS\nselect 1\ngo\n"
              "\n"
              "CREATE SERVICE \"bare\"\n  TYPE 'HTML' AUTHORIZATION ON SECURE OFF URL PATH OFF \ngo\n"
              "COMMENT ON SERVICE \"bare\" IS \n\t'nothing'\ngo\n"
              "\n");
}

// The statements that load the bytes into @byte_code: a set and a
// continuation per further 1,000 bytes.
std::string loaded(const std::string& bytes) {
    std::string out = "\nset @byte_code = 0x";
    for (size_t at = 0; at < bytes.size(); at += 1000) {
        if (at > 0) out += "\ngo\nset @byte_code = @byte_code || 0x";
        out += hex_of(bytes.substr(at, 1000));
    }
    return out + "\ngo\n";
}

TEST_F(CodeSections, JavaClassesInPiecesOfAThousandBytes) {
    if (tiny_ == nullptr) GTEST_SKIP() << "no javac (scripts/setup installs the JDK)";
    ASSERT_GT(big_->size(), 2000u);
    ASSERT_LE(big_->size(), 3000u);
    parms_.verbosity = 2;
    run([&] { WriteJavaClasses(&context_, "DBA", "sql"); });
    EXPECT_EQ(vostras_test::take_texts(), std::vector<std::string>{"ID 5616:"});
    const std::string text = take(UNLOAD_SECTION_JAVA);
    EXPECT_EQ(text, "create variable @byte_code long binary\ngo\n"
                    "-- class: Tiny" +
                        loaded(*tiny_) +
                        "install java from @byte_code\ngo\n"
                        "setuser \"ann\" \ngo\n"
                        "-- class: pkg.deep.Big" +
                        loaded(*big_) +
                        "install java update jar 'it''s.jar' component from @byte_code\ngo\n"
                        "setuser \"DBA\" \ngo\n"
                        "drop variable @byte_code\ngo\n");
    // Three statements load the big class.
    size_t continuations = 0;
    for (size_t at = text.find("@byte_code || 0x"); at != std::string::npos;
         at = text.find("@byte_code || 0x", at + 1))
        ++continuations;
    EXPECT_EQ(continuations, 2u);
}

// Catalogue texts no server of ours makes, given by the answer file.
TEST_F(CodeSections, TextsTheWritersMustNotTrust) {
    const std::string action = "BEGIN MESSAGE '" + std::string(1 << 20, '0') + "' END";
    const std::string answers =
        "match call dbo.qv_event_schedules( * )\n"
        "rows=SELECT 'empty' AS sched_name, '' AS sched_def UNION ALL SELECT 'null' , NULL\n"
        "match select action from sys.sysevent where event_id=*\n"
        "rows=SELECT 'BEGIN MESSAGE ''' || hex(zeroblob(524288)) || ''' END'\n"
        "match select class.class_name,*\n"
        "rows=SELECT 'Zero' AS a, x'' AS b, NULL AS c, 'DBA' AS d UNION ALL SELECT 'Line' || char(10) || 'Feed', x'CAFE', "
        "'j', 'o\"q'\n";
    std::unique_ptr<esqltest::Server> odd = sandbox_->server("codeodd", answers);
    ASSERT_TRUE(odd->started());
    {
        esqltest::ConnectedClient c(*odd);
        c.run("CREATE EVENT \"big\" HANDLER BEGIN END");
        c.commit();
    }
    open(*odd);
    run([&] { WriteEvents(&context_); });
    const std::string events = take(UNLOAD_SECTION_EVENTS);
    EXPECT_EQ(events.substr(0, 36), "CREATE EVENT \"big\" ENABLE AT ALL \nHA");
    EXPECT_NE(events.find("\nHANDLER\n" + action + "\ngo\n"), std::string::npos);
    EXPECT_NE(events.find("ADD SCHEDULE \"empty\" \n         \ngo\n"), std::string::npos);
    EXPECT_NE(events.find("ADD SCHEDULE \"null\" \n         \ngo\n"), std::string::npos);

    run([&] { WriteJavaClasses(&context_, "DBA", "sql"); });
    EXPECT_EQ(take(UNLOAD_SECTION_JAVA),
              "create variable @byte_code long binary\ngo\n"
              "-- class: Zero\nset @byte_code = 0x\ngo\ninstall java from @byte_code\ngo\n"
              // The line feed of a name cannot end the comment early.
              "setuser \"o\"\"q\" \ngo\n"
              "-- class: Line\\x0AFeed\nset @byte_code = 0xCAFE\ngo\n"
              "install java update jar 'j' component from @byte_code\ngo\n"
              "setuser \"DBA\" \ngo\n"
              "drop variable @byte_code\ngo\n");
}

}  // namespace
}  // namespace code_sections_test
