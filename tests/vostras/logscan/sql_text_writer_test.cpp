// The SQL text writer into real statement streams of the temporary store:
// a case table of values in plain and escape mode, hexadecimal literals,
// line ends, statement text, variable names and entries, a double-byte
// charset with a character split across two calls and a 0x5C trail byte,
// long-value variables replayed from a stored value, random values read
// back by the tests' reader in both modes, escaped text against a
// byte-by-byte reference of the rules, the value output streams, and
// the writer's allocation failure raising scan status 4.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/vostras/logscan/sql_literal_reader.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/temp_stream_rig.h"
#include "utils/ut_collation.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/logscan/sql_text_writer.h"
#include "vostras/logscan/store_out_stream.h"

namespace {

using vostras_test::Piece;

struct Statement {
    uint8_t kind;
    uint32_t value;
    std::string text;
    friend bool operator==(const Statement&, const Statement&) = default;
    friend void PrintTo(const Statement& s, std::ostream* os) {
        *os << (int)s.kind << "/" << s.value << ":" << (s.text.size() > 80 ? s.text.substr(0, 80) + "..." : s.text)
            << " (" << s.text.size() << " bytes)";
    }
};

ColumnValue value_of(const std::string& bytes, uint8_t flags) {
    ColumnValue v{};
    v.setBuffer(bytes.data(), (uint32_t)bytes.size());
    v.flags |= flags;
    return v;
}

// A charset whose bytes 0x81-0xFE lead two-byte characters; with
// `ascii_lead`, that printable ASCII byte leads one too.
struct DoubleByteCharset {
    explicit DoubleByteCharset(int ascii_lead = -1) {
        table.buildDefault(0);
        for (int b = 0x81; b <= 0xFE; ++b) table.classes[b] = (uint8_t)((table.classes[b] & ~UT_CLASS_TRAIL_MASK) | 1);
        if (ascii_lead >= 0)
            table.classes[ascii_lead] = (uint8_t)((table.classes[ascii_lead] & ~UT_CLASS_TRAIL_MASK) | 1);
        for (int b = 0; b < 256; ++b) lengths[b] = (uint8_t)table.charLength((uint8_t)b);
    }
    CollationTable table;
    uint8_t lengths[256];
};

class WriterTest : public vostras_test::StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        ASSERT_EQ(open_store(false), 1);
        out_ = stream();
    }
    void TearDown() override {
        SQLTextWriter::destroy(writer_);
        StreamTest::TearDown();
    }
    SQLTextWriter* make(bool escape, bool line_reset = false, bool comment = false,
                        const CollationTable* charset = nullptr) {
        SQLTextWriter::destroy(writer_);
        writer_ = SQLTextWriter::create(nullptr, line_reset, comment, escape, &out_, charset);
        return writer_;
    }
    // A fresh statement stream holding one begun record.
    void fresh() {
        TempStream::destroy(out_);
        streams_.erase(std::find(streams_.begin(), streams_.end(), out_));
        out_ = stream();
        ASSERT_EQ(out_->beginRecord(1, 0, 0), 1);
    }
    std::vector<Statement> statements() {
        std::vector<Statement> out;
        bool open = false;
        for (const Piece& p : replay(out_)) {
            if (open && (p.flags & TEMP_SLOT_CONTINUATION)) out.back().text += p.bytes;
            else out.push_back({p.type, p.value, p.bytes});
            open = (p.flags & TEMP_SLOT_CONTINUED) != 0;
        }
        return out;
    }
    // The text of the one record written since fresh().
    std::string written() {
        auto s = statements();
        EXPECT_EQ(s.size(), 1u);
        return s.empty() ? "" : s[0].text;
    }

    TempStream* out_ = nullptr;
    SQLTextWriter* writer_ = nullptr;
};

