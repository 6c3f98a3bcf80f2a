// How a client error becomes what the JNI logon functions hand to Java: the
// exception class chosen by code, the warning codes handed back instead of
// thrown, and the message made from the error table with at most 120 bytes
// of the status block's parameters, or message 9378 for a code the table
// lacks, within the 300 bytes of the message.
#include <gtest/gtest.h>

#include <string>

#include "cmdseq/cs_status.h"
#include "esql/esql.h"
#include "esql/esql_jni.h"
#include "tests/esql/rig/esql_rig.h"

namespace {

using esqltest::Sandbox;

class JniReport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(db_init(&ca_), 1);
        ASSERT_EQ(ca_.code, 0);
        i_cs_StatusInit(db_client_env(), &status_, nullptr);
    }
    void TearDown() override {
        i_cs_StatusFreeParms(&status_);
        (void)db_fini(&ca_);
    }

    // The block as a row of the table (or, for a code the table lacks, with
    // the code alone) and the parameters.
    void set(int32_t code, const std::vector<std::string>& parms = {}) {
        i_cs_StatusReset(&status_, nullptr);
        if (!i_cs_SetStatusCode(&status_, code)) status_.code = code;
        for (const std::string& p : parms) i_cs_StatusAddParm(&status_, p.c_str());
    }

    struct Outcome {
        int thrown;
        std::string message;
        std::string type;
        int warning;
    };
    Outcome report() {
        char message[DB_JNI_MESSAGE_SIZE];
        const char* type = nullptr;
        int warning = -1;
        const int thrown = db_jni_exception(&status_, message, sizeof message, &type, &warning);
        return {thrown, message, type != nullptr ? type : "(none)", warning};
    }

    Sandbox sandbox_;
    SQLCA ca_{};
    a_cmdseq_status status_{};
};

TEST_F(JniReport, TheClassIsChosenByCode) {
    struct Group {
        const char* type;
        std::vector<int32_t> codes;
    };
    const Group groups[] = {
        {"com/palvex/zrv/logon/EngineStartException", {-876, -100, -96, -87, -86, -84, -80, -78, -72}},
        {"com/palvex/zrv/logon/CommException", {-869, -832, -88, -85}},
        {"com/palvex/zrv/logon/NoUserOrPWDException", {-205}},
        {"com/palvex/zrv/logon/ParseException", {-95}},
        {"com/palvex/zrv/logon/CmdSeqException", {-941, -754, -103, -308, 100, 4242, -4242}},
    };
    for (const Group& g : groups) {
        for (int32_t code : g.codes) {
            set(code);
            const Outcome o = report();
            EXPECT_EQ(o.thrown, 1) << code;
            EXPECT_EQ(o.warning, 0) << code;
            EXPECT_EQ(o.type, g.type) << code;
            EXPECT_FALSE(o.message.empty()) << code;
        }
    }
}

TEST_F(JniReport, CharsetAndLanguageWarningsAreHandedBackNotThrown) {
    for (int32_t code : {114, 115, 116, 117}) {
        set(code, {"utf8", "cp1252", "german"});
        const Outcome o = report();
        EXPECT_EQ(o.thrown, 0) << code;
        EXPECT_EQ(o.warning, 1) << code;
        EXPECT_EQ(o.type, "com/palvex/zrv/logon/CharLangWarning") << code;
        EXPECT_NE(o.message.find("utf8"), std::string::npos) << o.message;
    }
    set(115, {"utf8", "cp1252"});
    EXPECT_EQ(report().message, "Character set 'utf8' is not available; 'cp1252' is used instead");
}

TEST_F(JniReport, NoCodeReportsNothing) {
    set(0, {"ignored"});
    const Outcome o = report();
    EXPECT_EQ(o.thrown, 0);
    EXPECT_EQ(o.warning, 0);
    EXPECT_EQ(o.type, "(none)");
    EXPECT_EQ(o.message, "");
}

TEST_F(JniReport, TheMessageIsTheCodesTextWithItsParametersOrMessage9378) {
    set(-95, {"Unknown keyword 'Bogus'"});
    EXPECT_EQ(report().message, "Parse error: Unknown keyword 'Bogus'");
    set(-205);
    EXPECT_EQ(report().message, "Database error -205");
    // A code the error table lacks.
    set(4242);
    EXPECT_EQ(report().message, "Error 4242 has no message text");
    set(-4242, {"kept out"});
    EXPECT_EQ(report().message, "Error -4242 has no message text");
}

TEST_F(JniReport, TheParametersTakeAtMost120BytesAndTheMessage300) {
    // 101 bytes for the first parameter with its NUL, so 18 of the second.
    set(115, {std::string(100, 'a'), std::string(50, 'b')});
    EXPECT_EQ(report().message, "Character set '" + std::string(100, 'a') + "' is not available; '" +
                                    std::string(18, 'b') + "' is used instead");
    // A first parameter that fills the block alone leaves none for %2.
    set(115, {std::string(200, 'a'), "b"});
    EXPECT_EQ(report().message,
              "Character set '" + std::string(119, 'a') + "' is not available; '??" "?' is used instead");
    // Long parameters of a long text: the message stops at 300 bytes.
    set(117, {std::string(119, 'x')});
    EXPECT_LE(report().message.size(), DB_JNI_MESSAGE_SIZE - 1);
}

}  // namespace
