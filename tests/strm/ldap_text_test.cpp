// The server directory's texts without a directory: names escaped into DNs
// and filters (every character a DN or filter gives meaning to, and buffers
// too small for the escaped form), address and time-stamp values as a
// damaged or hostile entry could hold them, the age of an entry across time
// zones, and the values of the settings file's section.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "strm/strm_ldap_text.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_util.h"
#include "utils/ut_cfg.h"

namespace {

// Each name goes through both escapers, since the two syntaxes differ. A DN puts a backslash
// before a special character, while a filter writes it as a backslash and two hex digits. A comma
// is therefore changed only for DNs, a star only for filters, and a backslash becomes two
// backslashes in one and \5c in the other.
TEST(LdapText, EscapesNamesForDnsAndFilters) {
    struct Case {
        const char* name;
        const char* dn;
        const char* filter;
    };
    // Position matters for DNs: # is escaped at the start but not at the end, and a space at
    // either edge but not inside. The tab is the one character here that takes the hex form \09 in
    // both syntaxes.
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"a,b", "a\\,b", "a,b"},
        {"x=y", "x\\=y", "x=y"},
        {"p+q", "p\\+q", "p+q"},
        {"back\\slash", "back\\\\slash", "back\\5cslash"},
        {"star*", "star*", "star\\2a"},
        {"(paren)", "(paren)", "\\28paren\\29"},
        {"semi;colon", "semi\\;colon", "semi;colon"},
        {"q\"<a>", "q\\\"\\<a\\>", "q\"<a>"},
        {"#lead", "\\#lead", "#lead"},
        {"mid#", "mid#", "mid#"},
        {" edge ", "\\ edge\\ ", " edge "},
        {"in side", "in side", "in side"},
        {"tab\there", "tab\\09here", "tab\\09here"},
        {"*", "*", "\\2a"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        char out[128];
        ASSERT_TRUE(strm_ldap_escape_dn_value(c.name, out, sizeof out)) << c.name;
        EXPECT_STREQ(out, c.dn) << c.name;
        ASSERT_TRUE(strm_ldap_escape_filter_value(c.name, out, sizeof out)) << c.name;
        EXPECT_STREQ(out, c.filter) << c.name;
    }
    // Too small for the escaped form: refused whole, the buffer holds an
    // empty text, and nothing is written past its end.
    char small[8];
    // The fill leaves no zero byte in the buffer, so an empty text afterwards can only come from
    // the refusing call. "abc,def" grows to 8 characters, which with the terminator needs 9 bytes
    // where there are 8.
    memset(small, 'X', sizeof small);
    EXPECT_FALSE(strm_ldap_escape_dn_value("abc,def", small, 8));
    EXPECT_STREQ(small, "");
    memset(small, 'X', sizeof small);
    // Each parenthesis becomes three characters, so three of them need 10 bytes with the
    // terminator. Two need 7 and are accepted below.
    EXPECT_FALSE(strm_ldap_escape_filter_value("(((", small, 8));
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(strm_ldap_escape_filter_value("((", small, 8));  // exactly fits with its terminator
    EXPECT_STREQ(small, "\\28\\28");
    // With size 0 there is no room even for a terminator, so the call must refuse without storing
    // the empty text it leaves in the other refusals.
    EXPECT_FALSE(strm_ldap_escape_dn_value("a", small, 0));
}

