// StartDatabaseWithCA, StopDatabase and the collation-name exports through
// the real libvostra9.so against real fenro9 processes on loopback: the
// connect and its failures, the collations of a database in their id order,
// a database without SYSCOLLATION, a finish without a setup, and server
// answers the library cannot trust (texts that fill their buffers, NULL).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/vostras/callback_log.h"
#include "vostra9.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using vostras_test::CallbackLog;
using vostras_test::record_text;

// Each test starts its own server and passes its connection string to StartDatabaseWithCA, and the
// later calls work on the same parameter block and SQLCA. Where the listing runs through, setup
// opens a cursor, reads fetch one row at a time into the block, the finish closes the cursor and
// drops the connection, and StopDatabase clears the rest of the block. Texts the library shows go
// to record_text, so a CallbackLog created at a chosen point counts those that follow it.
struct Tools {
    ToolInitParms parms{record_text};
    Tools() { EXPECT_EQ(VostrasInit(&parms), TOOL_OK); }
    ~Tools() { VostrasFini(&parms); }
};

struct StartDatabase : ::testing::Test {
    // Member order matters: tools starts the library after sandbox exists and stops it before
    // sandbox is destroyed. A Server local to a test body is gone before either.
    Sandbox sandbox;
    Tools tools;
    StartDatabaseParms block{};
    SQLCA ca{};
    void SetUp() override { block.version = VOSTRAS_INTERFACE_VERSION; }
};

// Every collation the exports list: "label=name" in order.
std::vector<std::string> list(StartDatabaseParms* block, SQLCA* ca) {
    std::vector<std::string> out;
    // Any nonzero result ends the loop, so an error looks like the end of the rows here; callers
    // tell them apart by the log or the SQLCA. Label and name are copied out because the next read
    // reuses the block's buffers.
    while (ReadCollationNameWithCA(block, ca, record_text) == 0)
        out.push_back(std::string(block->collation_label) + "=" + block->collation_name);
    return out;
}

TEST_F(StartDatabase, ConnectsListsAndStops) {
    Server server("start_db");
    ASSERT_TRUE(server.started());
    CallbackLog log;
    ASSERT_EQ(StartDatabaseWithCA(&block, &ca, server.dba().c_str(), record_text), TOOL_OK) << ca.code;
    EXPECT_EQ(block.flags, static_cast<uint32_t>(START_DB_CONNECTED | START_DB_INITIALISED));
    EXPECT_EQ(block.ca, &ca);
    ASSERT_NE(block.connection_string, nullptr);
    EXPECT_EQ(std::string(block.connection_string), server.dba());

    // A second collation with a lower id comes first.
    dbpp_execute_imm(&ca, "INSERT INTO SYS.SYSCOLLATION VALUES (0, '850LATIN1', 'Code Page 850, Multilingual', x'00')");
    ASSERT_EQ(ca.code, 0);
    ASSERT_EQ(SetupReadCollationNamesWithCA(&block, &ca, record_text), 0) << ca.code;
    EXPECT_EQ(block.cursor_open, 1);
    EXPECT_EQ(list(&block, &ca),
              (std::vector<std::string>{"850LATIN1=Code Page 850, Multilingual",
                                        "1252LATIN1=Code Page 1252, Western European"}));
    // list() has already met the end once, so this is a second read past the last row.
    EXPECT_EQ(ReadCollationNameWithCA(&block, &ca, record_text), 1) << "still at the end";
    EXPECT_EQ(FiniReadCollationNamesWithCA(&block, &ca, record_text), 0);
    EXPECT_EQ(block.cursor_open, 0);
    // The finish ends the connection as well as the cursor, so StopDatabase only has the remaining
    // flags and the connection string to clear.
    EXPECT_EQ(block.flags & START_DB_CONNECTED, 0u);
    EXPECT_EQ(log.calls(), 0u);
    StopDatabase(&block);
    EXPECT_EQ(block.flags, 0u);
    EXPECT_EQ(block.connection_string, nullptr);
}

TEST_F(StartDatabase, WithoutTheCollationTableNothingIsListedNorSaid) {
    Server server("nocoll_db");
    ASSERT_TRUE(server.started());
    ASSERT_EQ(StartDatabaseWithCA(&block, &ca, server.dba().c_str(), record_text), TOOL_OK);
    dbpp_execute_imm(&ca, "DROP TABLE SYS.SYSCOLLATION");
    ASSERT_EQ(ca.code, 0);
    CallbackLog log;
    // The missing table gives 1 with no cursor and no text, and the finish below must still accept
    // a block whose cursor was never opened.
    EXPECT_EQ(SetupReadCollationNamesWithCA(&block, &ca, record_text), 1);
    EXPECT_EQ(block.cursor_open, 0);
    EXPECT_EQ(log.calls(), 0u);
    EXPECT_EQ(FiniReadCollationNamesWithCA(&block, &ca, record_text), 0);
    StopDatabase(&block);
}

