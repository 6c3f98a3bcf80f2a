// The message depot of one send round: for every remote user what was sent
// and confirmed (SendUser, the builder's MsgDepotUserInterface), which users
// are active as the log scan passes their offsets (OffsetBasedAction entries
// in a skip list, run once the scan has moved beyond them), the statements
// of the scan written to the active users' messages through the builder
// (msg_builder.h), the decision at the end of each pass of who gets a
// message now, and the bookkeeping of every sent message in the database
// (agent_remote_statements.h). Users whose state changed in the database
// while the round ran are withdrawn and picked up again by a later round;
// users whose messages could not be sent are dropped.
//
// Every failure sets the error flag, which the send round tests with
// failed() after each call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "utils/ut_alloc.h"
#include "vostra9.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/msg_builder.h"
#include "vostras/remote/remote_user_set.h"
#include "vostras/remote/slot_vector.h"
#include "vostras/skip_list.h"

struct AgentConnection;
struct AgentDatabaseInfo;
struct HookProcList;
class MsgSystem;
class SendUserCommune;

// The send round's wait: waits the milliseconds inside the caller's wait
// callback; 0 when the run is to stop.
using DepotWaitFunction = int (*)(void* record, uint32_t milliseconds);

// What the depot asks of the database. The default is the agent's
// statements; the fuzz program puts an in-memory table behind it.
struct DepotCatalogue {
    int (*open_users)(AgentConnection* connection);
    int (*fetch_user)(AgentConnection* connection, AgentRemoteUser* out);
    int (*close_users)(AgentConnection* connection);
    int (*read_publisher)(AgentConnection* connection, char* buffer, size_t size);
    int32_t (*compression)(const AgentConnection* connection);
    int (*send_5002)(const AgentConnection* connection);
    int (*record_sent)(AgentConnection* connection, const char* user, uint64_t log_sent, uint64_t confirm);
    int (*mark_resend_requested)(AgentConnection* connection);
    int (*resend_wait_elapsed)(AgentConnection* connection, int32_t wait);
};
// Null restores the agent's statements; communes made afterwards use it.
void DepotSetCatalogueForTests(const DepotCatalogue* catalogue);
// The catalogue a commune made now uses.
const DepotCatalogue* DepotCurrentCatalogue();

// Executions of a local statement, and the first wait after a failure
// (doubled after each).
constexpr int DEPOT_EXECUTE_TRIES = 5;
constexpr uint32_t DEPOT_FIRST_RETRY_MS = 100;
// A round with this many failed recipients fails.
constexpr uint32_t DEPOT_FAILED_USERS_LIMIT = 21;
// The escape buffer of pass-through values starts at this size.
constexpr size_t DEPOT_ESCAPE_BUFFER = 2200;

// One recipient, made from a row of the remote-user cursor.
class SendUser final : public MsgDepotUserInterface {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    SendUser(const AgentRemoteUser& row, bool confirm_all, SendUserCommune* commune);

    uint32_t userId() const override { return user_id; }
    uint64_t logSent() const override { return log_sent; }
    void receivedPosition(uint64_t* offset, uint32_t* count) const override;
    // The send count.
    uint32_t writeHeader(uint8_t revision, uint8_t type, uint64_t offset, char* header, char* name) override;
    void linkRecord(const char** user_name, const char** link_type, const char** address) const override;
    void messageSent(AgentConnection* connection, uint8_t type, uint64_t offset, bool commit) override;

    uint32_t user_id;
    uint32_t send_count;
    uint32_t resend_count;
    uint64_t log_sent;      // where the last message to the user ended
    uint64_t confirm_sent;  // up to where the user confirmed ours
    uint32_t rereceive_count;
    uint64_t log_received;      // the user's offset of the last operation received from it
    uint64_t confirm_received;  // up to where we confirm having applied the user's
    int32_t consolidate;
    int32_t interval;  // seconds, from the send schedule
    char user_name[AGENT_USER_NAME_SIZE];
    char link_type[AGENT_TYPE_NAME_SIZE];
    char address[AGENT_ADDRESS_SIZE];
    int32_t due;
    int32_t window;
    int32_t confirm_needed;
    int32_t pending_commit;
    int32_t confirm_unknown;
    uint32_t uncommitted;  // messages since the last that ended with a commit
    int32_t queue_failed;  // its two offset actions could not be queued
    int32_t confirm_all;
    uint32_t serial;  // piece number within the current previous offset

private:
    SendUserCommune* commune_;
};

// A change of one user that waits until the scan has moved beyond an offset.
class OffsetBasedAction : public SkipListEntry {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    OffsetBasedAction(uint64_t offset, uint32_t user) : offset_(offset), user_(user) {}
    const void* getKey() override { return &offset_; }
    void releaseKey(const void*) override {}
    // The key is a uint64_t offset; offsets compare unsigned.
    int compare(const void* key) override;
    virtual void run(SendUserCommune* commune) = 0;

