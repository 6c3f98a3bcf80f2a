// The three builds of the stand-in: each exports exactly the names of its
// version script; the one missing an entry point lacks exactly that name, so
// a binding that looks the 23 names up in order stops at it; the one whose
// handle lookups fail refuses every converter and sort handle and otherwise
// works.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "tests/outside/quorth_loader.h"
#include "tests/support/test_util.h"

namespace quorth_test {
namespace {

// Compares three builds of one library by the names they export and by how they behave once
// loaded. The names come from two sides, the dynamic symbol table as nm prints it and the version
// script in the source tree, and both must equal kEntryNames, less one name for one build. The
// later tests load the builds through Library: one repeats the in-order lookup, the other calls
// the build that refuses handles. If nm cannot be run the set comes back empty, and the comparison
// fails.
std::set<std::string> exported(const std::string& file) {
    std::set<std::string> names;
    FILE* p = popen(("nm -D --defined-only " + lib_path(file)).c_str(), "r");
    if (p == nullptr) return names;
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    // Each line of nm output for a defined symbol has three fields, so reading three words at a
    // time stays in step.
    std::istringstream in(out);
    std::string addr, type, name;
    while (in >> addr >> type >> name) names.insert(name);
    return names;
}

// Takes the words ending in a semicolon and cuts it off: "unistrcmp;" gives "unistrcmp". The
// catch-all "*;" and the closing "};" are left out. Names must be separated by white space, or two
// would be read as one.
std::set<std::string> script_names(const std::string& map) {
    std::set<std::string> names;
    std::istringstream in(
        testing_util::read_file(std::string(ZRV_SOURCE_DIR) + "/outside/unicode/" + map));
    std::string word;
    while (in >> word)
        if (word.back() == ';' && word != "*;" && word != "};")
            names.insert(word.substr(0, word.size() - 1));
    return names;
}

// kEntryNames is the yardstick for scripts and libraries alike, so adding or renaming an entry
// point means changing all of them together.
TEST(QuorthVariants, EachBuildExportsExactlyItsScript) {
    const std::set<std::string> all(std::begin(kEntryNames), std::end(kEntryNames));
    EXPECT_EQ(script_names("quorth9.map"), all);
    EXPECT_EQ(exported("libquorth9.so"), all);
    EXPECT_EQ(exported("libquorth9_nohandle.so"), all);
    auto missing_one = all;
    missing_one.erase("unictfrm_StrToUpper");
    EXPECT_EQ(script_names("quorth9_noentry.map"), missing_one);
    EXPECT_EQ(exported("libquorth9_noentry.so"), missing_one);
}

TEST(QuorthVariants, BindingInOrderStopsAtTheMissingEntry) {
    for (const char* file : {"libquorth9.so", "libquorth9_nohandle.so", "libquorth9_noentry.so"}) {
        SCOPED_TRACE(file);
        Library lib(file);
        ASSERT_TRUE(lib.loaded());
        // The missing name is the last in kEntryNames, so the lookup gets through 22 names before
        // it stops. The file still loads, which shows that only the lookup by name reveals the
        // gap.
        const char* first_missing = nullptr;
        for (const char* name : kEntryNames) {
            if (lib.sym(name) == nullptr) {
                first_missing = name;
                break;
            }
        }
        if (std::string(file) == "libquorth9_noentry.so") {
            ASSERT_NE(first_missing, nullptr);
            EXPECT_STREQ(first_missing, "unictfrm_StrToUpper");
        } else {
            EXPECT_EQ(first_missing, nullptr);
        }
    }
}

TEST(QuorthVariants, HandleLookupsFailInTheNoHandleBuild) {
    // The counters are global and may hold what an earlier test left, while the check for 0
    // allocations below needs a fresh start.
    reset_memory();
    Library lib("libquorth9_nohandle.so");
    ASSERT_TRUE(lib.loaded());
    ASSERT_EQ(lib.MemRegister(count_alloc, count_realloc, count_free), QUORTH_OK);
    const int32_t options[3] = {1, 0, 0};
    for (int32_t id : {1252, 6, -4}) {
        // A non-null start value, so that the null check shows the failing call cleared it.
        quorth_conv* h = reinterpret_cast<quorth_conv*>(&lib);
        EXPECT_EQ(lib.HandleGet(id, &h), QUORTH_NO_CONVERTER);
        EXPECT_EQ(h, nullptr);
        h = reinterpret_cast<quorth_conv*>(&lib);
        EXPECT_EQ(lib.HandleGetU(id, options, nullptr, 0, &h), QUORTH_NO_CONVERTER);
        EXPECT_EQ(h, nullptr);
    }
    const std::u16string tailoring = u"sv";
    for (int32_t sort_id : {0, 50, -2}) {
        quorth_sort* s = reinterpret_cast<quorth_sort*>(&lib);
        // The status is QUORTH_NO_CONVERTER even for sort handles, not the QUORTH_NO_SORT_ORDER
        // that an unknown order gets.
        EXPECT_EQ(lib.SortGet(sort_id, options, nullptr,
                              reinterpret_cast<const uint16_t*>(tailoring.c_str()), &s),
                  QUORTH_NO_CONVERTER);
        EXPECT_EQ(s, nullptr);
    }
    // The handle-free calls still work.
    uint16_t out[8];
    size_t count;
    const std::u16string abc = u"abc";
    EXPECT_EQ(lib.StrToUpper(out, 8, reinterpret_cast<const uint16_t*>(abc.c_str()), &count),
              QUORTH_OK);
    // The count includes the terminating zero: three letters give 4.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(lib.CvtCacheClear(), QUORTH_OK);
    EXPECT_EQ(lib.SemCleanup(), QUORTH_OK);
    // Refused lookups must not have taken any block, not even one they gave back.
    EXPECT_EQ(memory().allocs, 0u);
    // Accepted because no block is held; with one outstanding the library would answer
    // QUORTH_BUSY.
    EXPECT_EQ(lib.MemRegister(nullptr, nullptr, nullptr), QUORTH_OK);
}

}  // namespace
}  // namespace quorth_test
