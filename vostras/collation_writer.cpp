// The writers of collation text (collation_file.h): the definition file's
// header line, sort order, encodings and properties, each in the form the
// parser (collation_parse.cpp) reads back to the same tables, and the SQL
// script that installs a collation.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "utils/ut_message_ids.h"
#include "vostras/collation_file.h"
#include "vostras/collations.h"
#include "vostras/error_trap.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"

namespace {

// Each public function wraps the caller's output in its own Writer, sends its text through it and
// returns finish(), so false means a write or the final flush of that call failed. A Writer goes
// quiet at its first failure, which lets the functions write on without testing each step. The
// definition file's parts are drawn from byte tables indexed by character: positions and case maps
// from the order value, lengths and properties from the class table. The script functions build
// SQL inserts from the same value, with names and labels going out as escaped literals.
constexpr size_t kErrorTextSize = 256;
// The low two bits of a class byte, 0 to 3: WriteEncodings writes that many full byte ranges after
// the lead byte's own set.
constexpr uint8_t kLengthBits = 0x03;

// Writes to the output until the first failure, which is reported once and
// raises the trap when there is one.
class Writer {
public:
    // Keeps a reference, so the CollationOutput must outlive the writer.
    explicit Writer(const CollationOutput& out) : out_(out) {}

    void put(const char* text) {
        if (ok_ && fputs(text, out_.file) == EOF) fail();
    }
    void put_char(char c) {
        if (ok_ && fputc(c, out_.file) == EOF) fail();
    }
    void put_bytes(const char* bytes, size_t length) {
        if (ok_ && length > 0 && fwrite(bytes, 1, length, out_.file) != length) fail();
    }
    // The text as a literal in single quotes, a quote doubled, a backslash
    // and any control byte escaped.
    void put_literal(const char* text) {
        // Null text becomes the empty literal ''.
        const char* t = text != nullptr ? text : "";
        // The escaped pieces come back through output() to put_bytes, so a failure in mid-literal
        // silences the rest like any other.
        WriteEscapedLiteral(t, strlen(t), "'", '\\', 1, 1, &Writer::output, this);
    }
    // The written length (0 after a failure).
    int print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok_) return 0;
        va_list args;
        va_start(args, format);
        const int n = vfprintf(out_.file, format, args);
        va_end(args);
        if (n < 0) fail();
        return n < 0 ? 0 : n;
    }
    // What stdio still holds goes out now, so a failure is this writer's.
    [[nodiscard]] bool finish() {
        // A full disk may show only when the buffer is flushed, so this must be the last call,
        // after all the text.
        if (ok_ && fflush(out_.file) != 0) fail();
        return ok_;
    }

private:
    static void output(const char* bytes, size_t length, void* context) {
        static_cast<Writer*>(context)->put_bytes(bytes, length);
    }

    void fail() {
        // Saved first, since the calls below may change errno before the reason is looked up.
        const int error = errno;
        // Cleared before the report and the trap, so the writer is already silent whatever those
        // calls do.
        ok_ = false;
        char reason[kErrorTextSize];
        ToolPrintMessage(out_.error_callback, TOOL_MSG_COLLATION_WRITE_FAILED, out_.file_name,
                         ToolErrnoText(error, reason, sizeof reason));
        if (IsErrorTrapActive()) RaiseErrorTrap(1);
    }

    const CollationOutput& out_;
    bool ok_ = true;
};

// A character as the parser reads it back: the separators and the quote in
// quotes, control bytes (and, when asked, every byte from 128) in hex.
void put_token(Writer& w, uint8_t b, unsigned flags) {
    // Tested before the hex case: a comma becomes ',' in quotes, which keeps it apart from the
    // bare comma that separates characters.
    if (b == ' ' || b == '\'' || b == ',' || b == ':' || b == '\\') {
        w.print("'%c'", b);
    } else if (b < 0x20 || b == 0x7F || b == 0xFF || ((flags & COLLATION_WRITE_HIGH_AS_HEX) && b >= 0x80)) {
        w.print("\\x%02X", b);
    } else {
        w.put_char(static_cast<char>(b));
    }
}

