// Collation definition files inside the tools library: the writers' text,
// line by line, for the header, the sort order (with its flags), the
// encodings and the properties; a failed write (a real full device) with
// and without the error trap; files written from random order values read
// back to the same tables, and the corpus read, written and read again to
// the same block; the parser with each of its allocations failing; and the
// built-in collations' mapping rows and their descriptions in the shipped
// English file.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cmdseq/shipped_english.h"
#include "tests/vostras/collation_files.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "vostras/collation_file.h"
#include "vostras/collations.h"
#include "vostras/error_trap.h"

using vostras_test::id_text;
using vostras_test::Parsed;
using vostras_test::parse_collation;

namespace {

// The three property bits fill the top of a class byte, and its low two bits count the bytes that
// follow the first. 2 | kLetter = 0x22 is thus a letter that opens a three-byte character.
constexpr uint8_t kLetter = 0x20, kDigit = 0x40, kSpace = 0x80;

std::string corpus(const std::string& name) {
    return std::string(ZRV_SOURCE_DIR) + "/fuzz/seeds/collation_file/" + name + ".col";
}

// getline drops the newline and adds no empty entry after the last one, so the size of the result
// is the number of lines written and an index is a line's place in the file.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every byte its own position and forms, one byte long, no property.
std::vector<uint8_t> identity_order() {
    std::vector<uint8_t> order(DB_COLLATION_ORDER_SIZE, 0);
    for (int b = 0; b < 256; ++b) {
        order[COLLATION_SORT_OFFSET + b] = order[COLLATION_CASELESS_OFFSET + b] = static_cast<uint8_t>(b);
        order[COLLATION_UPPER_OFFSET + b] = order[COLLATION_LOWER_OFFSET + b] = static_cast<uint8_t>(b);
    }
    return order;
}

// The fixture's two writers put their files in dir_ and send errors to the shared parse callbacks.
// They return values, so they check with EXPECT: the fatal ASSERT forms compile only in functions
// returning void.
class CollationFile : public vostras_test::StartedTools {
protected:
    // What the writer calls leave in a file of their own.
    template <typename Write>
    std::string written(Write write) {
        const std::string path = dir_.file("out.col");
        // Opening with "wb" empties out.col, so a test may call this several times and get the
        // text of the last write alone.
        FILE* file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        const CollationOutput out{file, path.c_str(), vostras_test::record_parse_error};
        EXPECT_TRUE(write(out));
        // The stream is buffered, so it has to be closed before the file is read back or the tail
        // of the text could be missing.
        fclose(file);
        return testing_util::read_file(path);
    }

    // The whole file of a parsed block, as the extraction writes it.
    std::string write_file(const Parsed& p, unsigned flags, const std::string& name) {
        const std::string path = dir_.file(name);
        FILE* file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        const CollationOutput out{file, path.c_str(), vostras_test::record_parse_error};
        // The mapping is built from the five labels in the block, not looked up by name, so the
        // header repeats what was parsed even for labels that match no built-in collation.
        CollationMapping* mapping = NewCollationMapping(p.label().c_str(), p.cs_label().c_str(),
                                                        p.case_label().c_str(), p.caseless_label().c_str(),
                                                        p.jdk_label().c_str());
        EXPECT_NE(mapping, nullptr);
        EXPECT_TRUE(WriteCollationHeader(out, p.label().c_str(), p.name().c_str(), mapping));
        EXPECT_TRUE(WriteSortOrder(out, p.order(), flags));
        // Encodings and properties are two views of the same 256 class bytes: the first goes by
        // the low two bits, the second by the property bits.
        EXPECT_TRUE(WriteEncodings(out, p.order() + COLLATION_CLASSES_OFFSET));
        EXPECT_TRUE(WriteProperties(out, p.order() + COLLATION_CLASSES_OFFSET));
        FreeCollationMapping(mapping);
        // Callers hand the returned path straight to the parser, so the buffered text must be on
        // disk by now.
        fclose(file);
        return path;
    }

    testing_util::TempDir dir_;
};

}  // namespace

