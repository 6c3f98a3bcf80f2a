// SQL descriptor areas and descriptors through the real libtamso9.so: the
// sizes of every type code, allocating (with the library's own indicators,
// which alone its free calls free), filling and freeing SQLDAs, the
// descriptor calls with their index checks and warning and error actions,
// and every value copy rule with buffer sizes at 0, 1, 2 and around the
// value's size. Buffers are heap blocks of exactly the size a case gives,
// so a byte read or written outside one stops the test under the address
// sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_sqlda.h"

namespace {

using Bytes = std::vector<uint8_t>;
using esqltest::Sqlda;

// Gives the characters without a terminating NUL, which is how fixed texts and the blanks after a
// text are written in the copy cases; z() is used where the NUL belongs to the value.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A heap block of exactly n bytes (n may be 0), filled with `fill`.
struct Block {
    // An array new of size 0 still yields a non-null pointer. A case with a buffer of 0 bytes is
    // therefore judged by its length and not refused as a NULL buffer, which is the -155 tested
    // further down.
    std::unique_ptr<uint8_t[]> data;
    size_t size;
    Block(size_t n, uint8_t fill) : data(new uint8_t[n]), size(n) { memset(data.get(), fill, n); }
    // An empty vector may return a null data(), and memcpy must not be given a null pointer even
    // for 0 bytes, so the copy is skipped then.
    explicit Block(const Bytes& b) : data(new uint8_t[b.size()]), size(b.size()) {
        if (!b.empty()) memcpy(data.get(), b.data(), b.size());
    }
    // Copies out the whole block, not just the value in it, so a comparison also covers the bytes
    // behind the value that a copy should have left alone.
    Bytes contents() const { return Bytes(data.get(), data.get() + size); }
};

// A fresh SQLCA, as a caller keeps one (the descriptor calls need no
// db_init).
SQLCA fresh() {
    // The memset leaves code 0 and state an empty string. A state of "00000" seen later was
    // therefore written by a library call and is not left from here.
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    memcpy(ca.id, SQLCA_ID, sizeof ca.id);
    ca.length = SQLCA_LENGTH;
    return ca;
}

// Puts a warning or error into the SQLCA as if an earlier call had left it. The copy is fixed at 6
// bytes, so state has to be a five-character SQLSTATE with its NUL.
void set_code(SQLCA* ca, int32_t code, const char* state) {
    ca->code = code;
    memcpy(ca->state, state, 6);
}

// Goes through the sizes at the edges: 0 variables is a valid area of just a header, the largest
// count works up to its last variable, and counts above it give NULL. Then an area with indicators
// is compared with one without.
TEST(Sqlda, AllocatedWithHeaderCountsAndIndicatorsOfItsOwn) {
    Sqlda empty(alloc_sqlda(0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(memcmp(empty->id, "SQLDA  \0", 8), 0);
    EXPECT_EQ(empty->length, SQLDA_HEADER_SIZE);
    EXPECT_EQ(empty->capacity, 0);
    EXPECT_EQ(empty->count, 0);

    // 32768 is the first count that no longer fits a signed 16-bit number. UINT32_MAX is tried as
    // well because it would turn into -1 if it were narrowed to a signed value before the check.
    EXPECT_EQ(alloc_sqlda(32768), nullptr);
    EXPECT_EQ(alloc_sqlda_noind(32768), nullptr);
    EXPECT_EQ(alloc_sqlda(UINT32_MAX), nullptr);
    Sqlda largest(alloc_sqlda(SQLDA_MAX_VARIABLES));
    ASSERT_NE(largest, nullptr);
    // The length field holds the size of the area in bytes, header plus one sqlda_var for each
    // variable, and not the number of variables.
    EXPECT_EQ(largest->length, static_cast<int32_t>(SQLDA_HEADER_SIZE + sizeof(sqlda_var) * SQLDA_MAX_VARIABLES));
    // Reading the last variable reaches the end of the area, so an allocation that came out too
    // small would stop the test here under the address sanitizer.
    EXPECT_NE(largest->var[SQLDA_MAX_VARIABLES - 1].indicator, nullptr);

    Sqlda three(alloc_sqlda(3));
    Sqlda bare(alloc_sqlda_noind(3));
    ASSERT_NE(three, nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(three->length, static_cast<int32_t>(SQLDA_HEADER_SIZE + 3 * sizeof(sqlda_var)));
    EXPECT_EQ(three->capacity, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const sqlda_var& v = three->var[i];
        EXPECT_EQ(v.type, 0);
        EXPECT_EQ(v.length, 0);
        EXPECT_EQ(v.data, nullptr);
        ASSERT_NE(v.indicator, nullptr);
        EXPECT_EQ(*v.indicator, 0);
        // Each indicator must have a place of its own; for variable 2 this compares with those of
        // 0 and 1. With a shared one, marking one variable NULL would mark another too.
        for (int j = 0; j < i; ++j) EXPECT_NE(v.indicator, three->var[j].indicator);
        EXPECT_EQ(bare->var[i].indicator, nullptr);
    }
}

// The library frees the indicators it made and nothing else: an indicator
// of the caller's in variable 0 (on the stack, or a block the caller frees
// itself) survives free_sqlda and dealloc_descriptor.
TEST(Sqlda, FreeingLeavesTheCallersIndicatorsAlone) {
    // A stack address makes a mistake loud: if free_sqlda passed it to the memory calls, the
    // address sanitizer would stop the test at once.
    int16_t on_stack = 7;
    SQLDA* a = alloc_sqlda(2);
    ASSERT_NE(a, nullptr);
    a->var[0].indicator = &on_stack;
    free_sqlda(a);
    EXPECT_EQ(on_stack, 7);

    // A heap block is the harder case, because freeing it by mistake would at first go unnoticed.
    // The same block therefore passes through three areas, and the read of *own and the final
    // DBFree at the end expose an earlier free.
    auto* own = static_cast<int16_t*>(DBAlloc(sizeof(int16_t)));
    ASSERT_NE(own, nullptr);
    *own = 9;
    SQLDA* b = alloc_sqlda_noind(1);
    b->var[0].indicator = own;
    free_sqlda(b);
    SQLDA* c = alloc_sqlda(1);
    c->var[0].indicator = own;
    // This area was never filled, so its data pointer is still NULL and the caller's indicator is
    // the one pointer in it that could be freed wrongly.
    free_filled_sqlda(c);
    SQLCA ca = fresh();
    sql_descriptor* d = alloc_descriptor(&ca, 2);
    ASSERT_NE(d, nullptr);
    d->var[0].indicator = own;
    EXPECT_EQ(dealloc_descriptor(&ca, d), 0);
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(*own, 9);
    DBFree(own);  // still the caller's to free, once
}

// One row for each type and length tried. storage and display are what the size calls give before
// filling; the filled_ members and word are what the variable and its buffer hold after
// fill_sqlda.
struct FillCase {
    int16_t type;
    int16_t length;
    // A text of length 10 takes 11 bytes with its NUL, and a varying text of 20 takes 23: 2 for
    // the length word, 20 for the characters and 1 for the NUL. A decimal of precision 5 takes 5 /
    // 2 + 1 = 3 bytes, one of precision 10 takes 6.
    uint32_t storage;     // sqlda_storage, and the buffer's size
    // The size of the value as text with its NUL: an int needs 12, since "-2147483648" has 11
    // characters. A decimal needs its precision plus 3, so 0x0205 gives 8. The result stops at
    // 32767, as the fixed text of that length shows.
    uint32_t display;     // sqlda_string_length
    int16_t filled_type;  // after fill_sqlda
    // For texts and varying types the length becomes the buffer's size, 10 to 11 or 20 to 23. The
    // long types keep their length and change their type code instead: a long varying text of 100
    // becomes SQLDA_VARTEXT, still with 100.
    int16_t filled_length;
    // For a varying type this is the length word, set to the room for characters: 20 for the
    // varying text whose buffer has 23 bytes. Where it is -1 the test doesn't look at the buffer's
    // start.
    int word;             // the buffer's first 16 bits after filling; -1: not written
};

// A row's position here is also its variable's index in the SQLDA and the number in the failure
// trace. The test takes its count from the array, so a new row needs no other change.
const FillCase kFillCases[] = {
    {SQLDA_DATE, 10, 11, 11, SQLDA_DATE, 11, -1},
    {SQLDA_TIME, 8, 9, 9, SQLDA_TIME, 9, -1},
    {SQLDA_TIMESTAMP_STRUCT, 0, 16, 50, SQLDA_TIMESTAMP_STRUCT, 0, -1},
    {SQLDA_TIMESTAMP | SQLDA_NULLABLE, 26, 27, 27, SQLDA_TIMESTAMP | SQLDA_NULLABLE, 27, -1},
    {SQLDA_VARTEXT, 20, 23, 21, SQLDA_VARTEXT, 23, 20},
    {SQLDA_FIXTEXT, 8, 8, 9, SQLDA_FIXTEXT, 8, -1},
    {SQLDA_LONGVARTEXT, 100, 113, 101, SQLDA_VARTEXT, 100, -1},
    {SQLDA_LONGVARTEXT | SQLDA_NULLABLE | 0x400, 5, 18, 6, SQLDA_VARTEXT | SQLDA_NULLABLE | 0x400, 5, -1},
    {SQLDA_TEXT, 10, 11, 11, SQLDA_TEXT, 11, -1},
    {SQLDA_TEXT, 32767, 32768, 32767, SQLDA_TEXT, 32767, -1},  // the length keeps to 16 bits
    {SQLDA_DOUBLE, 0, 8, 18, SQLDA_DOUBLE, 0, -1},
    {SQLDA_FLOAT, 0, 4, 12, SQLDA_FLOAT, 0, -1},
    {SQLDA_DECIMAL, 0x0205, 3, 8, SQLDA_DECIMAL, 0x0205, -1},
    {SQLDA_DECIMAL, 0x020A, 6, 13, SQLDA_DECIMAL, 0x020A, -1},
    {490, 7, 7, 10, 490, 7, 7},
    {492, 0x0309, 7, 12, 492, 0x0309, -1},
    {SQLDA_INT, 0, 4, 12, SQLDA_INT, 0, -1},
    {SQLDA_SMALLINT, 0, 2, 7, SQLDA_SMALLINT, 0, -1},
    {SQLDA_VARBINARY, 16, 19, 17, SQLDA_VARBINARY, 19, 16},
    {SQLDA_LONGVARBINARY, 50, 63, 51, SQLDA_VARBINARY, 50, -1},
    {SQLDA_VARIABLE_REF, 5, 6, 10, SQLDA_VARIABLE_REF, 5, -1},
    {SQLDA_TINYINT, 0, 1, 4, SQLDA_TINYINT, 0, -1},
    {SQLDA_BIGINT, 0, 8, 22, SQLDA_BIGINT, 0, -1},
    {SQLDA_UINT, 0, 4, 12, SQLDA_UINT, 0, -1},
    {SQLDA_USMALLINT, 0, 2, 7, SQLDA_USMALLINT, 0, -1},
    {SQLDA_UBIGINT, 0, 8, 22, SQLDA_UBIGINT, 0, -1},
    {SQLDA_BIT, 0, 1, 3, SQLDA_BIT, 0, -1},
    {998, 3, 10, 10, 998, 3, -1},
    {SQLDA_FIXTEXT, 32767, 32767, 32767, SQLDA_FIXTEXT, 32767, -1},
};

// Every type code: its sizes, and what fill_sqlda makes of a variable of
// it. Each buffer is written whole, so one smaller than its storage size
// shows.
TEST(Sqlda, EveryTypeCodeIsSizedAndFilledByItsRow) {
    const int n = static_cast<int>(std::size(kFillCases));
    Sqlda s(alloc_sqlda(static_cast<unsigned>(n)));
    ASSERT_NE(s, nullptr);
    // alloc_sqlda leaves count at 0 and fill_sqlda goes by count, so without this line no variable
    // would get a buffer.
    s->count = static_cast<int16_t>(n);
    for (int i = 0; i < n; ++i) {
        s->var[i].type = kFillCases[i].type;
        s->var[i].length = kFillCases[i].length;
    }
    // The sizes are asked before filling because filling rewrites type and length. The long
    // varying text of 100 has a storage of 113 now, but afterwards it reads as a varying text of
    // 100, whose storage is worked out as 103.
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sqlda_storage(s.get(), i), kFillCases[i].storage);
        EXPECT_EQ(sqlda_string_length(s.get(), i), kFillCases[i].display);
    }
    // n is one past the last variable. Both ends of the range and a NULL area give 0 instead of a
    // read outside the array.
    EXPECT_EQ(sqlda_storage(s.get(), n), 0u);
    EXPECT_EQ(sqlda_storage(s.get(), -1), 0u);
    EXPECT_EQ(sqlda_storage(nullptr, 0), 0u);
    ASSERT_EQ(fill_sqlda(s.get()), s.get());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const FillCase& c = kFillCases[i];
        const sqlda_var& v = s->var[i];
        EXPECT_EQ(v.type, c.filled_type);
        EXPECT_EQ(v.length, c.filled_length);
        ASSERT_NE(v.data, nullptr);
        if (c.word >= 0) {
            uint16_t word = 0;
            // The word is copied out because data carries no type of its own. This has to come
            // before the memset below, which overwrites it.
            memcpy(&word, v.data, 2);
            EXPECT_EQ(word, c.word);
        }
        memset(v.data, 'x', c.storage);
    }
    // free_filled_sqlda frees the area along with its buffers, so the smart pointer has to let go
    // of it first or it would be freed twice.
    SQLDA* done = s.release();
    free_filled_sqlda(done);
}

// fill_sqlda fills only the variables in use, and a variable that cannot
// have a buffer (a text of negative length) leaves no buffer behind and
// every data pointer NULL, the variables otherwise as they were.
TEST(Sqlda, FillingTakesTheVariablesInUseAndAFailureLeavesNothing) {
    // Four variables of which two are in use: variables 2 and 3 are valid entries of the area, and
    // it is count alone that keeps fill_sqlda away from them.
    Sqlda s(alloc_sqlda_noind(4));
    s->count = 2;
    for (int i = 0; i < 4; ++i) {
        s->var[i].type = SQLDA_TEXT;
        s->var[i].length = 4;
    }
    ASSERT_EQ(fill_sqlda(s.get()), s.get());
    EXPECT_NE(s->var[1].data, nullptr);
    EXPECT_EQ(s->var[2].data, nullptr);
    // Still 4, where a filled text of length 4 would read 5 to include its NUL.
    EXPECT_EQ(s->var[2].length, 4);
    // The variables are overwritten below, which would lose the pointers to these two buffers, so
    // they are freed by hand.
    for (int i = 0; i < 2; ++i) DBFree(s->var[i].data);

    int16_t mine = 0;
    s->count = 3;
    s->var[0] = sqlda_var{SQLDA_INT, 0, &mine, nullptr, 0, {}};
    s->var[1] = sqlda_var{SQLDA_VARTEXT, 6, nullptr, nullptr, 0, {}};
    // The bad variable comes last on purpose: by the time fill_sqlda could fail on it, it may
    // already have dealt with the two good ones, and anything done for them must be undone.
    s->var[2] = sqlda_var{SQLDA_TEXT, -5, nullptr, nullptr, 0, {}};
    EXPECT_EQ(fill_sqlda(s.get()), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->var[i].data, nullptr) << i;
    // A successful fill would have raised the length from 6 to 9, so 6 shows that the failed call
    // left no half-made change behind.
    EXPECT_EQ(s->var[1].type, SQLDA_VARTEXT);
    EXPECT_EQ(s->var[1].length, 6);

    // Not an SQLDA: nothing is touched.
    memcpy(s->id, "SQLXX  ", 8);
    // Mends the variable that made the last call fail. The wrong id is then the one reason left
    // for fill_sqlda to return NULL.
    s->var[2].length = 4;
    EXPECT_EQ(fill_sqlda(s.get()), nullptr);
    EXPECT_EQ(fill_s_sqlda(s.get(), 10), nullptr);
    EXPECT_EQ(fill_sqlda(nullptr), nullptr);
}

// fill_s_sqlda turns a variable into SQLDA_TEXT with the smaller of its display length and the
// given maximum. A double displays in 18, so a maximum of 10 gives 10 and one of 18 gives 18; a
// varying text of 30 under a maximum of 1000 gives 31. The nullable bit is kept, but the 0x800 bit
// is dropped.
TEST(Sqlda, FilledAsTextTheDisplayLengthOrTheMaximum) {
    struct Case {
        int16_t type;
        int16_t length;
        unsigned maximum;
        int16_t want_type;
        int16_t want_length;
    };
    const Case cases[] = {
        {SQLDA_INT, 0, 100, SQLDA_TEXT, 12},
        {SQLDA_INT | SQLDA_NULLABLE | 0x800, 0, 100, SQLDA_TEXT | SQLDA_NULLABLE, 12},
        {SQLDA_DOUBLE, 0, 10, SQLDA_TEXT, 10},
        {SQLDA_DOUBLE, 0, 18, SQLDA_TEXT, 18},
        {SQLDA_VARTEXT, 30, 1000, SQLDA_TEXT, 31},
        {SQLDA_FIXTEXT, 32767, 40000, SQLDA_TEXT, 32767},
        {SQLDA_DECIMAL, 0x0210, 100, SQLDA_TEXT, 19},
        {SQLDA_BIT, 0, 0, SQLDA_TEXT, 0},
    };
    const int n = static_cast<int>(std::size(cases));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        Sqlda s(alloc_sqlda(1));
        s->count = 1;
        s->var[0].type = cases[i].type;
        s->var[0].length = cases[i].length;
        ASSERT_EQ(fill_s_sqlda(s.get(), cases[i].maximum), s.get());
        EXPECT_EQ(s->var[0].type, cases[i].want_type);
        EXPECT_EQ(s->var[0].length, cases[i].want_length);
        // Writes as many bytes as the length promises, so that the address sanitizer notices a
        // buffer shorter than that.
        memset(s->var[0].data, 'x', static_cast<size_t>(cases[i].want_length));
        free_filled_sqlda(s.release());
    }
}

