// The verbose upload output as golden lines: the row dump of stored records
// of every column domain (NULL, 64-bit integers both ways, decimals, floats,
// dates, times, time stamps, texts in pieces, binary lines, a UUID, long
// values with their first bytes from a real blob manager), an update's two
// images, a record that cannot be shown, and the header and publication
// lines under the verbose bits.
#include "tests/vostras/sync/rows/row_values.h"
#include "tests/vostras/sync/rows/sync_rows_rig.h"
#include "tests/vostras/sync/upload/upload_rig.h"
#include "utils/ut_charset.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_upload_verbose.h"

namespace upload_test {
namespace verbose {

using stream_test::received;
using stream_test::Received;
using sync_rows_test::op_part;
using sync_rows_test::RowCol;
using sync_rows_test::RowVal;
using vostras_test::id_text;

struct Col {
    std::string name;
    uint8_t domain;
    bool nullable;
};

// An article table of the test's own columns.
class Article {
public:
    explicit Article(const std::vector<Col>& cols) : cols_(cols), columns_(cols.size()) {
        unsigned bits = 0;
        for (size_t k = 0; k < cols.size(); ++k) {
            SyncColumn& c = columns_[k];
            c = SyncColumn{};
            c.column_id = (uint32_t)k + 1;
            c.domain = cols[k].domain;
            c.flags = cols[k].nullable ? SYNC_COLUMN_NULLABLE : 0;
            snprintf(c.name, sizeof c.name, "%s", cols[k].name.c_str());
            bits += RowColumnBits(cols[k].domain, cols[k].nullable);
        }
        table_ = SyncArticleTable{};
        table_.table_id = 42;
        table_.columns = columns_.data();
        table_.column_count = (uint32_t)columns_.size();
        table_.row_bytes = RowBitAreaBytes(bits);
        snprintf(table_.name, sizeof table_.name, "wide");
    }
    const SyncArticleTable* table() const { return &table_; }
    std::vector<uint8_t> image(const std::vector<RowVal>& values) const {
        std::vector<RowCol> rc;
        for (const Col& c : cols_) rc.push_back({c.domain, c.nullable});
        return sync_rows_test::encode_row(rc, values, true);
    }

private:
    std::vector<Col> cols_;
    std::vector<SyncColumn> columns_;
    SyncArticleTable table_{};
};

std::string hex_of(const std::string& bytes) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) s += {d[c >> 4], d[c & 15]};
    return s;
}

class UploadVerboseTest : public UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        ASSERT_EQ(store_.open(ToolMessages(), vostras_test::log_error, vostras_test::log_error,
                              vostras_test::log_info, vostras_test::log_fatal, nullptr, 0, 0, 0, 0, nullptr),
                  1);
        blobs_ = SyncBlobMgrLite::create(store_.pages);
        ASSERT_NE(blobs_, nullptr);
        context_.blobs = blobs_;
        context_.verbose_word = &verbose_;
        received() = Received{};
    }
    void TearDown() override {
        delete blobs_;
        store_.close();
        UploadTest::TearDown();
    }
    TempRowPosition blob(const std::string& bytes) {
        blobs_->beginBlob();
        blobs_->appendBytes(bytes.data(), (uint32_t)bytes.size());
        uint32_t length = 0;
        return blobs_->endBlob(&length);
    }
    std::vector<std::string> dump(const Article& a, const std::string& record) {
        received() = Received{};
        DumpUploadRecord(&context_, a.table(), (const uint8_t*)record.data(), (uint32_t)record.size());
        return received().messages;
    }

    TempStore store_{};
    SyncBlobMgr* blobs_ = nullptr;
    uint32_t verbose_ = SYNC_VERBOSE_WORD_ROW_VALUES;
};

RowVal null_value() {
    RowVal v;
    v.null = true;
    return v;
}

