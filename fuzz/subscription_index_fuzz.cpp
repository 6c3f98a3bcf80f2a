// Fuzz target for the subscription index (vostras/remote/subscription_index.h)
// on rules of its own against a std::map model: values of any bytes and
// lengths (NUL and bytes above 127 among them), folded to ASCII upper case
// up to their first NUL and compared the same way (bytes after a NUL
// exactly), so equal values hash alike. Adds, mark-starteds and finds,
// with "Subscribe_by_remote" and a failing allocation pattern chosen by
// the first byte. An add or mark that fails must change nothing; finds
// must give the model's entry with its first value and its users; at the
// end every chain is in order, every entry in the bucket of its key, and
// the index holds exactly the model's entries. Nothing may leak.
//
// Input: byte 0: bit 0 "Subscribe_by_remote"; bits 1-3 k: with k > 0 every
// (k + 1)-th allocation fails. Then records: op (% 5: add created, add
// started, mark started, exact find, wildcard find), publication (% 4, or
// 0xFF and four bytes), user, value length, the value's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/vostras/remote/sets/failing_alloc.h"
#include "vostras/remote/subscription_index.h"

#include "fuzz/fuzz_entry.h"

namespace subscription_index_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Case folded before the first NUL, exact after it.
int compare(const void*, const char* a, const char* b, size_t length) {
    bool exact = false;
    for (size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        const int d = exact ? x - y : upper(x) - upper(y);
        if (d != 0) return d;
        if (x == 0) exact = true;
    }
    return 0;
}

char* fold(const void*, char* text) {
    for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(upper(static_cast<unsigned char>(*p)));
    return text;
}

std::string canonical(const std::string& v) {
    std::string out = v;
    for (char& c : out) {
        if (c == '\0') break;
        c = static_cast<char>(upper(static_cast<unsigned char>(c)));
    }
    return out;
}

struct ModelEntry {
    std::string value;  // as first added
    std::set<uint32_t> created, started;
};
using ModelKey = std::tuple<uint32_t, bool, std::string>;  // publication, wildcard, canonical value

struct Model {
    bool by_remote = false;
    std::map<ModelKey, ModelEntry> entries;

    struct Target {
        ModelKey key;
        std::string value;
        uint32_t user;
    };
    std::vector<Target> targets(uint32_t p, uint32_t user, const std::string& v) const {
        std::vector<Target> out{{{p, false, canonical(v)}, v, user}};
        if (!v.empty()) out.push_back({{p, true, ""}, "", user});
        if (by_remote) out.push_back({{p, false, canonical(SUBSCRIPTION_MAGIC_VALUE)}, SUBSCRIPTION_MAGIC_VALUE, 0});
        return out;
    }
    void add(bool started, uint32_t p, uint32_t user, const std::string& v) {
        for (const Target& t : targets(p, user, v)) {
            auto [it, made] = entries.try_emplace(t.key, ModelEntry{t.value, {}, {}});
            (started ? it->second.started : it->second.created).insert(t.user);
        }
    }
    void mark(uint32_t p, uint32_t user, const std::string& v) {
        for (const Target& t : targets(p, user, v))
            if (auto it = entries.find(t.key); it != entries.end()) {
                it->second.created.erase(t.user);
                it->second.started.insert(t.user);
            }
    }
};

std::set<uint32_t> members(const RemoteUserSet& s) {
    std::set<uint32_t> out;
    for (int32_t u = s.next(-1); u >= 0; u = s.next(u)) out.insert(static_cast<uint32_t>(u));
    return out;
}

void agree(const SubscriptionEntry* e, const ModelEntry* m) {
    if ((e == nullptr) != (m == nullptr)) fail();
    if (e == nullptr) return;
    if (e->length != m->value.size()) fail();
    if (e->length > 0 && (e->value == nullptr || memcmp(e->value, m->value.data(), e->length) != 0 ||
                          e->value[e->length] != '\0'))
        fail();
    if (e->length == 0 && e->value != nullptr) fail();
    if (members(e->created_users) != m->created || members(e->started_users) != m->started) fail();
}

int order(const SubscriptionEntry* a, const SubscriptionEntry* b) {
    if (a->publication != b->publication) return a->publication < b->publication ? -1 : 1;
    const size_t shorter = a->length < b->length ? a->length : b->length;
    if (shorter > 0)
        if (const int c = compare(nullptr, a->value, b->value, shorter); c != 0) return c;
    return a->length == b->length ? 0 : a->length < b->length ? -1 : 1;
}

}  // namespace

ZRV_FUZZ_ENTRY(subscription_index)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Model model;
    model.by_remote = (data[0] & 1) != 0;
    const int every = data[0] >> 1 & 7;
    SubscriptionIndex* index = CreateSubscriptionIndexWithRules({compare, fold, nullptr}, model.by_remote ? 1 : 0);
    if (index == nullptr) fail();
    {
        std::optional<sets_test::FailingCalls> alloc;
        if (every > 0) alloc.emplace([every](int call) { return call % (every + 1) == 0; });
        size_t at = 1;
        while (size - at >= 4) {
            const int op = data[at] % 5;
            uint32_t p = data[at + 1] % 4;
            if (data[at + 1] == 0xFF && size - at >= 8) {
                memcpy(&p, data + at + 4, 4);
                at += 4;
            }
            const uint32_t user = data[at + 2];
            size_t n = data[at + 3];
            at += 4;
            n = n < size - at ? n : size - at;
            const std::string v(reinterpret_cast<const char*>(data + at), n);
            at += n;
            const SubscriptionIndexRow row{p, user, v.data(), static_cast<uint32_t>(v.size()), 1, 2};
            if (op <= 1) {
                if (AddSubscription(index, op, row) == 1) model.add(op == 1, p, user, v);
                else if (!alloc) fail();
            } else if (op == 2) {
                if (MarkSubscriptionStarted(index, row) == 1) model.mark(p, user, v);
                else if (!alloc) fail();
            } else {
                std::string key = v;
                if (op == 4) key.clear();
                while (!key.empty() && key.back() == ' ') key.pop_back();
                auto it = model.entries.find(ModelKey{p, op == 4, canonical(key)});
                agree(FindSubscription(index, p, v.data(), v.size(), op == 4 ? 1 : 0),
                      it != model.entries.end() ? &it->second : nullptr);
            }
        }
    }
    // The whole index: chains in order, entries where their keys hash, and
    // exactly the model's entries.
    size_t count = 0;
    for (uint32_t b = 0; b < SUBSCRIPTION_BUCKETS; ++b) {
        const SubscriptionEntry* previous = nullptr;
        for (const SubscriptionEntry* e = SubscriptionChain(index, b); e != nullptr; previous = e, e = e->next) {
            ++count;
            const std::string v(e->value != nullptr ? e->value : "", e->length);
            if (SubscriptionBucket(index, e->publication, v.data(), v.size()) != b) fail();
            auto it = model.entries.find(ModelKey{e->publication, e->wildcard != 0, canonical(v)});
            if (it == model.entries.end()) fail();
            agree(e, &it->second);
            if (previous != nullptr && (previous->wildcard > e->wildcard ||
                                        (previous->wildcard == e->wildcard && order(previous, e) >= 0)))
                fail();
        }
    }
    if (count != model.entries.size()) fail();
    FreeSubscriptionIndex(index);
    return 0;
}

}  // namespace subscription_index_fuzz