TEST_F(StartDatabase, FailuresAndAFinishWithoutASetup) {
    Server server("fail_db");
    ASSERT_TRUE(server.started());
    {
        CallbackLog log;
        // A separate block keeps the fixture's block unused for the failed login below. The flags
        // staying 0 show that the refusal leaves nothing initialised.
        StartDatabaseParms newer{};
        newer.version = VOSTRAS_INTERFACE_VERSION + 1;
        EXPECT_EQ(StartDatabaseWithCA(&newer, &ca, server.dba().c_str(), record_text), TOOL_FAILED);
        EXPECT_EQ(log.calls(), 1u);
        EXPECT_EQ(newer.flags, 0u);
    }
    {
        CallbackLog log;
        // Only the password is wrong, so the failure comes from the login and not from an
        // unreachable server.
        const std::string wrong = "UID=DBA;PWD=wrong;" + server.reach();
        EXPECT_EQ(StartDatabaseWithCA(&block, &ca, wrong.c_str(), record_text), TOOL_CONNECT_FAILED);
        ASSERT_EQ(log.calls(), 1u);
        // rfind with position 0 is a starts-with test; the rest of the text is left unchecked.
        EXPECT_EQ(log.only().rfind("SQL error: ", 0), 0u) << log.only();
        EXPECT_EQ(block.flags, 0u) << "stopped again";
        EXPECT_EQ(block.connection_string, nullptr);
    }
    // Only the SQLCA's end: the library balances the caller's own db_init.
    CallbackLog log;
    SQLCA own{};
    ASSERT_EQ(db_init(&own), 1);
    StartDatabaseParms empty{};
    empty.version = VOSTRAS_INTERFACE_VERSION;
    // The block was never started, yet the finish still ends one db_init on the SQLCA it is given.
    // That is why the db_fini below finds nothing left and returns 0.
    EXPECT_EQ(FiniReadCollationNamesWithCA(&empty, &own, record_text), 0);
    EXPECT_EQ(log.calls(), 0u);
    EXPECT_EQ(db_fini(&own), 0) << "the one db_init was ended";
}

TEST_F(StartDatabase, ServerRowsThatFillOrMissTheirBuffers) {
    testing_util::TempDir dir;
    const std::string file = dir.file("answers.txt");
    const std::string label(40, 'L'), name(400, 'N');
    // The first row overfills both buffers and the second holds two NULLs. The stream is a
    // temporary, closed at the end of this statement, so the file is complete before the server
    // starts.
    std::ofstream(file) << "match SELECT collation_label, collation_name FROM SYS.SYSCOLLATION ORDER BY collation_id\n"
                        << "rows=SELECT '" << label << "', '" << name << "' UNION ALL SELECT NULL, NULL\n";
    Server server("odd_db", {"-zr-answers", file});
    ASSERT_TRUE(server.started());
    ASSERT_EQ(StartDatabaseWithCA(&block, &ca, server.dba().c_str(), record_text), TOOL_OK);
    ASSERT_EQ(SetupReadCollationNamesWithCA(&block, &ca, record_text), 0) << ca.code;
    ASSERT_EQ(ReadCollationNameWithCA(&block, &ca, record_text), 0) << ca.code;
    // Of 40 characters 10 are kept, and of 400 name characters 127. Equality also proves a
    // terminator right after the cut, because std::string stops at the first zero byte.
    EXPECT_EQ(std::string(block.collation_label), label.substr(0, 10));
    EXPECT_EQ(std::string(block.collation_name), name.substr(0, 127));
    // NULL where the library has no indicator: a failure it reports.
    CallbackLog log;
    // The result 1 is the same as at the end of the rows; the negative code and the one text mark
    // it as a failure.
    EXPECT_EQ(ReadCollationNameWithCA(&block, &ca, record_text), 1);
    EXPECT_LT(ca.code, 0);
    EXPECT_EQ(log.calls(), 1u);
    EXPECT_EQ(FiniReadCollationNamesWithCA(&block, &ca, record_text), 0);
    StopDatabase(&block);
}

}  // namespace
