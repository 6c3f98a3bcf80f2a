// The download file (sync_download_file.h): its header written before the
// download bytes are mirrored behind it, read back field by field when a
// file is applied, and the checks that decide whether this database may
// apply it. Fields are decoded with the bounded reader from small pieces
// read off the source; a length is taken only once the source is known to
// hold that many bytes.
#include "vostras/sync/sync_download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "utils/unix/ut_sys.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charset.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_reader.h"
#include "utils/ut_str.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_file_internal.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_format.h"
#include "vostras/sync/sync_upload_writer.h"
#include "vostras/sync/table_sort.h"
#include "vostras/tool_common.h"

// ---- Shared by both files ----

namespace sync_file {

// Copies the bytes through the buffer in pieces, flushing only when the buffer is full and more
// bytes remain. A final partial or exactly full buffer therefore stays unwritten until the next
// put or an explicit flush. Once a write has failed, every later call returns false at once, so
// callers may chain calls and check the end result.
bool FileOut::put(const void* bytes, size_t count) {
    if (failed) return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        if (used == sizeof buffer && !flush()) return false;
        // The piece is the smaller of what is left to store and the room in the buffer. The flush
        // above guarantees room for at least one byte, so each round makes progress.
        const size_t n = count < sizeof buffer - used ? count : sizeof buffer - used;
        memcpy(buffer + used, p, n);
        used += n;
        p += n;
        count -= n;
        // Counts bytes accepted, whether or not they have reached the descriptor yet.
        // WriteDownloadFileHeader relies on this to work out a field's offset before the flush.
        written += n;
    }
    return true;
}

bool FileOut::u16(uint16_t v) {
    uint8_t b[2];
    ut_writer w(b, sizeof b);
    return w.u16le(v) && put(b, sizeof b);
}

bool FileOut::u32(uint32_t v) {
    uint8_t b[4];
    ut_writer w(b, sizeof b);
    return w.u32le(v) && put(b, sizeof b);
}

// Sends the buffered bytes to the descriptor and reports whether all writes so far have succeeded.
// An empty buffer causes no write. The buffer is emptied even on failure, and the failed flag then
// blocks further output.
bool FileOut::flush() {
    if (failed) return false;
    if (used > 0 && ut_write_all(fd, buffer, used) != (ssize_t)used) failed = true;
    used = 0;
    return !failed;
}

bool read_u16(const SyncFileSource& in, uint16_t* v) {
    uint8_t b[2];
    ut_reader r(b, sizeof b);
    // A failed read leaves the value unset, because the decoder runs only after both bytes have
    // arrived.
    return in.read(in.data, b, sizeof b) && r.u16le(v);
}

bool read_u32(const SyncFileSource& in, uint32_t* v) {
    uint8_t b[4];
    ut_reader r(b, sizeof b);
    return in.read(in.data, b, sizeof b) && r.u32le(v);
}

// Returns a new, terminated copy of the next length bytes, which the caller must free with ut_free
// or hand on. A length of 0 gives an empty string, not null. Null stands for an excessive length,
// too few bytes left, no memory or a failed read.
char* read_text(const SyncFileSource& in, uint32_t length) {
    // The length came from the file: it sizes nothing the file cannot hold.
    if (length > SYNC_FILE_LIST_MAX || in.left(in.data) < length) return nullptr;
    char* text = static_cast<char*>(ut_try_alloc((size_t)length + 1));
    if (text == nullptr) return nullptr;
    if (!in.read(in.data, text, length)) {
        ut_free(text);
        return nullptr;
    }
    text[length] = '\0';
    return text;
}

// Goes over the names twice, since the length precedes the text: first to add up the length with
// its commas, then to write. Names "a" and "bc" give the length 4 and the text "a,bc". Both passes
// must treat null names and separators alike, or the length would not match the bytes that follow.
bool write_publication_list(FileOut* out, const SyncContext* c) {
    const SyncAckState& a = c->ack;
    // A 64-bit sum lets the limit below be tested before the value is narrowed to the 32-bit
    // field.
    uint64_t length = 0;
    for (uint32_t i = 0; i < a.publication_count; ++i) {
        if (i > 0) ++length;
        length += strlen(a.publications[i].name != nullptr ? a.publications[i].name : "");
    }
    if (length > SYNC_FILE_LIST_MAX) return false;
    if (!out->u32((uint32_t)length)) return false;
    for (uint32_t i = 0; i < a.publication_count; ++i) {
        const char* name = a.publications[i].name != nullptr ? a.publications[i].name : "";
        if ((i > 0 && !out->put(",", 1)) || !out->put(name, strlen(name))) return false;
    }
    return true;
}

