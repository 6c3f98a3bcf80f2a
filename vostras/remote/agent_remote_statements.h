// The agent's bookkeeping statements on the database's replication
// catalogue, each one operation on an AgentConnection (agent_database.h):
// the remote users with their counts, log offsets and send schedule, their
// subscriptions, link types and the publisher; the REMOTE statements that
// record what was sent and received; the remote options of the link
// types; and the lowest log offsets the remote users and synchronisation
// sites still need. Failures go through ReportAgentSqlError and its result
// is returned, unless an operation says otherwise.
//
// Log offsets come from the catalogue as decimal texts (AgentOffsetOfText)
// and go into REMOTE statements zero-padded (FormatUInt64).
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/remote/agent_database.h"

struct MsgLinkSpec;

// No offset: a NULL in the catalogue, none given.
constexpr uint64_t AGENT_NO_OFFSET = UINT64_MAX;

// A catalogue offset: NULL gives AGENT_NO_OFFSET; the leading decimal
// digits after blanks, or 0 for a text without digits or a number beyond
// 64 bits (leading zeros do not count against the length).
uint64_t AgentOffsetOfText(const uint8_t* data, size_t length, bool is_null);

// ---- The send schedule ----

// The columns of a remote-user row the schedule is computed from; a `has_`
// flag is false where the column is NULL.
struct AgentScheduleInput {
    char frequency = 0;  // 'A' always, 'P' periodic, 'D' daily
    bool has_send_time = false;
    int64_t send_time = 0;  // the period ('P'), the time of day ('D'), seconds
    bool has_sent_today = false;
    int64_t sent_today = 0;  // seconds of the day of the last send
    bool has_now_today = false;
    int64_t now_today = 0;  // seconds of the day of CurrentTime
    bool has_receipt_gap = false;
    int64_t receipt_gap = 0;  // seconds from the last receipt to the last send
    bool has_since_sent = false;
    int64_t since_sent = 0;  // seconds since the last send
    bool has_days_since_sent = false;
    int64_t days_since_sent = 0;
    int32_t send_count = 0;
    bool log_sent_behind = false;  // log_sent lies before log_send
    bool sent_in_future = false;   // time_sent lies after CurrentTime
};

struct AgentSendSchedule {
    int32_t interval = 0;  // seconds
    int32_t due = 0;
    int32_t window = 0;
};

AgentSendSchedule ComputeSendSchedule(const AgentScheduleInput& in);

// ---- Remote users and subscriptions ----

constexpr size_t AGENT_USER_NAME_SIZE = 129;
constexpr size_t AGENT_TYPE_NAME_SIZE = 129;
constexpr size_t AGENT_ADDRESS_SIZE = 1001;
constexpr int AGENT_REMOTE_USER_COLUMNS = 21;

// One row of "USR_CRS"; texts with their trailing blanks removed.
struct AgentRemoteUser {
    int32_t user_id = 0;
    char user_name[AGENT_USER_NAME_SIZE] = {};
    char type_name[AGENT_TYPE_NAME_SIZE] = {};
    char address[AGENT_ADDRESS_SIZE] = {};
    int32_t send_count = 0;
    int32_t resend_count = 0;
    uint64_t log_sent = 0;
    uint64_t confirm_sent = 0;
    int32_t rereceive_count = 0;
    uint64_t log_received = 0;
    uint64_t confirm_received = 0;
    int32_t consolidate = 0;
    int32_t interval = 0;
    int32_t due = 0;
    int32_t window = 0;
};

// The record of a row's AGENT_REMOTE_USER_COLUMNS columns in query order
// (the address's whole value in columns[4]); fewer columns read as NULL.
void AgentRemoteUserOfRow(const AgentColumnValue* columns, int count, AgentRemoteUser* out);

int OpenRemoteUserCursor(AgentConnection* connection);
// 0 with the row; 4 at the end.
int FetchRemoteUser(AgentConnection* connection, AgentRemoteUser* out);
int CloseRemoteUserCursor(AgentConnection* connection);

constexpr size_t AGENT_SUBSCRIBE_BY_SIZE = 129;
struct AgentSubscription {
    int32_t publication_id = 0;
    int32_t value_length = 0;
    char value[AGENT_SUBSCRIBE_BY_SIZE] = {};
    uint64_t created = 0;
    uint64_t started = 0;  // AGENT_NO_OFFSET when NULL
    int32_t user_id = 0;
};
int OpenSubscriptionCursor(AgentConnection* connection);
int FetchSubscription(AgentConnection* connection, AgentSubscription* out);
int CloseSubscriptionCursor(AgentConnection* connection);

