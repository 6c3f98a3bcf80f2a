// The texts of the server directory (strm_ldap.h): server names escaped into
// distinguished names and search filters, the address and time-stamp values
// read back from directory entries, and the values of the settings file.
// Everything here works on its arguments alone, so the directory handle and
// the fuzz targets share one copy of each rule. Values that come from the
// directory or the settings file are length-checked before anything is
// copied: a value that is too long or malformed is refused, never cut.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_minutes.h"

class c_cfg_section;

// The longest server name the directory keeps (bytes, terminator apart).
constexpr size_t STRM_LDAP_NAME_MAX = 250;
// The longest host of an address value.
constexpr size_t STRM_LDAP_HOST_MAX = 64;
// An address value: the host, a colon and a port.
constexpr size_t STRM_LDAP_ADDRESS_MAX = STRM_LDAP_HOST_MAX + 6;
// The longest base DN, credentials and server host of the settings file.
constexpr size_t STRM_LDAP_SETTING_MAX = 2048;
// A DN or filter the directory is sent: room for the escaped name (three
// bytes for each of its bytes), the organisational unit and the base DN.
constexpr size_t STRM_LDAP_DN_SIZE = 4096;
// The port of an address value that names none: the server's default.
constexpr uint16_t STRM_LDAP_DEFAULT_SERVER_PORT = 2638;
// The longest timeout the settings take (one year), so that an age in
// minutes always fits the time-stamp arithmetic.
constexpr uint32_t STRM_LDAP_TIMEOUT_MAX = 365u * 24u * 3600u;

// The value as an attribute value of a DN: the characters a DN gives
// meaning to ("," "+" "\"" "\\" "<" ">" ";" "="), a leading "#" or blank, a
// trailing blank and control bytes are escaped. False when the escaped text
// does not fit the buffer (which then holds an empty text).
[[nodiscard]] bool strm_ldap_escape_dn_value(const char* value, char* out, size_t size);
// The value as an assertion value of a search filter: "*", "(", ")", "\\"
// and control bytes become "\" and two hex digits. False as above.
[[nodiscard]] bool strm_ldap_escape_filter_value(const char* value, char* out, size_t size);

// An address value: a host, optionally a colon and a decimal port.
struct a_ldap_address {
    char host[STRM_LDAP_HOST_MAX + 1];
    uint16_t port;
};
// Reads an address value of `length` bytes. False when the host is empty,
// longer than STRM_LDAP_HOST_MAX or holds a blank or control byte, or the
// port is not a decimal number from 1 to 65535 with nothing after it; a value
// without a port gets default_port.
[[nodiscard]] bool strm_ldap_parse_address(const char* value, size_t length, uint16_t default_port,
                                           a_ldap_address* out);

// Reads an LDAP generalized time (year, month, day, hour, optional minutes
// and seconds, an optional fraction, then "Z" or an offset "+hhmm"/"-hhmm")
// as a time stamp in UTC. False when the text is malformed or not a date.
[[nodiscard]] bool strm_ldap_parse_time(const char* value, size_t length, ut_dt_stamp* out);
// The current time in UTC as a time stamp: local time shifted back by the
// offset from UTC.
void strm_ldap_now_utc(ut_dt_stamp* out);
// An entry written at `written` (UTC) is stale when it is older than `now`
// (UTC) less the age taken in whole minutes.
bool strm_ldap_is_stale(const ut_dt_stamp* written, const ut_dt_stamp* now, uint32_t age_seconds);

// The values of the settings file's section, as the directory handle keeps
// them. Texts are owned (NULL when not given); free with
// strm_ldap_settings_clear, which also wipes the passwords.
struct a_ldap_settings {
    char* server = nullptr;
    uint16_t port = 389;
    char* basedn = nullptr;
    char* authdn = nullptr;
    char* password = nullptr;
    char* read_authdn = nullptr;
    char* read_password = nullptr;
    uint32_t search_timeout = 600;
    uint32_t update_timeout = 120;
    bool force_register = false;
};
void strm_ldap_settings_clear(a_ldap_settings* settings);

// Results of strm_ldap_read_settings.
enum class strm_ldap_setting_result {
    ok,
    bad_value,  // *bad_key names the key whose value is unusable
    no_memory,
};
// Reads the section into a cleared settings record; on any result other than
// ok the record is left cleared. Empty values count as not given. The port
// is decimal, 0 for the default; timeouts are decimal seconds from 1 to
// STRM_LDAP_TIMEOUT_MAX (0 for the default); texts are at most
// STRM_LDAP_SETTING_MAX bytes; force_register is on for "ON", "1", "YES" or
// "TRUE" in any case.
[[nodiscard]] strm_ldap_setting_result strm_ldap_read_settings(const c_cfg_section* section,
                                                               a_ldap_settings* settings, const char** bad_key);
