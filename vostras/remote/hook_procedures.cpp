// The found hook procedures and the calls of one hook (hook_procedures.h):
// the probe statement, the lookup of names and indexed templates, the
// statements that fill #hook_dict and execute the procedure, and the
// reading back of what it changed.
#include "vostras/remote/hook_procedures.h"

#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"

namespace {

// These three texts report a mistake in the calling program. The first goes with a refused call;
// after the other two the work goes on, and the value is stored or passed all the same.
constexpr char kInternalNotFound[] = "Internal Error: setInputDictEntry() variable not found in static array";
constexpr char kInternalNotInput[] = "Internal Error: setInputDictEntry() A non input type dict entry has been set";
constexpr char kInternalUnset[] = "Internal Error: getFillDictEntrySQL() An input entry has not been set.";

// At most `max` bytes of the text, always terminated.
void copy_cut(char* to, const char* text, size_t max) {
    // n stops at max, so the target needs max + 1 bytes, which is why the entry's arrays are
    // declared one larger. A 300-byte value with max 255 keeps bytes 0 to 254 and gets its
    // terminator at to[255]. A null text gives an empty one.
    size_t n = 0;
    if (text != nullptr)
        while (n < max && text[n] != '\0') ++n;
    if (n > 0) memcpy(to, text, n);
    to[n] = '\0';
}

void set_value(HookDictEntry* e, const char* value) {
    copy_cut(e->value, value, HOOK_VALUE_MAX);
    // An empty or null value counts as given too: the entry is then passed as '' and no longer
    // taken for missing.
    e->unset = 0;
}

HookDictEntry* entry_at(const HookCall* call, int32_t i) {
    return static_cast<HookDictEntry*>(call->entries.get(static_cast<uint32_t>(i)));
}

// Appends an entry (owned by the call from then on); false when memory
// is short, the entry freed and the call as it was.
bool append_entry(HookCall* call, HookDictEntry* e) {
    // count is both the number of entries and the next free index, so it moves on only once the
    // vector is seen to hold the entry. A refused entry leaves the indexes 0 to count - 1 as they
    // were.
    const uint32_t index = static_cast<uint32_t>(call->count);
    (void)call->entries.set(index, e);
    if (call->entries.isFailed() || call->entries.get(index) != e) {
        (void)call->entries.take(index);
        ut_free(e);
        return false;
    }
    ++call->count;
    return true;
}

HookDictEntry* new_entry(const char* name, uint32_t flags) {
    auto* e = static_cast<HookDictEntry*>(ut_try_alloc(sizeof(HookDictEntry)));
    if (e == nullptr) return nullptr;
    // Zeroing makes value an empty text and copy 0, so an entry nobody sets can still be read and
    // compared.
    memset(e, 0, sizeof *e);
    copy_cut(e->name, name, HOOK_NAME_MAX);
    e->flags = flags;
    e->unset = 1;
    return e;
}

// A text handed to the message callback as it is, under the message id.
void show(ToolMessageCallback callback, int32_t id, const char* text) {
    ToolSetLastMessageId(id);
    // The text is the argument for %1 and not the format, so a percent sign in a name or value is
    // not taken for a placeholder.
    ToolPrintf(callback, "%1", text);
}

}  // namespace

// ---- The list ----

void HookProcList::init(ToolMessageCallback error, ToolMessageCallback message, int verbose_flag,
                        const char* program_name) {
    error_callback = error;
    message_callback = message;
    verbose = verbose_flag != 0;
    // Only the pointer is kept, so the program's name must stay valid for as long as getProbeSQL
    // may be called.
    program = program_name;
    text = GrowBuffer{};
    count = 0;
    found.init(0);
}

// The result points into the list's own buffer: the next getProbeSQL or destroy ends its use.
const char* HookProcList::getProbeSQL() {
    text.length = 0;
    text.appendText(
        "select sup.user_name, proc_name from sys.sysprocedure sp,sys.sysuserperm sup where sup.user_id = "
        "sp.creator and sup.dbaauth = 'Y' and lcase( sp.proc_name ) like '");
    // The underscores are the pattern's own: each matches any one character.
    text.appendText("sp_hook");
    // For the program "quarnvil" the pattern becomes sp_hook_quarnvil%. As the underscores match
    // any character, the probe can return names that merely look alike; add() compares whole names
    // and drops those.
    text.appendText("_");
    text.appendText(program);
    text.appendText("%' ");
    return text.data;
}

