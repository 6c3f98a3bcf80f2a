// Reads a whole download the way the client's parsing does, through an
// input stream and the tag reader, into text lines that tests compare:
// the header, each table's records with their values, the long values'
// lengths, pieces and checksums, and the trailer. Tables whose columns the
// stream's typed reads cover are decoded in place through its row window;
// the others image by image with the client's row codec in its checked
// mode, each image's length taken from where syncserv's writer put it. A
// failed read ends the lines with "failed".
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "outside/syncstream/syncserv_download.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_download_stream.h"

namespace download_rig {

using Lines = std::vector<std::string>;

// Two lowercase digits per byte, high half first, so the bytes 0A FF give "0aff" and n of 0 gives
// an empty string.
inline std::string hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}
// The result is one line of plain ASCII whatever the bytes are. A quote or backslash in the text
// is escaped too, so the closing quote and the \x sequences can't be mistaken for data. For
// example, the three bytes a, newline, b come out as 'a\x0ab'. An empty text gives '', which
// differs from the bare NULL of a null column.
inline std::string quoted(const char* p, size_t n) {
    std::string s = "'";
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = (unsigned char)p[i];
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            s += (char)c;
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s + "'";
}
// Passing the last result back in as h continues the sum, so a value hashed in pieces gives the
// same number as one hashed whole. The 32-bit product wraps by design, and n of 0 returns h
// unchanged.
inline uint32_t fnv1a(const uint8_t* p, size_t n, uint32_t h = 2166136261u) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Domains the stream's typed reads cover (nullable where a nullable read
// exists).
inline bool window_column(const DownloadColumn& c) {
    // These two have both a plain and a nullable read in windowRow, while the domains on the next
    // line have only the plain one there. A domain added here needs a branch in windowRow as well,
    // because its last branch takes whatever is left as binary.
    if (c.domain == 2 || c.domain == 8) return true;
    return (c.domain == 20 || c.domain == 11) && !c.nullable;
}

// Makes one pass over one download. Tags and stamps are read through in_ and values through s_,
// which both consume the same stream, so every byte has to be taken in wire order. The collected
// lines and the row counter are not reset, so a second download needs a new Reader.
class Reader {
public:
    Reader(RPInputSyncStream* s, const DownloadScript& d) : s_(s), d_(d), in_(s->input()) {}

    // Expects tag 12 with a stamp, then tag 14, then one section for each table in the script's
    // order, then the closing tags. Tag 5 in first place means an error message instead of a
    // download. Each early exit first adds a line that tells why, then returns the lines gathered
    // so far.
    Lines read() {
        int t = tag();
        if (t == 5) return error(), lines_;
        if (t != 12) return other(t), lines_;
        ut_dt_stamp base;
        if (!SyncAckReadStamp(&in_, &base)) return failed(), lines_;
        lines_.push_back("header " + stamp(base));
        t = tag();
        if (t != 14) return other(t), lines_;
        for (const DownloadTable& table : d_.tables) {
            // section has already added the line that explains the stop, so nothing more is added
            // here.
            if (!section(table)) return lines_;
        }
        // Only tag 0 or a failed stream ends this loop. An unexpected tag is recorded and reading
        // goes on, so it shows up in the comparison.
        for (;;) {
            t = tag();
            if (t == 8) {
                ut_dt_stamp next;
                if (!SyncAckReadStamp(&in_, &next)) return failed(), lines_;
                lines_.push_back("trailer " + stamp(next));
            } else if (t == 0) {
                lines_.push_back("end");
                return lines_;
            } else if (t == SYNC_TAG_STREAM_FAILED) {
                return failed(), lines_;
            } else {
                lines_.push_back("tag " + std::to_string(t));
            }
        }
    }
    // Each row's bytes as the window kept them, for the tables read there.
    const std::vector<std::vector<uint8_t>>& windowRows() const { return window_rows_; }

private:
    int tag() { return SyncAckReadTag(&in_); }
    // The two numbers are joined without padding, so minute 5 with 42 microseconds reads "5.42".
    // It is a pair of counts, not a decimal fraction.
    static std::string stamp(const ut_dt_stamp& s) { return std::to_string(s.minute) + "." + std::to_string(s.microseconds); }
    void failed() { lines_.push_back("failed"); }
    void other(int t) { t == SYNC_TAG_STREAM_FAILED ? failed() : lines_.push_back("tag " + std::to_string(t)); }
    // The layout is a 16-bit code, a 16-bit length and that many bytes of text.
    void error() {
        const uint16_t code = s_->readBE16();
        const uint16_t n = s_->readBE16();
        std::string text(n, '\0');
        if (n > 0) s_->readBytes(text.data(), n);
        // Checked after all three reads and before the line is built, so a message cut short gives
        // "failed" and not a line with partial text.
        if (s_->failed()) return failed();
        // The code is shown as signed: 0xFFFF prints as -1.
        lines_.push_back("error " + std::to_string((int16_t)code) + " " + quoted(text.data(), text.size()));
    }

