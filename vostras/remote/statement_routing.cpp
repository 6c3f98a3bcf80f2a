// The statement callback of the send round (statement_routing.h): the
// text accumulator, the action of every record kind on the recipient sets
// and the depot, the subscribe-by lookups, and the subscription tracking
// along the log.
#include "vostras/remote/statement_routing.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/remote/msg_depot.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/subscription_index.h"
#include "vostras/temp_store.h"
#include "vostras/tool_common.h"

namespace {

// Turns the scanner's stream of translated log records into operations for the depot.
// RoutingStatementCallback joins a record's fragments into one text, notes the log position and
// hands the record to route, which changes the recipient sets in RoutingState or writes the text
// to the users they hold. Lookup records fill the sets from a subscription index that is built on
// first need for the scan position of that moment. Records must come in log order, since the sets,
// the pass state and the position carry over from one record to the next.
constexpr uint32_t kNone = UINT32_MAX;

const RoutingCatalogue kAgentCatalogue = {OpenSubscriptionCursor, FetchSubscription,  CloseSubscriptionCursor,
                                          OpenWhereUserCursor,    FetchWhereUser,     CloseWhereUserCursor,
                                          CreateSubscriptionIndex};

// A catalogue set in the state replaces the agent's own cursors, so the index can be built from
// other rows.
const RoutingCatalogue* catalogue_of(const RoutingState* s) {
    return s->catalogue != nullptr ? s->catalogue : &kAgentCatalogue;
}

// Returns -1 so that callers can report and fail in one statement; those that answer 0 or false
// use the comma form.
int no_memory(RoutingState* s) {
    ToolPrintMessage(s->error_callback, AGENT_MSG_NO_MEMORY);
    return -1;
}

void free_list(PendingSubscription** list) {
    while (PendingSubscription* p = *list) {
        *list = p->next;
        ut_free(p);
    }
}

// Into the list by the key, after the entries with the same key.
void insert_sorted(PendingSubscription** list, PendingSubscription* p, uint64_t PendingSubscription::*key) {
    // Walks the links rather than the nodes, so putting an entry first needs no special case. With
    // keys 5 and 9 in the list, another 5 lands between them.
    PendingSubscription** at = list;
    while (*at != nullptr && (*at)->*key <= p->*key) at = &(*at)->next;
    p->next = *at;
    *at = p;
}

// The row points into the pending record's own value buffer, so it may be used only until that
// record is freed.
SubscriptionIndexRow row_of(const PendingSubscription& p) {
    return SubscriptionIndexRow{p.publication, p.user, p.value, p.length, p.created, p.started};
}

// Makes a copy that outlives the cursor row. A value longer than the buffer is cut to leave room
// for the terminator, and a negative length counts as empty.
PendingSubscription* pending_of(const AgentSubscription& row) {
    auto* p = static_cast<PendingSubscription*>(ut_try_alloc(sizeof(PendingSubscription)));
    if (p == nullptr) return nullptr;
    p->next = nullptr;
    p->publication = (uint32_t)row.publication_id;
    p->user = (uint32_t)row.user_id;
    p->created = row.created;
    p->started = row.started;
    const size_t n = row.value_length > 0 ? (size_t)row.value_length : 0;
    p->length = (uint32_t)(n < sizeof p->value ? n : sizeof p->value - 1);
    memcpy(p->value, row.value, p->length);
    p->value[p->length] = '\0';
    return p;
}

// One subscription row at the scan position x: 1, or 0 when memory ran out
// (reported).
int take_row(RoutingState* s, const AgentSubscription& row, uint64_t x) {
    if (row.created >= x) {
        if (s->no_tracking) return 1;
        PendingSubscription* p = pending_of(row);
        if (p == nullptr) return no_memory(s), 0;
        insert_sorted(&s->not_created, p, &PendingSubscription::created);
        return 1;
    }
    const bool started = row.started < x;
    const SubscriptionIndexRow r{(uint32_t)row.publication_id, (uint32_t)row.user_id, row.value,
                                 (uint32_t)(row.value_length > 0 ? row.value_length : 0), row.created, row.started};
    if (!AddSubscription(s->index, started ? 1 : 0, r)) return no_memory(s), 0;
    // AGENT_NO_OFFSET marks a subscription without a start, so there is no position to wait for.
    if (!started && row.started != AGENT_NO_OFFSET && !s->no_tracking) {
        PendingSubscription* p = pending_of(row);
        if (p == nullptr) return no_memory(s), 0;
        insert_sorted(&s->not_started, p, &PendingSubscription::started);
    }
    return 1;
}

// The index at the scan position: 1, or 0 (the tracking freed).
int build_index(RoutingState* s) {
    if (s->index != nullptr) return 1;
    const RoutingCatalogue* c = catalogue_of(s);
    const uint64_t x = s->position;
    s->index = c->create_index(s->connection);
    if (s->index == nullptr) {
        no_memory(s);
        RoutingFreeTracking(s);
        return 0;
    }
    if (c->open_subscriptions(s->connection) != AGENT_OK) {
        RoutingFreeTracking(s);
        return 0;
    }
    bool ok = true;
    for (;;) {
        AgentSubscription row;
        const int r = c->fetch_subscription(s->connection, &row);
        if (r == AGENT_NO_MORE_ROWS) break;
        if (r != AGENT_OK || !take_row(s, row, x)) {
            ok = false;
            break;
        }
    }
    // Closed after a failed fetch too, so that the cursor does not stay open; a failing close also
    // fails the build.
    if (c->close_subscriptions(s->connection) != AGENT_OK) ok = false;
    if (ok && c->open_where_users(s->connection) == AGENT_OK) {
        // A negative number ends the walk over the users.
        for (int32_t u; (u = c->fetch_where_user(s->connection)) >= 0;) s->where.add((uint32_t)u);
        if (c->close_where_users(s->connection) != AGENT_OK) ok = false;
        if (s->where.isFailed()) {
            no_memory(s);
            ok = false;
        }
    } else {
        ok = false;
    }
    if (!ok) RoutingFreeTracking(s);
    return ok ? 1 : 0;
}

// The pending subscriptions that the scan passed at x go into the index:
// 1, or 0 when memory ran out (reported).
int advance_tracking(RoutingState* s, uint64_t x) {
    if (s->index == nullptr) return 1;
    while (s->not_started != nullptr && s->not_started->started < x) {
        PendingSubscription* p = s->not_started;
        // The entry leaves the list only after the index has taken it. On failure it is still
        // linked, and RoutingFreeTracking frees it.
        if (!MarkSubscriptionStarted(s->index, row_of(*p))) return no_memory(s), 0;
        s->not_started = p->next;
        ut_free(p);
    }
    while (s->not_created != nullptr && s->not_created->created < x) {
        PendingSubscription* p = s->not_created;
        const bool started = p->started < x;
        if (!AddSubscription(s->index, started ? 1 : 0, row_of(*p))) return no_memory(s), 0;
        s->not_created = p->next;
        // Created but not yet started: the same record moves on to the second list instead of
        // being freed.
        if (!started && !s->no_tracking && p->started != AGENT_NO_OFFSET) {
            insert_sorted(&s->not_started, p, &PendingSubscription::started);
        } else {
            ut_free(p);
        }
    }
    return 1;
}

// A publication and value without an entry simply add nobody.
void unite_started(RemoteUserSet* target, const SubscriptionEntry* e) {
    if (e != nullptr) target->unite(e->started_users);
}

// The subscribe-by lookup of publication p and value v into the target:
// 0, or -1 after its report.
int lookup(RoutingState* s, uint32_t p, const char* v, size_t n, RemoteUserSet* target, bool split) {
    if (!build_index(s)) return -1;
    unite_started(target, FindSubscription(s->index, p, "", 0, 0));
    if (split) {
        size_t from = 0;
        // The loop runs to i == n on purpose, so the last piece is handled without a comma after
        // it. An empty v gives one empty piece.
        for (size_t i = 0; i <= n; ++i) {
            if (i < n && v[i] != ',') continue;
            unite_started(target, FindSubscription(s->index, p, v + from, i - from, 0));
            from = i + 1;
        }
        unite_started(&s->pub, FindSubscription(s->index, p, nullptr, 0, 1));
    } else {
        unite_started(target, FindSubscription(s->index, p, nullptr, 0, 1));
    }
    if (target->isFailed() || s->pub.isFailed()) return no_memory(s);
    return 0;
}

// User 0 stands for the remote user the record came from.
void current_user(RemoteUserSet* target, int32_t remote_user) {
    // A record with no remote user (-1) just loses the placeholder.
    if (!target->test(0)) return;
    if (remote_user != -1) target->add((uint32_t)remote_user);
    target->remove(0);
}

bool on_pass(const RoutingState* s, const TempRecordInfo* r) {
    // The sign is tested first, because -1 stands for no connection and would turn into a large
    // number in the cast.
    return s->pass_connection >= 0 && (uint32_t)s->pass_connection == r->short_value;
}

// Writes the text as operation S to the set's active users (Group takes
// them first): 0, or -1 when a set could not grow.
int write_to(RoutingState* s, const RemoteUserSet& r, char letter = 'S') {
    // Group gathers everyone written to in the transaction, which is how the commit knows whose
    // work to close.
    s->group.unite(r);
    if (s->group.isFailed()) return no_memory(s);
    s->depot->writeOp(r, letter, s->length, s->text);
    return 0;
}

// The set difference a - b - c (and - Pass on the passthrough connection)
// into out, then written.
int write_difference(RoutingState* s, const RemoteUserSet& a, const RemoteUserSet& b, const TempRecordInfo* rec) {
    // Works on a copy, since before and after are needed again by the row record that follows.
    // Users already in stmt are left out, which keeps them from getting the change twice.
    RemoteUserSet r{};
    r.copyFrom(a);
    r.subtract(b);
    r.subtract(s->stmt);
    if (on_pass(s, rec)) r.subtract(s->pass);
    int result = r.isFailed() ? no_memory(s) : write_to(s, r);
    r.release();
    return result;
}

int kind_22(RoutingState* s, const TempRecordInfo* r) {
    // Users in pass receive the passthrough statement or call itself, so they must not get its row
    // changes too.
    if (on_pass(s, r)) s->stmt.subtract(s->pass);
    if (s->stmt.isFailed()) return no_memory(s);
    return write_to(s, s->stmt);
}

// Sends the delete back to the user it came from, and to no one else. That needs a row in this
// transaction that marked the originator as seen, with no row having taken it out of stmt; the
// user must not be consolidated, must be in pub or where, and bouncing deletes must be on.
int kind_7(RoutingState* s, const TempRecordInfo* r) {
    if (!s->originator_seen || s->originator_removed || r->owner_id == -1 ||
        s->depot->isConsolidated((uint32_t)r->owner_id)) {
        return 0;
    }
    // Called even when pub is already filled, because where is filled during the build.
    if (!build_index(s)) return -1;
    const uint32_t user = (uint32_t)r->owner_id;
    if (!((s->pub.test(user) || s->where.test(user)) && s->bouncing_deletes)) return 0;
    RemoteUserSet one{};
    one.add(user);
    if (on_pass(s, r)) one.subtract(s->pass);
    const int result = one.isFailed() ? no_memory(s) : write_to(s, one);
    one.release();
    return result;
}

// A record's value as a lookup's value (empty: the magic entry's when
// `magic`).
int routed_lookup(RoutingState* s, const TempRecordInfo* r, RemoteUserSet* target, bool split, bool magic) {
    const char* v = s->text;
    size_t n = s->length;
    if (n == 0 && magic) {
        v = SUBSCRIPTION_MAGIC_VALUE;
        n = sizeof SUBSCRIPTION_MAGIC_VALUE - 1;
    }
    // current_user must follow the lookup, as the placeholder user 0 can come from the index.
    if (lookup(s, r->value, v, n, target, split) != 0) return -1;
    current_user(target, r->owner_id);
    if (target->isFailed()) return no_memory(s);
    return 0;
}

// Brings the index up to the position of the subscription change, then narrows stmt to users whose
// subscription to this publication and value exists there. While tracking is off there are no
// waiting lists to advance, so the index is dropped and read again from the catalogue.
int kind_25(RoutingState* s, TempRecordInfo* r) {
    s->subscription_event = true;
    if (s->no_tracking) {
        RoutingFreeTracking(s);
    } else if (!advance_tracking(s, s->position)) {
        return -1;
    }
    // Without a publication number there is nothing to narrow by; the event itself has been noted
    // above.
    if (r->value == kNone) return 0;
    if (!build_index(s)) return -1;
    const SubscriptionEntry* e = FindSubscription(s->index, r->value, s->text, s->length, 0);
    if (e != nullptr) s->stmt.intersect(e->created_users);
    else s->stmt.clear();
    if (s->stmt.isFailed()) return no_memory(s);
    return 0;
}

// The 16 hexadecimal digits of a kind-34 text; 0 when they are not there.
uint64_t confirm_offset(const char* t, size_t n) {
    uint64_t v = 0;
    if (n < 16 || !MsgHexOffset(t, &v)) return 0;
    return v;
}

// Returns 0 to go on and -1 to end the scan. Lookup records fill stmt, before, after and pass, the
// records after them write the text to those sets, and LOG_SQL_ROW_END empties the row's sets.
// forward is false for a suppressed record unless replicated changes are forwarded.
int route(RoutingState* s, TempRecordInfo* r) {
    SendUserCommune* d = s->depot;
    const int32_t user = r->owner_id;
    const bool forward = s->forward_replicated || !r->suppressed;
    switch (r->type) {
        case LOG_SQL_BEGIN:
            s->suppressing = false;
            s->pass_depth = 0;
            s->subscription_event = false;
            s->out_of_range = false;
            // Resend requests are served at the start of a transaction, where no user has a
            // half-written one.
            d->requestResends();
            return 0;
        case 1: case 2: case 8: case 10: case 27: case 43: case 44: case 45:
            return 0;
        case LOG_SQL_ROW:
        case LOG_SQL_ROW_GROUP:
            // Users present both before and after the update receive the plain row. The record for
            // new subscribers has to come earlier: once after is narrowed to before, their
            // difference is empty.
            s->after.intersect(s->before);
            s->stmt.unite(s->after);
            if (s->after.isFailed() || s->stmt.isFailed()) return no_memory(s);
            // Checked after the sets are updated, so later records of the same row still see the
            // right recipients.
            if (r->suppressed && !s->forward_replicated) return 0;
            // The originator already has its own change and is taken out of the recipients. While
            // a conflict is being resolved, or an update was marked to bounce, it stays in and
            // receives the row back.
            if (user != -1 && !s->suppressing && r->value == 0 && !s->bouncing_marked) {
                s->originator_seen = true;
                if (s->stmt.test((uint32_t)user)) {
                    s->stmt.remove((uint32_t)user);
                    s->originator_removed = true;
                }
            }
            return kind_22(s, r);
        case LOG_SQL_SUBSCRIPTION_DELETE:
            return kind_22(s, r);
        case LOG_SQL_OLD_SUBSCRIBERS:
            return write_difference(s, s->before, s->after, r);
        case LOG_SQL_NEW_SUBSCRIBERS:
            return write_difference(s, s->after, s->before, r);
        case LOG_SQL_FILTERED_DELETE:
            return kind_7(s, r);
        case LOG_SQL_STATEMENT:
            // Only statements outside a call are passed on; those inside are covered by the call
            // that was sent.
            if (on_pass(s, r) && r->value != 0 && s->pass_depth == 0 && forward) return write_to(s, s->pass);
            return 0;
        case LOG_SQL_COMMIT: {
            // Must be decided while group is still filled. A subscription change or a confirmation
            // outside the range leaves the output mark unset.
            if (!s->subscription_event && !s->out_of_range && d->allInConfirmedRange(s->group)) r->output = 1;
            d->commitGroup(s->group);
            s->group.clear();
            s->subscription_event = false;
            s->out_of_range = false;
            // Polled after the transaction is closed, so a stop asked for here falls between
            // transactions.
            if (s->poll != nullptr && s->poll(s->poll_record) == 0) return -1;
            return 0;
        }
        case LOG_SQL_SUBSCRIBE_BY: return routed_lookup(s, r, &s->stmt, true, true);
        case LOG_SQL_OLD_SUBSCRIBE_BY: return routed_lookup(s, r, &s->before, true, true);
        // Unlike the other split lookups, an empty new value is not replaced by the magic value.
        case LOG_SQL_NEW_SUBSCRIBE_BY: return routed_lookup(s, r, &s->after, true, false);
        case LOG_SQL_PASS_SUBSCRIPTION:
            s->pass_connection = r->short_value;
            return routed_lookup(s, r, &s->pass, true, true);
        case LOG_SQL_SUBSCRIBE_BY_NULL: return routed_lookup(s, r, &s->stmt, false, false);
        case LOG_SQL_OLD_SUBSCRIBE_BY_NULL: return routed_lookup(s, r, &s->before, false, false);
        case LOG_SQL_NEW_SUBSCRIBE_BY_NULL: return routed_lookup(s, r, &s->after, false, false);
        case LOG_SQL_PASS_SUBSCRIPTION_NULL:
            s->pass_connection = r->short_value;
            return routed_lookup(s, r, &s->pass, false, false);
        case LOG_SQL_DISTRIBUTE:
            if (r->value == kNone) s->stmt.clear();
            else s->stmt.add(r->value);
            return s->stmt.isFailed() ? no_memory(s) : 0;
        case LOG_SQL_PASSTHROUGH:
            if (r->value == kNone) {
                s->pass_connection = -1;
                s->pass.clear();
                return 0;
            }
            s->pass_connection = r->short_value;
            s->pass.add(r->value);
            return s->pass.isFailed() ? no_memory(s) : 0;
        case LOG_SQL_SUBSCRIPTION_SELECT:
            return write_to(s, s->stmt, 'O');
        case LOG_SQL_SUBSCRIPTION_SELECT_WHERE:
            // The query path does not go through write_to, so the users have to be added to group
            // here for the commit to include them.
            s->group.unite(s->stmt);
            if (s->group.isFailed()) return no_memory(s);
            d->writeQueryRows(s->stmt, s->length, s->text);
            return 0;
        case LOG_SQL_SUBSCRIPTION_ACTION:
            return kind_25(s, r);
        case LOG_SQL_SUBSCRIPTION_SEND:
            s->group.unite(s->stmt);
            if (s->group.isFailed()) return no_memory(s);
            d->startSubscription(s->stmt, (int32_t)r->value, (int32_t)s->length, s->text);
            return 0;
        case LOG_SQL_CONFLICT_UPDATE:
            s->stmt.clear();
            return 0;
        case LOG_SQL_RESOLVE_BEGIN:
            // A row from a consolidated user keeps the normal rule and is not returned to it.
            if (user == -1 || !d->isConsolidated((uint32_t)user)) s->suppressing = true;
            return 0;
        case LOG_SQL_RESOLVE_END:
            s->suppressing = false;
            return 0;
        case LOG_SQL_CALL:
            if (!on_pass(s, r)) return 0;
            // The depth rises even when nothing is forwarded, so that each LOG_SQL_CALL_END finds
            // its match. Only the outermost call is written; a nested one runs as part of it at
            // the receiver.
            if (s->pass_depth++ <= 0 && forward) return write_to(s, s->pass);
            return 0;
        case LOG_SQL_CALL_END:
            // The test keeps the depth from going below zero when the scan starts inside a call.
            if (on_pass(s, r) && s->pass_depth > 0) --s->pass_depth;
            return 0;
        case LOG_SQL_ROW_END:
            s->bouncing_marked = false;
            s->stmt.clear();
            s->before.clear();
            s->after.clear();
            return 0;
        case LOG_SQL_REMOTE_OFFSET:
            if (user == -1) return 0;
            // Tested before recordConfirm gets the new offset, so the answer concerns the range as
            // it was.
            if (!d->inConfirmedRange((uint32_t)user)) s->out_of_range = true;
            d->recordConfirm((uint32_t)user, confirm_offset(s->text, s->length));
            return 0;
        case LOG_SQL_DISCONNECT:
            if (on_pass(s, r)) {
                s->pass_connection = -1;
                s->pass.clear();
            }
            return 0;
        case LOG_SQL_LOG_CHANGE:
            if (r->value == 0) {
                // The pending commit is marked only on the change from tracking to not tracking; a
                // repeated record with value 0 does nothing more.
                if (!s->no_tracking) d->markPendingCommit();
                s->no_tracking = true;
            } else if (r->value == 1) {
                s->no_tracking = false;
            }
            return 0;
        case LOG_SQL_BEFORE_UPDATE:
            // Lasts until LOG_SQL_ROW_END and keeps the originator among the recipients of this
            // one row.
            if (s->bouncing_updates && (user == -1 || !d->isConsolidated((uint32_t)user))) s->bouncing_marked = true;
            return 0;
        case LOG_SQL_LOCK_TABLES:
            // Done only by an agent that does not also receive.
            if (!s->receives) d->executeLocally(s->length, s->text);
            return 0;
        default:
            // An unknown record kind ends the scan rather than being dropped without notice.
            return -1;
    }
}

// The record's text appended to the accumulator: false when it could not
// grow (reported).
bool accumulate(RoutingState* s, const TempRecordInfo* r) {
    // An empty text still allocates the first time, so later steps have a non-null pointer.
    if (r->length == 0 && s->text != nullptr) return true;
    const size_t need = s->length + r->length + 1;
    if (need > s->capacity) {
        // Doubles from at least 256. With 200 characters held and 400 arriving, need is 601, so
        // 256 grows to 512 and then 1024.
        size_t grown = s->capacity < 256 ? 256 : s->capacity;
        while (grown < need) grown *= 2;
        // A new block: a failed resize would end the process.
        char* more = static_cast<char*>(ut_try_alloc(grown));
        if (more == nullptr) return no_memory(s), false;
        if (s->length > 0) memcpy(more, s->text, s->length);
        ut_free(s->text);
        s->text = more;
        s->capacity = grown;
    }
    if (r->length > 0) memcpy(s->text + s->length, r->data, r->length);
    s->length += r->length;
    s->text[s->length] = '\0';
    return true;
}

}  // namespace

