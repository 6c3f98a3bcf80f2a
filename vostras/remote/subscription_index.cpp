// The subscription index: hashing, the ordered chains, and adds that take
// all their memory before they change anything (see subscription_index.h).
// The rules of the agent's connection are bound in
// subscription_index_agent.cpp, so this file needs no SQL side.
#include "vostras/remote/subscription_index.h"

#include <cstring>

#include "utils/ut_alloc.h"

struct SubscriptionIndex {
    SubscriptionValueRules rules;
    int subscribe_by_remote;
    SubscriptionEntry* buckets[SUBSCRIPTION_BUCKETS];
};

namespace {

struct Key {
    uint32_t publication;
    const char* value;  // never null
    size_t length;
    bool wildcard;
};

Key key_of(uint32_t publication, const char* value, size_t length, bool wildcard) {
    if (wildcard || value == nullptr) return Key{publication, "", 0, wildcard};
    return Key{publication, value, length, false};
}

uint32_t bucket_of(const SubscriptionIndex* index, const Key& key) {
    const size_t taken = key.length < SUBSCRIPTION_HASHED_CHARS ? key.length : SUBSCRIPTION_HASHED_CHARS;
    char folded[SUBSCRIPTION_HASHED_CHARS + 1];
    memcpy(folded, key.value, taken);
    folded[taken] = '\0';
    index->rules.fold(index->rules.context, folded);
    uint32_t h = key.publication;
    if (taken % 2 != 0) h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(folded[taken - 1])));
    for (size_t i = 0; i + 1 < taken; i += 2) {
        const uint32_t pair =
            static_cast<uint32_t>(static_cast<uint8_t>(folded[i])) | static_cast<uint32_t>(static_cast<uint8_t>(folded[i + 1])) << 8;
        h = (h << 1) ^ pair;
    }
    return h % SUBSCRIPTION_BUCKETS;
}

// Negative, 0 or positive as the key sorts before, with or after the entry
// of the same kind: publication, then the values over the shorter length,
// then the lengths.
int compare(const SubscriptionIndex* index, const Key& key, const SubscriptionEntry* e) {
    if (key.publication != e->publication) return key.publication < e->publication ? -1 : 1;
    const size_t shorter = key.length < e->length ? key.length : e->length;
    if (shorter > 0) {
        const int c = index->rules.compare(index->rules.context, key.value, e->value, shorter);
        if (c != 0) return c;
    }
    if (key.length != e->length) return key.length < e->length ? -1 : 1;
    return 0;
}

// The link that points at the key's entry, or at the entry it belongs in
// front of (exact entries first, then wildcard ones, each in key order);
// *found tells which.
SubscriptionEntry** place_of(SubscriptionIndex* index, const Key& key, bool* found) {
    SubscriptionEntry** link = &index->buckets[bucket_of(index, key)];
    *found = false;
    for (; *link != nullptr; link = &(*link)->next) {
        const SubscriptionEntry* e = *link;
        if ((e->wildcard != 0) != key.wildcard) {
            if (key.wildcard) continue;  // exact entries come first
            break;                       // the wildcard ones after them
        }
        const int c = compare(index, key, e);
        if (c == 0) *found = true;
        if (c <= 0) break;
    }
    return link;
}

SubscriptionEntry* make_entry(const Key& key, const SubscriptionIndexRow& row) {
    auto* e = static_cast<SubscriptionEntry*>(ut_try_alloc(sizeof(SubscriptionEntry)));
    if (e == nullptr) return nullptr;
    memset(e, 0, sizeof *e);
    if (key.length > 0) {
        e->value = static_cast<char*>(ut_try_alloc(key.length + 1));
        if (e->value == nullptr) {
            ut_free(e);
            return nullptr;
        }
        memcpy(e->value, key.value, key.length);
        e->value[key.length] = '\0';
    }
    e->publication = key.publication;
    e->length = static_cast<uint32_t>(key.length);
    e->created = row.created;
    e->started = row.started;
    e->wildcard = key.wildcard ? 1 : 0;
    return e;
}

void free_entry(SubscriptionEntry* e) {
    e->created_users.release();
    e->started_users.release();
    ut_free(e->value);
    ut_free(e);
}

// The entries a row touches, with the user each one takes.
struct Target {
    Key key;
    uint32_t user;
    SubscriptionEntry* entry;
    bool made;  // by this operation, so a failure takes it out again
};

