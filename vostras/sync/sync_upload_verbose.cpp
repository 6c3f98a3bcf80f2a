// The verbose upload output: header and publication lines, and the row dump
// with each value's text form (sync_upload_verbose.h).
#include "vostras/sync/sync_upload_verbose.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "odbc/odbc_decimal.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charset.h"
#include "utils/ut_dtoa.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_minutes.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_upload_format.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"

namespace {

constexpr const char* kTimestampPicture = "yyyy-mm-dd hh:nn:ss.Ssssss";
constexpr const char* kTimePicture = "hh:nn:ss.Ssssss";
constexpr const char* kDatePicture = "yyyy-mm-dd";
// Decimal values are shown at this width.
constexpr int kDecimalWidth = 128;

// A null verbose_word counts as a word with no bits set, so a context without one prints just the
// lines that need no bit.
uint32_t words_of(const SyncContext* c) { return c->verbose_word != nullptr ? *c->verbose_word : 0; }

// Gates the detail lines. The first message of PrintUploadHeader and the whole of
// PrintNewPublication go out without asking it.
bool upload_bit(const SyncContext* c) { return (words_of(c) & SYNC_VERBOSE_WORD_UPLOAD) != 0; }

// The text travels as the argument of a fixed format, so a percent sign or an insert mark inside
// row data is printed and not taken for formatting.
void line(SyncContext* c, const char* text) { ToolPrintf(c->message_callback, "%1!s!", text); }

// Turns the stamp into a date record and formats that. The length is capped at size - 1 before it
// serves as the index of the terminator, so the write stays inside the buffer whatever length the
// formatter returns. The size must be at least 1, since size - 1 would wrap at 0.
size_t stamp_text(const ut_dt_stamp& stamp, const char* picture, char* out, size_t size) {
    ut_dt_record record{};
    ut_dt_stamp_to_record(&stamp, &record);
    size_t n = ut_dt_format(&record, out, size - 1, picture, nullptr);
    if (n > size - 1) n = size - 1;
    out[n] = '\0';
    return n;
}

// Does the same as stamp_text for a time that is already split into a record, with the timestamp
// picture fixed.
void record_text(const ut_dt_record& record, char* out, size_t size) {
    size_t n = ut_dt_format(&record, out, size - 1, kTimestampPicture, nullptr);
    if (n > size - 1) n = size - 1;
    out[n] = '\0';
}

// Indexed by four bits at a time, high half first: the byte 0xA7 gives "A" and then "7".
const char kUpperHex[] = "0123456789ABCDEF";

// One image's lines; the reader walks the values, `scratch` (as long as the
// image) takes texts and binaries.
class ImageDump {
public:
    // Holds borrowed pointers, so context, table and scratch must outlive the object. label_ has
    // no contents until label() has run, which is why value() calls that before it prints
    // anything.
    ImageDump(SyncContext* c, const SyncArticleTable* t, char* scratch, size_t scratch_size)
        : c_(c), t_(t), scratch_(scratch), scratch_size_(scratch_size) {}

    // False after 9093.
    bool run(const uint8_t* image, const uint8_t* end) {
        RowReader r;
        // A refused start has no failing column yet. With columns present it is reported under the
        // first column's name; without them UINT32_MAX makes refuse() print an empty name.
        if (!r.startChecked(image, end, t_->row_bytes, true)) return refuse(t_->column_count > 0 ? 0 : UINT32_MAX);
        // The getters for columns that are not nullable take no index, so the reader's position
        // alone decides which value comes next. The columns must therefore be read in order and
        // without gaps, and the first failure ends the image. Lines already printed stay.
        for (uint32_t k = 0; k < t_->column_count; ++k) {
            if (!value(&r, k)) return refuse(k);
        }
        return true;
    }

private:
    // Returns false so that callers can pass its result straight on. The comparison with
    // column_count keeps UINT32_MAX from being used as an index.
    bool refuse(uint32_t column) {
        ToolPrintMessage(c_->message_callback, SYNC_MSG_DUMP_VALUE_FAILED,
                         column < t_->column_count ? t_->columns[column].name : "");
        return false;
    }

