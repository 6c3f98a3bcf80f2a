// Command line, settings file, reply script and link options (see
// engine_options.h).
#include "outside/engine/engine_conn_info.h"
#include "outside/engine/engine_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "outside/engine/engine_fixed_texts.h"
#include "outside/engine/engine_items.h"
#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_catalog_objects.h"
#include "outside/engine/engine_property.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"

namespace {

// Turns the engine's command line, settings files, reply scripts and link lists into an
// a_engine_config. engine_parse_args walks the arguments and hands larger pieces on: a link list
// to engine_parse_links, a settings file to engine_read_settings, a script to engine_read_script.
// Settings from a file and from single switches meet in engine_setting, which picks the handler by
// the key and falls back to engine_reply_setting. Both file readers go through for_each_line,
// which cuts the text in place. Values are written to the configuration as they are read, so a
// later one replaces an earlier one in the same field, and a failure leaves the earlier ones set.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A copy of text without its surrounding blanks, cut to size - 1 bytes;
// false when it did not fit.
bool trimmed(const char* text, size_t n, char* out, size_t size) {
    while (n > 0 && is_blank(*text)) ++text, --n;
    while (n > 0 && is_blank(text[n - 1])) --n;
    // The longest text that fits is size - 1 bytes, since the terminator needs the last one. On
    // failure out is left unwritten, so callers must test the result before they read it.
    if (n >= size) return false;
    memcpy(out, text, n);
    out[n] = '\0';
    return true;
}

}  // namespace

