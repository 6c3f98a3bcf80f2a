// Transaction-log fixtures (txlog_fixture.h).
#include "tests/support/txlog_fixture.h"

#include <cstring>
#include <stdexcept>

namespace txlog_fixture {

using namespace txlog;

namespace {

// Encoders and page builders report failure as a plain false; this turns it into an exception, so
// a test stops at the fixture that could not be built instead of going on with a half-made log.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("txlog fixture: ") + what);
}

// The smallest n with 2^n >= page_size, which is the exact logarithm for a power of two: 4096
// gives 12. offset_in_file shifts page numbers by it.
uint32_t log2_of(uint32_t page_size) {
    uint32_t n = 0;
    while ((1u << n) < page_size) ++n;
    return n;
}

// The one test that tells the two file layouts apart. The header size, the usable size and
// log_file all branch on it, so they stay in agreement.
bool newer(const a_options& o) { return o.format.version >= 1000; }

uint32_t page_header_size(const a_options& o) { return newer(o) ? kDbfileNewerHeaderSize : kDbfilePageHeaderSize; }

// How many op bytes fit on a page. Checksum bytes are taken off in the older layout only.
// offset_in_file and the newer branch of log_file both divide the stream by this number, so an
// offset computed by one matches the pages cut by the other.
uint32_t usable(const a_options& o) {
    return o.layout.page_size - page_header_size(o) - (newer(o) ? 0 : o.layout.checksum_size());
}

}  // namespace

// The encoder appends straight to buf_, so buf_.size() is at any moment the stream offset at which
// the next op will start.
StreamBuilder::StreamBuilder(const a_format& format) : ops_(&buf_, format) { stream_.format = format; }

// Only notes the code and the start offset; the caller must then encode the op itself, with the
// same code, before asking for the next one. The reference is to the builder's single encoder, so
// one kept from an earlier call goes on working for later ops, as every_op does with its `o`.
c_ops& StreamBuilder::op(uint8_t code) {
    stream_.ops.push_back(WrittenOp{code, buf_.size()});
    return ops_;
}

// The encoder's state is checked once, here, and not after each op, so a bad value shows up only
// when the stream is finished.
OpStream StreamBuilder::finish() {
    require(ops_.ok(), "op encoding");
    stream_.bytes.assign(buf_.data(), buf_.data() + buf_.size());
    return stream_;
}

// Writes the procedure's id, owner and name, then a 16-bit parameter count followed by a name and
// type per parameter. call_proc must be given the same id and parameter list, since a call repeats
// neither names nor types.
void define_proc(StreamBuilder& b, int32_t id, const char* owner, const char* name,
                 const std::vector<ProcParam>& params, uint16_t connection) {
    c_ops& o = b.op(kDefineProc);
    o.header(kDefineProc, 1, connection);
    o.proc_id(id);
    o.name(owner);
    o.name(name);
    o.u16(static_cast<uint16_t>(params.size()));
    for (const ProcParam& p : params) {
        o.name(p.name);
        o.u16(p.type);
    }
}

