// Comma-separated name lists: the items a text gives (blanks, empty items,
// a trailing comma), joining two lists, and a parse whose every allocation
// fails in turn, which reports the node's size and keeps nothing (ASan
// checks the nodes made before it went back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "vostras/name_list.h"

using vostras_test::CallbackLog;
using vostras_test::id_text;
using vostras_test::NthAllocation;
using vostras_test::record_text;

namespace {

std::vector<std::string> names(const NameList* list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.emplace_back(list->name());
    return out;
}

// Freed at the end of the test.
struct ParsedList {
    NameList* head;
    explicit ParsedList(NameList* list) : head(list) {}
    ~ParsedList() { FreeNameList(head); }
};

using NameLists = vostras_test::StartedTools;

TEST_F(NameLists, ItemsOfATextAsTheToolsGiveThem) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"  alpha ,\tbeta\t, gamma  ", {"alpha", "beta", "gamma"}},
        {"a,,b", {"a", "", "b"}},
        {"a, ,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {",", {""}},
        {",,", {"", ""}},
        // Nothing after the last comma is no item.
        {"a,", {"a"}},
        {"a,b,  \t", {"a", "b"}},
        {"", {}},
        {"   ", {}},
        // Blanks inside a name stay.
        {" first name , last\tname ", {"first name", "last\tname"}},
        {"x", {"x"}},
        {"\x95,\x95 ,", {"\x95", "\x95"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        ParsedList list(ParseNameList(c.text, record_text));
        EXPECT_EQ(names(list.head), c.items);
        for (const NameList* n = list.head; n != nullptr; n = n->next) {
            EXPECT_EQ(NameList::nodeSize(strlen(n->name())), sizeof(NameList) + strlen(n->name()) + 1);
        }
    }
    EXPECT_EQ(ParseNameList(nullptr, record_text), nullptr);
    EXPECT_EQ(log_.calls(), 0u);
}

TEST_F(NameLists, AppendJoinsInOrder) {
    ParsedList first(ParseNameList("a,b", record_text));
    NameList* second = ParseNameList("c", record_text);
    NameList* third = ParseNameList("d, e", record_text);
    EXPECT_EQ(AppendNameList(first.head, nullptr), first.head);
    EXPECT_EQ(AppendNameList(nullptr, nullptr), nullptr);
    ParsedList alone(AppendNameList(nullptr, second));
    EXPECT_EQ(alone.head, second);
    alone.head = nullptr;
    first.head = AppendNameList(first.head, second);
    first.head = AppendNameList(first.head, third);
    EXPECT_EQ(names(first.head), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    FreeNameList(nullptr);
}

TEST_F(NameLists, EachAllocationFailingInTurn) {
    const char* text = "alpha, be,,gamma ";
    const std::vector<std::string> whole = {"alpha", "be", "", "gamma"};
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        CallbackLog log;
        NthAllocation fail(n);
        NameList* list = ParseNameList(text, record_text);
        if (!fail.reached()) {
            ParsedList parsed(list);
            EXPECT_EQ(names(list), whole);
            EXPECT_EQ(log.calls(), 0u);
            EXPECT_EQ(n, (int)whole.size() + 1);
            break;
        }
        EXPECT_EQ(list, nullptr);
        // The n-th node is the n-th name; the report asks for no memory of
        // its own beyond the shared message buffer.
        const size_t size = NameList::nodeSize(whole[n - 1].size());
        EXPECT_EQ(fail.sizes()[n - 1], size);
        EXPECT_EQ(log.only(), id_text(5524, {std::to_string(size)}));
    }
}

}  // namespace
