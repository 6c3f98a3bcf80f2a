// The unload sequence on real fenro9 servers: the catalogue's probes as a
// table over the stand-in's catalog.hide (and tables given to SYS, dbo and
// mw_systabgroup), the exclusion lists, and the writers' order through the
// observer for each kind of run, with the stop request, the DBA's name, the
// table list's conversion and REMOTE RESET's quoting.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "vostras/collation_info.h"
#include "tests/vostras/unload/table_list_nodes.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_context.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_writers.h"

namespace unload_test {
namespace {

struct FlagName {
    const char* name;
    uint8_t UnloadContext::*flag;
};
#define UNLOAD_FLAG(f) {#f, &UnloadContext::f}
constexpr FlagName kFlags[] = {
    UNLOAD_FLAG(hasGroups),          UNLOAD_FLAG(hasColumnScale),       UNLOAD_FLAG(hasColumnType),
    UNLOAD_FLAG(hasReferenceAuth),   UNLOAD_FLAG(hasDatabaseInfo),      UNLOAD_FLAG(hasAttributes),
    UNLOAD_FLAG(hasProcedures),      UNLOAD_FLAG(hasSyncTable),         UNLOAD_FLAG(hasHashLimit),
    UNLOAD_FLAG(hasRemoteTypes),     UNLOAD_FLAG(hasRemoteOptionTypes), UNLOAD_FLAG(hasCvProperty),
    UNLOAD_FLAG(oldCvSubscription),  UNLOAD_FLAG(hasPublications),      UNLOAD_FLAG(hasColumnCheck),
    UNLOAD_FLAG(namedConstraints),   UNLOAD_FLAG(hasUserTypes),         UNLOAD_FLAG(hasEncryptedPasswords),
    UNLOAD_FLAG(hasColumnPrivilegeType), UNLOAD_FLAG(hasArticleQuery),  UNLOAD_FLAG(hasJavaClassTable),
    UNLOAD_FLAG(hasJavaClasses),     UNLOAD_FLAG(hasMirrowendCommit),   UNLOAD_FLAG(hasCapabilities),
    UNLOAD_FLAG(hasEvents),          UNLOAD_FLAG(hasServices),          UNLOAD_FLAG(hasSourceColumn),
};
#undef UNLOAD_FLAG

std::string flags_of(const UnloadContext& c) {
    std::string out;
    for (const FlagName& f : kFlags)
        if (c.*f.flag != 0) out += std::string(out.empty() ? "" : " ") + f.name;
    return out;
}

// What a plain stand-in database has.
const std::string kPlainFlags =
    "hasGroups hasColumnScale hasColumnType hasReferenceAuth hasDatabaseInfo hasAttributes hasProcedures "
    "hasSyncTable hasHashLimit hasRemoteTypes hasRemoteOptionTypes hasColumnCheck namedConstraints hasUserTypes "
    "hasEncryptedPasswords hasColumnPrivilegeType hasArticleQuery hasJavaClassTable hasCapabilities hasEvents "
    "hasServices hasSourceColumn";

// Each of the plain flags' tables or columns, as an older catalogue lacked
// them.
const std::string kHideAll =
    "catalog.hide=SYSGROUP,SYSCOLUMN.scale,SYSTABLEPERM.referenceauth,SYSINFO,SYSPROCEDURE,SYSSYNC,"
    "SYSREMOTETYPE,SYSREMOTEOPTIONTYPE,SYSUSERTYPE,SYSUSERPERM.password,SYSCOLPERM.privilege_type,"
    "SYSARTICLE.query,SYSJAVACLASS,SYSCOLUMN.column_type,SYSATTRIBUTE,SYSINDEX.hash_limit,SYSCOLUMN.check,"
    "SYSCAPABILITY,SYSEVENT,SYSWEBSERVICE,SYSTABLE.source";

// The tables a test gives to SYS, dbo and mw_systabgroup, so the probes the
// plain database answers no find them.
const std::vector<std::string> kGivenSettings = {
    "-zr-reply", "catalog.owner.SYSATTRIBUTE=SYS",   "-zr-reply", "catalog.owner.SYSCAPABILITY=SYS",
    "-zr-reply", "catalog.owner.SYSEVENT=SYS",       "-zr-reply", "catalog.owner.SYSWEBSERVICE=SYS",
    "-zr-reply", "catalog.owner.cv_property=dbo",    "-zr-reply", "catalog.owner.cv_subscription=dbo",
    "-zr-reply", "catalog.owner.cv_user=dbo",        "-zr-reply", "catalog.owner.cv_script=dbo",
    "-zr-reply", "catalog.owner.mw_lastcommit=mw_systabgroup"};
const char* const kGivenTables[] = {
    "CREATE TABLE SYSATTRIBUTE (a INT)",       "CREATE TABLE SYSCAPABILITY (capid INT, srvid INT, capvalue CHAR(1))",
    // Empty, with the columns the event and service writers read.
    "CREATE TABLE SYSEVENT (event_id INT, creator INT, event_name VARCHAR(128), enabled CHAR(1), location CHAR(1), "
    "event_type_id INT, condition LONG VARCHAR, action LONG VARCHAR, external_action VARCHAR(255), remarks LONG "
    "VARCHAR, source LONG VARCHAR)",
    "CREATE TABLE SYSWEBSERVICE (service_id INT, service_name VARCHAR(128), service_type VARCHAR(40), auth_required "
    "CHAR(1), secure_required CHAR(1), url_path CHAR(1), user_id INT, parameter VARCHAR(250), statement LONG "
    "VARCHAR, remarks LONG VARCHAR)",
    "CREATE TABLE cv_property (component_name VARCHAR(128), property_set_name VARCHAR(128), property_name "
    "VARCHAR(128), property_value LONG VARCHAR)",
    "CREATE TABLE cv_subscription (user_id INT)", "CREATE TABLE cv_user (user_id INT)",
    "CREATE TABLE cv_script (script_id INT)",
    "CREATE TABLE mw_lastcommit (a INT)",
    // The repository's older layout, as the writers read it.
    "CREATE TABLE cv_ym_repository (seqno INT, msgid VARCHAR(128), originator VARCHAR(128), priority INT, expires "
    "TIMESTAMP, props LONG BINARY, kind INT, content LONG BINARY, contentsize INT, destination VARCHAR(255), status "
    "VARCHAR(20), statustime TIMESTAMP, uploaded INT)",
    "CREATE TABLE cv_ym_repository_props (msgid VARCHAR(128), name VARCHAR(128), stringval LONG VARCHAR)",
    "CREATE TABLE cv_ym_global_props (name VARCHAR(128), stringval LONG VARCHAR)",
    "INSERT INTO SYS.SYSJAVACLASS (class_id, class_name) VALUES (1, 'C')",
    "INSERT INTO SYS.SYSPUBLICATION (publication_id, creator, publication_name) VALUES (1, 1, 'p')"};

// The writers as the observer saw them, one line.
std::vector<std::string>& writers() {
    static std::vector<std::string> w;
    return w;
}

class UnloadSequence : public UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        writers().clear();
        SetUnloadWriterObserver([](void*, UnloadContext*, const char* w) { writers().push_back(w); }, nullptr);
    }
    void TearDown() override {
        SetUnloadWriterObserver(nullptr, nullptr);
        UnloadTest::TearDown();
    }