int OpenWhereUserCursor(AgentConnection* connection);
// The user id; -1 at the end (and after a failure, reported).
int32_t FetchWhereUser(AgentConnection* connection);
int CloseWhereUserCursor(AgentConnection* connection);

// The remote user's positions: 0; 4 when the name is no remote user.
int GetSenderPosition(AgentConnection* connection, const char* user, int32_t* rereceive_count,
                      uint64_t* log_received, uint64_t* log_sent, uint64_t* confirm_sent);

constexpr int AGENT_MAX_LINK_TYPES = 10;
constexpr size_t AGENT_LINK_TYPE_SIZE = 84;
struct AgentLinkType {
    char name[AGENT_LINK_TYPE_SIZE] = {};
    char* publisher_address = nullptr;  // owned (FreeAgentLinkTypes)
};
// The link types the remote users use, at most AGENT_MAX_LINK_TYPES: 0;
// 4 with message 6679 when there is none; 5 with message 6661 when an
// address cannot be copied (the entries read stay listed).
int ReadLinkTypes(AgentConnection* connection, AgentLinkType* entries, int* count);
void FreeAgentLinkTypes(AgentLinkType* entries, int count);
// The entries as the message system's links (pointing into the entries).
void AgentLinkSpecs(const AgentLinkType* entries, int count, MsgLinkSpec* specs);

// The publisher's user name: 0; 4 when there is none.
int ReadPublisher(AgentConnection* connection, char* buffer, size_t size);
// "owner.name" of the publication (cut to the buffer).
int PublicationName(AgentConnection* connection, int32_t publication_id, char* buffer, size_t size);
// START SUBSCRIPTION for the users (taken from the last): 0; 1 when the
// publication's name cannot be read or the text cannot grow (6661).
int StartSubscriptionFor(AgentConnection* connection, int32_t publication_id, const char* const* users,
                         int user_count, int32_t value_length, const char* value);
// Whether some user is sent to always, and the shortest period (NULL or
// above 60: 60; 0: 1).
int ReadSendFrequencies(AgentConnection* connection, int* always, int32_t* shortest_period);

// ---- Message tracking ----

// REMOTE USER; on success the connection's current remote user is `user`
// (which must outlive that).
int SetRemoteUser(AgentConnection* connection, const char* user);
// Offsets AGENT_NO_OFFSET are not given.
int RecordSent(AgentConnection* connection, const char* user, uint64_t log_sent, uint64_t confirm);
// Brings the user's resend count up to `count` with REMOTE RESEND, then
// commits. Stops (1, reported) when a REMOTE RESEND leaves the count as it
// was, or after a bounded number of them.
int RecordResend(AgentConnection* connection, const char* user, int32_t count, uint64_t offset);
int RequestRereceive(AgentConnection* connection, const char* user);
int RecordReceivedConfirm(AgentConnection* connection, const char* user, uint64_t confirm);
int RecordReceived(AgentConnection* connection, const char* user, uint64_t offset);
int MarkResendRequested(AgentConnection* connection);
// 1 when more than `wait` seconds passed since MarkResendRequested, else 0
// (and 0 after a failure, reported).
int ResendWaitElapsed(AgentConnection* connection, int32_t wait);

// ---- Remote options ----

constexpr size_t AGENT_OPTION_NAME_MAX = 200;
constexpr size_t AGENT_OPTION_VALUE_MAX = 255;
// The publisher's setting of the link type's option, else its groups';
// an empty text when neither has one.
int GetRemoteOption(AgentConnection* connection, const char* link_type, const char* option, char* buffer,
                    size_t size);
// SET REMOTE ... OPTION; its outcome is not looked at: always 0.
int SetRemoteOption(AgentConnection* connection, const char* link_type, const char* option, const char* value);
// 1 when SYS.SYSREMOTEOPTIONTYPE has no rows (or cannot be read), else 0.
int CountRemoteOptionTypes(AgentConnection* connection);

// ---- Log positions ----

int MinConfirmSent(AgentConnection* connection, uint64_t* offset);
int MinConfirmSentOfSentUsers(AgentConnection* connection, uint64_t* offset);
int MinSyncProgress(AgentConnection* connection, uint64_t* offset);
int MinLogSent(AgentConnection* connection, uint64_t* offset);
// The smaller of the two above; AGENT_NO_OFFSET when either fails.
int OldestNeededOffset(AgentConnection* connection, uint64_t* offset);