TEST_F(CollationFile, HeaderLine) {
    // The label printed is the argument TEST, not the label of the mapping, which supplies just
    // the four texts after the name. The name holds parentheses of its own, and they are written
    // as they are.
    const std::string with_mapping = written([](const CollationOutput& out) {
        return WriteCollationHeader(out, "TEST", "Test (one) collation", FindCollationMapping("internal"));
    });
    const std::string line = "Collation TEST (Test (one) collation) (cp850) (dictionary_cp850) (nocase_cp850) (Cp850)";
    // The second line is as long as the first: one percent sign and then size - 1 equals signs.
    EXPECT_EQ(with_mapping, line + "\n%" + std::string(line.size() - 1, '=') + "\n");
    const std::string without = written([](const CollationOutput& out) {
        return WriteCollationHeader(out, "X", "Y", nullptr);
    });
    // Without a mapping the four texts read NULL. That line has 43 characters, 15 up to the name's
    // closing parenthesis and 4 times 7 after it, hence the 42 equals signs.
    EXPECT_EQ(without, "Collation X (Y) (NULL) (NULL) (NULL) (NULL)\n%" + std::string(42, '=') + "\n");
}

TEST_F(CollationFile, SortOrderLines) {
    std::vector<uint8_t> order = identity_order();
    // 'a' sorts with 'A'; both have case forms; position 97 is left empty.
    order[COLLATION_SORT_OFFSET + 'a'] = 'A';
    // A character with a case form other than itself is written as three items: itself, its upper
    // form, its lower form. Position 65 therefore reads "A A a, a A a", while 'b', whose forms are
    // both 'b', stands alone.
    order[COLLATION_UPPER_OFFSET + 'a'] = 'A';
    order[COLLATION_LOWER_OFFSET + 'A'] = 'a';
    const auto sort_lines = [&](unsigned flags) {
        return lines_of(written([&](const CollationOutput& out) { return WriteSortOrder(out, order.data(), flags); }));
    };
    struct Line {
        size_t index;
        const char* text;
    };
    const std::vector<std::string> plain = sort_lines(0);
    // With no flags, the empty position 97 gets no line, which leaves 255. From there on a line's
    // index is its position less one: index 97 holds 'b' at position 98, with the label \d098
    // because the count was broken, and index 98 holds 'c' with no label, since it follows on.
    ASSERT_EQ(plain.size(), 255u);
    const Line plain_lines[] = {
        {0, "     : \\x00"},  {9, "     : \\x09"},  {32, "     : ' '"},     {39, "     : '''"},
        {44, "     : ','"},   {48, "     : 0"},     {58, "     : ':'"},     {65, "     : A A a, a A a"},
        {92, "     : '\\'"},  {96, "     : `"},     {97, "\\d098: b"},      {98, "     : c"},
        {126, "     : \\x7F"}, {127, "     : \x80"}, {253, "     : \xFE"},   {254, "     : \\xFF"},
    };
    for (const Line& l : plain_lines) EXPECT_EQ(plain[l.index], l.text) << l.index;
    // Every position gets a line; bytes from 128 in hexadecimal.
    const std::vector<std::string> full = sort_lines(COLLATION_WRITE_EMPTY_POSITIONS | COLLATION_WRITE_HIGH_AS_HEX);
    // With empty positions written, the index equals the position throughout. Index 97 is a bare
    // colon, and 'b' at 98 needs no label because no position was skipped.
    ASSERT_EQ(full.size(), 256u);
    const Line full_lines[] = {{97, "     :"}, {98, "     : b"}, {127, "     : \\x7F"}, {128, "     : \\x80"},
                               {254, "     : \\xFE"}};
    for (const Line& l : full_lines) EXPECT_EQ(full[l.index], l.text) << l.index;
    // Positions held by no character and not written: explicit labels.
    std::vector<uint8_t> sparse = identity_order();
    // The 256 characters share two positions, 7 and 200. Both come after a gap, so both lines must
    // open with a label.
    for (int b = 0; b < 256; ++b) sparse[COLLATION_SORT_OFFSET + b] = b < 128 ? 7 : 200;
    const std::vector<std::string> two =
        lines_of(written([&](const CollationOutput& out) { return WriteSortOrder(out, sparse.data(), 0); }));
    // Each of the two positions holds 128 characters, so a count of 2 also shows that a long
    // position stays on one line.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(two[0].starts_with("\\d007: \\x00, \\x01,")) << two[0];
    EXPECT_TRUE(two[1].starts_with("\\d200: \x80, \x81,")) << two[1];
}

