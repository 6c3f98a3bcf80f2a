// The setup property list the front answers itself (ODBCINSTGetProperties),
// through the real libcardel9.so: the fifteen records in order with their
// defaults, prompt types, prompt data and help texts, each call a list of
// its own that the caller frees record by record, and nothing of it left in
// the front once the list is handed over.
#include <gtest/gtest.h>
#include <odbcinstext.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/odbcfront/front_fixture.h"
#include "tests/support/recording_driver.h"

namespace {

using front_test::FrontLoad;

struct Expected {
    const char* name;
    const char* value;
    int prompt;
    std::vector<const char*> choices;
    const char* help;
};

const std::vector<const char*> kYesNo = {"YES", "NO"};

const Expected kList[] = {
    {"Userid", "", 1, {}, "User id to use for database logon"},
    {"Password", "", 1, {}, "Password to use for database logon"},
    {"ServerName", "", 1, {}, "The name of a running database server to which you want to connect."},
    {"StartLine", "", 1, {}, "Command line to use to start a database server running from an application."},
    {"DatabaseName", "", 1, {}, "Identifies a loaded database to which a connection needs to be made."},
    {"DatabaseFile", "", 4, {}, "The database file to which you want to connect."},
    {"CommLinks", "", 3, {"ALL", "NONE", "SharedMemory", "TCPIP"}, "To specify network communications links."},
    {"AutoStart", "", 2, kYesNo,
     "Used to prevent a local database server from being started if no connection is found."},
    {"AutoStop", "YES", 2, kYesNo,
     "Used to prevent a database from being stoped as soon as there are no more open connections."},
    {"Unconditional", "", 2, kYesNo,
     "Wether to stop a server using quimber even when there are connections to the server."},
    {"DisableMultiRowFetch", "", 2, kYesNo, "Turns off multi-row fetches across the network."},
    {"CommBufferSize", "", 1, {}, "Maximum size of communication packets in bytes."},
    {"CommBufferSpace", "", 1, {},
     "The amount of space to allocate on startup for communication buffers, in kilobytes."},
    {"Debug", "NO", 2, kYesNo, "Provide diagnostic information on communications links on startup."},
    {"LogFile", "", 4, {}, "File name to store client error messages and debugging messages."},
};

void expect_list(const ODBCINSTPROPERTY* p) {
    for (const auto& e : kList) {
        SCOPED_TRACE(e.name);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->szName, e.name);
        EXPECT_STREQ(p->szValue, e.value);
        EXPECT_EQ(p->nPromptType, e.prompt);
        ASSERT_NE(p->pszHelp, nullptr);
        EXPECT_STREQ(p->pszHelp, e.help);
        if (e.choices.empty()) {
            EXPECT_EQ(p->aPromptData, nullptr);
        } else {
            ASSERT_NE(p->aPromptData, nullptr);
            size_t i = 0;
            for (; p->aPromptData[i] != nullptr; ++i) {
                ASSERT_LT(i, e.choices.size());
                EXPECT_STREQ(p->aPromptData[i], e.choices[i]);
            }
            EXPECT_EQ(i, e.choices.size());
        }
        EXPECT_EQ(p->pWidget, nullptr);
        EXPECT_EQ(p->bRefresh, 0);
        EXPECT_EQ(p->hDLL, nullptr);
        p = p->pNext;
    }
    EXPECT_EQ(p, nullptr);
}

// As unixODBC's installer frees a list: help text, prompt-data array, record.
void free_list(ODBCINSTPROPERTY* p) {
    while (p != nullptr) {
        ODBCINSTPROPERTY* next = p->pNext;
        free(p->pszHelp);
        free(p->aPromptData);
        free(p);
        p = next;
    }
}

TEST(FrontSetupProperties, AnswersTheListItselfAndTheListOutlivesTheFront) {
    recorder::Recorder rec(front_test::recorder_path());
    ODBCINSTPROPERTY first{}, second{};
    {
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()}});
        auto get = front.fn<decltype(&::ODBCINSTGetProperties)>("ODBCINSTGetProperties");
        EXPECT_EQ(get(&first), 1);
        EXPECT_EQ(get(&second), 1);
        EXPECT_EQ(rec.lines(), std::vector<std::string>{});
    }
    // The front is gone: the lists hold nothing that lived in it.
    expect_list(first.pNext);
    expect_list(second.pNext);
    ASSERT_NE(first.pNext, second.pNext);
    EXPECT_NE(first.pNext->pszHelp, second.pNext->pszHelp);
    free_list(first.pNext);
    expect_list(second.pNext);
    free_list(second.pNext);
}

TEST(FrontSetupProperties, IsAnsweredWithoutAnyDriver) {
    front_test::clear_syslog();
    FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", "/nonexistent/driver.so"}});
    ODBCINSTPROPERTY head{};
    EXPECT_EQ(front.fn<decltype(&::ODBCINSTGetProperties)>("ODBCINSTGetProperties")(&head), 1);
    expect_list(head.pNext);
    free_list(head.pNext);
    EXPECT_EQ(front.fn<decltype(&::ODBCINSTGetProperties)>("ODBCINSTGetProperties")(nullptr), 0);
}

}  // namespace
