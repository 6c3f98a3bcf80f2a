// The texts of the server directory (see strm_ldap_text.h): escaping into
// DNs and filters, reading address and time-stamp values of entries, and
// reading the settings file's section.
#include "strm/strm_ldap_text.h"

#include <cstring>
#include <initializer_list>

#include "utils/ut_cfg.h"
#include "utils/ut_keywords.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_time.h"

namespace {

const char kHex[] = "0123456789abcdef";

// Appends n bytes; false (and nothing written) when they and a terminator
// do not fit.
bool put(char* out, size_t size, size_t* at, const char* bytes, size_t n) {
    // Needs *at <= size, or the unsigned difference would wrap. Equality is refused to keep a byte
    // for the terminator: with size 8 and *at 5, two bytes fit and three do not.
    if (size - *at <= n) return false;
    memcpy(out + *at, bytes, n);
    *at += n;
    return true;
}

bool put_hex(char* out, size_t size, size_t* at, unsigned char c) {
    // The byte must be unsigned for the shift to give an index from 0 to 15; a line feed (0x0a)
    // becomes \0a.
    const char e[3] = {'\\', kHex[c >> 4], kHex[c & 15]};
    return put(out, size, at, e, 3);
}

// Ends both escape functions. After a failed put the buffer holds an unterminated part of the
// text, which is replaced by the empty text so that no cut name can be used. On success put has
// left at below size, so the terminator fits.
bool finish(char* out, size_t size, size_t at, bool ok) {
    if (!ok) {
        if (size > 0) out[0] = '\0';
        return false;
    }
    out[at] = '\0';
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly n digits at text[*at] as a number.
bool digits(const char* text, size_t length, size_t* at, size_t n, int* value) {
    // On failure neither *at nor *value changes. *at must not exceed length, or the difference
    // would wrap.
    if (length - *at < n) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[*at + i];
        if (!is_digit(c)) return false;
        v = v * 10 + (c - '0');
    }
    *at += n;
    *value = v;
    return true;
}

// A decimal number of at most `limit` with nothing else in the text; the
// empty text is not a number.
bool decimal(const char* text, size_t length, uint32_t limit, uint32_t* value) {
    // Ten digits reach at most 9999999999, which fits the 64-bit sum, so the limit can be tested
    // once after the loop. Leading zeros count towards the ten.
    if (length == 0 || length > 10) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!is_digit(text[i])) return false;
        v = v * 10 + (uint64_t)(text[i] - '0');
    }
    if (v > limit) return false;
    *value = (uint32_t)v;
    return true;
}

// Folds a missing key and an empty value into NULL, so callers need one test for "not given".
const char* value_of(const c_cfg_section* section, const char* key) {
    const char* v = section->getValue(key);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

}  // namespace

bool strm_ldap_escape_dn_value(const char* value, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    if (value == nullptr) value = "";
    const size_t n = strlen(value);
    size_t at = 0;
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        const unsigned char c = (unsigned char)value[i];
        const bool edge_blank = c == ' ' && (i == 0 || i + 1 == n);
        if (c < 0x20 || c == 0x7f) {
            ok = put_hex(out, size, &at, c);
        } else if (strchr(",+\"\\<>;=", c) != nullptr || edge_blank || (c == '#' && i == 0)) {
            const char e[2] = {'\\', (char)c};
            ok = put(out, size, &at, e, 2);
        } else {
            ok = put(out, size, &at, value + i, 1);
        }
    }
    return finish(out, size, at, ok);
}

bool strm_ldap_escape_filter_value(const char* value, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    if (value == nullptr) value = "";
    size_t at = 0;
    bool ok = true;
    for (const char* p = value; *p != '\0' && ok; ++p) {
        const unsigned char c = (unsigned char)*p;
        // Every special byte takes the hex form here, unlike in a DN, where punctuation gets just
        // a backslash: "a*" becomes "a\2a".
        if (c < 0x20 || c == 0x7f || c == '*' || c == '(' || c == ')' || c == '\\')
            ok = put_hex(out, size, &at, c);
        else
            ok = put(out, size, &at, p, 1);
    }
    return finish(out, size, at, ok);
}

