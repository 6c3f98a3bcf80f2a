// Downloads that a real syncserv computes from its consolidated database,
// after uploads written by the client's upload writer from the records of
// a real fenro9 server (the acknowledgement rig's subscriptions). The
// consolidated file holds t1 (the rig's table) and `every` (a column of
// each domain); tests change its rows with plain SQL. The download is read
// through the client's buffered or restarted download stream with its
// typed reads, each row a text line.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/sync/ack/ack_server_rig.h"
#include "vostras/sync/sync_download_stream.h"

namespace computed_test {

using Strings = std::vector<std::string>;

// Runs one synchronization at a time against a live syncserv and turns the download into text
// lines that tests compare. Col lists drive both directions: upload() turns them into the schema
// it sends, and TypedReader uses them to choose the typed read for each value. A test calls
// serve_computed(), then upload() or continue_download(), which leave the connection open, then
// download(), which reads the answer and closes it. The SQL tables, the Col lists and the table
// order in upload() and reader() must agree, since the reader takes names and types from the lists
// and not from the stream.
struct Col {
    const char* name;
    uint8_t domain;
    bool nullable;
    bool pk;
    uint16_t width;
    uint8_t scale;
};

// t1 as the acknowledgement rig declares it.
inline const std::vector<Col>& T1Columns() {
    // These two columns must also match the domains and nullability that upload() gives encode_row
    // for its row images.
    static const std::vector<Col> c{{"c0", COLUMN_DOMAIN_INTEGER, false, true, 0, 0},
                                    {"c1", COLUMN_DOMAIN_VARCHAR, true, false, 20, 0}};
    return c;
}
// One column of each domain the consolidated database keeps, key first.
inline const std::vector<Col>& EveryColumns() {
    // The order is that of kEveryTable, so a positional INSERT and the reader's line list the
    // values alike. Only id is not nullable, so a row inserted with an id alone reads back as the
    // key and 22 NULLs.
    static const std::vector<Col> c{
        {"id", COLUMN_DOMAIN_INTEGER, false, true, 0, 0},
        {"s", COLUMN_DOMAIN_SMALLINT, true, false, 0, 0},
        {"b", COLUMN_DOMAIN_BIGINT, true, false, 0, 0},
        {"ti", COLUMN_DOMAIN_TINYINT, true, false, 0, 0},
        {"ui", COLUMN_DOMAIN_UNSIGNED_INT, true, false, 0, 0},
        {"us", COLUMN_DOMAIN_UNSIGNED_SMALLINT, true, false, 0, 0},
        {"ub", COLUMN_DOMAIN_UNSIGNED_BIGINT, true, false, 0, 0},
        {"bt", COLUMN_DOMAIN_BIT, true, false, 0, 0},
        {"n", COLUMN_DOMAIN_NUMERIC, true, false, 10, 2},
        {"dc", COLUMN_DOMAIN_DECIMAL, true, false, 12, 4},
        {"f", COLUMN_DOMAIN_FLOAT, true, false, 0, 0},
        {"d", COLUMN_DOMAIN_DOUBLE, true, false, 0, 0},
        {"dt", COLUMN_DOMAIN_DATE, true, false, 0, 0},
        {"c", COLUMN_DOMAIN_CHAR, true, false, 10, 0},
        {"v", COLUMN_DOMAIN_VARCHAR, true, false, 40, 0},
        {"st", COLUMN_DOMAIN_STRING, true, false, 30, 0},
        {"lv", COLUMN_DOMAIN_LONG_VARCHAR, true, false, 0, 0},
        {"bn", COLUMN_DOMAIN_BINARY, true, false, 8, 0},
        {"lb", COLUMN_DOMAIN_LONG_BINARY, true, false, 0, 0},
        {"ts", COLUMN_DOMAIN_TIMESTAMP, true, false, 0, 0},
        {"tm", COLUMN_DOMAIN_TIME, true, false, 0, 0},
        {"vb", COLUMN_DOMAIN_VARBINARY, true, false, 16, 0},
        {"u", COLUMN_DOMAIN_UUID, true, false, 0, 0},
    };
    return c;
}
constexpr const char kT1Table[] = "CREATE TABLE t1 (c0 INTEGER PRIMARY KEY, c1 VARCHAR(20))";
// A column added here needs its entry at the same place in EveryColumns(), and a case in
// TypedReader::row() if its domain is new.
constexpr const char kEveryTable[] =
    "CREATE TABLE every (id INTEGER PRIMARY KEY, s SMALLINT, b BIGINT, ti TINYINT, ui UNSIGNED INT,"
    " us UNSIGNED SMALLINT, ub UNSIGNED BIGINT, bt BIT, n NUMERIC(10,2), dc DECIMAL(12,4), f FLOAT, d DOUBLE,"
    " dt DATE, c CHAR(10), v VARCHAR(40), st VARCHAR(30), lv LONG VARCHAR, bn BINARY(8), lb LONG BINARY,"
    " ts TIMESTAMP, tm TIME, vb VARBINARY(16), u UUID)";

// FNV-1a in 32 bits, wrapping on overflow. Passing an earlier result as h continues the sum, so
// hashing a value piece by piece gives the same number as hashing it whole; with n of 0, h comes
// back unchanged.
inline uint32_t Fnv(const uint8_t* p, size_t n, uint32_t h = 2166136261u) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}
// Two lower-case digits per byte, high half first, without a prefix: the bytes 00 FF 10 give
// "00ff10".
inline std::string Hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