    // The label "  <name>: " of the column into label_.
    void label(const SyncColumn& col) {
        // snprintf returns the length the whole text would have had, so a long name can give more
        // than the buffer holds. The length is then cut to the 255 characters really stored. A
        // column "id" gives "  <id>: ", 8 characters.
        label_length_ = (size_t)snprintf(label_, sizeof label_, "  <%s>: ", col.name);
        if (label_length_ >= sizeof label_) label_length_ = sizeof label_ - 1;
    }
    // Prints one line and drops what does not fit beside the label: after a label of 8 characters
    // there is room for 247. Values that may be longer go through pieces() or hex() instead.
    void labelled(const char* text, size_t length) {
        char out[UPLOAD_DUMP_LINE + 1];
        const size_t room = UPLOAD_DUMP_LINE - label_length_;
        if (length > room) length = room;
        memcpy(out, label_, label_length_);
        memcpy(out + label_length_, text, length);
        out[label_length_ + length] = '\0';
        line(c_, out);
    }
    void labelled(const char* text) { labelled(text, strlen(text)); }

    // Text in pieces: the first after the label, the rest on lines of
    // their own.
    void pieces(const char* text, size_t length) {
        // With a label of 8 characters, a text of 600 goes out as 247 beside the label, then 255,
        // then 98. An empty text still prints its label, because the first line is written before
        // the loop is entered.
        size_t first = UPLOAD_DUMP_LINE - label_length_;
        if (first > length) first = length;
        labelled(text, first);
        char out[UPLOAD_DUMP_LINE + 1];
        for (size_t at = first; at < length;) {
            const size_t n = length - at < UPLOAD_DUMP_LINE ? length - at : UPLOAD_DUMP_LINE;
            memcpy(out, text + at, n);
            out[n] = '\0';
            line(c_, out);
            at += n;
        }
    }

    // "0x" and two upper-case digits a byte, continued on lines of their
    // own.
    void hex(const uint8_t* bytes, size_t length) {
        // Builds each line in place and sends it when the next two digits would pass 255, so a
        // byte is not split over two lines. After a label of 8 characters and "0x", 122 bytes fit
        // on the first line, and 127 on each one that follows. An empty value prints the label and
        // "0x".
        char out[UPLOAD_DUMP_LINE + 1];
        memcpy(out, label_, label_length_);
        size_t used = label_length_;
        out[used++] = '0';
        out[used++] = 'x';
        for (size_t i = 0; i < length; ++i) {
            if (used + 2 > UPLOAD_DUMP_LINE) {
                out[used] = '\0';
                line(c_, out);
                used = 0;
            }
            out[used++] = kUpperHex[bytes[i] >> 4];
            out[used++] = kUpperHex[bytes[i] & 15];
        }
        out[used] = '\0';
        line(c_, out);
    }

    // Reads one integer and prints it through the given format, which must suit T as snprintf
    // receives it: the 8 and 16 bit types arrive promoted to int. Nullable columns use the getter
    // that takes the column index. The 32 characters are enough for the longest value, a 64-bit
    // number of 20 characters.
    template <typename T, typename Get, typename GetN>
    bool number(RowReader* r, const SyncColumn& col, uint32_t k, Get get, GetN get_n, const char* format) {
        T v{};
        if (!(col.nullable() ? (r->*get_n)(k, &v) : (r->*get)(&v))) return false;
        // wasNull() is asked after the read, as it speaks of the value just read. A null is a good
        // result, so the comma expression prints it and returns true.
        if (col.nullable() && r->wasNull()) return labelled("NULL"), true;
        char text[32];
        snprintf(text, sizeof text, format, v);
        labelled(text);
        return true;
    }

