// The subscription index: which remote users subscribe to which
// publication under which subscribe-by value, kept as 997 hash chains of
// entries keyed by (publication, value), each with the users whose
// subscription is created and those whose subscription is started at the
// send round's scan position (remote_user_set.h). Every subscription with
// a value also puts its user into the publication's wildcard entry; with
// the database's "Subscribe_by_remote" option on, each one puts user 0,
// which stands for whatever remote user an operation came from, into the
// entry of SUBSCRIPTION_MAGIC_VALUE. The routing builds the index once per
// scan position and looks recipients up in it.
//
// Values are compared and case-folded as the database does it (its
// collation, through the agent connection's CompareNames and
// NormaliseName); the hash takes at most the first 50 characters, folded.
// A lookup drops the value's trailing blanks, an add keeps them. Memory
// that cannot be had makes an operation return 0 (or null) with the index
// as it was before the operation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/remote/remote_user_set.h"

struct AgentConnection;
struct SubscriptionIndex;

constexpr uint32_t SUBSCRIPTION_BUCKETS = 997;
// Characters of a value that the hash looks at.
constexpr size_t SUBSCRIPTION_HASHED_CHARS = 50;
inline constexpr char SUBSCRIPTION_MAGIC_VALUE[] = "Magic CURRENT REMOTE USER";

// A subscription as the send round reads it from the database.
struct SubscriptionIndexRow {
    uint32_t publication;
    uint32_t user;
    const char* value;  // `length` bytes; may be null when the length is 0
    uint32_t length;
    uint64_t created;  // log offsets; started is all ones when not started
    uint64_t started;
};

struct SubscriptionEntry {
    SubscriptionEntry* next;  // in the chain
    uint32_t publication;
    uint32_t length;
    char* value;      // owned, NUL-terminated; null when the length is 0
    uint64_t created;  // the offsets of the row that made the entry
    uint64_t started;
    RemoteUserSet created_users;
    RemoteUserSet started_users;
    int32_t wildcard;  // the publication's entry for every value
};

// How values compare and fold: the agent connection's rules, or a test's.
// `compare` looks at `length` bytes of each text at most; `fold` changes a
// NUL-terminated text in place.
struct SubscriptionValueRules {
    int (*compare)(const void* context, const char* a, const char* b, size_t length);
    char* (*fold)(const void* context, char* text);
    const void* context;
};

// An empty index on the connection's rules and its "Subscribe_by_remote"
// option (as read with the agent's options); null when memory is short.
SubscriptionIndex* CreateSubscriptionIndex(const AgentConnection* connection);
SubscriptionIndex* CreateSubscriptionIndexWithRules(const SubscriptionValueRules& rules, int subscribe_by_remote);
// Frees every entry, its value and sets, and the index; null is ignored.
void FreeSubscriptionIndex(SubscriptionIndex* index);

// Puts the row's user into the started (`started` nonzero) or the created
// set of the entry of (publication, value), of the publication's wildcard
// entry when the value is not empty, and user 0 into the entry of
// (publication, SUBSCRIPTION_MAGIC_VALUE) under "Subscribe_by_remote".
// Entries are made as needed. 1, or 0 (nothing changed) when memory is
// short or the user number is beyond REMOTE_USER_LIMIT.
[[nodiscard]] int AddSubscription(SubscriptionIndex* index, int started, const SubscriptionIndexRow& row);
// Moves the row's user (user 0 in the magic entry) from the created to the
// started set of the same entries; entries not there are passed over. 1,
// or 0 (nothing changed) when memory is short.
[[nodiscard]] int MarkSubscriptionStarted(SubscriptionIndex* index, const SubscriptionIndexRow& row);
// The exact entry of (publication, value without its trailing blanks), or
// with `wildcard` the publication's wildcard entry (the value is not looked
// at then); null when there is none.
const SubscriptionEntry* FindSubscription(const SubscriptionIndex* index, uint32_t publication, const char* value,
                                          size_t length, int wildcard);

// The chain of a bucket, for walks over the whole index.
const SubscriptionEntry* SubscriptionChain(const SubscriptionIndex* index, uint32_t bucket);
// The bucket of a key as the index hashes it (trailing blanks kept).
uint32_t SubscriptionBucket(const SubscriptionIndex* index, uint32_t publication, const char* value, size_t length);
