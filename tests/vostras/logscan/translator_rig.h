// The log-to-SQL translator's tests' rig: the translator opened on scan
// parameters the test sets, over a schema dictionary the test fills (tables,
// articles, row images, call arguments) and connection streams of a real
// temporary store (with or without skip mode); its operations driven one by
// one under the error trap; and every record the statement callback
// receives joined from its pieces into one trace line:
//   <kind> <value as signed> <group mark><text>
// where the group mark is "[" for a group's first record, "+" for a middle
// one, "]" for its last, and the text shows line feeds as "\n", tabs as
// "\t" and other control bytes as \xHH.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/vostras/temp_stream_rig.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/column_value.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/logscan/row_images.h"
#include "vostras/logscan/schema_dict.h"

namespace translator_test {

struct Delivered {
    uint8_t kind = 0;
    uint32_t value = 0;
    std::string text;
    char group = ' ';
    uint64_t offset = 0;  // the two values the record came with
    int32_t owner_id = 0;
    bool suppressed = false;
    uint16_t connection = 0;
    bool new_transaction = false;
};

inline std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out += (char)c;
    }
    return out;
}

inline std::string line_of(const Delivered& d) {
    return std::to_string((int)d.kind) + " " + std::to_string((int32_t)d.value) + " " +
           (d.group == ' ' ? std::string() : std::string(1, d.group)) + shown(d.text);
}

// What the statement callback received, and how much it takes of each
// piece (all, or one byte less from the n-th piece on).
struct Receiver {
    std::vector<Delivered> records;
    int short_from = -1;
    int pieces = 0;
    bool open = false;  // the last record goes on in the next piece

    std::string trace() const {
        std::string out;
        for (const Delivered& d : records) out += line_of(d) + "\n";
        return out;
    }
};

inline int receive(void* context, void*, TempRecordInfo* r) {
    auto* rx = static_cast<Receiver*>(context);
    const bool short_one = rx->short_from >= 0 && rx->pieces >= rx->short_from;
    ++rx->pieces;
    std::string bytes(reinterpret_cast<const char*>(r->data), r->length);
    if (rx->open && r->continuation) {
        rx->records.back().text += bytes;
    } else {
        Delivered d;
        d.kind = r->type;
        d.value = r->value;
        d.text = bytes;
        d.group = r->grouped && !r->group_follower ? '[' : r->grouped ? '+' : r->group_follower ? ']' : ' ';
        d.offset = (uint64_t)r->second_value << 32 | r->first_value;
        d.owner_id = r->owner_id;
        d.suppressed = r->suppressed != 0;
        d.connection = r->short_value;
        d.new_transaction = r->new_transaction != 0;
        rx->records.push_back(d);
    }
    rx->open = r->continued != 0;
    return short_one ? (int)r->length - 1 : (int)r->length;
}

// Text values as the scanner gives them. The value borrows the bytes: give
// it literals or strings that outlive it.
inline ColumnValue num(const char* digits) {
    ColumnValue v{};
    v.setText(digits);
    return v;
}
inline ColumnValue lit(std::string_view text) {
    ColumnValue v{};
    v.setBuffer(text.data(), (uint32_t)text.size());
    v.setQuoted(true);
    return v;
}
inline ColumnValue txt(std::string_view text) {
    ColumnValue v{};
    v.setBuffer(text.data(), (uint32_t)text.size());
    return v;
}
inline ColumnValue bin(std::string_view bytes) {
    ColumnValue v{};
    v.setBuffer(bytes.data(), (uint32_t)bytes.size());
    v.setBinary(true);
    return v;
}
inline ColumnValue ident(std::string_view text, bool quoted_name = false) {
    ColumnValue v{};
    v.setBuffer(text.data(), (uint32_t)text.size());
    v.setIdentifier(true);
    if (quoted_name) v.setQuoted(true);
    return v;
}
inline ColumnValue nul() {
    ColumnValue v{};
    v.setNull();
    return v;
}

struct ColumnDef {
    const char* name;
    bool key = false;
    uint16_t max_length = 40;
    bool binary = false;
    bool text = false;
};

struct ArticleDef {
    int32_t publication;
    std::vector<uint32_t> columns;  // empty: every column
    const char* where = nullptr;
    const char* subscribe_by = nullptr;
};

