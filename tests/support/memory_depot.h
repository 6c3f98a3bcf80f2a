// A message depot with nothing behind it but memory, for the routing's
// tests and the depot's and the routing's fuzz targets: remote users held in a table (the depot's
// catalogue seam), a link "mem" whose frames are kept per address (the
// message system's library-access seam), subscriptions and where-clause
// users held in tables (the routing's catalogue seam), and an index whose
// values compare without regard to ASCII case. What each user received is
// read back with the header reader and the tokenizer.
//
// One at a time per process: the seams are process-wide. Header-only, in
// its own namespace, so a test or fuzz program includes it once.
#pragma once
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/memory_library.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_depot.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/msg_tokenizer.h"
#include "vostras/remote/statement_routing.h"
#include "vostras/remote/subscription_index.h"
#include "vostras/remote/text_buffer.h"

namespace memory_depot {

struct Tables {
    std::vector<AgentRemoteUser> users;
    std::vector<AgentSubscription> subscriptions;
    std::vector<int32_t> where_users;
    bool subscribe_by_remote = false;
    bool fail_subscriptions = false;  // the subscription cursor fails
    size_t next_user = 0, next_subscription = 0, next_where = 0;
};
inline Tables& tables() {
    static Tables t;
    return t;
}

struct Frame {
    std::string address;
    std::string bytes;
    bool delivered = false;
};
inline std::vector<Frame>& frames() {
    static std::vector<Frame> f;
    return f;
}
// Frames sent; a program that never reads them back (a benchmark) has them
// counted and dropped.
struct Sent {
    bool keep = true;
    size_t count = 0;
    uint64_t bytes = 0;
};
inline Sent& sent() {
    static Sent s;
    return s;
}
// Addresses whose sends the link fails.
inline std::vector<std::string>& failing() {
    static std::vector<std::string> f;
    return f;
}

struct Op {
    char letter;
    std::string body;
    bool operator==(const Op& o) const { return letter == o.letter && body == o.body; }
};

namespace detail {

inline int open_users(AgentConnection*) {
    tables().next_user = 0;
    return AGENT_OK;
}
inline int fetch_user(AgentConnection*, AgentRemoteUser* out) {
    Tables& t = tables();
    if (t.next_user >= t.users.size()) return AGENT_NO_MORE_ROWS;
    *out = t.users[t.next_user++];
    return AGENT_OK;
}
inline int close_users(AgentConnection*) { return AGENT_OK; }
inline int read_publisher(AgentConnection*, char* buffer, size_t size) {
    snprintf(buffer, size, "pub");
    return AGENT_OK;
}
inline int32_t compression(const AgentConnection*) { return -1; }
inline int send_5002(const AgentConnection*) { return 0; }
inline int record_sent(AgentConnection*, const char*, uint64_t, uint64_t) { return AGENT_OK; }
inline int mark_resend(AgentConnection*) { return AGENT_OK; }
inline int wait_elapsed(AgentConnection*, int32_t) { return 0; }
inline const DepotCatalogue kUsers = {open_users, fetch_user,  close_users, read_publisher, compression,
                                      send_5002,  record_sent, mark_resend, wait_elapsed};

inline int open_subscriptions(AgentConnection*) {
    tables().next_subscription = 0;
    return tables().fail_subscriptions ? AGENT_ERROR : AGENT_OK;
}
inline int fetch_subscription(AgentConnection*, AgentSubscription* out) {
    Tables& t = tables();
    if (t.next_subscription >= t.subscriptions.size()) return AGENT_NO_MORE_ROWS;
    *out = t.subscriptions[t.next_subscription++];
    return AGENT_OK;
}
inline int close_cursor(AgentConnection*) { return AGENT_OK; }
inline int open_where(AgentConnection*) {
    tables().next_where = 0;
    return AGENT_OK;
}
inline int32_t fetch_where(AgentConnection*) {
    Tables& t = tables();
    return t.next_where < t.where_users.size() ? t.where_users[t.next_where++] : -1;
}
inline int compare(const void*, const char* a, const char* b, size_t length) { return strncasecmp(a, b, length); }
inline char* fold(const void*, char* text) {
    for (char* p = text; p != nullptr && *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return text;
}
inline SubscriptionIndex* create_index(const AgentConnection*) {
    return CreateSubscriptionIndexWithRules(SubscriptionValueRules{compare, fold, nullptr},
                                            tables().subscribe_by_remote ? 1 : 0);
}
inline const RoutingCatalogue kRouting = {open_subscriptions, fetch_subscription, close_cursor, open_where,
                                          fetch_where,        close_cursor,       create_index};

struct Link {
    std::string address;
};
inline void* init_link(const char* address, MsgTextCallback, LinkSettingsCallbacks*, const char*) {
    return new Link{address};
}
inline void fini_link(void* link) { delete static_cast<Link*>(link); }
inline const char* query_value(const char* name) { return strcmp(name, "Accepts Binary") == 0 ? "Yes" : ""; }
inline int verify_setting(const char*, const char*) { return 1; }
inline const char* supported_settings() { return ""; }
inline uint16_t send_frame(void*, const char* address, const void* data, uint32_t length, uint32_t, uint32_t) {
    for (const std::string& a : failing())
        if (a == address) return 4;
    ++sent().count;
    sent().bytes += length;
    if (sent().keep) frames().push_back({address, std::string(static_cast<const char*>(data), length)});
    return 0;
}
inline int receive(void* link, void** id) {
    for (Frame& f : frames()) {
        if (!f.delivered && f.address == static_cast<Link*>(link)->address) {
            f.delivered = true;
            *id = &f;
            return 0;
        }
    }
    return 3;
}
inline int content(void*, void* id, const void** data, uint32_t* length) {
    const Frame* f = static_cast<const Frame*>(id);
    *data = f->bytes.data();
    *length = static_cast<uint32_t>(f->bytes.size());
    return 0;
}
inline int remove_message(void*, void*) { return 0; }

inline const memory_library::LinkSymbols kLinkSymbols =
    memory_library::link_symbols((void*)init_link, (void*)fini_link, (void*)query_value, (void*)verify_setting,
                                 (void*)supported_settings, (void*)send_frame, (void*)receive, (void*)content,
                                 (void*)remove_message);
inline const memory_library::Library kLibraries[] = {{"libsevromem9.so", kLinkSymbols.entries}, {nullptr, nullptr}};
inline const MsgLibraryAccess kInMemory = memory_library::InMemory<kLibraries>::access;

inline int quiet(const char*) { return 0; }

}  // namespace detail

// A remote user "user<n>" at address "u<n>" that becomes active once the
// scan passes `log_sent`.
inline AgentRemoteUser user_row(uint32_t n, uint64_t log_sent = 0, bool consolidated = false) {
    AgentRemoteUser r;
    r.user_id = static_cast<int32_t>(n);
    snprintf(r.user_name, sizeof r.user_name, "user%u", n);
    snprintf(r.type_name, sizeof r.type_name, "mem");
    snprintf(r.address, sizeof r.address, "u%u", n);
    r.log_sent = log_sent;
    r.confirm_sent = log_sent;
    r.log_received = 8;
    r.confirm_received = AGENT_NO_OFFSET;
    r.consolidate = consolidated ? 1 : 0;
    r.interval = 30;
    r.due = 1;
    r.window = 1;
    return r;
}

inline AgentSubscription subscription(int32_t publication, int32_t user, const char* value = "", uint64_t created = 0,
                                      uint64_t started = 0) {
    AgentSubscription s;
    s.publication_id = publication;
    s.user_id = user;
    snprintf(s.value, sizeof s.value, "%s", value);
    s.value_length = static_cast<int32_t>(strlen(s.value));
    s.created = created;
    s.started = started;
    return s;
}

// The seams in place, the system and the depot made and started; undone
// when it goes. `error` receives the depot's and the routing's reports.
class Rig {
public:
    explicit Rig(ToolMessageCallback error = detail::quiet) {
        frames().clear();
        failing().clear();
        MsgSetLibraryAccessForTests(&detail::kInMemory);
        DepotSetCatalogueForTests(&detail::kUsers);
        const MsgLinkSpec link = {"mem", "pub"};
        system_ = MsgSystem::create(detail::quiet, detail::quiet, &factory_, &link, 1, 1u << 16, 1u << 20, "pub", -1,
                                    false);
        if (system_ == nullptr) return;
        depot_ = new (std::nothrow) SendUserCommune(detail::quiet, error, detail::quiet, 30, false, nullptr, nullptr,
                                                    nullptr, nullptr, system_, SIZE_MAX, nullptr, nullptr);
        if (depot_ != nullptr) depot_->start();
    }
    ~Rig() {
        delete depot_;
        MsgSystem::destroy(system_);
        DepotSetCatalogueForTests(nullptr);
        MsgSetLibraryAccessForTests(nullptr);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool ok() const { return depot_ != nullptr && !depot_->failed(); }
    SendUserCommune* depot() { return depot_; }
    // Everything still open is committed and sent.
    void finish() {
        if (depot_ == nullptr || depot_->failed()) return;
        RemoteUserSet all{};
        all.initEmpty();
        for (const AgentRemoteUser& u : tables().users) all.add(static_cast<uint32_t>(u.user_id));
        depot_->commitGroup(all);
        all.release();
        depot_->sendAll();
    }
    // The S, O, V, E and C operations user n received, in order; false when
    // a message did not read back.
    bool received(uint32_t n, std::vector<Op>* out) {
        out->clear();
        const std::string address = "u" + std::to_string(n);
        const MsgLinkSpec own = {"mem", address.c_str()};
        MsgSystem* reader = MsgSystem::create(detail::quiet, detail::quiet, &factory_, &own, 1, 1u << 16, 1u << 20,
                                              "r", -1, false);
        TextBuffer* body = TextBuffer::create();
        bool ok = reader != nullptr && body != nullptr;
        MsgHandle* h = nullptr;
        while (ok && reader->receive(&h) == 0) {
            const uint8_t* content = nullptr;
            size_t length = 0;
            MsgHeader header;
            ok = reader->content(h, &content, &length) == 0 &&
                 MsgReadHeader(content, length, &header, detail::quiet) == MSG_HEADER_READ;
            if (!ok) break;
            const uint8_t* p = content + MSG_HEADER_SIZE;
            size_t left = length - MSG_HEADER_SIZE;
            ok = MsgReadSender(detail::quiet, &p, &left, body);
            char letter = 0;
            while (ok && left > 0) {
                ok = MsgNextOperation(detail::quiet, &p, &left, &letter, body) == 1;
                if (ok && strchr("SOVEC", letter) != nullptr)
                    out->push_back({letter, std::string(body->data(), body->length())});
            }
            (void)reader->remove(h);
        }
        TextBuffer::destroy(body);
        MsgSystem::destroy(reader);
        return ok;
    }

private:
    RegistrySettingsFactory factory_;
    MsgSystem* system_ = nullptr;
    SendUserCommune* depot_ = nullptr;
};

}  // namespace memory_depot