// A download read through a stream's tag reader and typed reads: "header
// m.us", "table <name>", "upsert v|v|..." (long values as "[n bytes, k
// pieces, fnv f]"), "delete v|...", "delete-all", "end", "error <code>
// <text>", "trailer m.us", "failed".
class TypedReader {
public:
    // The stream is borrowed and must outlive the reader. The tables must be given in the order
    // their sections arrive.
    TypedReader(RPInputSyncStream* s, std::vector<std::pair<std::string, std::vector<Col>>> tables)
        : s_(s), tables_(std::move(tables)) {}

    // Expects tag 12 (header), tag 14, one section per table, then trailers up to tag 0. Lines
    // gathered before an error or a failure are kept, so a broken download shows how far it came.
    // Use a reader for one call only, as lines_ is never cleared.
    Strings read() {
        int t = s_->readTag();
        // An error record in place of the header is the whole result, a single "error ..." line
        // with no header before it.
        if (t == 5) return error(), lines_;
        if (t != 12) return other(t), lines_;
        lines_.push_back("header " + stamp());
        if ((t = s_->readTag()) != 14) return other(t), lines_;
        // A section that ends in an error or a failure stops the reading here, so the result then
        // has no closing "end" line.
        for (const auto& table : tables_) {
            if (!section(table.first, table.second)) return lines_;
        }
        // Each trailer gives a line of its own, so a download with none or with two can be told
        // from one with a single trailer. An unexpected tag is noted and reading goes on unless
        // the stream has failed.
        for (;;) {
            t = s_->readTag();
            if (t == 8) {
                lines_.push_back("trailer " + stamp());
            } else if (t == 0) {
                lines_.push_back("end");
                return lines_;
            } else {
                other(t);
                if (s_->failed()) return lines_;
            }
        }
    }

private:
    std::string stamp() {
        // The two reads stay separate statements because C++ does not fix the order in which the
        // operands of + are evaluated, and the minute comes first in the stream.
        const uint32_t m = s_->readBE32();
        const uint32_t us = s_->readBE32();
        return std::to_string(m) + "." + std::to_string(us);
    }
    void other(int t) { lines_.push_back(s_->failed() || t == 17 ? "failed" : "tag " + std::to_string(t)); }
    void error() {
        // The code travels as two bytes and the cast restores its sign: 0xFF3C becomes -196. The
        // text's length follows it, so these reads cannot change places.
        const int16_t code = (int16_t)s_->readBE16();
        const uint16_t n = s_->readBE16();
        std::string text(n, '\0');
        if (n > 0) s_->readBytes(text.data(), n);
        lines_.push_back(s_->failed() ? "failed" : "error " + std::to_string(code) + " " + text);
    }
    // Reads one table up to its closing tag 0. False means that an error record, a failed row or
    // an unexpected tag ended it, and read() then stops.
    bool section(const std::string& name, const std::vector<Col>& cols) {
        // Counts one bit for each nullable column and one more for each SMALLINT, INTEGER, BIGINT
        // or BIT column. For t1 that is 2: one for c0 as an INTEGER, one for c1 as nullable. For
        // every it is 22 + 4 = 26.
        uint32_t bits = 0;
        for (const Col& c : cols) {
            bits += c.nullable;
            bits += c.domain == COLUMN_DOMAIN_SMALLINT || c.domain == COLUMN_DOMAIN_INTEGER ||
                    c.domain == COLUMN_DOMAIN_BIGINT || c.domain == COLUMN_DOMAIN_BIT;
        }
        // The size differs between tables, so it is set before the first row's tag is read. It
        // counts all columns and stays the same for deletes, though they carry only keys.
        s_->setBitVectorSize(RowBitAreaBytes(bits));
        // Written before any tag is read, so an error record at the very start of a section still
        // follows its "table" line.
        lines_.push_back("table " + name);
        std::vector<Col> keys;
        for (const Col& c : cols) {
            if (c.pk) keys.push_back(c);
        }
        // Upserts are read keys first, then the other columns, each group in declared order. Both
        // lists here already begin with their key, so the order changes only for a table declared
        // otherwise.
        std::vector<Col> shaped = keys;
        for (const Col& c : cols) {
            if (!c.pk) shaped.push_back(c);
        }
        for (;;) {
            const int t = s_->readTag();
            // Tag 1 carries a whole row and tag 2 the key columns alone. A row that fails halfway
            // is dropped and "failed" takes its place, so no partial line reaches a test.
            if (t == 1 || t == 2) {
                std::string line = t == 1 ? "upsert " : "delete ";
                if (!row(t == 1 ? shaped : keys, &line)) {
                    lines_.push_back("failed");
                    return false;
                }
                lines_.push_back(line);
            } else if (t == 10) {
                lines_.push_back("delete-all");
            } else if (t == 0) {
                lines_.push_back("end");
                return true;
            } else if (t == 5) {
                error();
                return false;
            } else {
                other(t);
                return false;
            }
        }
    }
    // Works in two passes: first the values inside the row, in the order of cols, then, after
    // endRow(), the contents of the long values. The line is built in the same order, so the long
    // values' summaries stand at its end.
    bool row(const std::vector<Col>& cols, std::string* line) {
        if (!s_->beginRow(false)) return false;
        // Runs parallel to cols and marks the columns whose pieces follow the row. A NULL long
        // value has no pieces, so it must not be marked, or the second pass would take the next
        // record's bytes for a length.
        std::vector<bool> longs;
        for (size_t k = 0; k < cols.size(); ++k) {
            const Col& c = cols[k];
            const bool n = c.nullable;
            bool null = false;
            char b[96] = "";
            // Holds the results that do not go into b. Each one has quotes, a prefix or the word
            // "long", so an empty v means that b has the value; an empty string still shows as ''
            // and not as a missing value.
            std::string v;
            uint32_t len = 0;
            // Nullable reads answer true for NULL; plain ones true while sound.
            const auto get = [&](auto plain, auto nullable) {
                // The plain read's result is dropped because the failed() check after the switch
                // covers both kinds of read.
                if (n) null = nullable();
                else (void)plain();
            };
            switch (c.domain) {
            case 1: { int16_t x = 0; get([&] { return s_->getInt16(&x); }, [&] { return s_->getInt16Null(&x); }); snprintf(b, sizeof b, "%d", x); break; }
            case 2: { int32_t x = 0; get([&] { return s_->getInt32(&x); }, [&] { return s_->getInt32Null(&x); }); snprintf(b, sizeof b, "%d", x); break; }
            case 20: { int64_t x = 0; get([&] { return s_->getInt64(&x); }, [&] { return s_->getInt64Null(&x); }); snprintf(b, sizeof b, "%" PRId64, x); break; }
            case 19: { uint8_t x = 0; get([&] { return s_->getUInt8(&x); }, [&] { return s_->getUInt8Null(&x); }); snprintf(b, sizeof b, "%u", x); break; }
            case 21: { uint32_t x = 0; get([&] { return s_->getUInt32(&x); }, [&] { return s_->getUInt32Null(&x); }); snprintf(b, sizeof b, "%u", x); break; }
            case 22: { uint16_t x = 0; get([&] { return s_->getUInt16(&x); }, [&] { return s_->getUInt16Null(&x); }); snprintf(b, sizeof b, "%u", x); break; }
            case 23: { uint64_t x = 0; get([&] { return s_->getUInt64(&x); }, [&] { return s_->getUInt64Null(&x); }); snprintf(b, sizeof b, "%" PRIu64, x); break; }
            case 24: { bool x = false; get([&] { return s_->getBit(&x); }, [&] { return s_->getBitNull(&x); }); snprintf(b, sizeof b, "%d", x ? 1 : 0); break; }
            // Nine significant digits identify a float exactly and seventeen a double, so two
            // different values never print alike.
            case 4: { float x = 0; get([&] { return s_->getFloat(&x); }, [&] { return s_->getFloatNull(&x); }); snprintf(b, sizeof b, "%.9g", (double)x); break; }
            case 5: { double x = 0; get([&] { return s_->getDouble(&x); }, [&] { return s_->getDoubleNull(&x); }); snprintf(b, sizeof b, "%.17g", x); break; }
            case 6: { uint32_t x = 0; get([&] { return s_->getDate(&x); }, [&] { return s_->getDateNull(&x); }); snprintf(b, sizeof b, "date:%u", x); break; }
            case 13:
            case 14: {
                // The microseconds field counts from the start of the minute, seconds included:
                // the time 23:59:59.999999 prints as time:1439.59999999, where 59 seconds and
                // 999999 microseconds make 59999999.
                ut_dt_stamp x;
                if (c.domain == 13) get([&] { return s_->getTimestamp(&x); }, [&] { return s_->getTimestampNull(&x); });
                else get([&] { return s_->getTime(&x); }, [&] { return s_->getTimeNull(&x); });
                snprintf(b, sizeof b, "%s:%u.%u", c.domain == 13 ? "ts" : "time", x.minute, x.microseconds);
                break;
            }
            case 3:
            case 27: {
                // The first byte gives the record's length less two, so the longest that can be
                // printed is 257 bytes, which fits the buffer.
                uint8_t d[300] = {};
                get([&] { return s_->getDecimal(d, sizeof d); }, [&] { return s_->getDecimalNull(d, sizeof d); });
                v = "dec:" + Hex(d, (size_t)d[0] + 2);
                break;
            }
            case 7:
            case 8:
            case 9:
                get([&] { return s_->getString(text_.data(), text_.size(), &len); },
                    [&] { return s_->getStringNull(text_.data(), text_.size(), &len); });
                // The copy is bounded by len and not by a terminator. It is made at once because
                // the next string or binary column reuses text_.
                v = "'" + std::string(text_.data(), len) + "'";
                break;
            case 11:
            case 25:
            case 26:
            case 28:
                get([&] { return s_->getBinary((uint8_t*)text_.data(), text_.size(), &len); },
                    [&] { return s_->getBinaryNull((uint8_t*)text_.data(), text_.size(), &len); });
                v = "0x" + Hex((const uint8_t*)text_.data(), len);
                break;
            case 29: {
                uint8_t u[16] = {};
                get([&] { return s_->getUuid(u, sizeof u); }, [&] { return s_->getUuidNull(u, sizeof u); });
                v = "uuid:" + Hex(u, 16);
                break;
            }
            case 10:
            case 12: {
                // The row holds only a reference, which is read to move past it and then dropped;
                // the content comes from the pieces after the row.
                uint32_t ref = 0;
                get([&] { return s_->getLongRef(&ref); }, [&] { return s_->getLongRefNull(&ref); });
                v = "long";
                break;
            }
            default:
                // Without a known domain there is no way to tell how to read the value, so nothing
                // after it in the row could be placed.
                return false;
            }
            if (s_->failed()) return false;
            longs.push_back(!null && (c.domain == 10 || c.domain == 12));
            *line += (k ? "|" : "") + (null ? std::string("NULL") : v.empty() ? std::string(b) : v);
        }
        // Must come before the loop below, which reads the pieces straight from the stream and no
        // longer as columns.
        s_->endRow();
        // Each long value is a run of pieces, a two-byte length before each, ended by a length of
        // 0. A text of 100000 bytes comes as three pieces of 32767 and one of 1699, so 4 pieces.
        // An empty value gives 0 bytes, 0 pieces and the starting sum.
        for (size_t k = 0; k < cols.size(); ++k) {
            if (!longs[k]) continue;
            uint64_t total = 0;
            uint32_t sum = 2166136261u;
            int pieces = 0;
            for (;;) {
                const uint16_t n = s_->readBE16();
                // Checked before the length is used, so that a broken read is not taken for the
                // closing 0.
                if (s_->failed()) return false;
                if (n == 0) break;
                std::vector<uint8_t> piece(n);
                if (s_->readBytes(piece.data(), n) != n) return false;
                sum = Fnv(piece.data(), n, sum);
                total += n;
                ++pieces;
            }
            *line += " [" + std::to_string(total) + " bytes, " + std::to_string(pieces) + " pieces, fnv " +
                     std::to_string(sum) + "]";
        }
        return !s_->failed();
    }

