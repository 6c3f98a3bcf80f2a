// The subscription index (vostras/remote/subscription_index.h) on the rules
// of real databases, through the agent's connection to a fenro9 process: a
// case-insensitive database and a case-sensitive one made with CREATE
// DATABASE ... CASE RESPECT. Random adds, mark-starteds and finds against
// a model that compares values with the database's own comparison; the
// lookup's trailing blanks, values past the hashed 50 characters, bytes
// above 127, keys of one bucket, the chains' order; "Subscribe_by_remote"
// on and off; every allocation of an add and of a mark-started failing in
// turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/engine_process.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "tests/vostras/remote/sets/failing_alloc.h"
#include "vostras/remote/subscription_index.h"
#include "vostras/tool_sql.h"

namespace {

using agent_test::Connection;
using sets_test::FailingCalls;

constexpr uint64_t kNotStarted = ~uint64_t{0};

std::vector<uint32_t> members(const RemoteUserSet& s) {
    std::vector<uint32_t> out;
    for (int32_t u = s.next(-1); u >= 0; u = s.next(u)) out.push_back(static_cast<uint32_t>(u));
    return out;
}

// The bucket by the hashing rule, written out here as a second reading of
// it: at most 50 characters, folded by the database, the odd last
// character added as a signed byte, then each pair as a little-endian word.
uint32_t reference_bucket(const AgentConnection* c, uint32_t publication, const std::string& value) {
    std::string taken = value.substr(0, 50);
    std::vector<char> folded(taken.begin(), taken.end());
    folded.push_back('\0');
    NormaliseName(c, folded.data());
    uint32_t h = publication;
    const size_t n = taken.size();
    if (n % 2 == 1) h += static_cast<uint32_t>(static_cast<int8_t>(folded[n - 1]));
    for (size_t i = 0; i + 1 < n; i += 2)
        h = (h << 1) ^ (static_cast<uint8_t>(folded[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(folded[i + 1])) << 8));
    return h % 997;
}

// The row points into the value, which must outlive it.
SubscriptionIndexRow row_of(uint32_t publication, uint32_t user, const std::string& value) {
    return SubscriptionIndexRow{publication, user, value.data(), static_cast<uint32_t>(value.size()), 100, kNotStarted};
}
SubscriptionIndexRow row_of(uint32_t publication, uint32_t user, const char* literal) {
    return SubscriptionIndexRow{publication, user, literal, static_cast<uint32_t>(strlen(literal)), 100, kNotStarted};
}

// The index as a model: entries found by the database's comparison,
// made in the order the index makes them.
struct ModelEntry {
    uint32_t publication;
    std::string value;
    bool wildcard;
    std::set<uint32_t> created, started;
};

class IndexModel {
public:
    IndexModel(const AgentConnection* c, bool subscribe_by_remote) : c_(c), by_remote_(subscribe_by_remote) {}

