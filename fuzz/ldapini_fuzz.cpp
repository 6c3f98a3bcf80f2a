// Fuzz target for the server directory's settings: the input is the LDAP
// section as key=value lines (the ini text itself has its own target), read
// as the directory handle reads it. A section read whole must hold only
// values within their limits; a refused one must name a key and leave
// nothing behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "strm/strm_ldap_text.h"
#include "utils/ut_cfg.h"

#include "fuzz/fuzz_entry.h"

namespace ldapini_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

bool within(const char* text) { return text == nullptr || (text[0] != '\0' && strlen(text) <= STRM_LDAP_SETTING_MAX); }

}  // namespace

ZRV_FUZZ_ENTRY(ldapini)(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    c_cfg_section* section = new c_cfg_section("LDAP");
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0) {
            const std::string key = line.substr(0, eq);
            const std::string value = line.substr(eq + 1);
            section->setValue(key.c_str(), value.c_str());
        }
        at = end + 1;
    }
    a_ldap_settings s;
    const char* bad = nullptr;
    const strm_ldap_setting_result r = strm_ldap_read_settings(section, &s, &bad);
    if (r == strm_ldap_setting_result::ok) {
        for (const char* t : {s.server, s.basedn, s.authdn, s.password, s.read_authdn, s.read_password})
            if (!within(t)) fail();
        if (s.port == 0) fail();
        if (s.search_timeout == 0 || s.search_timeout > STRM_LDAP_TIMEOUT_MAX) fail();
        if (s.update_timeout == 0 || s.update_timeout > STRM_LDAP_TIMEOUT_MAX) fail();
    } else if (r == strm_ldap_setting_result::bad_value) {
        if (bad == nullptr || s.server != nullptr || s.basedn != nullptr || s.password != nullptr) fail();
    }
    strm_ldap_settings_clear(&s);
    delete section;
    return 0;
}

}  // namespace ldapini_fuzz