TEST_F(CollationFile, EncodingsAndProperties) {
    std::vector<uint8_t> classes(256, 0);
    // These bytes open two-byte characters, as class value 1 means one byte follows.
    for (int b = 0x81; b <= 0x9F; ++b) classes[b] = 1;
    for (int b = 0xE0; b <= 0xFC; ++b) classes[b] = 1;
    // This byte sits inside the one-byte range, so that range has to be cut into \x00-\x40 and
    // \x42-\x80. It also carries the letter bit, which shows that length and property are read
    // independently.
    classes[0x41] = 2 | kLetter;
    for (int b = '0'; b <= '9'; ++b) classes[b] = kDigit;
    classes[' '] = kSpace;
    classes['\t'] = kSpace;
    classes['b'] = kLetter;
    classes['c'] = kLetter;
    // Characters are grouped by length, shortest first. Each byte after the first adds a
    // [\x00-\xff] to the line, so 0x41 with length bits 2 has two of them.
    EXPECT_EQ(written([&](const CollationOutput& out) { return WriteEncodings(out, classes.data()); }),
              "\nEncodings:\n"
              "    [\\x00-\\x40,\\x42-\\x80,\\xa0-\\xdf,\\xfd-\\xff]\n"
              "    [\\x81-\\x9f,\\xe0-\\xfc][\\x00-\\xff]\n"
              "    [\\x41][\\x00-\\xff][\\x00-\\xff]\n");
    // Neighbouring bytes join into a range and separate ones are listed singly: 0x62 and 0x63
    // become \x62-\x63, while 0x09 and 0x20 stay apart.
    EXPECT_EQ(written([&](const CollationOutput& out) { return WriteProperties(out, classes.data()); }),
              "\nProperties:\n"
              "    space: [\\x09,\\x20]\n"
              "    digit: [\\x30-\\x39]\n"
              "    alpha: [\\x41,\\x62-\\x63]\n");
    // Value 3 means four-byte characters and no property. The encodings then have a single line,
    // with none for the unused lengths, while a property without characters keeps its line with an
    // empty set.
    const std::vector<uint8_t> none(256, 3);
    EXPECT_EQ(written([&](const CollationOutput& out) { return WriteEncodings(out, none.data()); }),
              "\nEncodings:\n    [\\x00-\\xff][\\x00-\\xff][\\x00-\\xff][\\x00-\\xff]\n");
    EXPECT_EQ(written([&](const CollationOutput& out) { return WriteProperties(out, none.data()); }),
              "\nProperties:\n    space: []\n    digit: []\n    alpha: []\n");
}

// A write that fails is named with the file and the system's reason, and
// ends the trapped work with 1; outside a trap the writer says so itself.
TEST_F(CollationFile, FailedWrite) {
    // The trapped function receives one void pointer, so the file and the step travel together in
    // this struct.
    struct Work {
        FILE* file;
        int step;
    };
    const std::vector<uint8_t> order = identity_order();
    // The trapped lambda cannot capture, as it has to convert to a plain function pointer. A
    // static variable can be used inside it without a capture, and it is set before the first
    // trapped call.
    static const std::vector<uint8_t>* s_order = nullptr;
    s_order = &order;
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        // /dev/full opens like an ordinary file and refuses the data with "no space left" once it
        // leaves the stdio buffer. The header is far shorter than such a buffer, so the step that
        // writes it also checks that the failure shows inside the writer and not first at fclose.
        FILE* full = fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        // The callback record is shared by the whole process. Clearing it for each step makes the
        // count of one error below belong to this step alone.
        vostras_test::parse_callbacks() = {};
        Work work{full, step};
        const int status = RunUnderErrorTrap(
            [](void* argument) {
                const Work& w = *static_cast<Work*>(argument);
                const CollationOutput out{w.file, "/dev/full", vostras_test::record_parse_error};
                const uint8_t* classes = s_order->data() + COLLATION_CLASSES_OFFSET;
                bool ok = false;
                switch (w.step) {
                case 0: ok = WriteCollationHeader(out, "L", "N", nullptr); break;
                case 1: ok = WriteSortOrder(out, s_order->data(), 0); break;
                case 2: ok = WriteEncodings(out, classes); break;
                default: ok = WriteProperties(out, classes); break;
                }
                (void)ok;
                // This is reached just when the writer returns. A failed write ends the trapped
                // work inside the writer, so control does not come back to the lambda.
                ADD_FAILURE() << "the write did not raise the trap";
            },
            &work);
        // The stream still belongs to the test after the trap has ended the work, and it is closed
        // here.
        fclose(full);
        EXPECT_EQ(status, 1);
        ASSERT_EQ(vostras_test::parse_callbacks().errors.size(), 1u);
        // The first part must name the message and the file. For the system's reason after the
        // bar, the check asks for a message id but not for a particular one.
        EXPECT_TRUE(vostras_test::parse_callbacks().errors[0].starts_with("ID 5453: /dev/full|ID ")) <<
            vostras_test::parse_callbacks().errors[0];
    }
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    vostras_test::parse_callbacks() = {};
    const CollationOutput out{full, "/dev/full", vostras_test::record_parse_error};
    // With no trap active the writer returns to its caller, so false is the only sign of failure
    // besides the single report.
    EXPECT_FALSE(WriteSortOrder(out, order.data(), 0));
    fclose(full);
    EXPECT_EQ(vostras_test::parse_callbacks().errors.size(), 1u);
}