    ModelEntry* find(uint32_t publication, const std::string& value, bool wildcard) {
        for (ModelEntry& e : entries_)
            if (e.publication == publication && e.wildcard == wildcard &&
                (wildcard || (e.value.size() == value.size() &&
                              (value.empty() || CompareNames(c_, value.data(), e.value.data(), value.size()) == 0))))
                return &e;
        return nullptr;
    }
    void add(bool started, uint32_t publication, uint32_t user, const std::string& value) {
        for (const auto& [v, wildcard, u] : targets(publication, user, value)) {
            ModelEntry* e = find(publication, v, wildcard);
            if (e == nullptr) {
                entries_.push_back(ModelEntry{publication, wildcard ? "" : v, wildcard, {}, {}});
                e = &entries_.back();
            }
            (started ? e->started : e->created).insert(u);
        }
    }
    void mark(uint32_t publication, uint32_t user, const std::string& value) {
        for (const auto& [v, wildcard, u] : targets(publication, user, value))
            if (ModelEntry* e = find(publication, v, wildcard)) {
                e->created.erase(u);
                e->started.insert(u);
            }
    }
    size_t size() const { return entries_.size(); }

private:
    struct Target {
        std::string value;
        bool wildcard;
        uint32_t user;
    };
    std::vector<Target> targets(uint32_t publication, uint32_t user, const std::string& value) const {
        (void)publication;
        std::vector<Target> out{{value, false, user}};
        if (!value.empty()) out.push_back({"", true, user});
        if (by_remote_) out.push_back({SUBSCRIPTION_MAGIC_VALUE, false, 0});
        return out;
    }
    const AgentConnection* c_;
    bool by_remote_;
    std::vector<ModelEntry> entries_;
};

// What an index entry and a model entry disagree on; "" when nothing.
std::string differences(const SubscriptionEntry* e, const ModelEntry* m) {
    if (e == nullptr || m == nullptr) return e == nullptr && m == nullptr ? "" : e == nullptr ? "missing; " : "extra; ";
    std::string out;
    if (e->publication != m->publication || (e->wildcard != 0) != m->wildcard) out += "key; ";
    if (std::string(e->value != nullptr ? e->value : "", e->length) != m->value) out += "value; ";
    if (e->length == 0 && e->value != nullptr) out += "empty value held; ";
    const std::vector<uint32_t> created = members(e->created_users), started = members(e->started_users);
    if (created != std::vector<uint32_t>(m->created.begin(), m->created.end())) out += "created users; ";
    if (started != std::vector<uint32_t>(m->started.begin(), m->started.end())) out += "started users; ";
    return out;
}

// The chains' order (exact entries first, then wildcard ones, each
// strictly ascending by publication, the database's comparison and
// length) and every entry in the bucket of its key. Returns the problems
// and counts the entries.
std::string chain_problems(const AgentConnection* c, const SubscriptionIndex* index, size_t* entries) {
    std::string out;
    *entries = 0;
    for (uint32_t b = 0; b < SUBSCRIPTION_BUCKETS; ++b) {
        const SubscriptionEntry* previous = nullptr;
        for (const SubscriptionEntry* e = SubscriptionChain(index, b); e != nullptr; previous = e, e = e->next) {
            ++*entries;
            const std::string v(e->value != nullptr ? e->value : "", e->length);
            if (reference_bucket(c, e->publication, v) != b) out += "bucket of '" + v + "'; ";
            if (previous == nullptr) continue;
            if (previous->wildcard > e->wildcard) {
                out += "exact after wildcard; ";
                continue;
            }
            if (previous->wildcard != e->wildcard) continue;
            const size_t shorter = std::min(previous->length, e->length);
            int order = previous->publication < e->publication ? -1 : previous->publication > e->publication ? 1 : 0;
            if (order == 0 && shorter > 0) order = CompareNames(c, previous->value, e->value, shorter);
            if (order == 0) order = previous->length < e->length ? -1 : previous->length > e->length ? 1 : 0;
            if (order >= 0) out += "order at '" + v + "'; ";
        }
    }
    return out;
}

// Every chain with its entries' keys and users, to see that a failed
// operation left the index as it was.
std::string dump(const SubscriptionIndex* index) {
    std::string out;
    for (uint32_t b = 0; b < SUBSCRIPTION_BUCKETS; ++b)
        for (const SubscriptionEntry* e = SubscriptionChain(index, b); e != nullptr; e = e->next) {
            out += std::to_string(b) + ":" + std::to_string(e->publication) + (e->wildcard ? "*" : "") + "'" +
                   std::string(e->value != nullptr ? e->value : "", e->length) + "' c";
            for (uint32_t u : members(e->created_users)) out += " " + std::to_string(u);
            out += " s";
            for (uint32_t u : members(e->started_users)) out += " " + std::to_string(u);
            out += "\n";
        }
    return out;
}

struct IndexHolder {
    SubscriptionIndex* p;
    ~IndexHolder() { FreeSubscriptionIndex(p); }
};

struct Database {
    const char* name;
    bool case_sensitive;
};

class SubscriptionIndexTest : public agent_test::AgentTest {
protected:

