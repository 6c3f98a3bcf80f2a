// Fuzz target for what a directory server answers the server directory: the
// LDAP client library is scripted (fuzz_script.h), so every result code,
// entry count, attribute value, DN and error text the directory code reads
// comes from the input. The directory is reached through the directory seam
// (strm_directory.h) as the TCP/IP server location reaches it, and through
// its handle for the calls the engine makes (register, update, unregister,
// the first address into a caller's buffer). Input: one byte choosing the
// settings file (its search timeout decides which entries are stale), then
// the script, from which the operations are chosen too; whether the
// directory is Active Directory is the script's root entry's to say.
// - Nothing crashes, and no value is read past its end or copied past a
//   buffer (the address buffer is exactly the size given).
// - Every value array, search result and DN the library hands out is given
//   back before the operation returns, each once; every connection opened is
//   closed once, by the end.
// - Results are the directory's codes; servers added to a list carry the
//   TCP/IP link, a port, a usable name and a host within its limit.
// - No name lookup leaves the process: this program answers them itself.
#include <ldap.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_script.h"
#include "strm/strm_directory.h"
#include "strm/strm_ldap.h"
#include "strm/strm_ldap_binding.h"
#include "strm/strm_ldap_text.h"
#include "tests/support/fixed_clock.h"
#include "utils/ut_serverlist.h"

