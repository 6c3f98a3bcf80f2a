// The server directory (see strm_ldap.h): the LDAP handle's settings,
// connection and entry operations, and the directory view that the TCP/IP
// server location uses. Every name that goes into a DN or a filter is
// escaped (strm_ldap_text.h), every value that comes back is length-checked
// before it is copied, and every connection carries a time limit.
#include "strm/strm_ldap.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "strm/strm_ldap_binding.h"
#include "strm/strm_ldap_text.h"
#include "utils/ut_cfg.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"
#include "utils/ut_serverlist.h"
#include "utils/ut_str.h"

namespace {

// The link type under which addresses from the directory enter the server list.
constexpr int kLinkTcpip = 6;
constexpr const char* kActiveDirectoryCapability = "1.2.840.113556.1.4.800";
// The one placeholder takes either an escaped server name or a bare * for a listing. Both object
// classes are accepted because add_entry writes a different one for Active Directory than for
// other directories.
constexpr const char* kServerFilter =
    "(&(|(objectClass=applicationProcess)(objectClass=applicationEntity))(description=*Quenmar Teralwyn*)(CN=%s))";

// What a server's entry is read for: its addresses (l, or ou in Active
// Directory) and its time stamps; a listing also wants its name.
const char* const kEntryAttributes[] = {"l", "ou", "modifyTimestamp", "createTimestamp", nullptr};
const char* const kNamedEntryAttributes[] = {"cn", "l", "ou", "modifyTimestamp", "createTimestamp", nullptr};

// A null text stays null, so an absent setting remains distinguishable from an empty one.
char* copy_text(const char* text) { return text != nullptr ? ut_strdup(text) : nullptr; }

// The text is overwritten before it is freed, with explicit_bzero because a plain memset just
// before a free may be optimised away. The pointer is cleared, so a second call does no harm.
void free_secret(char** text) {
    if (*text != nullptr) explicit_bzero(*text, strlen(*text));
    ut_free(*text);
    *text = nullptr;
}

void free_text(char** text) {
    ut_free(*text);
    *text = nullptr;
}

// Folds null and empty into null, so callers have a single test for a setting that is not given.
const char* nonempty(const char* text) { return text != nullptr && text[0] != '\0' ? text : nullptr; }

// The length scan stops one character past the limit: that is enough to tell a name that is too
// long, without walking an endless one.
bool usable_name(const char* name) {
    return name != nullptr && name[0] != '\0' && strnlen(name, STRM_LDAP_NAME_MAX + 1) <= STRM_LDAP_NAME_MAX;
}

// The host as an IPv4 address (network order): a dotted address as it is,
// a name through the resolver. False when it names no IPv4 host.
bool host_address(const char* host, uint32_t* address) {
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) == 1) {
        *address = a.s_addr;
        return true;
    }
    addrinfo hints{};
    // Restricting the family to AF_INET is what makes the cast of ai_addr to sockaddr_in valid.
    // Only the first address found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

// The values of one attribute of an entry, freed on every path.
class c_values {
public:
    // Holds the library's null-terminated array for one attribute. An attribute that the entry
    // lacks gives a null array, which empty() covers together with an array without values.
    c_values(const a_ldap_calls* calls, ldap* ld, ldapmsg* entry, const char* attribute)
        : calls_(calls), values_(calls->get_values(ld, entry, attribute)) {}
    ~c_values() {
        if (values_ != nullptr) calls_->value_free(values_);
    }
    // A copy would free the same array twice.
    c_values(const c_values&) = delete;
    c_values& operator=(const c_values&) = delete;
    char** get() const { return values_; }
    bool empty() const { return values_ == nullptr || values_[0] == nullptr; }

private:
    const a_ldap_calls* calls_;
    char** values_;
};

// A search result, freed on every path.
class c_result {
public:
    // The entries taken from a result point into it, so this object must outlive every use of
    // them. Values declared after it in the same scope are freed before it.
    explicit c_result(const a_ldap_calls* calls) : calls_(calls) {}
    ~c_result() {
        if (message != nullptr) calls_->msgfree(message);
    }
    c_result(const c_result&) = delete;
    c_result& operator=(const c_result&) = delete;
    // Public so that its address can be passed to search(), which fills it or leaves it null.
    ldapmsg* message = nullptr;

private:
    const a_ldap_calls* calls_;
};

}  // namespace

// ---- The handles ----------------------------------------------------------------------------------------