// Random order values (one length and at most one property a character)
// written and read back: positions, case forms and lengths come back as
// they were, properties too apart from the letters that share a letter's
// position, and writing what was read gives a file that reads the same.
TEST_F(CollationFile, RandomOrdersReadBack) {
    // The C++ standard fixes the sequence of mt19937 for a given seed, so a failing round can be
    // repeated from its number.
    std::mt19937 random(5489u);
    const uint8_t kProps[] = {0, kLetter, kDigit, kSpace};
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        Parsed source;
        // The zeros end the six header texts copied in below and leave the source's caseless table
        // empty. The parser has to derive that table, and the check on it further down does not
        // read it from the source.
        source.block.assign(DB_COLLATION_BLOCK_SIZE, 0);
        const char* header[] = {"RND", "random order", "cs", "case sort", "caseless sort", "jdk"};
        const size_t offsets[] = {DB_COLLATION_LABEL_OFFSET,          DB_COLLATION_NAME_OFFSET,
                                  DB_COLLATION_CS_LABEL_OFFSET,       DB_COLLATION_CASE_LABEL_OFFSET,
                                  DB_COLLATION_CASELESS_LABEL_OFFSET, DB_COLLATION_JDK_LABEL_OFFSET};
        for (int i = 0; i < 6; ++i) strcpy(reinterpret_cast<char*>(source.block.data() + offsets[i]), header[i]);
        // Few positions in some rounds, so that many characters share one.
        const unsigned positions = round % 3 == 0 ? 8 : 256;
        for (int b = 0; b < 256; ++b) {
            source.block[vostras_test::kSortAt + b] = static_cast<uint8_t>(random() % positions);
            // About one character in four gets a random byte as its upper form, kept to the low
            // eight bits; the others are their own upper form.
            source.block[vostras_test::kUpperAt + b] = static_cast<uint8_t>(random() % 4 == 0 ? random() : b);
            source.block[vostras_test::kLowerAt + b] = static_cast<uint8_t>(random() % 4 == 0 ? random() : b);
            // One entry of kProps gives at most one property, and the low two bits give a length
            // from 0 to 3 following bytes.
            source.block[vostras_test::kClassesAt + b] = static_cast<uint8_t>(kProps[random() % 4] | random() % 4);
        }
        // The rounds run through the flag values 0 to 3. As 3 and 4 share no factor, the 24 rounds
        // pair each flag value with the eight-position tables twice, for example flag 3 in rounds
        // 3 and 15.
        const unsigned flags = static_cast<unsigned>(round % 4);
        const Parsed first = parse_collation(write_file(source, flags, "first.col"), 0);
        ASSERT_EQ(first.result, 0) << (first.errors.empty() ? "" : first.errors[0]);
        EXPECT_EQ(first.label(), "RND");
        EXPECT_EQ(first.caseless_label(), "caseless sort");
        for (int b = 0; b < 256; ++b) {
            EXPECT_EQ(first.sort(b), source.sort(b)) << b;
            EXPECT_EQ(first.upper(b), source.upper(b)) << b;
            EXPECT_EQ(first.lower(b), source.lower(b)) << b;
            // The parser takes the caseless position of a character to be the sort position of its
            // upper form. If the upper form of b is 0x41 and 0x41 sorts at 5, caseless(b) must be
            // 5.
            EXPECT_EQ(first.caseless(b), source.sort(source.upper(b))) << b;
            EXPECT_EQ(first.classes(b) & 3, source.classes(b) & 3) << b;
            // A character without a property can come back as a letter when it shares a position
            // with one, so class 0x01 may return as 0x21. The whole class byte is therefore
            // compared just for characters that had a property to begin with.
            if (source.classes(b) & 0xE0) {
                EXPECT_EQ(first.classes(b), source.classes(b)) << b;
            }
        }
        // The exclusive or turns both flags round, so the second file differs in form from the
        // first: round 1 writes with 1 and then with 2.
        const Parsed second = parse_collation(write_file(first, flags ^ 3, "second.col"), 0);
        ASSERT_EQ(second.result, 0);
        // The comparison is with the first parse and not the source, because the first parse may
        // have added letters and has filled the caseless table.
        EXPECT_EQ(second.written(), first.written());
    }
}

