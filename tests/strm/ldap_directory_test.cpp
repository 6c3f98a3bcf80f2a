// The server directory against a real OpenLDAP slapd on loopback (one per
// test suite, each test below its own organisational unit): registering,
// looking up, updating, listing and unregistering servers; names with every
// character a DN or filter gives meaning to; live and stale entries across
// time zones; credentials refused; entries planted with hostile values; an
// Active Directory look-alike; and the TCP/IP server location finding a
// stand-in server through the directory. Without slapd these tests skip.
// The settings file and directories that are not there or do not answer
// need no slapd and always run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ldap.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "strm/strm_ldap.h"
#include "strm/strm_ldap_binding.h"
#include "strm/strm_ldap_text.h"
#include "tests/strm/tcp_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/slapd_process.h"
#include "tests/support/test_util.h"
#include "utils/ut_serverlist.h"

using tcprig::dotted;
using tcprig::now_ms;
using testing_util::ScopedEnv;
using testing_util::SlapdProcess;
using testing_util::TempDir;

namespace {

// A server list that frees itself.
struct List {
    a_cs_server_list list{};
    List() { EXPECT_TRUE(i_cs_ServerListInit(&list)); }
    ~List() { i_cs_ServerListFree(&list); }
    a_cs_server_list* operator&() { return &list; }
    uint32_t count() const { return list.count; }
    const a_cs_server_entry& operator[](uint32_t i) const { return *list.entries[i]; }
};

struct Settings {
    std::string server = "127.0.0.1";
    uint16_t port = 0;
    std::string basedn;
    std::string authdn = SlapdProcess::kAdmin;
    std::string password = SlapdProcess::kAdminPassword;
    std::string extra;  // further lines
};

std::string settings_text(const Settings& s) {
    std::string text = "[LDAP]\nserver=" + s.server + "\nport=" + std::to_string(s.port) + "\nbasedn=" + s.basedn +
                       "\nauthdn=" + s.authdn + "\npassword=" + s.password + "\n" + s.extra;
    return text;
}

// ---- The settings file -----------------------------------------------------------------------------------

TEST(LdapSettings, FindingAndReadingTheFile) {
    TempDir dir;
    {
        c_ldap_handle h(dir.file("absent.ini").c_str());
        EXPECT_EQ(h.read_settings_file(), DIRECTORY_NO_FILE);
        EXPECT_FALSE(h.get_settings_loaded());
        // Nothing loaded: no operation reaches a directory.
        List list;
        EXPECT_EQ(h.lookup_server("x", &list), DIRECTORY_NOT_LOADED);
        EXPECT_EQ(h.connect(true), DIRECTORY_NOT_LOADED);
    }
    {
        // Without a section LDAP the handle stays unloaded.
        testing_util::write_file(dir.file("other.ini"), "[NotLDAP]\nserver=h\n");
        c_ldap_handle h(dir.file("other.ini").c_str());
        EXPECT_EQ(h.read_settings_file(), DIRECTORY_NO_SECTION);
        EXPECT_FALSE(h.load_settings());
        EXPECT_FALSE(h.get_settings_loaded());
    }
    {
        // The default name is found as a product file (here in the company
        // directory); an absent port means 389.
        TempDir company;
        testing_util::write_file(company.file("zrvldap.ini"), "[LDAP]\nserver=dirhost\nbasedn=dc=x\n");
        ScopedEnv env("PALVEX", company.path().c_str());
        c_ldap_handle h(nullptr);
        EXPECT_STREQ(h.settings_file, "zrvldap.ini");
        ASSERT_TRUE(h.load_settings());
        EXPECT_TRUE(h.get_settings_loaded());
        EXPECT_STREQ(h.get_server(), "dirhost");
        EXPECT_EQ(h.get_port(), 389);
        EXPECT_EQ(h.get_search_timeout(), 600u);
        EXPECT_EQ(h.get_update_timeout(), 120u);
        EXPECT_STREQ(h.get_directory_dn(), "OU=NemtriagoZRV,dc=x");

        // Reading again replaces every earlier value.
        testing_util::write_file(company.file("zrvldap.ini"), "[LDAP]\nport=1389\nsearch_timeout=9\n");
        ASSERT_EQ(h.read_settings_file(), DIRECTORY_DONE);
        EXPECT_EQ(h.get_server(), nullptr);
        EXPECT_EQ(h.get_port(), 1389);
        EXPECT_EQ(h.get_search_timeout(), 9u);
        EXPECT_STREQ(h.get_directory_dn(), "OU=NemtriagoZRV");
    }
}

TEST(LdapSettings, BadValuesAreRefusedWithTheirKey) {
    TempDir dir;
    struct Case {
        const char* lines;
        const char* key;
    };
    const Case cases[] = {
        {"port=abc", "port"},
        {"port=70000", "port"},
        {"search_timeout=-5", "search_timeout"},
        {"update_timeout=ten", "update_timeout"},
    };
    for (const Case& c : cases) {
        testing_util::write_file(dir.file("bad.ini"), std::string("[LDAP]\nserver=h\n") + c.lines + "\n");
        c_ldap_handle h(dir.file("bad.ini").c_str());
        EXPECT_EQ(h.read_settings_file(), DIRECTORY_BAD_VALUE) << c.lines;
        EXPECT_FALSE(h.get_settings_loaded());
        EXPECT_STREQ(h.last_operation, c.key);
        EXPECT_STREQ(h.error_text(), "unusable value");
        // The directory view reports it from its check and answers it again.
        std::unique_ptr<c_strm_directory> view(strm_ldap_directory_create(dir.file("bad.ini").c_str()));
        int set_up = 1;
        EXPECT_EQ(view->check(&set_up), DIRECTORY_BAD_VALUE);
        EXPECT_EQ(set_up, 0);
        List list;
        EXPECT_EQ(view->enumerate(&list), DIRECTORY_BAD_VALUE);
        EXPECT_STREQ(view->last_operation(), c.key);
    }
}

// In a child of its own: binds without the library and exits 0 when every
// operation answered 8.
void without_library(const std::string& file) {
    static const char* const names[] = {"libno-such-ldap.so.9", nullptr};
    strm_ldap_set_library_names(names);
    c_ldap_handle h(file.c_str());
    bool ok = h.load_settings() && h.connect(true) == DIRECTORY_NO_LIBRARY;
    List list;
    ok = ok && h.lookup_server("x", &list) == DIRECTORY_NO_LIBRARY;
    const char* address[] = {"127.0.0.1:1"};
    ok = ok && h.register_server("x", address, 1) == DIRECTORY_NO_LIBRARY;
    std::unique_ptr<c_strm_directory> view(strm_ldap_directory_create(file.c_str()));
    int set_up = 0;
    ok = ok && view->check(&set_up) == DIRECTORY_NO_LIBRARY;
    _exit(ok ? 0 : 1);
}

TEST(LdapBinding, WithoutTheLibraryEveryOperationAnswersNotAvailable) {
    TempDir dir;
    testing_util::write_file(dir.file("z.ini"), "[LDAP]\nserver=127.0.0.1\nport=1\n");
    // The binding is made once per process: a child makes it without the
    // library.
    EXPECT_EXIT(without_library(dir.file("z.ini")), ::testing::ExitedWithCode(0), "");
}

// ---- Directories that are not there or do not answer ---------------------------------------------------

// A listening socket that never answers: connections are taken by the
// kernel, and nothing is ever read or written.
class Silent {
public:
    Silent() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Silent() { close(fd); }
    int fd = -1;
    uint16_t port = 0;
};

TEST(LdapUnreachable, NoServerAndASilentServerEndInTime) {
    TempDir dir;
    Settings s;
    s.basedn = "dc=test";
    s.extra = "search_timeout=1\nupdate_timeout=1\n";
    const char* address[] = {"127.0.0.1:2638"};

    // Nothing listens: refused at once.
    s.port = wire::free_port();
    testing_util::write_file(dir.file("down.ini"), settings_text(s));
    c_ldap_handle down(dir.file("down.ini").c_str());
    ASSERT_TRUE(down.load_settings());
    List list;
    int64_t started = now_ms();
    EXPECT_EQ(down.lookup_server("x", &list), DIRECTORY_BIND_FAILED);
    EXPECT_EQ(down.last_error, LDAP_SERVER_DOWN);
    EXPECT_STREQ(down.last_operation, "ldap_simple_bind_s");
    EXPECT_LT(now_ms() - started, 3000);

    // A server that takes the connection and never answers: every wait ends
    // with its timeout, for reading and for writing.
    Silent silent;
    s.port = silent.port;
    testing_util::write_file(dir.file("silent.ini"), settings_text(s));
    c_ldap_handle h(dir.file("silent.ini").c_str());
    ASSERT_TRUE(h.load_settings());
    started = now_ms();
    EXPECT_EQ(h.lookup_server("x", &list), DIRECTORY_BIND_FAILED);
    EXPECT_EQ(h.last_error, LDAP_TIMEOUT);
    EXPECT_LT(now_ms() - started, 5000);
    started = now_ms();
    EXPECT_EQ(h.register_server("x", address, 1), DIRECTORY_BIND_FAILED);
    EXPECT_LT(now_ms() - started, 5000);
    std::unique_ptr<c_strm_directory> view(strm_ldap_directory_create(dir.file("silent.ini").c_str()));
    int set_up = 0;
    started = now_ms();
    EXPECT_EQ(view->check(&set_up), DIRECTORY_BIND_FAILED);
    EXPECT_LT(now_ms() - started, 5000);
    EXPECT_EQ(list.count(), 0u);
}

// ---- Against slapd ---------------------------------------------------------------------------------------

// Reads and plants entries as the administrator, past the handle.
class Raw {
public:
    explicit Raw(uint16_t port) {
        calls = strm_ldap_calls();
        if (calls == nullptr) return;
        ld = calls->init("127.0.0.1", port);
        const int version = LDAP_VERSION3;
        calls->set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        EXPECT_EQ(calls->simple_bind_s(ld, SlapdProcess::kAdmin, SlapdProcess::kAdminPassword), LDAP_SUCCESS);
    }
    ~Raw() {
        if (ld != nullptr) calls->unbind_s(ld);
    }
    // Adds an entry: each attribute with its values.
    int add(const std::string& dn, const std::vector<std::pair<std::string, std::vector<std::string>>>& attributes) {
        std::vector<LDAPMod> mods(attributes.size());
        std::vector<std::vector<char*>> values(attributes.size());
        std::vector<LDAPMod*> list;
        for (size_t i = 0; i < attributes.size(); ++i) {
            for (const std::string& v : attributes[i].second) values[i].push_back(const_cast<char*>(v.c_str()));
            values[i].push_back(nullptr);
            mods[i].mod_op = LDAP_MOD_ADD;
            mods[i].mod_type = const_cast<char*>(attributes[i].first.c_str());
            mods[i].mod_values = values[i].data();
            list.push_back(&mods[i]);
        }
        list.push_back(nullptr);
        const int r = calls->add_s(ld, dn.c_str(), list.data());
        if (r != LDAP_SUCCESS) {
            char* text = nullptr;
            calls->get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text);
            ADD_FAILURE() << "add " << dn << ": " << (text != nullptr ? text : "");
            if (text != nullptr) calls->memfree(text);
        }
        return r;
    }
    // The first value of an attribute of the entry, or "".
    std::string value(const std::string& dn, const char* attribute) {
        const char* attributes[] = {attribute, nullptr};
        LDAPMessage* result = nullptr;
        std::string text;
        if (calls->search_s(ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char**>(attributes), 0,
                            &result) == LDAP_SUCCESS) {
            LDAPMessage* e = calls->first_entry(ld, result);
            char** v = e != nullptr ? calls->get_values(ld, e, attribute) : nullptr;
            if (v != nullptr && v[0] != nullptr) text = v[0];
            if (v != nullptr) calls->value_free(v);
        }
        if (result != nullptr) calls->msgfree(result);
        return text;
    }
    const a_ldap_calls* calls = nullptr;
    LDAP* ld = nullptr;
};

