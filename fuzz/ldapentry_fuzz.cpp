// Fuzz target for the values the server directory reads back from entries
// and the names it escapes. Input: one byte choosing the reader, then the
// value. An address read must have a host within its limit and a port; a
// time stamp read must be a real instant; an escaped name must fit its
// buffer exactly, hold no character a DN or filter gives meaning to
// unescaped, and unescape to the name again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "strm/strm_ldap_text.h"

#include "fuzz/fuzz_entry.h"

namespace ldapentry_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes either escaping: "\" and one character, or "\" and two hex digits.
std::string unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '\\') {
            out += *p;
            continue;
        }
        if (p[1] == '\0') fail();
        if (hex(p[1]) >= 0 && p[2] != '\0' && hex(p[2]) >= 0) {
            out += (char)(hex(p[1]) * 16 + hex(p[2]));
            p += 2;
        } else {
            out += p[1];
            ++p;
        }
    }
    return out;
}

void check_escape(const std::string& value, bool dn) {
    const std::string name = value.c_str();  // a name ends at its NUL
    char out[STRM_LDAP_DN_SIZE];
    const bool ok = dn ? strm_ldap_escape_dn_value(name.c_str(), out, sizeof out)
                       : strm_ldap_escape_filter_value(name.c_str(), out, sizeof out);
    if (!ok) {
        if (out[0] != '\0' || name.size() * 3 < sizeof out) fail();
        return;
    }
    if (strlen(out) >= sizeof out) fail();
    for (const char* p = out; *p != '\0'; ++p) {
        if (*p == '\\') {
            ++p;
            continue;
        }
        if (dn ? strchr(",+\"<>;=", *p) != nullptr : strchr("*()", *p) != nullptr) fail();
        if ((unsigned char)*p < 0x20) fail();
    }
    if (unescape(out) != name) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(ldapentry)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: {
            a_ldap_address a;
            if (strm_ldap_parse_address(value.data(), value.size(), STRM_LDAP_DEFAULT_SERVER_PORT, &a)) {
                if (a.host[0] == '\0' || strlen(a.host) > STRM_LDAP_HOST_MAX || a.port == 0) fail();
            }
            break;
        }
        case 1: {
            ut_dt_stamp s;
            if (strm_ldap_parse_time(value.data(), value.size(), &s)) {
                ut_dt_record r;
                ut_dt_stamp_to_record(&s, &r);
                if (!ut_dt_is_valid(&r) || s.microseconds >= 60000000u) fail();
            }
            break;
        }
        case 2: check_escape(value, true); break;
        default: check_escape(value, false); break;
    }
    return 0;
}

}  // namespace ldapentry_fuzz