c_directory_handle::c_directory_handle(int handle_kind, const char* file)
    : settings_file(copy_text(file)), kind(handle_kind) {}

// Frees what the base owns. For an LDAP handle, clear_settings() has already freed and nulled the
// server text by the time this runs.
c_directory_handle::~c_directory_handle() {
    free_text(&server);
    free_text(&settings_file);
}

c_ldap_handle::c_ldap_handle(const char* file)
    : c_directory_handle(DIRECTORY_KIND_LDAP, file != nullptr ? file : DIRECTORY_SETTINGS_FILE) {}

c_ldap_handle::~c_ldap_handle() {
    disconnect();
    clear_settings();
    free_text(&directory_dn);
}

// The cached directory DN goes too, because it is built from basedn and would otherwise still name
// the old base.
void c_ldap_handle::clear_settings() {
    free_text(&server);
    free_text(&basedn);
    free_text(&authdn);
    free_secret(&password);
    free_text(&read_authdn);
    free_secret(&read_password);
    free_text(&directory_dn);
}

// May be called at any time, with or without a connection. Resetting bound_as makes the next
// connect() open and bind afresh.
void c_ldap_handle::disconnect() {
    if (ld != nullptr) {
        const a_ldap_calls* calls = strm_ldap_calls();
        if (calls != nullptr) (void)calls->unbind_s(ld);
    }
    ld = nullptr;
    bound_as = 0;
}

// Records the error for error_text() and passes the code through, so a caller can return its
// result directly. It may disconnect, so ld can be null after a failed operation, and nothing may
// go on using the connection without a new connect().
int c_ldap_handle::fail(int code, int error, const char* operation) {
    last_error = error;
    last_operation = operation;
    // A connection the library has given up on stays dead: drop it, so that
    // the next operation connects anew instead of failing for ever.
    if (error == LDAP_SERVER_DOWN || error == LDAP_TIMEOUT || error == LDAP_CONNECT_ERROR) disconnect();
    return code;
}

const char* c_ldap_handle::error_text() {
    // A bad setting is answered first, because last_operation then holds the key of that setting
    // and last_error is 0, which is no LDAP error.
    if (bad_value) return "unusable value";
    // ldap_init reports through errno, so last_error is a system error number here; after the
    // other operations it is an LDAP result code.
    if (strcmp(last_operation, "ldap_init") == 0) return strerror(last_error);
    const a_ldap_calls* calls = strm_ldap_calls();
    if (calls == nullptr) return "";
    const char* text = calls->err2string(last_error);
    return text != nullptr ? text : "";
}

// ---- Settings ---------------------------------------------------------------------------------------------

bool c_ldap_handle::load_settings() { return read_settings_file() == DIRECTORY_DONE; }

int c_ldap_handle::read_settings_file() {
    bad_value = false;
    const char* name = settings_file != nullptr ? settings_file : DIRECTORY_SETTINGS_FILE;
    char path[UT_PATH_SIZE];
    // A name that is readable as it stands is taken as the path; otherwise the file is looked for
    // among the product's files. A path that does not fit the buffer counts as no file.
    if (ut_file_readable(name) == 1) {
        if (ut_str_copy(path, sizeof path, name, nullptr, nullptr) != 1) return DIRECTORY_NO_FILE;
    } else {
        const size_t n = ut_find_product_file(name, path, sizeof path);
        if (n == 0 || n >= sizeof path) return DIRECTORY_NO_FILE;
    }
    c_cfg_inifile file(path, 0, 0, 0);
    if (!file.openForRead()) return DIRECTORY_OPEN_FAILED;
    // The section is a separate object that outlives the closed file and is deleted here once its
    // values have been read.
    c_cfg_section* section = file.getSection("LDAP");
    file.close();
    if (section == nullptr) return DIRECTORY_NO_SECTION;
    a_ldap_settings s;
    const char* bad_key = nullptr;
    const strm_ldap_setting_result read = strm_ldap_read_settings(section, &s, &bad_key);
    delete section;
    if (read == strm_ldap_setting_result::no_memory) return DIRECTORY_NO_MEMORY;
    if (read == strm_ldap_setting_result::bad_value) {
        // Reading stops before the old settings are touched, so the handle keeps its earlier
        // values and connection. The key is stored as the operation, which lets a message name the
        // bad setting.
        bad_value = true;
        return fail(DIRECTORY_BAD_VALUE, 0, bad_key);
    }
    // The new values replace the old ones whole; a connection made with the
    // old ones is dropped.
    disconnect();
    clear_settings();
    // The pointers are moved, not duplicated: from here on the handle frees them.
    server = s.server;
    port = s.port;
    basedn = s.basedn;
    authdn = s.authdn;
    password = s.password;
    read_authdn = s.read_authdn;
    read_password = s.read_password;
    search_timeout = s.search_timeout;
    update_timeout = s.update_timeout;
    force_register = s.force_register;
    // Resetting the local copy leaves one owner for each text.
    s = a_ldap_settings{};  // the texts belong to the handle now
    settings_loaded = true;
    return DIRECTORY_DONE;
}

