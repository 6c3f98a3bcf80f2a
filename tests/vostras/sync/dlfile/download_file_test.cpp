// The download file's header: written to a real file byte for byte, read
// back field by field (with the verbose lines that show it), and refused
// for each fault a file can have, including lengths that reach past the
// end of the file and a file cut at every byte of its header.
#include <cstring>

#include "tests/vostras/sync/dlfile/dlfile_rig.h"
#include "utils/ut_alloc.h"
#include "utils/ut_dtpicture.h"

namespace dlfile_test {
namespace header {

// Writes a download file's header through the production writer and reads it back through the
// production reader, on real files in the test's folder. One test compares the bytes with a layout
// built by hand, and the others damage or cut a good file and expect a particular message. The
// context is shared by both directions, so a test fills the record, writes, and then lets the read
// helper empty the record before reading. The time of the next download is left as zeros by the
// writer and patched in later at an offset it hands back.
const ut_dt_record kCreated{2026, 0, 0, 0, 2, 3, 4, 5, 6};
// The last microsecond of a day, where kCreated has just 6 microseconds: one fraction fills all
// six digits, the other needs leading zeros.
const ut_dt_record kNext{2026, 11, 0, 0, 31, 23, 59, 59, 999999};

class DownloadFileTest : public DlFileTest {
protected:
    // The header of the context written into a new file, then `download`:
    // the file's bytes; *next_at gets the offset of the next time.
    Bytes make(const std::string& file, const std::string& download, int64_t* next_at) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        // next_at may be null, as the fault tests pass it when they have no time to patch.
        EXPECT_EQ(WriteDownloadFileHeader(fd, &context_, context_.db, next_at), 0);
        EXPECT_EQ(write(fd, download.data(), download.size()), (ssize_t)download.size());
        close(fd);
        return file_bytes(file);
    }
    void prepare_record() {
        parms_.mode_flags = SYNC_MODE_DOWNLOAD_FILE_VARIANT;
        parms_.download_file_text = "user text";
        // Taken from the library's allocator because the ack holds the array and read_back hands
        // that ack to SyncAckFree.
        auto* numbers = static_cast<uint32_t*>(ut_try_alloc(2 * sizeof(uint32_t)));
        numbers[0] = 3;
        numbers[1] = 4;
        context_.ack.record.generation_numbers = numbers;
        ut_dt_stamp_from_record(&kCreated, &context_.ack.record.upload_time);
    }
    // OpenDownloadFile then ReadDownloadFileHeader on the file: the first
    // non-zero result (the descriptor stays open in *fd on success).
    int read_back(const std::string& file, int* fd) {
        // The record still holds what was written. Without freeing and resetting it, a field the
        // reader failed to fill could pass with its old value.
        SyncAckFree(&context_.ack);
        context_.ack.record = SyncAckRecord{};
        parms_.apply_download_file = file.c_str();
        int r = OpenDownloadFile(fd, &context_);
        if (r == 0) {
            r = ReadDownloadFileHeader(*fd, &context_);
            // Closed here on a refused header, so callers close the descriptor only after a result
            // of 0.
            if (r != 0) close(*fd);
        }
        return r;
    }
};

// Gives the text the reader is expected to show for a time. One byte of the buffer is held back,
// and the terminator is put at the length the formatter returns.
std::string stamp_text(const ut_dt_record& r) {
    char text[40];
    const size_t n = ut_dt_format(&r, text, sizeof text - 1, "YYYY-MM-DD HH:NN:SS.Ssssss", nullptr);
    text[n] = '\0';
    return text;
}

TEST_F(DownloadFileTest, HeaderIsWrittenAndReadBack) {
    prepare_record();
    const std::string file = path("download.bin");
    int64_t next_at = -1;
    const Bytes written = make(file, "DOWNLOAD", &next_at);
    const int32_t utf8 = ut_charset_id_by_label("utf8");
    const Bytes schema = stored_schema::block(stored_schema::fixed_set());
    Le want;
    want.u32(0xBA0ADCA5).u16(1).text32("pub1,pub2").u32(2).u32((uint32_t)utf8).u16(6).raw(schema);
    // The expected creation time comes from the record itself, so this must run before read_back
    // resets it.
    want.text16("user text").u32(3).u32(4).u32(context_.ack.record.upload_time.minute);
    // The two zero words are the 8 bytes kept for the next time, directly before the download.
    want.u32(context_.ack.record.upload_time.microseconds).u32(0).u32(0).raw("DOWNLOAD");
    EXPECT_EQ(written, want.b);
    // Spells out the byte order on disk, lowest byte first, independently of the Le helper.
    EXPECT_EQ((Bytes{written.begin(), written.begin() + 4}), (Bytes{0xA5, 0xDC, 0x0A, 0xBA}));
    // Counting back from the end: 8 bytes of "DOWNLOAD", then the 8 bytes of the time.
    ASSERT_EQ(next_at, (int64_t)(want.b.size() - 8 - 8));
    EXPECT_TRUE(shown().empty());

    // The driver's write of the trailer's time into place.
    ut_dt_stamp next{};
    ut_dt_stamp_from_record(&kNext, &next);
    Le time;
    time.u32(next.minute).u32(next.microseconds);
    {
        // Opened without O_TRUNC, so that the pwrite replaces 8 bytes and leaves the rest of the
        // file as it was.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(pwrite(fd, time.b.data(), 8, next_at), 8);
        close(fd);
    }

    // Set only now: the check above wants the write to show nothing, while the read must show each
    // field.
    verbose_word_ = SYNC_VERBOSE_WORD_DOWNLOAD;
    int fd = -1;
    ASSERT_EQ(read_back(file, &fd), 0) << testing::PrintToString(shown());
    const SyncAckRecord& r = context_.ack.record;
    EXPECT_EQ(r.file_version, 1u);
    EXPECT_STREQ(r.file_publications, "pub1,pub2");
    EXPECT_STREQ(r.file_user_data, "user text");
    EXPECT_EQ(r.sets_generation_numbers, 1u);
    ASSERT_NE(r.generation_numbers, nullptr);
    EXPECT_EQ(r.generation_numbers[0], 3u);
    EXPECT_EQ(r.generation_numbers[1], 4u);
    EXPECT_EQ(r.next_last_download.minute, next.minute);
    EXPECT_EQ(r.next_last_download.microseconds, next.microseconds);
    // The descriptor stands at the download.
    char rest[16] = {};
    // Asks for 16 bytes and expects 8, which proves both that the header was consumed exactly and
    // that nothing follows the download. The zeroed buffer ends the string.
    EXPECT_EQ(read(fd, rest, sizeof rest), 8);
    EXPECT_STREQ(rest, "DOWNLOAD");
    close(fd);
    EXPECT_EQ(shown(), (Strings{id_text(11312, {file}), id_text(11286, {"1"}), id_text(13335, {"pub1,pub2", "9"}),
                                id_text(11288, {"2"}), id_text(11313, {"utf8", std::to_string(utf8)}),
                                id_text(11314, {"orders"}), id_text(11314, {"lines"}), id_text(11314, {"notes"}),
                                id_text(11311, {"pub1", "3"}), id_text(11311, {"pub2", "4"}),
                                id_text(11310, {stamp_text(kCreated)}), id_text(11309, {stamp_text(kNext)})}));
}

TEST_F(DownloadFileTest, EveryFaultOfAFileIsRefusedWithItsMessage) {
    prepare_record();
    const Bytes good = make(path("good.bin"), "DL", nullptr);
    // The publication list starts after 4 bytes of magic, 2 of version and 4 of length, and
    // "pub1,pub2" takes 9. That puts the flags at 19, the character set at 23, the precision at 27
    // and the schema at 29.
    const size_t flags_at = 10 + 9, charset_at = flags_at + 4, precision_at = charset_at + 4,
                 schema_at = precision_at + 2;
    const size_t user_at = schema_at + stored_schema::block(stored_schema::fixed_set()).size();
    // memcpy because these offsets are not aligned: the flags word, for one, would sit at 19.
    const auto put32 = [](Bytes* b, size_t at, uint32_t v) { memcpy(b->data() + at, &v, 4); };
    const auto put16 = [](Bytes* b, size_t at, uint16_t v) { memcpy(b->data() + at, &v, 2); };
    const int32_t utf8 = ut_charset_id_by_label("utf8");
    const int32_t other = ut_charset_id_by_label("iso_1");
    // If both labels gave the same id, the character set case would change nothing.
    ASSERT_NE(other, utf8);
    // Each case edits its own copy of the good file, and an empty errors list means the file must
    // be accepted. A length of all ones matters because adding it to offset 10 in 32 bits would
    // wrap to 9, inside the file. "times cut" drops the 2 download bytes and 9 of the 16 time
    // bytes, leaving 7 of the creation time's 8.
    struct Case {
        const char* name;
        std::function<void(Bytes*)> change;
        Strings errors;
    } cases[] = {
        {"whole", [](Bytes*) {}, {}},
        {"magic", [](Bytes* b) { (*b)[0] ^= 1; }, {id_text(11292)}},
        // Nothing after the version of a newer file is read.
        {"version 2", [&](Bytes* b) { put16(b, 4, 2), b->resize(6); }, {id_text(11326, {"2"})}},
        {"list past the end", [&](Bytes* b) { put32(b, 6, (uint32_t)b->size()); }, {id_text(11291)}},
        {"list length of all ones", [&](Bytes* b) { put32(b, 6, 0xFFFFFFFF); }, {id_text(11291)}},
        {"flag bit 0", [&](Bytes* b) { (*b)[flags_at] |= 1; }, {id_text(11328)}},
        {"character set", [&](Bytes* b) { put32(b, charset_at, (uint32_t)other); },
         {id_text(11329, {ut_charset_label_by_id(other), std::to_string(other), "utf8", std::to_string(utf8)})}},
        {"precision", [&](Bytes* b) { put16(b, precision_at, 3); }, {id_text(11330, {"3", "6"})}},
        {"schema", [&](Bytes* b) { put16(b, schema_at, 2); }, {id_text(11331, {"2", "3"})}},
        {"user data past the end", [&](Bytes* b) { put16(b, user_at, 0xFFFF); }, {id_text(11291)}},
        {"times cut", [&](Bytes* b) { b->resize(b->size() - 2 - 9); }, {id_text(11291)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = good;
        c.change(&b);
        const std::string file = path(std::string(c.name) + ".bin");
        write_bytes(file, b);
        int fd = -1;
        EXPECT_EQ(read_back(file, &fd), c.errors.empty() ? 0 : 1);
        // On a refusal read_back has already closed the descriptor.
        if (c.errors.empty()) close(fd);
        EXPECT_EQ(reports(), c.errors);
        // Emptied so that the next case sees only its own messages.
        sync_db_test::messages().clear();
    }
    int fd = -1;
    // The open itself fails here, and fd must keep its -1 rather than receive a descriptor.
    EXPECT_EQ(read_back(path("missing.bin"), &fd), 1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(reports(), (Strings{id_text(11290, {path("missing.bin")})}));
}

TEST_F(DownloadFileTest, AHeaderCutAtAnyByteIsShort) {
    prepare_record();
    // With an empty download the file is the header alone, so each shorter length ends inside it.
    const Bytes good = make(path("good.bin"), "", nullptr);
    // Runs from an empty file to one byte short. Cuts inside the magic must also be reported as
    // short (11291), not as a wrong magic (11292).
    for (size_t keep = 0; keep < good.size(); ++keep) {
        SCOPED_TRACE(keep);
        const std::string file = path("cut.bin");
        write_bytes(file, Bytes(good.begin(), good.begin() + (long)keep));
        int fd = -1;
        EXPECT_EQ(read_back(file, &fd), 1);
        EXPECT_EQ(reports(), (Strings{id_text(11291)}));
        sync_db_test::messages().clear();
    }
}

TEST_F(DownloadFileTest, AFailedWriteIsReported) {
    prepare_record();
    // A read-only descriptor is valid but refuses every write, which makes the failure certain
    // without filling a disk.
    const int fd = ::open(path("ro.bin").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    int64_t next_at = -1;
    EXPECT_EQ(WriteDownloadFileHeader(fd, &context_, context_.db, &next_at), 1);
    // On failure the offset is left untouched, so a caller cannot take it for a place to patch.
    EXPECT_EQ(next_at, -1);
    close(fd);
    EXPECT_EQ(reports(), (Strings{id_text(11289)}));
}

}  // namespace header
}  // namespace dlfile_test
