// Writes the seeds of fuzz/log_transfer_fuzz.cpp (an options byte, a
// version byte, then op bytes) and fuzz/origin_queue_id_fuzz.cpp (the
// fields of a written id, then a text): replicated and plain rows,
// rollbacks, undo, held and nested calls, replicated functions, mw_marker
// calls good and bad, long values spilled, in old and new formats, under
// each option.
//     log_transfer_seeds <folder of log_transfer seeds> <folder of origin_queue_id seeds>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/txlog_fixture.h"

namespace {

using namespace txlog;
using txlog_fixture::ProcParam;
using txlog_fixture::StreamBuilder;

// Both tables share these columns. Their order fixes the slots of Row::v and the column numbers
// used below: the key is column 0 (id), and the updates set column 1 (name).
const a_column kItems[] = {{"id", false, kInt, kAnyLength, false},
                           {"name", false, kVarChar, 20, true},
                           {"body", false, kTextType, kAnyLength, true}};
const uint32_t kKey[] = {0};

// Points the result at the file-level column and key arrays, so it can be returned by value and
// rebuilt for each op. The counts are written by hand and must change together with those arrays.
a_table table(int32_t id, const char* name) {
    a_table t;
    t.id = id;
    t.owner = "DBA";
    t.name = name;
    t.columns = kItems;
    t.column_count = 3;
    t.keys = kKey;
    t.key_count = 1;
    return t;
}

// Built as a temporary inside the insert call: the string behind `body` lives to the end of that
// full expression, so a Row kept longer could point at freed text. A null name becomes a null
// value, while an empty body stays a value of zero length.
struct Row {
    a_value v[3];
    Row(int64_t id, const char* name, const std::string& body) {
        v[0] = int_value(id);
        v[1] = name ? text_value(name) : null_value();
        v[2] = bytes_value(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    }
};

// Has to come first in a stream, since the bodies use connection 1 and both tables. Only table 1
// gets the replicate op, which is what makes the rows of table 2 the plain ones.
void prologue(StreamBuilder& b, const char* user = "DBA") {
    b.op(kConnect).connect(1, user, c_ops::stored_time(2025, 12, 12, 16, 52));
    b.op(kDefineTable).define_table(table(1, "items"), 1);
    b.op(kReplicateTable).simple(kReplicateTable, 1);
    b.op(kDefineTable).define_table(table(2, "plain"), 1);
}

// Three transactions with changes, then an empty one. The second updates and deletes the row that
// the first committed, with a quote inside the new name, and has undo ops with a positive and a
// negative argument. The third inserts a null name and rolls back.
void rows(StreamBuilder& b) {
    b.op(kInsert).insert(table(1, "items"), 1, Row(1, "one", "b").v);
    b.op(kInsert).insert(table(2, "plain"), 1, Row(2, "plain", "").v);
    b.op(kCommit).simple(kCommit, 1);
    a_value key[1] = {int_value(1)};
    a_column_entry set[1] = {{1, text_value("it's")}};
    b.op(kUpdate).update(table(1, "items"), 1, key, set, 1);
    b.op(kDelete).delete_row(table(1, "items"), 1, key);
    b.op(kUndo).undo(1, 1);
    b.op(kUndo).undo(1, -2);
    b.op(kCommit).simple(kCommit, 1);
    b.op(kInsert).insert(table(1, "items"), 1, Row(3, nullptr, "x").v);
    b.op(kRollback).simple(kRollback, 1);
    b.op(kBeginTransaction).simple(kBeginTransaction, 1);
    b.op(kCommit).simple(kCommit, 1);
}

// Call depth goes 0, 1, 2 around the update, back to 0, through one marker call, then to 1 for the
// last insert. The first insert stands outside any call in the same transaction. Procedures 8 and
// 9 share a name and differ in their parameter's type.
void calls(StreamBuilder& b) {
    const std::vector<ProcParam> p = {{"@a", kInt}, {"b", kVarChar}};
    txlog_fixture::define_proc(b, 7, "DBA", "P", p, 1);
    txlog_fixture::define_proc(b, 8, "DBA", "mw_marker", {{"text", kVarChar}}, 1);
    txlog_fixture::define_proc(b, 9, "DBA", "mw_marker", {{"n", kInt}}, 1);
    a_value key[1] = {int_value(1)};
    a_column_entry set[1] = {{1, text_value("u")}};
    b.op(kInsert).insert(table(1, "items"), 1, Row(1, "one", "").v);
    txlog_fixture::call_proc(b, 7, p, {int_value(1), text_value("x")}, 1);
    txlog_fixture::call_proc(b, 7, p, {int_value(2), null_value()}, 1);
    b.op(kUpdate).update(table(1, "items"), 1, key, set, 1);
    b.op(kCallEnd).simple(kCallEnd, 1);
    b.op(kCallEnd).simple(kCallEnd, 1);
    txlog_fixture::call_proc(b, 8, {{"text", kVarChar}}, {text_value("marker")}, 1);
    b.op(kCallEnd).simple(kCallEnd, 1);
    txlog_fixture::call_proc(b, 7, p, {int_value(3), text_value("y")}, 1);
    b.op(kInsert).insert(table(1, "items"), 1, Row(4, "four", "").v);
    b.op(kCallEnd).simple(kCallEnd, 1);
    b.op(kCallEnd).simple(kCallEnd, 1);  // one too many
    b.op(kCommit).simple(kCommit, 1);
}

// The marker takes an integer here instead of text; the call is otherwise balanced and committed,
// so the parameter is the one odd thing in the stream.
void bad_marker(StreamBuilder& b) {
    txlog_fixture::define_proc(b, 9, "DBA", "mw_marker", {{"n", kInt}}, 1);
    txlog_fixture::call_proc(b, 9, {{"n", kInt}}, {int_value(5)}, 1);
    b.op(kCallEnd).simple(kCallEnd, 1);
    b.op(kCommit).simple(kCommit, 1);
}

void long_values(StreamBuilder& b) {
    std::string body(5000, 'q');
    // The replacement is exactly 12 characters long, so the body keeps its 5000 bytes, with the
    // name at offsets 100 to 111.
    body.replace(100, 12, "@origin_time");
    b.op(kInsert).insert(table(1, "items"), 1, Row(1, "long", body).v);
    b.op(kInsert).insert(table(1, "items"), 1, Row(2, "empty", "").v);
    b.op(kCommit).simple(kCommit, 1);
}

// The two leading bytes are stored as given; the caller must have built the ops in the format that
// `version` selects.
void write(const std::string& path, uint8_t options, uint8_t version, const txlog_fixture::OpStream& s) {
    std::vector<uint8_t> bytes = {options, version};
    bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
    dbfile_fixture::write_bytes(path, bytes);
}

void transfer_seeds(const std::string& dir) {
    struct Seed {
        const char* name;
        uint8_t options;
        uint8_t version;  // bits 0-2 the version's place, bit 3 narrow
        void (*body)(StreamBuilder&);
        const char* user;
    };
    // Indexed by the low three bits, so it needs eight entries. For example 4 | 8 is 12: 12 & 7
    // picks place 4, version 34, and the set bit 3 makes it narrow. Reordering the list would
    // break the match with the seed names and the stored byte.
    static const uint16_t versions[] = {41, 39, 38, 35, 34, 26, 20, 10};
    const Seed seeds[] = {
        {"rows", 0x00, 0, rows, "DBA"},
        {"rows_v38", 0x00, 2, rows, "DBA"},
        {"rows_v34_narrow", 0x00, 4 | 8, rows, "DBA"},
        {"rows_v26_owner_names", 0x02, 5, rows, "DBA"},
        {"rows_excluded", 0x20, 0, rows, "dba"},
        {"rows_user_keep_open", 0x18, 0, rows, "DBA"},
        {"calls", 0x00, 0, calls, "DBA"},
        {"calls_functions", 0x04, 0, calls, "DBA"},
        {"calls_excluded", 0x20, 1, calls, "dba"},
        {"bad_marker", 0x00, 0, bad_marker, "DBA"},
        {"long_values_spilled", 0x01, 0, long_values, "DBA"},
        {"long_values_kept", 0x00, 0, long_values, "DBA"},
    };
    for (const Seed& seed : seeds) {
        StreamBuilder b(txlog_fixture::format_of(versions[seed.version & 7], (seed.version & 8) == 0));
        prologue(b, seed.user);
        seed.body(b);
        write(dir + "/" + seed.name, seed.options, seed.version, b.finish());
    }
}

void qid_seeds(const std::string& dir) {
    struct Seed {
        const char* name;
        uint16_t version;
        std::string text;
    };
    // The damaged texts below are cut from this one by character offset: 8 and 9 are swapped for
    // "02", 30 and 31 for "zz", both keeping the length, and the short one stops after 40.
    const std::string layout1 = "0000000001007f7f7f7f7f7f7f7f000000010000abcd0000000300000004" "0064";
    const std::string layout0 = std::string(28, '0') + "00007f7f7f7f7f7f7f7f000000010000abcd";
    const Seed seeds[] = {
        {"layout1", 41, layout1},
        {"layout0", 38, layout0},
        {"prefixed", 1002, "0x" + layout1},
        {"short", 39, layout1.substr(0, 40)},
        {"layout2", 41, layout1.substr(0, 8) + "02" + layout1.substr(10)},
        {"not_hex", 41, layout1.substr(0, 30) + "zz" + layout1.substr(32)},
        {"empty", 1005, ""},
    };
    for (const Seed& s : seeds) {
        // A fixed head of 22 bytes, then the text, so the empty seed is the head alone. The
        // version goes in low byte first: 1002 is stored as EA 03. Bytes 2 to 9 run 11, 22 up to
        // 88 in hex, so a misplaced byte shows.
        std::vector<uint8_t> bytes(22, 0);
        bytes[0] = static_cast<uint8_t>(s.version);
        bytes[1] = static_cast<uint8_t>(s.version >> 8);
        for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<uint8_t>(0x11 * (i + 1));
        bytes[10] = 3;
        bytes[14] = 4;
        bytes[18] = 1;
        bytes[20] = 1;
        bytes.insert(bytes.end(), s.text.begin(), s.text.end());
        dbfile_fixture::write_bytes(dir + "/" + s.name, bytes);
    }
}

}  // namespace

// The two folders stay separate because the seed layouts differ: a 2-byte head before ops, and a
// 22-byte head before text.
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <log_transfer seeds> <origin_queue_id seeds>\n", argv[0]);
        return 2;
    }
    transfer_seeds(argv[1]);
    qid_seeds(argv[2]);
    return 0;
}
