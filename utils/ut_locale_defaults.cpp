// Client charset and language defaults, read afresh at every call.
#include "utils/ut_locale_defaults.h"

#include <cstring>

#include "utils/ut_str.h"
#include "utils/unix/ut_locale.h"

namespace {

// Both limits count characters without the NUL; put adds one for it. A caller's buffer therefore
// needs 31 bytes for this limit and 32 for kCollationMax, and a UT_LABEL_SIZE buffer of 32 holds
// either.
constexpr size_t kDefaultMax = 30;   // charset label and language name
constexpr size_t kCollationMax = 31;
// Larger than the 30 characters that are kept: the value is read here first and put then cuts it
// to kDefaultMax.
constexpr size_t kEnvBuffer = 150;   // QNCHARSET and QNLANG are read this far

// The canonical locale name, or NULL when no locale variable is set.
const char* locale_name() { return ut_locale_alias(ut_locale_name()); }

// The buffer must hold max + 1 bytes: kDefaultMax writes at most 31, kCollationMax at most 32. The
// copy's result is dropped, so a caller is not told that a long text was cut. Returning the buffer
// lets the functions below end in one call and be nested as arguments.
char* put(char* buffer, const char* text, size_t max) {
    (void)ut_str_copy(buffer, max + 1, text, nullptr, nullptr);
    return buffer;
}

// The codeset of a locale name: the text after its first ".", up to an
// "@modifier" (so "ca_ES.UTF-8@valencia" reads as UTF-8).
bool codeset_of(const char* name, char* codeset, size_t size) {
    // A name without a dot, such as "de_DE", returns false with the output untouched, so the
    // caller must test the result before it reads the codeset.
    const char* dot = strchr(name, '.');
    if (dot == nullptr) return false;
    const char* start = dot + 1;
    // The search starts after the dot, so len is counted from start. In "ca_ES.UTF-8@valencia"
    // start is at index 6 and the "@" at index 11, which gives a length of 5: "UTF-8".
    const char* at = strchr(start, '@');
    const size_t len = at != nullptr ? (size_t)(at - start) : strlen(start);
    (void)ut_str_copy_n(codeset, size, start, len, nullptr, nullptr);
    return true;
}

// Maps a locale name to a charset label by comparing its codeset with a fixed list. Whatever
// matches nothing ends as "iso_1", the same answer as for no locale or no codeset, so a caller
// can't tell an unknown codeset from a missing one. The result is a string literal: it stays valid
// after the call and must not be changed.
const char* label_for_locale(const char* name) {
    char codeset[64];
    // The order of the two tests matters: a NULL name must not reach strchr. When codeset_of
    // fails, the codeset array is still uninitialized, so the comparisons below may run only after
    // this return.
    if (name == nullptr || !codeset_of(name, codeset, sizeof codeset)) return "iso_1";
    auto is = [&](const char* want) { return ut_stricmp(codeset, want) == 0; };
    if (is("eucJP")) return "eucjis";
    if (is("SJIS")) return "sjis";
    // The one test on the whole name instead of the codeset. "PCK" after another language and
    // territory does not match here and falls through to "iso_1".
    if (ut_stricmp(name, "ja_JP.PCK") == 0) return "cp932";
    if (is("eucCN")) return "eucgb";
    if (is("GB18030") || is("gbk")) return "cp936";
    // Both spellings are listed because the comparison does not skip the hyphen.
    if (is("UTF-8") || is("utf8")) return "utf8";
    if (is("UTF-16")) return "utf16";
    return "iso_1";
}

}  // namespace

// QNCHARSET wins over the locale and is not compared with the known labels here, so a misspelt
// value is passed on as it stands and only the table lookup in ut_charset_current finds it
// unknown.
char* ut_charset_default_label(char* buffer) {
    char value[kEnvBuffer];
    if (ut_getenv_copy("QNCHARSET", value, sizeof value) != nullptr) return put(buffer, value, kDefaultMax);
    return put(buffer, label_for_locale(locale_name()), kDefaultMax);
}

// The result can be a full name or a two-letter code: QNLANG as written, "english" without a
// locale, otherwise "en" or the start of the locale name. A lookup fed from here has to accept
// both forms.
char* ut_language_default_name(char* buffer) {
    char value[kEnvBuffer];
    if (ut_getenv_copy("QNLANG", value, sizeof value) != nullptr) return put(buffer, value, kDefaultMax);
    const char* name = locale_name();
    // An empty locale variable names no language; it falls back like none.
    if (name == nullptr || name[0] == '\0') return put(buffer, "english", kDefaultMax);
    // "C" is handled before the cut because it has no two letters to take. Other names go to the
    // copy below, whose size of 3 is two characters and the NUL: "de_DE.UTF-8" gives "de".
    if (ut_stricmp(name, "C") == 0) return put(buffer, "en", kDefaultMax);
    (void)ut_str_copy_n(buffer, 3, name, 2, nullptr, nullptr);
    return buffer;
}

// The label is worked out again at each call, so two calls around a change of the environment can
// return different rows. Code that needs one consistent charset should keep the row it got.
const ut_charset_entry* ut_charset_current() {
    char label[UT_LABEL_SIZE];
    return ut_charset_by_label(ut_charset_default_label(label));
}

const ut_language_entry* ut_language_current() {
    char name[UT_LABEL_SIZE];
    return ut_language_by_name(ut_language_default_name(name));
}

// Each NULL is replaced on its own, so a given charset can be paired with the client's language
// and the other way round. The two local buffers are separate because both defaults can be in use
// at once when the label is looked up.
char* ut_collation_default_label(char* buffer, const char* charset_label, const char* language) {
    char label[UT_LABEL_SIZE];
    char name[UT_LABEL_SIZE];
    if (charset_label == nullptr) charset_label = ut_charset_default_label(label);
    if (language == nullptr) language = ut_language_default_name(name);
    return put(buffer, ut_collation_label_for(charset_label, language), kCollationMax);
}

// The two NULLs ask for the client's charset and language, so this row follows the same variables
// as ut_charset_current and ut_language_current.
const ut_collation_entry* ut_collation_default() {
    char label[UT_LABEL_SIZE];
    return ut_collation_by_label(ut_collation_default_label(label, nullptr, nullptr));
}

// Charset and language are worked out once into local buffers, even when the caller skips them,
// because the collation label needs both. The outputs are then copies of one reading of the
// environment and agree with each other.
int ut_locale_defaults(char* charset_label, char* language, char* collation_label) {
    char label[UT_LABEL_SIZE];
    char name[UT_LABEL_SIZE];
    ut_charset_default_label(label);
    ut_language_default_name(name);
    // The larger limit cuts nothing more here, as the label already has at most 30 characters.
    if (charset_label != nullptr) put(charset_label, label, kCollationMax);
    if (language != nullptr) put(language, name, kCollationMax);
    // Passes the local copies, not the caller's pointers: those may be NULL, and a NULL would make
    // ut_collation_default_label read the environment a second time.
    if (collation_label != nullptr) ut_collation_default_label(collation_label, label, name);
    return 1;
}

char* ut_language_code_current(char* buffer, size_t size) {
    // Must come first: with size 0 there is no room even for the NUL. The buffer is returned
    // unwritten, so a caller that passes size 0 must not read it as a string.
    if (buffer == nullptr || size == 0) return buffer;
    // The row is used without a NULL test, which relies on the language lookup returning a row for
    // unknown names too. A row may still have no code; the copy below then writes "en".
    const char* code = ut_language_current()->code;
    (void)ut_str_copy(buffer, size, code != nullptr ? code : "en", nullptr, nullptr);
    return buffer;
}