// Writes the number of tables, then for each its name length, name, column count and column
// descriptions. The sorter keeps the position of the walk, so each pass begins again with first().
// Nodes without a table are left out of both passes, which keeps the count equal to the entries
// written.
bool write_table_schema(FileOut* out, const SyncContext* c) {
    TableSortBase* sorter = c->upload_sorter;
    if (sorter == nullptr) return false;
    uint32_t count = 0;
    for (TableSortNode* n = sorter->first(); n != nullptr; n = sorter->next())
        if (n->table != nullptr) ++count;
    if (count > 0xFFFF || !out->u16((uint16_t)count)) return false;
    for (TableSortNode* n = sorter->first(); n != nullptr; n = sorter->next()) {
        if (n->table == nullptr) continue;
        const SyncArticleTable& t = n->table->table;
        // The name is bounded by its array, so one that fills the array without a terminator is
        // still measured correctly.
        const size_t name_length = strnlen(t.name, sizeof t.name);
        if (t.column_count > 0xFFFF || !out->u16((uint16_t)name_length) || !out->put(t.name, name_length) ||
            !out->u16((uint16_t)t.column_count))
            return false;
        for (uint32_t k = 0; k < t.column_count; ++k) {
            const SyncColumn& col = t.columns[k];
            const uint8_t domain = (uint8_t)(col.domain & 0x3F);
            // One byte holds the domain in its low six bits, 0x40 for a key column and 0x80 for a
            // nullable one. Domain 5 in a nullable key column gives 0x05 + 0x40 + 0x80 = 0xC5.
            const uint8_t type = (uint8_t)(domain | (col.nullable() ? 0x80 : 0) | (col.key() ? 0x40 : 0));
            if (!out->put(&type, 1)) return false;
            // The domain decides what follows the type byte: width and scale in one byte each, a
            // 16-bit width, or nothing. A reader has to make the same choice from the domain to
            // stay in step.
            if (UploadDomainHasScale(domain)) {
                const uint8_t ws[2] = {(uint8_t)col.width, (uint8_t)col.scale};
                if (!out->put(ws, sizeof ws)) return false;
            } else if (UploadDomainHasWidth(domain) && !out->u16(col.width)) {
                return false;
            }
        }
    }
    return true;
}

// True when the list holds exactly the synchronisation's publications in the same order, ignoring
// case. For publications a and b, "A,B" matches, while "b,a", "a" and "a,b,c" do not. With no
// publications the answer is false.
bool names_in_list(const char* list, const SyncAckState& a) {
    const char* p = list;
    for (uint32_t i = 0; i < a.publication_count; ++i) {
        const char* name = a.publications[i].name != nullptr ? a.publications[i].name : "";
        const char* comma = strchr(p, ',');
        // Comparing lengths first prevents a prefix from matching: "ab" in the list is not taken
        // for the publication "abc".
        const size_t n = comma != nullptr ? (size_t)(comma - p) : strlen(p);
        if (n != strlen(name) || ut_strnicmp(p, name, n) != 0) return false;
        if (i + 1 < a.publication_count) {
            if (comma == nullptr) return false;
            p = comma + 1;
        } else if (comma != nullptr) {
            return false;
        }
    }
    return a.publication_count > 0;
}

uint32_t verbose_word(const SyncContext* c) { return c->verbose_word != nullptr ? *c->verbose_word : 0; }

// The buffer needs room for at least the terminator, since one byte is held back from the
// formatter and the terminator is placed at the returned length or, if that is too large, in the
// last byte.
void stamp_text(const ut_dt_stamp& stamp, char* text, size_t size) {
    ut_dt_record r{};
    ut_dt_stamp_to_record(&stamp, &r);
    const size_t n = ut_dt_format(&r, text, size - 1, "YYYY-MM-DD HH:NN:SS.Ssssss", nullptr);
    text[n < size ? n : size - 1] = '\0';
}

}  // namespace sync_file