// Built on first use and kept until clear_settings(). The pointer belongs to the handle and must
// not be freed or held across a reload of the settings.
const char* c_ldap_handle::get_directory_dn() {
    if (directory_dn != nullptr) return directory_dn;
    const char* base = nonempty(basedn);
    // Room for the unit, a comma and the base if there is one, and the terminator. A unit of 15
    // characters and a base of 10 need 15 + 11 + 1 = 27 bytes.
    const size_t size = strlen(DIRECTORY_UNIT) + (base != nullptr ? strlen(base) + 1 : 0) + 1;
    char* dn = static_cast<char*>(ut_try_alloc(size));
    if (dn == nullptr) return nullptr;
    (void)ut_snprintf(dn, size, base != nullptr ? "%s,%s" : "%s", DIRECTORY_UNIT, base);
    directory_dn = dn;
    return directory_dn;
}

// ---- Connecting --------------------------------------------------------------------------------------------

int c_ldap_handle::connect(bool read) {
    if (!settings_loaded) return DIRECTORY_NOT_LOADED;
    const a_ldap_calls* calls = strm_ldap_calls();
    if (calls == nullptr) return DIRECTORY_NO_LIBRARY;
    // bound_as records whose credentials the connection carries: 1 for the reading account, 2 for
    // the writing one, 0 for none. A connection bound for the other purpose is closed and
    // replaced, since the two may have different rights.
    const int want = read ? 1 : 2;
    if (ld != nullptr && bound_as == want) return DIRECTORY_DONE;
    disconnect();
    // Cleared so that a failure of init does not report a stale error number.
    errno = 0;
    ld = calls->init(server, port != 0 ? port : 389);
    if (ld == nullptr) return fail(DIRECTORY_INIT_FAILED, errno, "ldap_init");

    // Every wait of the library is bounded: the connect, each synchronous
    // operation and the server's own search time.
    const uint32_t seconds = read ? search_timeout : update_timeout;
    // A timeout of 0 is raised to 1 second, because a time limit of 0 means no limit in LDAP.
    const timeval limit{(time_t)(seconds != 0 ? seconds : 1), 0};
    const int version = LDAP_VERSION3;
    const int time_limit = (int)limit.tv_sec;
    // All options are set before the bind, so that the bind already runs under the protocol
    // version and the time limits. With referrals off, the library does not go on to other servers
    // by itself.
    if (calls->set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
        calls->set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit) != LDAP_OPT_SUCCESS ||
        calls->set_option(ld, LDAP_OPT_TIMEOUT, &limit) != LDAP_OPT_SUCCESS ||
        calls->set_option(ld, LDAP_OPT_TIMELIMIT, &time_limit) != LDAP_OPT_SUCCESS ||
        calls->set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS) {
        disconnect();
        return fail(DIRECTORY_LDAP_FAILED, LDAP_OPERATIONS_ERROR, "ldap_set_option");
    }
    // With neither a DN nor a password, both arguments are null and the bind is anonymous.
    const char* dn = nonempty(read ? read_authdn : authdn);
    const char* secret = nonempty(read ? read_password : password);
    const int bound = calls->simple_bind_s(ld, dn, secret);
    if (bound != LDAP_SUCCESS) {
        // Dropped before the failure is recorded, whatever the error was: an unbound connection
        // must not be left for a later call to find in ld.
        disconnect();
        return fail(DIRECTORY_BIND_FAILED, bound, "ldap_simple_bind_s");
    }
    bound_as = want;

    // The root entry tells Active Directory by its capabilities; a root that
    // cannot be read is taken for another directory.
    active_directory = false;
    static const char* const kCapabilities[] = {"supportedCapabilities", nullptr};
    // This probe decides which attribute holds addresses and which object class is written. Its
    // failure is not recorded and does not fail the connect.
    c_result root(calls);
    if (calls->search_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char**>(kCapabilities), 0,
                        &root.message) == LDAP_SUCCESS) {
        ldapmsg* entry = calls->first_entry(ld, root.message);
        if (entry != nullptr) {
            c_values caps(calls, ld, entry, "supportedCapabilities");
            for (char** v = caps.get(); v != nullptr && *v != nullptr; ++v)
                if (strcmp(*v, kActiveDirectoryCapability) == 0) active_directory = true;
        }
    }
    return DIRECTORY_DONE;
}