    // A context on the rig's connection, for the sequence's parts.
    struct Context {
        UnloadParms block{};
        UnloadContext c;
        explicit Context(UnloadConnection* source) {
            block.version = VOSTRAS_INTERFACE_VERSION;
            block.error_callback = vostras_test::record_text;
            block.message_callback = vostras_test::record_text;
            FillUnloadContextHead(&c, &block);
            c.source = source;
        }
        ~Context() {
            c.source = nullptr;  // the rig's
            CleanupUnloadContext(&c);
        }
    };

    std::string reload_file() const { return sandbox_.dir().path() + "/reload.sql"; }
    std::string data_directory() const { return sandbox_.dir().path() + "/data"; }

    // A whole DBUnload of the rig's server; the writers' names in order.
    int unload(UnloadParms* block) {
        block->version = VOSTRAS_INTERFACE_VERSION;
        if (block->connection_string == nullptr) block->connection_string = dba_.c_str();
        block->error_callback = vostras_test::record_text;
        block->message_callback = vostras_test::record_text;
        if (block->reload_file_name == nullptr) block->reload_file_name = reload_.c_str();
        block->options |= DB_UNLOAD_NO_CONFIRM;
        if (block->data_directory == nullptr && block->unload_type != DB_UNLOAD_NO_DATA)
            block->data_directory = data_.c_str();
        writers().clear();
        return DBUnload(block);
    }
    void remember_paths() {
        dba_ = server().dba();
        reload_ = reload_file();
        data_ = data_directory();
    }
    // The titles of the sections in the script, in order.
    std::vector<std::string> section_titles() {
        std::ifstream in(reload_);
        std::vector<std::string> titles;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("--   ", 0) == 0) titles.push_back(line.substr(5));
        return titles;
    }
    static std::string titles(std::initializer_list<int> ids) {
        std::string out;
        for (int id : ids) out += std::string(out.empty() ? "" : "|") + id_text(id);
        return out;
    }
    static std::string joined(const std::vector<std::string>& v) {
        std::string out;
        for (const std::string& s : v) out += std::string(out.empty() ? "" : "|") + s;
        return out;
    }

    std::string dba_, reload_, data_;
};

