// The unload connection's statements, temporary options, property reads and
// charset conversions (unload_connection.h).
#include <cstdio>
#include <cstring>

#include "utils/ut_locale_defaults.h"
#include "utils/ut_str.h"
#include "vostras/error_trap.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_sql.h"
#include "vostras/unload/unload_connection.h"

namespace {

// Runs the unload's SQL on its source connection: plain statements, option settings, property
// reads, charset changes and conversions, and the database's basic record. The methods all work
// through the one SQLCA ca_, so a status needed later is tested or copied before the next call.
// Property reads and charset changes call each other: getPropertyText can switch the charset,
// which first reads the old charset as a property, this time without a switch, and so the
// recursion ends. Texts returned as char* are DBAlloc blocks that the caller releases with DBFree.
constexpr int32_t kNotFound = 100;
constexpr size_t kCharsetNameSize = 64;

// Accepts exactly one letter: "Y" and "y" are yes, while "yes" and the empty text are not.
bool yes(const char* text) { return (text[0] == 'y' || text[0] == 'Y') && text[1] == '\0'; }

}  // namespace

// ---- Statements and settings ----

int UnloadConnection::execute(const char* text) {
    const ToolSqlCallbacks callbacks{error_callback_, message_callback_, verbose_};
    if (ToolSqlExecuteEcho(&ca_, &callbacks, text, 1) != 0) return 1;
    // ToolSqlExecuteEcho reported it (never 100 nor 120); an error ends the
    // unload.
    if (ca_.code < 0 && IsErrorTrapActive()) RaiseErrorTrap(1);
    // Also the way out for an error when no trap is active, so callers that go on without a trap
    // have to look at the result.
    return 0;
}

// A failed commit goes through fail() first; the 0 reaches the caller only if that call returns.
int UnloadConnection::commit() {
    if (ToolSqlCommit(&ca_) != 0) return 1;
    fail();
    return 0;
}

// Options are set as text, so the level is written in decimal. Sixteen bytes hold any 32-bit int,
// the longest being eleven characters and a terminator.
int UnloadConnection::setIsolationLevel(int level) {
    char text[16];
    snprintf(text, sizeof text, "%d", level);
    return ToolSqlSetOption(&ca_, nullptr, "isolation_level", text, 1);
}

// All three settings are tried even when an early one fails, because the results are combined only
// at the end. The SQLCA then describes the last of them, not necessarily the one that failed.
int UnloadConnection::setDateTimeFormats() {
    const int date = ToolSqlSetOption(&ca_, nullptr, "Date_format", kUnloadDateFormat, 1);
    const int time = ToolSqlSetOption(&ca_, nullptr, "Time_format", kUnloadTimeFormat, 1);
    const int stamp = ToolSqlSetOption(&ca_, nullptr, "Timestamp_format", kUnloadTimestampFormat, 1);
    return date != 0 && time != 0 && stamp != 0 ? 1 : 0;
}

// With this option on, the server reads text in double quotes as an identifier and not as a
// string, which queries naming the column "option" depend on.
int UnloadConnection::setQuotedIdentifierOn() { return ToolSqlSetOption(&ca_, nullptr, "Quoted_identifier", "ON", 1); }

int32_t UnloadConnection::readCompressionOption() {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT, 4}};
    ToolStaticSqlda<1> out(kOut);
    // Starts at 0 so that a failed read has a defined result if fail() returns.
    int32_t value = 0;
    out.bind(0, &value);
    dbpp_getoption(&ca_, nullptr, nullptr, "Compression", out.get());
    if (ca_.code < 0) fail();
    return value;
}

// ---- Properties ----

char* UnloadConnection::getPropertyText(int scope, const char* name, const char* charset) {
    // Indexed by scope: 0 asks the server, 1 the database and 2 the connection. Another scope is
    // turned away before the array is touched.
    static const char* const kTexts[] = {"SELECT property( :property ) ", "SELECT db_property( :property ) ",
                                         "SELECT connection_property( :property ) "};
    if (scope < 0 || scope > 2) return nullptr;
    auto* block = static_cast<char*>(DBAlloc(kUnloadPropertySize));
    if (block == nullptr) {
        (void)ToolReportAllocFailure(kUnloadPropertySize, error_callback_);
        // Not an answer: a run that took it for a NULL property would go on
        // with a wrong one.
        if (IsErrorTrapActive()) RaiseErrorTrap(1);
        return nullptr;
    }
    block[0] = '\0';
    char old[kCharsetNameSize] = "";
    // Switching the connection's charset first makes the property text arrive in the charset asked
    // for. The old name is kept so the switch can be undone below.
    if (charset != nullptr) (void)changeCharset(charset, old, sizeof old);
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, 129}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, static_cast<int16_t>(kUnloadPropertySize)}};
    ToolStaticSqlda<1> in(kIn), out(kOut);
    int16_t null = 0;
    in.bind(0, const_cast<char*>(name != nullptr ? name : ""));
    out.bind(0, block, &null);
    echo(kTexts[scope]);
    (void)ToolSqlSelectRow(&ca_, kTexts[scope], in.get(), out.get());
    // Taken now because restoring the charset overwrites ca_, and the trap is raised only after
    // the cleanup.
    const bool failed = ca_.code < 0;
    if (failed) report();
    // An error, no row and a NULL value all end as a null pointer; an empty property is still a
    // found one and returns an empty text.
    const bool found = !failed && ca_.code != kNotFound && null >= 0;
    if (charset != nullptr) {
        // The copy keeps the select's status across the switch back. When the old charset's name
        // could not be read, the process's current charset is used in its place.
        const SQLCA kept = ca_;
        (void)db_change_charset(&ca_, old[0] != '\0' ? old : ut_charset_current()->label);
        ca_ = kept;
    }
    block[kUnloadPropertySize - 1] = '\0';
    if (!found) DBFree(block);
    // Raised last, with the charset restored and the block freed, so an error leaves neither
    // behind.
    if (failed && IsErrorTrapActive()) RaiseErrorTrap(1);
    return found ? block : nullptr;
}