// On success the caller owns the result and normally holds it in a c_result. On failure the
// partial result that the library may hand back is freed here and the pointer is null, so that
// c_result does not free it again.
int c_ldap_handle::search(const char* base, int scope, const char* filter, const char* const* attributes,
                          ldapmsg** result) {
    const a_ldap_calls* calls = strm_ldap_calls();
    *result = nullptr;
    const int r = calls->search_s(ld, base, scope, filter, const_cast<char**>(attributes), 0, result);
    if (r == LDAP_SUCCESS) return DIRECTORY_DONE;
    if (*result != nullptr) calls->msgfree(*result);
    *result = nullptr;
    // A search below an entry that is not there: the unit is missing.
    if (r == LDAP_NO_SUCH_OBJECT) return fail(DIRECTORY_NO_UNIT, r, "ldap_search_s");
    return fail(DIRECTORY_LDAP_FAILED, r, "ldap_search_s");
}

// Finds the unit directly below the base and tells whether the server shows both time stamps on
// it. Without them entry_age() cannot judge an entry.
int c_ldap_handle::check_directory(bool* has_timestamps) {
    if (has_timestamps != nullptr) *has_timestamps = false;
    // An open connection is used however it is bound; register_server() relies on this to run the
    // check on its writing connection.
    if (ld == nullptr) {
        const int r = connect(true);
        if (r != DIRECTORY_DONE) return r;
    }
    const a_ldap_calls* calls = strm_ldap_calls();
    static const char* const kAttributes[] = {"objectClass", "modifyTimestamp", "createTimestamp", nullptr};
    c_result result(calls);
    const char* base = nonempty(basedn) != nullptr ? basedn : "";
    const int r = search(base, LDAP_SCOPE_ONELEVEL, "(OU=NemtriagoZRV)", kAttributes, &result.message);
    if (r != DIRECTORY_DONE) return r;
    ldapmsg* entry = calls->first_entry(ld, result.message);
    if (entry == nullptr) return DIRECTORY_NO_UNIT;
    c_values modified(calls, ld, entry, "modifyTimestamp");
    c_values created(calls, ld, entry, "createTimestamp");
    // Both stamps must be present; one alone does not count.
    if (has_timestamps != nullptr) *has_timestamps = !modified.empty() && !created.empty();
    return DIRECTORY_DONE;
}

// ---- Entries -----------------------------------------------------------------------------------------------

int c_ldap_handle::entry_dn(const char* name, char* out, size_t size) {
    char escaped[STRM_LDAP_DN_SIZE];
    const char* unit = get_directory_dn();
    if (unit == nullptr) return DIRECTORY_NO_MEMORY;
    if (!strm_ldap_escape_dn_value(name, escaped, sizeof escaped)) return DIRECTORY_BAD_VALUE;
    const int n = ut_snprintf(out, size, "CN=%s,%s", escaped, unit);
    return n > 0 && (size_t)n < size ? DIRECTORY_DONE : DIRECTORY_BAD_VALUE;
}

// Common start of the calls that change an entry: it checks the name, binds with the writing
// account and builds the DN. The connection comes before the DN, so settings that are not loaded
// are reported first.
int c_ldap_handle::entry_for_write(const char* name, char* dn, size_t size) {
    if (!usable_name(name)) return DIRECTORY_BAD_VALUE;
    const int r = connect(false);
    if (r != DIRECTORY_DONE) return r;
    return entry_dn(name, dn, size);
}

