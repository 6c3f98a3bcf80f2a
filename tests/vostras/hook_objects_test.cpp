// The hook objects without a server (vostras/remote/hook_procedures.h): the
// definition table, the lookup of names and indexed templates, the inputs'
// faults, the fill statements' quoting, and every allocation of newCall and
// setInputDictEntry failing in turn; a fill that cannot have its text ends
// the process, as the growable buffer does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "vostras/remote/hook_procedures.h"

namespace {

// The list is a function static because on_error is a plain callback with no argument through
// which a test could hand it one. Every test of the process shares it, so it has to be cleared
// before messages are compared; ListWith does that on construction and some tests do it again
// between steps.
std::vector<std::string>& errors() {
    static std::vector<std::string> v;
    return v;
}
// A null text is kept as "(null)", since building a std::string from a null pointer is undefined.
// The test then fails on the comparison instead of crashing in the callback.
int on_error(const char* text) {
    errors().push_back(text != nullptr ? text : "(null)");
    return 0;
}
int ignore(const char*) { return 0; }

// A list with the hook registered for the owner.
struct ListWith {
    HookProcList list{};
    // The errors are cleared before init and add, so a message from the registration itself stays
    // in the list and shows up in the test's first comparison. The check is an EXPECT because
    // gtest's fatal ASSERT macros return from the function and cannot be used in a constructor.
    explicit ListWith(const char* procedure, const char* owner = "DBA") {
        errors().clear();
        list.init(on_error, ignore, 0, "any");
        EXPECT_EQ(list.add(owner, procedure), 1);
    }
    ~ListWith() { list.destroy(0); }
};

TEST(HookDefinitions, TheTableAsTheHooksAreCalled) {
    size_t rows = 0;
    std::set<std::string> procedures;
    // The table ends at a row whose program is null. That row is not counted, so
    // HOOK_DEFINITION_COUNT must be the number of real rows.
    for (const HookDefinition* d = HOOK_DEFINITIONS; d->program != nullptr; ++d, ++rows) {
        const std::string procedure = d->procedure;
        // rfind with position 0 can match at the start only, so this is a test for a prefix: a row
        // of program "morvetta" must name a procedure beginning "sp_hook_morvetta_".
        EXPECT_EQ(procedure.rfind("sp_hook_" + std::string(d->program) + "_", 0), 0u) << procedure;
        for (char ch : procedure) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << procedure;
        EXPECT_TRUE(procedures.insert(procedure).second) << procedure;
        size_t entries = 0;
        while (d->entries[entries].name != nullptr) {
            // Flags live in the lowest four bits; a row with a higher bit set fails here.
            EXPECT_EQ(d->entries[entries].flags & ~15u, 0u);
            EXPECT_LE(strlen(d->entries[entries].name), HOOK_NAME_MAX);
            ++entries;
        }
        EXPECT_LE(entries, HOOK_ENTRIES_MAX);
    }
    EXPECT_EQ(rows, HOOK_DEFINITION_COUNT);
    // Names exactly as passed, blanks and capitals kept; the defaults.
    const HookDefinition& delay = HOOK_DEFINITIONS[14];
    // The rows are taken by index, so the procedure name is checked first: if a row is inserted
    // earlier in the table, this line tells that the checks below look at the wrong hook.
    EXPECT_STREQ(delay.procedure, "sp_hook_morvetta_delay");
    EXPECT_STREQ(delay.entries[2].name, "Corrivox user");
    EXPECT_STREQ(delay.entries[4].name, "maximum accumulated delay");
    // The default is text, and this one is 2 to the power 32, one more than an unsigned 32-bit
    // integer holds.
    EXPECT_STREQ(delay.entries[4].default_value, "4294967296");
    EXPECT_EQ(delay.entries[1].flags, HOOK_ENTRY_INPUT | HOOK_ENTRY_INDEXED | HOOK_ENTRY_OPTIONAL);
    const HookDefinition& shutdown = HOOK_DEFINITIONS[4];
    EXPECT_STREQ(shutdown.procedure, "sp_hook_quarnvil_shutdown");
    EXPECT_STREQ(shutdown.entries[2].default_value, "FALSE");
    EXPECT_EQ(shutdown.entries[2].flags, HOOK_ENTRY_OUTPUT);
}

TEST(HookCalls, LookupOfNamesAndIndexedTemplates) {
    // The hook is registered with capitals and asked for in small letters, so newCall must match
    // procedures without regard to case. Entry names are the opposite: "Publication_0" below finds
    // nothing.
    ListWith l("SP_Hook_Morvetta_Begin");
    HookCall* call = l.list.newCall("sp_hook_morvetta_begin");
    ASSERT_NE(call, nullptr);
    // This makes a second entry beside the template "publication". The cases below need both, to
    // tell an exact hit on the copy from a prefix hit on the template.
    ASSERT_EQ(call->setInputDictEntry("publication_0", "p0"), 1);
    const struct {
        const char* key;
        const char* found;  // null: none
        // 0 when the key is the entry's whole name, 1 when the key merely begins with the name of
        // an indexed template.
        int by_prefix;
    } cases[] = {
        {"publication", "publication", 0},
        {"publication_0", "publication_0", 0},
        {"publication_7", "publication", 1},
        // A copy is never a template: the template serves.
        {"publication_0_1", "publication", 1},
        {"publicationx", "publication", 1},
        {"Publication_0", nullptr, 0},
        {"Corrivox user", "Corrivox user", 0},
        {"Corrivox user_1", nullptr, 0},
        {"corrivox user", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto& k : cases) {
        // -1 is neither of the expected results, so a findEntry that finds an entry without
        // setting by_prefix is noticed.
        int by_prefix = -1;
        const HookDictEntry* e = call->findEntry(k.key, &by_prefix);
        if (k.found == nullptr) {
            EXPECT_EQ(e, nullptr) << k.key;
            continue;
        }
        ASSERT_NE(e, nullptr) << k.key;
        EXPECT_STREQ(e->name, k.found) << k.key;
        EXPECT_EQ(by_prefix, k.by_prefix) << k.key;
    }
    // Values by exact name only; the template stays unset.
    EXPECT_STREQ(call->getValue("publication_0"), "p0");
    // findEntry leads this key to the template, but getValue must not: a caller asking for an
    // index that was never set gets null.
    EXPECT_EQ(call->getValue("publication_7"), nullptr);
    int by_prefix = 0;
    EXPECT_EQ(call->findEntry("publication", &by_prefix)->unset, 1);
    call->destroy(1);
}

TEST(HookCalls, InputFaultsAndTheFillStatements) {
    ListWith l("sp_hook_quarnvil_shutdown", "own\"er");
    HookCall* call = l.list.newCall("sp_hook_quarnvil_shutdown");
    ASSERT_NE(call, nullptr);
    // The two faults differ in their result: an unknown name returns 0 and sets nothing, while an
    // output entry is reported yet still set, and returns 1.
    EXPECT_EQ(call->setInputDictEntry("nobody", "x"), 0);
    EXPECT_EQ(call->setInputDictEntry("shutdown", "TRUE"), 1);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Internal Error: setInputDictEntry() variable not found in static array",
                            "Internal Error: setInputDictEntry() A non input type dict entry has been set"}));
    EXPECT_STREQ(call->getValue("shutdown"), "TRUE");
    errors().clear();
    const std::string long_value(300, 'x');
    // A value is cut to 255 characters without a message: the comparison of errors further down
    // finds the one about "receive" and no other.
    EXPECT_EQ(call->setInputDictEntry("send", long_value.c_str()), 1);
    EXPECT_EQ(std::string(call->getValue("send")), long_value.substr(0, 255));
    // Setting the entry again replaces the long value. In the statement the quote is doubled, the
    // backslash is doubled and the newline becomes \x0A.
    EXPECT_EQ(call->setInputDictEntry("send", "O'Brien\\\n"), 1);
    // "receive" is unset: reported, passed empty.
    EXPECT_STREQ(call->getFillDictEntrySQL(),
                 "insert into #hook_dict values( 'send','O''Brien\\\\\\x0A' ); "
                 "insert into #hook_dict values( 'receive','' ); "
                 "insert into #hook_dict values( 'shutdown','TRUE' ); ");
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Internal Error: getFillDictEntrySQL() An input entry has not been set."}));
    // The owner is a quoted name whatever it holds.
    EXPECT_STREQ(call->getExecuteSQL(), "execute \"own\"\"er\".sp_hook_quarnvil_shutdown");
    call->destroy(1);

    // A hook without entries passes nothing.
    ListWith none("sp_hook_quarnvil_send_end");
    call = none.list.newCall("sp_hook_quarnvil_send_end");
    ASSERT_NE(call, nullptr);
    // The result is a null pointer, not an empty string, so a caller has to check it before using
    // it as text.
    EXPECT_EQ(call->getFillDictEntrySQL(), nullptr);
    call->destroy(1);
}