namespace ldapdirectory_fuzz {

namespace {

[[noreturn]] void fail_at(int line) {
    fprintf(stderr, "check at line %d failed\n", line);
    abort();
}
#define fail() fail_at(__LINE__)

fuzz_script::Script* g_script = nullptr;
fuzz_script::Script& script() { return *g_script; }

// What the library has handed out and not yet been given back.
int g_connections = 0;
int g_results = 0;
int g_value_arrays = 0;
int g_dns = 0;

struct FakeLd {
    uint32_t magic = 0x1dab0001;
};

struct FakeMsg;
struct FakeEntry {
    FakeMsg* owner;
    size_t index;
};
struct FakeMsg {
    uint32_t magic = 0x1dab0002;
    std::vector<FakeEntry> entries;
};

FakeLd* ld_of(LDAP* ld) {
    auto* f = reinterpret_cast<FakeLd*>(ld);
    if (f == nullptr || f->magic != 0x1dab0001) fail();
    return f;
}

// A result code: mostly success, else one of those a server or the library
// gives.
int result_code() {
    static const int kCodes[] = {LDAP_SUCCESS,       LDAP_OPERATIONS_ERROR, LDAP_TIMELIMIT_EXCEEDED,
                                 LDAP_NO_SUCH_OBJECT, LDAP_INVALID_CREDENTIALS, LDAP_INSUFFICIENT_ACCESS,
                                 LDAP_ALREADY_EXISTS, LDAP_SERVER_DOWN,         LDAP_TIMEOUT,
                                 LDAP_CONNECT_ERROR,  LDAP_NO_MEMORY,           LDAP_OTHER};
    const uint8_t b = script().byte();
    return b < 160 ? LDAP_SUCCESS : kCodes[b % (sizeof kCodes / sizeof kCodes[0])];
}

char* heap_text(const std::string& s) {
    char* t = static_cast<char*>(malloc(s.size() + 1));
    memcpy(t, s.c_str(), s.size() + 1);
    return t;
}

int fake_add_s(LDAP* ld, const char*, LDAPMod**) {
    ld_of(ld);
    return result_code();
}
int fake_count_entries(LDAP* ld, LDAPMessage* m) {
    ld_of(ld);
    return m != nullptr ? static_cast<int>(reinterpret_cast<FakeMsg*>(m)->entries.size()) : -1;
}
int fake_delete_s(LDAP* ld, const char* dn) {
    ld_of(ld);
    if (dn == nullptr) fail();
    return result_code();
}
char* fake_err2string(int) {
    static char text[] = "scripted failure";
    return script().byte() & 1 ? nullptr : text;
}
LDAPMessage* fake_first_entry(LDAP* ld, LDAPMessage* m) {
    ld_of(ld);
    auto* msg = reinterpret_cast<FakeMsg*>(m);
    if (msg == nullptr || msg->magic != 0x1dab0002) fail();
    return msg->entries.empty() ? nullptr : reinterpret_cast<LDAPMessage*>(&msg->entries[0]);
}
LDAPMessage* fake_next_entry(LDAP* ld, LDAPMessage* e) {
    ld_of(ld);
    auto* entry = reinterpret_cast<FakeEntry*>(e);
    if (entry == nullptr || entry->owner->magic != 0x1dab0002) fail();
    const size_t next = entry->index + 1;
    return next < entry->owner->entries.size() ? reinterpret_cast<LDAPMessage*>(&entry->owner->entries[next])
                                               : nullptr;
}
char* fake_get_dn(LDAP* ld, LDAPMessage* e) {
    ld_of(ld);
    if (e == nullptr) fail();
    if (script().byte() & 1) return nullptr;
    ++g_dns;
    return heap_text(script().text(600));
}
int fake_get_option(LDAP*, int, void*) { return LDAP_OPT_SUCCESS; }
// The values of an attribute: none, or a few texts, short or long.
char** fake_get_values(LDAP* ld, LDAPMessage* e, const char* attribute) {
    ld_of(ld);
    if (e == nullptr || attribute == nullptr) fail();
    const size_t n = script().upto(5);
    if (n == 5) return nullptr;
    char** values = static_cast<char**>(calloc(n + 1, sizeof(char*)));
    for (size_t i = 0; i < n; ++i) values[i] = heap_text(script().text(400));
    ++g_value_arrays;
    return values;
}
LDAP* fake_init(const char*, int port) {
    if (port <= 0 || port > 65535) fail();
    if (script().byte() % 16 == 15) {
        errno = ECONNREFUSED;
        return nullptr;
    }
    ++g_connections;
    return reinterpret_cast<LDAP*>(new FakeLd);
}
void fake_memfree(void* p) {
    if (p == nullptr) return;
    --g_dns;
    free(p);
}
int fake_modify_s(LDAP* ld, const char* dn, LDAPMod** mods) {
    ld_of(ld);
    if (dn == nullptr || mods == nullptr) fail();
    return result_code();
}
int fake_msgfree(LDAPMessage* m) {
    auto* msg = reinterpret_cast<FakeMsg*>(m);
    if (msg == nullptr || msg->magic != 0x1dab0002) fail();
    msg->magic = 0;
    delete msg;
    --g_results;
    return LDAP_RES_SEARCH_RESULT;
}
int fake_search_s(LDAP* ld, const char* base, int, const char* filter, char**, int, LDAPMessage** res) {
    ld_of(ld);
    if (base == nullptr || filter == nullptr || res == nullptr) fail();
    const int code = result_code();
    *res = nullptr;
    // A failed search may still carry a result, which the caller frees.
    if (code != LDAP_SUCCESS && (script().byte() & 1) == 0) return code;
    auto* msg = new FakeMsg;
    const size_t n = code == LDAP_SUCCESS ? script().upto(4) : 0;
    for (size_t i = 0; i < n; ++i) msg->entries.push_back({msg, i});
    ++g_results;
    *res = reinterpret_cast<LDAPMessage*>(msg);
    return code;
}
int fake_set_option(LDAP* ld, int, const void*) {
    ld_of(ld);
    return script().byte() == 0xff ? LDAP_OPT_ERROR : LDAP_OPT_SUCCESS;
}
int fake_simple_bind_s(LDAP* ld, const char*, const char*) {
    ld_of(ld);
    return result_code();
}
int fake_unbind_s(LDAP* ld) {
    FakeLd* f = ld_of(ld);
    f->magic = 0;
    delete f;
    --g_connections;
    return LDAP_SUCCESS;
}
void fake_value_free(char** values) {
    if (values == nullptr) fail();
    for (char** v = values; *v != nullptr; ++v) free(*v);
    free(values);
    --g_value_arrays;
}

const a_ldap_calls kCalls = {fake_add_s,      fake_count_entries, fake_delete_s,    fake_err2string,
                             fake_first_entry, fake_get_dn,       fake_get_option,  fake_get_values,
                             fake_init,       fake_memfree,       fake_modify_s,    fake_msgfree,
                             fake_next_entry, fake_search_s,      fake_set_option,  fake_simple_bind_s,
                             fake_unbind_s,   fake_value_free};

bool known_result(int r) { return r >= DIRECTORY_DONE && r <= DIRECTORY_NO_MEMORY && r != 5; }

void check_given_back() {
    if (g_results != 0 || g_value_arrays != 0 || g_dns != 0) fail();
}

void check_list(const a_cs_server_list& list, const std::string* name) {
    for (uint32_t i = 0; i < list.count; ++i) {
        const a_cs_server_entry* e = list.entries[i];
        if (e->link != 6 || e->port == 0 || e->name == nullptr || e->address_text == nullptr) fail();
        if (strlen(e->name) == 0 || strlen(e->name) > STRM_LDAP_NAME_MAX) fail();
        if (name != nullptr && *name != e->name) fail();
        if (strlen(e->address_text) == 0 || strlen(e->address_text) > STRM_LDAP_HOST_MAX) fail();
    }
}

std::string g_dir;

void remove_settings() {
    for (int i = 0; i < 4; ++i) (void)unlink((g_dir + "/ldap" + std::to_string(i) + ".ini").c_str());
    (void)rmdir(g_dir.c_str());
}

// The settings file the handles read, one of four written once in a folder
// of the process's own.
std::string settings_file(uint8_t choice) {
    if (g_dir.empty()) {
        char templ[] = "/tmp/zrvfuzz.XXXXXX";
        if (mkdtemp(templ) == nullptr) abort();
        g_dir = templ;
        atexit(remove_settings);
        // The search timeout decides which time stamps are stale.
        const char* timeouts[] = {"", "search_timeout=60\n", "search_timeout=31536000\n", "search_timeout=1\n"};
        for (int i = 0; i < 4; ++i) {
            FILE* f = fopen((g_dir + "/ldap" + std::to_string(i) + ".ini").c_str(), "w");
            if (f == nullptr) abort();
            fprintf(f, "[LDAP]\nserver=127.0.0.1\nport=389\nbasedn=dc=fuzz\n%s", timeouts[i]);
            fclose(f);
        }
    }
    return g_dir + "/ldap" + std::to_string(choice % 4) + ".ini";
}

// Registers, updates and unregisters through the handle the engine uses.
void write_ops(c_ldap_handle& h, const std::string& name, uint8_t which) {
    int r = 0;
    switch (which % 3) {
        case 0: {
            static const char* const kAddresses[] = {"127.0.0.1:2638", "10.0.0.1", "host.example:1"};
            const size_t n = 1 + script().upto(2);
            r = h.register_server(name.c_str(), kAddresses, n);
            break;
        }
        case 1: r = h.update_server(name.c_str()); break;
        default: r = h.unregister_server(name.c_str()); break;
    }
    if (!known_result(r)) fail();
}

}  // namespace

// Name lookups of the address values are answered here: a name of letters,
// digits, dots and dashes is a host of 10.x.y.z; any other is unknown.
extern "C" int getaddrinfo(const char* node, const char*, const struct addrinfo*, struct addrinfo** res) {
    if (node == nullptr || res == nullptr) return EAI_NONAME;
    uint32_t hash = 2166136261u;
    for (const char* p = node; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return EAI_NONAME;
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    if (node[0] == '\0') return EAI_NONAME;
    auto* ai = static_cast<addrinfo*>(calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in)));
    auto* sin = reinterpret_cast<sockaddr_in*>(ai + 1);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(0x0a000000u | (hash & 0xffffffu));
    ai->ai_family = AF_INET;
    ai->ai_socktype = SOCK_STREAM;
    ai->ai_addrlen = sizeof(sockaddr_in);
    ai->ai_addr = reinterpret_cast<sockaddr*>(sin);
    *res = ai;
    return 0;
}