TEST_F(WriterTest, ValuesInBothModes) {
    const std::string bin3("\x01\xAB\xFF", 3);
    const struct {
        bool escape;
        std::string bytes;
        uint8_t flags;
        std::string want;
    } cases[] = {
        {false, "O'Brien", COLUMN_VALUE_QUOTED, "'O''Brien'"},
        {false, "a\"b", COLUMN_VALUE_IDENTIFIER, "\"a\"\"b\""},
        {false, "a\"b", COLUMN_VALUE_IDENTIFIER | COLUMN_VALUE_QUOTED, "\"a\"\"b\""},
        {false, "it's", COLUMN_VALUE_IDENTIFIER, "\"it's\""},
        {false, "back\\slash\t", COLUMN_VALUE_QUOTED, "'back\\slash\t'"},
        {false, "42", 0, "42"},
        {false, "x", COLUMN_VALUE_NULL, ""},
        {false, "", COLUMN_VALUE_BINARY, "''"},
        {false, bin3, COLUMN_VALUE_BINARY, "0x01ABFF"},
        {false, "", COLUMN_VALUE_QUOTED, "''"},
        {true, "a\tb", COLUMN_VALUE_QUOTED, "'a\\x09b'"},
        {true, "c:\\dir", COLUMN_VALUE_QUOTED, "'c:\\\\dir'"},
        {true, "O'Brien", COLUMN_VALUE_QUOTED, "'O''Brien'"},
        {true, "a\"b'c", COLUMN_VALUE_IDENTIFIER, "\"a\"\"b'c\""},
        {true, std::string("\0\x1F\x20", 3), COLUMN_VALUE_QUOTED, "'\\x00\\x1F '"},
        {true, "plain'text", 0, "plain'text"},
        {true, bin3, COLUMN_VALUE_BINARY | COLUMN_VALUE_QUOTED, "0x01ABFF"},
        {true, "\xE9t\xE9", COLUMN_VALUE_QUOTED, "'\xE9t\xE9'"},
    };
    for (const auto& c : cases) {
        fresh();
        make(c.escape)->writeValue(value_of(c.bytes, c.flags));
        EXPECT_EQ(written(), c.want) << (c.escape ? "escape " : "plain ") << c.bytes;
    }
}

TEST_F(WriterTest, HexLiteralInPiecesReadsBack) {
    std::string bytes;
    for (int i = 0; i < 700; ++i) bytes += (char)(i * 37);
    fresh();
    make(false)->writeHex(bytes.data(), (uint32_t)bytes.size());
    const std::string text = written();
    ASSERT_EQ(text.size(), 2 + 2 * bytes.size());
    EXPECT_EQ(text.substr(0, 4), "0x00");
    std::string back;
    for (size_t i = 2; i < text.size(); i += 2) back += (char)std::stoi(text.substr(i, 2), nullptr, 16);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);  // upper case only
}

TEST_F(WriterTest, LineEndsStatementTextNamesAndEntries) {
    fresh();
    make(false, true, true);
    writer_->writeText("abc");
    EXPECT_EQ(out_->appendedBytes(), 3u);
    writer_->endLine();
    EXPECT_EQ(out_->appendedBytes(), 2u);  // reset, then "--"
    writer_->setComment(false);
    writer_->endLine();
    EXPECT_EQ(out_->appendedBytes(), 0u);
    const std::string text("a\r\nb\rc\nd\r", 9);
    writer_->writeStatementText(text.data(), (uint32_t)text.size());
    EXPECT_EQ(written(), "abc\n--\na\nb\nc\nd\n");

    fresh();
    make(false);  // without the line-reset flag: as it is, and no count reset
    writer_->writeStatementText(text.data(), (uint32_t)text.size());
    writer_->endLine();
    EXPECT_EQ(out_->appendedBytes(), 10u);
    EXPECT_EQ(written(), text + "\n");

    fresh();
    make(false);
    writer_->writeVariableName(5, 1);
    writer_->writeVariableName(0, 2);
    writer_->writeVariableName(4294967295u, 3);
    writer_->writeVariableName(12, 9);
    writer_->writeQuote(true);
    writer_->writeQuote(false);
    EXPECT_EQ(written(), "n5o0v429496729512\"'");

    SchemaDict* dict = SchemaDict::create(nullptr);
    SchemaTable* t = dict->addTable(1, value_of("t", 0), value_of("o", 0), false, false, 4, 0, nullptr);
    const std::string xy = "x'y";  // the image borrows the bytes
    const ColumnValue q = value_of(xy, COLUMN_VALUE_QUOTED);
    dict->addValue(t, 0, &q, SCHEMA_IMAGE_NEW, -1, false, false);
    dict->addValue(t, 1, nullptr, SCHEMA_IMAGE_NEW, -1, true, false);
    dict->addValue(t, 3, nullptr, SCHEMA_IMAGE_KEY, 77, false, true);
    fresh();
    make(false);
    for (const SchemaValueEntry* e :
         {dict->image(SCHEMA_IMAGE_NEW).at(0), dict->image(SCHEMA_IMAGE_NEW).at(1),
          dict->image(SCHEMA_IMAGE_NEW).at(2), dict->image(SCHEMA_IMAGE_KEY).at(3)}) {
        writer_->writeEntry(e);
        writer_->writeText(",");
    }
    EXPECT_EQ(written(), "'x''y',NULL,NULL,o3,");
    ASSERT_EQ(dict->addArgument(nullptr, 0, &q), 1);
    ASSERT_EQ(dict->addArgument(nullptr, 1, nullptr), 1);
    fresh();
    writer_->writeArgument(&dict->arguments()[0]);
    writer_->writeArgument(&dict->arguments()[1]);
    writer_->writeArgument(nullptr);
    EXPECT_EQ(written(), "'x''y'NULLNULL");
    SchemaDict::free(dict);
}