int targets_of(const SubscriptionIndex* index, const SubscriptionIndexRow& row, Target out[3]) {
    int n = 0;
    out[n++] = Target{key_of(row.publication, row.value, row.length, false), row.user, nullptr, false};
    if (row.length > 0) out[n++] = Target{key_of(row.publication, nullptr, 0, true), row.user, nullptr, false};
    if (index->subscribe_by_remote != 0)
        out[n++] = Target{key_of(row.publication, SUBSCRIPTION_MAGIC_VALUE, sizeof SUBSCRIPTION_MAGIC_VALUE - 1, false),
                          0, nullptr, false};
    return n;
}

void unlink_entry(SubscriptionIndex* index, const Key& key, SubscriptionEntry* e) {
    for (SubscriptionEntry** link = &index->buckets[bucket_of(index, key)]; *link != nullptr; link = &(*link)->next)
        if (*link == e) {
            *link = e->next;
            return;
        }
}

// Takes out again the entries this operation made (newest first, so a key
// that two targets share is freed once).
int undo(SubscriptionIndex* index, Target* targets, int n) {
    for (int i = n - 1; i >= 0; --i)
        if (targets[i].made) {
            unlink_entry(index, targets[i].key, targets[i].entry);
            free_entry(targets[i].entry);
        }
    return 0;
}

}  // namespace

SubscriptionIndex* CreateSubscriptionIndexWithRules(const SubscriptionValueRules& rules, int subscribe_by_remote) {
    auto* index = static_cast<SubscriptionIndex*>(ut_try_alloc(sizeof(SubscriptionIndex)));
    if (index == nullptr) return nullptr;
    memset(index, 0, sizeof *index);
    index->rules = rules;
    index->subscribe_by_remote = subscribe_by_remote != 0 ? 1 : 0;
    return index;
}

void FreeSubscriptionIndex(SubscriptionIndex* index) {
    if (index == nullptr) return;
    for (SubscriptionEntry*& head : index->buckets)
        while (head != nullptr) {
            SubscriptionEntry* e = head;
            head = e->next;
            free_entry(e);
        }
    ut_free(index);
}

int AddSubscription(SubscriptionIndex* index, int started, const SubscriptionIndexRow& row) {
    Target targets[3];
    const int n = targets_of(index, row, targets);
    // Every entry and every set's room first; only then the users go in.
    for (int i = 0; i < n; ++i) {
        Target& t = targets[i];
        bool found = false;
        SubscriptionEntry** link = place_of(index, t.key, &found);
        if (found) {
            t.entry = *link;
        } else {
            t.entry = make_entry(t.key, row);
            if (t.entry == nullptr) return undo(index, targets, i);
            t.entry->next = *link;
            *link = t.entry;
            t.made = true;
        }
        RemoteUserSet& users = started != 0 ? t.entry->started_users : t.entry->created_users;
        if (!users.tryGrow(uint64_t{t.user} + 1)) return undo(index, targets, i + 1);
    }
    for (int i = 0; i < n; ++i) {
        RemoteUserSet& users = started != 0 ? targets[i].entry->started_users : targets[i].entry->created_users;
        users.add(targets[i].user);
    }
    return 1;
}

int MarkSubscriptionStarted(SubscriptionIndex* index, const SubscriptionIndexRow& row) {
    Target targets[3];
    const int n = targets_of(index, row, targets);
    for (int i = 0; i < n; ++i) {
        bool found = false;
        SubscriptionEntry** link = place_of(index, targets[i].key, &found);
        targets[i].entry = found ? *link : nullptr;
        if (found && !targets[i].entry->started_users.tryGrow(uint64_t{targets[i].user} + 1)) return 0;
    }
    for (int i = 0; i < n; ++i) {
        SubscriptionEntry* e = targets[i].entry;
        if (e == nullptr) continue;
        // A member lies within the words, so taking it out allocates nothing.
        if (e->created_users.test(targets[i].user)) e->created_users.remove(targets[i].user);
        e->started_users.add(targets[i].user);
    }
    return 1;
}

const SubscriptionEntry* FindSubscription(const SubscriptionIndex* index, uint32_t publication, const char* value,
                                          size_t length, int wildcard) {
    if (value == nullptr) length = 0;
    while (length > 0 && value[length - 1] == ' ') --length;
    bool found = false;
    const Key key = key_of(publication, value, length, wildcard != 0);
    SubscriptionEntry** link = place_of(const_cast<SubscriptionIndex*>(index), key, &found);
    return found ? *link : nullptr;
}

const SubscriptionEntry* SubscriptionChain(const SubscriptionIndex* index, uint32_t bucket) {
    return bucket < SUBSCRIPTION_BUCKETS ? index->buckets[bucket] : nullptr;
}

uint32_t SubscriptionBucket(const SubscriptionIndex* index, uint32_t publication, const char* value, size_t length) {
    return bucket_of(index, key_of(publication, value, length, false));
}