const RoutingCatalogue* RoutingAgentCatalogue() { return &kAgentCatalogue; }

// Returns the record's length to say that it was taken, or -1 to end the scan. Fragments only add
// to the text, and the record is routed once, with its last one.
int RoutingStatementCallback(void* context, void*, TempRecordInfo* r) {
    auto* s = static_cast<RoutingState*>(context);
    const int taken = (int)r->length;
    if (s->depot == nullptr) return taken;
    // A record that does not continue another starts the text again but keeps the buffer for
    // reuse.
    if (!r->continuation) s->length = 0;
    // These marks last for a transaction and are cleared here, before the record itself is routed.
    if (r->new_transaction) {
        s->originator_seen = false;
        s->originator_removed = false;
        s->pub.clear();
    }
    if (!accumulate(s, r)) return -1;
    if (r->continued) return taken;
    // Two 32-bit halves, low one first: 0x10 and 1 make 0x100000010. The values 0 and UINT64_MAX
    // carry no position, and the last good one stays. It is set before route because build_index
    // compares against it.
    const uint64_t offset = (uint64_t)r->first_value | (uint64_t)r->second_value << 32;
    if (offset != 0 && offset != UINT64_MAX) {
        s->position = offset;
        s->depot->setOffset(offset);
    }
    if (route(s, r) != 0) return -1;
    // The depot's write calls return nothing, so its failure flag is tested after every routed
    // record.
    return s->depot->failed() ? -1 : taken;
}

// Frees the index and both waiting lists together, because the lists are only meaningful for the
// index they were built with. The next lookup builds them anew.
void RoutingFreeTracking(RoutingState* s) {
    FreeSubscriptionIndex(s->index);
    s->index = nullptr;
    free_list(&s->not_created);
    free_list(&s->not_started);
}

// Returns the state to its condition before a scan. The settings, callbacks, connection and depot
// pointer are kept, so the caller has to clear or replace the depot.
void RoutingReset(RoutingState* s) {
    RoutingFreeTracking(s);
    ut_free(s->text);
    s->text = nullptr;
    s->capacity = s->length = 0;
    for (RemoteUserSet* set : {&s->stmt, &s->before, &s->after, &s->pass, &s->group, &s->where, &s->pub}) {
        set->release();
    }
    // Set apart from the zeroed fields, because 0 would be taken for a connection number.
    s->pass_connection = -1;
    s->pass_depth = 0;
    s->suppressing = s->bouncing_marked = s->originator_seen = s->originator_removed = false;
    s->subscription_event = s->out_of_range = s->no_tracking = false;
    s->position = 0;
}