TEST(LdapText, AddressValues) {
    struct Case {
        std::string value;
        bool ok;
        // Null where the host text is not compared, as for the host of the greatest length, which
        // is only checked against the limit.
        const char* host;
        uint16_t port;
    };
    // A port must lie between 1 and 65535 and consist of digits alone. Leaving out the colon
    // selects the default port, but a colon with nothing after it is refused. 99999999999 does not
    // fit 32 bits, so it would catch a sum that wraps round to a valid port.
    const Case cases[] = {
        {"10.1.2.3:2639", true, "10.1.2.3", 2639},
        {"db.example:1", true, "db.example", 1},
        {"10.1.2.3", true, "10.1.2.3", STRM_LDAP_DEFAULT_SERVER_PORT},
        {"h:65535", true, "h", 65535},
        {std::string(STRM_LDAP_HOST_MAX, 'h') + ":9", true, nullptr, 9},
        {std::string(STRM_LDAP_HOST_MAX + 1, 'h'), false, nullptr, 0},
        {std::string(4096, 'h') + ":1", false, nullptr, 0},
        {"h:65536", false, nullptr, 0},
        {"h:0", false, nullptr, 0},
        {"h:", false, nullptr, 0},
        {"h:12x", false, nullptr, 0},
        {"h:-1", false, nullptr, 0},
        {"h:1:2", false, nullptr, 0},
        {"h:99999999999", false, nullptr, 0},
        {":2638", false, nullptr, 0},
        {"", false, nullptr, 0},
        {"two words:1", false, nullptr, 0},
        {"ctl\x01:1", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        a_ldap_address a{};
        EXPECT_EQ(strm_ldap_parse_address(c.value.data(), c.value.size(), STRM_LDAP_DEFAULT_SERVER_PORT, &a), c.ok)
            << c.value;
        if (!c.ok) continue;
        EXPECT_EQ(a.port, c.port) << c.value;
        if (c.host != nullptr) {
            EXPECT_STREQ(a.host, c.host);
        }
        EXPECT_LE(strlen(a.host), STRM_LDAP_HOST_MAX);
    }
    // Only the given length is read: a value without a terminator.
    const char unterminated[4] = {'h', ':', '4', '2'};
    a_ldap_address a{};
    ASSERT_TRUE(strm_ldap_parse_address(unterminated, sizeof unterminated, 1, &a));
    EXPECT_EQ(a.port, 42);
}

// Builds an expected stamp from calendar values as people write them. The record counts months
// from 0, so December goes in as 11.
ut_dt_stamp stamp_of(int year, int month, int day, int hour, int minute, int second) {
    ut_dt_record r;
    r.year = (uint16_t)year;
    r.month = (uint8_t)(month - 1);
    r.day = (uint8_t)day;
    r.hour = (uint8_t)hour;
    r.minute = (uint8_t)minute;
    r.second = (uint8_t)second;
    ut_dt_stamp s;
    ut_dt_stamp_from_record(&r, &s);
    return s;
}

// Times in different notations must come out as the same UTC stamp. The stamp keeps whole minutes
// in one field and the rest of the minute in microseconds, which is why both are compared.
TEST(LdapText, GeneralizedTimes) {
    struct Case {
        const char* text;
        bool ok;
        ut_dt_stamp utc;
    };
    const ut_dt_stamp noon = stamp_of(2026, 12, 12, 12, 0, 0);
    // Minutes and seconds left out count as 0, and half a second is 500000 microseconds. An offset
    // is subtracted to reach UTC: 13:00 at +0100 is 12:00, and 00:30 on the 13th at +1230 is noon
    // on the 12th, so the date has to move as well.
    const Case cases[] = {
        {"20261212120000Z", true, noon},
        {"202612121200Z", true, noon},
        {"2026121212Z", true, noon},
        {"20261212120000.5Z", true, {noon.minute, 500000}},
        {"20261212130000+0100", true, noon},
        {"20261212070000-0500", true, noon},
        {"20261212133000+0130", true, noon},
        {"20261213003000+1230", true, noon},
        {"20261212120000", false, {}},   // no zone
        {"20261312120000Z", false, {}},  // month 13
        {"20260230120000Z", false, {}},  // 30 February
        {"20261212250000Z", false, {}},
        {"20261212120000+2400", false, {}},
        {"20261212120000Zjunk", false, {}},
        {"2026121212000.Z", false, {}},
        {"20261212120000.Z", false, {}},
        {"", false, {}},
        {"2026", false, {}},
    };
    for (const Case& c : cases) {
        ut_dt_stamp s{};
        EXPECT_EQ(strm_ldap_parse_time(c.text, strlen(c.text), &s), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(s.minute, c.utc.minute) << c.text;
        EXPECT_EQ(s.microseconds, c.utc.microseconds) << c.text;
    }
    // Only the given length is read.
    ut_dt_stamp s{};
    // The first 15 characters are the 14 digits and the Z. Were the rest read too, the value would
    // be refused like the one ending in junk.
    EXPECT_TRUE(strm_ldap_parse_time("20261212120000Z trailing", 15, &s));
}

TEST(LdapText, EntryAgeIsJudgedInUtcWhateverTheLocalZone) {
    // 12 December 2026 12:00:00 UTC.
    const int64_t instant = 1797076800;
    testing_util::FixedClock clock(instant);
    const ut_dt_stamp written = stamp_of(2026, 12, 12, 11, 55, 0);  // five minutes before
    // In POSIX TZ strings the sign is reversed: XST-9 is nine hours ahead of UTC and YST+7 seven
    // hours behind. A local time taken for UTC would shift the age by hours.
    for (const char* zone : {"UTC0", "XST-9", "YST+7", "ZST-5:30"}) {
        testing_util::ScopedEnv tz("TZ", zone);
        // The C library may keep the zone it read earlier, so it is told to read TZ again after
        // each change.
        tzset();
        ut_dt_stamp now;
        strm_ldap_now_utc(&now);
        EXPECT_EQ(now.minute, stamp_of(2026, 12, 12, 12, 0, 0).minute) << zone;
        // The entry is 5 minutes, or 300 seconds, old. Limits of 600 and 300 leave it fresh, as
        // the age must exceed the limit, and 240 makes it stale.
        EXPECT_FALSE(strm_ldap_is_stale(&written, &now, 600)) << zone;
        EXPECT_FALSE(strm_ldap_is_stale(&written, &now, 300)) << zone;  // exactly the age: not older
        EXPECT_TRUE(strm_ldap_is_stale(&written, &now, 240)) << zone;
        // The age is taken in whole minutes: 359 seconds is 5 minutes.
        EXPECT_FALSE(strm_ldap_is_stale(&written, &now, 359)) << zone;
    }
    // The last ScopedEnv has ended with the loop, so the library reads TZ once more and does not
    // carry the last test zone into later tests.
    tzset();
}

// The settings of a section written as key=value lines.
struct SectionCase {
    const char* lines;
    strm_ldap_setting_result result;
    const char* bad_key;
};

// Builds a section the caller must delete. Each line is split at its first equals sign, so
// basedn=dc=x gives the key basedn and the value dc=x. A line without an equals sign sets nothing,
// and an empty value is still set.
c_cfg_section* section_of(const char* lines) {
    c_cfg_section* s = new c_cfg_section("LDAP");
    std::string text = lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) s->setValue(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
        at = end + 1;
    }
    return s;
}

TEST(LdapText, SettingsValues) {
    using R = strm_ldap_setting_result;
    // One character over the limit. The string needs a name of its own because the case below
    // keeps only a pointer into it.
    const std::string long_dn = "basedn=" + std::string(STRM_LDAP_SETTING_MAX + 1, 'd');
    const SectionCase cases[] = {
        {"server=h\nport=1389\nsearch_timeout=5\nupdate_timeout=7", R::ok, nullptr},
        {"port=abc", R::bad_value, "port"},
        {"port=65536", R::bad_value, "port"},
        {"port=-1", R::bad_value, "port"},
        {"port= 12", R::bad_value, "port"},
        {"search_timeout=1e3", R::bad_value, "search_timeout"},
        {"search_timeout=99999999999", R::bad_value, "search_timeout"},
        {"update_timeout=31536001", R::bad_value, "update_timeout"},
        {long_dn.c_str(), R::bad_value, "basedn"},
    };
    for (const SectionCase& c : cases) {
        c_cfg_section* section = section_of(c.lines);
        a_ldap_settings s;
        // Starts as null, so a refused read has to name the key itself for the check below to
        // pass.
        const char* bad = nullptr;
        EXPECT_EQ(strm_ldap_read_settings(section, &s, &bad), c.result) << c.lines;
        if (c.bad_key != nullptr) {
            ASSERT_NE(bad, nullptr) << c.lines;
            EXPECT_STREQ(bad, c.bad_key);
            // Nothing half read is left behind.
            EXPECT_EQ(s.server, nullptr);
            EXPECT_EQ(s.basedn, nullptr);
        }
        strm_ldap_settings_clear(&s);
        delete section;
    }

    // The values taken, and the defaults of what is absent, empty or 0.
    c_cfg_section* section = section_of("server=h\nport=1389\nsearch_timeout=5\nupdate_timeout=7\nbasedn=dc=x");
    a_ldap_settings s;
    ASSERT_EQ(strm_ldap_read_settings(section, &s, nullptr), R::ok);
    EXPECT_STREQ(s.server, "h");
    EXPECT_EQ(s.port, 1389);
    EXPECT_EQ(s.search_timeout, 5u);
    EXPECT_EQ(s.update_timeout, 7u);
    EXPECT_STREQ(s.basedn, "dc=x");
    delete section;
    // The same settings object is read into again while it holds the earlier values, so server
    // must go from "h" to null and the port from 1389 to its default. A number of 0 selects the
    // default, and an empty text counts as absent.
    section = section_of("port=0\nsearch_timeout=0\nserver=\nauthdn=");
    ASSERT_EQ(strm_ldap_read_settings(section, &s, nullptr), R::ok);
    EXPECT_EQ(s.port, 389);
    EXPECT_EQ(s.search_timeout, 600u);
    EXPECT_EQ(s.update_timeout, 120u);
    EXPECT_EQ(s.server, nullptr);
    EXPECT_EQ(s.authdn, nullptr);
    strm_ldap_settings_clear(&s);
    delete section;
}

// Letter case does not matter, but the whole value must be one of the accepted words: "Y" and "yes
// please" both mean off. An unknown word is not an error, unlike a malformed number, so the read
// still returns ok.
TEST(LdapText, ForceRegisterWords) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"ON", true}, {"1", true}, {"yes", true}, {"True", true}, {"Y", false},
                 {"no", false}, {"0", false}, {"", false},    {"yes please", false}};
    for (const auto& c : cases) {
        c_cfg_section* section = section_of((std::string("force_register=") + c.value).c_str());
        a_ldap_settings s;
        ASSERT_EQ(strm_ldap_read_settings(section, &s, nullptr), strm_ldap_setting_result::ok);
        EXPECT_EQ(s.force_register, c.on) << c.value;
        strm_ldap_settings_clear(&s);
        delete section;
    }
}

}  // namespace