    // A connection to a new database of the kind (or, with `reuse`, to the
    // case-insensitive server started already), its options read, with
    // "Subscribe_by_remote" set when asked; null after a failure.
    AgentConnection* open(const Database& db, bool subscribe_by_remote, bool reuse = false) {
        std::string connection;
        maker_.reset();
        respect_.reset();
        if (!db.case_sensitive) {
            connection = reuse ? server().dba() : start().dba();
        } else {
            // A database made by the server itself, with case respected,
            // then served by a server of its own.
            maker_ = std::make_unique<wire::StandInServer>(
                std::vector<std::string>{"-n", "idx_maker" + std::to_string(getpid()), "-zr-lifetime", "120"});
            EXPECT_TRUE(maker_->started());
            const std::string file = sandbox_.dir().file("respect" + std::to_string(++made_) + ".db");
            {
                esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;ENG=idx_maker" + std::to_string(getpid()) +
                                                  ";DBN=utility_db;" + esqltest::links(maker_->port()));
                utility.run("CREATE DATABASE '" + file + "' CASE RESPECT");
            }
            const std::string name = "idx_respect" + std::to_string(getpid()) + "_" + std::to_string(made_);
            respect_ = std::make_unique<wire::StandInServer>(
                std::vector<std::string>{"-n", name, file, "-zr-lifetime", "120"});
            EXPECT_TRUE(respect_->started()) << respect_->start_status();
            connection = "UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(respect_->port());
        }
        if (subscribe_by_remote) {
            esqltest::ConnectedClient client(connection);
            EXPECT_TRUE(ToolSqlSetOption(&client.ca, nullptr, "Subscribe_by_remote", "ON", 0));
        }
        FreeAgentDatabaseInfo(info_);
        info_ = CreateAgentDatabaseInfo(vostras_test::record_text, agent_test::no_text, agent_test::no_text,
                                        vostras_test::record_text, connection.c_str());
        if (info_ == nullptr) return nullptr;
        AgentConnection* c = OpenAgentConnection(info_, AGENT_CONNECTION_APPLY, "Apply", 0);
        if (c == nullptr || ReadAgentOptions(c) != AGENT_OK) {
            CloseAgentConnection(c);
            return nullptr;
        }
        EXPECT_EQ(AgentCaseSensitive(c), db.case_sensitive ? 1 : 0);
        EXPECT_EQ(AgentSubscribeByRemote(c), subscribe_by_remote ? 1 : 0);
        return c;
    }

    std::unique_ptr<wire::StandInServer> maker_, respect_;
    int made_ = 0;
};

const Database kDatabases[] = {{"case-insensitive", false}, {"case respected", true}};

TEST_F(SubscriptionIndexTest, RandomAddsMarksAndFindsFollowTheModel) {
    for (const auto& db : kDatabases) {
        for (const bool by_remote : {false, true}) {
            SCOPED_TRACE(std::string(db.name) + (by_remote ? ", Subscribe_by_remote" : ""));
            Connection c(open(db, by_remote));
            ASSERT_TRUE(c);
            IndexHolder index{CreateSubscriptionIndex(c.c)};
            ASSERT_NE(index.p, nullptr);
            IndexModel model(c.c, by_remote);
            std::mt19937 rng(by_remote ? 11 : 7);
            // Values from a small alphabet, so that cases, blanks and long
            // shared prefixes meet often.
            const std::string alphabet = "aAbB zZ09_\xe9\xc9\xff";
            const std::string prefix(50, 'q');
            auto value = [&] {
                std::string v = rng() % 5 == 0 ? prefix : "";
                const size_t n = rng() % 6;
                for (size_t i = 0; i < n; ++i) v += alphabet[rng() % alphabet.size()];
                return v;
            };
            for (int step = 0; step < 3000; ++step) {
                const uint32_t publication = 1 + rng() % 3, user = rng() % 90;
                const std::string v = value();
                const int op = static_cast<int>(rng() % 4);
                if (op == 0 || op == 1) {
                    ASSERT_EQ(AddSubscription(index.p, op, row_of(publication, user, v)), 1);
                    model.add(op == 1, publication, user, v);
                } else if (op == 2) {
                    ASSERT_EQ(MarkSubscriptionStarted(index.p, row_of(publication, user, v)), 1);
                    model.mark(publication, user, v);
                } else {
                    std::string key = v;
                    while (!key.empty() && key.back() == ' ') key.pop_back();
                    ASSERT_EQ(differences(FindSubscription(index.p, publication, v.data(), v.size(), 0),
                                          model.find(publication, key, false)),
                              "")
                        << step << " '" << v << "'";
                    ASSERT_EQ(differences(FindSubscription(index.p, publication, v.data(), v.size(), 1),
                                          model.find(publication, "", true)),
                              "")
                        << step;
                }
            }
            size_t entries = 0;
            EXPECT_EQ(chain_problems(c.c, index.p, &entries), "");
            EXPECT_EQ(entries, model.size());
            EXPECT_GT(entries, 100u);
            EXPECT_TRUE(reports().empty());
        }
    }
}