// ---- The catalogue's probes ----

struct FeatureCase {
    const char* what;
    std::vector<std::string> settings;
    bool given;  // the test's tables given to SYS, dbo and mw_systabgroup
    std::string flags;
};

TEST_F(UnloadSequence, CatalogFeaturesOverTheCatalogueSettings) {
    const FeatureCase cases[] = {
        {"plain", {}, false, kPlainFlags},
        {"older catalogue", {"-zr-reply", kHideAll, "-zr-reply", "property.NamedConstraints=OFF"}, false, ""},
        {"given tables",
         kGivenSettings,
         true,
         "hasGroups hasColumnScale hasColumnType hasReferenceAuth hasDatabaseInfo hasAttributes hasProcedures "
         "hasSyncTable hasHashLimit hasRemoteTypes hasRemoteOptionTypes hasCvProperty oldCvSubscription "
         "hasPublications hasColumnCheck namedConstraints hasUserTypes hasEncryptedPasswords "
         "hasColumnPrivilegeType hasArticleQuery hasJavaClassTable hasJavaClasses hasMirrowendCommit "
         "hasCapabilities hasEvents hasServices hasSourceColumn"},
    };
    for (const FeatureCase& fc : cases) {
        SCOPED_TRACE(fc.what);
        start("", fc.settings);
        if (fc.given)
            for (const char* s : kGivenTables) sql(s);
        connect(1);
        echoes().clear();
        Context context(c_);
        ASSERT_EQ(trapped([&] { ReadCatalogFeatures(&context.c); }), 0) << ::testing::PrintToString(reports());
        EXPECT_EQ(flags_of(context.c), fc.flags);
        // The file version is read right after the log-transfer probes, and
        // only when the catalogue has SYSARTICLE.query.
        size_t at = 0;
        for (; at < echoes().size(); ++at)
            if (echoes()[at].find("FileVersion") != std::string::npos) break;
        if (context.c.hasArticleQuery != 0) {
            ASSERT_LT(at, echoes().size());
            EXPECT_NE(echoes()[at - 1].find("mw_lastcommit"), std::string::npos) << echoes()[at - 1];
            EXPECT_NE(echoes()[at + 1].find("SYSCAPABILITY"), std::string::npos) << echoes()[at + 1];
        } else {
            EXPECT_EQ(at, echoes().size());
            EXPECT_EQ(context.c.fileVersion, 0);
        }
        EXPECT_EQ(reports(), std::vector<std::string>{});
        UnloadConnection::destroy(c_);
        c_ = nullptr;
    }
}