    // False when the download stops in it.
    bool section(const DownloadTable& t) {
        // A size set in the script wins over the computed one. The same size serves upserts and
        // deletes, although a delete carries only the key columns. The stream has to know it
        // before the first row is begun.
        const uint16_t bits = t.bit_bytes != 0 ? t.bit_bytes : DownloadBitBytes(t);
        s_->setBitVectorSize(bits);
        lines_.push_back("table " + t.name);
        std::vector<DownloadColumn> all = t.key;
        all.insert(all.end(), t.others.begin(), t.others.end());
        bool window = true;
        // One column outside the window's domains sends the whole table through imageRow, deletes
        // included, even if its key columns alone would qualify.
        for (const DownloadColumn& c : all) window = window && window_column(c);
        for (;;) {
            const int g = tag();
            std::string line;
            if (g == 1 || g == 2) {
                // An upsert carries the key columns followed by the others; a delete carries the
                // key alone.
                const std::vector<DownloadColumn>& cs = g == 1 ? all : t.key;
                line = g == 1 ? "upsert" : "delete";
                const bool ok = window ? windowRow(cs, &line) : imageRow(cs, bits, &line);
                // Counts window rows too, though only imageRow uses the number. It indexes the
                // script's rows across all tables, so skipping one here would give later image
                // rows the wrong length. A delete-all has no row and doesn't count.
                ++row_;
                // The row's partly built line is dropped, leaving "failed" as the last line.
                if (!ok) return failed(), false;
            } else if (g == 10) {
                line = "delete-all";
            } else if (g == 0) {
                lines_.push_back("end");
                return true;
            } else if (g == 5) {
                error();
                return false;
            } else {
                other(g);
                return false;
            }
            lines_.push_back(line);
        }
    }

    // Decodes the columns straight from the stream between beginRow and endRow. The argument true
    // asks for the row's bytes to be kept, which rowBytes needs below to return them whole after a
    // refill.
    bool windowRow(const std::vector<DownloadColumn>& cs, std::string* line) {
        if (!s_->beginRow(true)) return false;
        for (const DownloadColumn& c : cs) {
            std::string v;
            uint32_t n = 0;
            if (c.domain == 2) {
                int32_t x = 0;
                // The two reads answer in opposite senses: the nullable one returns true for null,
                // the plain one true for success. A plain read that fails is not shown as NULL;
                // the check after the branches catches it.
                const bool null = c.nullable ? s_->getInt32Null(&x) : !s_->getInt32(&x);
                v = c.nullable && null ? "NULL" : std::to_string(x);
            } else if (c.domain == 20) {
                int64_t x = 0;
                s_->getInt64(&x);
                v = std::to_string(x);
            } else if (c.domain == 8) {
                const bool null = c.nullable ? s_->getStringNull(text_.data(), text_.size(), &n)
                                             : !s_->getString(text_.data(), text_.size(), &n);
                v = c.nullable && null ? "NULL" : quoted(text_.data(), n);
            } else {
                s_->getBinary((uint8_t*)text_.data(), text_.size(), &n);
                v = "0x" + hex((const uint8_t*)text_.data(), n);
            }
            // A value refused as malformed ends the row as a broken stream does.
            if (s_->failed() || s_->malformed()) return false;
            *line += " " + v;
        }
        uint32_t n = 0;
        // Taken and copied while the row is still open, before endRow closes it.
        const uint8_t* bytes = s_->rowBytes(&n);
        if (bytes == nullptr) return false;
        window_rows_.emplace_back(bytes, bytes + n);
        s_->endRow();
        return !s_->failed();
    }