// ---- Descriptors ----

struct DescriptorFree {
    // Works on an SQLCA of its own, so the cleanup cannot disturb a code the test is still looking
    // at. Tests that point data at their own memory set it back to NULL before the descriptor
    // goes, so dealloc_descriptor does not meet a pointer it must not free.
    void operator()(sql_descriptor* d) const {
        SQLCA ca = fresh();
        dealloc_descriptor(&ca, d);
    }
};
using Descriptor = std::unique_ptr<sql_descriptor, DescriptorFree>;

TEST(Descriptors, CountsIndexesAndNullsReportTheirCodes) {
    SQLCA ca = fresh();
    // Unlike alloc_sqlda(0), which gives an empty area, a descriptor of 0 variables is refused.
    EXPECT_EQ(alloc_descriptor(&ca, 0), nullptr);
    EXPECT_EQ(ca.code, -640);
    EXPECT_STREQ(ca.state, "07009");
    ca = fresh();
    EXPECT_EQ(alloc_descriptor(&ca, 32768), nullptr);
    EXPECT_EQ(ca.code, -640);
    ca = fresh();
    // Leaves an old warning in the SQLCA, to show that a successful alloc_descriptor resets both
    // code and state.
    set_code(&ca, 100, "02000");
    Descriptor d(alloc_descriptor(&ca, 3));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ca.code, 0);
    EXPECT_STREQ(ca.state, "00000");

    // A new descriptor has room for 3 variables but a count of 0. The tests set the count before
    // they use an index, since an index above it is refused.
    EXPECT_EQ(get_descriptor_count(&ca, d.get()), 0);
    // One more than the capacity of 3. The refusal must leave the area as it was, because later
    // steps go on using it.
    set_descriptor_count(&ca, d.get(), 4);
    EXPECT_EQ(ca.code, -640);
    ca = fresh();
    set_descriptor_count(&ca, d.get(), 2);
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(get_descriptor_count(&ca, d.get()), 2);

    struct Null {
        const char* call;
        std::function<void(SQLCA*)> run;
    };
    // One entry for each call that takes a descriptor, run with NULL in its place. The calls have
    // different signatures, so each is wrapped in a function that needs just the SQLCA.
    const Null nulls[] = {
        {"get count", [](SQLCA* c) { EXPECT_EQ(get_descriptor_count(c, nullptr), 0); }},
        {"set count", [](SQLCA* c) { set_descriptor_count(c, nullptr, 1); }},
        {"dealloc", [](SQLCA* c) { EXPECT_EQ(dealloc_descriptor(c, nullptr), 0); }},
        {"get field", [](SQLCA* c) { EXPECT_EQ(get_descriptor_field(c, nullptr, 1, 0, 0, 0), 0); }},
        {"set field", [](SQLCA* c) { set_descriptor_field(c, nullptr, 1, 0, 1, 0, 0); }},
        {"get data", [](SQLCA* c) {
             char b[4];
             EXPECT_EQ(get_descriptor_data(c, nullptr, 1, SQLDA_INT, b, 4, 0, 0), 0);
         }},
    };
    for (const Null& n : nulls) {
        SCOPED_TRACE(n.call);
        SQLCA c = fresh();
        n.run(&c);
        EXPECT_EQ(c.code, -642);
        EXPECT_STREQ(c.state, "33000");
    }

    // Indexes run from 1 to the smaller of capacity and count.
    d->var[0].type = SQLDA_INT;
    d->var[1].type = SQLDA_SMALLINT;
    d->var[2].type = SQLDA_BIT;
    struct Index {
        int index;
        int16_t count;
        int want;  // the type code, or -640
    };
    // Index 3 works with a count of 3 but is refused with a count of 2, although the capacity is
    // still 3. 65537 is 0x10001, and its low 16 bits are 1, so it reaches variable 1.
    for (const Index& i : {Index{0, 3, -640}, Index{1, 3, SQLDA_INT}, Index{3, 3, SQLDA_BIT}, Index{4, 3, -640},
                           Index{3, 2, -640}, Index{2, 2, SQLDA_SMALLINT}, Index{65537, 3, SQLDA_INT},
                           Index{-1, 3, -640}}) {
        SCOPED_TRACE(i.index);
        SQLCA c = fresh();
        // Written straight into the area, so each row sets its own count whatever the row before
        // left there.
        d->count = i.count;
        const int got = get_descriptor_field(&c, d.get(), i.index, DESCRIPTOR_TYPE, 0, 0);
        if (i.want < 0) {
            EXPECT_EQ(c.code, -640);
            EXPECT_EQ(got, 0);
        } else {
            EXPECT_EQ(c.code, 0);
            EXPECT_EQ(got, i.want);
        }
    }

    // An area whose id is not the SQLDA's is refused.
    d->count = 3;
    // Replaces 7 of the 8 id bytes and leaves the closing NUL. The id is put back after the check
    // because the null checks below use the same descriptor.
    memcpy(d->id, "SQLDB  ", 7);
    SQLCA c = fresh();
    EXPECT_EQ(get_descriptor_field(&c, d.get(), 1, DESCRIPTOR_TYPE, 0, 0), 0);
    EXPECT_EQ(c.code, -155);
    EXPECT_STREQ(c.state, "42W07");
    memcpy(d->id, SQLDA_ID, 7);

    // The null check: a negative indicator, in range, is -181.
    *d->var[1].indicator = -1;
    c = fresh();
    check_descriptor_null_value(&c, d.get(), 2);
    EXPECT_EQ(c.code, -181);
    EXPECT_STREQ(c.state, "22002");
    // Index 1 has an indicator of 0, while 0 and 4 are out of range. Here an index out of range
    // passes silently, where get_descriptor_field reports -640.
    for (int index : {1, 0, 4}) {
        c = fresh();
        check_descriptor_null_value(&c, d.get(), index);
        EXPECT_EQ(c.code, 0) << index;
    }
}