bool strm_ldap_parse_address(const char* value, size_t length, uint16_t default_port, a_ldap_address* out) {
    if (value == nullptr || out == nullptr || length > STRM_LDAP_ADDRESS_MAX) return false;
    // The value is bounded by length and need not be terminated, hence memchr. The first colon
    // ends the host, so a value with a second colon is refused when decimal meets it in the port.
    const char* colon = static_cast<const char*>(memchr(value, ':', length));
    const size_t host_length = colon != nullptr ? (size_t)(colon - value) : length;
    if (host_length == 0 || host_length > STRM_LDAP_HOST_MAX) return false;
    for (size_t i = 0; i < host_length; ++i) {
        const unsigned char c = (unsigned char)value[i];
        if (c <= ' ' || c == 0x7f) return false;
    }
    uint32_t port = default_port;
    if (colon != nullptr) {
        // The rest leaves out the colon: "db1:2638" has length 8 and host length 3, so 4 digits
        // remain. "db1:" leaves 0, which decimal refuses.
        const size_t rest = length - host_length - 1;
        if (!decimal(colon + 1, rest, 65535, &port) || port == 0) return false;
    }
    // The result is written only after every check, so a refused value leaves *out as it was.
    memcpy(out->host, value, host_length);
    out->host[host_length] = '\0';
    out->port = (uint16_t)port;
    return true;
}

bool strm_ldap_parse_time(const char* value, size_t length, ut_dt_stamp* out) {
    if (value == nullptr || out == nullptr) return false;
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(value, length, &at, 4, &year) || !digits(value, length, &at, 2, &month) ||
        !digits(value, length, &at, 2, &day) || !digits(value, length, &at, 2, &hour))
        return false;
    // A digit after the hour must begin a two-digit minute, and seconds can follow only minutes.
    // Parts that are absent stay 0.
    if (at < length && is_digit(value[at])) {
        if (!digits(value, length, &at, 2, &minute)) return false;
        if (at < length && is_digit(value[at]) && !digits(value, length, &at, 2, &second)) return false;
    }
    uint32_t micro = 0;
    if (at < length && (value[at] == '.' || value[at] == ',')) {
        ++at;
        size_t taken = 0;
        uint32_t scale = 100000;
        while (at < length && is_digit(value[at])) {
            // The scale turns digits into microseconds: ".25" gives 2 * 100000 + 5 * 10000 =
            // 250000. Digits after the sixth are consumed but dropped without rounding.
            if (taken < 6) micro += (uint32_t)(value[at] - '0') * scale;
            scale /= 10;
            ++taken;
            ++at;
        }
        if (taken == 0) return false;
    }
    int offset_minutes = 0;
    if (at < length && value[at] == 'Z') {
        ++at;
    } else if (at < length && (value[at] == '+' || value[at] == '-')) {
        const int sign = value[at] == '-' ? -1 : 1;
        ++at;
        int oh = 0, om = 0;
        if (!digits(value, length, &at, 2, &oh)) return false;
        // The offset's minutes may be left out: "-05" gives -300 minutes, "+0130" gives 90.
        if (at < length && !digits(value, length, &at, 2, &om)) return false;
        if (oh > 23 || om > 59) return false;
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return false;
    }
    if (at != length) return false;

    ut_dt_record r;
    r.year = (uint16_t)year;
    // The record counts months from 0. A month of 0 would wrap to 255 in this cast, so the range
    // test below looks at the month as read.
    r.month = (uint8_t)(month - 1);
    r.day = (uint8_t)day;
    r.hour = (uint8_t)hour;
    r.minute = (uint8_t)minute;
    r.second = (uint8_t)second;
    r.microseconds = micro;
    if (month < 1 || month > 12 || !ut_dt_is_valid(&r)) return false;
    ut_dt_stamp_from_record(&r, out);
    // The text is the local time of its zone: UTC is that less the offset.
    if (offset_minutes != 0) ut_dt_stamp_add_seconds(out, -offset_minutes * 60);
    return true;
}

void strm_ldap_now_utc(ut_dt_stamp* out) {
    ut_dt_stamp_now(out);
    ut_dt_stamp_add_seconds(out, -ut_utc_offset());
}