class LdapDirectory : public ::testing::Test {
protected:
    static SlapdProcess* slapd;
    static void SetUpTestSuite() { slapd = new SlapdProcess(); }
    static void TearDownTestSuite() {
        delete slapd;
        slapd = nullptr;
    }
    void SetUp() override {
        if (!slapd->running()) GTEST_SKIP() << "no slapd to test against: " << slapd->problem();
        ASSERT_NE(strm_ldap_calls(), nullptr) << "libldap cannot be loaded";
    }

    // A settings file for the unit, with the administrator's credentials
    // unless told otherwise.
    std::string settings(const std::string& unit, const std::string& extra = "") {
        Settings s;
        s.port = slapd->port();
        s.basedn = SlapdProcess::unit(unit);
        s.extra = extra;
        return settings(s);
    }
    std::string settings(const Settings& s) {
        const std::string path = dir.file("zrvldap" + std::to_string(++files) + ".ini");
        testing_util::write_file(path, settings_text(s));
        return path;
    }
    std::unique_ptr<c_ldap_handle> handle(const std::string& file) {
        std::unique_ptr<c_ldap_handle> h(new c_ldap_handle(file.c_str()));
        EXPECT_TRUE(h->load_settings());
        return h;
    }
    static std::string entry(const std::string& unit, const std::string& name) {
        return "cn=" + name + ",ou=NemtriagoZRV," + SlapdProcess::unit(unit);
    }