// Reads a whole text as one number: blanks around it, a minus sign, and decimal or 0x digits.
// "-0x10" gives -16; "12 3" and "12k" fail because something other than blanks follows the digits.
// *out is written only on success, so a caller's default survives a bad text.
bool engine_parse_int(const char* text, int64_t min, int64_t max, int64_t* out) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    bool negative = false;
    if (*p == '-') negative = true, ++p;
    int radix = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) radix = 16, p += 2;
    if (*p == '\0') return false;
    uint64_t value = 0;
    for (; *p != '\0' && !is_blank(*p); ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (radix == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (radix == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return false;
        // Tested before the multiplication, which would otherwise wrap: a value near INT64_MAX
        // times 16 no longer fits 64 bits and could come out small enough to pass the next test.
        if (value > (UINT64_MAX - (uint64_t)d) / (uint64_t)radix) return false;
        value = value * (uint64_t)radix + (uint64_t)d;
        // Keeping the magnitude within INT64_MAX makes both casts below exact and the negation
        // free of overflow.
        if (value > (uint64_t)INT64_MAX) return false;
    }
    while (is_blank(*p)) ++p;
    if (*p != '\0') return false;
    const int64_t v = negative ? -(int64_t)value : (int64_t)value;
    if (v < min || v > max) return false;
    *out = v;
    return true;
}

namespace {

bool parse_int(const char* text, int64_t min, int64_t max, int64_t* out) {
    return engine_parse_int(text, min, max, out);
}

// Accepts the words below in any letter case, with blanks around them. A word of 16 bytes or more
// fails at the copy, and *out keeps its value unless a word matched.
bool parse_bool(const char* text, bool* out) {
    static const char* const on[] = {"on", "yes", "1", "true"};
    static const char* const off[] = {"off", "no", "0", "false"};
    char word[16];
    if (!trimmed(text, strlen(text), word, sizeof word)) return false;
    for (const char* w : on) {
        if (ut_stricmp(word, w) == 0) {
            *out = true;
            return true;
        }
    }
    for (const char* w : off) {
        if (ut_stricmp(word, w) == 0) {
            *out = false;
            return true;
        }
    }
    return false;
}

// The position in names is the number returned, so the order of the names has to follow the kStage
// constants. The text is compared untrimmed; -zr-delay trims its part before calling.
int parse_stage(const char* text) {
    static const char* const names[kStageCount] = {"accept", "verify", "appconnect", "data",
                                                   "location"};
    for (int i = 0; i < kStageCount; ++i)
        if (ut_stricmp(text, names[i]) == 0) return i;
    return kStageNone;
}

// Only a result of 1 counts as a full copy; the callers that test it refuse the argument
// otherwise. Those that ignore the result have checked the length first.
bool copy_text(const char* text, char* out, size_t size) {
    return ut_str_copy(out, size, text, nullptr, nullptr) == 1;
}

// The whole file, NUL-terminated, in out.
bool read_whole(const char* path, c_engine_buf* out) {
    const int fd = ut_open(path, O_RDONLY, 0);
    if (fd < 0) return false;
    uint8_t chunk[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = ut_read_all(fd, chunk, sizeof chunk);
        if (n < 0) ok = false;
        if (n <= 0 || !(ok = out->append(chunk, (size_t)n))) break;
        // A read shorter than the buffer is taken as the end of the file, which spares one more
        // read. A file of exactly 8192 bytes needs a second pass that returns 0.
        if ((size_t)n < sizeof chunk) break;
    }
    ut_close(fd);
    // The terminator is what lets for_each_line use string functions on the buffer. It also gives
    // an empty file one byte, so the first test of *p there is valid and no line is reported.
    return ok && out->put_u8(0);
}

// Calls fn on every line of a text file, with its number; stops at a false.
template <typename Fn>
bool for_each_line(const char* path, char* error, size_t error_size, Fn fn) {
    c_engine_buf text;
    if (!read_whole(path, &text)) {
        ut_snprintf(error, error_size, "cannot read %s: %s", path, strerror(errno));
        return false;
    }
    char* p = reinterpret_cast<char*>(text.data());
    // Lines are cut inside the buffer, so fn gets a writable string that lives only until the loop
    // is over. A file that ends in a newline yields no extra empty line, because p then stands on
    // the terminator.
    for (int number = 1; *p != '\0'; ++number) {
        char* end = strchr(p, '\n');
        if (end != nullptr) *end = '\0';
        const size_t n = strlen(p);
        // Drops the carriage return of a CRLF line, which would otherwise stay at the end of a
        // script's text argument.
        if (n > 0 && p[n - 1] == '\r') p[n - 1] = '\0';
        // No message is written here: fn must have filled the error text itself before it returns
        // false.
        if (!fn(p, number)) return false;
        if (end == nullptr) break;
        p = end + 1;
    }
    return true;
}

bool set_name_field(uint8_t field[kAppConnectNameField], const char* value) {
    if (strlen(value) > kAppConnectNameField) return false;
    engine_appconnect_set_name(field, value);
    return true;
}

}  // namespace

// Stores one field of the reply and marks it in `given`, so that a field set to 0 can be told from
// one not set. Keys are compared without regard to case. The numeric table is tried first, then
// the named texts, and the "at" prefix last, so that it cannot take a key handled above it.
bool engine_reply_setting(a_engine_reply_settings* reply, const char* key, const char* value,
                          char* error, size_t error_size) {
    using S = a_engine_reply_settings;
    // One row for each numeric key. The bit serves twice, as the mark in `given` and as the
    // selector of the switch below, and the range keeps the narrowing casts there lossless. A new
    // row needs its own case, or its value ends up in `fill`.
    struct a_numeric {
        const char* key;
        uint32_t bit;
        int64_t min, max;
    };
    static const a_numeric numeric[] = {
        {"size", S::kSize, 0, 0xFFFF},       {"major", S::kMajor, 0, 0xFF},
        {"status", S::kStatus, 0, 0xFF},     {"api", S::kApi, 0, 0xFFFF},
        {"dbversion", S::kDbVersion, 0, 0xFF}, {"dbminor", S::kDbMinor, 0, 0xFF},
        {"liveness", S::kLiveness, -32768, 32767}, {"encryption", S::kEncryption, 0, 0xFFFF},
        {"echo1", S::kEcho1, 0, 0xFFFFFFFF}, {"echo2", S::kEcho2, 0, 0xFFFFFFFF},
        {"minor", S::kMinor, 0, 0xFFFF},     {"maxpacket", S::kMaxPacket, 0, 0xFFFF},
        {"flags", S::kFlags, 0, 0xFFFFFFFF}, {"threshold", S::kThreshold, 0, 0xFFFF},
        {"idle", S::kIdle, 0, 0xFFFF},       {"build", S::kBuild, 0, 0xFFFF},
        {"patch", S::kPatch, 0, 0xFF},       {"length", S::kLength, 0, (int64_t)kAppConnectMaxLength},
        {"lead", S::kLead, 0, 0xFF},         {"fill", 0, 0, 0xFF},
    };
    a_engine_appconnect& v = reply->values;
    for (const a_numeric& n : numeric) {
        if (ut_stricmp(key, n.key) != 0) continue;
        int64_t x = 0;
        if (!parse_int(value, n.min, n.max, &x)) {
            ut_snprintf(error, error_size, "bad value for reply field %s: %s", key, value);
            return false;
        }
        switch (n.bit) {
        case S::kSize: v.size = (uint16_t)x; break;
        case S::kMajor: v.major = (uint8_t)x; break;
        case S::kStatus: v.status = (uint8_t)x; break;
        case S::kApi: v.api = (uint16_t)x; break;
        case S::kDbVersion: v.dbversion = (uint8_t)x; break;
        case S::kDbMinor: v.dbminor = (uint8_t)x; break;
        case S::kLiveness: v.liveness = (int16_t)x; break;
        case S::kEncryption: v.encryption = (uint16_t)x; break;
        case S::kEcho1: v.echo1 = (uint32_t)x; break;
        case S::kEcho2: v.echo2 = (uint32_t)x; break;
        case S::kMinor: v.minor = (uint16_t)x; break;
        case S::kMaxPacket: v.maxpacket = (uint16_t)x; break;
        case S::kFlags: v.flags = (uint32_t)x; break;
        case S::kThreshold: v.threshold = (uint16_t)x; break;
        case S::kIdle: v.idle = (uint16_t)x; break;
        case S::kBuild: v.build = (uint16_t)x; break;
        case S::kPatch: v.patch = (uint8_t)x; break;
        case S::kLength: reply->length = (size_t)x; break;
        case S::kLead: reply->lead = (uint8_t)x; break;
        // Reached by "fill", whose bit is 0. Or-ing that 0 into `given` changes nothing, so a fill
        // byte leaves no mark there.
        default: reply->fill = (uint8_t)x; break;
        }
        reply->given |= n.bit;
        return true;
    }
    if (ut_stricmp(key, "compress") == 0) {
        if (!parse_bool(value, &reply->compress)) {
            ut_snprintf(error, error_size, "bad value for reply field compress: %s", value);
            return false;
        }
        reply->given |= S::kCompress;
        return true;
    }
    if (ut_stricmp(key, "charset") == 0 || ut_stricmp(key, "language") == 0) {
        const bool charset = ut_stricmp(key, "charset") == 0;
        if (!set_name_field(charset ? v.charset : v.language, value)) {
            ut_snprintf(error, error_size, "%s longer than 31 bytes: %s", key, value);
            return false;
        }
        reply->given |= charset ? S::kCharset : S::kLanguage;
        return true;
    }
    if (ut_stricmp(key, "text") == 0) {
        // Cleared first, so a second text replaces the first instead of being added to it.
        // has_text is kept apart from the buffer, which lets an empty text count as given.
        reply->text.clear();
        if (!reply->text.append_text(value)) return false;
        reply->has_text = true;
        return true;
    }
    // The offset is part of the key: "at16" with the bytes 0A 0B patches offset 16.
    // engine_parse_int reads it, so "at0x10" means the same place.
    if (ut_strnicmp(key, "at", 2) == 0) {
        int64_t offset = 0;
        c_engine_buf bytes;
        // The last offset allowed is kAppConnectMaxLength - 1, the final byte of the longest
        // reply. A patch without bytes is refused.
        if (!parse_int(key + 2, 0, (int64_t)kAppConnectMaxLength - 1, &offset) ||
            !engine_parse_hex(value, &bytes) || bytes.empty()) {
            ut_snprintf(error, error_size, "bad patch %s=%s", key, value);
            return false;
        }
        // Patches are kept as records in one buffer: offset and length as two bytes each, high
        // byte first, then the data. The example at offset 16 is stored as 00 10 00 02 0A 0B.
        // Records are appended, so several patches stay in the order they were given.
        return reply->patches.put_u8((uint8_t)(offset >> 8)) && reply->patches.put_u8((uint8_t)offset) &&
               reply->patches.put_u8((uint8_t)(bytes.size() >> 8)) &&
               reply->patches.put_u8((uint8_t)bytes.size()) &&
               reply->patches.append(bytes.data(), bytes.size());
    }
    ut_snprintf(error, error_size, "unknown reply field %s", key);
    return false;
}

// Finds the handler for one key; the first test that matches takes it. The order matters: the
// exact keys and the families with their own key test must come before the general test for a dot,
// and the reply fields come last because they report an unknown key.
bool engine_setting(a_engine_config* cfg, const char* key, const char* value, char* error,
                    size_t error_size) {
    if (ut_strnicmp(key, "user.", 5) == 0) {
        // The password may be empty; the name may not.
        const char* name = key + 5;
        if (name[0] == '\0' || strlen(name) > kUserNameMax || strlen(value) > kUserNameMax) {
            ut_snprintf(error, error_size, "bad user setting %s", key);
            return false;
        }
        // Names and passwords lie in one buffer as pairs of terminated strings: "user.ann" with
        // the value "x" adds "ann", NUL, "x", NUL. Storing both terminators keeps the pairs in
        // step when the password is empty. The comma expression writes the message and still
        // yields false.
        return (cfg->users.append(name, strlen(name) + 1) &&
                cfg->users.append(value, strlen(value) + 1)) ||
               (ut_snprintf(error, error_size, "out of memory"), false);
    }
    if (ut_stricmp(key, "cancel") == 0) {
        static const char* const modes[] = {"ack", "none", "late"};
        for (int i = 0; i < 3; ++i) {
            if (ut_stricmp(value, modes[i]) == 0) {
                // The index is the stored mode: 0 for ack, 1 for none, 2 for late. Reordering the
                // words would change what the configuration means.
                cfg->cancel = i;
                return true;
            }
        }
        ut_snprintf(error, error_size, "bad value for cancel: %s", value);
        return false;
    }
    if (ut_stricmp(key, "cancel.delay") == 0) {
        int64_t ms = 0;
        // Milliseconds, from none up to one hour.
        if (!parse_int(value, 0, 3600000, &ms)) {
            ut_snprintf(error, error_size, "bad value for cancel.delay: %s", value);
            return false;
        }
        cfg->cancel_delay_ms = (uint32_t)ms;
        return true;
    }
    // "builtin.<procedure>=off" (engine_sync_procedures.h) is kept with them.
    if (engine_fixed_text_key(key) || ut_strnicmp(key, "builtin.", 8) == 0 || engine_conn_info_key(key))
        return engine_fixed_text_setting(cfg, key, value, error, error_size);
    if (engine_property_key(key)) return engine_property_setting(cfg, key, value, error, error_size);
    if (engine_catalog_key(key)) return engine_catalog_setting(cfg, key, value, error, error_size);
    if (engine_catalog_objects_key(key)) return engine_catalog_objects_setting(cfg, key, value, error, error_size);
    // Whatever dotted key is left goes to the operation settings. A new family of dotted keys must
    // therefore be tested above this line, or it is never reached.
    if (strchr(key, '.') != nullptr) return engine_op_setting(cfg->ops, key, value, error, error_size);
    return engine_reply_setting(&cfg->reply, key, value, error, error_size);
}

// Reads lines of the form key=value, where blanks around both parts are dropped and empty lines
// are allowed. Reading stops at the first bad line, and the settings of the lines before it stay
// in effect.
bool engine_read_settings(const char* path, a_engine_config* cfg, char* error, size_t error_size) {
    return for_each_line(path, error, error_size, [&](char* line, int number) {
        char* hash = strchr(line, '#');
        // The comment is cut before the line is split, so a value from a file cannot contain '#'.
        // The -zr-reply switch does no such cut and can pass one.
        if (hash != nullptr) *hash = '\0';
        char key[64], value[1024];
        // The first '=' divides the line, so a value may contain further ones: "a=b=c" has the key
        // "a" and the value "b=c".
        const char* eq = strchr(line, '=');
        if (eq == nullptr) {
            // A line without '=' passes only if nothing is left after trimming. One too long for
            // the key buffer is not blank either, so both cases get the same error.
            if (!trimmed(line, strlen(line), key, sizeof key) || key[0] != '\0') {
                ut_snprintf(error, error_size, "%s:%d: no '='", path, number);
                return false;
            }
            return true;
        }
        if (!trimmed(line, (size_t)(eq - line), key, sizeof key) ||
            !trimmed(eq + 1, strlen(eq + 1), value, sizeof value)) {
            ut_snprintf(error, error_size, "%s:%d: line too long", path, number);
            return false;
        }
        // The handler writes to a buffer of its own, because its message is then formatted into
        // `error` behind the path and line number.
        char why[256];
        if (!engine_setting(cfg, key, value, why, sizeof why)) {
            ut_snprintf(error, error_size, "%s:%d: %s", path, number, why);
            return false;
        }
        return true;
    });
}

// Turns each line into one call on the script, in file order. Command words are case-sensitive,
// and '#' starts a comment only as the first character that is not blank, so a text argument may
// contain it. Steps added before a bad line remain in the script.
bool engine_read_script(const char* path, c_engine_reply* script, char* error,
                        size_t error_size) {
    return for_each_line(path, error, error_size, [&](char* line, int number) {
        while (is_blank(*line)) ++line;
        if (*line == '\0' || *line == '#') return true;
        // The command word, then its arguments.
        char* rest = line;
        while (*rest != '\0' && !is_blank(*rest)) ++rest;
        // Ends the command word and moves to its arguments. For a word alone on its line, rest
        // stays on the terminator, so missing arguments read as an empty string and the number
        // parser refuses them.
        if (*rest != '\0') *rest++ = '\0';
        // Returns false so that it can end an expression: "return step || fail(...)" gives true
        // when the step was added and reports the error when it was not.
        auto fail = [&](const char* what) {
            ut_snprintf(error, error_size, "%s:%d: %s", path, number, what);
            return false;
        };
        // The next blank-separated word of the arguments.
        auto word = [&](char** at) {
            // Cuts the word in place and moves *at just past the one blank that ended it; further
            // blanks stay for the next reader. When no word is left it returns an empty string.
            char* p = *at;
            while (is_blank(*p)) ++p;
            char* start = p;
            while (*p != '\0' && !is_blank(*p)) ++p;
            if (*p != '\0') *p++ = '\0';
            *at = p;
            return start;
        };
        int64_t a = 0, b = 0;
        // Both commands take a tag and hex data. They differ only in the last argument of item(),
        // which is true when the command word begins with 'l'.
        if (strcmp(line, "item") == 0 || strcmp(line, "long") == 0) {
            c_engine_buf data;
            if (!parse_int(word(&rest), 0, 255, &a)) return fail("bad tag");
            if (!engine_parse_hex(rest, &data)) return fail("bad hex data");
            return script->item((uint8_t)a, data.data(), data.size(), line[0] == 'l') ||
                   fail("out of memory");
        }
        if (strcmp(line, "text") == 0) {
            if (!parse_int(word(&rest), 0, 255, &a)) return fail("bad tag");
            // The text is everything after the single blank behind the tag, taken as it stands:
            // "text 5  hi" has two blanks there and sends " hi" with one. An empty text is
            // accepted.
            return script->item((uint8_t)a, rest, strlen(rest)) || fail("out of memory");
        }
        if (strcmp(line, "int") == 0) {
            // The range spans both signed and unsigned 32-bit values, so -1 and 4294967295 are
            // both allowed and give the same four bytes after the cast. The || also fixes the
            // order in which the two words are taken from the line.
            if (!parse_int(word(&rest), 0, 255, &a) ||
                !parse_int(word(&rest), INT32_MIN, UINT32_MAX, &b))
                return fail("bad tag or value");
            return script->u32((uint8_t)a, (uint32_t)b) || fail("out of memory");
        }
        if (strcmp(line, "tag") == 0) {
            if (!parse_int(rest, 0, 255, &a)) return fail("bad tag");
            return script->tag((uint8_t)a) || fail("out of memory");
        }
        if (strcmp(line, "raw") == 0) {
            c_engine_buf data;
            if (!engine_parse_hex(rest, &data)) return fail("bad hex data");
            return script->raw(data.data(), data.size()) || fail("out of memory");
        }
        if (strcmp(line, "packet") == 0) {
            c_engine_buf data;
            // Type first, then flags: each call of word() consumes one argument, and || evaluates
            // them from left to right.
            if (!parse_int(word(&rest), 0, 255, &a) || !parse_int(word(&rest), 0, 255, &b))
                return fail("bad type or flags");
            if (!engine_parse_hex(rest, &data)) return fail("bad hex data");
            return script->packet((uint8_t)a, (uint8_t)b, data.data(), data.size()) ||
                   fail("out of memory");
        }
        if (strcmp(line, "stream") == 0) {
            c_engine_buf data;
            if (!engine_parse_hex(rest, &data)) return fail("bad hex data");
            return script->stream(data.data(), data.size()) || fail("out of memory");
        }
        if (strcmp(line, "delay") == 0) {
            if (!parse_int(rest, 0, 3600000, &a)) return fail("bad milliseconds");
            return script->delay((uint32_t)a) || fail("out of memory");
        }
        if (strcmp(line, "send") == 0) return script->send() || fail("out of memory");
        if (strcmp(line, "close") == 0) return script->close() || fail("out of memory");
        return fail("unknown command");
    });
}

// Reads a list such as "tcpip{port=5000-5010;udp=no},shmem", which turns on both links, sets port
// 5000 and turns UDP off. The two link flags are collected locally and stored at the end, so each
// list replaces the one before it and an empty list turns both off. Option values are stored as
// they are met, even if a later part of the list fails.
bool engine_parse_links(const char* text, a_engine_config* cfg, char* error, size_t error_size) {
    bool tcp = false;
    bool shm = false;
    const char* p = text;
    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == '\0') break;
        const size_t name_length = strcspn(p, ",{(");
        char name[32];
        if (!trimmed(p, name_length, name, sizeof name)) {
            ut_snprintf(error, error_size, "link name too long in %s", text);
            return false;
        }
        p += name_length;
        const char* options = nullptr;
        size_t options_length = 0;
        if (*p == '{' || *p == '(') {
            const char close = *p == '{' ? '}' : ')';
            options = p + 1;
            // The block ends at the first closing character of its own kind, so an option value
            // cannot contain that character.
            const char* end = strchr(options, close);
            if (end == nullptr) {
                ut_snprintf(error, error_size, "unclosed option block in %s", text);
                return false;
            }
            options_length = (size_t)(end - options);
            p = end + 1;
        }
        const bool is_tcp = ut_stricmp(name, "tcpip") == 0 || ut_stricmp(name, "tcp") == 0;
        // "all" turns on TCP alone here and leaves shared memory to its own names.
        if (is_tcp || ut_stricmp(name, "all") == 0) tcp = true;
        else if (ut_stricmp(name, "sharedmemory") == 0 || ut_stricmp(name, "shmem") == 0) shm = true;
        else {
            ut_snprintf(error, error_size, "unknown link %s", name);
            return false;
        }
        // Only a block after "tcpip" or "tcp" is read. After another link name it is skipped
        // without a look at its contents.
        if (options != nullptr && is_tcp) {
            // name=value (or name#value) items separated by ";".
            const char* o = options;
            const char* o_end = options + options_length;
            while (o < o_end) {
                // The search is bounded by length because the block is not terminated at its end;
                // strchr would run on into the links behind it.
                const char* item_end = static_cast<const char*>(memchr(o, ';', (size_t)(o_end - o)));
                if (item_end == nullptr) item_end = o_end;
                const char* sep = o;
                while (sep < item_end && *sep != '=' && *sep != '#') ++sep;
                char key[32], value[256];
                // value is filled only when a separator was found. The tests for a missing
                // separator below must therefore stay ahead of the first use of value.
                if (!trimmed(o, (size_t)(sep - o), key, sizeof key) ||
                    (sep < item_end && !trimmed(sep + 1, (size_t)(item_end - sep - 1), value, sizeof value))) {
                    ut_snprintf(error, error_size, "link option too long in %s", text);
                    return false;
                }
                // Advanced before the checks so that each `continue` below goes on to the next
                // item. After the last item this lands one past the closing character, which ends
                // the loop and is still inside the terminated text.
                o = item_end + 1;
                // Empty items, as in "a=1;;b=2" or after a final ';', are passed over.
                if (key[0] == '\0' && sep == item_end) continue;
                if (sep == item_end) {
                    ut_snprintf(error, error_size, "link option without a value: %s", key);
                    return false;
                }
                // Options that are accepted without effect: their values are not examined. A name
                // that is neither here nor handled below is an error.
                static const char* const known[] = {
                    "Host", "IP", "Broadcast", "BCAST", "Timeout", "TO", "DoBroadcast", "DoBroad",
                    "ClientPort", "CPort", "ReceiveBufferSize", "RcvBufSz", "SendBufferSize",
                    "SndBufSz", "TDS", "LocalOnly", "LO", "VerifyServerName", "Verify", "LDAP"};
                if (ut_stricmp(key, "ServerPort") == 0 || ut_stricmp(key, "Port") == 0) {
                    // A list or range: the server listens on its first port.
                    char first[32];
                    // Keeps what stands before the first comma or dash, so "5000-5010" and
                    // "5000,6000" both give 5000.
                    const size_t n = strcspn(value, ",-");
                    int64_t port = 0;
                    if (!trimmed(value, n, first, sizeof first) || !parse_int(first, 0, 65535, &port)) {
                        ut_snprintf(error, error_size, "bad ServerPort %s", value);
                        return false;
                    }
                    cfg->port = (uint16_t)port;
                } else if (ut_stricmp(key, "MyIP") == 0 || ut_stricmp(key, "Me") == 0) {
                    char first[64];
                    const size_t n = strcspn(value, ",");
                    // "none" leaves bind_address as it was. Of a list, only the first address is
                    // looked at.
                    if (!trimmed(value, n, first, sizeof first) || ut_stricmp(first, "none") == 0)
                        continue;
                    unsigned a = 0, b = 0, c = 0, d = 0;
                    char tail = 0;
                    if (sscanf(first, "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 ||
                        b > 255 || c > 255 || d > 255) {
                        ut_snprintf(error, error_size, "bad MyIP %s", first);
                        return false;
                    }
                    ut_snprintf(cfg->bind_address, sizeof cfg->bind_address, "%u.%u.%u.%u", a, b,
                                c, d);
                } else if (ut_stricmp(key, "UseUDP") == 0 || ut_stricmp(key, "UDP") == 0) {
                    bool on = true;
                    if (!parse_bool(value, &on)) {
                        ut_snprintf(error, error_size, "bad UseUDP %s", value);
                        return false;
                    }
                    // The option is positive and the field negative, hence the inversion.
                    // -zr-no-udp sets the same field, so whichever comes later on the command line
                    // decides.
                    cfg->no_udp = !on;
                } else {
                    bool found = false;
                    for (const char* k : known) found = found || ut_stricmp(key, k) == 0;
                    if (!found) {
                        ut_snprintf(error, error_size, "unknown TCP/IP option %s", key);
                        return false;
                    }
                }
            }
        }
        p += strcspn(p, ",");
        if (*p == ',') ++p;
    }
    cfg->tcp = tcp;
    cfg->shm = shm;
    return true;
}