TEST_F(UploadVerboseTest, EveryDomainAsItsText) {
    const Article a({{"n", COLUMN_DOMAIN_INTEGER, true},
                     {"i64", COLUMN_DOMAIN_BIGINT, false},
                     {"u64", COLUMN_DOMAIN_UNSIGNED_BIGINT, true},
                     {"i16", COLUMN_DOMAIN_SMALLINT, false},
                     {"u8", COLUMN_DOMAIN_TINYINT, false},
                     {"dec", COLUMN_DOMAIN_NUMERIC, true},
                     {"f", COLUMN_DOMAIN_FLOAT, false},
                     {"d", COLUMN_DOMAIN_DOUBLE, true},
                     {"day", COLUMN_DOMAIN_DATE, false},
                     {"ts", COLUMN_DOMAIN_TIMESTAMP, true},
                     {"tm", COLUMN_DOMAIN_TIME, false},
                     {"s", COLUMN_DOMAIN_VARCHAR, true},
                     {"b", COLUMN_DOMAIN_BINARY, false},
                     {"id", COLUMN_DOMAIN_UUID, true},
                     {"bit", COLUMN_DOMAIN_BIT, false},
                     {"doc", COLUMN_DOMAIN_LONG_BINARY, true},
                     {"memo", COLUMN_DOMAIN_LONG_VARCHAR, true},
                     {"none", COLUMN_DOMAIN_LONG_VARCHAR, true}});
    std::vector<RowVal> v(18);
    v[0] = null_value();
    v[1].i = INT64_MIN;
    v[2].u = UINT64_MAX;
    v[3].i = -5;
    v[4].u = 255;
    // -123.45: pairs 45, 23, 1 from exponent 63, the sign bit clear.
    v[5].bytes = std::string("\x03\x3F\x2D\x17\x01", 5);
    const float f = 1.5f;
    memcpy(&v[6].raw32, &f, 4);
    const double d = -1234.25;
    memcpy(&v[7].raw64, &d, 8);
    ut_dt_record when{};
    when.year = 2024;
    when.month = 1;
    when.day = 29;
    when.hour = 13;
    when.minute = 45;
    when.second = 7;
    when.microseconds = 123456;
    ut_dt_stamp stamp;
    ut_dt_stamp_from_record(&when, &stamp);
    v[8].minutes = stamp.minute;
    v[9].stamp = stamp;
    v[10].stamp.minute = 23 * 60 + 59;
    v[10].stamp.microseconds = 59 * 1000000 + 1;
    std::string text;
    for (int k = 0; k < 600; ++k) text += (char)('a' + k % 26);
    v[11].bytes = text;
    std::string binary;
    for (int k = 0; k < 200; ++k) binary += (char)k;
    v[12].bytes = binary;
    std::string uuid;
    for (int k = 0; k < 16; ++k) uuid += (char)(k * 17);
    v[13].bytes = uuid;
    v[14].bit = true;
    v[15].ref = 0;
    v[16].ref = 1;
    v[17] = null_value();
    std::string long_value;
    for (int k = 0; k < 40; ++k) long_value += (char)(0xA0 + k);
    const TempRowPosition doc = blob(long_value);
    const TempRowPosition memo = blob("");

    const std::vector<std::string> lines = dump(a, op_part(1, a.image(v), {doc, memo}));
    const std::string label_s = "  <s>: ", label_b = "  <b>: 0x";
    const size_t first_bytes = (255 - label_b.size()) / 2;
    const std::vector<std::string> expected = {
        id_text(8934, {"wide"}),
        "  <n>: NULL",
        "  <i64>: -9223372036854775808",
        "  <u64>: 18446744073709551615",
        "  <i16>: -5",
        "  <u8>: 255",
        "  <dec>: -123.45",
        "  <f>: 1.5",
        "  <d>: -1234.25",
        "  <day>: 2024-02-29",
        "  <ts>: 2024-02-29 13:45:07.123456",
        "  <tm>: 23:59:59.000001",
        label_s + text.substr(0, 255 - label_s.size()),
        text.substr(255 - label_s.size(), 255),
        text.substr(255 - label_s.size() + 255),
        label_b + hex_of(binary.substr(0, first_bytes)),
        hex_of(binary.substr(first_bytes)),
        "  <id>: 00112233-4455-6677-8899-aabbccddeeff",
        "  <bit>: 1",
        id_text(10375, {"doc", "1"}),
        id_text(10375, {"memo", "2"}),
        "  <none>: NULL",
        id_text(10376, {"1", "40"}),
        id_text(10377, {"1", "    0x" + hex_of(long_value.substr(0, 16)) + "\n      " + hex_of(long_value.substr(16, 16))}),
        id_text(10376, {"2", "0"}),
    };
    EXPECT_EQ(lines, expected);
    for (const std::string& l : lines) EXPECT_LE(l.size(), 255u) << l;
}