using namespace sync_file;

namespace {

// A short read counts as a failure, so the end of the file in the middle of a field is reported as
// false.
bool fd_read(void* data, void* out, size_t count) {
    return ut_read_all(*static_cast<int*>(data), out, count) == (ssize_t)count;
}

// The bytes between the position and the end of the file: 100 bytes with the position at 30 leave
// 70. Any error, or a position past the end, gives 0, so that length checks refuse instead of
// trusting an unknown size.
uint64_t fd_left(void* data) {
    const int fd = *static_cast<int*>(data);
    const int64_t at = ut_tell(fd);
    struct stat st {};
    if (at < 0 || fstat(fd, &st) != 0 || st.st_size < at) return 0;
    return (uint64_t)(st.st_size - at);
}

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

SyncParms* block_of(const SyncContext* c) { return c->stream != nullptr ? c->stream->block : nullptr; }

// Reads the minute before the microseconds, the order in which WriteDownloadFileHeader stores its
// stamps.
bool read_stamp(const SyncFileSource& in, ut_dt_stamp* stamp) {
    return read_u32(in, &stamp->minute) && read_u32(in, &stamp->microseconds);
}

// Orders two stamps by minute and looks at the microseconds only when the minutes are equal. The
// result is -1, 0 or 1, with 1 meaning that the first is later.
int compare(const ut_dt_stamp& a, const ut_dt_stamp& b) {
    if (a.minute != b.minute) return a.minute < b.minute ? -1 : 1;
    if (a.microseconds != b.microseconds) return a.microseconds < b.microseconds ? -1 : 1;
    return 0;
}

// The stored schema check reads through the same source.
bool schema_read(void* data, void* out, size_t count) {
    // Here data is the source itself, not the source's own data. Reading through it moves the
    // shared position, so the caller can continue directly after whatever the schema check
    // consumed.
    const SyncFileSource* in = static_cast<const SyncFileSource*>(data);
    return in->read(in->data, out, count);
}

int short_file(SyncContext* c) {
    ToolPrintMessage(c->error_callback, SYNC_MSG_SCHEMA_SHORT);
    return 1;
}

// How many generation numbers the record holds: one per name of the
// file's list, or one per publication when no file was read.
uint32_t generation_count(const SyncAckState& a) {
    // Without an array the count is 0, which keeps callers from indexing a null pointer.
    if (a.record.generation_numbers == nullptr) return 0;
    if (a.record.file_publications == nullptr) return a.publication_count;
    // Names are counted as commas plus one, so "a,b" gives 2 and an empty list gives 1.
    // ReadDownloadFileRest sizes the array by the same rule, and the two must stay alike.
    uint32_t n = 1;
    for (const char* p = a.record.file_publications; *p != '\0'; ++p)
        if (*p == ',') ++n;
    return n;
}

// Frees the text the slot held and makes the slot the owner of the new one. Both must come from
// the allocator that ut_free serves, so a literal may not be put in such a slot.
void replace_text(const char** slot, char* text) {
    ut_free(const_cast<char*>(*slot));
    *slot = text;
}

}  // namespace

SyncFileSource SyncFileSourceOf(int* fd) { return SyncFileSource{fd_read, fd_left, fd}; }

SyncFileSource SyncFileSourceOfBytes(ut_reader* reader) {
    // The lambdas capture nothing, which is what lets them convert to the plain function pointers
    // of the source. All state is in the reader passed as data.
    return SyncFileSource{[](void* data, void* out, size_t count) { return static_cast<ut_reader*>(data)->copy(out, count); },
                          [](void* data) { return (uint64_t) static_cast<ut_reader*>(data)->left(); }, reader};
}

// ---- Writing ----

int WritePublicationList(int fd, SyncContext* c) {
    FileOut out(fd);
    // Short output may still sit entirely in the buffer, so a write error can first show at the
    // flush, and its result is part of the answer.
    return write_publication_list(&out, c) && out.flush() ? 0 : 1;
}

int WriteTableSchema(int fd, SyncContext* c) {
    FileOut out(fd);
    return write_table_schema(&out, c) && out.flush() ? 0 : 1;
}