TEST(Descriptors, FieldsReadAndWriteTheirPartOfTheVariable) {
    SQLCA ca = fresh();
    Descriptor d(alloc_descriptor(&ca, 4));
    set_descriptor_count(&ca, d.get(), 4);
    char text[8] = "hello";
    // A varying text as it lies in memory: the length word 3 with its low byte first, the three
    // characters, then a NUL, 6 bytes in all.
    uint8_t varying[6] = {3, 0, 'x', 'y', 'z', 0};
    // Takes plain ints and narrows them itself, since a type code combined with a flag is an int.
    // Its index starts at 0 while the descriptor calls count from 1, so shape(0, ...) is the
    // variable that Get{1, ...} reads.
    const auto shape = [&](int i, int type, int length, void* data) {
        d->var[i].type = static_cast<int16_t>(type);
        d->var[i].length = static_cast<int16_t>(length);
        d->var[i].data = data;
    };
    shape(0, SQLDA_DECIMAL | SQLDA_NULLABLE, 0x0305, nullptr);
    shape(1, SQLDA_TEXT, 8, text);
    shape(2, SQLDA_VARTEXT, 6, varying);
    shape(3, SQLDA_INT, 0, nullptr);
    d->var[3].indicator = nullptr;
    struct Get {
        int index;
        int field;
        int want;
    };
    // The type comes back without its nullable bit. For the decimal, length 0x0305 splits into
    // precision 5 in the low byte and scale 3 in the high byte. The returned length is 6 for
    // "hello" with its NUL, 3 from the varying text's length word, and the plain length for the
    // decimal. The unknown field 7 gives 0 and no error.
    for (const Get& g : {Get{1, DESCRIPTOR_TYPE, SQLDA_DECIMAL}, Get{1, DESCRIPTOR_LENGTH, 0x0305},
                         Get{1, DESCRIPTOR_PRECISION, 5}, Get{1, DESCRIPTOR_SCALE, 3},
                         Get{1, DESCRIPTOR_NULLABLE, 1}, Get{1, DESCRIPTOR_RETURNED, 0x0305},
                         Get{2, DESCRIPTOR_RETURNED, 6}, Get{3, DESCRIPTOR_RETURNED, 3},
                         Get{2, DESCRIPTOR_NULLABLE, 0}, Get{4, DESCRIPTOR_INDICATOR, 0}, Get{1, 7, 0}}) {
        SCOPED_TRACE(std::to_string(g.index) + " field " + std::to_string(g.field));
        EXPECT_EQ(get_descriptor_field(&ca, d.get(), g.index, g.field, 0, 0), g.want);
        EXPECT_EQ(ca.code, 0);
    }
    // A text without its NUL in its buffer counts as far as the buffer.
    memcpy(text, "abcdefgh", 8);
    // All 8 bytes are characters now, so the count is 8 plus 1 for the NUL, 9, without reading
    // past the buffer.
    EXPECT_EQ(get_descriptor_field(&ca, d.get(), 2, DESCRIPTOR_RETURNED, 0, 0), 9);

    struct Set {
        int index;
        int field;
        int value;
        int16_t type;
        int16_t length;
        int16_t indicator;
    };
    // Sets bits above the type code as well, to show that writing the type replaces the code and
    // keeps both these bits and the nullable one.
    d->var[0].type = static_cast<int16_t>(0x7C00 | SQLDA_DECIMAL | SQLDA_NULLABLE);
    // The rows build on each other and must stay in this order. Length 0x0709 becomes 0x071F when
    // the precision is set to 0x1F, then 0x021F when the scale is set to 2, each touching one
    // byte. Setting the nullable field to 0 changes nothing.
    for (const Set& s : {Set{1, DESCRIPTOR_TYPE, SQLDA_INT, 0x7C00 | SQLDA_INT | SQLDA_NULLABLE, 0x0305, 0},
                         Set{1, DESCRIPTOR_LENGTH, 0x0709, 0x7C00 | SQLDA_INT | SQLDA_NULLABLE, 0x0709, 0},
                         Set{1, DESCRIPTOR_PRECISION, 0x1F, 0x7C00 | SQLDA_INT | SQLDA_NULLABLE, 0x071F, 0},
                         Set{1, DESCRIPTOR_SCALE, 2, 0x7C00 | SQLDA_INT | SQLDA_NULLABLE, 0x021F, 0},
                         Set{1, DESCRIPTOR_NULLABLE, 0, 0x7C00 | SQLDA_INT | SQLDA_NULLABLE, 0x021F, 0},
                         Set{1, DESCRIPTOR_INDICATOR, -1, 0x7C00 | SQLDA_INT | SQLDA_NULLABLE, 0x021F, -1}}) {
        SCOPED_TRACE(s.field);
        EXPECT_EQ(set_descriptor_field(&ca, d.get(), s.index, s.field, s.value, 0, 0), 0);
        EXPECT_EQ(d->var[0].type, s.type);
        EXPECT_EQ(d->var[0].length, s.length);
        EXPECT_EQ(*d->var[0].indicator, s.indicator);
    }
    // No indicator: set does nothing, get gives 0.
    set_descriptor_field(&ca, d.get(), 4, DESCRIPTOR_INDICATOR, 5, 0, 0);
    EXPECT_EQ(get_descriptor_field(&ca, d.get(), 4, DESCRIPTOR_INDICATOR, 0, 0), 0);
    // text and varying are arrays on the stack, so their addresses are taken out before the
    // descriptor is freed.
    d->var[1].data = nullptr;
    d->var[2].data = nullptr;
}