    // Prints one column and leaves the reader at the next. Each case follows the same steps: read
    // with the getter that fits the column's nullability, return false if that fails, print "NULL"
    // for a null, and otherwise make the text. False goes back to run(), which reports the column.
    bool value(RowReader* r, uint32_t k) {
        const SyncColumn& col = t_->columns[k];
        const bool n = col.nullable();
        label(col);
        const auto is_null = [&] { return n && r->wasNull(); };
        // Shared by the floating point, decimal and date cases. The number formatters are told
        // kDecimalWidth, one less than the array holds.
        char text[kDecimalWidth + 1];
        switch (RowKindOf((uint8_t)col.domain)) {
            case RowValueKind::SIGNED16:
                return number<int16_t>(r, col, k, &RowReader::getInt16, &RowReader::getInt16N, "%d");
            case RowValueKind::SIGNED32:
                return number<int32_t>(r, col, k, &RowReader::getInt32, &RowReader::getInt32N, "%" PRId32);
            case RowValueKind::SIGNED64:
                return number<int64_t>(r, col, k, &RowReader::getInt64, &RowReader::getInt64N, "%" PRId64);
            case RowValueKind::UNSIGNED8:
                return number<uint8_t>(r, col, k, &RowReader::getUInt8, &RowReader::getUInt8N, "%u");
            case RowValueKind::UNSIGNED16:
                return number<uint16_t>(r, col, k, &RowReader::getUInt16, &RowReader::getUInt16N, "%u");
            case RowValueKind::UNSIGNED32:
                return number<uint32_t>(r, col, k, &RowReader::getUInt32, &RowReader::getUInt32N, "%" PRIu32);
            case RowValueKind::UNSIGNED64:
                return number<uint64_t>(r, col, k, &RowReader::getUInt64, &RowReader::getUInt64N, "%" PRIu64);
            case RowValueKind::FLOAT:
            case RowValueKind::DOUBLE: {
                double d = 0;
                if (RowKindOf((uint8_t)col.domain) == RowValueKind::FLOAT) {
                    float f = 0;
                    if (!(n ? r->getFloatN(k, &f) : r->getFloat(&f))) return false;
                    // A float is widened to double so that both kinds share the null test and the
                    // formatter below.
                    d = f;
                } else if (!(n ? r->getDoubleN(k, &d) : r->getDouble(&d))) {
                    return false;
                }
                if (is_null()) return labelled("NULL"), true;
                const size_t length = ut_double_to_text(d, text, kDecimalWidth);
                // A length of 0 means the formatter gave no text. A "?" is shown then, so the
                // column still has its line and the dump goes on.
                labelled(length > 0 ? text : "?", length > 0 ? length : 1);
                return true;
            }
            case RowValueKind::DECIMAL: {
                uint8_t d[kDecimalMaxBytes];
                if (!(n ? r->getDecimalN(k, d, sizeof d) : r->getDecimal(d, sizeof d))) return false;
                if (is_null()) return labelled("NULL"), true;
                const size_t length = decimal_format(d, text, kDecimalWidth, 0);
                // Handled as for doubles: a decimal without a text form becomes "?" and does not
                // end the image.
                labelled(length > 0 ? text : "?", length > 0 ? length : 1);
                return true;
            }
            case RowValueKind::DATE: {
                uint32_t minutes = 0;
                if (!(n ? r->getDateN(k, &minutes) : r->getDate(&minutes))) return false;
                if (is_null()) return labelled("NULL"), true;
                ut_dt_stamp s;
                // A date is read as a count of minutes and goes into the stamp's minute field
                // alone. The date picture prints no time of day.
                s.minute = minutes;
                labelled(text, stamp_text(s, kDatePicture, text, sizeof text));
                return true;
            }
            case RowValueKind::TIMESTAMP:
            case RowValueKind::TIME: {
                ut_dt_stamp s;
                // Times and timestamps are read by the same getter and differ just in the picture
                // used to print them.
                const bool time = RowKindOf((uint8_t)col.domain) == RowValueKind::TIME;
                if (!(n ? r->getTimestampN(k, &s) : r->getTimestamp(&s))) return false;
                if (is_null()) return labelled("NULL"), true;
                labelled(text, stamp_text(s, time ? kTimePicture : kTimestampPicture, text, sizeof text));
                return true;
            }
            case RowValueKind::STRING: {
                uint32_t length = 0;
                // The reader is told the scratch size and reports the length, which pieces() then
                // works from, so no terminator is relied on here.
                if (!(n ? r->getStringN(k, scratch_, scratch_size_, &length)
                        : r->getString(scratch_, scratch_size_, &length)))
                    return false;
                if (is_null()) return labelled("NULL"), true;
                pieces(scratch_, length);
                return true;
            }
            case RowValueKind::BINARY: {
                uint32_t length = 0;
                // Binaries use the same scratch as texts. That works because each value is printed
                // before the next one is read into it.
                auto* bytes = reinterpret_cast<uint8_t*>(scratch_);
                if (!(n ? r->getBinaryN(k, bytes, scratch_size_, &length)
                        : r->getBinary(bytes, scratch_size_, &length)))
                    return false;
                if (is_null()) return labelled("NULL"), true;
                hex(bytes, length);
                return true;
            }
            case RowValueKind::LONG_REF: {
                uint32_t ref = 0;
                if (!(n ? r->getLongRefN(k, &ref) : r->getLongRef(&ref))) return false;
                if (is_null()) return labelled("NULL"), true;
                // The stored reference counts from 0 and the message from 1, so reference 0 is
                // shown as 1. dump_longs counts its ordinals from 1 as well, which lets a reader
                // match this line with the size and bytes printed after the image.
                ToolPrintMessage(c_->message_callback, SYNC_MSG_DUMP_LONG_VALUE, col.name, ref + 1);
                return true;
            }
            case RowValueKind::BIT: {
                bool on = false;
                if (!(n ? r->getBitN(k, &on) : r->getBit(&on))) return false;
                if (is_null()) return labelled("NULL"), true;
                labelled(on ? "1" : "0");
                return true;
            }
            case RowValueKind::UUID: {
                uint8_t id[ROW_UUID_BYTES];
                if (!(n ? r->getUuidN(k, id, sizeof id) : r->getUuid(id, sizeof id))) return false;
                if (is_null()) return labelled("NULL"), true;
                char uuid[UUID_TEXT_SIZE];
                FormatUuidText(id, uuid);
                labelled(uuid);
                return true;
            }
            case RowValueKind::NONE:
                // A domain without a row form falls out of the switch to the false below, and the
                // column is reported as unreadable.
                break;
        }
        return false;
    }

