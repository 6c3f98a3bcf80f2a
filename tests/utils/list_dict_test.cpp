// Intrusive links, reference-counted objects and the hash dictionary with its
// iterator. Under ASan these also show that every object goes back through
// the allocator it came from, exactly once.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/test_alloc_hook.h"
#include "utils/ut_base.h"
#include "utils/ut_dict.h"

namespace {

// The link is the base class, so a link pointer can be cast back to its Node. The head is a bare
// c_utils_link and must not be cast, which is why the loops in walk stop before it.
struct Node : c_utils_link {
    explicit Node(int v = 0) : id(v) {}
    int id;
};

// The ids from the head's front to its back, checking the ring both ways.
std::vector<int> walk(const c_utils_link& head) {
    std::vector<int> ids;
    // The ring has no null end; coming back to the head ends the walk.
    for (const c_utils_link* l = head.next; l != &head; l = l->next) {
        EXPECT_EQ(l->next->prev, l);
        ids.push_back(static_cast<const Node*>(l)->id);
    }
    // The backward walk inserts each id at the front, so both lists agree only if the prev links
    // mirror the next links.
    std::vector<int> back;
    for (const c_utils_link* l = head.prev; l != &head; l = l->prev)
        back.insert(back.begin(), static_cast<const Node*>(l)->id);
    EXPECT_EQ(ids, back);
    return ids;
}

TEST(Link, AppendPushAndUnlink) {
    c_utils_link head;
    EXPECT_FALSE(head.isLinked());
    Node a(1), b(2), c(3);
    // The head stands between back and front of the ring, so linking before it appends and linking
    // after it pushes. Appending 1 and 2 and then pushing 3 gives 3, 1, 2.
    a.linkBefore(&head);  // back
    b.linkBefore(&head);  // back
    c.linkAfter(&head);   // front
    EXPECT_TRUE(head.isLinked());
    EXPECT_EQ(walk(head), (std::vector<int>{3, 1, 2}));

    // An unlinked node points to itself again, so a second unlink works on the node alone and
    // leaves the ring as it is.
    EXPECT_EQ(a.unlink(), &a);
    EXPECT_FALSE(a.isLinked());
    EXPECT_EQ(a.prev, &a);
    EXPECT_EQ(walk(head), (std::vector<int>{3, 2}));
    a.unlink();  // unlinking twice is harmless
    EXPECT_EQ(walk(head), (std::vector<int>{3, 2}));
    b.unlink();
    c.unlink();
    EXPECT_FALSE(head.isLinked());
}

TEST(Link, DestroyingJoinsNeighbours) {
    c_utils_link head;
    Node* n[4];
    for (int i = 0; i < 4; ++i) {
        n[i] = new Node(i);
        n[i]->linkBefore(&head);
    }
    // No unlink is needed before the delete: the destructor takes the node out and joins its
    // neighbours.
    delete n[1];  // middle
    EXPECT_EQ(walk(head), (std::vector<int>{0, 2, 3}));
    delete n[3];  // back
    delete n[0];  // front
    EXPECT_EQ(walk(head), (std::vector<int>{2}));
    delete n[2];
    EXPECT_FALSE(head.isLinked());

    // A self-linked node touches nothing when it goes.
    Node* lone = new Node(9);
    delete lone;
    EXPECT_EQ(head.next, &head);
}

TEST(Link, HeadDestroyedFirstLeavesMembersInARing) {
    Node a(1), b(2);
    {
        c_utils_link head;
        a.linkBefore(&head);
        b.linkBefore(&head);
    }
    // The head left the ring as it was destroyed, so a and b point at each other and not at dead
    // stack memory. Their own destructors rely on this at the end of the test.
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(a.prev, &b);
}

TEST(Link, AllocatedThroughTheGuardedAllocator) {
    testing_alloc::FailingAllocator sys(0);
    Node* n = new Node(1);
    // The hook counts requests that reach the guarded allocator, so 1 shows that new on a link
    // type goes through it.
    EXPECT_EQ(sys.calls(), 1);
    delete n;
}

struct Counted : c_utils_refobj {
    // Static, so it can still be read once the object is gone.
    static int deleted;
    ~Counted() override { ++deleted; }
};
int Counted::deleted = 0;

struct CountedPlain : c_utils_refobj_no_base {
    static int deleted;
    ~CountedPlain() override { ++deleted; }
};
int CountedPlain::deleted = 0;

TEST(RefObj, DeletedOnceWhenTheLastReferenceDrops) {
    Counted::deleted = 0;
    int sys_calls;
    Counted* o;
    {
        testing_alloc::FailingAllocator sys(0);
        o = new Counted;
        sys_calls = sys.calls();
    }
    EXPECT_EQ(sys_calls, 1);  // the guarded allocator made it
    // A new object already holds its creator's reference. Two addRef calls make it 3, and the
    // releases return 2, 1 and 0. The one that returns 0 deletes the object, so o must not be used
    // after it.
    EXPECT_EQ(o->count, 1);
    o->addRef();
    o->addRef();
    EXPECT_EQ(o->release(), 2);
    EXPECT_EQ(o->release(), 1);
    EXPECT_EQ(Counted::deleted, 0);
    EXPECT_EQ(o->release(), 0);
    EXPECT_EQ(Counted::deleted, 1);

    CountedPlain::deleted = 0;
    auto* p = new CountedPlain;  // global operators: ASan checks the pairing
    p->addRef();
    p->release();
    EXPECT_EQ(CountedPlain::deleted, 0);
    p->release();
    EXPECT_EQ(CountedPlain::deleted, 1);
}

// Dictionary fixtures: keys whose hash is set by the test, equal when their
// ids are equal, and a dictionary that counts its buckets and entries.
struct Key final : c_utils_key {
    // Id and hash are set separately, so a test can put unequal keys into one bucket.
    Key(int i, uint16_t h) : id(i), h(h) {}
    uint16_t hash() const override { return h; }
    int id;
    uint16_t h;
};

struct CountingEntry : c_utils_key_value {
    // Counts the entries now alive; DictTest uses it to find leaks.
    static int live;
    CountingEntry() { ++live; }
    ~CountingEntry() override { --live; }
};
int CountingEntry::live = 0;

struct Dict : c_utils_dict_base {
    explicit Dict(uint16_t buckets = 16) : c_utils_dict_base(buckets) {}
    // Nonzero means equal; this is not a three-way order. Only ids are compared, so two separate
    // Key objects can match.
    int compareKeys(const c_utils_key* stored, const c_utils_key* probe) const override {
        return static_cast<const Key*>(stored)->id == static_cast<const Key*>(probe)->id;
    }
    c_utils_key_value* newEntry() override { return new CountingEntry; }
    bucket_t* newBucket() override {
        ++buckets_made;
        return c_utils_dict_base::newBucket();
    }
    // By the rules of C++ a base class destructor cannot reach this override, so the count tells
    // nothing about buckets released while the dictionary is being destroyed.
    // DestroyedWithEntriesReleasesThem therefore looks at the live entries.
    void deleteBucket(bucket_t* b) override {
        ++buckets_deleted;
        c_utils_dict_base::deleteBucket(b);
    }
    int buckets_made = 0;
    int buckets_deleted = 0;
};

struct Iter : c_utils_dict_iter_base {
    using c_utils_dict_iter_base::c_utils_dict_iter_base;
    // Past the end key() is null, and -1 stands for no entry.
    int id() const { return key() ? static_cast<const Key*>(key())->id : -1; }
};

class DictTest : public ::testing::Test {
protected:
    void SetUp() override { CountingEntry::live = 0; }
    // Runs after the locals of the test body are destroyed, so each test also checks that its
    // dictionaries released their entries.
    void TearDown() override { EXPECT_EQ(CountingEntry::live, 0); }
};

TEST_F(DictTest, InsertReplaceFindRemove) {
    Dict d;
    // k1 and k1b are equal but distinct objects, and k2 shares their hash without being equal.
    Key k1(1, 3), k1b(1, 3), k2(2, 3), k3(3, 7);
    EXPECT_TRUE(d.isEmpty());
    d.insert(&k1, 100);
    d.insert(&k2, 200);
    d.insert(&k3, 300);
    EXPECT_EQ(d.count(), 3u);
    EXPECT_EQ(d.find(&k1), 100u);
    EXPECT_EQ(d.get(&k2), 200u);

    // An equal key replaces the value and keeps the stored key.
    d.insert(&k1b, 111);
    EXPECT_EQ(d.count(), 3u);
    c_utils_key* stored = nullptr;
    EXPECT_EQ(d.getWithKey(&k1b, &stored), 111u);
    // The dictionary holds the caller's pointer, not a copy of the key, so a key must outlive its
    // entry. After a replacement that is still the first key, k1.
    EXPECT_EQ(stored, &k1);
    EXPECT_EQ(d.findEntry(3, &k1)->value, 111u);
    // findEntry searches only the bucket of the hash it is given, so k1 is not found under 7,
    // although it is stored under 3.
    EXPECT_EQ(d.findEntry(7, &k1), nullptr);
    EXPECT_EQ(d.findEntry(99, &k1), nullptr);

    // It has the hash of stored keys, so the bucket exists and only the comparison can turn it
    // down. The earlier stored pointer must be reset to null.
    Key absent(9, 3);
    EXPECT_EQ(d.getWithKey(&absent, &stored), 0u);
    EXPECT_EQ(stored, nullptr);
    EXPECT_EQ(d.remove(&absent), 0);
    EXPECT_EQ(d.count(), 3u);

    EXPECT_EQ(d.remove(&k1), 1);
    EXPECT_EQ(d.find(&k1), 0u);
    EXPECT_EQ(d.find(&k2), 200u);
    EXPECT_EQ(d.count(), 2u);
    EXPECT_EQ(CountingEntry::live, 2);
}

TEST_F(DictTest, BucketsExistOnlyWhileTheyHoldEntries) {
    Dict d;
    Key a(1, 5), b(2, 5), c(3, 6);
    d.insert(&a, 1);
    EXPECT_NE(d.bucketAt(5), nullptr);
    d.insert(&b, 2);
    d.insert(&c, 3);
    EXPECT_EQ(d.buckets_made, 2);
    d.remove(&a);
    EXPECT_NE(d.bucketAt(5), nullptr);
    EXPECT_EQ(d.buckets_deleted, 0);
    d.remove(&b);
    EXPECT_EQ(d.bucketAt(5), nullptr);
    EXPECT_EQ(d.buckets_deleted, 1);
    d.insert(&a, 1);  // the bucket comes back
    // Two buckets were made for hashes 5 and 6; bucket 5 went with its last entry and is made
    // anew, which is the third.
    EXPECT_EQ(d.buckets_made, 3);

    d.removeAll();
    EXPECT_EQ(d.count(), 0u);
    EXPECT_TRUE(d.isEmpty());
    EXPECT_EQ(d.bucketAt(5), nullptr);
    EXPECT_EQ(d.bucketAt(6), nullptr);
    // One was deleted when b was removed, and removeAll deletes the two then in use.
    EXPECT_EQ(d.buckets_deleted, 3);
    EXPECT_EQ(CountingEntry::live, 0);
    d.insert(&c, 3);  // usable after removeAll
    EXPECT_EQ(d.find(&c), 3u);
}

TEST_F(DictTest, OutOfRangeHashesShareTheLastBucket) {
    Dict d(4);
    // With four buckets the last index is 3. A hash of 4 goes there because it is held to the
    // limit; a remainder would send it to 0.
    Key in(1, 3), over(2, 4), far(3, 0xffff);
    EXPECT_EQ(d.bucketIndex(&over), 3);
    EXPECT_EQ(d.bucketIndex(&far), 3);
    d.insert(&in, 10);
    d.insert(&over, 20);
    d.insert(&far, 30);
    EXPECT_EQ(d.find(&over), 20u);
    EXPECT_EQ(d.find(&far), 30u);
    EXPECT_EQ(d.buckets_made, 1);
    EXPECT_EQ(d.findEntry(3, &far)->value, 30u);

    Dict one(0);  // taken as one bucket
    EXPECT_EQ(one.bucketCount(), 1);
    one.insert(&far, 1);
    EXPECT_EQ(one.find(&far), 1u);
}

TEST_F(DictTest, IterationOrderBothWays) {
    Dict d(8);
    // Bucket 6: 1 then 2 appended; bucket 1: 3, 4, 5; bucket 7: 6.
    Key k[] = {{1, 6}, {2, 6}, {3, 1}, {4, 1}, {5, 1}, {6, 7}};
    for (auto& key : k) d.insert(&key, static_cast<uintptr_t>(key.id * 10));

    Iter it(&d);
    std::vector<int> fwd;
    for (it.first(); !it.atEnd(); it.next()) {
        EXPECT_EQ(it.value(), static_cast<uintptr_t>(it.id() * 10));
        fwd.push_back(it.id());
    }
    // Buckets are visited by rising index, but within a bucket the latest entry comes first: 5, 4,
    // 3 from bucket 1, 2, 1 from bucket 6, then 6. Going backward gives the exact reverse.
    EXPECT_EQ(fwd, (std::vector<int>{5, 4, 3, 2, 1, 6}));
    it.next();  // past the end stays there
    EXPECT_TRUE(it.atEnd());
    EXPECT_EQ(it.value(), 0u);
    EXPECT_EQ(it.key(), nullptr);

    std::vector<int> bwd;
    for (it.last(); !it.atEnd(); it.prev()) bwd.push_back(it.id());
    EXPECT_EQ(bwd, (std::vector<int>{6, 1, 2, 3, 4, 5}));
}

TEST_F(DictTest, EmptyDictionaryHasNoPosition) {
    Dict d;
    Iter it(&d);
    // A new iterator has no position until first or last is called.
    EXPECT_TRUE(it.atEnd());
    it.first();
    EXPECT_TRUE(it.atEnd());
    EXPECT_EQ(it.value(), 0u);
    it.last();
    EXPECT_TRUE(it.atEnd());
    it.prev();
    EXPECT_TRUE(it.atEnd());
}

TEST_F(DictTest, OwnerReadsAdvancesThenRemoves) {
    Dict d;
    std::vector<Key*> keys;
    // Forty keys over five hashes put eight in each bucket, so the loop below also empties and
    // deletes buckets as it goes.
    for (int i = 0; i < 40; ++i) {
        keys.push_back(new Key(i, static_cast<uint16_t>(i % 5)));
        d.insert(keys.back(), reinterpret_cast<uintptr_t>(keys.back()));
    }
    Iter it(&d);
    int seen = 0;
    for (it.first(); !it.atEnd();) {
        // The order matters: read the value, move on, then remove. Removing first would leave the
        // iterator on a deleted entry, and perhaps in a deleted bucket.
        auto* k = reinterpret_cast<Key*>(it.value());
        it.next();
        d.remove(k);
        ++seen;
    }
    EXPECT_EQ(seen, 40);
    EXPECT_TRUE(d.isEmpty());
    // The keys go last, since the dictionary points to them while their entries exist.
    for (auto* k : keys) delete k;
}

TEST_F(DictTest, DestroyedWithEntriesReleasesThem) {
    auto* d = new Dict;
    Key a(1, 2), b(2, 2), c(3, 9);
    d->insert(&a, 1);
    d->insert(&b, 2);
    d->insert(&c, 3);
    EXPECT_EQ(CountingEntry::live, 3);
    delete d;  // ASan: no entry or bucket left behind
    EXPECT_EQ(CountingEntry::live, 0);
}

TEST_F(DictTest, NullKeysAreRefused) {
    Dict d;
    EXPECT_EQ(d.insert(nullptr, 5), 0);
    // 0 is also the answer for an absent key, so a stored value of 0 cannot be told from a miss by
    // find alone.
    EXPECT_EQ(d.find(nullptr), 0u);
    EXPECT_EQ(d.remove(nullptr), 0);
    EXPECT_TRUE(d.isEmpty());
}

}  // namespace