// Writes the fields in exactly the order in which ReadDownloadFileStart and ReadDownloadFileRest
// take them; a change here needs the same change there. The next-download time is not known at
// this point, so its place is filled with zeros and its offset is handed back.
int WriteDownloadFileHeader(int fd, SyncContext* c, SyncDatabase* db, int64_t* next_time_at) {
    const SyncParms* block = block_of(c);
    const SyncAckRecord& record = c->ack.record;
    // The header need not begin at offset 0, so the starting position is kept to turn the count of
    // written bytes into a file offset.
    const int64_t start = ut_tell(fd);
    FileOut out(fd);
    const bool variant = block != nullptr && (block->mode_flags & SYNC_MODE_DOWNLOAD_FILE_VARIANT) != 0;
    const char* text = block != nullptr && block->download_file_text != nullptr ? block->download_file_text : "";
    const size_t text_length = strlen(text);
    // The chain stops at the first failure, and every later step also depends on ok. The text is
    // limited to 0xFFFF bytes because its length is stored in 16 bits.
    bool ok = start >= 0 && db != nullptr && text_length <= 0xFFFF && out.u32(DOWNLOAD_FILE_MAGIC) &&
              out.u16(DOWNLOAD_FILE_VERSION) && write_publication_list(&out, c) &&
              out.u32(variant ? DOWNLOAD_FILE_FLAG_GENERATIONS : 0) && out.u32((uint32_t)db->charset) &&
              out.u16(db->timestamp_precision) && write_table_schema(&out, c) && out.u16((uint16_t)text_length) &&
              out.put(text, text_length);
    // One number per publication, in list order. Without an array zeros are written, because the
    // reader expects a number for each name regardless.
    for (uint32_t i = 0; ok && i < c->ack.publication_count; ++i)
        ok = out.u32(record.generation_numbers != nullptr ? record.generation_numbers[i] : 0);
    // Taken before the two stamps are written, so it marks where the upload time begins.
    const uint64_t next_at = out.written;
    static const uint8_t kZeros[8] = {};
    ok = ok && out.u32(record.upload_time.minute) && out.u32(record.upload_time.microseconds) &&
         out.put(kZeros, sizeof kZeros) && out.flush();
    if (!ok) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_DOWNLOAD_FILE_WRITE);
        return 1;
    }
    // The upload time takes 8 bytes and the field wanted follows it. With a start of 0 and the
    // upload time at 60, the result is 68.
    if (next_time_at != nullptr) *next_time_at = start + (int64_t)next_at + 8;
    return 0;
}

// ---- Reading ----

int ReadDownloadFileStart(SyncContext* c, const SyncFileSource& in) {
    const bool verbose = (verbose_word(c) & SYNC_VERBOSE_WORD_DOWNLOAD) != 0;
    SyncAckRecord& record = c->ack.record;
    uint32_t magic = 0;
    if (!read_u32(in, &magic)) return short_file(c);
    if (magic != DOWNLOAD_FILE_MAGIC) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_DLFILE_MAGIC);
        return 1;
    }
    uint16_t version = 0;
    if (!read_u16(in, &version)) return short_file(c);
    if (verbose) ToolPrintMessage(c->message_callback, SYNC_MSG_DLFILE_VERSION, (uint32_t)version);
    // Nothing else of a newer file is read: its layout may differ.
    if (version > DOWNLOAD_FILE_VERSION) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_DLFILE_VERSION_REFUSED, (uint32_t)version);
        return 1;
    }
    record.file_version = version;
    uint32_t length = 0;
    if (!read_u32(in, &length)) return short_file(c);
    char* list = read_text(in, length);
    if (list == nullptr) return short_file(c);
    // The record owns the list from here on. The local pointer stays valid for the message below,
    // as it names the same memory.
    replace_text(&record.file_publications, list);
    if (verbose) ToolPrintMessage(c->message_callback, SYNC_MSG_DLFILE_PUBLICATIONS, static_cast<const char*>(list), length);
    return 0;
}

