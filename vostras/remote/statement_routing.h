// Statement routing of the send round: the statement callback that the
// log-to-SQL translation (vostras/logscan/log_to_sql.h) hands every
// statement record of a scan to. It puts the record's text together, works
// out from the record's kind which remote users receive it (recipient sets,
// remote_user_set.h), and has the message depot (msg_depot.h) write it into
// their messages. Recipients come from the subscription index
// (subscription_index.h), built from the database's subscriptions once per
// scan position and carried along the log as subscriptions are created and
// started at later offsets.
//
// A record's answer is its length, or -1 to stop the scan: memory gone
// (6661), a depot that failed, a stop asked for at the end of a statement
// group, a subscription cursor that failed, or a kind the agent does not
// know. Without a depot (a scan that does not send) every record is taken
// and nothing is written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/remote_user_set.h"

class SendUserCommune;
struct SubscriptionIndex;
struct TempRecordInfo;

// What the routing reads of the database. The default is the agent's
// statements; the fuzz program and the tests put tables of their own
// behind it.
struct RoutingCatalogue {
    int (*open_subscriptions)(AgentConnection* connection);
    // 0 with the row; 4 at the end; anything else a failure.
    int (*fetch_subscription)(AgentConnection* connection, AgentSubscription* out);
    int (*close_subscriptions)(AgentConnection* connection);
    int (*open_where_users)(AgentConnection* connection);
    // The user; -1 at the end.
    int32_t (*fetch_where_user)(AgentConnection* connection);
    int (*close_where_users)(AgentConnection* connection);
    SubscriptionIndex* (*create_index)(const AgentConnection* connection);
};
const RoutingCatalogue* RoutingAgentCatalogue();

// A subscription that the scan has not reached yet: not created at the
// scan position, or created and not started.
struct PendingSubscription {
    PendingSubscription* next;
    uint32_t publication;
    uint32_t user;
    uint64_t created;
    uint64_t started;
    uint32_t length;
    char value[AGENT_SUBSCRIBE_BY_SIZE];
};

// The routing state of one scan. Zero-filled, then the caller sets the
// settings; RoutingReset returns it to that.
struct RoutingState {
    // ---- Settings (the send round's) ----
    SendUserCommune* depot;
    AgentConnection* connection;  // the subscription cursors and the index's rules
    const RoutingCatalogue* catalogue;  // null: RoutingAgentCatalogue()
    ToolMessageCallback error_callback;
    // The stop poll at the end of a statement group: 0 when the run is to
    // stop. Null polls nothing.
    int (*poll)(void* record);
    void* poll_record;
    bool bouncing_deletes;
    bool bouncing_updates;
    bool forward_replicated;  // flag 0x0080
    bool receives;            // the agent also receives

    // ---- The text of the current statement ----
    char* text;
    size_t capacity;
    size_t length;

    // ---- Recipients ----
    RemoteUserSet stmt, before, after, pass, group, where, pub;
    int32_t pass_connection;  // -1: none
    int32_t pass_depth;
    bool suppressing;
    bool bouncing_marked;
    bool originator_seen;
    bool originator_removed;
    bool subscription_event;
    bool out_of_range;

    // ---- Subscription tracking ----
    SubscriptionIndex* index;
    PendingSubscription* not_created;  // ascending by created offset
    PendingSubscription* not_started;  // ascending by started offset
    bool no_tracking;
    uint64_t position;  // the last known offset of the scan
};

// The statement callback: `context` is the RoutingState.
int RoutingStatementCallback(void* context, void* ignored, TempRecordInfo* record);

// Clears the sets, marks, lists, index and text; the settings stay.
void RoutingReset(RoutingState* state);

// The index and the lists (a failing cursor, the no-tracking mark).
void RoutingFreeTracking(RoutingState* state);