class TranslatorTest : public vostras_test::StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        dict_ = SchemaDict::create(vostras_test::log_error);
        ASSERT_NE(dict_, nullptr);
        parms.version = 9022;
        parms.statement_callback = receive;
        parms.statement_data = &rx;
        parms.error_callback = vostras_test::log_error;
        parms.message_callback = vostras_test::log_info;
        parms.quiet = 1;
    }
    void TearDown() override {
        if (state_ != nullptr) close();
        SchemaDict::free(dict_);
        StreamTest::TearDown();
    }

    // The store (skip mode armed or not) and the translator over it.
    void open(bool skip_mode = false, uint32_t verify_threshold = 1000, const LogOpHandler* table = &LogToSQLHandler) {
        ASSERT_EQ(open_store(false, skip_mode), 1);
        h = table;
        state_ = h->open(&parms, dict_, verify_threshold, nullptr);
        ASSERT_NE(state_, nullptr);
    }
    void close() {
        LogHandlerState s = state_;
        state_ = nullptr;
        EXPECT_EQ(run([&] { h->close(s); }), 0);
    }
    // Runs fn under the error trap: 0, or the status raised.
    template <typename F>
    int run(F&& fn) {
        return vostras_test::trapped(fn);
    }

    // The stream of connection c, made at its first use.
    TempStream* connection(uint32_t c) {
        if (c >= conns_.size()) conns_.resize(c + 1, nullptr);
        if (conns_[c] == nullptr) conns_[c] = stream();
        return conns_[c];
    }
    void enter(uint32_t c) { h->enterConnection(state_, c, connection(c), 0); }
    void at(uint64_t op_offset) { h->beforeOp(state_, op_offset, nullptr); }
    // Commit and hand over (outcome 2), as the scanner's commit does.
    void commit(uint64_t offset) {
        h->commit(state_, offset);
        h->endTransaction(state_, 2, offset, 1);
    }

    SchemaTable* table(uint32_t id, const char* owner, const char* name, std::vector<ColumnDef> columns,
                       bool key_list = true) {
        ColumnValue n = ident(name), o = ident(owner);
        SchemaTable* t = dict_->addTable(id, n, o, key_list, false, (uint32_t)columns.size(), 0, nullptr);
        EXPECT_NE(t, nullptr);
        for (uint32_t i = 0; i < columns.size(); ++i) {
            ColumnValue cn = ident(columns[i].name);
            EXPECT_EQ(dict_->setColumn(t, i, cn, columns[i].max_length, columns[i].key || !key_list, columns[i].binary,
                                       columns[i].text, true, nullptr),
                      1);
        }
        return t;
    }
    SchemaArticle* article(SchemaTable* t, const ArticleDef& def) {
        ColumnSet* set = nullptr;
        for (uint32_t c : def.columns) set = ColumnSet::add(set, c);
        ColumnValue where = def.where ? txt(def.where) : nul();
        ColumnValue by = def.subscribe_by ? txt(def.subscribe_by) : nul();
        SchemaArticle* a = dict_->addArticle(t, def.publication, where, by, set);
        ColumnSet::free(set);
        EXPECT_NE(a, nullptr);
        return a;
    }
    // The op's article values (kind, old, new).
    void article_values(SchemaArticle* a, uint8_t kind, const ColumnValue& old_value, const ColumnValue& new_value) {
        ASSERT_EQ(SchemaDict::setArticleValues(a, kind, old_value, new_value), 1);
    }
    // A value of an image; its bytes must live until the images are cleared.
    void value(SchemaTable* t, uint8_t image, uint32_t column, const ColumnValue& v) {
        ASSERT_NE(dict_->addValue(t, column, &v, image, -1, v.isNull(), false), nullptr);
    }
    // A value held in the temporary store: the rig's value stream, as the
    // scanner's row images keep it.
    void stored(SchemaTable* t, uint8_t image, uint32_t column, const std::string& bytes, bool binary_value = false) {
        if (values_ == nullptr) values_ = stream();
        ASSERT_NE(values_, nullptr);
        dict_->setStoredValues(values_);
        const int64_t at = LogBeginStoredValue(values_, (uint32_t)bytes.size(), binary_value ? 2 : 1, false);
        ASSERT_GE(at, 0);
        ASSERT_EQ(values_->appendBytes(bytes.data(), (uint32_t)bytes.size()), 1);
        ColumnValue empty{};
        empty.setBuffer("", 0);
        ASSERT_NE(dict_->addValue(t, column, &empty, image, at, false, true), nullptr);
    }
    void clear_images() { dict_->clearImages(); }

    std::string trace() const { return rx.trace(); }
    void forget() {
        rx.records.clear();
        rx.open = false;
    }

    LogScanParms parms{};
    Receiver rx;
    const LogOpHandler* h = &LogToSQLHandler;
    LogHandlerState state_ = nullptr;
    SchemaDict* dict_ = nullptr;
    std::vector<TempStream*> conns_;
    TempStream* values_ = nullptr;
};

}  // namespace translator_test
