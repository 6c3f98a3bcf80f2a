// The connect driver's small pieces on their own: the server name taken
// from a path, whether the server's name is sent for verification, and the
// application-information text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "cmdseq/cs_appconnect.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_env.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/unix/ut_time.h"

namespace {

TEST(ConnectParts, AServerNameWrittenAsAPathIsLookedForByItsFileName) {
    // 200 characters exceed the longest name handed back, so both the bare name and the path built
    // from it must come out cut to 128.
    const std::string long_name(200, 'n');
    const std::string long_path = "/x/" + long_name + ".db";
    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"plain", "plain"},
        {"with.dots.kept", "with.dots.kept"},
        {"/var/db/sales.db", "sales"},
        {"dir/file", "file"},
        {"c:\\data\\demo.db", "demo"},
        {"host@server.x", "server"},
        {"/only.dot/in/directory", ""},
        {"name/", ""},
        {long_name.c_str(), std::string(128, 'n')},
        {long_path.c_str(), std::string(128, 'n')},
    };
    for (const auto& c : cases) {
        char buffer[CS_PATH_NAME_SIZE];
        // The buffer is filled with a visible character first, so a result that lacks its
        // terminator shows up as trailing Z's in the comparison.
        memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(std::string(i_cs_ServerNameFromPath(c.name, buffer)), c.expected) << c.name;
    }
}

TEST(ConnectParts, ATcpLinkCanTurnNameVerificationOff) {
    struct Case {
        const char* links;
        // 1 means the name is sent for verification. That is the default, and a link text that
        // cannot be parsed falls back to it as well.
        int verify;
    } cases[] = {
        {nullptr, 1},
        {"", 1},
        {"tcpip{verify=off}", 0},
        {"TCP{host=a;VERIFY = No}", 0},
        {"tcpip(verify#0)", 0},
        {"tcpip{verify=false},shmem", 0},
        {"tcpip{verify=yes}", 1},
        {"tcpip{verify}", 1},
        {"tcpip{host=h}", 1},
        {"shmem,tcpip", 1},
        {"tcpip{verify=off", 1},  // cannot be parsed
    };
    for (const auto& c : cases) {
        a_cs_parms parms{};
        ASSERT_TRUE(i_cs_AllocParms(&parms, CS_CONN_ROWS));
        if (c.links != nullptr) {
            // CommLinks is left null for the first case, which stands for a connection string
            // without links. The other cases get a copy of their own, handed over to the parameter
            // block.
            parms.values[CS_CONN_COMM_LINKS] = static_cast<char*>(ut_alloc(strlen(c.links) + 1));
            strcpy(parms.values[CS_CONN_COMM_LINKS], c.links);
        }
        EXPECT_EQ(i_cs_VerifyServerName(&parms), c.verify) << (c.links ? c.links : "(none)");
        i_cs_FreeParms(&parms);
    }
}

// Takes off the outer quotes and splits the rest at each ';', so "A=1;B=2" in quotes gives A=1 and
// B=2. Quotes inside are not interpreted: a ';' within a value would split it too.
std::vector<std::string> items_of(const std::string& text) {
    std::vector<std::string> out;
    EXPECT_GE(text.size(), 2u);
    EXPECT_EQ(text.front(), '"');
    EXPECT_EQ(text.back(), '"');
    std::string body = text.substr(1, text.size() - 2), item;
    // The loop runs one step past the last character, because the last item has no ';' after it to
    // push it out.
    for (size_t at = 0; at <= body.size(); ++at) {
        if (at == body.size() || body[at] == ';') {
            out.push_back(item);
            item.clear();
        } else {
            item += body[at];
        }
    }
    return out;
}

TEST(ConnectParts, TheApplicationInformationText) {
    a_cmdseq_env env;
    env.api_kind = CS_API_ESQL;
    char* text = i_cs_BuildAppInfo(&env, "my \"app\"");
    ASSERT_NE(text, nullptr);
    const auto items = items_of(text);
    ut_free(text);
    std::vector<std::string> keys;
    for (const auto& item : items) keys.push_back(item.substr(0, item.find('=')));
    std::vector<std::string> expected = {"HOST", "OS", "PID", "VERSION", "API", "TIMEZONEADJUSTMENT", "APPINFO"};
    // The address is there when the host's name resolves.
    if (!keys.empty() && keys[0] == "IP") expected.insert(expected.begin(), "IP");
    // The whole list is compared, so the order of the items is checked along with their presence.
    EXPECT_EQ(keys, expected);
    char pid[32];
    snprintf(pid, sizeof pid, "PID=0x%x", static_cast<unsigned>(getpid()));
    EXPECT_NE(std::find(items.begin(), items.end(), pid), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), "VERSION=9.0.2.3648"), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), "API=TAMSO"), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(),
                        "TIMEZONEADJUSTMENT=" + std::to_string(ut_utc_offset() / 60)),
              items.end());
    // A quote inside a value is doubled, so the text stays one value.
    EXPECT_EQ(items.back(), "APPINFO=my \"\"app\"\"");

    for (auto [kind, api] : {std::pair{CS_API_ODBC, "API=ODBC"}, std::pair{CS_API_OLEDB, "API=OLEDB"},
                             std::pair{CS_API_ADONET, "API=ADO.NET"}, std::pair{CS_API_NONE, ""}}) {
        env.api_kind = kind;
        char* t = i_cs_BuildAppInfo(&env, nullptr);
        ASSERT_NE(t, nullptr);
        const std::string s = t;
        ut_free(t);
        if (api[0] != '\0') {
            // The ';' on both sides pins the complete value and shows that the item is neither
            // first nor last.
            EXPECT_NE(s.find(std::string(";") + api + ";"), std::string::npos) << s;
        }
        else EXPECT_EQ(s.find("API="), std::string::npos) << s;
        EXPECT_EQ(s.find("APPINFO"), std::string::npos);
    }
}

// An empty or null value counts as success but leaves the text untouched. The first item follows
// the opening quote directly, and later ones get a ';' in front.
TEST(ConnectParts, AnItemIsAddedOnlyForAValue) {
    char* text = static_cast<char*>(ut_alloc(2));
    strcpy(text, "\"");
    EXPECT_TRUE(i_cs_AppInfoAdd(&text, "A", ""));
    EXPECT_TRUE(i_cs_AppInfoAdd(&text, "B", nullptr));
    EXPECT_STREQ(text, "\"");
    // The text starts in a block of two bytes, which C=1 cannot fit into. The function gets the
    // pointer's address, so the pointer must be read again after each call.
    EXPECT_TRUE(i_cs_AppInfoAdd(&text, "C", "1"));
    EXPECT_TRUE(i_cs_AppInfoAdd(&text, "D", "2"));
    EXPECT_STREQ(text, "\"C=1;D=2");
    ut_free(text);
}

}  // namespace