TEST(HookCalls, EachAllocationOfACallFailingInTurn) {
    ListWith l("sp_hook_morvetta_validate_download_file");
    int failed_calls = 0, failed_sets = 0;
    // Round n makes the nth allocation fail. The loop ends through the return below, in the first
    // round whose n is larger than the number of allocations made; 200 is just a bound against
    // running on.
    for (int n = 1; n < 200; ++n) {
        errors().clear();
        HookCall* call = nullptr;
        int sets = 0;
        bool reached = false;
        {
            // The failure is confined to this block, so the checks after it can allocate freely.
            // reached() has to be read before the block ends.
            vostras_test::NthAllocation fail(n);
            call = l.list.newCall("sp_hook_morvetta_validate_download_file");
            if (call != nullptr) {
                for (const char* name : {"publication_0", "file generation number_0", "publication_1"})
                    sets += call->setInputDictEntry(name, name);
            }
            reached = fail.reached();
        }
        // Nothing failed in this round, so it shows the complete call: 10 entries from the
        // definition and 3 copies make 13. The two counters prove that earlier rounds hit both
        // newCall and setInputDictEntry.
        if (!reached) {
            ASSERT_NE(call, nullptr);
            EXPECT_EQ(sets, 3);
            EXPECT_EQ(call->count, 13);
            call->destroy(1);
            EXPECT_GT(failed_calls, 0);
            EXPECT_GT(failed_sets, 0);
            return;
        }
        // Each failure is reported and leaves nothing half made.
        if (call == nullptr) {
            EXPECT_EQ(errors().size(), 1u) << n;
            ++failed_calls;
            continue;
        }
        ++failed_sets;
        EXPECT_LT(sets, 3) << n;
        // With one failed set, sets is 2, one error is reported and the call holds 12 entries.
        EXPECT_EQ(errors().size(), static_cast<size_t>(3 - sets)) << n;
        EXPECT_EQ(call->count, 10 + sets) << n;
        // The fill holds exactly the entries the call has.
        const std::string fill = call->getFillDictEntrySQL();
        size_t statements = 0;
        for (size_t at = fill.find("insert into"); at != std::string::npos; at = fill.find("insert into", at + 1))
            ++statements;
        // An optional entry that was not set gets no statement, while a required one does even
        // when unset, so only the former are taken off the expected number.
        int unset_optional = 0;
        for (int32_t i = 0; i < call->count; ++i) {
            const auto* e = static_cast<const HookDictEntry*>(call->entries.get(static_cast<uint32_t>(i)));
            if (e->unset && (e->flags & HOOK_ENTRY_OPTIONAL) != 0) ++unset_optional;
        }
        EXPECT_EQ(statements, static_cast<size_t>(call->count - unset_optional)) << n;
        call->destroy(1);
    }
    FAIL() << "the allocations never ran out";
}

TEST(HookCallsDeathTest, AFillWithoutMemoryForItsTextEndsTheProcess) {
    // The threadsafe style runs the test program anew for the child instead of going on from a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            ListWith l("sp_hook_quarnvil_begin");
            HookCall* call = l.list.newCall("sp_hook_quarnvil_begin");
            call->setInputDictEntry("send", "TRUE");
            vostras_test::NthAllocation fail(1);
            (void)call->getFillDictEntrySQL();
        },
        testing::ExitedWithCode(1), "Out of memory");
}

}  // namespace