// What the field and data calls do with a warning or an error already in
// the SQLCA, by the caller's action for it.
TEST(Descriptors, WarningAndErrorActionsDecideWhetherTheCallGoesOn) {
    // A positive code is handled by warning_action and a negative one by error_action. Action 0
    // clears the code and goes on, 2 stops and keeps it, and the other values tried go on and keep
    // it. The action that doesn't apply is mostly given the opposite effect, so mixing up the two
    // would show.
    struct Case {
        int32_t code;
        int warning_action;
        int error_action;
        bool goes_on;
        int32_t after_field;  // the code after a field call
    };
    // A data call that goes on writes 0 before it copies; a field call that
    // goes on leaves the code as the action left it.
    const Case cases[] = {
        {0, 2, 2, true, 0},          {100, 0, 2, true, 0},    {100, 2, 0, false, 100},
        {100, 1, 2, true, 100},      {100, -1, 2, true, 100}, {100, 3, 2, true, 100},
        {-300, 2, 0, true, 0},       {-300, 0, 2, false, -300}, {-300, 2, 1, true, -300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.warning_action) + "/" +
                     std::to_string(c.error_action));
        const char* state = c.code > 0 ? "02000" : c.code < 0 ? "40000" : "00000";
        SQLCA ca = fresh();
        Descriptor d(alloc_descriptor(&ca, 1));
        set_descriptor_count(&ca, d.get(), 1);
        int32_t value = 5;
        d->var[0].type = SQLDA_INT;
        d->var[0].data = &value;
        set_code(&ca, c.code, state);
        const int32_t eight = 8;
        // The result is 1 even when the call stops because of the earlier code, so the variable's
        // value is what tells whether the copy took place.
        EXPECT_EQ(set_descriptor_data(&ca, d.get(), 1, SQLDA_INT, &eight, 4, c.warning_action, c.error_action), 1);
        EXPECT_EQ(value, c.goes_on ? 8 : 5);
        EXPECT_EQ(ca.code, c.goes_on ? 0 : c.code);
        // The data call may have reset the code to 0, so the starting state is restored before the
        // field call is tried.
        set_code(&ca, c.code, state);
        const int got = get_descriptor_field(&ca, d.get(), 1, DESCRIPTOR_TYPE, c.warning_action, c.error_action);
        EXPECT_EQ(got, c.goes_on ? SQLDA_INT : 0);
        EXPECT_EQ(ca.code, c.after_field);
        d->var[0].data = nullptr;
    }
}