// The probes read the catalogue as it describes itself: SYS's own views and
// kept tables and their columns.
TEST_F(UnloadSequence, TheStandInCatalogueDescribesItself) {
    start();
    connect();
    Context context(c_);
    const char* const tables[] = {"SYSTABLE",   "SYSCOLUMN", "SYSCOLUMNS",  "SYSCATALOG",   "SYSOPTIONS",
                                  "DUMMY",      "SYSINDEX",  "SYSIXCOL",    "SYSFOREIGNKEY", "SYSFKCOL",
                                  "SYSTRIGGER", "SYSGROUP",  "SYSTABLEPERM", "SYSCOLPERM",  "SYSPROCPARM",
                                  "SYSUSERTYPE"};
    for (const char* t : tables) {
        bool found = false;
        ASSERT_EQ(trapped([&] { found = TableExists(&context.c, "SYS", t); }), 0) << t;
        EXPECT_TRUE(found) << t;
    }
    bool column = false, owned = false, absent = true;
    ASSERT_EQ(trapped([&] {
                  column = SystemColumnExists(&context.c, "SYSCOLUMN", "table_id");
                  owned = OwnedColumnExists(&context.c, "SYS", "SYSTABLE", "table_name");
                  absent = SystemColumnExists(&context.c, "SYSCOLUMN", "no_such_column");
              }),
              0);
    EXPECT_TRUE(column);
    EXPECT_TRUE(owned);
    EXPECT_FALSE(absent);
    // Fixed ids: one per name, the same on a second connection.
    UnloadConnection* other =
        UnloadConnection::create(vostras_test::record_text, record_echo, 0, server().dba().c_str(), 1);
    ASSERT_NE(other, nullptr);
    auto id_of = [](UnloadConnection* c, const std::string& table) {
        std::string id;
        const std::string query = "SELECT table_id FROM SYS.SYSTABLE WHERE table_name = '" + table +
                                  "' AND creator = 0 AND is_system = 1";
        EXPECT_EQ(trapped([&] {
                      if (c->openCursor(UNLOAD_CURSOR_TABLES, query.c_str()) != 0 &&
                          c->fetch(UNLOAD_CURSOR_TABLES) != 0)
                          id = c->columnText(UNLOAD_CURSOR_TABLES, 0);
                      c->closeCursor(UNLOAD_CURSOR_TABLES);
                  }),
                  0);
        return id;
    };
    std::set<std::string> ids;
    for (const char* t : tables) {
        const std::string id = id_of(c_, t);
        EXPECT_FALSE(id.empty()) << t;
        EXPECT_EQ(id_of(other, t), id) << t;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), std::size(tables));
    EXPECT_EQ(id_of(c_, "SYSTABLE"), "200000");
    UnloadConnection::destroy(other);
}

// ---- The exclusion lists ----

TEST_F(UnloadSequence, ExclusionListsBuiltInOrRead) {
    start("", {"-zr-reply", "catalog.owner.EXCLUDEOBJECT=dbo"});
    connect();
    {
        // No EXCLUDEOBJECT: the built-in lists, 5642 only with Java classes.
        Context context(c_);
        context.c.hasJavaClasses = 1;
        int status = -1;
        ASSERT_EQ(trapped([&] { status = LoadExclusionLists(&context.c); }), 0);
        EXPECT_EQ(status, TOOL_OK);
        EXPECT_EQ(reports(), std::vector<std::string>{id_text(5642, {"dbo.EXCLUDEOBJECT"})});
        char** const* lists = context.c.exclusions;
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_PROCEDURES][0], "xp_stopmail");
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_VIEWS][34], "sysauditoptions");
        EXPECT_EQ(lists[UNLOAD_EXCLUDE_VIEWS][35], nullptr);
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_TABLES][23], "ixtun_capture");
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_E][12], "zt_variable");
        EXPECT_EQ(lists[UNLOAD_EXCLUDE_T], nullptr);
        EXPECT_TRUE(IsBuiltInExclusionList(lists[UNLOAD_EXCLUDE_PROCEDURES]));
    }
    sql("CREATE TABLE EXCLUDEOBJECT (name VARCHAR(128), type CHAR(1))");
    {
        // An empty table: the built-in lists too, without a word.
        Context context(c_);
        ASSERT_EQ(trapped([&] { (void)LoadExclusionLists(&context.c); }), 0);
        EXPECT_TRUE(IsBuiltInExclusionList(context.c.exclusions[UNLOAD_EXCLUDE_TABLES]));
        EXPECT_EQ(reports(), std::vector<std::string>{});
    }
    // 250 procedures, and one row of each other type.
    sql("INSERT INTO EXCLUDEOBJECT WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)"
        " SELECT 'p' || i, 'P' FROM n");
    sql("INSERT INTO EXCLUDEOBJECT VALUES ('v1', 'V'), ('u1', 'U'), ('e1', 'E'), ('t1', 'T')");
    {
        Context context(c_);
        vostras_test::NthAllocation counting;
        ASSERT_EQ(trapped([&] { EXPECT_EQ(LoadExclusionLists(&context.c), TOOL_OK); }), 0);
        // The procedures' array grows twice: 101, 201, 301 entries.
        std::vector<size_t> arrays;
        for (size_t s : counting.sizes())
            if (s % sizeof(char*) == 0 && s / sizeof(char*) % 100 == 1) arrays.push_back(s / sizeof(char*));
        EXPECT_EQ(std::vector<size_t>(arrays.begin(), arrays.begin() + 3), (std::vector<size_t>{101, 201, 301}));
        char** const* lists = context.c.exclusions;
        size_t n = 0;
        while (lists[UNLOAD_EXCLUDE_PROCEDURES][n] != nullptr) ++n;
        EXPECT_EQ(n, 250u);
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_PROCEDURES][249], "p250");
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_VIEWS][0], "v1");
        EXPECT_EQ(lists[UNLOAD_EXCLUDE_VIEWS][1], nullptr);
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_TABLES][0], "u1");
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_TABLES][1], "e1");
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_E][0], "e1");
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_T][0], "t1");
        EXPECT_EQ(reports(), std::vector<std::string>{});
    }
    {
        // The procedures' second growth fails: 6661, status 4, no list kept.
        size_t at = 0;
        {
            Context context(c_);
            vostras_test::NthAllocation counting;
            ASSERT_EQ(trapped([&] { (void)LoadExclusionLists(&context.c); }), 0);
            for (size_t i = 0; i < counting.sizes().size(); ++i)
                if (counting.sizes()[i] == 301 * sizeof(char*)) at = i + 1;
        }
        ASSERT_GT(at, 0u);
        Context context(c_);
        int status = 0;
        {
            vostras_test::NthAllocation failing(static_cast<int>(at));
            ASSERT_EQ(trapped([&] { status = LoadExclusionLists(&context.c); }), 0);
        }
        EXPECT_EQ(status, TOOL_OUT_OF_MEMORY);
        EXPECT_EQ(context.c.status, TOOL_OUT_OF_MEMORY);
        for (char** list : context.c.exclusions) EXPECT_EQ(list, nullptr);
        EXPECT_EQ(reports(), std::vector<std::string>{id_text(6661)});
    }
}