int HookProcList::add(const char* owner, const char* procedure) {
    // The closing row is tested for first, so the comparison is not made with its procedure name.
    const HookDefinition* row = HOOK_DEFINITIONS;
    while (row->program != nullptr && ut_stricmp(row->procedure, procedure) != 0) ++row;
    if (row->program == nullptr) {
        ToolPrintMessage(message_callback, HOOK_MSG_UNKNOWN_PROCEDURE, procedure);
        // An unknown name is no failure, so the caller can go on with the probe's next row.
        return 1;
    }
    const size_t n = strlen(owner) + 1;
    // Both blocks are asked for before either is tested. One exit at the bottom then serves a
    // missing record, a missing copy and a vector that refuses the entry.
    auto* f = static_cast<HookFound*>(ut_try_alloc(sizeof(HookFound)));
    char* copy = static_cast<char*>(ut_try_alloc(n));
    if (f != nullptr && copy != nullptr) {
        memcpy(copy, owner, n);
        *f = HookFound{row, copy};
        const uint32_t index = static_cast<uint32_t>(count);
        (void)found.set(index, f);
        if (!found.isFailed() && found.get(index) == f) {
            // Counted only after the vector has given the same pointer back, as list(), newCall()
            // and destroy() rely on count for their loops.
            ++count;
            return 1;
        }
        (void)found.take(index);
    }
    ut_free(copy);
    ut_free(f);
    // Both blocks are reported as one size: for the owner "dba" that is the record's size plus 4.
    ToolReportAllocFailure(sizeof(HookFound) + n, error_callback);
    return 0;
}

int HookProcList::list() {
    if (!verbose) return 1;
    for (int32_t i = 0; i < count; ++i) {
        const auto* f = static_cast<const HookFound*>(found.get(static_cast<uint32_t>(i)));
        if (f == nullptr) continue;
        // The title goes with index 0, so an empty list prints nothing at all.
        if (i == 0) ToolPrintMessage(message_callback, HOOK_MSG_FOUND_TITLE);
        show(message_callback, HOOK_MSG_FOUND_HOOK, f->definition->procedure);
    }
    return 1;
}

HookCall* HookProcList::newCall(const char* hook) {
    const HookFound* f = nullptr;
    // The search ends at the first match. When two owners have a procedure for the same hook,
    // add() keeps both and the one the probe returned first is called.
    for (int32_t i = 0; i < count && f == nullptr; ++i) {
        const auto* at = static_cast<const HookFound*>(found.get(static_cast<uint32_t>(i)));
        if (at != nullptr && ut_stricmp(at->definition->procedure, hook) == 0) f = at;
    }
    // Nothing is reported here: a hook without a procedure is a normal case, and a null that comes
    // with a message is the memory failure.
    if (f == nullptr) return nullptr;
    auto* call = static_cast<HookCall*>(ut_try_alloc(sizeof(HookCall)));
    if (call == nullptr) {
        ToolReportAllocFailure(sizeof(HookCall), error_callback);
        return nullptr;
    }
    call->error_callback = error_callback;
    call->message_callback = message_callback;
    call->verbose = verbose;
    // The call borrows the list's record, and procName, procOwner and getExecuteSQL read through
    // it, so the list must outlive the call.
    call->found = f;
    call->text = GrowBuffer{};
    call->entries.init(0);
    // The block comes without a constructor, so text, entries and count must be set up before the
    // first entry: the failure path below runs destroy over them.
    call->count = 0;
    for (const HookEntryDefinition* d = f->definition->entries; d->name != nullptr; ++d) {
        HookDictEntry* e = new_entry(d->name, d->flags);
        // A default clears unset, so such an entry is passed to the procedure even if the program
        // never sets it.
        if (e != nullptr && d->default_value != nullptr) set_value(e, d->default_value);
        // append_entry has already freed an entry it refuses, so just the call with its earlier
        // entries is left to destroy.
        if (e == nullptr || !append_entry(call, e)) {
            call->destroy(1);
            ToolReportAllocFailure(sizeof(HookDictEntry), error_callback);
            return nullptr;
        }
    }
    return call;
}

void HookProcList::destroy(int flags) {
    for (int32_t i = 0; i < count; ++i) {
        auto* f = static_cast<HookFound*>(found.take(static_cast<uint32_t>(i)));
        if (f == nullptr) continue;
        ut_free(f->owner);
        ut_free(f);
    }
    count = 0;
    found.release();
    text.release();
    // This comes last because found, text and count lie inside the block being freed.
    if ((flags & 1) != 0) ut_free(this);
}

// ---- One call ----

HookDictEntry* HookCall::findEntry(const char* name, int* by_prefix) {
    // A prefix match is only remembered, as an exact name may still follow. With a template
    // "table", the key "table_2" falls back to the template the first time; once its copy exists,
    // the exact match wins and the same copy is updated.
    HookDictEntry* fallback = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        HookDictEntry* e = entry_at(this, i);
        if (e == nullptr) continue;
        if (strcmp(e->name, name) == 0) {
            *by_prefix = 0;
            return e;
        }
        // Copies carry the template's flags, the indexed one included, so the copy field has to
        // rule them out. Otherwise the copy "table_1" would pass for the template of "table_10".
        if ((e->flags & HOOK_ENTRY_INDEXED) != 0 && e->copy == 0 && strncmp(name, e->name, strlen(e->name)) == 0)
            fallback = e;
    }
    *by_prefix = fallback != nullptr;
    return fallback;
}