// ---- Value copies ----

enum class Op { get, set };

// One copy in one direction, with the complete contents expected in the target buffer. The letters
// n and L in the names stand for the caller's length and the variable's length.
struct CopyCase {
    const char* what;
    Op op;
    int16_t type;
    Bytes variable;  // the variable's buffer: its `length` is its size
    Bytes caller;    // the caller's buffer (get: its size; set: the value)
    int length;      // the caller's length argument (set: may differ from the value's bytes)
    Bytes want;      // the target buffer afterwards (get: the caller's; set: the variable's)
    // 101 means the value was cut or did not fit at all, and 0 that it went over whole. A cut
    // value is a warning, so the call still returns 1.
    int32_t code;
};

const uint8_t E = 0xEE;  // a byte nothing should have written

Bytes filled(size_t n) { return Bytes(n, E); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes z(const std::string& s) { return bytes(s) + Bytes{0}; }

// The length word is written low byte first, so word(3, "xyz") is 03 00 78 79 7A. It need not
// match the text: word(200, "xyz") claims 200 characters in a buffer of 5 bytes, and the copy must
// count just the 3 that are there.
Bytes word(uint16_t w, const std::string& s) { return Bytes{static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)} + bytes(s); }

std::vector<CopyCase> copy_cases() {
    // Four bytes with the NUL. Read into 2 bytes it becomes "a" and a NUL with 101; into 4 it fits
    // exactly; into 8 it is followed by four blanks.
    const Bytes abc = z("abc");
    const Bytes xyz = word(3, "xyz");
    // Storing this into a variable of 5 bytes takes 2 for the length word and 1 for the NUL, which
    // leaves 2 characters: word 2, "xy", NUL, and 101. With 2 bytes there is no room for both word
    // and NUL, so nothing is written. Reading it out into 5 bytes is a full success, as the NUL
    // may be left off there.
    const Bytes varying = xyz + Bytes{0};
    // Without a NUL the sums differ from the varying text: 4 bytes hold the word 2 and "ab", and 5
    // hold the whole value. Bytes behind the value keep their fill.
    const Bytes binary = word(3, "abc");
    // Four different bytes, so a partial copy shows which ones arrived. Setting an int from 2
    // bytes changes the first two and gives no warning; offering 8 copies 4 and warns with 101.
    const Bytes number = {4, 3, 2, 1};
    return {
        // Texts out: cut with a NUL, else a NUL and blanks.
        {"460 get n 0", Op::get, SQLDA_TEXT, abc, filled(0), 0, {}, 101},
        {"460 get n 1", Op::get, SQLDA_TEXT, abc, filled(1), 1, z(""), 101},
        {"460 get n 2", Op::get, SQLDA_TEXT, abc, filled(2), 2, z("a"), 101},
        {"460 get n 3", Op::get, SQLDA_TEXT, abc, filled(3), 3, z("ab"), 101},
        {"460 get n 4", Op::get, SQLDA_TEXT, abc, filled(4), 4, z("abc"), 0},
        {"460 get n 5", Op::get, SQLDA_TEXT, abc, filled(5), 5, z("abc") + bytes(" "), 0},
        {"460 get n 8", Op::get, SQLDA_TEXT, abc, filled(8), 8, z("abc") + bytes("    "), 0},
        {"460 get no NUL in L", Op::get, SQLDA_TEXT, bytes("abc"), filled(5), 5, z("abc") + bytes(" "), 0},
        {"460 get L 0", Op::get, SQLDA_TEXT, {}, filled(2), 2, z("") + bytes(" "), 0},
        {"384 get as 460", Op::get, SQLDA_DATE, z("2024-01-31"), filled(11), 11, z("2024-01-31"), 0},
        // Texts in: up to the NUL or the caller's length.
        {"460 set L 0", Op::set, SQLDA_TEXT, {}, abc, 4, {}, 101},
        {"460 set L 1", Op::set, SQLDA_TEXT, filled(1), abc, 4, z(""), 101},
        {"460 set L 2", Op::set, SQLDA_TEXT, filled(2), abc, 4, z("a"), 101},
        {"460 set L 3", Op::set, SQLDA_TEXT, filled(3), abc, 4, z("ab"), 101},
        {"460 set L 4", Op::set, SQLDA_TEXT, filled(4), abc, 4, z("abc"), 0},
        {"460 set L 6", Op::set, SQLDA_TEXT, filled(6), abc, 4, z("abc") + bytes("  "), 0},
        {"460 set n 3 of a longer text", Op::set, SQLDA_TEXT, filled(6), z("abcdef"), 3, z("abc") + bytes("  "), 0},
        {"460 set n 0", Op::set, SQLDA_TEXT, filled(3), z("abcdef"), 0, z("") + bytes("  "), 0},
        {"460 set NUL-terminated", Op::set, SQLDA_TEXT, filled(8), z("abcdef"), -1, z("abcdef") + bytes(" "), 0},
        {"460 set text of 70000", Op::set, SQLDA_TEXT, filled(4), z(std::string(70000, 'q')), -1, z("qqq"), 101},
        // Varying texts out: the length word counts only inside the buffer.
        {"448 get n 0", Op::get, SQLDA_VARTEXT, varying, filled(0), 0, {}, 101},
        {"448 get n 1", Op::get, SQLDA_VARTEXT, varying, filled(1), 1, filled(1), 101},
        {"448 get n 2", Op::get, SQLDA_VARTEXT, varying, filled(2), 2, word(0, ""), 101},
        {"448 get n 4", Op::get, SQLDA_VARTEXT, varying, filled(4), 4, word(2, "xy"), 101},
        {"448 get n 5", Op::get, SQLDA_VARTEXT, varying, filled(5), 5, xyz, 0},
        {"448 get n 6", Op::get, SQLDA_VARTEXT, varying, filled(6), 6, xyz + Bytes{0}, 0},
        {"448 get n 8", Op::get, SQLDA_VARTEXT, varying, filled(8), 8, xyz + Bytes{0, E, E}, 0},
        {"448 get word past L", Op::get, SQLDA_VARTEXT, word(200, "xyz"), filled(8), 8, word(3, "xyz") + Bytes{0, E, E}, 0},
        {"448 get L 1", Op::get, SQLDA_VARTEXT, Bytes{9}, filled(4), 4, word(0, "") + Bytes{0, E}, 0},
        // Varying texts in: the value brings its length word and a NUL.
        {"448 set L 0", Op::set, SQLDA_VARTEXT, {}, varying, 6, {}, 101},
        {"448 set L 1", Op::set, SQLDA_VARTEXT, filled(1), varying, 6, filled(1), 101},
        {"448 set L 2", Op::set, SQLDA_VARTEXT, filled(2), varying, 6, filled(2), 101},
        {"448 set L 3", Op::set, SQLDA_VARTEXT, filled(3), varying, 6, word(0, "") + Bytes{0}, 101},
        {"448 set L 5", Op::set, SQLDA_VARTEXT, filled(5), varying, 6, word(2, "xy") + Bytes{0}, 101},
        {"448 set L 6", Op::set, SQLDA_VARTEXT, filled(6), varying, 6, varying, 0},
        {"448 set L 8", Op::set, SQLDA_VARTEXT, filled(8), varying, 6, varying + Bytes{E, E}, 0},
        {"448 set n 2", Op::set, SQLDA_VARTEXT, filled(8), varying, 2, filled(8), 101},
        // Varying binaries: no NUL, ever.
        {"524 get n 1", Op::get, SQLDA_VARBINARY, binary, filled(1), 1, filled(1), 101},
        {"524 get n 2", Op::get, SQLDA_VARBINARY, binary, filled(2), 2, word(0, ""), 101},
        {"524 get n 4", Op::get, SQLDA_VARBINARY, binary, filled(4), 4, word(2, "ab"), 101},
        {"524 get n 5", Op::get, SQLDA_VARBINARY, binary, filled(5), 5, binary, 0},
        {"524 get n 7", Op::get, SQLDA_VARBINARY, binary, filled(7), 7, binary + Bytes{E, E}, 0},
        {"524 set L 1", Op::set, SQLDA_VARBINARY, filled(1), binary, 5, filled(1), 101},
        {"524 set L 2", Op::set, SQLDA_VARBINARY, filled(2), binary, 5, word(0, ""), 101},
        {"524 set L 4", Op::set, SQLDA_VARBINARY, filled(4), binary, 5, word(2, "ab"), 101},
        {"524 set L 5", Op::set, SQLDA_VARBINARY, filled(5), binary, 5, binary, 0},
        {"524 set L 7", Op::set, SQLDA_VARBINARY, filled(7), binary, 5, binary + Bytes{E, E}, 0},
        {"524 set n 1", Op::set, SQLDA_VARBINARY, filled(4), binary, 1, filled(4), 101},
        // Fixed texts: blank padded.
        {"452 get n 0", Op::get, SQLDA_FIXTEXT, bytes("abc"), filled(0), 0, {}, 101},
        {"452 get n 2", Op::get, SQLDA_FIXTEXT, bytes("abc"), filled(2), 2, bytes("ab"), 101},
        {"452 get n 3", Op::get, SQLDA_FIXTEXT, bytes("abc"), filled(3), 3, bytes("abc"), 0},
        {"452 get n 5", Op::get, SQLDA_FIXTEXT, bytes("abc"), filled(5), 5, bytes("abc  "), 0},
        {"452 get L 0", Op::get, SQLDA_FIXTEXT, {}, filled(2), 2, bytes("  "), 0},
        {"452 set L 0", Op::set, SQLDA_FIXTEXT, {}, bytes("abc"), 3, {}, 101},
        {"452 set L 2", Op::set, SQLDA_FIXTEXT, filled(2), bytes("abc"), 3, bytes("ab"), 101},
        {"452 set L 3", Op::set, SQLDA_FIXTEXT, filled(3), bytes("abc"), 3, bytes("abc"), 0},
        {"452 set L 5", Op::set, SQLDA_FIXTEXT, filled(5), bytes("abc"), 3, bytes("abc  "), 0},
        // The others, byte for byte within the type's storage.
        {"496 get n 0", Op::get, SQLDA_INT, number, filled(0), 0, {}, 101},
        {"496 get n 2", Op::get, SQLDA_INT, number, filled(2), 2, Bytes{4, 3}, 101},
        {"496 get n 4", Op::get, SQLDA_INT, number, filled(4), 4, number, 0},
        {"496 get n 8", Op::get, SQLDA_INT, number, filled(8), 8, number + filled(4), 0},
        {"496 set n 2", Op::set, SQLDA_INT, filled(4), number, 2, Bytes{4, 3, E, E}, 0},
        {"496 set n 4", Op::set, SQLDA_INT, filled(4), number, 4, number, 0},
        {"496 set n 8", Op::set, SQLDA_INT, filled(4), number + number, 8, number, 101},
        {"624 get n 4", Op::get, SQLDA_BIT, Bytes{1}, filled(4), 4, Bytes{1, E, E, E}, 0},
    };
}

