// The stand-in server's configuration: the engine options a client puts on
// the command line when it starts an engine ("-n", "-x" links, "-hn" start
// pipe, "-ga", "-ha", "-ek", database files), and our own test switches,
// which all begin with "-zr-" so they cannot clash with a real engine's: the
// reply settings (also from a settings file), the reply script, the item log
// and the fault switches. README.md lists them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "outside/engine/engine_appconnect.h"
#include "outside/engine/engine_reply.h"

// Start statuses the engine reports through the "-hn" pipe (and exits with
// when it does not start).
enum : int {
    kStartOk = 0,
    kStartFailed = 2,       // the links could not be started (port in use, ...)
    kStartNoName = 7,       // neither a server name nor a database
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

struct a_engine_config : public c_utils_base {
    char server_name[kEngineNameMax + 1] = {};
    int databases = 0;
    uint16_t port = 2638;
    bool tcp = true;
    char bind_address[16] = "127.0.0.1";
    int status_fd = -1;
    bool auto_stop = false;  // "-ga": stop when the last connection ends

    a_engine_reply_settings reply;
    c_engine_reply script;
    bool has_script = false;

    char item_log[kEnginePathMax] = {};
    char port_file[kEnginePathMax] = {};
    // Item 2 of location responses; empty for none.
    char location_address[kEngineNameMax + 1] = "127.0.0.1";

    // Faults.
    int64_t close_after_bytes = -1;
    int stop_reading = kStageNone;
    uint32_t delay_ms[kStageCount] = {};
    bool has_wrong_name = false;
    char wrong_name[kEngineNameMax + 1] = {};
    int64_t truncate_datagram = -1;
    bool no_udp = false;
    bool has_start_status = false;
    int16_t start_status = 0;

    uint32_t liveness_send_ms = 0;
    pid_t parent_pid = 0;
    uint32_t lifetime_s = 0;
};

// Reads the command line into the configuration. 0, or the start status to
// report (kStartBadCommand, kStartNoName) with a message in `error`. The
// status pipe is taken as soon as "-hn" is read, so even a failed parse can
// be reported through it.
int engine_parse_args(int argc, char** argv, a_engine_config* cfg, char* error,
                      size_t error_size);

// One reply setting "key=value" (the keys of README.md); false with a message.
bool engine_reply_setting(a_engine_reply_settings* reply, const char* key, const char* value,
                          char* error, size_t error_size);

// Reads a settings file of "key = value" lines ('#' starts a comment).
bool engine_read_settings(const char* path, a_engine_reply_settings* reply, char* error,
                          size_t error_size);

// Reads a reply script (README.md) into the step list.
bool engine_read_script(const char* path, c_engine_reply* script, char* error,
                        size_t error_size);

// The link options of "-x": a list of links, each a name with an optional
// block of "name=value" options in braces or parentheses.
bool engine_parse_links(const char* text, a_engine_config* cfg, char* error, size_t error_size);
