// The extended options: the assembly order of the levels, the parse and
// its two messages, and every keyword's effect on the context, the scan
// record and the database object, with the refusals that leave the rest
// applied. No server here: the catalogue's side is in
// sync_scheduler_db_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/sync/db/sync_db_rig.h"
#include "utils/ut_keywords.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/sync/sync_options.h"
#include "vostras/tool_common.h"
#include "vostras/sync/sync_scan_context.h"

namespace sync_db_test {
namespace {

using Rows = std::vector<std::string>;

// Returns a std::string copy and frees the assembled buffer, so callers own nothing. A null result
// is recorded as a non-fatal failure and then becomes an empty string, which keeps the comparison
// and ut_free going without a null dereference in std::string.
std::string assemble(const SyncOptionSources& s) {
    char* text = SyncAssembleOptions(&s);
    EXPECT_NE(text, nullptr);
    std::string out = text != nullptr ? text : "";
    ut_free(text);
    return out;
}

// Ties one set of records to one option holder. The holder outlives each apply() call and is
// parsed into again, so tests can run many texts through it; the context, scan record and database
// object are rebuilt each time.
class SyncOptions : public SyncDbTest {
protected:
    // The holder is released before the base fixture is torn down, so the option values go while
    // everything the base set up still exists.
    void TearDown() override {
        i_cs_FreeParms(&holder_);
        SyncDbTest::TearDown();
    }
    // Parses the text into the holder and applies it to fresh records: the
    // result of ApplyExtendedOptions (-1 when the text did not parse).
    int apply(const char* text) {
        // Resetting the three output records keeps one text's effects out of the next check.
        // block_ is deliberately not reset: whatever a test puts there stays in force for its
        // later apply() calls.
        context_ = SyncContext{};
        context_.error_callback = vostras_test::record_text;
        context_.message_callback = record_message;
        scan_ = LogScanParms{};
        db_record_ = SyncDatabase{};
        db_record_.lock_mode = 1;
        // A failed parse returns before anything is applied, and -1 keeps it distinct from the 0
        // and 1 that the tests expect of ApplyExtendedOptions.
        if (!SyncParseOptions(text, &holder_, vostras_test::record_text)) return -1;
        return ApplyExtendedOptions(&block_, &scan_, &context_, &holder_, &db_record_);
    }