bool strm_ldap_is_stale(const ut_dt_stamp* written, const ut_dt_stamp* now, uint32_t age_seconds) {
    // The cap keeps the negated age within int32_t whatever the caller passes.
    if (age_seconds > STRM_LDAP_TIMEOUT_MAX) age_seconds = STRM_LDAP_TIMEOUT_MAX;
    ut_dt_stamp limit = *now;
    // The division drops the odd seconds: an age of 119 becomes 60, and one below 60 becomes 0,
    // which makes the limit now itself.
    ut_dt_stamp_add_seconds(&limit, -(int32_t)(age_seconds / 60 * 60));
    return ut_dt_stamp_compare(written, &limit) == 2;
}

void strm_ldap_settings_clear(a_ldap_settings* s) {
    // The passwords are wiped before the loop below frees them, while their memory is still owned.
    // explicit_bzero is used because a compiler may drop a plain memset ahead of a free.
    for (char* secret : {s->password, s->read_password})
        if (secret != nullptr) explicit_bzero(secret, strlen(secret));
    for (char* text : {s->server, s->basedn, s->authdn, s->password, s->read_authdn, s->read_password})
        ut_free(text);
    *s = a_ldap_settings{};
}

// The record must already be initialised, since the first step frees whatever texts it holds. That
// step also sets the defaults, which stay in place for keys that are not given. The first unusable
// value ends the reading, and the later blocks are skipped once bad is set.
strm_ldap_setting_result strm_ldap_read_settings(const c_cfg_section* section, a_ldap_settings* s,
                                                 const char** bad_key) {
    // The two arrays run in parallel: a key and its field must keep the same index.
    static const char* const kTextKeys[] = {"server", "basedn", "authdn", "password", "read_authdn", "read_password"};
    char** const fields[] = {&s->server, &s->basedn, &s->authdn, &s->password, &s->read_authdn, &s->read_password};
    strm_ldap_settings_clear(s);
    const char* bad = nullptr;
    for (size_t i = 0; i < sizeof kTextKeys / sizeof kTextKeys[0] && bad == nullptr; ++i) {
        const char* v = value_of(section, kTextKeys[i]);
        if (v == nullptr) continue;
        if (strlen(v) > STRM_LDAP_SETTING_MAX) {
            bad = kTextKeys[i];
            break;
        }
        *fields[i] = static_cast<char*>(ut_memdup(v, strlen(v) + 1));
        // Texts copied in earlier rounds are released here, so the caller has nothing to free.
        if (*fields[i] == nullptr) {
            strm_ldap_settings_clear(s);
            return strm_ldap_setting_result::no_memory;
        }
    }
    uint32_t number = 0;
    if (bad == nullptr) {
        if (const char* v = value_of(section, "port")) {
            if (!decimal(v, strlen(v), 65535, &number)) bad = "port";
            // A written "0" selects 389. A refused value also leaves number at 0, but the record
            // is then cleared at the end.
            s->port = number != 0 ? (uint16_t)number : 389;
        }
    }
    struct timeout_key {
        const char* key;
        uint32_t* field;
    };
    const timeout_key timeouts[] = {{"search_timeout", &s->search_timeout}, {"update_timeout", &s->update_timeout}};
    for (const timeout_key& t : timeouts) {
        if (bad != nullptr) break;
        const char* v = value_of(section, t.key);
        if (v == nullptr) continue;
        if (!decimal(v, strlen(v), STRM_LDAP_TIMEOUT_MAX, &number))
            bad = t.key;
        else if (number != 0)
            *t.field = number;
    }
    if (bad == nullptr) {
        const char* v = value_of(section, "force_register");
        // A word that is not recognised as yes turns the option off and is not reported as a bad
        // value.
        s->force_register = v != nullptr && i_cs_YesNoWord(v, strlen(v)) == 1;
    }
    if (bad != nullptr) {
        strm_ldap_settings_clear(s);
        // The name points to a string literal, so the caller must not free it. It is set only for
        // bad_value; the other results leave *bad_key untouched.
        if (bad_key != nullptr) *bad_key = bad;
        return strm_ldap_setting_result::bad_value;
    }
    return strm_ldap_setting_result::ok;
}