// Takes the arguments from left to right and returns kStartOk, kStartBadCommand or kStartNoName,
// with the message in `error` for the last two. Order has meaning: -n depends on the databases
// seen so far, and a settings file can be overridden by switches after it.
int engine_parse_args(int argc, char** argv, a_engine_config* cfg, char* error,
                      size_t error_size) {
    // The pipe first: a failure further on is reported through it.
    for (int i = 1; i + 1 < argc; ++i) {
        int64_t fd = 0;
        // A value that does not parse is passed over here; the main loop meets the same switch
        // again and reports it.
        if (strcmp(argv[i], "-hn") == 0 && parse_int(argv[i + 1], 0, INT32_MAX, &fd))
            cfg->status_fd = (int)fd;
    }
    bool named = false;
    // The format must contain exactly one %s. Callees that fill `error` themselves are followed by
    // a plain return instead, so that their message is not overwritten.
    auto bad = [&](const char* format, const char* arg) {
        ut_snprintf(error, error_size, format, arg);
        return kStartBadCommand;
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Every switch but the flags takes the next word.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Consumes the next word by moving i. `value` was fetched beforehand and stays valid, but
        // a second call for the same switch would swallow the word after it.
        auto needs_value = [&]() {
            if (value == nullptr) return false;
            ++i;
            return true;
        };
        int64_t n = 0;
        if (arg[0] != '-') {
            if (cfg->databases == kEngineDatabasesMax) return bad("too many databases at %s", arg);
            if (!copy_text(arg, cfg->database_args[cfg->databases].file, kEnginePathMax))
                return bad("database path too long: %s", arg);
            if (cfg->databases == 0 && !named) {
                // The engine names itself after its first database.
                const char* base = strrchr(arg, '/');
                base = base != nullptr ? base + 1 : arg;
                // The name runs to the first dot of the last path component: "/data/sales.v2.db"
                // gives "sales". A file called ".db" gives an empty name, which the test after the
                // loop then catches.
                const size_t len = strcspn(base, ".");
                if (len > kEngineNameMax) return bad("database name too long: %s", arg);
                memcpy(cfg->server_name, base, len);
                cfg->server_name[len] = '\0';
            }
            ++cfg->databases;
            continue;
        }
        if (strcmp(arg, "-ga") == 0) {
            cfg->auto_stop = true;
        } else if (strcmp(arg, "-ha") == 0) {
            // Accepted; the stand-in has nothing to hide.
        } else if (strcmp(arg, "-gp") == 0) {
            // Only the range is checked; a size that is not a power of two passes.
            if (!needs_value() || !parse_int(value, 512, 32768, &n)) return bad("bad %s", arg);
            cfg->page_size = (uint32_t)n;
        } else if (strcmp(arg, "-c") == 0) {
            // The cache size: accepted and not used.
            if (!needs_value()) return bad("%s needs a size", arg);
        } else if (strcmp(arg, "-n") == 0) {
            // A switch where the name should be means the name is missing.
            if (value == nullptr || value[0] == '-') return bad("%s needs a name", arg);
            (void)needs_value();
            // The length is checked here, which is why the results of the copies below are not
            // tested.
            if (strlen(value) > kEngineNameMax || value[0] == '\0')
                return bad("bad server name: %s", value);
            // Before the databases it names the server; after one, that
            // database.
            if (cfg->databases == 0) {
                copy_text(value, cfg->server_name, sizeof cfg->server_name);
                named = true;
            } else {
                // The count was raised when the file was read, so the latest database is at
                // databases - 1. A second -n after the same file replaces its name.
                copy_text(value, cfg->database_args[cfg->databases - 1].name, kEngineNameMax + 1);
            }
        } else if (strcmp(arg, "-x") == 0) {
            if (!needs_value()) return bad("%s needs a link list", arg);
            if (!engine_parse_links(value, cfg, error, error_size)) return kStartBadCommand;
        } else if (strcmp(arg, "-hn") == 0) {
            // The descriptor was stored by the first pass; here the value is only checked and
            // stepped over.
            if (!needs_value() || !parse_int(value, 0, INT32_MAX, &n)) return bad("bad %s", arg);
        } else if (strcmp(arg, "-ek") == 0) {
            if (!needs_value()) return bad("%s needs a key", arg);
            if (!copy_text(value, cfg->txlog.key, sizeof cfg->txlog.key)) return bad("%s: key too long", arg);
        } else if (strcmp(arg, "-zr-port") == 0) {
            if (!needs_value() || !parse_int(value, 0, 65535, &n)) return bad("bad %s", arg);
            // The same field as the ServerPort link option, so the later of the two wins.
            cfg->port = (uint16_t)n;
        } else if (strcmp(arg, "-zr-port-file") == 0) {
            if (!needs_value() || !copy_text(value, cfg->port_file, sizeof cfg->port_file))
                return bad("bad %s", arg);
        } else if (strcmp(arg, "-zr-item-log") == 0) {
            if (!needs_value() || !copy_text(value, cfg->item_log, sizeof cfg->item_log))
                return bad("bad %s", arg);
        } else if (strcmp(arg, "-zr-settings") == 0) {
            if (!needs_value()) return bad("%s needs a file", arg);
            if (!engine_read_settings(value, cfg, error, error_size)) return kStartBadCommand;
        } else if (strcmp(arg, "-zr-reply") == 0) {
            if (!needs_value()) return bad("%s needs key=value", arg);
            const char* eq = strchr(value, '=');
            char key[64];
            if (eq == nullptr || !trimmed(value, (size_t)(eq - value), key, sizeof key))
                return bad("bad -zr-reply %s", value);
            // Takes any key that engine_setting knows, not just reply fields. The value goes on
            // exactly as given, without the trimming done for a settings file.
            if (!engine_setting(cfg, key, eq + 1, error, error_size)) return kStartBadCommand;
        } else if (strcmp(arg, "-zr-reply-text") == 0) {
            if (!needs_value()) return bad("%s needs a text", arg);
            if (!engine_reply_setting(&cfg->reply, "text", value, error, error_size))
                return kStartBadCommand;
        } else if (strcmp(arg, "-zr-create") == 0) {
            cfg->create_databases = true;
        } else if (strcmp(arg, "-zr-foreign-keys") == 0) {
            cfg->foreign_keys = true;
        } else if (strcmp(arg, "-zr-narrow-times") == 0) {
            cfg->narrow_times = true;
        } else if (strcmp(arg, "-zr-create-only") == 0) {
            // Creating only makes sense with creation allowed, so this switch implies -zr-create.
            cfg->create_databases = true;
            cfg->create_only = true;
        } else if (strcmp(arg, "-zr-file-dir") == 0) {
            if (!needs_value() || !copy_text(value, cfg->file_dir, sizeof cfg->file_dir))
                return bad("bad %s", arg);
        } else if (strcmp(arg, "-zr-cancel") == 0) {
            if (!needs_value()) return bad("%s needs ack, none or late", arg);
            if (!engine_setting(cfg, "cancel", value, error, error_size)) return kStartBadCommand;
        } else if (strcmp(arg, "-zr-script") == 0) {
            if (!needs_value()) return bad("%s needs a file", arg);
            if (!engine_read_script(value, &cfg->script, error, error_size)) return kStartBadCommand;
            cfg->has_script = true;
        } else if (strcmp(arg, "-zr-close-after-bytes") == 0) {
            if (!needs_value() || !parse_int(value, 0, INT64_MAX, &n)) return bad("bad %s", arg);
            cfg->close_after_bytes = n;
        } else if (strcmp(arg, "-zr-close-after-bytes-file") == 0) {
            if (!needs_value() || !copy_text(value, cfg->close_after_bytes_file, sizeof cfg->close_after_bytes_file))
                return bad("bad %s", arg);
        } else if (strcmp(arg, "-zr-stop-reading") == 0) {
            if (!needs_value()) return bad("%s needs a stage", arg);
            const int stage = parse_stage(value);
            // Stops at the appconnect stage; "data" and "location" are valid names but are refused
            // here.
            if (stage < kStageAccept || stage > kStageAppConnect) return bad("bad stage %s", value);
            cfg->stop_reading = stage;
        } else if (strcmp(arg, "-zr-delay") == 0) {
            if (!needs_value()) return bad("%s needs stage=ms", arg);
            const char* eq = strchr(value, '=');
            char stage_name[32];
            if (eq == nullptr || !trimmed(value, (size_t)(eq - value), stage_name, sizeof stage_name))
                return bad("bad -zr-delay %s", value);
            const int stage = parse_stage(stage_name);
            // The stage is checked before it is used as an index, and "accept" is refused.
            // "verify=250" stores 250 in delay_ms[1].
            if (stage <= kStageAccept || !parse_int(eq + 1, 0, 3600000, &n))
                return bad("bad -zr-delay %s", value);
            cfg->delay_ms[stage] = (uint32_t)n;
        } else if (strcmp(arg, "-zr-fetch-fault") == 0) {
            if (!needs_value()) return bad("%s needs a fault", arg);
            if (!engine_fetch_fault(&cfg->fetch, value, error, error_size)) return kStartBadCommand;
        } else if (strcmp(arg, "-zr-wrong-name") == 0) {
            if (!needs_value() || strlen(value) > kEngineNameMax) return bad("bad %s", arg);
            copy_text(value, cfg->wrong_name, sizeof cfg->wrong_name);
            // The flag is separate from the text because an empty name is accepted and still
            // counts as given.
            cfg->has_wrong_name = true;
        } else if (strcmp(arg, "-zr-truncate-datagram") == 0) {
            if (!needs_value() || !parse_int(value, 0, 65535, &n)) return bad("bad %s", arg);
            cfg->truncate_datagram = n;
        } else if (strcmp(arg, "-zr-no-udp") == 0) {
            cfg->no_udp = true;
        } else if (strcmp(arg, "-zr-location-address") == 0) {
            if (!needs_value() || strlen(value) > kEngineNameMax) return bad("bad %s", arg);
            copy_text(ut_stricmp(value, "none") == 0 ? "" : value, cfg->location_address,
                      sizeof cfg->location_address);
        } else if (strcmp(arg, "-zr-start-status") == 0) {
            if (!needs_value() || !parse_int(value, -32768, 32767, &n)) return bad("bad %s", arg);
            // Every value in the range is a legitimate status, 0 included, so a flag has to say
            // whether one was given.
            cfg->has_start_status = true;
            cfg->start_status = (int16_t)n;
        } else if (strcmp(arg, "-zr-liveness-send") == 0) {
            if (!needs_value() || !parse_int(value, 1, 3600000, &n)) return bad("bad %s", arg);
            cfg->liveness_send_ms = (uint32_t)n;
        } else if (strcmp(arg, "-zr-parent-pid") == 0) {
            if (!needs_value() || !parse_int(value, 1, INT32_MAX, &n)) return bad("bad %s", arg);
            cfg->parent_pid = (pid_t)n;
        } else if (strcmp(arg, "-zr-shm-layout") == 0) {
            if (!needs_value() || !parse_int(value, 0, 1, &n)) return bad("bad %s", arg);
            // Stored as a bit mask with a single bit: layout 0 gives 1, layout 1 gives 2.
            cfg->shm_layouts = 1u << n;
        } else if (strncmp(arg, "-zr-tls-", 8) == 0) {
            // The callee sees the value before it is consumed, and it is null when the switch is
            // the last word. Any result but 1 ends the parse; on 1 the value word is stepped over.
            if (engine_tls_option(arg, value, &cfg->tls, error, error_size) != 1) return kStartBadCommand;
            (void)needs_value();
        } else if (strcmp(arg, "-zr-lifetime") == 0) {
            if (!needs_value() || !parse_int(value, 1, 86400, &n)) return bad("bad %s", arg);
            cfg->lifetime_s = (uint32_t)n;
        } else if (const int taken = engine_txlog_option(arg, value, &cfg->txlog, error, error_size)) {
            if (taken < 0) return kStartBadCommand;
            if (taken == 2) (void)needs_value();
        } else if (strcmp(arg, "-zr-answers") == 0) {
            if (!needs_value()) return bad("%s needs a file", arg);
            if (!cfg->statement_answers.read(value, error, error_size)) return kStartBadCommand;
        } else if (const int backup = engine_backup_option(arg, value, &cfg->backup, error, error_size)) {
            if (backup < 0) return kStartBadCommand;
            (void)needs_value();
        } else {
            return bad("unknown option %s", arg);
        }
    }
    // Tested after the loop because either source of the name, -n or the first database, may stand
    // anywhere on the command line.
    if (cfg->server_name[0] == '\0') {
        ut_snprintf(error, error_size, "neither a server name (-n) nor a database file given");
        return kStartNoName;
    }
    return kStartOk;
}