// ---- The writers' order ----

const std::string kAllWriters =
    "WriteUsers|WriteIntegratedLogins|WriteRemoteServers|WriteJavaClasses|WriteTables|WriteViews|WriteEvents|"
    "WriteServices|WriteSyncServerProperties|WriteMessagingRepository|WriteRemoteDefinitions|"
    "WriteSyncDefinitions|WriteOptions";

struct ModeCase {
    const char* what;
    uint8_t type;
    uint8_t options;
    uint8_t extract_options;
    const char* remote_user;
    const char* site;
    int result;
    std::string writers;
    std::string titles;  // empty: all 25
};

// A NULL name in dbo.EXCLUDEOBJECT (the column allows one) names nothing:
// it is skipped, never read out of a block the fetch did not write; and a
// NULL read as text is the empty text, on the first row too.
TEST_F(UnloadSequence, ExclusionListsSkipNullNames) {
    start("", {"-zr-reply", "catalog.owner.EXCLUDEOBJECT=dbo"});
    connect();
    sql("CREATE TABLE EXCLUDEOBJECT (name VARCHAR(128), type CHAR(1))");
    sql("INSERT INTO EXCLUDEOBJECT VALUES (NULL, 'U'), ('u1', 'U'), (NULL, 'P'), (NULL, 'U'), ('u2', 'U')");
    {
        Context context(c_);
        ASSERT_EQ(trapped([&] { EXPECT_EQ(LoadExclusionLists(&context.c), TOOL_OK); }), 0);
        char** const* lists = context.c.exclusions;
        ASSERT_NE(lists[UNLOAD_EXCLUDE_TABLES], nullptr);
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_TABLES][0], "u1");
        EXPECT_STREQ(lists[UNLOAD_EXCLUDE_TABLES][1], "u2");
        EXPECT_EQ(lists[UNLOAD_EXCLUDE_TABLES][2], nullptr);
        ASSERT_NE(lists[UNLOAD_EXCLUDE_PROCEDURES], nullptr);
        EXPECT_EQ(lists[UNLOAD_EXCLUDE_PROCEDURES][0], nullptr);
        EXPECT_EQ(reports(), std::vector<std::string>{});
    }
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_DBVERSION, "SELECT name, type FROM EXCLUDEOBJECT WHERE type = 'P'"), 1);
    ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_DBVERSION), 1);
    EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_DBVERSION, 0), "");
    EXPECT_EQ(c_->columnTextOrNull(UNLOAD_CURSOR_DBVERSION, 0), nullptr);
    EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_DBVERSION, 1), "P");
    c_->closeCursor(UNLOAD_CURSOR_DBVERSION);
}