    TempDir dir;
    int files = 0;
};
SlapdProcess* LdapDirectory::slapd = nullptr;

TEST_F(LdapDirectory, RegisterLookUpUpdateUnregister) {
    auto h = handle(settings("register"));
    bool stamps = true;
    // The unit is made by the first registration.
    EXPECT_EQ(h->check_directory(&stamps), DIRECTORY_NO_UNIT);
    EXPECT_FALSE(stamps);
    const char* addresses[] = {"127.0.0.1:4001", "127.0.0.2:4002", "127.0.0.3"};
    ASSERT_EQ(h->register_server("alpha", addresses, 3), DIRECTORY_DONE) << h->error_text();
    EXPECT_EQ(h->check_directory(&stamps), DIRECTORY_DONE);
    EXPECT_TRUE(stamps);
    EXPECT_FALSE(h->active_directory);

    Raw raw(slapd->port());
    const std::string dn = entry("register", "alpha");
    EXPECT_EQ(raw.value(dn, "structuralObjectClass"), "applicationProcess");
    EXPECT_EQ(raw.value(dn, "description"), DIRECTORY_DESCRIPTION);

    List list;
    ASSERT_EQ(h->lookup_server("alpha", &list), DIRECTORY_DONE);
    ASSERT_EQ(list.count(), 3u);
    const struct {
        const char* address;
        uint16_t port;
    } expected[] = {{"127.0.0.1", 4001}, {"127.0.0.2", 4002}, {"127.0.0.3", STRM_LDAP_DEFAULT_SERVER_PORT}};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].link, 6);
        EXPECT_STREQ(list[i].name, "alpha");
        EXPECT_EQ(dotted(list[i].address), expected[i].address);
        EXPECT_STREQ(list[i].address_text, expected[i].address);
        EXPECT_EQ(list[i].port, expected[i].port);
    }
    char first[32];
    ASSERT_EQ(h->lookup_server_address("alpha", first, sizeof first), DIRECTORY_DONE);
    EXPECT_STREQ(first, "127.0.0.1:4001");
    // A buffer too small for the value is refused, not overrun.
    char small[8];
    EXPECT_EQ(h->lookup_server_address("alpha", small, sizeof small), DIRECTORY_BAD_VALUE);
    EXPECT_STREQ(small, "");

    // An update refreshes the entry's time stamp.
    const std::string before = raw.value(dn, "modifyTimestamp");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(h->update_server("alpha"), DIRECTORY_DONE);
    EXPECT_NE(raw.value(dn, "modifyTimestamp"), before);

    EXPECT_EQ(h->unregister_server("alpha"), DIRECTORY_DONE);
    List after;
    EXPECT_EQ(h->lookup_server("alpha", &after), DIRECTORY_NO_ADDRESS);
    EXPECT_EQ(after.count(), 0u);
    // What is not there cannot be removed or updated: the directory's code
    // and the call that failed are kept.
    EXPECT_EQ(h->unregister_server("alpha"), DIRECTORY_LDAP_FAILED);
    EXPECT_EQ(h->last_error, LDAP_NO_SUCH_OBJECT);
    EXPECT_STREQ(h->last_operation, "ldap_delete_s");
    EXPECT_EQ(h->update_server("alpha"), DIRECTORY_LDAP_FAILED);
    EXPECT_STREQ(h->last_operation, "ldap_modify_s");
    EXPECT_STREQ(h->error_text(), "No such object");

    // A base without the unit: the check says so, and the view names it.
    auto bare = handle(settings("bare"));
    EXPECT_EQ(bare->check_directory(nullptr), DIRECTORY_NO_UNIT);
    EXPECT_EQ(bare->lookup_server("alpha", &after), DIRECTORY_NO_UNIT);
    std::unique_ptr<c_strm_directory> view(strm_ldap_directory_create(settings("bare").c_str()));
    int set_up = 1;
    EXPECT_EQ(view->check(&set_up), DIRECTORY_NO_UNIT);
    EXPECT_STREQ(view->directory_name(), "OU=NemtriagoZRV,ou=bare,dc=test");
}