    bool imageRow(const std::vector<DownloadColumn>& cs, uint16_t bits, std::string* line) {
        // A download with more rows than the script has no length to offer, so it ends as failed.
        if (row_ >= d_.rows.size()) return false;
        const size_t length = d_.rows[row_].image_length;
        std::vector<uint8_t> image(length);
        for (size_t at = 0; at < length;) {
            // readBytes takes a 16-bit count, so a longer image is read in steps: 70000 bytes
            // arrive as 65535 and then 4465.
            const uint16_t n = (uint16_t)(length - at > 0xFFFF ? 0xFFFF : length - at);
            if (s_->readBytes(image.data() + at, n) != n) return false;
            at += n;
        }
        RowReader r;
        if (!r.startChecked(image.data(), image.data() + length, bits, true)) return false;
        std::vector<std::string> longs;
        // Columns are visited from 0 upwards because value rebuilds the null flags in that order,
        // and the loop over long values below depends on them.
        for (uint32_t k = 0; k < cs.size(); ++k) {
            std::string v;
            if (!value(r, cs[k], k, &v)) return false;
            *line += " " + v;
        }
        // The image ends where its last value does.
        if (r.position() != image.data() + length) return false;
        // The bytes of long values follow the complete image, in column order, and a null one
        // sends nothing, not even an end mark. Skipping the null check would consume the next tag
        // as a length.
        for (uint32_t k = 0; k < cs.size(); ++k) {
            if ((cs[k].domain != 10 && cs[k].domain != 12) || nulls_[k]) continue;
            uint64_t total = 0;
            uint32_t sum = 2166136261u;
            int pieces = 0;
            for (;;) {
                const uint16_t n = s_->readBE16();
                // Must come before the test for 0: a failed read also answers 0 and would pass for
                // the end of the value.
                if (s_->failed()) return false;
                if (n == 0) break;
                piece_.resize(n);
                if (s_->readBytes(piece_.data(), n) != n) return false;
                // Chained over the pieces, so the sum depends on the bytes alone, while the piece
                // count in the line shows how they were cut. Pieces of 300 and 20 bytes give "320
                // bytes, 2 pieces"; an empty value gives 0 bytes, 0 pieces and the starting sum
                // 2166136261.
                sum = fnv1a(piece_.data(), n, sum);
                total += n;
                ++pieces;
            }
            *line += " [" + std::to_string(total) + " bytes, " + std::to_string(pieces) + " pieces, fnv " +
                     std::to_string(sum) + "]";
        }
        return true;
    }