TEST_F(UnloadSequence, WritersInOrderForEachKindOfRun) {
    start("", kGivenSettings);
    for (const char* s : kGivenTables) sql(s);
    // The extractions' remote user with a publisher to send to, and their site.
    for (const char* s : {"GRANT CONNECT TO rem IDENTIFIED BY 'r'", "CREATE REMOTE TYPE \"FILE\" ADDRESS 'hq'",
                          "GRANT PUBLISH TO \"DBA\"", "GRANT REMOTE TO rem TYPE \"FILE\" ADDRESS 'rem'",
                          "CREATE SYNCHRONIZATION USER \"site\""})
        sql(s);
    remember_paths();
    const std::string all_titles = titles({9289, 9290, 9291, 9292, 9293, 9294, 9295, 10226, 9296, 9297, 9298, 9299,
                                           9300, 9301, 9302, 9303, 9304, 9305, 13922, 9307, 9308, 11212, 9310, 9309,
                                           14696});
    const ModeCase cases[] = {
        {"full", DB_UNLOAD_ALL, 0, 0, nullptr, nullptr, 0, kAllWriters, all_titles},
        {"no data", DB_UNLOAD_NO_DATA, 0, 0, nullptr, nullptr, 0, kAllWriters, all_titles},
        {"data only", DB_UNLOAD_DATA_ONLY, 0, 0, nullptr, nullptr, 0,
         "WriteRemoteServers|WriteJavaClasses|WriteTables|WriteSyncServerProperties|WriteMessagingRepository",
         titles({10226, 9296})},
        {"table list", DB_UNLOAD_ALL, DB_UNLOAD_TABLES_INCLUDE, 0, nullptr, nullptr, 0, kAllWriters,
         titles({9295, 10226, 9296, 9297, 9302})},
        {"table list, no data", DB_UNLOAD_NO_DATA, DB_UNLOAD_TABLES_INCLUDE, 0, nullptr, nullptr, 0, kAllWriters,
         titles({9295, 9297, 9302})},
        {"remote user", DB_UNLOAD_ALL, DB_UNLOAD_EXTRACT, 0, "rem", nullptr, 0,
         "ExtractionSetup|CheckPublishers|WriteUsers|WriteIntegratedLogins|WriteRemoteServers|WriteJavaClasses|"
         "WriteTables|WriteViews|WriteEvents|WriteServices|WriteRemoteDefinitions|WriteOptions",
         all_titles},
        {"remote user, no views", DB_UNLOAD_ALL, DB_UNLOAD_EXTRACT, DB_EXTRACT_NO_VIEWS, "rem", nullptr, 0,
         "ExtractionSetup|CheckPublishers|WriteUsers|WriteIntegratedLogins|WriteRemoteServers|WriteJavaClasses|"
         "WriteTables|WriteEvents|WriteServices|WriteRemoteDefinitions|WriteOptions",
         all_titles},
        {"synchronisation site", DB_UNLOAD_ALL, DB_UNLOAD_EXTRACT, 0, nullptr, "site", 0,
         "ExtractionSetup|WriteUsers|WriteIntegratedLogins|WriteRemoteServers|WriteJavaClasses|WriteTables|"
         "WriteViews|WriteEvents|WriteServices|WriteSyncDefinitions|WriteOptions",
         all_titles},
    };
    for (const ModeCase& mc : cases) {
        SCOPED_TRACE(mc.what);
        unload_test::TableList listed{"SYSEVENT", "DBA.cv_property"};
        UnloadParms block{};
        block.unload_type = mc.type;
        block.options = mc.options;
        block.extract_options = mc.extract_options;
        block.remote_user_name = mc.remote_user;
        block.sync_site_name = mc.site;
        if ((mc.options & DB_UNLOAD_TABLES_INCLUDE) != 0) block.table_list = listed.head();
        EXPECT_EQ(unload(&block), mc.result) << ::testing::PrintToString(reports());
        EXPECT_EQ(joined(writers()), mc.writers);
        EXPECT_EQ(joined(section_titles()), mc.titles);
        // A converted list stays in the block, in reverse order.
        const std::vector<std::string> converted = (mc.options & DB_UNLOAD_TABLES_INCLUDE) != 0
                                                       ? std::vector<std::string>{"DBA.cv_property", "SYSEVENT"}
                                                       : std::vector<std::string>{};
        EXPECT_EQ(unload_test::release_converted(&block, listed.head()), converted);
        EXPECT_EQ(block.database_info.info_flags & DB_UNLOAD_INFO_VALID, DB_UNLOAD_INFO_VALID);
        // Java classes and no dbo.EXCLUDEOBJECT.
        EXPECT_EQ(reports(), std::vector<std::string>{id_text(5642, {"dbo.EXCLUDEOBJECT"})});
    }
}

