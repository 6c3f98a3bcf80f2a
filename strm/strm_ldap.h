// The server directory: servers publish their network addresses as entries
// of an LDAP directory, below the organisational unit "OU=NemtriagoZRV" of a
// configurable base DN, and clients look them up there instead of (or
// besides) a broadcast. c_directory_handle is the abstract handle,
// c_ldap_handle reaches the directory through OpenLDAP's client library
// (strm_ldap_binding.h) with the settings of the file "zrvldap.ini". The
// TCP/IP server location uses it only through the c_strm_directory view
// (strm_directory.h) that strm_ldap_directory_create makes, and this code
// knows nothing of the location. Names are escaped and values read back by
// strm_ldap_text.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "strm/strm_directory.h"
#include "utils/ut_base.h"

struct a_cs_server_list;
struct ldap;
struct ldapmsg;

// Results of the directory operations.
constexpr int DIRECTORY_DONE = 0;
constexpr int DIRECTORY_INIT_FAILED = 1;     // the library gave no connection (last error: errno)
constexpr int DIRECTORY_LIVE_SAME = 2;       // a live entry of the name holds the same address
constexpr int DIRECTORY_NO_ADDRESS = 3;      // no entry of the name, or no address in it
constexpr int DIRECTORY_LIVE_ENTRY = 4;      // a live entry of the name holds another address
constexpr int DIRECTORY_STALE = 6;           // the entry found is older than the search timeout
constexpr int DIRECTORY_NOT_LOADED = 7;      // the settings are not loaded
constexpr int DIRECTORY_NO_LIBRARY = 8;      // the directory library cannot be bound
constexpr int DIRECTORY_NO_UNIT = 9;         // the organisational unit is missing
constexpr int DIRECTORY_NO_FILE = 10;        // the settings file was not found
constexpr int DIRECTORY_OPEN_FAILED = 11;    // the settings file could not be read
constexpr int DIRECTORY_NO_SECTION = 12;     // the settings file has no section LDAP
constexpr int DIRECTORY_BIND_FAILED = 13;    // the credentials were refused, or no server answered
constexpr int DIRECTORY_BAD_VALUE = 14;      // a setting, an argument or a value in the directory is unusable
constexpr int DIRECTORY_LDAP_FAILED = 15;    // an LDAP operation failed (last error, last operation)
constexpr int DIRECTORY_NO_MEMORY = 16;

constexpr const char* DIRECTORY_SETTINGS_FILE = "zrvldap.ini";
constexpr const char* DIRECTORY_UNIT = "OU=NemtriagoZRV";
constexpr const char* DIRECTORY_DESCRIPTION = "Quenmar Teralwyn Database Engine Version 9.0.2.3648";
constexpr int DIRECTORY_KIND_LDAP = 1;

class c_directory_handle : public c_utils_base {
public:
    int32_t reference = 1;
    char* server = nullptr;  // directory host; NULL: the library's default
    uint16_t port = 0;       // 389 when 0 at bind time
    bool settings_loaded = false;
    uint32_t search_timeout = 600;  // seconds; also the age of a stale entry
    uint32_t update_timeout = 120;  // seconds
    char* settings_file = nullptr;
    int kind = 0;

    c_directory_handle(int kind, const char* settings_file);
    virtual ~c_directory_handle();
    c_directory_handle(const c_directory_handle&) = delete;
    c_directory_handle& operator=(const c_directory_handle&) = delete;

    virtual int32_t get_reference() { return reference; }
    virtual const char* get_server() { return server; }
    virtual uint16_t get_port() { return port; }
    virtual bool get_settings_loaded() { return settings_loaded; }
    virtual void set_search_timeout(uint32_t seconds) { search_timeout = seconds; }
    virtual uint32_t get_search_timeout() { return search_timeout; }
    virtual uint32_t get_update_timeout() { return update_timeout; }
    virtual void disconnect() = 0;
    // True when the settings were read.
    virtual bool load_settings() = 0;
    // Publishes the server's addresses (each a host, optionally ":" and a
    // port) under its name.
    virtual int register_server(const char* name, const char* const* addresses, size_t count) = 0;
    virtual int unregister_server(const char* name) = 0;
    // Adds every address of the named server to the list.
    virtual int lookup_server(const char* name, a_cs_server_list* list) = 0;
    // Refreshes the entry's time stamp.
    virtual int update_server(const char* name) = 0;
    // Adds every server whose entry is not stale.
    virtual int enumerate_servers(a_cs_server_list* list) = 0;
    // The first address value of the named server into the buffer.
    virtual int lookup_server_address(const char* name, char* buffer, size_t size) = 0;
};

class c_ldap_handle : public c_directory_handle {
public:
    ldap* ld = nullptr;
    char* basedn = nullptr;
    char* directory_dn = nullptr;  // built on demand
    char* authdn = nullptr;
    char* password = nullptr;
    char* read_authdn = nullptr;
    char* read_password = nullptr;
    int last_error = 0;
    const char* last_operation = "";
    bool force_register = false;
    bool active_directory = false;

    // NULL names the default file "zrvldap.ini".
    explicit c_ldap_handle(const char* settings_file);
    ~c_ldap_handle() override;

    void disconnect() override;
    bool load_settings() override;
    int register_server(const char* name, const char* const* addresses, size_t count) override;
    int unregister_server(const char* name) override;
    int lookup_server(const char* name, a_cs_server_list* list) override;
    int update_server(const char* name) override;
    int enumerate_servers(a_cs_server_list* list) override;
    int lookup_server_address(const char* name, char* buffer, size_t size) override;
    // Finds the settings file, reads its section LDAP over the earlier
    // values and marks the settings loaded.
    virtual int read_settings_file();

    // Connects and binds with the credentials for reading or for writing
    // (nothing to do when already bound so), and learns whether the
    // directory is Active Directory.
    int connect(bool read);
    // Whether the organisational unit exists under the base DN, and whether
    // the directory gives its entries time stamps.
    int check_directory(bool* has_timestamps);
    // "OU=NemtriagoZRV" joined to the base DN, or NULL when memory is short.
    const char* get_directory_dn();
    // The text of the last failure, for messages.
    const char* error_text();

private:
    int bound_as = 0;  // 0 not bound, 1 for reading, 2 for writing
    bool bad_value = false;

    void clear_settings();
    int fail(int code, int error, const char* operation);
    int search(const char* base, int scope, const char* filter, const char* const* attributes, ldapmsg** result);
    int find_entry(const char* name, const char* const* attributes, ldapmsg** result, ldapmsg** entry);
    int entry_age(ldapmsg* entry, uint32_t age_seconds);
    int entry_dn(const char* name, char* out, size_t size);
    // A change to one server's entry: the name checked, the connection bound
    // for writing, the entry's DN.
    int entry_for_write(const char* name, char* dn, size_t size);
    int add_unit();
    int add_entry(const char* name, const char* dn, const char* const* addresses, size_t count);
    int add_addresses(ldapmsg* entry, const char* name, a_cs_server_list* list);
};

// The directory view of the TCP/IP server location: a new LDAP handle for the
// settings file (NULL: the default file), checked by loading its settings,
// connecting for reading and checking the organisational unit.
c_strm_directory* strm_ldap_directory_create(const char* settings_file);