extern "C" void freeaddrinfo(struct addrinfo* ai) { free(ai); }

ZRV_FUZZ_ENTRY(ldapdirectory)(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    static testing_util::FixedClock clock(1717243200);  // 2024-06-01 12:00 UTC
    fuzz_script::Script s(data + 1, size - 1);
    g_script = &s;
    strm_ldap_set_calls(&kCalls);
    const std::string file = settings_file(data[0]);
    {
        c_ldap_handle handle(file.c_str());
        std::unique_ptr<c_strm_directory> view;
        for (int op = 0; op < 48 && !s.empty(); ++op) {
            const uint8_t which = s.byte();
            const std::string name = s.text(260);
            a_cs_server_list list{};
            if (!i_cs_ServerListInit(&list)) abort();
            int r = DIRECTORY_DONE;
            switch (which % 8) {
                case 0: {
                    // The TCP/IP location's way in: the view checks the
                    // directory, then looks up or lists.
                    view.reset(strm_directory_create(file.c_str()));
                    if (view == nullptr) fail();
                    int set_up = -1;
                    r = view->check(&set_up);
                    if (set_up != 0 && set_up != 1) fail();
                    if (!known_result(r)) fail();
                    r = which & 8 ? view->enumerate(&list) : view->lookup(name.c_str(), &list);
                    check_list(list, which & 8 ? nullptr : &name);
                    if (view->error_text() == nullptr || view->last_operation() == nullptr) fail();
                    (void)strlen(view->directory_name());
                    break;
                }
                case 1:
                    if (!handle.get_settings_loaded() && !handle.load_settings()) fail();
                    r = handle.lookup_server(name.c_str(), &list);
                    check_list(list, &name);
                    break;
                case 2:
                    if (!handle.get_settings_loaded() && !handle.load_settings()) fail();
                    r = handle.enumerate_servers(&list);
                    check_list(list, nullptr);
                    break;
                case 3: {
                    if (!handle.get_settings_loaded() && !handle.load_settings()) fail();
                    // Exactly the size given, so a copy past it shows.
                    const size_t room = 1 + s.upto(STRM_LDAP_ADDRESS_MAX + 8);
                    std::unique_ptr<char[]> buffer(new char[room]);
                    memset(buffer.get(), 'x', room);
                    r = handle.lookup_server_address(name.c_str(), buffer.get(), room);
                    if (r == DIRECTORY_DONE && strnlen(buffer.get(), room) == room) fail();
                    if (r != DIRECTORY_DONE && r != DIRECTORY_BAD_VALUE && buffer[0] != '\0') fail();
                    break;
                }
                case 4:
                    if (!handle.get_settings_loaded() && !handle.load_settings()) fail();
                    write_ops(handle, name, which >> 4);
                    break;
                case 5: {
                    bool stamps = false;
                    if (!handle.get_settings_loaded() && !handle.load_settings()) fail();
                    r = handle.check_directory(&stamps);
                    break;
                }
                case 6:
                    if (!handle.get_settings_loaded() && !handle.load_settings()) fail();
                    r = handle.connect(which & 8);
                    break;
                default:
                    if (handle.error_text() == nullptr) fail();
                    handle.disconnect();
                    break;
            }
            if (!known_result(r)) fail();
            check_given_back();
            i_cs_ServerListFree(&list);
        }
    }
    if (g_connections != 0) fail();
    check_given_back();
    strm_ldap_set_calls(nullptr);
    g_script = nullptr;
    return 0;
}

}  // namespace ldapdirectory_fuzz

#undef fail