TEST_F(LdapDirectory, NamesWithSpecialCharactersAreEscaped) {
    auto h = handle(settings("special"));
    const std::vector<std::string> names = {"a,b",        "x=y",   "p+q",         "back\\slash", "star*",
                                            "(paren)",    "semi;", "q\"<a>",      "#lead",       " blank ",
                                            "star",       "*)(cn=*", "\\2a",      "tab\there"};
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string address = "127.0.0.1:" + std::to_string(5000 + i);
        const char* addresses[] = {address.c_str()};
        ASSERT_EQ(h->register_server(names[i].c_str(), addresses, 1), DIRECTORY_DONE)
            << names[i] << ": " << h->error_text() << " " << h->last_operation;
    }
    // Each name finds its own entry and no other.
    for (size_t i = 0; i < names.size(); ++i) {
        List list;
        ASSERT_EQ(h->lookup_server(names[i].c_str(), &list), DIRECTORY_DONE) << names[i];
        ASSERT_EQ(list.count(), 1u) << names[i];
        EXPECT_EQ(list[0].port, 5000 + i) << names[i];
        EXPECT_EQ(std::string(list[0].name), names[i]);
    }
    // A wildcard name is a name, not a pattern.
    List none;
    EXPECT_EQ(h->lookup_server("*", &none), DIRECTORY_NO_ADDRESS);
    EXPECT_EQ(h->lookup_server("sta", &none), DIRECTORY_NO_ADDRESS);
    EXPECT_EQ(none.count(), 0u);
    // The listing gives every name back as it was registered.
    List all;
    ASSERT_EQ(h->enumerate_servers(&all), DIRECTORY_DONE);
    ASSERT_EQ(all.count(), names.size());
    for (const std::string& n : names) {
        bool seen = false;
        for (uint32_t i = 0; i < all.count(); ++i) seen = seen || n == all[i].name;
        EXPECT_TRUE(seen) << n;
    }
    // A name is cut at its NUL.
    const std::string cut("cut\0tail", 8);
    const char* addresses[] = {"127.0.0.1:5999"};
    ASSERT_EQ(h->register_server(cut.c_str(), addresses, 1), DIRECTORY_DONE);
    List found;
    ASSERT_EQ(h->lookup_server("cut", &found), DIRECTORY_DONE);
    EXPECT_EQ(found[0].port, 5999);

    for (const std::string& n : names) EXPECT_EQ(h->unregister_server(n.c_str()), DIRECTORY_DONE) << n;
    List gone;
    ASSERT_EQ(h->enumerate_servers(&gone), DIRECTORY_DONE);
    ASSERT_EQ(gone.count(), 1u);
    EXPECT_STREQ(gone[0].name, "cut");

    // Names too long or empty, and addresses that are not addresses, are
    // refused before anything is sent.
    const std::string long_name(STRM_LDAP_NAME_MAX + 1, 'n');
    EXPECT_EQ(h->register_server(long_name.c_str(), addresses, 1), DIRECTORY_BAD_VALUE);
    EXPECT_EQ(h->register_server("", addresses, 1), DIRECTORY_BAD_VALUE);
    EXPECT_EQ(h->lookup_server(long_name.c_str(), &gone), DIRECTORY_BAD_VALUE);
    const char* bad[] = {"127.0.0.1:99999"};
    EXPECT_EQ(h->register_server("fine", bad, 1), DIRECTORY_BAD_VALUE);
    EXPECT_EQ(h->register_server("fine", addresses, 0), DIRECTORY_NO_ADDRESS);
}