// Every file of the corpus that parses is written and read back to the same
// block from its label on.
TEST_F(CollationFile, CorpusReadBack) {
    const char* files[] = {"header_capitals", "header_nested",     "header_blanks",       "sort_positions",
                           "sort_token_forms", "sort_wrap",        "sort_no_case_forms",  "sort_empty_positions",
                           "encodings_two_byte", "properties",     "properties_empty_sets", "crlf",
                           "letters_by_position", "long_lines",    "unassigned",          "field_128"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const Parsed first = parse_collation(corpus(name));
        ASSERT_EQ(first.result, 0);
        // The flags change how the text looks and not what it means, so all four values have to
        // lead back to the same block.
        for (unsigned flags = 0; flags < 4; ++flags) {
            const Parsed again = parse_collation(write_file(first, flags, "again.col"), 0);
            EXPECT_EQ(again.result, 0);
            EXPECT_TRUE(again.errors.empty());
            // written() leaves out the bytes before the label, which the parser does not fill.
            EXPECT_EQ(again.written(), first.written()) << flags;
        }
    }
}

// Each allocation of a parse failing in turn: the report and 4, or the
// parse as without failures.
TEST_F(CollationFile, ParseWithEachAllocationFailing) {
    const Parsed clean = parse_collation(corpus("long_lines"));
    ASSERT_EQ(clean.result, 0);
    // The loop needs no count of the allocations. It ends at the first n that the parse does not
    // reach, one more than the number of allocations it makes.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        // The counter has to exist before the parse starts and is asked afterwards whether its
        // allocation was reached.
        vostras_test::NthAllocation failing(n);
        const Parsed p = parse_collation(corpus("long_lines"));
        if (!failing.reached()) {
            // The whole block can be compared here, as both parses start from the same filler
            // bytes.
            EXPECT_EQ(p.block, clean.block);
            break;
        }
        EXPECT_EQ(p.result, 4);
        ASSERT_EQ(p.errors.size(), 1u);
        EXPECT_TRUE(p.errors[0].starts_with("ID 5524: ")) << p.errors[0];
    }
}