int HookCall::setInputDictEntry(const char* name, const char* value) {
    int by_prefix = 0;
    HookDictEntry* e = findEntry(name, &by_prefix);
    if (e == nullptr) {
        ToolPrintf(error_callback, "%1", kInternalNotFound);
        return 0;
    }
    if ((e->flags & HOOK_ENTRY_INPUT) == 0) ToolPrintf(error_callback, "%1", kInternalNotInput);
    if (by_prefix) {
        // The template stays unset; the numbered name gets an entry of its own.
        HookDictEntry* copy = new_entry(name, e->flags);
        // Neither failure leaves anything to free: new_entry made nothing, or append_entry freed
        // the entry itself.
        if (copy == nullptr || !append_entry(this, copy)) {
            ToolReportAllocFailure(sizeof(HookDictEntry), error_callback);
            return 0;
        }
        // From now on findEntry matches this entry by its full name alone.
        copy->copy = 1;
        e = copy;
    }
    set_value(e, value);
    return 1;
}

const char* HookCall::getFillDictEntrySQL() {
    text.length = 0;
    text.terminate();
    for (int32_t i = 0; i < count; ++i) {
        const HookDictEntry* e = entry_at(this, i);
        if (e == nullptr) continue;
        // An unset entry goes one of three ways. A required input (flags 1) is reported and still
        // inserted as ''; an optional one (flags 9) is skipped; a plain output (flags 2) is
        // inserted as '' without a message, which gives the procedure a row to update. A template
        // stays unset, so it is left out only if its row is optional as well.
        if (e->unset && (e->flags & HOOK_ENTRY_INPUT) != 0 && (e->flags & HOOK_ENTRY_OPTIONAL) == 0)
            ToolPrintf(error_callback, "%1", kInternalUnset);
        else if (e->unset && (e->flags & HOOK_ENTRY_OPTIONAL) != 0)
            continue;
        // An offset is kept instead of a pointer because the buffer may move while the appends
        // make it grow.
        const size_t start = static_cast<size_t>(text.length);
        text.appendText("insert into #hook_dict values( ");
        AppendSqlLiteral(&text, e->name);
        text.appendText(",");
        AppendSqlLiteral(&text, e->value);
        text.appendText(" ); ");
        if (verbose) show(message_callback, HOOK_MSG_FILL_STATEMENT, text.data + start);
    }
    return text.length > 0 ? text.data : nullptr;
}

const char* HookCall::getExecuteSQL() {
    // The statement builders and dumpDictEntries share this buffer, so a pointer from
    // getFillDictEntrySQL must be used up before this call.
    text.length = 0;
    text.appendText("execute ");
    AppendSqlIdentifier(&text, found->owner);
    text.appendText(".");
    // The procedure's name comes from the definition table and not from the database, so it goes
    // in unquoted, unlike the owner.
    text.appendText(found->definition->procedure);
    if (verbose) show(message_callback, HOOK_MSG_EXECUTE_STATEMENT, text.data);
    return text.data;
}

int HookCall::setOutputDictEntry(const char* name, const char* value) {
    int by_prefix = 0;
    HookDictEntry* e = findEntry(name, &by_prefix);
    // A prefix match is refused here: a row read back may update an entry but does not create one,
    // as setInputDictEntry would.
    if (e == nullptr || by_prefix) {
        ToolPrintMessage(error_callback, HOOK_MSG_UNKNOWN_ENTRY, name);
        return 0;
    }
    if ((e->flags & HOOK_ENTRY_OUTPUT) == 0) {
        char cut[HOOK_VALUE_MAX + 1];
        // The new value is cut as it would be stored before it is compared, so a difference beyond
        // byte 255 does not count as a change.
        copy_cut(cut, value, HOOK_VALUE_MAX);
        if (strcmp(cut, e->value) != 0) ToolPrintMessage(message_callback, HOOK_MSG_INPUT_CHANGED, name);
    }
    set_value(e, value);
    return 1;
}

int HookCall::dumpDictEntries() {
    if (!verbose) return 1;
    for (int32_t i = 0; i < count; ++i) {
        const HookDictEntry* e = entry_at(this, i);
        if (e == nullptr) continue;
        text.length = 0;
        text.appendText(e->name);
        text.appendText(" = '");
        text.appendText(e->value);
        text.appendText("'");
        show(message_callback, HOOK_MSG_DICT_ENTRY, text.data);
    }
    return 1;
}

const char* HookCall::getValue(const char* name) {
    int by_prefix = 0;
    const HookDictEntry* e = findEntry(name, &by_prefix);
    // An entry that was never set gives an empty text, not null. The pointer leads into the entry,
    // so a later set changes what it shows and destroy ends it.
    return e != nullptr && !by_prefix ? e->value : nullptr;
}

const char* HookCall::procName() const { return found->definition->procedure; }
const char* HookCall::procOwner() const { return found->owner; }

// This also clears up a half-built call from newCall, since count covers just the entries that
// went in.
void HookCall::destroy(int flags) {
    for (int32_t i = 0; i < count; ++i) ut_free(entries.take(static_cast<uint32_t>(i)));
    count = 0;
    entries.release();
    text.release();
    if ((flags & 1) != 0) ut_free(this);
}