TEST_F(WriterTest, DoubleByteCharsetSplitAndBackslashTrail) {
    DoubleByteCharset dbcs;
    const struct {
        std::vector<std::string> calls;
        std::string want;
    } cases[] = {
        // A two-byte character cut by the end of the first call.
        {{"A\x82", "\x41" "B"}, "A\\x82\\x41B"},
        // A trail byte 0x5C (the backslash): the whole character escaped.
        {{"\x82\x5C" "C"}, "\\x82\\x5CC"},
        // A trail byte that is the quote is part of its character.
        {{"\x82'"}, "\x82'"},
        {{"\x82\x41'\\"}, "\x82\x41''\\\\"},
        // Cut again after a cut: both ends escaped.
        {{"\x82", "\x41\x83", "\x42"}, "\\x82\\x41\\x83\\x42"},
    };
    for (const auto& c : cases) {
        fresh();
        make(true, false, false, &dbcs.table);
        std::string all;
        for (const std::string& call : c.calls) {
            writer_->writeEscaped(call.data(), (uint32_t)call.size(), false);
            all += call;
        }
        EXPECT_EQ(writer_->pendingBytes(), 0u);
        const std::string text = written();
        EXPECT_EQ(text, c.want) << all;
        EXPECT_EQ(logscan_test::read_escaped(text, '\'', dbcs.lengths), all);
    }
    // Without a table every byte is a character of its own.
    fresh();
    make(true);
    writer_->writeEscaped("\x82\x5C", 2, false);
    EXPECT_EQ(written(), "\x82\\\\");
}

// Random values with quotes, backslashes, control and lead bytes, cut at
// random points in escape mode, written whole in plain mode: the reader
// gives back exactly the bytes.
TEST_F(WriterTest, RandomValuesReadBackInBothModes) {
    DoubleByteCharset dbcs;
    std::mt19937 rng(58);
    const char pool[] = {'a', '\'', '"', '\\', '\t', '\0', '\x81', '\x82', '\x5C', 'Z', '\xFE', '\x7F', ' '};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const size_t n = rng() % 40;
        for (size_t i = 0; i < n; ++i) bytes += rng() % 3 ? pool[rng() % sizeof pool] : (char)(rng() % 256);
        const bool identifier = rng() % 2;
        const char quote = identifier ? '"' : '\'';
        const bool dbcs_on = rng() % 2;
        for (bool escape : {false, true}) {
            fresh();
            make(escape, false, false, dbcs_on ? &dbcs.table : nullptr);
            writer_->writeValue(value_of(bytes, identifier ? COLUMN_VALUE_IDENTIFIER : COLUMN_VALUE_QUOTED));
            const auto back = logscan_test::read_literal(written(), quote, escape, dbcs_on ? dbcs.lengths : nullptr);
            ASSERT_TRUE(back.has_value()) << escape << " " << bytes;
            ASSERT_EQ(*back, bytes) << escape;
        }
        // Escape mode in pieces: the concatenated body reads back.
        fresh();
        make(true, false, false, dbcs_on ? &dbcs.table : nullptr);
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t take = 1 + rng() % (bytes.size() - at);
            writer_->writeEscaped(bytes.data() + at, (uint32_t)take, identifier);
            at += take;
        }
        const auto back = logscan_test::read_escaped(written(), quote, dbcs_on ? dbcs.lengths : nullptr);
        ASSERT_TRUE(back.has_value()) << bytes;
        ASSERT_EQ(*back, bytes);
    }
}

