// The stand-in server's configuration: the engine options a client puts on
// the command line when it starts an engine ("-n", "-x" links, "-hn" start
// pipe, "-ga", "-ha", "-ek", database files), and our own test switches,
// which all begin with "-zr-" so they cannot clash with a real engine's: the
// reply settings of the app-connect record and of every operation, the
// users, the cancel behaviour (all also from a settings file), the reply
// script, the item log and the fault switches. README.md lists them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_statement_answers.h"
#include "outside/engine/engine_appconnect.h"
#include "outside/engine/engine_backup.h"
#include "outside/engine/engine_fetch.h"
#include "outside/engine/engine_reply.h"
#include "outside/engine/engine_tls.h"
#include "outside/engine/engine_txlog.h"

// Start statuses the engine reports through the "-hn" pipe (and exits with
// when it does not start).
enum : int {
    kStartOk = 0,
    kStartFailed = 2,       // the links could not be started (port in use, ...)
    kStartNoName = 7,       // neither a server name nor a database
    kStartBadDatabase = 14, // a database file that cannot be opened as one
    kStartBadCommand = 255, // the command line cannot be understood
};

// Points of a connection at which a fault switch applies.
enum e_engine_stage : int {
    kStageNone = -1,
    kStageAccept = 0,     // as soon as the connection is accepted
    kStageVerify = 1,     // the name-verification reply
    kStageAppConnect = 2, // the app-connect reply
    kStageData = 3,       // replies to requests
    kStageLocation = 4,   // UDP location responses
    kStageCount = 5,
};

constexpr size_t kEngineNameMax = 250;
constexpr size_t kEnginePathMax = 4096;
constexpr int kEngineDatabasesMax = 16;

// A database file of the command line and the name "-n" gave it (empty:
// the file's name without its extension).
struct a_engine_db_arg {
    char file[kEnginePathMax] = {};
    char name[kEngineNameMax + 1] = {};
};

// What the server does with a cancel packet.
enum e_engine_cancel : int {
    kCancelAck,   // drops what of the reply has not started and acknowledges
    kCancelNone,  // ignores it: no acknowledgement, the reply goes on
    kCancelLate,  // lets the reply finish, then acknowledges
};

struct a_engine_config : public c_utils_base {
    char server_name[kEngineNameMax + 1] = {};
    uint32_t page_size = 4096;  // "-gp": the page size of databases it creates
    c_engine_statement_answers statement_answers;  // "-zr-answers" (engine_statement_answers.h)
    int databases = 0;
    a_engine_db_arg database_args[kEngineDatabasesMax];
    bool create_databases = false;  // "-zr-create"
    bool foreign_keys = false;  // "-zr-foreign-keys": every connection enforces them
    // "-zr-narrow-times": TIME and TIMESTAMP described without the fraction's
    // width, as some servers do; the values keep it.
    bool narrow_times = false;
    bool create_only = false;       // "-zr-create-only": make the databases, then end
    // Where delete-file requests may delete ("-zr-file-dir"; empty: the
    // folder of the first database).
    char file_dir[kEnginePathMax] = {};
    uint16_t port = 2638;
    bool tcp = true;
    // The shared-memory link ("-x sharedmemory"), and the queue layouts it
    // serves (bit 0 layout 0, bit 1 layout 1; "-zr-shm-layout").
    bool shm = false;
    uint32_t shm_layouts = 3;
    char bind_address[16] = "127.0.0.1";
    int status_fd = -1;
    bool auto_stop = false;  // "-ga": stop when the last connection ends

    a_engine_reply_settings reply;
    a_engine_op_settings ops[kOpIdCount];
    c_engine_buf users;  // "name\0password\0" pairs; none: DBA with "sql"
    // "fixed.*" and "option.*" settings (engine_fixed_texts.h) as
    // "key\0value\0" pairs, in the order given.
    c_engine_buf fixed_texts;
    // "property.*" settings (engine_property.h) as "name\0value\0" pairs.
    c_engine_buf properties;
    // "catalog.server_type" (engine_catalog.h): SYSTABLE's server_type
    // column holds it; empty: no such column.
    char catalog_server_type[32] = {};
    // The catalogue's owners, remarks, groups and grants ("catalog.owner.*",
    // ...; engine_catalog_objects.h) as "key\0value\0" pairs, in order.
    c_engine_buf catalog_objects;
    int cancel = kCancelAck;
    uint32_t cancel_delay_ms = 0;
    c_engine_reply script;
    bool has_script = false;

    char item_log[kEnginePathMax] = {};
    char port_file[kEnginePathMax] = {};
    // Item 2 of location responses; empty for none.
    char location_address[kEngineNameMax + 1] = "127.0.0.1";

    // Faults.
    int64_t close_after_bytes = -1;
    // Read at each connection's start when set: that connection's budget.
    char close_after_bytes_file[kEnginePathMax] = {};
    int stop_reading = kStageNone;
    uint32_t delay_ms[kStageCount] = {};
    bool has_wrong_name = false;
    char wrong_name[kEngineNameMax + 1] = {};
    int64_t truncate_datagram = -1;
    bool no_udp = false;
    bool has_start_status = false;
    int16_t start_status = 0;
    a_engine_fetch_faults fetch;  // "-zr-fetch-fault"
    // ZRV_STANDIN_SEED: the free choices drawn, not fixed (engine_choices.h).
    uint64_t seed = 0;

    uint32_t liveness_send_ms = 0;
    a_engine_tls_config tls;
    pid_t parent_pid = 0;
    uint32_t lifetime_s = 0;
    a_engine_txlog_config txlog;  // the databases' transaction logs

    // Backup requests: the files they serve beyond the databases', their
    // block size and their faults (engine_backup.h).
    a_engine_backup_config backup;
};

// Reads the command line into the configuration. 0, or the start status to
// report (kStartBadCommand, kStartNoName) with a message in `error`. The
// status pipe is taken as soon as "-hn" is read, so even a failed parse can
// be reported through it.
int engine_parse_args(int argc, char** argv, a_engine_config* cfg, char* error,
                      size_t error_size);

// One field of the app-connect reply "key=value" (the keys of README.md);
// false with a message.
bool engine_reply_setting(a_engine_reply_settings* reply, const char* key, const char* value,
                          char* error, size_t error_size);

// Any setting: an operation's reply ("<op>.<field>"), a user
// ("user.<name>"), the cancel behaviour ("cancel", "cancel.delay"), or a
// field of the app-connect reply.
bool engine_setting(a_engine_config* cfg, const char* key, const char* value, char* error,
                    size_t error_size);

// Reads a settings file of "key = value" lines ('#' starts a comment).
bool engine_read_settings(const char* path, a_engine_config* cfg, char* error, size_t error_size);

// Decimal, or hexadecimal after "0x"; an optional minus; blanks around; the
// value within [min, max].
bool engine_parse_int(const char* text, int64_t min, int64_t max, int64_t* out);

// Reads a reply script (README.md) into the step list.
bool engine_read_script(const char* path, c_engine_reply* script, char* error,
                        size_t error_size);

// The link options of "-x": a list of links, each a name with an optional
// block of "name=value" options in braces or parentheses.
bool engine_parse_links(const char* text, a_engine_config* cfg, char* error, size_t error_size);