TEST_F(SubscriptionIndexTest, LookupsByTheDatabasesRules) {
    for (const auto& db : kDatabases) {
        SCOPED_TRACE(db.name);
        Connection c(open(db, false));
        ASSERT_TRUE(c);
        IndexHolder index{CreateSubscriptionIndex(c.c)};
        ASSERT_NE(index.p, nullptr);
        const std::string long_a = std::string(50, 'L') + "tail-a", long_b = std::string(50, 'L') + "tail-b";
        for (const auto& [user, v] : std::vector<std::pair<uint32_t, std::string>>{
                 {1, "abc"}, {2, "abc "}, {3, "Odd"}, {4, "even"}, {5, long_a}, {6, long_b}, {7, "caf\xe9"}, {8, ""}})
            ASSERT_EQ(AddSubscription(index.p, 1, row_of(9, user, v)), 1) << v;
        const bool folds = !db.case_sensitive;
        const struct {
            std::string lookup;
            int user;  // whose entry it finds; 0 for none
        } cases[] = {
            {"abc", 1},
            {"abc  ", 1},  // trailing blanks go in a lookup
            {"abc ", 1},   // so the entry made for "abc " is never found
            {"ABC", folds ? 1 : 0},
            {"aBc\t", 0},
            {"Odd", 3},
            {"ODD   ", folds ? 3 : 0},
            {"od", 0},
            {"oddd", 0},
            {"even", 4},
            {"EVEN", folds ? 4 : 0},
            {long_a, 5},
            {long_b, 6},
            {std::string(50, 'L'), 0},
            {std::string(50, 'l') + "TAIL-B", folds ? 6 : 0},
            {"caf\xe9", 7},
            {"CAF\xe9", folds ? 7 : 0},
            {"CAF\xc9", 0},  // the plain collation folds no byte above 127
            {"", 8},
            {"   ", 8},
        };
        for (const auto& k : cases) {
            const SubscriptionEntry* e = FindSubscription(index.p, 9, k.lookup.data(), k.lookup.size(), 0);
            if (k.user == 0) {
                EXPECT_EQ(e, nullptr) << "'" << k.lookup << "'";
                continue;
            }
            ASSERT_NE(e, nullptr) << "'" << k.lookup << "'";
            EXPECT_EQ(members(e->started_users), std::vector<uint32_t>{static_cast<uint32_t>(k.user)}) << k.lookup;
            // The answer agrees with the database's own comparison.
            EXPECT_EQ(CompareNames(c.c, e->value != nullptr ? e->value : "", k.lookup.data(), e->length), 0);
        }
        // The other publications hold nothing; the wildcard entry holds
        // every user with a value (and "abc " is one).
        EXPECT_EQ(FindSubscription(index.p, 8, "abc", 3, 0), nullptr);
        const SubscriptionEntry* all = FindSubscription(index.p, 9, "whatever", 8, 1);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(members(all->started_users), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(all->length, 0u);
        EXPECT_EQ(FindSubscription(index.p, 9, nullptr, 0, 1), all);
        // Values past the 50th character share a bucket.
        EXPECT_EQ(SubscriptionBucket(index.p, 9, long_a.data(), long_a.size()),
                  SubscriptionBucket(index.p, 9, long_b.data(), long_b.size()));
        size_t entries = 0;
        EXPECT_EQ(chain_problems(c.c, index.p, &entries), "");
        EXPECT_EQ(entries, 9u);
    }
}

TEST_F(SubscriptionIndexTest, TheHashAndOneBucketsChain) {
    Connection c(open(kDatabases[0], false));
    ASSERT_TRUE(c);
    IndexHolder index{CreateSubscriptionIndex(c.c)};
    ASSERT_NE(index.p, nullptr);
    // The index hashes as the rule says: odd and even lengths, bytes above
    // 127 (added as negative numbers), case folded, 50 characters at most,
    // large publication numbers.
    const struct {
        uint32_t publication;
        std::string value;
    } keys[] = {{0, ""},       {1, "a"},       {1, "A"},         {2, "ab"},          {3, "abc"},
                {3, "\xff"},   {3, "x\x80"},   {3, "\x80\x81\xfe"}, {7, std::string(49, 'z')},
                {7, std::string(51, 'z')}, {0xffffffffu, "wrap around"}, {12345, "Mixed Case Value "}};
    for (const auto& k : keys)
        EXPECT_EQ(SubscriptionBucket(index.p, k.publication, k.value.data(), k.value.size()),
                  reference_bucket(c.c, k.publication, k.value))
            << k.publication << " '" << k.value << "'";
    // One worked by hand: "ab" under publication 2, case folded to "AB":
    // 2 * 2 ^ 0x4241 = 0x4245, 16965 mod 997 = 16.
    EXPECT_EQ(SubscriptionBucket(index.p, 2, "ab", 2), 16965u % 997);
    // "\xff" alone: 3 + (-1) = 2.
    EXPECT_EQ(SubscriptionBucket(index.p, 3, "\xff", 1), 2u);

    // Values of one bucket, two publications, wildcard entries among them.
    const uint32_t target = reference_bucket(c.c, 4, "k");
    std::vector<std::pair<uint32_t, std::string>> same;
    std::vector<std::string> candidates;
    for (char a = 'a'; a <= 'z'; ++a) {
        candidates.push_back(std::string(1, a));
        for (char b = 'a'; b <= 'z'; ++b) {
            candidates.push_back(std::string{a, b});
            for (char d = 'a'; d <= 'z'; ++d) candidates.push_back(std::string{a, b, d});
        }
    }
    for (uint32_t p = 4; p <= 5; ++p)
        for (const std::string& v : candidates)
            if (same.size() < 12 * (p - 3) && reference_bucket(c.c, p, v) == target) same.emplace_back(p, v);
    ASSERT_EQ(same.size(), 24u);
    std::shuffle(same.begin(), same.end(), std::mt19937(5));
    uint32_t user = 1;
    for (const auto& [p, v] : same) ASSERT_EQ(AddSubscription(index.p, 0, row_of(p, user++, v)), 1);
    size_t entries = 0;
    EXPECT_EQ(chain_problems(c.c, index.p, &entries), "");
    size_t in_chain = 0;
    for (const SubscriptionEntry* e = SubscriptionChain(index.p, target); e != nullptr; e = e->next) ++in_chain;
    EXPECT_EQ(in_chain, same.size() + (target == 4 ? 1 : 0) + (target == 5 ? 1 : 0));
    user = 1;
    for (const auto& [p, v] : same) {
        const SubscriptionEntry* e = FindSubscription(index.p, p, v.data(), v.size(), 0);
        ASSERT_NE(e, nullptr) << v;
        EXPECT_EQ(members(e->created_users), std::vector<uint32_t>{user++});
        // A key of the bucket that was never added is not found.
        const std::string other = v + "zz";
        if (reference_bucket(c.c, p, other) == target) {
            EXPECT_EQ(FindSubscription(index.p, p, other.data(), other.size(), 0), nullptr);
        }
    }
}

TEST_F(SubscriptionIndexTest, SubscribeByRemoteAddsUserZeroToTheMagicEntry) {
    for (const bool by_remote : {false, true}) {
        SCOPED_TRACE(by_remote);
        Connection c(open(kDatabases[0], by_remote));
        ASSERT_TRUE(c);
        IndexHolder index{CreateSubscriptionIndex(c.c)};
        ASSERT_NE(index.p, nullptr);
        SubscriptionIndexRow r = row_of(3, 12, "x");
        r.created = 500;
        r.started = 900;
        ASSERT_EQ(AddSubscription(index.p, 0, r), 1);
        const SubscriptionEntry* exact = FindSubscription(index.p, 3, "x", 1, 0);
        const SubscriptionEntry* wildcard = FindSubscription(index.p, 3, "", 0, 1);
        const char* magic_text = SUBSCRIPTION_MAGIC_VALUE;
        const SubscriptionEntry* magic = FindSubscription(index.p, 3, magic_text, strlen(magic_text), 0);
        ASSERT_NE(exact, nullptr);
        ASSERT_NE(wildcard, nullptr);
        EXPECT_EQ(members(exact->created_users), std::vector<uint32_t>{12});
        EXPECT_EQ(members(wildcard->created_users), std::vector<uint32_t>{12});
        EXPECT_EQ(exact->created, 500u);
        EXPECT_EQ(exact->started, 900u);
        EXPECT_TRUE(exact->started_users.isEmpty());
        if (!by_remote) {
            EXPECT_EQ(magic, nullptr);
        } else {
            ASSERT_NE(magic, nullptr);
            EXPECT_EQ(members(magic->created_users), std::vector<uint32_t>{0});
            EXPECT_EQ(magic->wildcard, 0);
        }
        // Started: the users move, user 0 with them in the magic entry.
        ASSERT_EQ(MarkSubscriptionStarted(index.p, r), 1);
        EXPECT_TRUE(exact->created_users.isEmpty());
        EXPECT_EQ(members(exact->started_users), std::vector<uint32_t>{12});
        EXPECT_EQ(members(wildcard->started_users), std::vector<uint32_t>{12});
        if (by_remote) {
            EXPECT_TRUE(magic->created_users.isEmpty());
            EXPECT_EQ(members(magic->started_users), std::vector<uint32_t>{0});
        }
        // A subscription without a value goes to (p, "") alone (and the
        // magic entry); marking one that was never added changes nothing.
        ASSERT_EQ(AddSubscription(index.p, 1, row_of(3, 13, "")), 1);
        EXPECT_EQ(members(FindSubscription(index.p, 3, "", 0, 0)->started_users), std::vector<uint32_t>{13});
        EXPECT_EQ(members(wildcard->started_users), std::vector<uint32_t>{12});
        const std::string before = dump(index.p);
        ASSERT_EQ(MarkSubscriptionStarted(index.p, row_of(4, 14, "never")), 1);
        EXPECT_EQ(dump(index.p), before);
    }
}

// Subscriptions as the catalogue holds them, read through the agent's
// cursor on its own connection: users subscribed by values that differ in
// case share an entry, and the wildcard entry holds everyone with a value.
TEST_F(SubscriptionIndexTest, SubscriptionsReadFromTheCatalogue) {
    start();
    replication_setup::ReplicationSetup s;
    s.remote_type(1, "FILE")
        .remote_user("r1", 1, "r1_dir")
        .remote_user("r2", 1, "r2_dir")
        .remote_user("r3", 1, "r3_dir")
        .remote_user("r4", 1, "r4_dir")
        .publication(7, "sales")
        .subscription(7, "r1", "East", "100", "200")
        .subscription(7, "r2", "EAST", "150", "NULL")
        .subscription(7, "r3", "", "100", "120")
        .subscription(7, "r4", "West", "300", "NULL");
    setup(s);
    Connection c(open(kDatabases[0], false, true));
    ASSERT_TRUE(c);
    IndexHolder index{CreateSubscriptionIndex(c.c)};
    ASSERT_NE(index.p, nullptr);
    int columns = 0;
    ASSERT_EQ(OpenAgentCursor(c.c, "Apply",
                              "SELECT publication_id, user_id, subscribe_by, created, started"
                              " FROM SYS.SYSSUBSCRIPTION ORDER BY user_id",
                              &columns, 0, 0),
              AGENT_OK);
    ASSERT_EQ(columns, 5);
    std::map<std::string, uint32_t> user_of;  // by subscribe-by value
    int rows = 0;
    while (FetchAgentCursor(c.c, "Apply") == AGENT_OK) {
        std::string text[5];
        bool started = false;
        for (int i = 0; i < 5; ++i) {
            AgentColumnValue v;
            ASSERT_EQ(GetAgentColumn(c.c, i, &v), AGENT_OK);
            if (i == 4) started = v.is_null == 0;
            if (v.is_null == 0) text[i].assign(reinterpret_cast<const char*>(v.data), v.length);
        }
        SubscriptionIndexRow row = row_of(static_cast<uint32_t>(std::stoul(text[0])),
                                          static_cast<uint32_t>(std::stoul(text[1])), text[2]);
        row.created = std::stoull(text[3]);
        row.started = started ? std::stoull(text[4]) : kNotStarted;
        ASSERT_EQ(AddSubscription(index.p, started ? 1 : 0, row), 1);
        user_of[text[2]] = row.user;
        ++rows;
    }
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(CloseAgentCursor(c.c, "Apply"), AGENT_OK);

    const SubscriptionEntry* east = FindSubscription(index.p, 7, "east ", 5, 0);
    ASSERT_NE(east, nullptr);
    // The first row made the entry: its value and offsets stay.
    EXPECT_EQ(std::string(east->value, east->length), "East");
    EXPECT_EQ(east->created, 100u);
    EXPECT_EQ(east->started, 200u);
    EXPECT_EQ(members(east->started_users), std::vector<uint32_t>{user_of["East"]});
    EXPECT_EQ(members(east->created_users), std::vector<uint32_t>{user_of["EAST"]});
    const SubscriptionEntry* plain = FindSubscription(index.p, 7, "", 0, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(members(plain->started_users), std::vector<uint32_t>{user_of[""]});
    const SubscriptionEntry* all = FindSubscription(index.p, 7, nullptr, 0, 1);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(members(all->started_users), std::vector<uint32_t>{user_of["East"]});
    std::vector<uint32_t> created = {user_of["EAST"], user_of["West"]};
    std::sort(created.begin(), created.end());
    EXPECT_EQ(members(all->created_users), created);
    EXPECT_EQ(FindSubscription(index.p, 7, "North", 5, 0), nullptr);
    EXPECT_EQ(FindSubscription(index.p, 8, "East", 4, 0), nullptr);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SubscriptionIndexTest, EachAllocationFailingInTurnLeavesTheIndexAsItWas) {
    Connection c(open(kDatabases[0], true));
    ASSERT_TRUE(c);
    IndexHolder index{CreateSubscriptionIndex(c.c)};
    ASSERT_NE(index.p, nullptr);
    ASSERT_EQ(AddSubscription(index.p, 0, row_of(1, 3, "old")), 1);
    // New entries (exact, wildcard, magic) and growing sets of entries
    // that are there: a user far above the sets' words.
    int failing_runs = 0;
    const std::vector<SubscriptionIndexRow> rows = {row_of(2, 5, "new value"), row_of(1, 700, "old"),
                                                    row_of(1, 900, "other")};
    for (const SubscriptionIndexRow& r : rows) {
        for (const int started : {0, 1}) {
            int fail_at = 1;
            for (;; ++fail_at) {
                const std::string before = dump(index.p);
                int result = 0, calls = 0;
                {
                    FailingCalls alloc([fail_at](int call) { return call == fail_at; });
                    result = AddSubscription(index.p, started, r);
                    calls = alloc.calls();
                }
                if (fail_at > calls) {
                    ASSERT_EQ(result, 1);
                    break;
                }
                ASSERT_EQ(result, 0) << fail_at;
                ASSERT_EQ(dump(index.p), before) << "allocation " << fail_at;
            }
            failing_runs += fail_at - 1;
            // Marking started: the started sets grow.
            for (int mark_fail = 1;; ++mark_fail) {
                const std::string before = dump(index.p);
                int result = 0, calls = 0;
                {
                    FailingCalls alloc([mark_fail](int call) { return call == mark_fail; });
                    result = MarkSubscriptionStarted(index.p, r);
                    calls = alloc.calls();
                }
                if (mark_fail > calls) {
                    ASSERT_EQ(result, 1);
                    break;
                }
                ASSERT_EQ(result, 0);
                ASSERT_EQ(dump(index.p), before) << "mark, allocation " << mark_fail;
                ++failing_runs;
            }
        }
    }
    EXPECT_GE(failing_runs, 12);
    // Still whole and usable.
    size_t entries = 0;
    EXPECT_EQ(chain_problems(c.c, index.p, &entries), "");
    ASSERT_EQ(AddSubscription(index.p, 1, row_of(2, 6, "NEW VALUE")), 1);
    const SubscriptionEntry* e = FindSubscription(index.p, 2, "new value", 9, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(members(e->started_users), (std::vector<uint32_t>{5, 6}));
    // A user number beyond the sets' cap is refused like memory.
    const std::string before = dump(index.p);
    EXPECT_EQ(AddSubscription(index.p, 1, row_of(2, REMOTE_USER_LIMIT, "new value")), 0);
    EXPECT_EQ(dump(index.p), before);
    // The index itself cannot be had.
    {
        FailingCalls alloc([](int) { return true; });
        EXPECT_EQ(CreateSubscriptionIndex(c.c), nullptr);
    }
    EXPECT_TRUE(reports().empty());
}

}  // namespace