// Writes a call as a bitmap of the parameters that have a value, then those values alone.
// Parameters without an argument count as NULL, and arguments beyond the parameter list are
// ignored.
void call_proc(StreamBuilder& b, int32_t id, const std::vector<ProcParam>& params, const std::vector<a_value>& args,
               uint16_t connection) {
    c_ops& o = b.op(kCallBegin);
    o.header(kCallBegin, 1, connection);
    o.proc_id(id);
    // A bit per parameter, the first the top bit of the first byte.
    std::vector<uint8_t> bitmap((params.size() + 7) / 8, 0);
    // Parameter 0 sets 0x80 of byte 0 and parameter 8 sets 0x80 of byte 1; three parameters with
    // the second NULL give 0xA0.
    for (size_t i = 0; i < args.size() && i < params.size(); ++i)
        if (!args[i].null) bitmap[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    o.raw(bitmap.data(), bitmap.size());
    // The same condition as for the bitmap, in the same order: a value without its bit, or a bit
    // without its value, would shift everything a reader takes after it.
    for (size_t i = 0; i < args.size() && i < params.size(); ++i)
        if (!args[i].null) o.typed_value(params[i].type, args[i]);
}

// The three width switches move together here, unlike in newer_format, where only the ids are
// wide.
a_format format_of(uint16_t version, bool wide) {
    a_format f;
    f.version = version;
    f.wide_ids = f.wide_counts = f.wide_procs = wide;
    return f;
}

a_format newer_format(uint16_t version) {
    a_format f;
    f.version = version;
    f.wide_ids = true;
    f.wide_counts = f.wide_procs = false;
    return f;
}

// Builds one stream for the given format: connection 1 works on the table `items`, then connection
// 2 on `all_types`, with definitions placed ahead of the rows that use them. Version tests decide
// on articles, key images and the replay fields, so the op bodies differ between formats while the
// sequence of op codes stays the same.
OpStream every_op(const a_format& format) {
    StreamBuilder b(format);
    const uint16_t v = format.version;
    static const a_column columns[] = {
        {"id", false, kInt, kAnyLength, false},
        {"name", false, kVarChar, 40, true},
        {"price", false, kDecimal, kAnyLength, true},
        {"Mixed Case", true, kTimestamp, kAnyLength, true},
        {"blob", false, kLongBinary, 0x8001, true},
    };
    // Column numbers count from 0, so the key is the column `id`.
    static const uint32_t keys[] = {0};
    static const int32_t article_columns[] = {0, 1};
    // One article with every part filled in and one with none, so both the present and the absent
    // form of each part are encoded.
    static const a_article articles[] = {{7, "id > 0", "name", article_columns, 2}, {8, nullptr, nullptr, nullptr, 0}};
    a_table t;
    t.id = 300;
    t.owner = "main";
    t.name = "items";
    t.columns = columns;
    t.column_count = 5;
    t.keys = keys;
    t.key_count = 1;
    // A version without articles gets a null list and a zero count together; later steps test
    // article_count to choose the form of the key image.
    t.articles = has_articles(v) ? articles : nullptr;
    t.article_count = has_articles(v) ? 2 : 0;

    static const a_column all_types_columns[] = {
        {"c1", false, kSmallInt, kAnyLength, false}, {"c2", false, kInteger, kAnyLength, false},
        {"c3", false, kReal, kAnyLength, false},     {"c4", false, kDouble, kAnyLength, false},
        {"c5", false, kDate, kAnyLength, false},     {"c6", false, kTime, kAnyLength, false},
        {"c7", false, kTinyInt, kAnyLength, false},  {"c8", false, kBigInt, kAnyLength, false},
        {"c9", false, kUInt, kAnyLength, false},     {"c10", false, kUSmallInt, kAnyLength, false},
        {"c11", false, kUBigInt, kAnyLength, false}, {"c12", false, kBit, kAnyLength, false},
        {"c13", false, kObject, kAnyLength, false},  {"c14", false, kUnique, kAnyLength, false},
        {"c15", false, kChar, kAnyLength, false},    {"c16", false, kNumeric, kAnyLength, false},
    };
    a_table all;
    all.id = 301;
    all.owner = "main";
    all.name = "all_types";
    all.columns = all_types_columns;
    all.column_count = 16;
    static const uint8_t price[] = {2, 0xC1, 0x0C, 0x22};  // L = 2, then 3 bytes
    static const uint8_t blob[] = {0, 1, 2, 0xFF};
    static const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint32_t when = c_ops::stored_time(2026, 12, 12, 16, 52);

    // The timestamp column starts out empty and gets its time and microseconds below, since they
    // are separate fields of the value.
    a_value row[5] = {int_value(1), text_value("first"), bytes_value(price, 4), {}, bytes_value(blob, 4)};
    row[3].time = when;
    row[3].micro = 123456;
    a_article_value art[2];
    // One entry per article of the table, in the same order: the first carries a new value, which
    // is the row's name and is 5 bytes long without a terminator, the second carries none.
    art[0].kind = 1;
    art[0].new_value = reinterpret_cast<const uint8_t*>("first");
    art[0].new_length = 5;
    art[1].kind = 0;

    b.op(kStartup).timed(kStartup, 0, when);
    b.op(kConnect).connect(1, "DBA", when);
    b.op(kDefineTable).define_table(t, 1);
    b.op(kReplicateTable).simple(kReplicateTable, 1);
    b.op(kBeginTransaction).simple(kBeginTransaction, 1);
    b.op(kInsert).insert(t, 1, row, art);
    {
        a_value key[1] = {int_value(1)};
        // Pairs of column number and new value: column 1, the name, becomes "second" and column 3,
        // the timestamp, becomes NULL.
        a_column_entry set[2] = {{1, text_value("second")}, {3, null_value()}};
        if (t.article_count && has_article_kinds(v)) {
            // Key images of a table with articles are full from version 26.
            a_value full[5] = {int_value(1), text_value("first"), bytes_value(price, 4), null_value(),
                               null_value()};
            b.op(kUpdate).update(t, 1, full, set, 2, art);
        } else {
            // The short form holds the key columns only, here the single value of `id`.
            b.op(kUpdate).update(t, 1, key, set, 2, art);
        }
    }
    {
        a_value old_row[5] = {int_value(1), text_value("second"), null_value(), null_value(), null_value()};
        a_column_entry set[1] = {{4, bytes_value(blob, 2)}};
        // From here on several ops are put together field by field; the order of the calls is the
        // order of the fields in the stream and must not be changed.
        c_ops& o = b.op(kUpdateAllCols);
        o.header(kUpdateAllCols, t.id, 1);
        o.article_values(t, art);
        o.full_image(t, old_row);
        o.column_list(t, set, 1);
    }
    const bool full = t.article_count && has_article_kinds(v);
    // Five values serve both forms of the key image: the only key column is column 0, so its value
    // stands first whether the image is full or short.
    a_value key1[5] = {int_value(1), text_value("second"), null_value(), null_value(), null_value()};
    {
        // A conflict op carries two column lists after the key image, both for column 1, with
        // different texts so that a mix-up of the two would show.
        a_column_entry set[1] = {{1, text_value("x")}};
        a_column_entry was[1] = {{1, text_value("y")}};
        c_ops& o = b.op(kConflict);
        o.header(kConflict, t.id, 1);
        o.key_image(t, key1, full);
        o.column_list(t, set, 1);
        o.column_list(t, was, 1);
    }
    {
        a_column_entry set[1] = {{2, null_value()}};
        c_ops& o = b.op(kUnfilteredUpdate);
        o.header(kUnfilteredUpdate, t.id, 1);
        o.article_values(t, art);
        o.key_image(t, key1, full);
        o.column_list(t, set, 1);
    }
    {
        c_ops& o = b.op(kMove);
        o.header(kMove, t.id, 1);
        o.article_values(t, art);
        o.key_image(t, key1, full);
    }
    b.op(kDelete).delete_row(t, 1, key1, art);
    b.op(kTriggerBegin).simple(kTriggerBegin, 1);
    b.op(kTriggerEnd).simple(kTriggerEnd, 1);
    b.op(kUndo).undo(1, 3);
    {
        c_ops& o = b.op(kAdjustUndo);
        o.header(kAdjustUndo, 300, 1);
        // The negative number is stored as its two's complement, 0xFFFFFFFE.
        o.u32(static_cast<uint32_t>(-2));
    }
    b.op(kCommit).simple(kCommit, 1);
    static const uint8_t ddl_flags[4] = {1, 1, 0, 0};
    b.op(kText).text(1, "DBA", "create table t (a int)", ddl_flags);
    {
        c_ops& o = b.op(kSqlText);
        o.header(kSqlText, 300, 1);
        o.name("DBA");
        o.text_value("-- a comment");
    }
    // All the value types, and object values with class numbers of every
    // compact form.
    static const uint8_t class1[] = {0xC1, 0xA5};
    static const uint8_t class2[] = {0x77};
    {
        // Defines classes 5, 0x1234 and 0x12345, the numbers that the object value further down
        // refers to. All three ops are written through the one reference, since op() returns the
        // same encoder again.
        c_ops& o = b.op(kDefineClass);
        o.header(kDefineClass, 301, 2, true);
        o.u32(5);
        o.value(class1, 2);
        b.op(kDefineClass);
        o.header(kDefineClass, 301, 2);
        o.u32(0x1234);
        o.value(class2, 1);
        b.op(kDefineClass);
        o.header(kDefineClass, 301, 2);
        o.u32(0x12345);
        o.value(class2, 1);
    }
    // The definition has to come before the insert below, whose values are typed by these columns.
    b.op(kDefineTable).define_table(all, 2);
    {
        c_engine_buf object;
        // A second encoder over a buffer of its own: the object is built apart from the stream and
        // then goes into the row as the bytes of column c13.
        c_ops obj(&object, format);
        obj.u8(0x23);  // header 001 00011: class numbers follow
        obj.compact(5);
        obj.compact(0x1234);
        obj.compact(0x12345);
        obj.compact(0);
        obj.raw("rest", 4);
        require(obj.ok(), "object value");
        static const uint8_t numeric[] = {0, 0x80};
        // values[i] belongs to column c(i+1), so a change in the column list must be made here
        // too. Several values sit at the edge of their type: 255 and 65535 are the largest of 8
        // and 16 unsigned bits, 4000000000 does not fit a signed 32-bit integer, and 2000-02-29 is
        // a leap day.
        a_value values[16];
        values[0] = int_value(-2);
        values[1] = int_value(-70000);
        // Both fractions are exact in binary, so no rounding enters the expected text.
        values[2].d = 1.5;
        values[3].d = -0.25;
        values[4].time = c_ops::stored_date(2000, 2, 29);
        values[5].time = c_ops::stored_time(1990, 1, 1, 23, 59);
        values[5].micro = 5;
        values[6] = int_value(255);
        values[7] = int_value(-(1ll << 40));
        values[8] = int_value(4000000000ll);
        values[9] = int_value(65535);
        values[10] = int_value(-1);
        values[11] = int_value(1);
        values[12] = bytes_value(object.data(), object.size());
        values[13] = bytes_value(guid, 16);
        // The object's bytes are complete by now; its encoder was checked above.
        values[14] = text_value("it's");
        values[15] = bytes_value(numeric, 2);
        // The apostrophe has to be doubled when the value is written as an SQL literal.
        b.op(kInsert).insert(all, 2, values);
    }
    {
        // Procedure 77 is defined and then called with the same id, and the two values of the call
        // follow the types of p1 and p3.
        static const a_column params[] = {{"p1", false, kInt, 0, false}, {"p2", false, kVarChar, 0, false},
                                          {"p3", false, kDouble, 0, false}};
        c_ops& o = b.op(kDefineProc);
        o.header(kDefineProc, 301, 2);
        o.proc_id(77);
        o.name("main");
        o.name("proc_one");
        o.u16(3);
        for (const a_column& p : params) {
            o.name(p.name);
            o.u16(p.type);
        }
        b.op(kCallBegin);
        o.header(kCallBegin, 301, 2);
        o.proc_id(77);
        o.u8(0xA0);  // p1 and p3 have values, p2 is NULL
        o.typed_value(kInt, int_value(42));
        a_value d;
        d.d = 2.5;
        o.typed_value(kDouble, d);
    }
    b.op(kCallEnd).simple(kCallEnd, 2);
    {
        // Four ops with short bodies of their own, some with the object id -1 and the last with an
        // empty value.
        c_ops& o = b.op(kFilterUser);
        o.header(kFilterUser, 301, 2);
        o.object_id(-1);
        b.op(kMarker);
        o.header(kMarker, 301, 2);
        o.object_id(9);
        b.op(kSubscription);
        o.header(kSubscription, 301, 2);
        o.object_id(7);
        o.text_value("sub value");
        o.u8(1);
        o.u8(0);
        o.object_id(3);
        o.object_id(4);
        o.object_id(-1);
        b.op(kPassSub);
        o.header(kPassSub, 301, 2);
        o.object_id(12);
        o.value(nullptr, 0);
    }
    b.op(kResolveBegin).simple(kResolveBegin, 2);
    b.op(kResolveEnd).simple(kResolveEnd, 2);
    {
        c_ops& o = b.op(kRemote);
        o.header(kRemote, 301, 2);
        o.object_id(5);
        // 0x05 sets two bits, and the two 64-bit numbers after it are the offsets they announce;
        // clearing a bit means dropping its number as well.
        o.u8(0x05);  // both offsets
        o.u64(0x1122334455ull);
        o.u64(77);
        b.op(kCommitWithZenda);
        o.header(kCommitWithZenda, 301, 2);
        // The length byte must equal the number of raw bytes behind it.
        o.u8(3);
        o.raw("zzz", 3);
    }
    b.op(kExtDdlBegin).simple(kExtDdlBegin, 2);
    b.op(kExtDdlEnd).simple(kExtDdlEnd, 2);
    {
        c_ops& o = b.op(kExtTextDdl);
        o.header(kExtTextDdl, 301, 2);
        o.text_op("DBA", "alter table t add b int", ddl_flags);
        b.op(kInstallClass);
        o.header(kInstallClass, 301, 2);
        o.name("DBA");
        o.text_value("com.example.Thing");
        o.value(class1, 2);
        o.u8(1);
    }
    b.op(kNop).simple(kNop, 2);
    {
        c_ops& o = b.op(kReplay);
        o.header(kReplay, 301, 2);
        o.u16(2);
        o.u64(4096);
        // These two fields exist in some versions only. Written for another version, their five
        // bytes would be read as the start of the next op.
        if (has_replay_fields(v)) {
            o.u8(0x41);
            o.u32(301);
        }
    }
    {
        // Audit records of every kind.
        struct Audit {
            uint16_t kind;
            std::vector<std::string> texts;
            int flag;  // -1: none
        };
        // Kinds 0 to 10, with 5 and 7 twice: once with all texts filled and once with empty ones,
        // under opposite flags. The texts and the flag of an entry must suit its kind, because
        // nothing in the record tells how many follow.
        const Audit audits[] = {
            {0, {"line one\nline two"}, -1}, {1, {}, 1}, {2, {"mallory"}, -1}, {3, {"select 1"}, -1},
            {4, {}, 0}, {5, {"main", "items", "id"}, 1}, {5, {"main", "", ""}, 0}, {6, {"DBA"}, 1},
            {7, {"DBA", "", ""}, 1}, {7, {"DBA", "db", "host"}, 0}, {8, {"full"}, -1}, {9, {"x"}, 1},
            {10, {"hello"}, -1},
        };
        for (const Audit& a : audits) {
            c_ops& o = b.op(kAudit);
            o.header(kAudit, 301, 2);
            // The time is spread over separate fields, 2026-12-12 16:52:30 and 250000
            // microseconds, and the kind comes after it.
            o.u16(2026);
            o.u8(12);
            o.u8(12);
            o.u8(16);
            o.u8(52);
            o.u8(30);
            o.u32(250000);
            o.u16(a.kind);
            // A kind without a flag gets no byte at all, not a zero.
            if (a.flag >= 0) o.u8(static_cast<uint8_t>(a.flag));
            for (const std::string& text : a.texts) {
                // Texts have a 16-bit length and no terminator, so an empty one is just two zero
                // bytes.
                o.u16(static_cast<uint16_t>(text.size()));
                o.raw(text.data(), text.size());
            }
        }
    }
    {
        c_ops& o = b.op(kSynchronization);
        o.header(kSynchronization, 301, 2);
        o.object_id(3);
        o.u8(1);
        b.op(kMtsPrepare);
        o.header(kMtsPrepare, 301, 2);
        o.u16(1);
        // The 32-bit length of the four raw bytes that follow.
        o.u32(4);
        o.raw("abcd", 4);
    }
    b.op(kMtsForget).simple(kMtsForget, 2);
    {
        // Three forms chosen by the first byte: 0 has three texts and then a number, 1 has the
        // number first and an empty text among the three, and 9 has nothing behind it.
        c_ops& o = b.op(kGeneric);
        o.header(kGeneric, 301, 2);
        o.u8(0);
        for (const char* text : {"app", "info", "label"}) {
            o.u8(static_cast<uint8_t>(strlen(text)));
            o.raw(text, strlen(text));
        }
        o.u32(7);
        b.op(kGeneric);
        o.header(kGeneric, 301, 2);
        o.u8(1);
        o.u32(8);
        for (const char* text : {"a", "", "c"}) {
            o.u8(static_cast<uint8_t>(strlen(text)));
            o.raw(text, strlen(text));
        }
        b.op(kGeneric);
        o.header(kGeneric, 301, 2);
        o.u8(9);
    }
    b.op(kMtsBeginTransaction).simple(kMtsBeginTransaction, 2);
    {
        c_ops& o = b.op(kUser);
        o.header(kUser, 301, 2);
        o.name("a_user_name_of_exactly_128_bytes_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
        b.op(kContTrans);
        o.header(kContTrans, 301, 2);
        o.name("DBA", true);
        o.raw("12345678", 8);
    }
    // Connection 2 ends with a rollback, where connection 1 committed, so the stream holds both
    // outcomes.
    b.op(kRollback).simple(kRollback, 2);
    b.op(kRelease).timed(kRelease, 2, when);
    b.op(kStartupAfterRn).timed(kStartupAfterRn, 0, when);
    b.op(kCheckpoint).checkpoint(0, when, 4096 + 20, kDbfileNotSet);
    b.op(kShutdown).timed(kShutdown, 0, when);
    return b.finish();
}

// The log starts at offset 0 here; a caller that wants another start sets start_offset in the
// result, and offset_in_file and log_file follow it.
a_options options_of(const a_format& format, uint32_t page_size, bool checksums, e_dbfile_cipher cipher) {
    a_options o;
    o.layout = dbfile_fixture::make_layout(page_size, checksums, cipher);
    o.format = format;
    o.start_offset = 0;
    return o;
}

// Turns a position in the op stream into one in the file built by log_file. Page 0 holds the file
// header, so ops start on page 1. With 4096-byte pages and 24-byte page headers a page takes 4072
// bytes: position 5000 is byte 928 of page 2, at 2 * 4096 + 24 + 928 = 9144 from the start offset.
uint64_t offset_in_file(const a_options& o, size_t at) {
    const uint32_t u = usable(o);
    const uint64_t page = 1 + at / u;
    return o.start_offset + (page << log2_of(o.layout.page_size)) + page_header_size(o) + at % u;
}

// Lays an op stream out as a complete log file. The older layout is left to log_image; the newer
// one is put together here page by page.
Bytes log_file(const a_options& o, const Bytes& ops) {
    if (!newer(o)) {
        c_engine_buf image;
        require(log_image(o, ops.data(), ops.size(), &image), "log image");
        return Bytes(image.data(), image.data() + image.size());
    }
    // The newer layout: its own header and 24-byte page headers.
    dbfile_fixture::NewerFile file =
        dbfile_fixture::make_newer_file(o.layout.page_size, kDbfileLogWord, false, o.format.version);
    file.header.log_start = o.start_offset;
    const uint32_t u = usable(o);
    // Numbering starts at 1, behind the header page. With 4072 usable bytes, 5000 bytes of ops
    // become pages of 4072 and 928; an empty stream adds no page.
    for (size_t from = 0, n = 1; from < ops.size(); from += u, ++n) {
        const size_t take = ops.size() - from < u ? ops.size() - from : u;
        file.pages.push_back(dbfile_fixture::newer_log_page(
            o.layout.page_size, static_cast<uint32_t>(n), Bytes(ops.begin() + from, ops.begin() + from + take)));
    }
    // The one added stands for the header page, so this must be set after the last op page has
    // been appended.
    file.header.log_page_count = static_cast<uint32_t>(file.pages.size() + 1);
    return dbfile_fixture::newer_image(file);
}

const char* damage_name(Damage damage) {
    // There is no default case, so a compiler that warns about unhandled enumerators points out a
    // new kind of damage that has no name yet.
    switch (damage) {
        case Damage::garbage: return "garbage";
        case Damage::cut_op: return "cut_op";
        case Damage::page_word: return "page_word";
        case Damage::checksum: return "checksum";
        case Damage::capability_bit: return "capability_bit";
    }
    return "?";
}

// Garbage and cuts are applied to the ops before the file is built, so the pages around them are
// well formed and only the ops are wrong. The other kinds alter the finished image. `at` is a
// position in the op stream and matters to the first two kinds only.
Bytes damaged_log_file(const a_options& o, const Bytes& ops, Damage damage, size_t at) {
    Bytes body = ops;
    if (damage == Damage::garbage) {
        require(at < body.size(), "garbage position");
        // At most 8 bytes, fewer near the end: the stream keeps its length, and the ops behind the
        // damage stay where they were.
        const size_t n = body.size() - at < 8 ? body.size() - at : 8;
        for (size_t i = 0; i < n; ++i) body[at + i] = static_cast<uint8_t>(0xF2 ^ (i * 0x35));
        // Overwrites the first garbage byte, so the damage begins with this code whatever the
        // pattern gives.
        body[at] = 0x3F;  // op code 63
    } else if (damage == Damage::cut_op) {
        // A cut at the very end is allowed and removes nothing; a cut at 0 leaves a log without
        // ops.
        require(at <= body.size(), "cut position");
        body.resize(at);
    }
    Bytes image = log_file(o, body);
    const uint32_t size = o.layout.page_size;
    if (damage == Damage::page_word) {
        // Page 2 claims to be page 3: the log ends after page 1. The page is
        // rebuilt logical, changed, and stored again.
        require(image.size() >= 3 * size, "two op pages");
        a_options plain = o;
        Bytes logical(size);
        const uint32_t u = o.layout.usable_size();
        // The ops of page 2 are those after the first u bytes, up to a full page. There must be
        // more than u bytes, since the subtraction is unsigned.
        const size_t take = body.size() - u < u ? body.size() - u : u;
        // Built as page 3 but converted and stored as page 2, so the page number inside is what
        // disagrees with its place in the file.
        require(dbfile_log_page(o.layout, 3, body.data() + u, take, logical.data()), "page");
        require(dbfile_disk_page(plain.layout, 2, logical.data(), image.data() + 2 * size), "disk page");
    } else if (damage == Damage::checksum) {
        // Without checksums there is nothing to break, and the file would come out undamaged.
        require(o.layout.checksums, "checksums");
        dbfile_fixture::break_checksum(&image, size, 1);
    } else if (damage == Damage::capability_bit) {
        a_options with = o;
        with.extra_flag_bits = 1u << 5;
        // A log without ops is enough, as only its header page, with the additional flag bit, is
        // copied over page 0.
        Bytes header = log_file(with, Bytes());
        std::memcpy(image.data(), header.data(), size);
        // The page count and bounds of the first header are kept.
        Bytes first = log_file(o, body);
        // The copied header describes an empty log. These two ranges are put back from a build
        // with the real ops, so that the flag bit is what differs.
        std::memcpy(image.data() + 198, first.data() + 198, 4);
        std::memcpy(image.data() + 336, first.data() + 336, 16);
        if (o.layout.checksums) {
            Bytes page0(image.begin(), image.begin() + size);
            // Page 0 was changed after its checksum had been computed; without a new one a reader
            // would stop at the checksum and not get as far as the flag bit.
            dbfile_fixture::restore_checksum(&page0);
            std::memcpy(image.data(), page0.data(), size);
        }
    }
    return image;
}

}  // namespace txlog_fixture