    RPInputSyncStream* s_;
    std::vector<std::pair<std::string, std::vector<Col>>> tables_;
    Strings lines_;
    // One buffer of 131072 bytes serves all string and binary columns. The size is given through a
    // constructor call because a member initializer cannot use plain parentheses.
    std::vector<char> text_ = std::vector<char>(1 << 17);
};

// Holds one open connection at a time through the inherited context_. A test that reads the
// download through a stream of its own must close the connection itself, as download() does,
// before the next upload.
class ComputedDownloadTest : public sync_db_test::AckServerTest {
protected:
    // A fresh consolidated file with t1 and every, `statements` run before
    // syncserv starts (its rows so far count as changed at its start), and
    // a syncserv computing downloads from it with the extra switches.
    void serve_computed(const Strings& extra, const Strings& statements = {}) {
        // The counter gives each call a new file, so a test that starts several servers in a loop
        // never sees rows left by the one before.
        consolidated_path_ = files_.file("computed" + std::to_string(++servers_) + ".db");
        consolidated_exec(kT1Table);
        consolidated_exec(kEveryTable);
        for (const std::string& s : statements) consolidated_exec(s);
        syncserv::Options o;
        o.consolidated = consolidated_path_;
        o.extra = extra;
        run(o);
        // The client's records start again with each server.
        ASSERT_EQ(SetSubscriptionProgress(db_, 1, 100), 1);
        // With both records back at 100, an upload ending at 150 fits each new server. A failed
        // ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_EQ(SetSubscriptionLogSent(db_, 1, 100), 1);
    }

