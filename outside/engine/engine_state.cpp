// Server and connection state (see engine_state.h).
#include "outside/engine/engine_state.h"

#include <cstring>

#include "outside/engine/engine_literal_rule.h"
#include "utils/ut_str.h"

namespace {

// Lengths are compared first, so a prefix is no match. In any case mode a name holding a zero byte
// equals nothing: a case-blind string compare stops at the first zero, and bytes after it would
// otherwise go unchecked.
bool same_name(const c_engine_buf& a, const a_engine_bytes& b, bool any_case) {
    if (a.size() != b.length) return false;
    if (b.length == 0) return true;
    return any_case ? ut_strnicmp(reinterpret_cast<const char*>(a.data()),
                                  reinterpret_cast<const char*>(b.data), b.length) == 0 &&
                          memchr(b.data, 0, b.length) == nullptr
                    : memcmp(a.data(), b.data, b.length) == 0;
}

}  // namespace

// One entry per (user, name) pair. The value is replaced in place, so an entry keeps its position
// until it is removed.
class c_engine_options::c_option : public c_utils_link {
public:
    c_engine_buf user;
    c_engine_buf name;
    c_engine_buf value;
};

// The loop ends because deleting a link takes it out of the list; each pass then finds the next
// entry at the front.
c_engine_options::~c_engine_options() {
    while (list_.isLinked()) delete static_cast<c_option*>(list_.next);
}

// The pointer leads into the list's own entry: a later set of the same option changes what it
// shows, and a removal ends it.
const c_engine_buf* c_engine_options::find(const a_engine_bytes& user,
                                           const a_engine_bytes& name) const {
    for (c_utils_link* l = list_.next; l != &list_; l = l->next) {
        const c_option* o = static_cast<const c_option*>(l);
        if (same_name(o->user, user, true) && same_name(o->name, name, true)) return &o->value;
    }
    return nullptr;
}

// The next link is read after the callback returns, so the callback must not remove the option it
// is being shown.
void c_engine_options::each(visit_fn visit, void* context) const {
    for (const c_utils_link* l = list_.next; l != &list_; l = l->next) {
        const c_option* o = static_cast<const c_option*>(l);
        visit(context, o->user, o->name, o->value);
    }
}

bool c_engine_options::set(const a_engine_bytes& user, const a_engine_bytes& name,
                           const a_engine_bytes* value) {
    // Done on every call, before the outcome is known, so also for a removal that finds nothing.
    engine_literal_rule_forget();
    c_option* found = nullptr;
    for (c_utils_link* l = list_.next; l != &list_ && found == nullptr; l = l->next) {
        c_option* o = static_cast<c_option*>(l);
        if (same_name(o->user, user, true) && same_name(o->name, name, true)) found = o;
    }
    if (value == nullptr) {
        // Removing an option that was not set deletes null, which does nothing, and counts as
        // success.
        delete found;
        return true;
    }
    if (found == nullptr) {
        found = new c_option;
        if (!found->user.append(user.data, user.length) || !found->name.append(name.data, name.length)) {
            delete found;
            return false;
        }
        // Linked only once both key texts are copied, so a failure above leaves no half-named
        // entry. Going before the list head means going last, which keeps the order of first
        // setting that each() promises.
        found->linkBefore(&list_);
    }
    found->value.clear();
    return found->value.append(value->data, value->length);
}

class c_engine_state::c_live : public c_utils_link {
public:
    uint32_t number = 0;
    char user[kUserNameMax + 1] = {};
    bool dropped = false;  // DROP CONNECTION: its session ends at its next request
};

c_engine_state::~c_engine_state() {
    while (live_.isLinked()) delete static_cast<c_live*>(live_.next);
}

// A forced number does not advance the counter: after a first connection forced to 7, the next
// unforced one still gets 1. The lookups below stop at the first entry with the number.
bool c_engine_state::open_connection(const char* user, uint32_t forced, uint32_t* number) {
    c_live* l = new c_live;
    l->number = forced != 0 ? forced : next_number_++;
    ut_str_copy(l->user, sizeof l->user, user, nullptr, nullptr);
    l->linkBefore(&live_);
    *number = l->number;
    return true;
}

// An unknown number is ignored. Closing also discards a pending drop mark and the user name, as
// both live in the entry.
void c_engine_state::close_connection(uint32_t number) {
    for (c_utils_link* l = live_.next; l != &live_; l = l->next) {
        if (static_cast<c_live*>(l)->number == number) {
            delete static_cast<c_live*>(l);
            return;
        }
    }
}

// Only sets a mark and leaves the entry listed, so the connection still counts as open until
// close_connection.
bool c_engine_state::request_drop(uint32_t number) {
    for (c_utils_link* l = live_.next; l != &live_; l = l->next) {
        if (static_cast<c_live*>(l)->number == number) {
            static_cast<c_live*>(l)->dropped = true;
            return true;
        }
    }
    return false;
}

// False means either that no drop was asked for or that no connection has the number.
bool c_engine_state::drop_requested(uint32_t number) const {
    for (const c_utils_link* l = live_.next; l != &live_; l = l->next)
        if (static_cast<const c_live*>(l)->number == number) return static_cast<const c_live*>(l)->dropped;
    return false;
}

// The text belongs to the entry, so it must not be used after close_connection for that number.
const char* c_engine_state::connection_user(uint32_t number) const {
    for (c_utils_link* l = live_.next; l != &live_; l = l->next)
        if (static_cast<const c_live*>(l)->number == number) return static_cast<const c_live*>(l)->user;
    return nullptr;
}

size_t c_engine_state::connection_count() const {
    size_t n = 0;
    for (const c_utils_link* l = live_.next; l != &live_; l = l->next) ++n;
    return n;
}

uint64_t c_engine_state::count_request(int op_id) {
    if (op_id < 0 || op_id >= kOpIdCount) return 0;
    // The first request of an operation returns 0, the second 1. An id out of range also returns 0
    // but counts nothing.
    return requests_[op_id]++;
}

namespace {

// Walks the configured users: "name\0password\0" pairs.
template <typename Fn>
bool any_user(const c_engine_buf& users, Fn fn) {
    // The buffer must hold whole pairs, since strlen relies on both zeros. For "ann\0x\0" the
    // password starts at 4 and the next pair at 6, which is the end. An empty password is a valid
    // pair.
    const char* p = reinterpret_cast<const char*>(users.data());
    const char* end = p + users.size();
    while (p < end) {
        const char* name = p;
        const char* password = name + strlen(name) + 1;
        if (fn(name, password)) return true;
        p = password + strlen(password) + 1;
    }
    return false;
}

}  // namespace

bool c_engine_state::password_ok(const char* user, const char* password) const {
    // The built-in user counts only while no users are configured; once there are some, it must be
    // listed like the others.
    if (cfg_->users.empty()) return ut_stricmp(user, "DBA") == 0 && strcmp(password, "sql") == 0;
    // The walk goes on after a name whose password differs, so a name listed twice is accepted
    // with either password.
    return any_user(cfg_->users, [&](const char* name, const char* pw) {
        return ut_stricmp(name, user) == 0 && strcmp(pw, password) == 0;
    });
}

bool c_engine_state::user_known(const char* user) const {
    if (cfg_->users.empty()) return ut_stricmp(user, "DBA") == 0;
    return any_user(cfg_->users, [&](const char* name, const char*) { return ut_stricmp(name, user) == 0; });
}