TEST_F(LdapDirectory, LiveEntriesRefuseRegistrationUnlessForcedOrStale) {
    const std::string file = settings("live");
    auto h = handle(file);
    const char* a[] = {"127.0.0.1:6001"};
    const char* b[] = {"127.0.0.1:6002"};
    const char* c[] = {"127.0.0.1:6003"};
    ASSERT_EQ(h->register_server("beta", a, 1), DIRECTORY_DONE);
    EXPECT_EQ(h->register_server("beta", a, 1), DIRECTORY_LIVE_SAME);
    EXPECT_EQ(h->register_server("beta", b, 1), DIRECTORY_LIVE_ENTRY);
    char held[32];
    ASSERT_EQ(h->lookup_server_address("beta", held, sizeof held), DIRECTORY_DONE);
    EXPECT_STREQ(held, "127.0.0.1:6001");

    // force_register "yes" takes over a live entry; "Y" does not count.
    auto weak = handle(settings("live", "force_register=Y\n"));
    EXPECT_EQ(weak->register_server("beta", b, 1), DIRECTORY_LIVE_ENTRY);
    auto forced = handle(settings("live", "force_register=yes\n"));
    ASSERT_EQ(forced->register_server("beta", b, 1), DIRECTORY_DONE);
    ASSERT_EQ(h->lookup_server_address("beta", held, sizeof held), DIRECTORY_DONE);
    EXPECT_STREQ(held, "127.0.0.1:6002");

    // Older than the update timeout (two minutes) the entry gives way.
    testing_util::FixedClock clock(time(nullptr) + 3 * 60 + 5);
    ASSERT_EQ(h->register_server("beta", c, 1), DIRECTORY_DONE);
    ASSERT_EQ(h->lookup_server_address("beta", held, sizeof held), DIRECTORY_DONE);
    EXPECT_STREQ(held, "127.0.0.1:6003");
}