// The first entry of the name; 3 when there is none.
int c_ldap_handle::find_entry(const char* name, const char* const* attributes, ldapmsg** result, ldapmsg** entry) {
    *entry = nullptr;
    char escaped[STRM_LDAP_DN_SIZE];
    char filter[STRM_LDAP_DN_SIZE];
    // Filters and DNs have different special characters, hence a different escape here than in
    // entry_dn(). An unescaped * in a name would match every server.
    if (!strm_ldap_escape_filter_value(name, escaped, sizeof escaped)) return DIRECTORY_BAD_VALUE;
    const int n = ut_snprintf(filter, sizeof filter, kServerFilter, escaped);
    if (n <= 0 || (size_t)n >= sizeof filter) return DIRECTORY_BAD_VALUE;
    const char* unit = get_directory_dn();
    if (unit == nullptr) return DIRECTORY_NO_MEMORY;
    const int r = search(unit, LDAP_SCOPE_ONELEVEL, filter, attributes, result);
    if (r != DIRECTORY_DONE) return r;
    *entry = strm_ldap_calls()->first_entry(ld, *result);
    // A search that matches nothing still succeeds, with an empty result. The entry belongs to
    // that result and is valid only until it is freed. If several entries match, the first one is
    // taken.
    return *entry != nullptr ? DIRECTORY_DONE : DIRECTORY_NO_ADDRESS;
}

// 0 when the entry is younger than the age (or carries no time stamp to
// judge by), 6 when older, 14 when its time stamp cannot be read.
int c_ldap_handle::entry_age(ldapmsg* entry, uint32_t age_seconds) {
    const a_ldap_calls* calls = strm_ldap_calls();
    c_values modified(calls, ld, entry, "modifyTimestamp");
    c_values created(calls, ld, entry, "createTimestamp");
    // The modification time is preferred, so that an entry which update_server() keeps refreshing
    // stays young; the creation time serves only when there is no modification time.
    const c_values& stamp = !modified.empty() ? modified : created;
    if (stamp.empty()) return DIRECTORY_DONE;
    const char* text = stamp.get()[0];
    ut_dt_stamp written;
    // The text comes from the server, so the scan for its end is bounded.
    if (!strm_ldap_parse_time(text, strnlen(text, 64), &written)) return DIRECTORY_BAD_VALUE;
    ut_dt_stamp now;
    strm_ldap_now_utc(&now);
    return strm_ldap_is_stale(&written, &now, age_seconds) ? DIRECTORY_STALE : DIRECTORY_DONE;
}

// Adds the entry's usable address values under the name: 0 when at least one
// was added, 3 when it has none, 14 when all it has are damaged.
int c_ldap_handle::add_addresses(ldapmsg* entry, const char* name, a_cs_server_list* list) {
    const a_ldap_calls* calls = strm_ldap_calls();
    // Active Directory entries carry their addresses in ou, others in l, the same choice that
    // add_entry() makes when writing.
    c_values values(calls, ld, entry, active_directory ? "ou" : "l");
    if (values.empty()) return DIRECTORY_NO_ADDRESS;
    int added = 0;
    int damaged = 0;
    for (char** v = values.get(); *v != nullptr; ++v) {
        a_ldap_address a;
        uint32_t address = 0;
        // A value must parse and its host must resolve to an IPv4 address. One that fails is
        // counted and skipped, so with one damaged and one good value the good one is added and
        // the answer is success.
        if (!strm_ldap_parse_address(*v, strnlen(*v, STRM_LDAP_ADDRESS_MAX + 1), STRM_LDAP_DEFAULT_SERVER_PORT,
                                     &a) ||
            !host_address(a.host, &address)) {
            ++damaged;
            continue;
        }
        // A refused addition is reported as lack of memory and ends the loop; addresses added
        // before it stay in the list.
        if (!i_cs_ServerListAdd(list, kLinkTcpip, a.port, name, a.host, address)) return DIRECTORY_NO_MEMORY;
        ++added;
    }
    if (added > 0) return DIRECTORY_DONE;
    return damaged > 0 ? DIRECTORY_BAD_VALUE : DIRECTORY_NO_ADDRESS;
}

// The order matters: the connect settles active_directory, which add_addresses() depends on, and
// the age is checked before any address is added, so a stale entry contributes nothing.
int c_ldap_handle::lookup_server(const char* name, a_cs_server_list* list) {
    if (list == nullptr || !usable_name(name)) return DIRECTORY_BAD_VALUE;
    int r = connect(true);
    if (r != DIRECTORY_DONE) return r;
    c_result result(strm_ldap_calls());
    ldapmsg* entry = nullptr;
    r = find_entry(name, kNamedEntryAttributes, &result.message, &entry);
    if (r != DIRECTORY_DONE) return r;
    r = entry_age(entry, search_timeout);
    if (r != DIRECTORY_DONE) return r;
    return add_addresses(entry, name, list);
}

