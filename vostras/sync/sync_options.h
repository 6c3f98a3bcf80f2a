// The synchronisation client's extended options: the name=value texts kept
// at three levels of the catalogue (publication, site, subscription), the
// address and type of the server connect, the caller's command line, the
// group's own text and the set_extended_options hook, assembled in that
// order (a later pair wins), parsed against the 40-row keyword table
// (i_cs_SyncKeywords) and applied to the run's context, its log scan record
// and its database object. The scheduler rebuilds them before each group.
// Source: sync_options.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_keywords.h"
#include "vostra9.h"

struct LogScanParms;
struct SyncContext;
struct SyncDatabase;
struct SyncGroup;
struct SyncScheduler;

// Rows of i_cs_SyncKeywords.
enum SyncOptionRow : uint16_t {
    SYNC_OPT_MEMORY = 0,
    SYNC_OPT_FIRE_TRIGGERS = 1,
    SYNC_OPT_SEND_TRIGGERS = 2,
    SYNC_OPT_SEND_COLUMN_NAMES = 3,
    SYNC_OPT_VERBOSE = 4,
    SYNC_OPT_DEBUG = 5,
    SYNC_OPT_STREAM_COMPRESSION = 6,
    SYNC_OPT_OFFLINE_DIRECTORY = 7,
    SYNC_OPT_SCRIPT_VERSION = 8,
    SYNC_OPT_SCHEDULE = 9,
    SYNC_OPT_INCREMENT = 10,
    SYNC_OPT_LOCK_TABLES = 11,
    SYNC_OPT_CONFLICT_RETRIES = 12,
    SYNC_OPT_DISABLE_POLLING = 13,
    SYNC_OPT_POLLING_PERIOD = 14,
    SYNC_OPT_IGNORE_HOOK_ERRORS = 15,
    SYNC_OPT_SITE_SCRIPT_NAME = 16,
    SYNC_OPT_IGNORE_SCHEDULING = 17,
    SYNC_OPT_NEW_PASSWORD = 18,
    SYNC_OPT_PASSWORD = 19,
    SYNC_OPT_SEND_DOWNLOAD_ACK = 20,
    SYNC_OPT_ERROR_LOG_SEND_LIMIT = 21,
    SYNC_OPT_TABLE_ORDER = 22,
    SYNC_OPT_DOWNLOAD_BUFFER_SIZE = 23,
    SYNC_OPT_COMMUNICATION_TYPE = 24,
    SYNC_OPT_COMMUNICATION_ADDRESS = 25,
    SYNC_OPT_VERBOSE_MIN = 26,
    SYNC_OPT_VERBOSE_ROW_COUNTS = 27,
    SYNC_OPT_VERBOSE_OPTIONS = 28,
    SYNC_OPT_VERBOSE_ROW_VALUES = 29,
    SYNC_OPT_VERBOSE_HOOKS = 30,
    SYNC_OPT_VERBOSE_UPLOAD = 31,
    SYNC_OPT_HOVER_RESCAN_THRESHOLD = 32,
    SYNC_OPT_UPLOAD_ONLY = 33,
    SYNC_OPT_DOWNLOAD_ONLY = 34,
    SYNC_OPT_VERBOSE_DOWNLOAD = 35,
    SYNC_OPT_CONTINUE_DOWNLOAD = 36,
    SYNC_OPT_DOWNLOAD_READ_SIZE = 37,
    SYNC_OPT_MIRROR_LOG_DIRECTORY = 38,
    SYNC_OPT_NO_SYNC_ON_STARTUP = 39,
};

// Bits of the run's verbose word.
enum : uint32_t {
    SYNC_VERBOSE_WORD_MIN = 0x01,
    SYNC_VERBOSE_WORD_ROW_COUNTS = 0x02,
    SYNC_VERBOSE_WORD_ROW_VALUES = 0x04,
    SYNC_VERBOSE_WORD_HOOK = 0x08,
    SYNC_VERBOSE_WORD_OPTIONS = 0x10,
    SYNC_VERBOSE_WORD_UPLOAD = 0x20,
    SYNC_VERBOSE_WORD_DOWNLOAD = 0x40,
};

constexpr uint32_t SYNC_DEFAULT_MEMORY = 1048576;
constexpr uint32_t SYNC_DEFAULT_DOWNLOAD_BUFFER = 1048576;
constexpr uint32_t SYNC_MIN_DOWNLOAD_BUFFER = 4096;
constexpr uint32_t SYNC_DEFAULT_ERROR_LOG_SEND_LIMIT = 32768;
constexpr uint32_t SYNC_DEFAULT_HOVER_RESCAN_THRESHOLD = 1048576;
// A download read is counted in 16 bits into a buffer only a little larger.
constexpr uint32_t SYNC_MAX_DOWNLOAD_READ_SIZE = 32767;
// One line of the level echo: eight blanks and at most this much text.
constexpr size_t SYNC_OPTION_ECHO_WIDTH = 247;

// The option's value, or null when it is not given (or the holder is empty).
const char* SyncOption(const a_cs_parms* options, uint16_t row);
// Whether a yes/no option is given as yes.
bool SyncOptionYes(const a_cs_parms* options, uint16_t row);

// What the assembly takes, each null or empty when absent. The levels of
// the connect address and type are 1 subscription, 2 publication, 3 site
// (0: none).
struct SyncOptionSources {
    const char* publication = nullptr;
    const char* site = nullptr;
    const char* subscription = nullptr;
    const char* address = nullptr;
    int address_level = 0;
    const char* type = nullptr;
    int type_level = 0;
    const char* command_line = nullptr;
    const char* group = nullptr;
    const char* hook = nullptr;
};

// The option text in assembly order: each non-empty part ends with ';'
// (the final one dropped); the address and type go in as ADR= and CTP=
// quoted by the connection-string rule before the text of their level. A
// new text ("" for nothing; free with ut_free), null when memory is short.
[[nodiscard]] char* SyncAssembleOptions(const SyncOptionSources* sources);
// The text parsed into the holder (freed first): 1, or 0 with 8977 (8995
// for a value the keyword refuses) through the callback.
[[nodiscard]] int SyncParseOptions(const char* text, a_cs_parms* holder, ToolMessageCallback error_callback);

// For one group (its first publication's levels): 1, or 0 on failure; the
// parsed list stays in the scheduler's holder.
[[nodiscard]] int BuildExtendedOptions(SyncScheduler* scheduler, const char* command_line, const SyncGroup* group,
                                       int hook);
// The options' effects on the context, the scan record and the database:
// 0, or 1 when the options are refused (13742, 13848, 11344, 13849, 14132;
// all but 13742 with the rest still applied). Null scan record or database:
// their part is skipped.
[[nodiscard]] int ApplyExtendedOptions(const SyncParms* block, LogScanParms* scan, SyncContext* context,
                                       const a_cs_parms* options, SyncDatabase* db);
// Build (248 on failure) then apply.
[[nodiscard]] int ReloadExtendedOptions(SyncScheduler* scheduler, const SyncGroup* group, int hook);