    // Input side of apply(): tests fill this block by hand to set values that compete with the
    // option text.
    SyncParms block_{};
    a_cs_parms holder_{};
    SyncContext context_{};
    LogScanParms scan_{};
    SyncDatabase db_record_{};
};

TEST_F(SyncOptions, LevelsGoInTheirOrderWithTheConnectBeforeItsLevelsText) {
    // The level numbers do not follow the order of the texts. In the rows below, level 2 places a
    // connect pair ahead of the first text, level 3 ahead of the second and level 1 ahead of the
    // third. With address level 1 and type level 3, CTP therefore comes out before ADR.
    struct Case {
        SyncOptionSources sources;
        const char* text;
    } cases[] = {
        {{}, ""},
        // The command-line pair after the publication-level one.
        {{"SV=pub", nullptr, nullptr, nullptr, 0, nullptr, 0, "SV=cmd"}, "SV=pub;SV=cmd"},
        // A site-level address between the publication-level and site-level texts.
        {{"V=yes", "SV=site", nullptr, "host=x", 3}, "V=yes;ADR='host=x';SV=site"},
        {{"V=yes;", "DBG=no;", "SV=s", "a", 2, "tcpip", 1, "MEM=1M", "SV=g", "SV=h"},
         "ADR='a';V=yes;DBG=no;CTP='tcpip';SV=s;MEM=1M;SV=g;SV=h"},
        {{nullptr, nullptr, "", "a", 1, "t", 3, "", ";", nullptr}, "CTP='t';ADR='a';"},
        // A quote in a stored value stays inside it.
        {{nullptr, nullptr, nullptr, "h';V=yes", 2}, "ADR='h'';V=yes'"},
    };
    // Null and empty texts add nothing, and a separator is not doubled: "V=yes;" followed by
    // "DBG=no;" still has one semicolon between them, and a closing text of ";" leaves just one at
    // the end.
    for (const Case& c : cases) EXPECT_EQ(assemble(c.sources), c.text);
}

TEST_F(SyncOptions, AnAssemblyWithoutMemoryGivesNull) {
    SyncOptionSources s{"V=yes"};
    // Makes the first allocation fail. The reached() check below proves that the null came from
    // that refusal and not from an assembly that gave up before allocating.
    vostras_test::NthAllocation failing(1);
    EXPECT_EQ(SyncAssembleOptions(&s), nullptr);
    EXPECT_TRUE(failing.reached());
}

TEST_F(SyncOptions, TheLaterPairWinsAndAQuotedAddressAddsNoOption) {
    // Level 2 puts the address first, giving ADR='h'';V=yes;SV=x';SV=pub;ADR=from_text;SV=cmd. The
    // later ADR and SV replace the earlier ones, while the V=yes inside the quotes must not turn
    // into an option.
    SyncOptionSources s{"SV=pub;ADR=from_text", nullptr, nullptr, "h';V=yes;SV=x", 2, nullptr, 0, "SV=cmd"};
    char* text = SyncAssembleOptions(&s);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(SyncParseOptions(text, &holder_, vostras_test::record_text), 1);
    // The text is freed before any option is read, so the holder has to keep its own copies of the
    // values and not point into this buffer.
    ut_free(text);
    EXPECT_STREQ(SyncOption(&holder_, SYNC_OPT_SCRIPT_VERSION), "cmd");
    EXPECT_STREQ(SyncOption(&holder_, SYNC_OPT_COMMUNICATION_ADDRESS), "from_text");
    EXPECT_EQ(SyncOption(&holder_, SYNC_OPT_VERBOSE), nullptr);
    // Alone, the quoted value comes back whole.
    SyncOptionSources alone{nullptr, nullptr, nullptr, "h';V=yes;SV=x", 2};
    text = SyncAssembleOptions(&alone);
    ASSERT_EQ(SyncParseOptions(text, &holder_, vostras_test::record_text), 1);
    ut_free(text);
    EXPECT_STREQ(SyncOption(&holder_, SYNC_OPT_COMMUNICATION_ADDRESS), "h';V=yes;SV=x");
    EXPECT_EQ(SyncOption(&holder_, SYNC_OPT_VERBOSE), nullptr);
    // The previous parse left "cmd" here. Null now shows that a new parse replaces the holder's
    // contents and does not merge into them.
    EXPECT_EQ(SyncOption(&holder_, SYNC_OPT_SCRIPT_VERSION), nullptr);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncOptions, ParseFailuresReport8977Or8995AndLeaveTheHolderEmpty) {
    struct Case {
        const char* text;
        int id;
    } cases[] = {{"V=maybe", 8995}, {"NoSuchOption=1", 8977}, {"just words", 8977}, {"SV='open", 8977}};
    for (const Case& c : cases) {
        EXPECT_EQ(SyncParseOptions(c.text, &holder_, vostras_test::record_text), 0) << c.text;
        // Exactly one report is expected in every pass with no clearing in between, so reports()
        // must hand over what was collected and start empty again. messages() differs: tests clear
        // it themselves.
        const Rows r = reports();
        ASSERT_EQ(r.size(), 1u) << c.text;
        // Searching backwards from position 0 is a prefix test, so only the message's identifying
        // start is fixed and the wording after it may vary.
        EXPECT_EQ(r[0].rfind(id_text(c.id), 0), 0u) << c.text << ": " << r[0];
        EXPECT_EQ(SyncOption(&holder_, SYNC_OPT_VERBOSE), nullptr);
    }
    // Having no options is a success, not a failure: an empty text and a null pointer both return
    // 1.
    EXPECT_EQ(SyncParseOptions("", &holder_, vostras_test::record_text), 1);
    EXPECT_EQ(SyncParseOptions(nullptr, &holder_, vostras_test::record_text), 1);
}

TEST_F(SyncOptions, NothingGivenGivesTheDefaults) {
    ASSERT_EQ(apply(""), 0);
    EXPECT_EQ(context_.store_cache_size, SYNC_DEFAULT_MEMORY);
    EXPECT_EQ(scan_.temp_store_option, SYNC_DEFAULT_MEMORY);
    EXPECT_EQ(context_.DownloadBufferSize, 1048576u);
    EXPECT_EQ(context_.ErrorLogSendLimit, 32768u);
    EXPECT_EQ(context_.HoverRescanThreshold, 1048576u);
    EXPECT_EQ(context_.DownloadReadSize, 32767u);
    EXPECT_STREQ(context_.script_version, "default");
    EXPECT_EQ(db_record_.lock_mode, TOOL_LOCK_SHARE);
    EXPECT_EQ(db_record_.conflict_retries, -1);
    EXPECT_TRUE(context_.fire_triggers);
    EXPECT_FALSE(context_.send_triggers);
    EXPECT_FALSE(context_.SendDownloadACK);
    EXPECT_EQ(context_.CommunicationType, nullptr);
    EXPECT_EQ(context_.increment, 0u);
    EXPECT_EQ(context_.verbose, 0u);
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(SyncOptions, EveryKeywordsEffect) {
    using Check = std::function<void(const SyncContext&, const LogScanParms&, const SyncDatabase&)>;
    // Each row is applied alone to fresh records, and its check sees all three of them. An empty
    // check still has a use: the keyword must be accepted with result 0 and without a report or
    // message.
    struct Case {
        const char* text;
        Check check;
    };
    // Zero is not treated alike: MEM=0 falls back to the default, while EL=0 and DBS=0 stay zero.
    // Among the verbose keywords, all but VD also set bit 0x01, so VN gives 0x03 and VR 0x05;
    // combined, the single keywords make the 0x7F of V=yes.
    const std::vector<Case> cases = {
        {"Memory=2M", [](auto& c, auto& s, auto&) { EXPECT_EQ(c.store_cache_size, 2u << 20); EXPECT_EQ(s.temp_store_option, 2u << 20); }},
        {"MEM=0", [](auto& c, auto&, auto&) { EXPECT_EQ(c.store_cache_size, SYNC_DEFAULT_MEMORY); }},
        {"FireTriggers=off", [](auto& c, auto&, auto&) { EXPECT_FALSE(c.fire_triggers); }},
        {"ST=on", [](auto& c, auto&, auto&) { EXPECT_TRUE(c.send_triggers); }},
        {"SCN=true", [](auto& c, auto&, auto&) { EXPECT_TRUE(c.send_column_names); }},
        {"V=yes", [](auto& c, auto&, auto&) { EXPECT_EQ(c.verbose, 0x7Fu); }},
        {"DBG=1", [](auto& c, auto& s, auto&) { EXPECT_TRUE(c.debug); EXPECT_EQ(s.flags & 1, 1); }},
        {"SC=zlib", [](auto& c, auto&, auto&) { EXPECT_EQ(c.verbose, 0u); }},
        {"DIR=/offline", [](auto&, auto& s, auto&) { EXPECT_STREQ(s.offline_log_directory, "/offline"); }},
        {"SV=v2", [](auto& c, auto&, auto&) { EXPECT_STREQ(c.script_version, "v2"); }},
        {"SCH=EVERY:01:00", [](auto&, auto&, auto&) {}},
        {"INC=64k", [](auto& c, auto&, auto&) { EXPECT_EQ(c.increment, 65536u); }},
        {"LT=ex", [](auto&, auto&, auto& d) { EXPECT_EQ(d.lock_mode, TOOL_LOCK_EXCLUSIVE); }},
        {"LockTables=off", [](auto&, auto&, auto& d) { EXPECT_EQ(d.lock_mode, TOOL_LOCK_NO); }},
        {"LT=yes", [](auto&, auto&, auto& d) { EXPECT_EQ(d.lock_mode, TOOL_LOCK_SHARE); }},
        {"CR=5", [](auto&, auto&, auto& d) { EXPECT_EQ(d.conflict_retries, 5); }},
        {"P=yes", [](auto&, auto&, auto&) {}},
        {"PP=2m", [](auto&, auto&, auto&) {}},
        {"EH=yes", [](auto&, auto&, auto&) {}},
        {"ISC=yes", [](auto&, auto&, auto&) {}},
        {"MP=secret;MN=newer", [](auto& c, auto&, auto&) { EXPECT_EQ(c.password, nullptr); }},
        {"SA=yes", [](auto& c, auto&, auto&) { EXPECT_TRUE(c.SendDownloadACK); }},
        {"EL=1k", [](auto& c, auto&, auto&) { EXPECT_EQ(c.ErrorLogSendLimit, 1024u); }},
        {"EL=0", [](auto& c, auto&, auto&) { EXPECT_EQ(c.ErrorLogSendLimit, 0u); }},
        {"TOR=a,b", [](auto&, auto&, auto&) {}},
        {"DBS=8k", [](auto& c, auto&, auto&) { EXPECT_EQ(c.DownloadBufferSize, 8192u); }},
        {"DBS=0", [](auto& c, auto&, auto&) { EXPECT_EQ(c.DownloadBufferSize, 0u); }},
        {"CTP=tcpip", [](auto& c, auto&, auto&) { EXPECT_STREQ(c.CommunicationType, "tcpip"); }},
        {"ADR='host=h;port=1'", [](auto& c, auto&, auto&) { EXPECT_STREQ(c.CommunicationAddress, "host=h;port=1"); }},
        {"VM=yes", [](auto& c, auto&, auto&) { EXPECT_EQ(c.verbose, 0x01u); }},
        {"VN=yes", [](auto& c, auto&, auto&) { EXPECT_EQ(c.verbose, 0x03u); }},
        {"VO=yes", [](auto& c, auto&, auto&) { EXPECT_EQ(c.verbose, 0x11u); }},
        {"VR=yes", [](auto& c, auto&, auto&) { EXPECT_EQ(c.verbose, 0x05u); }},
        {"VS=yes", [](auto& c, auto&, auto&) { EXPECT_EQ(c.verbose, 0x09u); }},
        {"VU=yes", [](auto& c, auto&, auto&) { EXPECT_EQ(c.verbose, 0x21u); }},
        // The download bit alone does not set the minimal one.
        {"VD=yes", [](auto& c, auto&, auto&) { EXPECT_EQ(c.verbose, 0x40u); }},
        {"HRT=2k", [](auto& c, auto&, auto&) { EXPECT_EQ(c.HoverRescanThreshold, 2048u); }},
        {"UO=yes", [](auto& c, auto&, auto&) { EXPECT_TRUE(c.upload_only); }},
        {"DS=yes", [](auto& c, auto&, auto&) { EXPECT_TRUE(c.download_only); }},
        {"CD=yes", [](auto& c, auto&, auto&) { EXPECT_TRUE(c.continue_download); }},
        {"DRS=4096", [](auto& c, auto&, auto&) { EXPECT_EQ(c.DownloadReadSize, 4096u); }},
        {"MLD=/mirror", [](auto&, auto& s, auto&) { EXPECT_STREQ(s.mirror_directory, "/mirror"); }},
        {"NSS=yes", [](auto&, auto&, auto&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(apply(c.text), 0);
        c.check(context_, scan_, db_record_);
        EXPECT_TRUE(reports().empty());
        EXPECT_TRUE(messages().empty());
    }
    // Every keyword of the table has its row here (SiteScriptName is refused:
    // RefusalsLeaveTheRestApplied).
    for (uint16_t row = 0; row < CS_SYNC_ROWS; ++row) {
        bool listed = row == SYNC_OPT_SITE_SCRIPT_NAME;
        for (const Case& c : cases) {
            const std::string text = c.text;
            // Either spelling counts, at the start of a case or after a semicolon, which is how MN
            // is found in "MP=secret;MN=newer". The "=" is part of the match so that V is not
            // taken as covered by "VM=yes".
            for (const char* name : {i_cs_SyncKeywords[row].long_name, i_cs_SyncKeywords[row].short_name})
                listed = listed || text.rfind(std::string(name) + "=", 0) == 0 ||
                         text.find(";" + std::string(name) + "=") != std::string::npos;
        }
        EXPECT_TRUE(listed) << i_cs_SyncKeywords[row].long_name;
    }
}

TEST_F(SyncOptions, TheBlockWinsWhereItSaysSo) {
    block_.offline_dir = "/block_dir";
    block_.scan_flags = SYNC_SCAN_DEBUG;
    block_.mode_flags = SYNC_MODE_UPLOAD_ONLY | SYNC_MODE_DOWNLOAD_ONLY;
    block_.download_read_size = 100;
    block_.download_flags = SYNC_DOWNLOAD_UNIT_INCREMENT;
    // Every option here contradicts the block. A "no" cannot switch off a flag the block has set,
    // and the block's read size of 100 beats the 200 in the text.
    ASSERT_EQ(apply("DIR=/opt;DBG=no;UO=no;DS=no;DRS=200;INC=1M"), 0);
    EXPECT_STREQ(scan_.offline_log_directory, "/block_dir");
    EXPECT_TRUE(context_.debug);
    EXPECT_TRUE(context_.upload_only);
    EXPECT_TRUE(context_.download_only);
    EXPECT_EQ(context_.DownloadReadSize, 100u);
    EXPECT_TRUE(context_.unit_increment);
    // The unit increment flag overrides the size from INC=1M, leaving 1 and not 1048576.
    EXPECT_EQ(context_.increment, 1u);
}

TEST_F(SyncOptions, SizesAreHeldToTheirLimitsWithAMessage) {
    ASSERT_EQ(apply("DownloadBufferSize=2000;DownloadReadSize=40000"), 0);
    EXPECT_EQ(context_.DownloadBufferSize, 4096u);
    EXPECT_EQ(context_.DownloadReadSize, 32767u);
    // Adjusted sizes go to the message callback with the given and the used value, and the call
    // still returns 0. The buffer size is raised to a minimum, the read size cut to a maximum.
    EXPECT_EQ(messages(), (Rows{id_text(10225, {"2000", "4096"}), id_text(13845, {"40000", "32767"})}));
    // The block's read size is a 16-bit count as well.
    messages().clear();
    block_.download_read_size = 50000;
    // The block's 50000 is chosen over the option's 100 first and limited afterwards, so the
    // message names 50000.
    ASSERT_EQ(apply("DRS=100"), 0);
    EXPECT_EQ(context_.DownloadReadSize, 32767u);
    EXPECT_EQ(messages(), (Rows{id_text(13845, {"50000", "32767"})}));
    messages().clear();
    // Boundary values: 32767 is itself allowed and brings no message, while a buffer size of 4095,
    // one below the minimum, is raised.
    block_.download_read_size = 32767;
    ASSERT_EQ(apply("DBS=4095"), 0);
    EXPECT_EQ(context_.DownloadReadSize, 32767u);
    EXPECT_EQ(context_.DownloadBufferSize, 4096u);
    EXPECT_EQ(messages(), (Rows{id_text(10225, {"4095", "4096"})}));
    EXPECT_TRUE(reports().empty());
}

TEST_F(SyncOptions, RefusalsLeaveTheRestApplied) {
    // LockTables' refusal ends at once: what comes after it is not applied.
    EXPECT_EQ(apply("SV=s;LockTables=maybe;DBG=yes;MLD=/m"), 1);
    // The report carries the rejected value, and SV=s stays applied although the call returned 1.
    EXPECT_EQ(reports(), (Rows{id_text(13742, {"maybe"})}));
    EXPECT_STREQ(context_.script_version, "s");
    EXPECT_FALSE(context_.debug);
    EXPECT_EQ(scan_.mirror_directory, nullptr);

    // Continuing a download conflicts with a zero buffer whether it comes from CD=yes or from the
    // block's flag. The last row collects four refusals in one call, and their order is compared
    // too.
    struct Case {
        const char* text;
        uint8_t block_download_flags;
        Rows refusals;
    } cases[] = {
        {"DBS=0;CD=yes", 0, {id_text(13848)}},
        {"DBS=0", SYNC_DOWNLOAD_CONTINUE, {id_text(13848)}},
        {"SN=site.sql", 0, {id_text(11344)}},
        {"CD=yes;UO=yes", 0, {id_text(13849)}},
        {"CD=yes;SA=yes", 0, {id_text(14132)}},
        {"DBS=0;CD=yes;SN=x;UO=yes;SA=yes", 0, {id_text(13848), id_text(11344), id_text(13849), id_text(14132)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Assigned in every pass because apply() leaves block_ alone; otherwise the continue flag
        // of the second row would still be set for the SN row.
        block_.download_flags = c.block_download_flags;
        // The added options reach both the scan record and the context, and 1000 is within the
        // read size limit, so it must arrive unchanged.
        const std::string text = std::string(c.text) + ";MLD=/m;DRS=1000;SV=after";
        EXPECT_EQ(apply(text.c_str()), 1);
        EXPECT_EQ(reports(), c.refusals);
        EXPECT_STREQ(scan_.mirror_directory, "/m");
        EXPECT_EQ(context_.DownloadReadSize, 1000u);
        EXPECT_STREQ(context_.script_version, "after");
    }
}

TEST_F(SyncOptions, VerboseBitsAccumulateOverReloads) {
    ASSERT_EQ(apply("VU=yes"), 0);
    SyncContext kept = context_;  // apply() starts from a fresh context
    ASSERT_EQ(SyncParseOptions("VR=yes", &holder_, vostras_test::record_text), 1);
    ASSERT_EQ(ApplyExtendedOptions(&block_, &scan_, &kept, &holder_, &db_record_), 0);
    // The bits are combined with OR: 0x21 from VU and 0x05 from VR share 0x01 and give 0x25. A
    // plain assignment would have left 0x05.
    EXPECT_EQ(kept.verbose, 0x25u);
}

}  // namespace
}  // namespace sync_db_test