TEST_F(CollationFile, MappingRows) {
    struct Row {
        const char* label;
        const char* cs;
        const char* so_case;
        const char* so_caseless;
        const char* jdk;
    };
    // Lookup ignores case: "INTERNAL" finds the row that spells its label "internal". The expected
    // texts are compared exactly.
    const Row rows[] = {
        {"INTERNAL", "cp850", "dictionary_cp850", "nocase_cp850", "Cp850"},
        {"950twn", "big5hk", "bin_cp950", "bin_cp950", "Cp950"},
        {"950ZHO_TW", "cp950", "bin_cp950", "bin_cp950", "Cp950"},
        {"819ESP", "iso_1", "espdict_iso_1", "espnocs_iso_1", "8859_1"},
        {"1252spa", "cp1252", "espdict_iso_1", "espnocase_iso_1", "Cp1252"},
        {"920TRK", "iso88599", "turdict_iso88599", "turnocs_iso88599", "8859_9"},
        {"437", "cp437", "dictionary_cp437", "nocase_cp437", "Cp437"},
        {"utf8", "utf8", "bin_utf8", "bin_utf8", "UTF8"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const CollationMapping* m = FindCollationMapping(r.label);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->cs_label, r.cs);
        EXPECT_STREQ(m->so_case_label, r.so_case);
        EXPECT_STREQ(m->so_caseless_label, r.so_caseless);
        EXPECT_STREQ(m->jdk_label, r.jdk);
        // Rows of the built-in table are marked as not owned, in contrast to records from
        // NewCollationMapping, which have 1.
        EXPECT_EQ(m->owned, 0);
    }
    EXPECT_EQ(FindCollationMapping("nope"), nullptr);
    EXPECT_EQ(FindCollationMapping(nullptr), nullptr);
    // Every built-in collation has its mapping, under its own label.
    for (int n = 1; n <= BUILTIN_COLLATION_COUNT; ++n) {
        const CollationMapping* m = FindCollationMapping(BuiltinCollationRow(n)->label);
        ASSERT_NE(m, nullptr) << n;
        EXPECT_STREQ(m->label, BuiltinCollationRow(n)->label);
    }
}

TEST_F(CollationFile, MappingRecordsMadeAtRunTime) {
    // A null text is stored as the word NULL, so the fields of a record made this way can be
    // printed without a check for null pointers.
    CollationMapping* m = NewCollationMapping("L", nullptr, "so", nullptr, "jdk");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->owned, 1);
    EXPECT_STREQ(m->label, "L");
    EXPECT_STREQ(m->cs_label, "NULL");
    EXPECT_STREQ(m->so_case_label, "so");
    EXPECT_STREQ(m->so_caseless_label, "NULL");
    FreeCollationMapping(m);
    FreeCollationMapping(FindCollationMapping("internal"));  // a static row stays
    EXPECT_NE(FindCollationMapping("internal")->label, nullptr);
    // Freeing a null record is allowed, so callers need no test of their own.
    FreeCollationMapping(nullptr);
    // Each of its allocations failing gives no record and leaks nothing.
    for (int n = 1; n <= 6; ++n) {
        vostras_test::NthAllocation failing(n);
        EXPECT_EQ(NewCollationMapping("a", "b", "c", "d", "e"), nullptr) << n;
    }
}