// Continues directly behind the publication list. Results are stored as they are read, so after a
// return of 1 the record may hold a mixture of new and earlier values and should not be used for
// applying the file.
int ReadDownloadFileRest(SyncContext* c, const SyncFileSource& in) {
    const bool verbose = (verbose_word(c) & SYNC_VERBOSE_WORD_DOWNLOAD) != 0;
    SyncAckRecord& record = c->ack.record;
    SyncDatabase* db = c->db;
    uint32_t flags = 0;
    if (!read_u32(in, &flags)) return short_file(c);
    if ((flags & DOWNLOAD_FILE_FLAG_REFUSED) != 0) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_DLFILE_FLAG_REFUSED);
        return 1;
    }
    if (verbose) ToolPrintMessage(c->message_callback, SYNC_MSG_DLFILE_FLAGS, flags);
    record.sets_generation_numbers = (flags & DOWNLOAD_FILE_FLAG_GENERATIONS) != 0 ? 1 : 0;
    uint32_t charset = 0;
    if (!read_u32(in, &charset)) return short_file(c);
    // Without a database the file's character set is compared with 0, and the precision further
    // down likewise.
    const int32_t db_charset = db != nullptr ? db->charset : 0;
    if ((int32_t)charset != db_charset) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_DLFILE_CHARSET_DIFFERS, ut_charset_label_by_id((int32_t)charset),
                         (int32_t)charset, ut_charset_label_by_id(db_charset), db_charset);
        return 1;
    }
    if (verbose)
        ToolPrintMessage(c->message_callback, SYNC_MSG_DLFILE_CHARSET, ut_charset_label_by_id((int32_t)charset),
                         (int32_t)charset);
    uint16_t precision = 0;
    if (!read_u16(in, &precision)) return short_file(c);
    const uint16_t db_precision = db != nullptr ? db->timestamp_precision : 0;
    if (precision != db_precision) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_DLFILE_PRECISION_DIFFERS, (uint32_t)precision,
                         (uint32_t)db_precision);
        return 1;
    }
    // The schema check takes the file's table order into a dummy sorter.
    TableSortDummy* sorter = dynamic_cast<TableSortDummy*>(c->upload_sorter);
    if (sorter == nullptr) return short_file(c);
    // The check must consume the schema block exactly, since the user data's length is read from
    // the position it leaves. The cast only removes const to fit an untyped pointer; schema_read
    // treats the source as const again.
    if (CheckStoredTableSchemaFrom(c, sorter, StoredSchemaSource{schema_read, const_cast<SyncFileSource*>(&in)}) != 0)
        return 1;
    uint16_t user_length = 0;
    if (!read_u16(in, &user_length)) return short_file(c);
    char* user = read_text(in, user_length);
    if (user == nullptr) return short_file(c);
    replace_text(&record.file_user_data, user);
    // One number per publication the file names.
    const char* list = record.file_publications != nullptr ? record.file_publications : "";
    // Every name takes at least its separator's byte, so the list limit also bounds this count,
    // and the 64-bit arithmetic below cannot overflow.
    uint64_t count = 1;
    for (const char* p = list; *p != '\0'; ++p)
        if (*p == ',') ++count;
    // Each number takes 4 bytes and the two closing stamps take 16 together. Three names thus need
    // 3 * 4 + 16 = 28 bytes, which is checked before the array is allocated.
    if (count * 4 + 16 > in.left(in.data)) return short_file(c);
    uint32_t* numbers = static_cast<uint32_t*>(ut_try_alloc((size_t)count * sizeof(uint32_t)));
    if (numbers == nullptr) return short_file(c);
    // Walks the list in step with the numbers, so that each message pairs a number with its own
    // name.
    const char* name = list;
    for (uint64_t i = 0; i < count; ++i) {
        if (!read_u32(in, &numbers[i])) {
            ut_free(numbers);
            return short_file(c);
        }
        const char* comma = strchr(name, ',');
        const size_t n = comma != nullptr ? (size_t)(comma - name) : strlen(name);
        if (verbose) {
            char shown[SYNC_NAME_CAPACITY];
            // The name comes from the file and may be longer than the buffer, so the copy is cut
            // to leave room for the terminator. This affects only the message.
            const size_t k = n < sizeof shown - 1 ? n : sizeof shown - 1;
            memcpy(shown, name, k);
            shown[k] = '\0';
            ToolPrintMessage(c->message_callback, SYNC_MSG_DLFILE_GENERATION, static_cast<const char*>(shown),
                             numbers[i]);
        }
        name = comma != nullptr ? comma + 1 : name + n;
    }
    // The old array is replaced only after all the new numbers have been read, so a failure in the
    // loop leaves the record with an intact array.
    ut_free(record.generation_numbers);
    record.generation_numbers = numbers;
    if (!read_stamp(in, &record.upload_time) || !read_stamp(in, &record.next_last_download)) return short_file(c);
    if (verbose) {
        char text[40];
        stamp_text(record.upload_time, text, sizeof text);
        ToolPrintMessage(c->message_callback, SYNC_MSG_DLFILE_CREATED, static_cast<const char*>(text));
        stamp_text(record.next_last_download, text, sizeof text);
        ToolPrintMessage(c->message_callback, SYNC_MSG_DLFILE_NEXT_TIME, static_cast<const char*>(text));
    }
    return 0;
}