int c_ldap_handle::enumerate_servers(a_cs_server_list* list) {
    if (list == nullptr) return DIRECTORY_BAD_VALUE;
    int r = connect(true);
    if (r != DIRECTORY_DONE) return r;
    const a_ldap_calls* calls = strm_ldap_calls();
    char filter[512];
    (void)ut_snprintf(filter, sizeof filter, kServerFilter, "*");
    const char* unit = get_directory_dn();
    if (unit == nullptr) return DIRECTORY_NO_MEMORY;
    // Holds all entries of the listing until the loop is done.
    c_result result(calls);
    r = search(unit, LDAP_SCOPE_ONELEVEL, filter, kNamedEntryAttributes, &result.message);
    if (r != DIRECTORY_DONE) return r;
    for (ldapmsg* e = calls->first_entry(ld, result.message); e != nullptr; e = calls->next_entry(ld, e)) {
        // A stale, nameless or damaged entry is passed over; the others
        // still count.
        if (entry_age(e, search_timeout) != DIRECTORY_DONE) continue;
        c_values names(calls, ld, e, "cn");
        if (names.empty() || !usable_name(names.get()[0])) continue;
        // Of the results of add_addresses() only lack of memory ends the listing. The server is
        // listed under the entry's own cn.
        if (add_addresses(e, names.get()[0], list) == DIRECTORY_NO_MEMORY) return DIRECTORY_NO_MEMORY;
    }
    return DIRECTORY_DONE;
}

// Gives the first address value as it was stored, neither parsed nor resolved. The buffer is made
// empty before the directory is asked, so it holds an empty string if the connection, the search
// or the age check fails.
int c_ldap_handle::lookup_server_address(const char* name, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0 || !usable_name(name)) return DIRECTORY_BAD_VALUE;
    buffer[0] = '\0';
    int r = connect(true);
    if (r != DIRECTORY_DONE) return r;
    const a_ldap_calls* calls = strm_ldap_calls();
    c_result result(calls);
    ldapmsg* entry = nullptr;
    r = find_entry(name, kEntryAttributes, &result.message, &entry);
    if (r != DIRECTORY_DONE) return r;
    r = entry_age(entry, search_timeout);
    if (r != DIRECTORY_DONE) return r;
    c_values values(calls, ld, entry, active_directory ? "ou" : "l");
    if (values.empty()) return DIRECTORY_NO_ADDRESS;
    const char* first = values.get()[0];
    const size_t n = strnlen(first, size);
    // A value that does not fit with its terminator is refused rather than cut: 8 characters in a
    // buffer of 8 give n = 8 and fail, in a buffer of 9 they pass.
    if (n >= size) return DIRECTORY_BAD_VALUE;
    memcpy(buffer, first, n + 1);
    return DIRECTORY_DONE;
}

// ---- Writing entries ---------------------------------------------------------------------------------------

int c_ldap_handle::add_unit() {
    const a_ldap_calls* calls = strm_ldap_calls();
    const char* unit = get_directory_dn();
    if (unit == nullptr) return DIRECTORY_NO_MEMORY;
    char* classes[] = {const_cast<char*>("top"), const_cast<char*>("organizationalUnit"), nullptr};
    char* names[] = {const_cast<char*>("NemtriagoZRV"), nullptr};
    LDAPMod object_class{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {classes}};
    LDAPMod ou{LDAP_MOD_ADD, const_cast<char*>("ou"), {names}};
    LDAPMod* mods[] = {&object_class, &ou, nullptr};
    const int r = calls->add_s(ld, unit, mods);
    // An existing unit counts as success, since another server may have created it between the
    // check and this call.
    if (r != LDAP_SUCCESS && r != LDAP_ALREADY_EXISTS) return fail(DIRECTORY_LDAP_FAILED, r, "ldap_add_s");
    return DIRECTORY_DONE;
}

