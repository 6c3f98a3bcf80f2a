// The database object's tests: the tools library started on the test
// resource file (every report reads "ID <n>: args"), the client in the
// embedded-SQL tests' sandbox, a real fenro9 server of the test's (with a
// statement-answer file when asked), the object made on the server's
// connection string, and a second client for set-ups and checks.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/replication_setup.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"
#include "vostras/sync/sync_database.h"
#include "vostras/tool_sql.h"

namespace sync_db_test {

inline std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
}
inline std::vector<std::string>& warnings() {
    static std::vector<std::string> w;
    return w;
}
inline int record_message(const char* text) {
    messages().push_back(text != nullptr ? text : "(null)");
    return 1;
}
inline int record_warning(const char* text) {
    warnings().push_back(text != nullptr ? text : "(null)");
    return 1;
}

class SyncDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
        messages().clear();
        warnings().clear();
    }
    void TearDown() override {
        if (db_ != nullptr) DestroySyncDatabase(db_, 1);
        db_ = nullptr;
        VostrasFini(&init_);
    }

    esqltest::Server& start(const std::string& answers = "", std::vector<std::string> extra = {}) {
        server_ = sandbox_.server("syncdb", answers, std::move(extra));
        EXPECT_TRUE(server_->started());
        return *server_;
    }
    esqltest::Server& server() { return *server_; }

    // A new object on the connection string (the server's DBA string when
    // empty); the result of InitSyncDatabase.
    int init(const std::string& connection = "", const char* key = nullptr) {
        if (db_ != nullptr) DestroySyncDatabase(db_, 1);
        db_ = NewSyncDatabase();
        EXPECT_NE(db_, nullptr);
        const std::string text = connection.empty() ? server_->dba() : connection;
        return InitSyncDatabase(db_, text.c_str(), vostras_test::record_text, record_message, record_warning,
                                vostras_test::record_text, nullptr, nullptr, &verbose_, 0, 0, nullptr, key);
    }
    // Made and connected.
    SyncDatabase* connected() {
        EXPECT_EQ(init(), 1);
        EXPECT_EQ(ConnectMainConnection(db_), 1) << db_->ca.code;
        return db_;
    }

    std::vector<std::string> reports() { return vostras_test::take_texts(); }

    // The rows of a one-column query on the main connection, as texts of at
    // most 599 bytes.
    std::vector<std::string> texts(const std::string& query) {
        std::vector<std::string> out;
        int16_t n = 0;
        EXPECT_TRUE(ToolSqlPrepare(&db_->ca, query.c_str(), &n));
        EXPECT_TRUE(ToolSqlDeclareOpen(&db_->ca, "CHECK_ROWS", &n, nullptr));
        for (;;) {
            const ToolSqlVarDesc desc[] = {{SQLDA_TEXT, 600}};
            ToolStaticSqlda<1> o(desc);
            char text[600] = "";
            o.bind(0, text);
            if (!ToolSqlFetchNext(&db_->ca, "CHECK_ROWS", o.get()) || db_->ca.code == 100) break;
            out.emplace_back(text);
        }
        (void)ToolSqlClose(&db_->ca, "CHECK_ROWS");
        (void)ToolSqlDropStatement(&db_->ca, &n);
        return out;
    }

    void setup(const replication_setup::ReplicationSetup& s) {
        esqltest::ConnectedClient client(*server_);
        EXPECT_EQ(s.run(&client.ca), "");
    }
    void sql(const std::string& statement) {
        esqltest::ConnectedClient client(*server_);
        dbpp_execute_imm(&client.ca, statement.c_str());
        EXPECT_GE(client.ca.code, 0) << statement;
        dbpp_commit(&client.ca, 0);
    }

    esqltest::Sandbox sandbox_;
    vostras_test::ToolResources resources_;
    vostras_test::CallbackLog log_;
    ToolInitParms init_{vostras_test::record_text};
    std::unique_ptr<esqltest::Server> server_;
    SyncDatabase* db_ = nullptr;
    uint32_t verbose_ = 0;
};

using vostras_test::id_text;

}  // namespace sync_db_test