// On success the caller owns the descriptor, positioned at the flags, where ReadDownloadFileHeader
// goes on.
int OpenDownloadFile(int* fd, SyncContext* c) {
    *fd = -1;
    const SyncParms* block = block_of(c);
    // A missing path becomes an empty one, so the open fails and the ordinary message is given.
    const char* path = block != nullptr && given(block->apply_download_file) ? block->apply_download_file : "";
    ToolPrintMessage(c->message_callback, SYNC_MSG_DLFILE_OPENING, path);
    int f = ut_open(path, O_RDONLY, 0);
    if (f < 0) {
        ToolPrintMessage(c->error_callback, SYNC_MSG_DLFILE_OPEN_FAILED, path);
        return 1;
    }
    // The source points at the local variable, which is enough because it is used only during this
    // call.
    if (ReadDownloadFileStart(c, SyncFileSourceOf(&f)) != 0) {
        close(f);
        return 1;
    }
    *fd = f;
    return 0;
}

int ReadDownloadFileHeader(int fd, SyncContext* c) { return ReadDownloadFileRest(c, SyncFileSourceOf(&fd)); }

// ---- Validation ----

int CheckDownloadFileUploads(SyncContext* c) {
    const SyncAckState& a = c->ack;
    const SyncSubscriptionList* subs = c->db != nullptr ? c->db->subscriptions : nullptr;
    const char* site = a.site_user != nullptr ? a.site_user : "";
    for (uint32_t k = 0; subs != nullptr && k < subs->count; ++k) {
        const SyncSubscription& s = subs->records[k];
        // Records of other sites, and those without a site name, have no say in the decision. Site
        // names are compared without regard to case.
        if (s.site_name == nullptr || ut_stricmp(s.site_name, site) != 0) continue;
        char name[SYNC_NAME_CAPACITY] = "";
        // The name serves only the messages, so a failed lookup leaves it empty and the checks go
        // on.
        if (GetPublicationName(c->db, s.publication_id, name, sizeof name) != 1) name[0] = '\0';
        // A log-sent offset other than the progress is an upload the server
        // has not confirmed; one behind it as much as one ahead.
        if (s.log_sent != s.progress) {
            ToolPrintMessage(c->error_callback, SYNC_MSG_DLFILE_UNCONFIRMED, static_cast<const char*>(name));
            return 0;
        }
        ut_dt_stamp uploaded{};
        ut_dt_stamp_from_record(&s.last_upload_time, &uploaded);
        // Only a later upload refuses the file; one at the same instant as the file's upload time
        // passes. With the file at minute 990, an upload at minute 1000 is refused.
        if (compare(uploaded, a.record.upload_time) > 0) {
            char when[40], created[40];
            stamp_text(uploaded, when, sizeof when);
            stamp_text(a.record.upload_time, created, sizeof created);
            ToolPrintMessage(c->error_callback, SYNC_MSG_DLFILE_LATER_UPLOAD, static_cast<const char*>(name),
                             static_cast<const char*>(when), static_cast<const char*>(created));
            ToolPrintMessage(c->error_callback, SYNC_MSG_DLFILE_LATER_UPLOAD_END);
            return 0;
        }
    }
    return 1;
}