TEST_F(LdapDirectory, StaleEntriesAreNotServedInAnyTimeZone) {
    auto h = handle(settings("stale"));
    const char* a[] = {"127.0.0.1:6101"};
    ASSERT_EQ(h->register_server("gamma", a, 1), DIRECTORY_DONE);
    const time_t now = time(nullptr);
    // Entries carry UTC times: far from UTC a fresh entry is still fresh and
    // an old one still old.
    for (const char* zone : {"UTC0", "XST-9", "YST+7", "ZST-13"}) {
        ScopedEnv tz("TZ", zone);
        tzset();
        List list;
        char address[32];
        {
            testing_util::FixedClock clock(now + 5 * 60);  // within the ten minutes
            EXPECT_EQ(h->lookup_server("gamma", &list), DIRECTORY_DONE) << zone;
            EXPECT_EQ(list.count(), 1u) << zone;
        }
        {
            testing_util::FixedClock clock(now + 15 * 60);
            List stale;
            EXPECT_EQ(h->lookup_server("gamma", &stale), DIRECTORY_STALE) << zone;
            EXPECT_EQ(stale.count(), 0u);
            EXPECT_EQ(h->lookup_server_address("gamma", address, sizeof address), DIRECTORY_STALE) << zone;
            EXPECT_EQ(h->enumerate_servers(&stale), DIRECTORY_DONE);
            EXPECT_EQ(stale.count(), 0u) << zone;
        }
    }
    tzset();
    // A shorter search timeout makes the entry stale sooner.
    auto quick = handle(settings("stale", "search_timeout=60\n"));
    testing_util::FixedClock clock(now + 3 * 60);
    List list;
    EXPECT_EQ(quick->lookup_server("gamma", &list), DIRECTORY_STALE);
}

TEST_F(LdapDirectory, EnumeratesEveryServer) {
    auto h = handle(settings("listing"));
    const char* one[] = {"127.0.0.1:7003"};
    const char* two[] = {"127.0.0.1:7001", "127.0.0.2:7002"};
    const char* three[] = {"127.0.0.1:7000"};
    ASSERT_EQ(h->register_server("s3", one, 1), DIRECTORY_DONE);
    ASSERT_EQ(h->register_server("s2", two, 2), DIRECTORY_DONE);
    ASSERT_EQ(h->register_server("s1", three, 1), DIRECTORY_DONE);
    List list;
    ASSERT_EQ(h->enumerate_servers(&list), DIRECTORY_DONE);
    ASSERT_EQ(list.count(), 4u);
    const struct {
        const char* name;
        uint16_t port;
    } expected[] = {{"s1", 7000}, {"s2", 7001}, {"s2", 7002}, {"s3", 7003}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(list[i].name, expected[i].name);
        EXPECT_EQ(list[i].port, expected[i].port);
    }
}

TEST_F(LdapDirectory, CredentialsAreChecked) {
    auto admin = handle(settings("reader"));
    const char* a[] = {"127.0.0.1:6201"};
    ASSERT_EQ(admin->register_server("delta", a, 1), DIRECTORY_DONE);

    Settings s;
    s.port = slapd->port();
    s.basedn = SlapdProcess::unit("reader");
    s.password = "not-the-password";
    auto wrong = handle(settings(s));
    EXPECT_EQ(wrong->register_server("delta", a, 1), DIRECTORY_BIND_FAILED);
    EXPECT_EQ(wrong->last_error, LDAP_INVALID_CREDENTIALS);
    EXPECT_STREQ(wrong->last_operation, "ldap_simple_bind_s");
    EXPECT_STREQ(wrong->error_text(), "Invalid credentials");
    // Reading uses its own credentials: anonymous here.
    List list;
    EXPECT_EQ(wrong->lookup_server("delta", &list), DIRECTORY_DONE);

    s.extra = std::string("read_authdn=") + SlapdProcess::kReader + "\nread_password=" +
              SlapdProcess::kReaderPassword + "\n";
    auto reader = handle(settings(s));
    EXPECT_EQ(reader->lookup_server("delta", &list), DIRECTORY_DONE);
    s.extra = std::string("read_authdn=") + SlapdProcess::kReader + "\nread_password=wrong\n";
    auto bad_reader = handle(settings(s));
    EXPECT_EQ(bad_reader->lookup_server("delta", &list), DIRECTORY_BIND_FAILED);
    EXPECT_EQ(bad_reader->last_error, LDAP_INVALID_CREDENTIALS);

    // Anonymous writing is refused by the directory, not by the handle.
    s.authdn = "";
    s.password = "";
    s.extra = "";
    auto anonymous = handle(settings(s));
    EXPECT_EQ(anonymous->unregister_server("delta"), DIRECTORY_LDAP_FAILED);
    EXPECT_STREQ(anonymous->last_operation, "ldap_delete_s");
    EXPECT_EQ(list.count(), 2u);
}