// The escaped text as the rules give it, byte by byte: the reference the
// writer's run scan must match exactly. `pending` carries the bytes of a
// character cut by the end of one call into the next.
std::string reference_escaped(const std::string& bytes, bool identifier, const uint8_t* lengths, uint32_t* pending) {
    static const char hex[] = "0123456789ABCDEF";
    const auto escaped = [&](std::string* out, uint8_t b) { *out += {'\\', 'x', hex[b >> 4], hex[b & 15]}; };
    const auto length_of = [&](uint8_t b) -> uint32_t { return lengths != nullptr ? lengths[b] : 1; };
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t length = (uint32_t)bytes.size();
    const uint8_t quote = identifier ? '"' : '\'';
    std::string out;
    uint32_t i = 0;
    for (; *pending > 0 && i < length; ++i, --*pending) escaped(&out, in[i]);
    while (i < length) {
        const uint8_t lead = in[i];
        const uint32_t n = length_of(lead);
        if (n == 1 && lead >= 0x20 && lead != quote && lead != '\\') {
            out += (char)lead;
            ++i;
            continue;
        }
        if (n > length - i) {
            *pending = n - (length - i);
            while (i < length) escaped(&out, in[i++]);
            break;
        }
        bool escape = lead < 0x20 || (n > 1 && (lead == '\\' || lead == quote));
        for (uint32_t k = 1; k < n && !escape; ++k) escape = in[i + k] == '\\';
        if (escape) {
            for (uint32_t k = 0; k < n; ++k) escaped(&out, in[i + k]);
        } else if (n == 1) {
            out += {(char)lead, (char)lead};
        } else {
            out.append(bytes, i, n);
        }
        i += n;
    }
    return out;
}

// Random bytes of every value, long plain runs among them, and printable
// ASCII with quotes and backslashes scattered over it, written in pieces
// without a charset, with a double-byte one, and with one where an ASCII
// byte leads two-byte characters: the text is the reference's to the byte.
TEST_F(WriterTest, EscapedTextAsTheByteByByteRules) {
    const DoubleByteCharset dbcs, ascii_lead('@');
    const DoubleByteCharset* charsets[] = {nullptr, &dbcs, &ascii_lead};
    std::mt19937 rng(110);
    for (int round = 0; round < 600; ++round) {
        std::string bytes;
        const size_t n = rng() % 300;
        while (bytes.size() < n) {
            const unsigned fill = rng() % 8;
            if (fill < 2) bytes += (char)(rng() % 256);
            else if (fill < 4) bytes += (char)(0x1F + rng() % 0x62);  // 0x1F..0x80
            else bytes.append(rng() % 40, (char)('a' + rng() % 26));
        }
        const bool identifier = rng() % 2;
        const DoubleByteCharset* charset = charsets[rng() % 3];
        const uint8_t* lengths = charset != nullptr ? charset->lengths : nullptr;
        fresh();
        make(true, false, false, charset != nullptr ? &charset->table : nullptr);
        std::string want;
        uint32_t pending = 0;
        for (size_t at = 0; at < bytes.size();) {
            const size_t take = 1 + rng() % (bytes.size() - at);
            const std::string piece = bytes.substr(at, take);
            writer_->writeEscaped(piece.data(), (uint32_t)piece.size(), identifier);
            want += reference_escaped(piece, identifier, lengths, &pending);
            at += take;
        }
        ASSERT_EQ(writer_->pendingBytes(), pending);
        if (bytes.empty()) continue;
        ASSERT_EQ(written(), want) << round;
    }
}

