// Engine location, start and stop. A client asks whether a named server
// runs, starts a local engine (the connect driver, cs_connect.h, calls this
// when no server answered and the parameters allow it), starts or stops a
// database on a running server, and stops a server. Servers are searched
// for through cs_appconnect.h; nothing here calls the connect driver.
//
// Starting an engine builds its argument vector from the connection
// parameters (cs_engine_line.cpp), spawns the program detached from the
// client and waits for its 16-bit start status on a pipe, which becomes a
// row of the error table (cs_engine_spawn.cpp). cs_engine.cpp holds the
// operations that search for servers and drive a start or a stop;
// cs_engine_requests.cpp the requests they send over a connection
// (cs_request.h) and the same-server test.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_message_ids.h"

struct a_cmdseq_env;
struct a_cmdseq_status;
struct a_cs_parms;
class a_cmdseq_conn;
class a_cmdseq_conn_attrib;

// ---- Requests and tests on a connection (cs_engine_requests.cpp) ----

// 1 when the connection's session was opened for a server of that name
// (ignoring case), or, for a NULL name, reached the default local server;
// a session without a name never matches a given name.
int i_cs_SameServer(const a_cmdseq_conn* conn, const char* name);
// Item 7 with the start line (";ASTOP=YES" appended unless the line says
// ASTOP already), then the reply header and numbered values.
[[nodiscard]] int i_cs_StartDatabaseRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, const char* line);
// Item 8 with the unconditional flag.
[[nodiscard]] int i_cs_StopEngineRequest(a_cmdseq_conn* conn, a_cmdseq_status* status, int unconditional);

// ---- The engine's argument vector (cs_engine_line.cpp) ----

// The most words a command line may have before "-hn" and its descriptor
// are added.
constexpr int CS_ENGINE_WORDS_MAX = 57;
// The engine program looked for when no StartLine is given.
constexpr const char* CS_ENGINE_PROGRAM = "fenro9";

// One candidate command line as separate words: a file or server name is
// always one word, whatever blanks or quotes it holds, and nothing passes
// through a shell.
struct a_cs_engine_line {
    char** words = nullptr;  // count words and a NULL; each owned
    int count = 0;
    int capacity = 0;
    int too_many = 0;        // more than CS_ENGINE_WORDS_MAX words were met
};
void i_cs_FreeEngineLine(a_cs_engine_line* line);

// Builds the words for one candidate: the candidate (split at blanks unless
// `whole`, its first "%d" left out), " -ha" when no_ha is 0, a DatabaseFile
// is given and the candidate names "fenro" (else "gorla") with a number
// above 8, " -ga" unless AutoStop is NO, "-n <server>" when server_name is
// given and the candidate holds no "-n", then the DatabaseFile, "-ek <key>",
// the DatabaseSwitches split into words and "-n <DatabaseName>" unless the
// switches name one. *dbn_used tells whether the database name went on.
// 0, or 6 when memory is short.
[[nodiscard]] int i_cs_BuildEngineLine(const a_cs_parms* parms, const char* candidate, int whole, int no_ha,
                                       const char* server_name, a_cs_engine_line* out, int* dbn_used);
// Whether DatabaseSwitches hold a "-n" switch (only switches count: a word
// that does not start with '-' ends the search).
int i_cs_SwitchesNameDatabase(const char* switches);
// The words as one text, a word with blanks, quotes or nothing in it
// enclosed in double quotes (for logs and messages); heap, NULL when memory
// is short.
[[nodiscard]] char* i_cs_EngineLineText(const a_cs_engine_line* line);

// ---- Spawning and the start status (cs_engine_spawn.cpp) ----

// Starts the words (the program is found on PATH) detached from the client
// by a double fork, with "-hn" and the descriptor of a pipe's write end
// added, and waits for the engine's start status: 0 when it reported 0,
// else 4 with the row in the status block. *pid gets the engine's process id,
// negated when it did not start. The engine gets only the pipe's end and
// /dev/null as standard input, output and error, default signal handling and
// no blocked signals, and a session of its own.
[[nodiscard]] int i_cs_SpawnEngine(const a_cs_engine_line* line, a_cmdseq_env* env, const char* server_name,
                                   a_cmdseq_status* status, a_cmdseq_conn_attrib* attrib, int32_t* pid);
// The start status as its error row (the row rule keeps an earlier error;
// the message parameter is added in any case).
void i_cs_MapStartStatus(a_cmdseq_env* env, int start_status, a_cmdseq_status* status);
// How long a start may take before it counts as failed (the engine is then
// killed); milliseconds.
constexpr uint32_t CS_ENGINE_START_LIMIT_MS = 120000;
void i_cs_SetEngineStartLimit(uint32_t ms);
uint32_t i_cs_EngineStartLimit();

// ---- Operations (cs_engine.cpp) ----

struct a_cs_find_engine_req {
    a_cmdseq_env* env = nullptr;
    const char* name = nullptr;
    int16_t state = 0;  // out: numbered value 15 of the reply
};
struct a_cs_start_engine_req {
    a_cmdseq_env* env = nullptr;
    const char* connection_string = nullptr;
    int32_t no_ha = 0;
    int32_t found = 0;  // out: a server of that name runs already
    int32_t pid = 0;    // out: the engine's process id
};
struct a_cs_database_req {
    a_cmdseq_env* env = nullptr;
    const char* connection_string = nullptr;
};
struct a_cs_stop_engine_req {
    a_cmdseq_env* env = nullptr;
    const char* connection_string = nullptr;
    a_cmdseq_conn* current = nullptr;
    int32_t same_server = 0;  // out: the current connection was used
};

// Whether a server of that name runs (its state in the request): 0, or 4
// with -100 when none answers; 2 without streams, 6.
[[nodiscard]] int i_cs_FindEngine(a_cmdseq_status* status, a_cs_find_engine_req* request);
// Parses the connection string and starts an engine (ForceStart skips the
// search for a running one).
[[nodiscard]] int i_cs_StartEngine(a_cmdseq_status* status, a_cs_start_engine_req* request);
// Starts an engine for the parameters. Unless forced, a server that runs
// under the name is looked for first: found, *found is set, the connection
// handed out through `conn` (dropped when conn is NULL) and -96 written
// (4). The name of the engine started goes to name_out when given.
[[nodiscard]] int i_cs_AutoStartEngine(a_cs_parms* parms, a_cmdseq_env* env, a_cmdseq_status* status,
                                       int32_t* found, char* name_out, size_t name_size, a_cmdseq_conn** conn,
                                       int no_ha, int force, int32_t* pid);
// Asks the server to start the database the string names (over the
// connection when it reaches that server, else over a temporary one).
[[nodiscard]] int i_cs_StartDatabase(a_cmdseq_conn* conn, a_cmdseq_status* status, a_cs_database_req* request);
// Stops the server the string names: 0 also when none runs.
[[nodiscard]] int i_cs_StopEngine(a_cmdseq_status* status, a_cs_stop_engine_req* request);
// Stops the database the string names. A database that takes the caller's
// connection with it gives 0 and clears *current.
[[nodiscard]] int i_cs_StopDatabase(a_cmdseq_conn** current, a_cmdseq_status* status, a_cs_database_req* request);