TEST_F(LdapDirectory, HostileEntryValuesAreRefusedNotCopied) {
    auto h = handle(settings("hostile"));
    const char* a[] = {"127.0.0.1:6301"};
    ASSERT_EQ(h->register_server("honest", a, 1), DIRECTORY_DONE);  // makes the unit
    Raw raw(slapd->port());
    // The name is the first value of cn, which need not be the one in the DN.
    auto plant = [&](const std::string& rdn, const std::vector<std::string>& names,
                     const std::vector<std::string>& addresses) {
        return raw.add(entry("hostile", rdn), {{"objectClass", {"applicationProcess"}},
                                               {"cn", names},
                                               {"description", {DIRECTORY_DESCRIPTION}},
                                               {"l", addresses}});
    };
    const std::string huge(5000, 'h');
    ASSERT_EQ(plant("evil", {"evil"}, {huge + ":1", "h:99999", "h:abc", "two words:1", ":1"}), LDAP_SUCCESS);
    ASSERT_EQ(plant("mixed", {"mixed"}, {std::string(200, 'x'), "127.0.0.1:6302"}), LDAP_SUCCESS);
    ASSERT_EQ(plant("long", {std::string(5000, 'n'), "long"}, {"127.0.0.1:6303"}), LDAP_SUCCESS);

    List list;
    EXPECT_EQ(h->lookup_server("evil", &list), DIRECTORY_BAD_VALUE);
    EXPECT_EQ(list.count(), 0u);
    char address[16];
    EXPECT_EQ(h->lookup_server_address("evil", address, sizeof address), DIRECTORY_BAD_VALUE);
    ASSERT_EQ(h->lookup_server("mixed", &list), DIRECTORY_DONE);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list[0].port, 6302);

    // The listing passes over what it cannot use and keeps the rest.
    List all;
    ASSERT_EQ(h->enumerate_servers(&all), DIRECTORY_DONE);
    ASSERT_EQ(all.count(), 2u);
    EXPECT_STREQ(all[0].name, "honest");
    EXPECT_STREQ(all[1].name, "mixed");
}

// ---- The TCP/IP server location through the directory -----------------------------------------------

TEST_F(LdapDirectory, TheServerLocationFindsARegisteredServer) {
    wire::StandInServer server({"-n", "located"});
    ASSERT_TRUE(server.started());
    const std::string file = settings("locate");
    auto h = handle(file);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    const char* addresses[] = {"127.0.0.1:1", where.c_str()};  // the first one does not answer
    ASSERT_EQ(h->register_server("located", addresses, 2), DIRECTORY_DONE);

    using namespace tcprig;
    TcpRig rig("MyIP=NONE;DoBroadcast=DIRECT;Timeout=1");
    char cached[41] = "";
    char message[256] = "";
    c_strm_pconn* pconn = nullptr;
    c_strm_conn_notifier* notifier = nullptr;
    lines().clear();
    const std::string link = "LDAP=" + file;
    ASSERT_EQ(rig.port->connect("located", &pconn, link.c_str(), cached, sizeof cached, &notifier, message,
                                sizeof message, rig.log),
              STRM_DONE)
        << message;
    EXPECT_STREQ(cached, where.c_str());
    EXPECT_TRUE(has_line(lines().debug, "10890"));
    EXPECT_TRUE(has_line(lines().debug, "6341 " + where));
    EXPECT_TRUE(server.wait_for_log("c1 verify name=located"));
    delete pconn;
    delete notifier;

    // The listing takes the directory's servers too.
    TcpRig quiet(("MyIP=NONE;DoBroadcast=NONE;LDAP=" + file).c_str());
    List list;
    EXPECT_EQ(quiet.port->locate_servers(&list, quiet.log, 1), 0);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_STREQ(list[1].name, "located");
    EXPECT_EQ(list[1].port, server.port());

    // Refused credentials are reported with the directory's text, and the
    // password appears in no message.
    Settings s;
    s.port = slapd->port();
    s.basedn = SlapdProcess::unit("locate");
    s.password = "Pa55-word-never-logged";
    s.extra = "read_authdn=cn=admin,dc=test\nread_password=Pa55-word-never-logged\n";
    const std::string wrong = settings(s);
    lines().clear();
    cached[0] = '\0';
    pconn = nullptr;
    notifier = nullptr;
    EXPECT_NE(rig.port->connect("located", &pconn, ("LDAP=" + wrong).c_str(), cached, sizeof cached, &notifier,
                                message, sizeof message, rig.log),
              STRM_DONE);
    EXPECT_TRUE(has_line(lines().debug, "10667 Invalid credentials ldap_simple_bind_s"));
    for (const std::vector<std::string>* channel :
         {&lines().debug, &lines().log, &lines().log2, &lines().console})
        EXPECT_FALSE(has_text(*channel, "Pa55-word")) << "the password was written";
    EXPECT_EQ(std::string(message).find("Pa55-word"), std::string::npos);
}