// The bytes whose class has the bits as runs: \xhh or \xhh-\xhh, parted
// by ",".
void put_ranges(Writer& w, const uint8_t* classes, uint8_t mask, uint8_t value) {
    // If just 0x30 to 0x39 and 0x41 match, the text is \x30-\x39,\x41. With no match nothing is
    // written. The value is compared under the mask instead of testing for nonzero, so a value of
    // 0 can be searched for too.
    const char* separator = "";
    for (int b = 0; b < 256;) {
        if ((classes[b] & mask) != value) {
            ++b;
            continue;
        }
        int last = b;
        while (last + 1 < 256 && (classes[last + 1] & mask) == value) ++last;
        if (last == b) {
            w.print("%s\\x%02x", separator, b);
        } else {
            w.print("%s\\x%02x-\\x%02x", separator, b, last);
        }
        separator = ",";
        b = last + 1;
    }
}

const char* text_or(const char* text, const char* otherwise) { return text != nullptr ? text : otherwise; }

}  // namespace

bool WriteCollationHeader(const CollationOutput& out, const char* label, const char* name,
                          const CollationMapping* mapping) {
    static const char kFormat[] = "Collation %s (%s) (%s) (%s) (%s) (%s)";
    const char* cs = mapping != nullptr ? mapping->cs_label : nullptr;
    const char* so_case = mapping != nullptr ? mapping->so_case_label : nullptr;
    const char* so_caseless = mapping != nullptr ? mapping->so_caseless_label : nullptr;
    const char* jdk = mapping != nullptr ? mapping->jdk_label : nullptr;
    Writer w(out);
    const int length = w.print(kFormat, text_or(label, ""), text_or(name, ""), text_or(cs, "NULL"),
                               text_or(so_case, "NULL"), text_or(so_caseless, "NULL"), text_or(jdk, "NULL"));
    // The % takes the first column and the loop starts at 1, so the rule is as wide as the header:
    // 40 bytes give % and 39 signs. After a failed print the length is 0 and the loop does not
    // run.
    w.put("\n%");
    for (int i = 1; i < length; ++i) w.put_char('=');
    w.put("\n");
    return w.finish();
}

bool WriteSortOrder(const CollationOutput& out, const uint8_t* order, unsigned flags) {
    const uint8_t* sort = order + COLLATION_SORT_OFFSET;
    const uint8_t* upper = order + COLLATION_UPPER_OFFSET;
    const uint8_t* lower = order + COLLATION_LOWER_OFFSET;
    Writer w(out);
    // Starting at -1 lets position 0 count as following on, so it needs no number.
    int previous = -1;
    for (int p = 0; p < 256; ++p) {
        bool any = false;
        for (int b = 0; b < 256 && !any; ++b) any = sort[b] == p;
        // A skipped position leaves previous behind, which forces an explicit number on the next
        // line written.
        if (!any && !(flags & COLLATION_WRITE_EMPTY_POSITIONS)) continue;
        // Positions 0, 1 and 5 in use give two blank prefixes, then \d005: for the jump. Both
        // prefixes are six columns wide.
        if (p == previous + 1) {
            w.put("     :");
        } else {
            w.print("\\d%03d:", p);
        }
        previous = p;
        const char* separator = "";
        for (int b = 0; b < 256; ++b) {
            // Bytes sharing a position stand on one line in byte order, parted by commas.
            if (sort[b] != p) continue;
            w.put(separator);
            w.put_char(' ');
            put_token(w, static_cast<uint8_t>(b), flags);
            // A byte with a case partner is followed by its upper and lower forms: a with the
            // usual maps is written "a A a". One that maps to itself both ways stands alone.
            if (upper[b] != b || lower[b] != b) {
                w.put_char(' ');
                put_token(w, upper[b], flags);
                w.put_char(' ');
                put_token(w, lower[b], flags);
            }
            separator = ",";
        }
        w.put_char('\n');
    }
    return w.finish();
}

bool WriteEncodings(const CollationOutput& out, const uint8_t* classes) {
    Writer w(out);
    w.put("\nEncodings:\n");
    // Lengths that no byte has get no line. A value of 2 gives the lead set followed by two
    // [\x00-\xff].
    for (uint8_t bits = 0; bits <= kLengthBits; ++bits) {
        bool any = false;
        for (int b = 0; b < 256 && !any; ++b) any = (classes[b] & kLengthBits) == bits;
        if (!any) continue;
        w.put("    [");
        put_ranges(w, classes, kLengthBits, bits);
        w.put("]");
        for (uint8_t further = 0; further < bits; ++further) w.put("[\\x00-\\xff]");
        w.put("\n");
    }
    return w.finish();
}

