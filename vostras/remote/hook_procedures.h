// Hook procedures: stored procedures a database administrator names
// "sp_hook_<program>_<event>" to run at fixed points of the replication
// agent, the synchronisation client and the extraction. HOOK_DEFINITIONS
// is the vocabulary of every hook and the names and values each is passed;
// HookProcList holds the hooks one program found in its database (the
// probe); HookCall is one call of one hook, its named values passed to the
// procedure through the temporary table #hook_dict and read back from it.
// The agent runs them with LoadHookProcList, RunHookCall and
// CallHookProcedure over its database layer (agent_database.h); the
// synchronisation client and the extraction run the same objects over
// their own connections. Every name and value goes into the statements as
// a quoted literal (AppendSqlLiteral) and the owner as a quoted identifier
// (AppendSqlIdentifier), so any text reaches the procedure as it is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/grow_buffer.h"
#include "vostras/remote/slot_vector.h"

// HookEntryDefinition.flags and HookDictEntry.flags.
constexpr uint32_t HOOK_ENTRY_INPUT = 1;     // the program sets it before the call
constexpr uint32_t HOOK_ENTRY_OUTPUT = 2;    // the procedure may change it
constexpr uint32_t HOOK_ENTRY_INDEXED = 4;   // a template for "<name>_<n>"
constexpr uint32_t HOOK_ENTRY_OPTIONAL = 8;  // may stay unset: then not passed

constexpr size_t HOOK_NAME_MAX = 128;
constexpr size_t HOOK_VALUE_MAX = 255;
constexpr size_t HOOK_ENTRIES_MAX = 12;
constexpr size_t HOOK_DEFINITION_COUNT = 38;

struct HookEntryDefinition {
    const char* name;           // null ends a row's entries
    const char* default_value;  // null: none
    uint32_t flags;
};

struct HookDefinition {
    const char* program;    // null ends the table
    const char* procedure;  // lower case
    HookEntryDefinition entries[HOOK_ENTRIES_MAX + 1];
};

// The 38 hooks, ended by a row whose program is null.
extern const HookDefinition HOOK_DEFINITIONS[HOOK_DEFINITION_COUNT + 1];

// The statements of #hook_dict.
extern const char HOOK_DICT_CREATE[];
extern const char HOOK_DICT_SELECT[];
extern const char HOOK_DICT_DROP[];

// One name and value of a call.
struct HookDictEntry {
    char name[HOOK_NAME_MAX + 1];
    char value[HOOK_VALUE_MAX + 1];
    int32_t unset;  // 1 while no value was given and the definition has no default
    int32_t copy;   // 1 for an entry made from an indexed template
    uint32_t flags;
};

// A procedure the probe found, for the definition row it matches.
struct HookFound {
    const HookDefinition* definition;
    char* owner;  // owned
};

struct HookCall;

// The hook procedures found for one program. A zero-initialised record
// is made usable by init(); destroy() frees what it holds.
struct HookProcList {
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    int32_t verbose;
    const char* program;  // not owned
    GrowBuffer text;      // the probe statement
    int32_t count;
    SlotVector found;     // HookFound*, in the order found

    void init(ToolMessageCallback error, ToolMessageCallback message, int verbose_flag, const char* program_name);
    // The probe: owner and name of every procedure whose lower-cased name
    // is like "sp_hook_<program>%" and whose creator has DBA authority.
    const char* getProbeSQL();
    // Registers a procedure the probe returned under the first definition
    // row whose procedure name equals it without regard to case; a name no
    // row has gets message 9181 and is ignored. 1; 0 when memory is short
    // (reported, nothing registered).
    int add(const char* owner, const char* procedure);
    // In verbose mode, message 9182 and each found hook's name. 1.
    int list();
    // A new call of the hook (compared without regard to case); null when
    // no procedure for it was found, or when memory is short (reported).
    HookCall* newCall(const char* hook);
    // Frees the found records, the text and the vector; the list itself
    // too (it came from ut_try_alloc) when bit 0 of the flags is set.
    void destroy(int flags);
};

// One call of one hook: its entries in the definition's order, then the
// copies made from indexed templates.
struct HookCall {
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    int32_t verbose;
    const HookFound* found;  // not owned
    GrowBuffer text;         // the statement text last built
    SlotVector entries;      // HookDictEntry*
    int32_t count;

    // Sets an input by name (an indexed template's name with "_<n>" makes a
    // copy entry of that name): 1, or 0 when no entry matches or memory is
    // short. At most HOOK_VALUE_MAX characters are kept.
    int setInputDictEntry(const char* name, const char* value);
    // The statements that fill #hook_dict, one batch; null when no entry is
    // passed. An unset required input is reported and passed empty.
    const char* getFillDictEntrySQL();
    // The statement that executes the procedure.
    const char* getExecuteSQL();
    // Stores a row read back: 1, or 0 (message 9179) for a name the call
    // does not have exactly; a changed entry that is no output gets message
    // 9180 and is stored all the same.
    int setOutputDictEntry(const char* name, const char* value);
    // In verbose mode, every entry as name = 'value'. 1.
    int dumpDictEntries();
    // The value of the entry of exactly this name, or null.
    const char* getValue(const char* name);
    // The entry of exactly this name (*by_prefix 0), else the last indexed
    // template, not itself a copy, whose whole name begins the key
    // (*by_prefix 1); null for none.
    HookDictEntry* findEntry(const char* name, int* by_prefix);
    const char* procName() const;
    const char* procOwner() const;
    // Frees the entries, the text and the vector; the call itself too when
    // bit 0 of the flags is set.
    void destroy(int flags);
};

// ---- The replication agent's hooks ----

struct AgentConnection;

// The probe on the agent's connection for the program "quarnvil": a list
// (the caller destroys it with flag 1), or null when the probe cannot be
// opened or a fetch fails.
HookProcList* LoadHookProcList(AgentConnection* connection, const AgentParms* parms);
// Creates, fills and executes through #hook_dict, reads it back when asked
// (cursor "DictEntries"), and drops it; a failing step is reported by the
// database layer and the later steps still run. The drop's result.
int RunHookCall(AgentConnection* connection, HookCall* call, int read_back);

// CallHookProcedure's output kinds.
constexpr int HOOK_OUTPUT_FLAG = 0;  // int*: 1 when the value is "TRUE" in any case, else 0
constexpr int HOOK_OUTPUT_TEXT = 1;  // char* of at least HOOK_VALUE_MAX + 1 bytes: the value

// Calls the hook when the list has a procedure for it (otherwise nothing
// at all happens): after the hook's name, input pairs (const char* name,
// const char* value) ended by a null name, then output triples (const char*
// name, int kind, destination) ended by a null name. Commits after the
// call. 0, or the first failing step's result.
int CallHookProcedure(AgentConnection* connection, HookProcList* list, const char* hook, ...);