// Checks the records' times first, then the uploads, then asks the hook, and reports a generation
// difference last. The file's header and the base time must already be in the record. A return of
// 0 means apply.
int ValidateDownloadFile(SyncContext* c) {
    const SyncAckState& a = c->ack;
    const SyncAckRecord& file = a.record;
    const ToolMessageCallback error = c->error_callback;
    const char* differing = nullptr;
    uint32_t file_number = 0, db_number = 0;
    for (uint32_t i = 0; i < a.publication_count; ++i) {
        const SyncAckPublication& p = a.publications[i];
        const char* name = p.name != nullptr ? p.name : "";
        const SyncSubscription* s = c->db != nullptr ? SyncSubscriptionOf(c->db, p.id, a.site_user) : nullptr;
        if (s == nullptr) {
            ToolPrintMessage(error, SYNC_MSG_DLFILE_NO_RECORD, name);
            return 1;
        }
        ut_dt_stamp last{};
        ut_dt_stamp_from_record(&s->last_download_time, &last);
        char last_text[40], file_text[40];
        stamp_text(last, last_text, sizeof last_text);
        // Together with the test below this demands base <= last <= next, both ends included. For
        // a file covering minutes 100 to 200, a record at 100, 150 or 200 passes, one at 201 is
        // refused as later, and one at 99 is refused because the file would leave a gap.
        if (compare(last, file.next_last_download) > 0) {
            stamp_text(file.next_last_download, file_text, sizeof file_text);
            ToolPrintMessage(error, SYNC_MSG_DLFILE_LATER_DOWNLOAD, name, static_cast<const char*>(last_text),
                             static_cast<const char*>(file_text));
            ToolPrintMessage(error, SYNC_MSG_DLFILE_LATER_DOWNLOAD_APPLIED);
            ToolPrintMessage(error, SYNC_MSG_DLFILE_LATER_DOWNLOAD_NAME, name);
            return 1;
        }
        if (compare(last, file.base_last_download) < 0) {
            stamp_text(file.base_last_download, file_text, sizeof file_text);
            ToolPrintMessage(error, SYNC_MSG_DLFILE_NOT_COVERED);
            ToolPrintMessage(error, SYNC_MSG_DLFILE_NOT_COVERED_FILE, static_cast<const char*>(file_text));
            ToolPrintMessage(error, SYNC_MSG_DLFILE_NOT_COVERED_RECORD, name, static_cast<const char*>(last_text));
            ToolPrintMessage(error, SYNC_MSG_DLFILE_NOT_COVERED_END);
            return 1;
        }
        // A list shorter than the synchronisation's gives the rest no number.
        const uint32_t number = i < generation_count(a) ? file.generation_numbers[i] : 0;
        // A difference is only remembered here, because the hook may waive the check. Each further
        // difference overwrites the previous one, so the message names the last. A file that sets
        // generation numbers is not compared at all.
        if (file.sets_generation_numbers == 0 && s->generation_number != number) {
            differing = name;
            file_number = number;
            db_number = s->generation_number;
        }
    }
    if (CheckDownloadFileUploads(c) != 1) return 1;
    // Without hooks these defaults hold: the file may be applied and the generation numbers must
    // match.
    int apply = 1, check_generation = 1;
    if (c->hooks != nullptr) {
        SyncDownloadFileInfo info{};
        ut_dt_stamp_to_record(&file.base_last_download, &info.last_download_time);
        ut_dt_stamp_to_record(&file.next_last_download, &info.next_last_download_time);
        ut_dt_stamp_to_record(&file.upload_time, &info.creation_time);
        // The text and the number array are lent to the hook, while the record keeps ownership.
        info.user_data = file.file_user_data != nullptr ? file.file_user_data : "";
        info.sets_generation_number = file.sets_generation_numbers != 0 ? 1 : 0;
        info.generation_numbers = file.generation_numbers;
        info.generation_count = generation_count(a);
        // Any result other than 1 refuses the file without a message from this function; a hook
        // that clears apply instead gets the refusal message below.
        if (c->hooks->validateDownloadFile(&info, &apply, &check_generation) != 1) return 1;
    }
    if (!apply) {
        ToolPrintMessage(error, SYNC_MSG_DLFILE_HOOK_REFUSED);
        return 1;
    }
    // The remembered difference counts only if the hook left the generation check on.
    if (!check_generation || differing == nullptr) return 0;
    ToolPrintMessage(error, SYNC_MSG_DLFILE_GENERATION_DIFFERS, file_number, differing, db_number);
    return 1;
}