namespace {
// Takes over the property block and frees it whether or not it fits. The length must be below size
// to leave room for the terminator: 63 characters fit a 64-byte buffer, 64 do not. On failure the
// buffer is left untouched.
int copy_property(char* property, char* buffer, size_t size) {
    const bool fits = property != nullptr && buffer != nullptr && strlen(property) < size;
    if (fits) memcpy(buffer, property, strlen(property) + 1);
    if (property != nullptr) DBFree(property);
    return fits ? 1 : 0;
}
}  // namespace

int UnloadConnection::getDatabaseCharset(char* buffer, size_t size) {
    return copy_property(getPropertyText(1, "charset", nullptr), buffer, size);
}

int UnloadConnection::getConnectionCharset(char* buffer, size_t size) {
    return copy_property(getPropertyText(2, "charset", nullptr), buffer, size);
}

// The old name has to be read before the change, as afterwards the property would give the new
// one. It becomes empty when it cannot be read or does not fit.
int UnloadConnection::changeCharset(const char* charset, char* old_charset, size_t size) {
    if (old_charset != nullptr && size > 0 && getConnectionCharset(old_charset, size) == 0) old_charset[0] = '\0';
    return db_change_charset(&ca_, charset);
}

// Lets the server convert the text and returns a new terminated block. When the conversion fails
// the block holds the original bytes; null means only that memory ran out.
char* UnloadConnection::convertCharset(const char* text, size_t length, const char* target, const char* source) {
    static constexpr char kText[] = "SELECT CSCONVERT( :src, :destcs, :srccs )";
    const size_t in_size = 2 + length;
    // Allows three bytes for each source byte, plus the two-byte length word. For 10 bytes of text
    // the input takes 12 and the output 32, and the result block gets 31: up to 30 converted bytes
    // and a terminator.
    const size_t wanted = 3 * length + 2;
    const size_t out_size = wanted < static_cast<size_t>(kUnloadColumnMax) ? wanted : kUnloadColumnMax;
    auto* in_block = static_cast<uint8_t*>(DBAlloc(in_size));
    auto* out_block = static_cast<uint8_t*>(DBAlloc(out_size));
    // Sized for the larger of the two outcomes, the original text or the converted one, each with
    // its terminator.
    auto* result = static_cast<char*>(DBAlloc(length + 1 > out_size - 1 ? length + 1 : out_size - 1));
    if (in_block == nullptr || out_block == nullptr || result == nullptr) {
        (void)ToolReportAllocFailure(in_block == nullptr ? in_size : out_block == nullptr ? out_size : out_size - 1,
                                     error_callback_);
        DBFree(in_block);
        DBFree(out_block);
        DBFree(result);
        return nullptr;
    }
    bool converted = false;
    size_t out_length = 0;
    // A text beyond the length word's reach goes unconverted.
    if (in_size <= static_cast<size_t>(kUnloadColumnMax)) {
        const auto n = static_cast<uint16_t>(length);
        memcpy(in_block, &n, sizeof n);
        if (length > 0) memcpy(in_block + 2, text, length);
        // Not static as in the other methods, because the sizes differ from call to call.
        const ToolSqlVarDesc in_desc[] = {{SQLDA_VARBINARY, static_cast<int16_t>(in_size)},
                                          {SQLDA_TEXT, 129},
                                          {SQLDA_TEXT, 129}};
        const ToolSqlVarDesc out_desc[] = {{SQLDA_VARBINARY | SQLDA_NULLABLE, static_cast<int16_t>(out_size)}};
        ToolStaticSqlda<3> in(in_desc);
        ToolStaticSqlda<1> out(out_desc);
        int16_t null = 0;
        in.bind(0, in_block);
        in.bind(1, const_cast<char*>(target != nullptr ? target : ""));
        in.bind(2, const_cast<char*>(source != nullptr ? source : ""));
        out.bind(0, out_block, &null);
        echo(kText);
        int16_t number = 0;
        if (ToolSqlPrepare(&ca_, kText, &number) != 0) {
            dbpp_execute_into(&ca_, nullptr, nullptr, &number, in.get(), out.get());
            // Requires code 0 exactly, so a conversion that ends with a warning is given up for
            // the original text. It is read before the drop changes ca_.
            converted = ca_.code == 0 && null >= 0;
            (void)ToolSqlDropStatement(&ca_, &number);
        }
        if (converted) {
            uint16_t got = 0;
            memcpy(&got, out_block, sizeof got);
            // The length word comes from the server's answer and is capped at the bytes that
            // really follow it in the block.
            out_length = got < out_size - 2 ? got : out_size - 2;
        }
    }
    if (converted) {
        memcpy(result, out_block + 2, out_length);
        result[out_length] = '\0';
    } else {
        // The guard lets a caller pass a null text with length 0.
        if (length > 0) memcpy(result, text, length);
        result[length] = '\0';
    }
    DBFree(in_block);
    DBFree(out_block);
    return result;
}