// ---- An Active Directory look-alike ------------------------------------------------------------------

class LdapActiveDirectory : public LdapDirectory {
protected:
    static void SetUpTestSuite() {
        SlapdProcess::Options options;
        options.active_directory = true;
        slapd = new SlapdProcess(options);
    }
};

TEST_F(LdapActiveDirectory, EntriesUseApplicationEntityAndTheOuAttribute) {
    auto h = handle(settings("ad"));
    const char* a[] = {"127.0.0.1:6401", "127.0.0.1:6402"};
    ASSERT_EQ(h->register_server("epsilon", a, 2), DIRECTORY_DONE) << h->error_text() << " " << h->last_operation;
    EXPECT_TRUE(h->active_directory);
    Raw raw(slapd->port());
    const std::string dn = entry("ad", "epsilon");
    EXPECT_EQ(raw.value(dn, "structuralObjectClass"), "applicationEntity");
    EXPECT_EQ(raw.value(dn, "l"), "");
    EXPECT_EQ(raw.value(dn, "ou"), "127.0.0.1:6401");
    EXPECT_EQ(raw.value(dn, "presentationAddress"), "127.0.0.1:6401");
    List list;
    ASSERT_EQ(h->lookup_server("epsilon", &list), DIRECTORY_DONE);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list[1].port, 6402);
    // Registering over a stale entry replaces it.
    testing_util::FixedClock clock(time(nullptr) + 5 * 60);
    const char* b[] = {"127.0.0.1:6403"};
    ASSERT_EQ(h->register_server("epsilon", b, 1), DIRECTORY_DONE);
    EXPECT_EQ(raw.value(dn, "ou"), "127.0.0.1:6403");
}

}  // namespace

namespace {

// ---- A directory that goes away under a connected handle --------------------------------------------

TEST(LdapRestart, ADirectoryThatGoesAwayIsReportedAndReconnectedLater) {
    std::unique_ptr<SlapdProcess> slapd(new SlapdProcess());
    if (!slapd->running()) GTEST_SKIP() << "no slapd to test against: " << slapd->problem();
    TempDir dir;
    Settings s;
    s.port = slapd->port();
    s.basedn = SlapdProcess::unit("update");
    s.extra = "search_timeout=2\nupdate_timeout=2\n";
    testing_util::write_file(dir.file("z.ini"), settings_text(s));
    c_ldap_handle h(dir.file("z.ini").c_str());
    ASSERT_TRUE(h.load_settings());
    const char* a[] = {"127.0.0.1:6501"};
    ASSERT_EQ(h.register_server("zeta", a, 1), DIRECTORY_DONE);

    // The connection the handle holds is closed by the directory's end:
    // the next write fails (and the process lives on), the one after it
    // tries a new connection.
    slapd->stop();
    const int64_t started = now_ms();
    const int first = h.update_server("zeta");
    EXPECT_TRUE(first == DIRECTORY_LDAP_FAILED || first == DIRECTORY_BIND_FAILED) << first;
    EXPECT_EQ(h.update_server("zeta"), DIRECTORY_BIND_FAILED);
    EXPECT_EQ(h.last_error, LDAP_SERVER_DOWN);
    EXPECT_LT(now_ms() - started, 5000);
}

}  // namespace