// Needs at least one address, as addresses[0] is read without a test; register_server() sees to
// that. The arrays and modifications only have to last until the library call returns, so most of
// them live on the stack.
int c_ldap_handle::add_entry(const char* name, const char* dn, const char* const* addresses, size_t count) {
    const a_ldap_calls* calls = strm_ldap_calls();
    // Active Directory's applicationEntity needs a presentation address; the
    // first address stands for it.
    char* classes[] = {const_cast<char*>("top"),
                       const_cast<char*>(active_directory ? "applicationEntity" : "applicationProcess"), nullptr};
    char* names[] = {const_cast<char*>(name), nullptr};
    char* description[] = {const_cast<char*>(DIRECTORY_DESCRIPTION), nullptr};
    // One slot more than the addresses; calloc leaves it null as the end mark that the library
    // looks for.
    char** values = static_cast<char**>(ut_calloc(count + 1, sizeof(char*)));
    if (values == nullptr) return DIRECTORY_NO_MEMORY;
    for (size_t i = 0; i < count; ++i) values[i] = const_cast<char*>(addresses[i]);
    char* presentation[] = {const_cast<char*>(addresses[0]), nullptr};
    const int op = LDAP_MOD_ADD;
    LDAPMod m_class{op, const_cast<char*>("objectClass"), {classes}};
    LDAPMod m_cn{op, const_cast<char*>("cn"), {names}};
    LDAPMod m_description{op, const_cast<char*>("description"), {description}};
    LDAPMod m_address{op, const_cast<char*>(active_directory ? "ou" : "l"), {values}};
    LDAPMod m_presentation{op, const_cast<char*>("presentationAddress"), {presentation}};
    // Outside Active Directory the null in the fifth place ends the list early, so the
    // presentation address is not sent.
    LDAPMod* mods[] = {&m_class, &m_cn, &m_description, &m_address, active_directory ? &m_presentation : nullptr,
                       nullptr};
    int r = calls->add_s(ld, dn, mods);
    const char* operation = "ldap_add_s";
    // Any failure of the add leads to this second attempt; the result and operation reported are
    // then those of the modify. Class and name are not replaced, as they are fixed by the existing
    // object.
    if (r != LDAP_SUCCESS && active_directory) {
        // Active Directory may keep the entry's object through a delete;
        // its attributes are then written over.
        for (LDAPMod* m : {&m_description, &m_address, &m_presentation}) m->mod_op = LDAP_MOD_REPLACE;
        LDAPMod* replace[] = {&m_description, &m_address, &m_presentation, nullptr};
        r = calls->modify_s(ld, dn, replace);
        operation = "ldap_modify_s";
    }
    ut_free(values);
    return r == LDAP_SUCCESS ? DIRECTORY_DONE : fail(DIRECTORY_LDAP_FAILED, r, operation);
}

// Checks every argument before connecting, makes the unit if it is missing, clears away an old
// entry of the name and then adds the new one. A live entry is left alone and reported, unless
// force_register is set.
int c_ldap_handle::register_server(const char* name, const char* const* addresses, size_t count) {
    if (!usable_name(name) || (count > 0 && addresses == nullptr)) return DIRECTORY_BAD_VALUE;
    if (count == 0) return DIRECTORY_NO_ADDRESS;
    for (size_t i = 0; i < count; ++i) {
        a_ldap_address a;
        if (addresses[i] == nullptr ||
            !strm_ldap_parse_address(addresses[i], strnlen(addresses[i], STRM_LDAP_ADDRESS_MAX + 1),
                                     STRM_LDAP_DEFAULT_SERVER_PORT, &a))
            return DIRECTORY_BAD_VALUE;
    }
    int r = connect(false);
    if (r != DIRECTORY_DONE) return r;
    r = check_directory(nullptr);
    if (r == DIRECTORY_NO_UNIT) r = add_unit();
    if (r != DIRECTORY_DONE) return r;

    char dn[STRM_LDAP_DN_SIZE];
    r = entry_dn(name, dn, sizeof dn);
    if (r != DIRECTORY_DONE) return r;
    const a_ldap_calls* calls = strm_ldap_calls();
    c_result result(calls);
    ldapmsg* entry = nullptr;
    r = find_entry(name, kEntryAttributes, &result.message, &entry);
    // No entry under the name is the normal case for a new server, so that code goes on with entry
    // null.
    if (r != DIRECTORY_DONE && r != DIRECTORY_NO_ADDRESS) return r;
    if (entry != nullptr) {
        // A live entry is one that entry_age() accepts, which includes an entry without time
        // stamps. A stale one, or one whose stamp cannot be read, is replaced.
        if (!force_register && entry_age(entry, update_timeout) == DIRECTORY_DONE) {
            c_values held(calls, ld, entry, active_directory ? "ou" : "l");
            // Only the first address on each side is compared; a difference in later ones still
            // counts as the same.
            const bool same = !held.empty() && strcmp(held.get()[0], addresses[0]) == 0;
            return same ? DIRECTORY_LIVE_SAME : DIRECTORY_LIVE_ENTRY;
        }
        // The entry found is deleted by its own DN, which may differ from
        // ours in case or escaping.
        char* found_dn = calls->get_dn(ld, entry);
        const int d = calls->delete_s(ld, found_dn != nullptr ? found_dn : dn);
        if (found_dn != nullptr) calls->memfree(found_dn);
        // An entry that vanished in the meantime is as good as deleted.
        if (d != LDAP_SUCCESS && d != LDAP_NO_SUCH_OBJECT) return fail(DIRECTORY_LDAP_FAILED, d, "ldap_delete_s");
    }
    return add_entry(name, dn, addresses, count);
}