// The table list the writers read is the caller's, converted, in reverse
// order; it stays in the block when the run ends (the caller gives it back),
// and the caller's own list is as it was.
TEST_F(UnloadSequence, TableListConvertedForTheWriters) {
    start();
    remember_paths();
    std::vector<std::string> seen;
    SetUnloadWriterObserver(
        [](void* a, UnloadContext* c, const char* w) {
            if (std::strcmp(w, "WriteTables") != 0) return;
            for (const DBUnloadTableName* n = c->parms->table_list; n != nullptr; n = n->next)
                static_cast<std::vector<std::string>*>(a)->push_back(n->name);
        },
        &seen);
    unload_test::TableList listed{"DBA.t\xc3\xa9", "", "."};
    UnloadParms block{};
    block.unload_type = DB_UNLOAD_NO_DATA;
    block.options = DB_UNLOAD_TABLES_INCLUDE;
    block.table_list = listed.head();
    EXPECT_EQ(unload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    EXPECT_EQ(seen, (std::vector<std::string>{".", "", "DBA.t\xc3\xa9"}));
    EXPECT_NE(block.table_list, listed.head());
    EXPECT_EQ(unload_test::release_converted(&block, listed.head()), seen);
    EXPECT_EQ(unload_test::names_of(listed.head()), (std::vector<std::string>{"DBA.t\xc3\xa9", "", "."}));
}

// Each allocation of a conversion failing in turn: a name that cannot be
// converted (memory short for its node or its text) fails the run with
// 5524, the caller's list untouched, so the writers never see a list short
// of a table the caller named; a failure the server's conversion absorbs
// (the name then taken as it is) still gives the whole list.
TEST_F(UnloadSequence, TableListConversionFailureFailsTheRun) {
    start();
    connect();
    unload_test::TableList listed{"a", "b"};
    int failed = 0;
    for (int at = 1;; ++at) {
        SCOPED_TRACE(at);
        Context context(c_);
        std::strcpy(context.c.connectionCharset, "utf8");
        context.block.table_list = listed.head();
        int converted = -1;
        bool reached = false;
        {
            vostras_test::NthAllocation failing(at);
            ASSERT_EQ(trapped([&] { converted = ConvertTableList(&context.c); }), 0);
            reached = failing.reached();
        }
        const auto r = reports();
        if (converted == 1) {
            EXPECT_EQ(unload_test::release_converted(&context.block, listed.head()),
                      (std::vector<std::string>{"b", "a"}));
            EXPECT_EQ(r, std::vector<std::string>{});
        } else {
            ++failed;
            EXPECT_EQ(converted, 0);
            EXPECT_EQ(context.c.status, TOOL_FAILED);
            EXPECT_EQ(context.block.table_list, listed.head());
            ASSERT_EQ(r.size(), 1u);
            EXPECT_EQ(r[0].rfind("ID 5524:", 0), 0u) << r[0];
        }
        EXPECT_EQ(unload_test::names_of(listed.head()), (std::vector<std::string>{"a", "b"}));
        if (!reached) break;
    }
    EXPECT_GE(failed, 4);
    // Without a charset there is nothing to convert.
    Context context(c_);
    context.block.table_list = listed.head();
    EXPECT_EQ(ConvertTableList(&context.c), 1);
    EXPECT_EQ(context.block.table_list, listed.head());
}

// The database's collation goes to the tables writer only when its charset
// is the connection's.
TEST_F(UnloadSequence, MatchingCollation) {
    start();
    connect();
    Context context(c_);
    char database[kUnloadCharsetNameSize] = "";
    ASSERT_EQ(c_->getDatabaseCharset(database, sizeof database), 1);
    const struct {
        const char* connection;
        bool collation;
    } cases[] = {{database, true}, {"", false}, {"no such charset", false},
                 {std::strcmp(database, "cp1252") == 0 ? "iso_1" : "cp1252", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.connection);
        std::strcpy(context.c.connectionCharset, k.connection);
        CollationTable* table = nullptr;
        ASSERT_EQ(trapped([&] { table = ReadMatchingCollation(&context.c); }), 0);
        EXPECT_EQ(table != nullptr, k.collation);
        FreeCollationInfo(table);
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// A stop request from a callback in the middle of the run: the writers
// after the next stop test do not run; 5 and 8602.
TEST_F(UnloadSequence, StopRequestMidRun) {
    start("", kGivenSettings);
    for (const char* s : kGivenTables) sql(s);
    remember_paths();
    UnloadParms block{};
    SetUnloadWriterObserver(
        [](void* b, UnloadContext*, const char* w) {
            writers().push_back(w);
            if (std::strcmp(w, "WriteViews") == 0) static_cast<UnloadParms*>(b)->stop_request = 1;
        },
        &block);
    block.unload_type = DB_UNLOAD_NO_DATA;
    EXPECT_EQ(unload(&block), TOOL_CANCELLED);
    EXPECT_EQ(joined(writers()),
              "WriteUsers|WriteIntegratedLogins|WriteRemoteServers|WriteJavaClasses|WriteTables|WriteViews");
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(5642, {"dbo.EXCLUDEOBJECT"}), id_text(8602)}));
    EXPECT_NE(access(reload_.c_str(), F_OK), 0);
}