TEST_F(UploadVerboseTest, AnUpdateShowsBothImagesAndADeleteItsRow) {
    const Article a({{"k", COLUMN_DOMAIN_INTEGER, false}, {"memo", COLUMN_DOMAIN_LONG_VARCHAR, true}});
    std::vector<RowVal> before(2), after(2);
    before[0].i = 7;
    before[1].ref = 0;
    after[0].i = 8;
    after[1].ref = 0;
    const TempRowPosition kept = blob("short");
    EXPECT_EQ(dump(a, op_part(3, a.image(before), {kept}) + op_part(1, a.image(after), {kept})),
              (std::vector<std::string>{id_text(8935, {"wide"}), id_text(9091), "  <k>: 7", id_text(10375, {"memo", "1"}),
                                        id_text(10376, {"1", "5"}), id_text(10377, {"1", "    0x73686F7274"}),
                                        id_text(9092), "  <k>: 8", id_text(10375, {"memo", "1"}),
                                        id_text(10376, {"1", "5"}), id_text(10377, {"1", "    0x73686F7274"})}));
    before[1] = null_value();
    EXPECT_EQ(dump(a, op_part(2, a.image(before), {})),
              (std::vector<std::string>{id_text(8903, {"wide"}), "  <k>: 7", "  <memo>: NULL"}));
    // Changes outside the articles are not sent, so not shown.
    EXPECT_TRUE(dump(a, op_part(19, a.image(before), {})).empty());
}

TEST_F(UploadVerboseTest, AValueThatCannotBeReadEndsItsImage) {
    const Article a({{"k", COLUMN_DOMAIN_INTEGER, false}, {"s", COLUMN_DOMAIN_VARCHAR, false}});
    std::vector<RowVal> v(2);
    v[0].i = 3;
    v[1].bytes = "text";
    std::string record = op_part(1, a.image(v), {});
    // The image's text loses its end: the reader stops at the image.
    std::string cut = record.substr(0, record.size() - 2);
    cut[4] = (char)(cut.size());
    cut[8] = (char)(cut.size());
    EXPECT_EQ(dump(a, cut), (std::vector<std::string>{id_text(8934, {"wide"}), "  <k>: 3", id_text(9093, {"s"})}));
    // Headers that do not describe the bytes.
    record[8] = (char)0xFF;
    EXPECT_EQ(dump(a, record), (std::vector<std::string>{id_text(9093, {"wide"})}));
}

TEST_F(UploadVerboseTest, HeaderAndPublicationLinesFollowTheUploadBit) {
    UploadHeader h{};
    h.charset_id = (uint32_t)ut_charset_id_by_label("utf8");
    h.user = "u1";
    h.run_id = 99;
    ut_dt_record last{};
    last.year = 2025;
    last.month = 0;
    last.day = 2;
    last.hour = 3;
    const UploadPublication p{"p1", true, 7, 1234567, last};
    for (uint32_t words : {0u, (uint32_t)SYNC_VERBOSE_WORD_UPLOAD}) {
        SCOPED_TRACE(words);
        verbose_ = words;
        received() = Received{};
        PrintUploadHeader(&context_, h);
        PrintUploadPublication(&context_, p);
        PrintUploadSitePublication(&context_, p);
        std::vector<std::string> expected = {id_text(8919)};
        if (words != 0) {
            expected.insert(expected.end(),
                            {id_text(8920, {"544"}), id_text(9370), id_text(8922, {"utf8"}), id_text(9910, {"u1"}),
                             id_text(9077, {"default"}), id_text(13838, {"99"}),
                             id_text(14222, {"p1", "1234567", "2025-01-02 03:00:00.0"}),
                             id_text(14223, {"p1", "1234567"})});
        }
        EXPECT_EQ(received().messages, expected);
    }
}

}  // namespace verbose
}  // namespace upload_test
