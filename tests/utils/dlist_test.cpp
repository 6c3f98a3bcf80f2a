// The plain doubly linked list: insertion, removal and popping from the back
// of a ring through its head.
#include <gtest/gtest.h>

#include <vector>

#include "utils/ut_dlist.h"

namespace {

// The link has to stay the first member: the walks below cast a node pointer straight to Item,
// which works only while both share one address.
struct Item {
    ut_dlist_node link;  // first: next, then prev
    int value;
};

// Stops on returning to the head, which carries no value and is never cast. The links must form a
// closed ring; a null next would be dereferenced.
std::vector<int> forward(ut_dlist_node* head) {
    std::vector<int> out;
    for (ut_dlist_node* n = head->next; n != head; n = n->next) out.push_back(reinterpret_cast<Item*>(n)->value);
    return out;
}

// Walking prev separately exposes an insertion or removal that updated only one direction.
std::vector<int> backward(ut_dlist_node* head) {
    std::vector<int> out;
    for (ut_dlist_node* n = head->prev; n != head; n = n->prev) out.push_back(reinterpret_cast<Item*>(n)->value);
    return out;
}

}  // namespace

TEST(DList, InsertRemovePop) {
    // A head linked to itself is the empty ring.
    ut_dlist_node head{&head, &head};
    Item a{{}, 1}, b{{}, 2}, c{{}, 3};
    EXPECT_EQ(ut_dlist_pop_last(&head), nullptr);

    ut_dlist_insert_after(&head, &a.link);     // 1
    ut_dlist_insert_after(&a.link, &c.link);   // 1 3
    ut_dlist_insert_after(&a.link, &b.link);   // 1 2 3
    EXPECT_EQ(forward(&head), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(backward(&head), (std::vector<int>{3, 2, 1}));

    // Removal returns the successor.
    EXPECT_EQ(ut_dlist_remove(&b.link), &c.link);
    EXPECT_EQ(b.link.next, &c.link);  // its own links are left as they were
    EXPECT_EQ(b.link.prev, &a.link);
    EXPECT_EQ(forward(&head), (std::vector<int>{1, 3}));
    EXPECT_EQ(backward(&head), (std::vector<int>{3, 1}));

    EXPECT_EQ(ut_dlist_pop_last(&head), &c.link);
    EXPECT_EQ(ut_dlist_pop_last(&head), &a.link);
    EXPECT_EQ(ut_dlist_pop_last(&head), nullptr);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
}

TEST(DList, ZeroedHeadIsEmpty) {
    // Null links count as empty too. The insertion below must close the ring through the head, or
    // the walk in forward would not end there.
    ut_dlist_node head{nullptr, nullptr};
    EXPECT_EQ(ut_dlist_pop_last(&head), nullptr);
    Item a{{}, 7};
    ut_dlist_insert_after(&head, &a.link);
    EXPECT_EQ(forward(&head), std::vector<int>{7});
    EXPECT_EQ(ut_dlist_pop_last(&head), &a.link);
    EXPECT_EQ(ut_dlist_pop_last(&head), nullptr);
}
