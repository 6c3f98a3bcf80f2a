// Whether a backslash in a quoted text starts an escape. The server reads
// every literal by one rule (engine_read_literal and the dialect's token
// reader): a doubled quote, and a backslash before \, ', n, t, r or xHH,
// unless the connection whose request is being served has the option
// Escape_character Off (its temporary setting, else the permanent one):
// then a backslash is a plain character. The request dispatch names the
// connection for the length of each request; the option is looked up the
// first time a backslash is met and kept until an option is set.
#pragma once

struct a_engine_conn;

// Names the connection whose statements are read while it lives (the one
// before comes back after it).
class c_engine_literal_scope {
public:
    explicit c_engine_literal_scope(a_engine_conn* conn);
    ~c_engine_literal_scope();
    c_engine_literal_scope(const c_engine_literal_scope&) = delete;
    c_engine_literal_scope& operator=(const c_engine_literal_scope&) = delete;

private:
    a_engine_conn* saved_conn_;
    signed char saved_known_;
};

// The rule for the current request: true (escapes) without a connection.
bool engine_literal_escapes();
// An option was set: the next backslash asks the option again.
void engine_literal_rule_forget();