// The script's statements: a built-in label takes its description unless
// the name is kept; the mapping given, the static row of the label (under
// the row's own spelling), or none; control bytes in texts escaped; every
// order byte as two digits, whatever the length.
TEST_F(CollationFile, ScriptStatements) {
    // The values cover a leading zero byte, which must neither be dropped nor end the data, and
    // bytes from 0x80 up, which must stay two digits. The result is 0x007FA5FF.
    const uint8_t order[] = {0x00, 0x7F, 0xA5, 0xFF};
    const struct {
        const char* label;
        const char* name;
        bool given_mapping;
        int keep_name;
        std::string expected;
    } cases[] = {
        {"utf8", "own name", false, 0,
         "if upper( @default_collation ) = upper( 'utf8' ) then\n"
         "  INSERT INTO SYS.SYSCOLLATION VALUES( 7, 'utf8', 'ID 13684:', 0x007FA5FF );\nend if\ngo\n\n"
         "if upper( @default_collation_mapping ) = upper( 'utf8' ) then\n"
         "  INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES( 'UTF8', 'ID 13684:', 'utf8', 'bin_utf8', 'bin_utf8', "
         "'UTF8' );\nend if\ngo\n\n"},
        {"utf8", "own name", false, 1,
         "if upper( @default_collation ) = upper( 'utf8' ) then\n"
         "  INSERT INTO SYS.SYSCOLLATION VALUES( 7, 'utf8', 'own name', 0x007FA5FF );\nend if\ngo\n\n"
         "if upper( @default_collation_mapping ) = upper( 'utf8' ) then\n"
         "  INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES( 'UTF8', 'own name', 'utf8', 'bin_utf8', 'bin_utf8', "
         "'UTF8' );\nend if\ngo\n\n"},
        {"OWN", "tab\there", true, 0,
         "if upper( @default_collation ) = upper( 'OWN' ) then\n"
         "  INSERT INTO SYS.SYSCOLLATION VALUES( 7, 'OWN', 'tab\\x09here', 0x007FA5FF );\nend if\ngo\n\n"
         "if upper( @default_collation_mapping ) = upper( 'OWN' ) then\n"
         "  INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES( 'OWN', 'tab\\x09here', 'c''s', 'NULL', 'i', 'j' );\n"
         "end if\ngo\n\n"},
        {"Internal", "n", false, 1,
         "if upper( @default_collation ) = upper( 'Internal' ) then\n"
         "  INSERT INTO SYS.SYSCOLLATION VALUES( 7, 'Internal', 'n', 0x007FA5FF );\nend if\ngo\n\n"
         "if upper( @default_collation_mapping ) = upper( 'Internal' ) then\n"
         "  INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES( 'internal', 'n', 'cp850', 'dictionary_cp850', "
         "'nocase_cp850', 'Cp850' );\nend if\ngo\n\n"},
    };
    // The quote in c's has to be doubled in the SQL text, giving 'c''s'. The null text turns into
    // the quoted word 'NULL'.
    CollationMapping* own = NewCollationMapping("OWN", "c's", nullptr, "i", "j");
    ASSERT_NE(own, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.label) + " " + std::to_string(k.keep_name));
        EXPECT_EQ(written([&](const CollationOutput& out) {
                      // The number 7 is the first value of the SYSCOLLATION row. OWN is no
                      // built-in label, so its name is used even with keep_name 0, while utf8 with
                      // 0 takes the description's id text.
                      return WriteCollationScript(out, 7, k.label, k.name, order, sizeof order,
                                                  k.given_mapping ? own : nullptr, k.keep_name);
                  }),
                  k.expected);
    }
    FreeCollationMapping(own);
    // With no mapping at all the last four values are bare SQL NULLs, unlike the quoted 'NULL' of
    // a record that lacks one text.
    EXPECT_EQ(written([](const CollationOutput& out) { return WriteCollationMappingInsert(out, "NONE", "x", nullptr); }),
              "  INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES( 'NONE', 'x', NULL, NULL, NULL, NULL );\n");
    EXPECT_EQ(written([](const CollationOutput& out) { return WriteCollationComment(out, "a comment"); }),
              "// a comment\n\n");
    // A failed write of a script: the file, the reason, the trap's 1.
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    vostras_test::parse_callbacks() = {};
    static FILE* s_full = nullptr;
    s_full = full;
    const int status = RunUnderErrorTrap(
        [](void*) {
            const uint8_t big[DB_COLLATION_ORDER_SIZE] = {};
            const CollationOutput out{s_full, "/dev/full", vostras_test::record_parse_error};
            (void)WriteCollationScript(out, 1000, "L", "N", big, sizeof big, nullptr, 1);
            ADD_FAILURE() << "the write did not raise the trap";
        },
        nullptr);
    fclose(full);
    EXPECT_EQ(status, 1);
    // The script consists of several statements, yet there is a single report, because the first
    // failed write ends the work.
    ASSERT_EQ(vostras_test::parse_callbacks().errors.size(), 1u);
    EXPECT_TRUE(vostras_test::parse_callbacks().errors[0].starts_with("ID 5453: /dev/full|ID "));
}

using CollationDescriptions = ShippedEnglish;

TEST_F(CollationDescriptions, EveryRowHasAText) {
    for (int n = 1; n <= BUILTIN_COLLATION_COUNT; ++n) {
        // Each description id must lead to a non-empty text in the shipped English file.
        EXPECT_NE(text(BuiltinCollationRow(n)->description_id), "") << n;
    }
    // Numbers just outside 1 to BUILTIN_COLLATION_COUNT give null, so a caller can tell a bad
    // number from a row.
    EXPECT_EQ(BuiltinCollationRow(0), nullptr);
    EXPECT_EQ(BuiltinCollationRow(BUILTIN_COLLATION_COUNT + 1), nullptr);
}