// Without a user DBA the reload's DBA statements name the connected user;
// RowGenerator's owner, or " " without the table.
TEST_F(UnloadSequence, DbaNameAndRowGeneratorOwner) {
    // ann the only user of the server's settings: a DBA user the catalogue
    // drops stays dropped.
    start("", {"-zr-reply", "catalog.owner.RowGenerator=dbo", "-zr-reply", "user.ann=pw"});
    remember_paths();
    dba_ = "UID=ann;PWD=pw;" + server().reach();
    auto as_ann = [&](const char* statement) {
        esqltest::ConnectedClient client(dba_);
        client.run(statement);
        dbpp_commit(&client.ca, 0);
    };
    std::vector<std::string> seen;
    SetUnloadWriterObserver(
        [](void* a, UnloadContext* c, const char* w) {
            if (std::strcmp(w, "WriteUsers") == 0) {
                static_cast<std::vector<std::string>*>(a)->push_back(c->dbaName);
                static_cast<std::vector<std::string>*>(a)->push_back(c->rowGeneratorOwner);
            }
        },
        &seen);
    UnloadParms block{};
    block.unload_type = DB_UNLOAD_NO_DATA;
    EXPECT_EQ(unload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    as_ann("CREATE TABLE RowGenerator (row_num INT)");
    as_ann("DELETE FROM SYS.SYSUSERPERM WHERE user_name = 'DBA'");
    EXPECT_EQ(unload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    EXPECT_EQ(seen, (std::vector<std::string>{"DBA", " ", "ann", "dbo"}));
    // The database information was read (SYSINFO is there).
    EXPECT_FALSE(log_lines("FROM%20SYS.SYSINFO").empty());
}

// An extraction needs SYS.SYSREMOTETYPE: status 1 without a message and
// before any writer; a database without SYSINFO is unloaded without a
// SYSINFO query.
TEST_F(UnloadSequence, OlderCatalogues) {
    start("", {"-zr-reply", "catalog.hide=SYSREMOTETYPE,SYSINFO"});
    remember_paths();
    UnloadParms block{};
    block.unload_type = DB_UNLOAD_NO_DATA;
    block.options = DB_UNLOAD_EXTRACT;
    block.remote_user_name = "rem";
    EXPECT_EQ(unload(&block), TOOL_FAILED);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    EXPECT_EQ(writers(), std::vector<std::string>{});
    UnloadParms plain{};
    plain.unload_type = DB_UNLOAD_NO_DATA;
    EXPECT_EQ(unload(&plain), TOOL_OK) << ::testing::PrintToString(reports());
    EXPECT_EQ(plain.database_info.info_flags & DB_UNLOAD_INFO_VALID, 0);
    EXPECT_EQ(log_lines("FROM%20SYS.SYSINFO"), std::vector<std::string>{});
}

// REMOTE RESET quotes the remote user's name as an identifier.
TEST_F(UnloadSequence, RemoteResetQuotesTheName) {
    start("match REMOTE RESET *\nrows=SELECT 1 WHERE 0\n");
    connect();
    Context context(c_);
    context.block.remote_user_name = "a\"b; DROP TABLE t";
    ASSERT_EQ(trapped([&] { RemoteReset(&context.c); }), 0) << ::testing::PrintToString(reports());
    // The item log writes a blank as %20.
    EXPECT_EQ(log_lines("text=REMOTE%20RESET").size(), 1u);
    EXPECT_EQ(log_lines("text=REMOTE%20RESET%20\"a\"\"b;%20DROP%20TABLE%20t\"").size(), 1u)
        << ::testing::PrintToString(log_lines("text="));
}

}  // namespace
}  // namespace unload_test