    SyncContext* c_;
    const SyncArticleTable* t_;
    char* scratch_;
    size_t scratch_size_;
    char label_[UPLOAD_DUMP_LINE + 1];
    size_t label_length_ = 0;
};

// Each long value the part names: its size, and its first bytes in
// upper-case hexadecimal, 16 a line.
void dump_longs(SyncContext* c, const uint8_t* record, const UploadPartBounds& part) {
    // Without a blob manager neither sizes nor bytes can be fetched, and the image's lines stand
    // alone.
    if (c->blobs == nullptr) return;
    uint32_t ordinal = 0;
    // The positions lie one after another between image_end and the part's end. The condition asks
    // for a whole position to be left, so a shorter remainder is not read.
    for (uint32_t at = part.image_end; at + SYNC_BLOB_POSITION_BYTES <= part.end; at += SYNC_BLOB_POSITION_BYTES) {
        // Counted before any value can be skipped, so a value without a known length does not
        // shift the numbers of those after it.
        ++ordinal;
        const TempRowPosition p = SyncBlobPositionLoad(record + at);
        uint32_t size = SYNC_BLOB_NO_LENGTH;
        // size starts as SYNC_BLOB_NO_LENGTH, so a lookup that succeeds without setting it is
        // skipped like a failed one.
        if (!c->blobs->blobLength(p, &size) || size == SYNC_BLOB_NO_LENGTH) continue;
        ToolPrintMessage(c->message_callback, SYNC_MSG_DUMP_LONG_SIZE, ordinal, size);
        if (size == 0) continue;
        uint8_t head[UPLOAD_DUMP_LONG_HEAD];
        // got can be less than 32 for a short value, and the loop formats just the bytes that were
        // read.
        const uint32_t got = c->blobs->readInto(p, head, sizeof head);
        // 80 characters: 32 bytes need 64 digits, the opening "    0x" 6 and the single line break
        // with its indent 7, which makes 77 and the terminator.
        char text[2 * UPLOAD_DUMP_LONG_HEAD + 16];
        size_t used = 0;
        for (uint32_t i = 0; i < got; ++i) {
            if (i == 0) {
                memcpy(text, "    0x", 6);
                used = 6;
            } else if (i % 16 == 0) {
                // Six spaces after the line break put the second row of digits under the first,
                // past the width of "    0x".
                memcpy(text + used, "\n      ", 7);
                used += 7;
            }
            text[used++] = kUpperHex[head[i] >> 4];
            text[used++] = kUpperHex[head[i] & 15];
        }
        text[used] = '\0';
        ToolPrintMessage(c->message_callback, SYNC_MSG_DUMP_LONG_HEAD, ordinal, static_cast<const char*>(text));
    }
}

}  // namespace