bool WriteProperties(const CollationOutput& out, const uint8_t* classes) {
    struct Line {
        const char* word;
        uint8_t bit;
    };
    static const Line kLines[] = {{"space:", 0x80}, {"digit:", 0x40}, {"alpha:", 0x20}};
    Writer w(out);
    w.put("\nProperties:\n");
    // The bits are tested one at a time, so a byte may appear on several lines; a property without
    // bytes still gets its line, with empty brackets.
    for (const Line& line : kLines) {
        w.print("    %s [", line.word);
        put_ranges(w, classes, line.bit, line.bit);
        w.put("]\n");
    }
    return w.finish();
}

namespace {

constexpr char kInternalLabel[] = "internal";
constexpr size_t kDescriptionSize = 256;

// "if <condition on the variable> then\n".
void put_condition(Writer& w, const char* variable, const char* label) {
    // Only this exact lower-case spelling takes the first form; other labels, null included, are
    // compared with both sides in upper case.
    if (label != nullptr && strcmp(label, kInternalLabel) == 0) {
        w.print("if lower( %s ) = ", variable);
        w.put_literal(label);
    } else {
        w.print("if upper( %s ) = upper( ", variable);
        w.put_literal(label);
        w.put(" )");
    }
    w.put(" then\n");
}

void put_order_hex(Writer& w, const uint8_t* order, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    // An even size, so the two digits added per byte cannot overrun it; longer values go out in
    // several chunks.
    char chunk[2 * COLLATION_TABLE_SIZE];
    for (size_t i = 0; i < length;) {
        size_t n = 0;
        for (; n < sizeof chunk && i < length; ++i) {
            chunk[n++] = kDigits[order[i] >> 4];
            chunk[n++] = kDigits[order[i] & 15];
        }
        w.put_bytes(chunk, n);
    }
}

void put_mapping_insert(Writer& w, const char* label, const char* name, const CollationMapping* mapping) {
    // Without a caller's mapping one is looked up by label, and the row then carries the label as
    // the found mapping spells it. A mapping passed in leaves the label alone.
    if (mapping == nullptr) {
        mapping = FindCollationMapping(label);
        if (mapping != nullptr) label = mapping->label;
    }
    w.put("  INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES( ");
    w.put_literal(label);
    w.put(", ");
    w.put_literal(name);
    w.put(", ");
    // Four NULLs keep the row at six values when the lookup finds nothing either.
    if (mapping == nullptr) {
        w.put("NULL, NULL, NULL, NULL");
    } else {
        const char* separator = "";
        for (const char* text : {mapping->cs_label, mapping->so_case_label, mapping->so_caseless_label,
                                 mapping->jdk_label}) {
            w.put(separator);
            w.put_literal(text);
            separator = ", ";
        }
    }
    w.put(" );\n");
}

}  // namespace

bool WriteCollationComment(const CollationOutput& out, const char* text) {
    Writer w(out);
    w.print("// %s\n\n", text_or(text, ""));
    return w.finish();
}

bool WriteCollationScript(const CollationOutput& out, int collation_id, const char* label, const char* name,
                          const uint8_t* order, size_t order_length, const CollationMapping* mapping, int keep_name) {
    // name may point into this buffer until the last insert is written, so it has to live as long
    // as the function.
    char description[kDescriptionSize] = "";
    const int builtin = BuiltinCollationNumber(label);
    // A built-in collation takes the library's description as its name in both inserts, unless
    // keep_name is set; a failed or empty answer leaves the caller's name.
    if (!keep_name && builtin > 0 &&
        DBGetCollateName(builtin, nullptr, description, sizeof description) > 0 && description[0] != '\0') {
        name = description;
    }
    Writer w(out);
    put_condition(w, "@default_collation", label);
    w.print("  INSERT INTO SYS.SYSCOLLATION VALUES( %d, ", collation_id);
    w.put_literal(label);
    w.put(", ");
    w.put_literal(name);
    w.put(", 0x");
    // A null order counts as length 0, so its bytes are never read.
    put_order_hex(w, order, order != nullptr ? order_length : 0);
    w.put(" );\nend if\ngo\n\n");
    // The mapping row has a condition of its own, so it is inserted independently of the collation
    // row.
    put_condition(w, "@default_collation_mapping", label);
    put_mapping_insert(w, label, name, mapping);
    w.put("end if\ngo\n\n");
    return w.finish();
}

// Writes the same row as the script does, without the surrounding condition and go.
bool WriteCollationMappingInsert(const CollationOutput& out, const char* label, const char* name,
                                 const CollationMapping* mapping) {
    Writer w(out);
    put_mapping_insert(w, label, name, mapping);
    return w.finish();
}