// A stored value of 9000 bytes: CREATE VARIABLE, three SET records of
// 4000, 4000 and 1000 bytes, the statement, DROP VARIABLE, all with the
// handler's kind and value.
TEST_F(WriterTest, LongValueVariables) {
    TempStream* value = stream();
    std::string text(9000, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = "ab'\\c\td"[i % 7];
    write(value, text);
    for (bool binary : {false, true}) {
        fresh();
        make(false);
        ASSERT_EQ(writer_->declareLongValue(2, SCHEMA_IMAGE_NEW, binary, value, 7, 99), 1);
        ASSERT_EQ(out_->beginRecord(7, 99, 0), 1);
        writer_->writeText("insert into t values (");
        writer_->writeVariableName(2, SCHEMA_IMAGE_NEW);
        writer_->writeText(")");
        writer_->dropLongValue(2, SCHEMA_IMAGE_NEW, 7, 99);
        auto s = statements();
        ASSERT_EQ(s.size(), 7u);
        EXPECT_EQ(s[0].text, "");  // the record fresh() began
        EXPECT_EQ(s[1], (Statement{7, 99, binary ? "CREATE VARIABLE n2 LONG BINARY" : "CREATE VARIABLE n2 LONG VARCHAR"}));
        EXPECT_EQ(s[5], (Statement{7, 99, "insert into t values (n2)"}));
        EXPECT_EQ(s[6], (Statement{7, 99, "DROP VARIABLE n2"}));
        std::string back;
        const size_t sizes[] = {4000, 4000, 1000};
        for (int k = 0; k < 3; ++k) {
            const Statement& set = s[2 + k];
            EXPECT_EQ(set.kind, 7);
            EXPECT_EQ(set.value, 99u);
            const std::string head = k == 0 ? "SET n2 = " : "SET n2 = n2 || ";
            ASSERT_EQ(set.text.substr(0, head.size()), head);
            const std::string literal = set.text.substr(head.size());
            std::string piece;
            if (binary) {
                ASSERT_EQ(literal.substr(0, 2), "0x");
                for (size_t i = 2; i < literal.size(); i += 2) piece += (char)std::stoi(literal.substr(i, 2), nullptr, 16);
            } else {
                auto read = logscan_test::read_literal(literal, '\'', true, nullptr);
                ASSERT_TRUE(read.has_value()) << literal.substr(0, 40);
                piece = *read;
            }
            EXPECT_EQ(piece.size(), sizes[k]);
            back += piece;
        }
        EXPECT_EQ(back, text);
    }
    // An empty stored value still sets its variable.
    TempStream* empty = stream();
    ASSERT_EQ(empty->beginRecord(1, 0, 0), 1);
    fresh();
    make(true);
    ASSERT_EQ(writer_->declareLongValue(0, SCHEMA_IMAGE_KEY, false, empty, 3, 4), 1);
    auto s = statements();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].text, "CREATE VARIABLE o0 LONG VARCHAR");
    EXPECT_EQ(s[2], (Statement{3, 4, "SET o0 = ''"}));
}

TEST_F(WriterTest, OutOfMemoryRaisesStatusFour) {
    SQLTextWriter* made = nullptr;
    int status;
    {
        vostras_test::NthAllocation nth(1);
        status = vostras_test::trapped([&] { made = SQLTextWriter::create(nullptr, false, false, false, &out_, nullptr); });
    }
    EXPECT_EQ(status, 4);
    EXPECT_EQ(made, nullptr);
}

TEST_F(WriterTest, ValueOutputStreams) {
    auto* str = new StoreStrOutStream;
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(str->buffer(), nullptr);
    std::string all;
    for (int i = 0; i < 50; ++i) {
        const std::string piece(i, (char)('a' + i % 26));
        str->write(piece.data(), (uint32_t)piece.size());
        all += piece;
        const uint8_t* b = str->buffer();
        if (b == nullptr) continue;
        const uint32_t n = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
        ASSERT_EQ(n, all.size());
        ASSERT_EQ(std::string((const char*)b + 4, n), all);
    }
    // A failed growth: that write and every later one do nothing.
    {
        vostras_test::NthAllocation nth(1);
        const std::string big(100000, 'z');
        str->write(big.data(), (uint32_t)big.size());
    }
    EXPECT_TRUE(str->failed());
    str->write("more", 4);
    EXPECT_EQ(str->length(), all.size());
    uint8_t* kept = str->buffer();
    str->setCallerOwned(true);
    delete static_cast<StoreOutStream*>(str);
    EXPECT_EQ(std::string((const char*)kept + 4, all.size()), all);
    ut_free(kept);

    // VStoreOutStream appends to a record; the replay callback pours a
    // stream's records into any StoreOutStream.
    TempStream* target = stream();
    ASSERT_EQ(target->beginRecord(5, 0, 0), 1);
    StoreOutStream* v = new VStoreOutStream(target);
    v->write("abc", 3);
    v->write("", 0);
    v->write(all.data(), (uint32_t)all.size());
    delete v;
    StoreStrOutStream collected;
    ASSERT_EQ(target->replay(0, 0, 0, StoreOutStreamReplay, static_cast<StoreOutStream*>(&collected), nullptr), 1);
    EXPECT_EQ(std::string((const char*)collected.buffer() + 4, collected.length()), "abc" + all);
}

}  // namespace