    // Short forms are printed into b and moved to *v at the end; strings and binaries go into *v
    // directly. Returns false for a failed read or an unhandled domain, which fails the whole row.
    bool value(RowReader& r, const DownloadColumn& c, uint32_t k, std::string* v) {
        char b[64];
        const bool n = c.nullable;
        bool ok = true;
        uint8_t buf[300];
        uint32_t len = 0;
        // At column 0 this shrinks the flags to one, dropping those of the previous row, and they
        // grow again column by column. The kept first entry is why the flag is also cleared
        // explicitly.
        nulls_.resize(k + 1);
        nulls_[k] = false;
        // Runs exactly one of the two reads, so the reader moves over the value once, and leaves
        // the outcome in ok.
        auto get = [&](auto plain, auto nullable) { ok = n ? nullable() : plain(); };
        switch (c.domain) {
        case 1: { int16_t x = 0; get([&] { return r.getInt16(&x); }, [&] { return r.getInt16N(k, &x); }); snprintf(b, sizeof b, "%d", x); break; }
        case 2: { int32_t x = 0; get([&] { return r.getInt32(&x); }, [&] { return r.getInt32N(k, &x); }); snprintf(b, sizeof b, "%d", x); break; }
        case 20: { int64_t x = 0; get([&] { return r.getInt64(&x); }, [&] { return r.getInt64N(k, &x); }); snprintf(b, sizeof b, "%lld", (long long)x); break; }
        case 19: { uint8_t x = 0; get([&] { return r.getUInt8(&x); }, [&] { return r.getUInt8N(k, &x); }); snprintf(b, sizeof b, "%u", x); break; }
        case 21: { uint32_t x = 0; get([&] { return r.getUInt32(&x); }, [&] { return r.getUInt32N(k, &x); }); snprintf(b, sizeof b, "%u", x); break; }
        case 22: { uint16_t x = 0; get([&] { return r.getUInt16(&x); }, [&] { return r.getUInt16N(k, &x); }); snprintf(b, sizeof b, "%u", x); break; }
        case 23: { uint64_t x = 0; get([&] { return r.getUInt64(&x); }, [&] { return r.getUInt64N(k, &x); }); snprintf(b, sizeof b, "%llu", (unsigned long long)x); break; }
        case 24: { bool x = false; get([&] { return r.getBit(&x); }, [&] { return r.getBitN(k, &x); }); snprintf(b, sizeof b, "%d", x ? 1 : 0); break; }
        // Nine significant digits tell any two finite floats apart, as 17 do for doubles below, so
        // 0.1f prints as 0.100000001.
        case 4: { float x = 0; get([&] { return r.getFloat(&x); }, [&] { return r.getFloatN(k, &x); }); snprintf(b, sizeof b, "%.9g", (double)x); break; }
        case 5: { double x = 0; get([&] { return r.getDouble(&x); }, [&] { return r.getDoubleN(k, &x); }); snprintf(b, sizeof b, "%.17g", x); break; }
        case 6: { uint32_t x = 0; get([&] { return r.getDate(&x); }, [&] { return r.getDateN(k, &x); }); snprintf(b, sizeof b, "date:%u", x); break; }
        case 13:
        case 14: {
            ut_dt_stamp x;
            if (c.domain == 13) get([&] { return r.getTimestamp(&x); }, [&] { return r.getTimestampN(k, &x); });
            else get([&] { return r.getTime(&x); }, [&] { return r.getTimeN(k, &x); });
            snprintf(b, sizeof b, "%s:%u.%u", c.domain == 13 ? "ts" : "time", x.minute, x.microseconds);
            break;
        }
        case 3:
        case 27:
            get([&] { return r.getDecimal(buf, sizeof buf); }, [&] { return r.getDecimalN(k, buf, sizeof buf); });
            // The first byte decides how many are shown: 3 there prints five bytes. It is looked
            // at only after a successful read of a value that isn't null, since buf holds nothing
            // meaningful otherwise.
            snprintf(b, sizeof b, "dec:%s", ok && (!n || !r.wasNull()) ? hex(buf, (size_t)buf[0] + 2).c_str() : "");
            break;
        case 7:
        case 8:
        case 9: {
            get([&] { return r.getString(text_.data(), text_.size(), &len); },
                [&] { return r.getStringN(k, text_.data(), text_.size(), &len); });
            *v = quoted(text_.data(), len);
            // An empty b marks *v as already filled, so the end of the method doesn't overwrite
            // it. These texts can be far longer than b.
            b[0] = 0;
            break;
        }
        case 11:
        case 25:
        case 26:
        case 28:
            get([&] { return r.getBinary((uint8_t*)text_.data(), text_.size(), &len); },
                [&] { return r.getBinaryN(k, (uint8_t*)text_.data(), text_.size(), &len); });
            *v = "0x" + hex((const uint8_t*)text_.data(), len);
            b[0] = 0;
            break;
        case 29:
            get([&] { return r.getUuid(buf, sizeof buf); }, [&] { return r.getUuidN(k, buf, sizeof buf); });
            snprintf(b, sizeof b, "uuid:%s", hex(buf, 16).c_str());
            break;
        case 10:
        case 12: {
            // The image holds only this reference; imageRow reads the bytes themselves once the
            // image is done.
            uint32_t ref = 0;
            get([&] { return r.getLongRef(&ref); }, [&] { return r.getLongRefN(k, &ref); });
            snprintf(b, sizeof b, "long:%u", ref);
            break;
        }
        default:
            return false;
        }
        if (!ok) return false;
        // Tested before b is used, so NULL replaces whatever the branch formatted from its
        // untouched starting value.
        if (n && r.wasNull()) {
            nulls_[k] = true;
            *v = "NULL";
        } else if (b[0] != 0) {
            *v = b;
        }
        return true;
    }

    RPInputSyncStream* s_;
    // Held by reference, so the script must outlive the Reader.
    const DownloadScript& d_;
    SyncStreamInput in_;
    Lines lines_;
    size_t row_ = 0;
    std::vector<bool> nulls_;
    // Shared by string and binary reads in both paths. Its size, 1048576 bytes, is the room each
    // such read is given.
    std::vector<char> text_ = std::vector<char>(1 << 20);
    std::vector<uint8_t> piece_;
    std::vector<std::vector<uint8_t>> window_rows_;
};

// The Reader is gone when this returns; a test that also wants windowRows has to create one
// itself.
inline Lines Read(RPInputSyncStream* s, const DownloadScript& d) { return Reader(s, d).read(); }

}  // namespace download_rig