// The header structure also carries the password and the new password. They are deliberately
// absent from these lines, and anything added here ends up in the message output.
void PrintUploadHeader(SyncContext* c, const UploadHeader& h) {
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_HEADER);
    if (!upload_bit(c)) return;
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_PROTOCOL, (uint32_t)UPLOAD_PROTOCOL_VERSION);
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_HEADER_FIELDS);
    // An unknown character set, or one without a label, is printed as an empty name.
    const ut_charset_entry* cs = ut_charset_by_id((int32_t)h.charset_id);
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_CHARSET, cs != nullptr && cs->label != nullptr ? cs->label : "");
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_USER, h.user != nullptr ? h.user : "");
    // A missing script version is shown as "default", whereas a missing user is shown as empty
    // text.
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_SCRIPT_VERSION,
                     h.script_version != nullptr ? h.script_version : "default");
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_RUN_ID, h.run_id);
}

void PrintUploadPublication(SyncContext* c, const UploadPublication& p) {
    if (!upload_bit(c)) return;
    char when[64];
    // The download time is turned into text first, since the message takes it as a string.
    record_text(p.last_download, when, sizeof when);
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_PUBLICATION, p.name != nullptr ? p.name : "", p.offset,
                     static_cast<const char*>(when));
}

void PrintUploadSitePublication(SyncContext* c, const UploadPublication& p) {
    if (!upload_bit(c)) return;
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_SITE_PUBLICATION, p.name != nullptr ? p.name : "", p.offset);
}

// Asks for no verbose bit itself, so a caller that wants the line to depend on one has to test it.
void PrintNewPublication(SyncContext* c, const char* name) {
    ToolPrintMessage(c->message_callback, SYNC_MSG_UPLOAD_NEW_PUBLICATION, name != nullptr ? name : "");
}

// Returns without a word for a missing table, a record shorter than a part header or a code other
// than insert, delete and update. Nothing is returned, so trouble in the dump does not stop the
// upload.
void DumpUploadRecord(SyncContext* c, const SyncArticleTable* t, const uint8_t* record, uint32_t length) {
    if (t == nullptr || length < UPLOAD_PART_HEADER) return;
    const uint8_t code = record[0];
    UploadPartBounds first{}, second{};
    const bool update = code == UPLOAD_CODE_UPDATE;
    if (code != UPLOAD_CODE_INSERT && code != UPLOAD_CODE_DELETE && !update) return;
    // An update holds two parts back to back: the second starts where the first ends and must end
    // exactly at the record's length. Both are parsed before any heading is printed, so a
    // malformed record leaves the one message with the table's name.
    if (!UploadParsePart(record, length, 0, &first) ||
        (update && (!UploadParsePart(record, length, first.end, &second) || second.end != length))) {
        ToolPrintMessage(c->message_callback, SYNC_MSG_DUMP_VALUE_FAILED, t->name);
        return;
    }
    // No text or binary of an image is longer than the image.
    char* scratch = static_cast<char*>(ut_try_alloc((size_t)length + 1));
    // Without scratch memory the dump of this record is given up with the same message.
    if (scratch == nullptr) {
        ToolPrintMessage(c->message_callback, SYNC_MSG_DUMP_VALUE_FAILED, t->name);
        return;
    }
    // The image starts behind the part's header and stops at image_end, where the long value
    // positions begin. Those are dumped just when each column could be read.
    const auto image = [&](const UploadPartBounds& part) {
        ImageDump dump(c, t, scratch, (size_t)length + 1);
        if (dump.run(record + part.start + UPLOAD_PART_HEADER, record + part.image_end)) dump_longs(c, record, part);
    };
    if (code == UPLOAD_CODE_INSERT) ToolPrintMessage(c->message_callback, SYNC_MSG_DUMP_INSERT, t->name);
    if (code == UPLOAD_CODE_DELETE) ToolPrintMessage(c->message_callback, SYNC_MSG_DUMP_DELETE, t->name);
    // An update prints both images under headings of their own, the old row first, as they lie in
    // the record.
    if (update) {
        ToolPrintMessage(c->message_callback, SYNC_MSG_DUMP_UPDATE, t->name);
        ToolPrintMessage(c->message_callback, SYNC_MSG_DUMP_BEFORE);
    }
    image(first);
    if (update) {
        ToolPrintMessage(c->message_callback, SYNC_MSG_DUMP_AFTER);
        image(second);
    }
    // Both images share the one scratch buffer, so it is released after the second.
    ut_free(scratch);
}
