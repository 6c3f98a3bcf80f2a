// The synchronisation client's hook manager: finds the database's
// sp_hook_morvetta_* procedures for each synchronisation, decides whether a
// hook may run (the enable mask), passes the automatic arguments every hook
// of its kind gets and the caller's own, runs the call through #hook_dict
// on the client's connection or on the error connection (sync_sql.h),
// commits or rolls back around it, and turns the answers of eight hooks
// into plain results. The dictionary objects are the shared ones of
// vostras/remote/hook_procedures.h. Source: sync_hooks.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_datetime.h"
#include "vostra9.h"

struct HookCall;
struct HookProcList;
struct SyncContext;
struct SyncDatabase;
struct SyncScheduler;
struct a_cs_parms;

// Hook kinds: the bit is the hook's identity towards the enable mask.
enum : uint32_t {
    SYNC_HOOK_BEGIN = 0x1,
    SYNC_HOOK_END = 0x2,
    SYNC_HOOK_LOGSCAN_BEGIN = 0x4,
    SYNC_HOOK_LOGSCAN_END = 0x8,
    SYNC_HOOK_DOWNLOAD_BEGIN = 0x10,
    SYNC_HOOK_DOWNLOAD_END = 0x20,
    SYNC_HOOK_DOWNLOAD_TABLE_BEGIN = 0x40,
    SYNC_HOOK_DOWNLOAD_TABLE_END = 0x80,
    SYNC_HOOK_DELAY = 0x100,  // also abort
    SYNC_HOOK_ABORT = 0x100,
    SYNC_HOOK_UPLOAD_BEGIN = 0x400,
    SYNC_HOOK_UPLOAD_END = 0x800,
    SYNC_HOOK_DOWNLOAD_SQL_ERROR = 0x1000,  // also download_fatal_sql_error
    SYNC_HOOK_DOWNLOAD_COM_ERROR = 0x2000,
    SYNC_HOOK_UPLOAD_ALMOST_ALL_SENT = 0x8000,
    SYNC_HOOK_DOWNLOAD_RI_VIOLATION = 0x10000,
    SYNC_HOOK_DOWNLOAD_LOG_RI_VIOLATION = 0x20000,
    SYNC_HOOK_LOG_RESCAN = 0x40000,
    SYNC_HOOK_PROCESS_EXIT_CODE = 0x80000,
    SYNC_HOOK_VALIDATE_DOWNLOAD_FILE = 0x100000,
    SYNC_HOOK_SCHEMA_UPGRADE = 0x200000,
    SYNC_HOOK_SET_EXTENDED_OPTIONS = 0x400000,
    SYNC_HOOK_CV_CONNECT_FAILED = 0x800000,
    SYNC_HOOK_COMMUNICATION_ERROR = 0x4000000,
};
// Every bit but the end hook's and the upload end's: the driver adds those
// once their begin hook has run.
constexpr uint32_t SYNC_HOOK_INITIAL_MASK = 0xFFFFF7FD;
// The verbose word's hook bit.
constexpr uint32_t SYNC_VERBOSE_WORD_HOOKS = 0x08;
constexpr size_t SYNC_HOOK_TIME_TEXT_SIZE = 64;

// One of the caller's arguments: a number (decimal) or a text.
struct SyncHookArg {
    int32_t is_number;
    const char* name;
    const char* text;
    int32_t number;
};

struct SyncHookPublication {
    char* name;  // owned
    uint32_t id;
};

// What the validate_download_file hook is told about a download file.
struct SyncDownloadFileInfo {
    ut_dt_record last_download_time;
    ut_dt_record next_last_download_time;
    ut_dt_record creation_time;
    const char* user_data;
    int32_t sets_generation_number;
    const uint32_t* generation_numbers;
    uint32_t generation_count;
};

struct SyncHookManager {
    int32_t enabled;
    int32_t ignore_errors;
    HookProcList* hooks;  // owned
    uint32_t enable_mask;
    SyncParms* parms;
    SyncDatabase* db;
    SyncContext* context;
    char* user;  // the first publication's Corrivox user
    uint32_t user_capacity;
    SyncHookPublication* map;  // by id
    uint32_t map_count;
    SyncHookPublication* publications;
    uint32_t publication_count;
    uint32_t publication_capacity;
    const uint32_t* verbose_flags;  // the context's verbose word
    const SyncDownloadFileInfo* download_file;  // during validate_download_file
    // Not in the record the Parts share: the map's room.
    uint32_t map_capacity;

    // Clears everything, remembers the run's objects and sets the initial
    // mask; hooks stay disabled until loadHooks.
    void init(SyncParms* block, SyncDatabase* database, SyncContext* session);
    // Room for count publications, none in the list: 0 when memory is short.
    int resetPublications(uint32_t count);
    // Appends one; the first one's Corrivox user is looked up: 0 when there
    // is none (message 9931) or memory is short, else 1.
    int addPublication(const char* name, uint32_t id);
    // The map of the scheduler's every (group, publication) pair in group
    // order, by id, repeated ids skipped: 0 when memory is short.
    int setPublicationMap(SyncScheduler* scheduler);
    // The probe and enabling for the next synchronisation; IgnoreHookErrors
    // is read from the parsed extended options (null: none). 0 when memory
    // is short (hooks stay disabled).
    int loadHooks(SyncParms* block, const a_cs_parms* options);
    // The dispatcher: 1 for success (also when nothing ran), 0 for failure.
    // With `out` the caller gets the call (or null) and destroys it with
    // flag 1.
    int call(const char* hook, uint32_t kind, uint32_t clear_on_failure, int commit, int separate,
             HookCall** out, const SyncHookArg* args, uint32_t count);

    // The exit code to abort with, 0 not to, 1 when the call failed.
    int abortHook();
    int delayHook(uint32_t* duration, uint32_t* maximum);
    int endHook(int32_t exit_code, const char* upload_status, int restartable, int32_t restartable_size,
                int* restart, int* download_only);
    int processExitCode(int32_t exit_code, int32_t last_exit_code, int32_t* result, int fatal, int aborted);
    int validateDownloadFile(const SyncDownloadFileInfo* file, int* apply, int* check_generation);
    // 1 when the hook or its drop failed, else 0.
    int schemaUpgrade();
    // Whether the download may go on.
    int downloadSqlError(const char* table, int32_t sql_code, int try_continue);

    void destroy();
};

// The wrappers' readers of numbers a procedure returned: leading blanks,
// a sign, then "0x" hexadecimal, a leading 0 octal or decimal, to the first
// character that is no digit. Signed: false when the value does not fit 16
// bits. Unsigned: a value beyond 32 bits gives 4294967295, a negative one 0.
bool SyncHookReadSigned16(const char* text, int32_t* value);
uint32_t SyncHookReadUnsigned32(const char* text);