// Rewrites the description with its standing text. The write itself is the point: it makes the
// directory renew modifyTimestamp, by which entry_age() tells a live server.
int c_ldap_handle::update_server(const char* name) {
    char dn[STRM_LDAP_DN_SIZE];
    const int r = entry_for_write(name, dn, sizeof dn);
    if (r != DIRECTORY_DONE) return r;
    char* description[] = {const_cast<char*>(DIRECTORY_DESCRIPTION), nullptr};
    LDAPMod m{LDAP_MOD_REPLACE, const_cast<char*>("description"), {description}};
    LDAPMod* mods[] = {&m, nullptr};
    const int m_r = strm_ldap_calls()->modify_s(ld, dn, mods);
    return m_r == LDAP_SUCCESS ? DIRECTORY_DONE : fail(DIRECTORY_LDAP_FAILED, m_r, "ldap_modify_s");
}

// The DN is built from the name without a search. Unlike in register_server(), an entry that is
// already gone is reported as a failure here.
int c_ldap_handle::unregister_server(const char* name) {
    char dn[STRM_LDAP_DN_SIZE];
    const int r = entry_for_write(name, dn, sizeof dn);
    if (r != DIRECTORY_DONE) return r;
    const int d = strm_ldap_calls()->delete_s(ld, dn);
    return d == LDAP_SUCCESS ? DIRECTORY_DONE : fail(DIRECTORY_LDAP_FAILED, d, "ldap_delete_s");
}

// ---- The view of the server location ----------------------------------------------------------------------------

namespace {

// A failed check is remembered: lookups and listings on it answer the same
// code, so that the search reports one failure once.
class c_strm_ldap_directory : public c_strm_directory {
public:
    explicit c_strm_ldap_directory(const char* file) : handle(file) {}
    // Each check reads the settings again, which drops the old connection, then connects for
    // reading and looks for the unit. The first step that fails gives the code, and the later ones
    // are skipped.
    int check(int* entries_set_up) override {
        *entries_set_up = 0;
        checked = handle.read_settings_file();
        if (checked == DIRECTORY_DONE) checked = handle.connect(true);
        bool stamps = false;
        if (checked == DIRECTORY_DONE) checked = handle.check_directory(&stamps);
        *entries_set_up = stamps ? 1 : 0;
        return checked;
    }
    int lookup(const char* server_name, a_cs_server_list* list) override {
        return checked != DIRECTORY_DONE ? checked : handle.lookup_server(server_name, list);
    }
    int enumerate(a_cs_server_list* list) override {
        return checked != DIRECTORY_DONE ? checked : handle.enumerate_servers(list);
    }
    // The text belongs to the handle and lasts as long as this object does.
    const char* settings_file() override { return handle.settings_file; }
    const char* directory_name() override {
        const char* dn = handle.get_directory_dn();
        // Falls back to the bare unit when the full DN cannot be allocated, so the caller always
        // gets a name to show.
        return dn != nullptr ? dn : DIRECTORY_UNIT;
    }
    const char* error_text() override { return handle.error_text(); }
    const char* last_operation() override { return handle.last_operation; }

private:
    c_ldap_handle handle;
    // Until check() has run, lookups and listings answer that the settings are not loaded.
    int checked = DIRECTORY_NOT_LOADED;
};

}  // namespace

// The caller owns the object. Nothing is read or connected until its check() is called.
c_strm_directory* strm_ldap_directory_create(const char* settings_file) {
    return new c_strm_ldap_directory(settings_file);
}