TEST(Descriptors, EveryCopyRuleStaysInsideBothBuffers) {
    for (const CopyCase& c : copy_cases()) {
        SCOPED_TRACE(c.what);
        SQLCA ca = fresh();
        Descriptor d(alloc_descriptor(&ca, 1));
        set_descriptor_count(&ca, d.get(), 1);
        // Both buffers are new for each case and exactly as large as the case says, so nothing
        // written by one case can help or hide the next.
        Block variable(c.variable);
        Block caller(c.caller);
        d->var[0].type = c.type;
        // The fixed types' length is not their size; the others' is.
        const bool sized = c.type != SQLDA_INT && c.type != SQLDA_BIT;
        d->var[0].length = sized ? static_cast<int16_t>(c.variable.size()) : 0;
        d->var[0].data = variable.data.get();
        // A date variable is asked for as SQLDA_TEXT, which the descriptor call accepts. The other
        // cases ask for the variable's own type, because a different one is refused with -641.
        const int16_t asked = c.type == SQLDA_DATE ? SQLDA_TEXT : c.type;
        const int r = c.op == Op::get
                          ? get_descriptor_data(&ca, d.get(), 1, asked, caller.data.get(), c.length, 0, 0)
                          : set_descriptor_data(&ca, d.get(), 1, asked, caller.data.get(), c.length, 0, 0);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(ca.code, c.code);
        EXPECT_STREQ(ca.state, c.code == 101 ? "01004" : "00000");
        // Compares the whole target, so a byte written behind the value fails the case even when
        // it lies inside the buffer.
        EXPECT_EQ(c.op == Op::get ? caller.contents() : variable.contents(), c.want);
        // The blocks are declared after the descriptor and so are destroyed before it. Without
        // this line the descriptor would be freed while still holding the address of a block that
        // is gone.
        d->var[0].data = nullptr;
    }
}

