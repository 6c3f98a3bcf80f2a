// The stand-in's class-file reader (engine_java_class.h): a class file the
// JDK's compiler made is named by its own this_class entry, that file cut
// after every byte is refused, and hand-built pools show each way a pool
// can point wrong: slots a long or a double takes, indexes outside the
// pool, an entry of the wrong kind, tags the format lacks, a zero byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "outside/engine/engine_java_class.h"

namespace java_class_test {

// "public class Tiny { }" as javac 17 made it, without debugging data.
const std::vector<uint8_t> kTiny = {
    0xca, 0xfe, 0xba, 0xbe, 0x00, 0x00, 0x00, 0x3d, 0x00, 0x0a, 0x0a, 0x00, 0x02, 0x00, 0x03, 0x07, 0x00, 0x04,
    0x0c, 0x00, 0x05, 0x00, 0x06, 0x01, 0x00, 0x10, 0x6a, 0x61, 0x76, 0x61, 0x2f, 0x6c, 0x61, 0x6e, 0x67, 0x2f,
    0x4f, 0x62, 0x6a, 0x65, 0x63, 0x74, 0x01, 0x00, 0x06, 0x3c, 0x69, 0x6e, 0x69, 0x74, 0x3e, 0x01, 0x00, 0x03,
    0x28, 0x29, 0x56, 0x07, 0x00, 0x08, 0x01, 0x00, 0x04, 0x54, 0x69, 0x6e, 0x79, 0x01, 0x00, 0x04, 0x43, 0x6f,
    0x64, 0x65, 0x00, 0x21, 0x00, 0x07, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x05,
    0x00, 0x06, 0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x11, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05,
    0x2a, 0xb7, 0x00, 0x01, 0xb1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// A class file's header and pool, then access_flags and this_class.
struct Pool {
    // The pool entries as raw bytes, in index order. count has to move with them, so entries are
    // added through raw or utf8.
    std::vector<uint8_t> entries;
    // The format stores one more than the highest index, and index 0 is not used, so an empty pool
    // has a count of 1. The first entry added gets index 1.
    uint16_t count = 1;
    // Appends an entry byte for byte, its tag included, so a test can write a broken one. slots is
    // the number of indexes the entry takes: 2 for a long or a double, which moves the next entry
    // up by two.
    Pool& raw(std::initializer_list<uint8_t> b, uint16_t slots = 1) {
        entries.insert(entries.end(), b);
        count = static_cast<uint16_t>(count + slots);
        return *this;
    }
    // Writes tag 1, a two-byte length with the high byte first, and the characters: "Big" becomes
    // 1, 0, 3, 'B', 'i', 'g'. The length field holds at most 65535.
    Pool& utf8(const std::string& s) {
        entries.push_back(1);
        entries.push_back(static_cast<uint8_t>(s.size() >> 8));
        entries.push_back(static_cast<uint8_t>(s.size()));
        entries.insert(entries.end(), s.begin(), s.end());
        ++count;
        return *this;
    }
    // Puts the magic number, version and count before the entries, and behind them the access
    // flags, self as this_class and ten zero bytes. Those are five two-byte fields: no superclass,
    // and no interfaces, fields, methods or attributes.
    std::vector<uint8_t> file(uint16_t self) const {
        std::vector<uint8_t> out = {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 0x3d,
                                    static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
        out.insert(out.end(), entries.begin(), entries.end());
        // The loop runs over int because the shifted and masked self values are ints, which a
        // braced list of uint8_t would reject as narrowing.
        for (int b : {0x00, 0x21, self >> 8, self & 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
            out.push_back(static_cast<uint8_t>(b));
        return out;
    }
};

// Returns the class name on success and the reason on refusal, so a failed comparison shows what
// the reader said. It also checks that a refusal comes with a reason, even where the caller
// ignores the returned text.
std::string name_of(const std::vector<uint8_t>& bytes, bool* ok) {
    std::string name, why;
    *ok = engine_java_class_name(bytes.data(), bytes.size(), &name, &why);
    EXPECT_TRUE(*ok || !why.empty());
    return *ok ? name : why;
}

TEST(EngineJavaClass, ACompiledClassIsNamedAndEveryCutIsRefused) {
    bool ok = false;
    EXPECT_EQ(name_of(kTiny, &ok), "Tiny");
    EXPECT_TRUE(ok);
    // Runs from the empty file to one byte short of the full 119, so the complete file is not
    // among the cuts.
    for (size_t n = 0; n < kTiny.size(); ++n) {
        const std::vector<uint8_t> cut(kTiny.begin(), kTiny.begin() + static_cast<long>(n));
        name_of(cut, &ok);
        EXPECT_FALSE(ok) << n;
    }
    // The reader must also end exactly at the last byte: one extra zero behind a valid class is
    // refused.
    std::vector<uint8_t> longer = kTiny;
    longer.push_back(0);
    name_of(longer, &ok);
    EXPECT_FALSE(ok);
}

TEST(EngineJavaClass, PoolsThatPointWrong) {
    // Entries are numbered from 1 in the order they are added. In the long's case the long takes 1
    // and 2, the text is 3 and the class entry pointing at it is 4, so this_class 4 gives "L"
    // while 2 lands on the long's unusable second slot. With two entries the count is 3, so index
    // 3 is already outside.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        const char* name;
    } cases[] = {
        {"a package's slashes become dots", Pool().utf8("pkg/deep/Big").raw({7, 0, 1}).file(2), true, "pkg.deep.Big"},
        {"a long takes two slots", Pool().raw({5, 0, 0, 0, 0, 0, 0, 0, 1}, 2).utf8("L").raw({7, 0, 3}).file(4), true,
         "L"},
        {"this_class on the long's second slot", Pool().raw({5, 0, 0, 0, 0, 0, 0, 0, 1}, 2).utf8("L").raw({7, 0, 3}).file(2),
         false, ""},
        {"this_class 0", Pool().utf8("A").raw({7, 0, 1}).file(0), false, ""},
        {"this_class past the pool", Pool().utf8("A").raw({7, 0, 1}).file(3), false, ""},
        {"this_class on a text", Pool().utf8("A").raw({7, 0, 1}).file(1), false, ""},
        {"the class entry names a class", Pool().raw({7, 0, 1}).file(1), false, ""},
        {"the class entry's text past the pool", Pool().raw({7, 0x7f, 0xff}).file(1), false, ""},
        {"an unknown tag", Pool().raw({2, 0, 0}).utf8("A").raw({7, 0, 2}).file(3), false, ""},
        {"an empty name", Pool().utf8("").raw({7, 0, 1}).file(2), false, ""},
        {"a zero byte in the name", Pool().utf8(std::string("A\0B", 3)).raw({7, 0, 1}).file(2), false, ""},
        {"a text longer than the file", Pool().raw({1, 0xff, 0xff, 'A'}).file(1), false, ""},
        {"not a class file", std::vector<uint8_t>{0xca, 0xfe, 0xba, 0xbf, 0, 0, 0, 0x3d, 0, 1, 0, 0x21, 0, 0},
         false, ""},
        {"an empty pool count", std::vector<uint8_t>{0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 0x3d, 0, 0, 0, 0x21, 0, 0},
         false, ""},
    };
    for (const auto& k : cases) {
        bool ok = false;
        const std::string got = name_of(k.bytes, &ok);
        EXPECT_EQ(ok, k.ok) << k.what << ": " << got;
        // On a refusal got holds the reason, whose wording is not fixed here, so the name is
        // compared for accepted files alone.
        if (k.ok) { EXPECT_EQ(got, k.name) << k.what; }
    }
}

}  // namespace java_class_test