// Fills info from the single SYSINFO row and marks it valid even when that row could not be read.
// The result is 0 only when the collation name was cut short, which a positive indicator tells; an
// unreadable row still returns 1.
int UnloadConnection::readDatabaseInfo(UnloadDatabaseInfo* info) {
    static constexpr char kText[] =
        "SELECT page_size,\n encryption,\n blank_padding,\n case_sensitivity,\n default_collation,\n"
        " (if isnull(db_property('CaseSensitivePasswords'),'OFF') = 'ON' then 'y' else case_sensitivity endif)\n"
        " FROM SYS.SYSINFO";
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4},  {SQLDA_TEXT | SQLDA_NULLABLE, 4},
                                          {SQLDA_TEXT | SQLDA_NULLABLE, 4}, {SQLDA_TEXT | SQLDA_NULLABLE, 4},
                                          {SQLDA_TEXT | SQLDA_NULLABLE, 11}, {SQLDA_TEXT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<6> out(kOut);
    int32_t page_size = 0;
    char encryption[4] = "", padding[4] = "", sensitive[4] = "", collation[11] = "", passwords[4] = "";
    int16_t ind[6] = {};
    out.bind(0, &page_size, &ind[0]);
    out.bind(1, encryption, &ind[1]);
    out.bind(2, padding, &ind[2]);
    out.bind(3, sensitive, &ind[3]);
    out.bind(4, collation, &ind[4]);
    out.bind(5, passwords, &ind[5]);
    echo(kText);
    (void)ToolSqlSelectRow(&ca_, kText, nullptr, out.get());
    // An unreadable record counts as one made of zeroes.
    if (ca_.code < 0 || ca_.code == kNotFound) {
        page_size = 0;
        encryption[0] = padding[0] = sensitive[0] = collation[0] = passwords[0] = '\0';
        for (int16_t& i : ind) i = 0;
    }
    // Column 0 is the numeric page size, so the text of column i sits at i - 1. NULL texts become
    // empty and so set no flag.
    char* const texts[] = {encryption, padding, sensitive, collation, passwords};
    for (int i = 1; i < 6; ++i)
        if (ind[i] < 0) texts[i - 1][0] = '\0';
    info->info_flags = UNLOAD_INFO_VALID;
    if (yes(padding)) info->info_flags |= UNLOAD_INFO_BLANK_PADDING;
    if (yes(sensitive)) info->info_flags |= UNLOAD_INFO_CASE_SENSITIVE;
    if (yes(encryption)) info->info_flags |= UNLOAD_INFO_ENCRYPTED;
    if (yes(passwords)) info->info_flags |= UNLOAD_INFO_CASE_SENSITIVE_PASSWORDS;
    info->page_size = static_cast<uint16_t>(ind[0] < 0 ? 0 : page_size);
    collation[sizeof collation - 1] = '\0';
    // Clearing first matters because the copy below leaves out the terminator.
    memset(info->collation, 0, sizeof info->collation);
    memcpy(info->collation, collation, strlen(collation));
    return ind[4] > 0 ? 0 : 1;
}

// Bound as an unsigned 16-bit number, so the property's text is converted on the way in. NULL
// gives 0.
uint16_t UnloadConnection::getFileVersion() {
    static constexpr char kText[] = "SELECT db_property( 'FileVersion' ) ";
    static const ToolSqlVarDesc kOut[] = {{SQLDA_USMALLINT | SQLDA_NULLABLE, 2}};
    ToolStaticSqlda<1> out(kOut);
    uint16_t version = 0;
    int16_t null = 0;
    out.bind(0, &version, &null);
    echo(kText);
    if (ToolSqlSelectRow(&ca_, kText, nullptr, out.get()) == 0) fail();
    return null < 0 ? 0 : version;
}