TEST(Descriptors, DataCallsNeedTheVariablesTypeAndBuffers) {
    SQLCA ca = fresh();
    Descriptor d(alloc_descriptor(&ca, 1));
    set_descriptor_count(&ca, d.get(), 1);
    int32_t value = 1;
    char buffer[8];
    d->var[0].type = SQLDA_INT | SQLDA_NULLABLE;
    d->var[0].data = &value;
    // The data calls do not convert, not even between two integer types: an int asked for as a
    // smallint gives -641 although the buffer is large enough.
    EXPECT_EQ(get_descriptor_data(&ca, d.get(), 1, SQLDA_SMALLINT, buffer, 8, 0, 0), 0);
    EXPECT_EQ(ca.code, -641);
    EXPECT_STREQ(ca.state, "22005");
    ca = fresh();
    d->var[0].type = SQLDA_INT;
    EXPECT_EQ(set_descriptor_data(&ca, d.get(), 1, SQLDA_TEXT, "1", 2, 0, 0), 0);
    EXPECT_EQ(ca.code, -641);
    ca = fresh();
    // The nullable bit is ignored when the types are compared. Here it is on the asked type and
    // not on the variable's, and the copy still succeeds.
    EXPECT_EQ(get_descriptor_data(&ca, d.get(), 1, SQLDA_INT | SQLDA_NULLABLE, buffer, 4, 0, 0), 1);
    EXPECT_EQ(ca.code, 0);
    ca = fresh();
    EXPECT_EQ(get_descriptor_data(&ca, d.get(), 1, SQLDA_INT, nullptr, 4, 0, 0), 0);
    EXPECT_EQ(ca.code, -155);
    ca = fresh();
    // The other side of the same rule: the caller's buffer is good, but the variable has none, and
    // the code is again -155.
    d->var[0].data = nullptr;
    EXPECT_EQ(set_descriptor_data(&ca, d.get(), 1, SQLDA_INT, &value, 4, 0, 0), 0);
    EXPECT_EQ(ca.code, -155);
    ca = fresh();
    // The descriptor has a single variable, so index 2 is out of range and gives -640, the same
    // code the field calls use for a bad index.
    EXPECT_EQ(set_descriptor_data(&ca, d.get(), 2, SQLDA_INT, &value, 4, 0, 0), 0);
    EXPECT_EQ(ca.code, -640);
}

}  // namespace
