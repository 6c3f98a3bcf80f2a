// The stand-in's table of statement texts it answers itself where SQLite
// cannot: the ODBC driver's connect-time set-up query, its one-value
// queries (character set, current user, the dbo owner, the replication
// group, the money types) and its session batch of SET TEMPORARY OPTION
// statements. A text matches its entry whole, in any case and with any
// runs of blanks. Each entry answers with a row built from the server's
// own state, or, under a setting, with another value or an error record;
// the batch's options become temporary options of the connection. Also
// here: the settings that name permanent options for everyone.
#pragma once
#include <cstddef>
#include <cstdint>

struct a_engine_config;
struct a_engine_conn;
class c_engine_state;

enum class e_fixed_text { none, sql, error };

struct a_fixed_text_error {
    int32_t code = 0;
    char state[6] = {};
    char text[200] = {};
};

class c_engine_buf;

// A statement the stand-in carries out itself, through the SQL function
// `function` that takes the statement's text in hex: after its reader ran
// (`read`: it took the text; `recognised`: the text was one of its kind;
// `why`: its reason for refusing), the call into `out` (sql), -131 with
// the reason (error), or none for a text of another kind.
e_fixed_text engine_fixed_call(const char* function, bool read, bool recognised, const char* why,
                               const char* text, size_t length, c_engine_buf* out, a_fixed_text_error* error);

// What the text is: not one of the table's (none), one answered by the
// SQLite text written into `out` (sql), or one answered with an error.
e_fixed_text engine_fixed_text(const uint8_t* text, size_t length, const a_engine_config& config,
                               a_engine_conn* conn, char* out, size_t size, a_fixed_text_error* error);
// Whether the table answers the text with a text that reads no table and
// calls no function of the server's (the driver's connect-time queries and
// its option batch), so it can run before the catalogue is set up.
bool engine_fixed_text_plain(const uint8_t* text, size_t length, const a_engine_config& config);

// "fixed.<entry>=<value>", "fixed.<entry>.error=<code>,<state>,<text>" and
// "option.<name>=<value>" (README.md); false with a message.
bool engine_fixed_text_setting(a_engine_config* cfg, const char* key, const char* value, char* error,
                               size_t error_size);
// Whether the key is one of those.
bool engine_fixed_text_key(const char* key);
// The last value given for a setting of those ("fixed.setup"); NULL for none.
const char* engine_fixed_setting(const a_engine_config& config, const char* key);
// The "option." settings as permanent options for everyone; false when
// memory is short.
bool engine_fixed_public_options(const a_engine_config& config, c_engine_state* state);