    // An upload of t1's rows `keys` (text "up<k>") and of every (no rows)
    // from pub1's recorded progress to `end`, carrying `last` as pub1's
    // last download time; the acknowledgement read as the step reads it.
    // The connection stays open for the download. -1 when a write failed.
    // A download-only upload (`download_only`) sends no rows and no end
    // offset.
    int upload(const std::vector<int>& keys, uint64_t end, const ut_dt_stamp& last, uint32_t run_id = 5,
               bool download_only = false) {
        UploadPublication pub, site;
        lists(&pub, &site);
        ut_dt_stamp_to_record(&last, &pub.last_download);
        // A stamp with minute 0 stands for no earlier download and is sent as an all-zero record,
        // not as a converted date.
        if (last.minute == 0) pub.last_download = ut_dt_record{};
        std::vector<UploadColumn> t1c, everyc;
        for (const Col& c : T1Columns()) t1c.push_back({c.name, c.domain, c.nullable, c.pk, c.width, c.scale});
        for (const Col& c : EveryColumns()) everyc.push_back({c.name, c.domain, c.nullable, c.pk, c.width, c.scale});
        // The entries point into t1c and everyc, so those vectors must not change or go away
        // before the schema is written. Their order is also the order of the table ends below and
        // of the sections in reader().
        const UploadTable tables[] = {{"t1", nullptr, t1c.data(), (uint16_t)t1c.size()},
                                      {"every", nullptr, everyc.data(), (uint16_t)everyc.size()}};
        context_.upload_end_offset = end;
        // So -1 also means that the connection could not be made.
        if (ConnectSyncServer(db_, &context_) != 1) return -1;
        UploadHeader h = header(0);
        h.run_id = run_id;
        if (download_only) {
            // The two flag words say the same thing in opposite ways, so one bit is cleared where
            // the other is set.
            h.flags1 &= (uint16_t)~UPLOAD_F1_NOT_DOWNLOAD_ONLY;
            h.flags2 |= UPLOAD_F2_DOWNLOAD_ONLY;
        }
        context_.download_only = download_only;
        // The sections must go out in this order. Each && stops at the first failure, and ok
        // carries it through the rows and the ends, so nothing more is written after a failed
        // write.
        bool ok = WriteUploadHeaderSection(&context_, h) == 1 &&
                  WriteUploadPublicationLists(&context_, "alice", &pub, 1, true, true, &site, 0) == 1 &&
                  WriteUploadSchema(&context_, tables, 2, 1, false) == 1;
        for (const int k : keys) {
            sync_rows_test::RowVal key, text;
            key.i = k;
            text.bytes = "up" + std::to_string(k);
            // The domains and nullability repeat T1Columns(). Key 10 becomes the row (10, 'up10').
            const std::vector<uint8_t> image = sync_rows_test::encode_row(
                {{COLUMN_DOMAIN_INTEGER, false}, {COLUMN_DOMAIN_VARCHAR, true}}, {key, text}, true);
            ok = ok && WriteUploadRow(&context_, UPLOAD_OP_INSERT, UploadImage{image.data(), image.size(), nullptr, 0}) == 1;
        }
        // The first end closes t1 after its rows, the second closes every, which has none. The
        // sent offset is recorded only once the trailer is written, and a download-only upload
        // leaves it as it was.
        ok = ok && WriteUploadTableEnd(&context_) == 1 && WriteUploadTableEnd(&context_) == 1 &&
             WriteUploadTrailer(&context_, UploadTrailer{download_only, end, false, false, 0}) == 1 &&
             (download_only || SetSubscriptionLogSent(db_, 1, end) == 1) && SyncStreamEndWrite(&context_) == 1;
        if (!ok) return -1;
        SyncStreamInput in = SyncAckConnectionInput(&context_);
        const int status = ReadAcknowledgement(&in, &context_);
        context_.download_only = false;
        return status;
    }
    // A continued download's upload: the run id and the bytes held; the
    // restart byte read as the step reads it.
    int continue_download(uint32_t run_id, uint64_t held) {
        // Only a header is sent, with no lists, schema or rows, so the write ends right after it.
        // The result is -1 if connecting or writing fails, otherwise the status of the restart
        // acknowledgement: the tests expect 0 where bytes follow and 1 where the server refuses.
        if (ConnectSyncServer(db_, &context_) != 1) return -1;
        UploadHeader h{};
        h.mode = UPLOAD_MODE_CONTINUE_DOWNLOAD;
        h.charset_id = 2;
        h.user = "alice";
        h.run_id = run_id;
        h.restart_bytes = held;
        if (WriteUploadHeaderSection(&context_, h) != 1 || SyncStreamEndWrite(&context_) != 1) return -1;
        SyncStreamInput in = SyncAckConnectionInput(&context_);
        return ReadRestartAcknowledgement(&in, &context_);
    }
    SyncStreamReadBytesFn read_function() const { return stream_.table->entries.ReadBytes; }

