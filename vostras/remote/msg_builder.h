// The message builder: one open message per remote user, shared by the
// users that receive the same operations and split in two (the writer
// cloned) when an operation must reach only some of them, so each byte is
// written once for as many users as possible. It cuts messages at
// transaction boundaries, carries the unfinished transaction of a full
// message into a continuation, sends finished messages through the message
// system (msg_system.h), one header per recipient, and keeps the bytes of
// open messages under a limit. The message depot owns it and supplies per
// user an object that writes headers and records what was sent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "utils/ut_alloc.h"
#include "vostra9.h"
#include "vostras/remote/remote_user_set.h"
#include "vostras/remote/slot_vector.h"

struct AgentConnection;
struct HookProcList;
class MsgSystem;
class MsgWriter;

constexpr size_t MSG_PUBLISHER_SIZE = 257;

// The depot's user as the builder uses it.
class MsgDepotUserInterface {
public:
    virtual ~MsgDepotUserInterface() = default;
    virtual uint32_t userId() const = 0;
    // The offset a header carries when the message holds no commit.
    virtual uint64_t logSent() const = 0;
    // The offset and count a RESEND request carries.
    virtual void receivedPosition(uint64_t* offset, uint32_t* count) const = 0;
    // Fills the 64-character header (65 bytes with the NUL) and the message
    // name (MSG_NAME_SIZE bytes): the number handed to the link with the message.
    virtual uint32_t writeHeader(uint8_t revision, uint8_t type, uint64_t offset, char* header, char* name) = 0;
    virtual void linkRecord(const char** user_name, const char** link_type, const char** address) const = 0;
    virtual void messageSent(AgentConnection* session, uint8_t type, uint64_t offset, bool commit) = 0;
};

struct MsgOpen;

class MsgBuilder {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    // Null when memory runs out.
    static MsgBuilder* create();
    // Sends nothing: abandons every open message and frees the records.
    static void destroy(MsgBuilder* builder);

    // Reads the publisher's name through the session: 0, or ReadPublisher's
    // result. `compression` is the "Compression" option, -1 when absent.
    [[nodiscard]] int init(ToolMessageCallback message_callback, ToolMessageCallback error_callback,
                           ToolMessageCallback log_callback, AgentConnection* session, size_t memory_limit,
                           MsgSystem* system, int compression, bool send_5002, HookProcList* hooks);
    // The same with the publisher's name given.
    void configure(ToolMessageCallback message_callback, ToolMessageCallback error_callback,
                   ToolMessageCallback log_callback, AgentConnection* session, size_t memory_limit,
                   MsgSystem* system, int compression, bool send_5002, HookProcList* hooks, const char* publisher);

    void addUser(MsgDepotUserInterface* user);
    void removeUser(MsgDepotUserInterface* user);
    void ensureMessages(const RemoteUserSet& set);
    // Each false sets the error flag; after a true the memory check runs,
    // and its failure (a message it could not cut) is false too.
    [[nodiscard]] bool commit(const RemoteUserSet& set, uint64_t offset);
    [[nodiscard]] bool write(const RemoteUserSet& set, char letter, size_t length, const char* text);
    [[nodiscard]] bool requestResend(MsgDepotUserInterface* user);
    void sendSet(const RemoteUserSet& set);
    bool failed() const { return error_ || slots_.isFailed(); }
    // Empties the stack of sent messages, adding their failed recipients to the set.
    void collectFinished(RemoteUserSet* failed);

private:
    struct Slot;
    struct Op;
    MsgBuilder() = default;
    ~MsgBuilder() = default;

    Slot* slot(uint32_t user) const { return static_cast<Slot*>(slots_.get(user)); }
    [[nodiscard]] bool writeOp(const RemoteUserSet& set, const Op& op);
    // Leaves in `target` only the users without an open message; the
    // messages of the others, holding only target users now, in `collected`.
    [[nodiscard]] bool split(RemoteUserSet* target, MsgOpen** collected);
    MsgOpen* open(const RemoteUserSet& recipients, bool empty);
    // 0, 9 (full; `*done` tells how many of the op's writes went in) or another status.
    int writeInto(MsgOpen* m, const Op& op, int skip, int* done);
    // Sends m and gives the continuation its recipients now point at, or
    // null. False, with m and the builder failed and nothing sent, when m
    // had to be cut at its last checkpoint and the continuation could not
    // be opened or take the tail.
    [[nodiscard]] bool sendWithContinuation(MsgOpen* m, MsgOpen** continuation);
    void sendTo(MsgOpen* m, uint32_t user);
    void finish(MsgOpen* m);
    void abandon(MsgOpen* m);
    void pointUsers(const RemoteUserSet& users, MsgOpen* m);
    // False when a message could not be sent (see sendWithContinuation).
    [[nodiscard]] bool memoryCheck();

    SlotVector slots_{};
    bool error_ = false;
    size_t memory_limit_ = 0;
    AgentConnection* session_ = nullptr;
    MsgSystem* system_ = nullptr;
    HookProcList* hooks_ = nullptr;
    int compression_ = -1;
    bool send_5002_ = false;
    char publisher_[MSG_PUBLISHER_SIZE] = {};
    ToolMessageCallback message_callback_ = nullptr;
    ToolMessageCallback error_callback_ = nullptr;
    ToolMessageCallback log_callback_ = nullptr;
    MsgOpen* finished_ = nullptr;  // stack of sent messages
};