    uint64_t offset() const { return offset_; }
    uint32_t user() const { return user_; }

private:
    uint64_t offset_;
    uint32_t user_;
};

// The user starts receiving the scan's operations (unless it was withdrawn
// or failed meanwhile).
class SetUserActive final : public OffsetBasedAction {
public:
    using OffsetBasedAction::OffsetBasedAction;
    void run(SendUserCommune* commune) override;
};

// The scan has passed what the user confirmed.
class RemoveUserFromConfirmed final : public OffsetBasedAction {
public:
    using OffsetBasedAction::OffsetBasedAction;
    void run(SendUserCommune* commune) override;
};

class SendUserCommune {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    // A resend wait of 0 is computed from the users withdrawn or found new.
    // `wait` (with its record) is how executeLocally waits; null waits
    // nothing.
    SendUserCommune(ToolMessageCallback message_callback, ToolMessageCallback error_callback,
                    ToolMessageCallback log_callback, uint32_t resend_wait, bool confirm_all, HookProcList* hooks,
                    AgentDatabaseInfo* info, AgentConnection* main, AgentConnection* second, MsgSystem* system,
                    size_t memory_limit, DepotWaitFunction wait, void* wait_record);
    virtual ~SendUserCommune();
    SendUserCommune(const SendUserCommune&) = delete;
    SendUserCommune& operator=(const SendUserCommune&) = delete;

    bool failed() const;

    void start();
    void refresh();
    void setOffset(uint64_t offset);
    // `asked_only` passes over users that never asked for a resend (a
    // new user's unknown confirmation carries nothing to resend).
    void requestResends(bool asked_only = false);
    void markPendingCommit();
    void markForced(const RemoteUserSet& set);
    void writeOp(const RemoteUserSet& set, char letter, size_t length, const char* text);
    void commitGroup(const RemoteUserSet& set);
    void writeQueryRows(const RemoteUserSet& set, size_t length, const char* query);
    void startSubscription(const RemoteUserSet& set, int32_t publication_id, int32_t value_length,
                           const char* value);
    void executeLocally(size_t length, const char* statement);
    void recordConfirm(uint32_t user, uint64_t offset);
    bool inConfirmedRange(uint32_t user) const { return confirmed_.test(user); }
    bool allInConfirmedRange(const RemoteUserSet& set) const;
    bool isConsolidated(uint32_t user) const { return consolidated_ >= 0 && uint32_t(consolidated_) == user; }
    void endPass(bool batch);
    void sendAll();
    bool mayEndRound();
    // A copy for the caller to release (failed when memory ran out).
    RemoteUserSet withdrawnUsers() const;

    // What tests look at.
    const SendUser* user(uint32_t id) const;
    const RemoteUserSet& activeUsers() const { return active_; }
    const RemoteUserSet& confirmedRange() const { return confirmed_; }
    const RemoteUserSet& failedUsers() const { return failed_; }
    uint64_t currentOffset() const { return current_; }
    uint32_t resendWait() const { return resend_wait_; }
    bool resendTimeRecorded() const { return resend_recorded_ != 0; }

private:
    friend class SendUser;
    friend class SetUserActive;
    friend class RemoveUserFromConfirmed;

    // The users of the catalogue in a new vector by user id, or null.
    SlotVector* fetchUsers();
    static void freeUsers(SlotVector* users);
    SendUser* find(uint32_t id) const;
    bool enter(SendUser* user);
    void withdrawUser(uint32_t id);
    // A user withdrawn or found new: the resend wait and the resend time.
    void noteChange(int32_t interval);
    void dropFailedUsers();
    // `set` ∩ active into `target` (initialised here): false when memory ran out.
    bool activeOf(const RemoteUserSet& set, RemoteUserSet* target);
    bool writeRows(const RemoteUserSet& target, int columns, char** escape, size_t* escape_size);
    bool writeTo(const RemoteUserSet& target, char letter, size_t length, const char* text);

    SlotVector* users_ = nullptr;  // owns the SendUser objects
    MsgBuilder* builder_ = nullptr;
    RemoteUserSet confirmed_{};
    RemoteUserSet active_{};
    RemoteUserSet withdrawn_{};
    RemoteUserSet failed_{};
    int32_t consolidated_ = -1;
    int32_t resend_recorded_ = 0;
    SkipList actions_;
    uint64_t next_due_ = UINT64_MAX;  // the first action's offset
    uint64_t current_ = UINT64_MAX;
    int32_t error_ = 0;
    ToolMessageCallback message_callback_;
    ToolMessageCallback error_callback_;
    int32_t compute_wait_;
    uint32_t resend_wait_;
    int32_t confirm_all_;
    AgentDatabaseInfo* info_;
    AgentConnection* main_;
    AgentConnection* second_;
    DepotWaitFunction wait_;
    void* wait_record_;
    const DepotCatalogue* catalogue_;
};