    // The download that follows on the open connection, read whole before
    // the first row; `received` gets the bytes that arrived.
    Strings download(uint64_t* received = nullptr, bool* interrupted = nullptr) {
        BufferedSyncStream s(read_function(), stream_.connection, 0, 0, 0, 0);
        // A stream that does not open gives the single line "open failed", which no expected
        // download matches. The byte count and the interrupted flag are still reported.
        Strings lines = s.open(nullptr, nullptr) == 0 ? reader(&s).read() : Strings{"open failed"};
        if (received != nullptr) *received = s.bytesReceived();
        if (interrupted != nullptr) *interrupted = s.interrupted();
        CloseSyncConnection(&context_);
        return lines;
    }
    TypedReader reader(RPInputSyncStream* s) {
        return TypedReader(s, {{"t1", T1Columns()}, {"every", EveryColumns()}});
    }

    // The trailer's time of the lines (the last one), as a stamp.
    static ut_dt_stamp trailer_time(const Strings& lines) {
        ut_dt_stamp s;
        for (const std::string& l : lines) {
            // A later trailer overwrites an earlier one, and lines without a trailer leave the
            // stamp as constructed. The 8 skips "trailer ", so "trailer 123.45" gives minute 123
            // and microseconds 45, the same plain numbers that stamp() printed.
            if (l.rfind("trailer ", 0) == 0) sscanf(l.c_str() + 8, "%u.%u", &s.minute, &s.microseconds);
        }
        return s;
    }
    // t1's rows by key, as the typed reader shows them, from the file.
    Strings t1_rows(const std::string& keys) {
        Strings out;
        // The keys go into the IN list as they stand, so "2,4" selects two rows; a key not in the
        // table adds no line. SQLite's quote() puts text in single quotes and gives NULL for a
        // null, as the reader does, but it doubles a quote inside the text, so keep such values
        // out of t1. The rows are those of the moment of the call.
        for (const std::string& r : consolidated("SELECT c0 || '|' || quote(c1) FROM t1 WHERE c0 IN (" + keys +
                                                 ") ORDER BY c0")) {
            std::string line = "upsert " + r;
            out.push_back(line);
        }
        return out;
    }
};

}  // namespace computed_test
