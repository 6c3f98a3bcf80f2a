// What the server keeps beyond one request: server-wide, its databases, the
// database connections that are open with their users, the permanent
// options, and the count of requests per operation (which the reply
// settings' counts go by); per connection (a_engine_conn, owned by the
// session), whether its connect request was accepted, its number, user and
// database, its temporary options and its time-zone offset. Options are
// kept as texts under (user, name); names compare in any case.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_choices.h"
#include "outside/engine/engine_cmdseq.h"
#include "outside/engine/engine_database.h"
#include "utils/ut_base.h"

class c_engine_options : public c_utils_base {
public:
    c_engine_options() = default;
    ~c_engine_options();
    c_engine_options(const c_engine_options&) = delete;
    c_engine_options& operator=(const c_engine_options&) = delete;

    // Sets (value non-null) or removes the option; false when memory is short.
    [[nodiscard]] bool set(const a_engine_bytes& user, const a_engine_bytes& name,
                           const a_engine_bytes* value);
    // The value, or null when the option is not set for that user.
    const c_engine_buf* find(const a_engine_bytes& user, const a_engine_bytes& name) const;
    // Calls `visit` for every option in the order they were first set.
    using visit_fn = void (*)(void* context, const c_engine_buf& user, const c_engine_buf& name,
                              const c_engine_buf& value);
    void each(visit_fn visit, void* context) const;

private:
    class c_option;
    c_utils_link list_;
};

struct a_engine_conn : public c_utils_base {
    bool connected = false;
    uint32_t number = 0;
    char user[kUserNameMax + 1] = {};
    char owner[kUserNameMax + 1] = {};  // SETUSER's user; empty: the user's own
    const a_engine_database* database = nullptr;
    c_engine_options temporary;
    class c_engine_state* server = nullptr;  // once connected
    bool shared_memory = false;              // the session's link
    int32_t minutes = 0;  // the client's time-zone offset
    char charset[32] = {};  // the session's, from the app-connect reply
    struct a_engine_sql* sql = nullptr;  // its statements (engine_sql.h)
    a_engine_choices choices;  // what it leaves to the server (engine_choices.h)
};

class c_engine_state : public c_utils_base {
public:
    explicit c_engine_state(const a_engine_config* cfg) : cfg_(cfg) {}
    ~c_engine_state();
    c_engine_state(const c_engine_state&) = delete;
    c_engine_state& operator=(const c_engine_state&) = delete;

    const a_engine_config& config() const { return *cfg_; }
    c_engine_databases& databases() { return databases_; }

    // Registers an open connection and its user under the next number (1,
    // 2, ...), or under `forced` when it is not 0.
    [[nodiscard]] bool open_connection(const char* user, uint32_t forced, uint32_t* number);
    void close_connection(uint32_t number);
    // Marks an open connection to be ended (DROP CONNECTION): false when no
    // connection has the number. Its session ends instead of answering its
    // next request.
    bool request_drop(uint32_t number);
    bool drop_requested(uint32_t number) const;
    // The user of an open connection; null when no connection has the number.
    const char* connection_user(uint32_t number) const;
    // How many database connections are open.
    size_t connection_count() const;

    c_engine_options& permanent() { return permanent_; }

    // Counts a request of the operation; the count before it.
    uint64_t count_request(int op_id);

    // Whether the user may connect with the password (the users of the
    // configuration, or DBA with "sql" when it names none): user names in
    // any case, passwords exactly.
    bool password_ok(const char* user, const char* password) const;
    bool user_known(const char* user) const;

private:
    class c_live;
    const a_engine_config* cfg_;
    c_engine_databases databases_;
    c_utils_link live_;
    uint32_t next_number_ = 1;
    c_engine_options permanent_;
    uint64_t requests_[kOpIdCount] = {};
};
