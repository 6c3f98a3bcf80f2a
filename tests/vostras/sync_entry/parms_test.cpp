// The parameter block as the driver receives it from a caller's block of
// every boundary version: which fields came from the caller, which took
// their defaults, how the flag bytes were mixed, the old publications as
// list nodes - and that nothing past what the version carries is read (the
// caller's block is exactly that long) or written.
#include <cstddef>
#include <memory>

#include "tests/vostras/sync_entry/sync_rig.h"

namespace sync_test {
namespace {

// Gives the offset just past a field, which is the length of a block whose last carried field is
// this one. The null pointer is not followed, since the operand of sizeof is not evaluated.
#define END_OF(field) (offsetof(SyncParms, field) + sizeof(static_cast<SyncParms*>(nullptr)->field))

// Each field with the last version whose blocks take its default (0: none),
// and that default. Flag bytes mixed from the caller's bits are checked by
// the table of cases instead.
struct Field {
    const char* name;
    size_t offset;
    size_t size;
    // Being long enough is not sufficient for a field to be honoured. A 7005 block already holds
    // reserved_3, but with 7009 here the driver must see 0, not the caller's 32; from 7010 on it
    // must see the 32.
    uint16_t default_through;
    // Held as a plain 64-bit number, as read_field returns it, so a null pointer is written as 0.
    uint64_t default_value;
    // Makes the field loop skip this entry; its expected byte stands in Case.
    bool mixed = false;
};

// That default is no constant: it is the warning_callback of the same block. The table holds this
// marker, and the test puts the callback's address in its place before comparing.
constexpr uint64_t kWarningSentinel = ~0ull;  // stream_error_callback's default

// The field's name is kept as text so that a failed comparison can say which field it was.
#define F(field, through, value) {#field, offsetof(SyncParms, field), sizeof(SyncParms::field), through, value}
#define MIXED(field) {#field, offsetof(SyncParms, field), sizeof(SyncParms::field), 0, 0, true}
// The version row has no default, so the driver must still find the caller's number, such as 7001,
// in a block that otherwise has the current layout. A new field of SyncParms needs a row here, or
// nothing in the loop compares it.
const Field kFields[] = {
    F(version, 0, 0),
    F(connect_string, 0, 0),
    F(publication, 0, 0),
    F(offline_dir, 0, 0),
    F(extended_options, 0, 0),
    F(unsupported_option, 0, 0),
    F(scan_range, 0, 0),
    F(upload_file, 0, 0),
    F(reserved_1, 0, 0),
    F(error_callback, 0, 0),
    F(message_callback, 0, 0),
    F(warning_callback, 0, 0),
    F(scan_debug_size, 0, 0),
    F(download_batch_rows, 0, 0),
    F(scan_flags, 0, 0),
    F(connection_flags, 0, 0),
    F(status_callback, 0, 0),
    F(title, 0, 0),
    F(sleep_callback, 0, 0),
    F(progress_message_callback, 7009, 0),
    F(progress_callback, 7009, 0),
    F(old_arguments, 7009, 0),
    F(reserved_2, 7009, 0),
    F(user_flags, 7009, 0),
    MIXED(mask_flags),
    F(status_code, 7009, 2703),
    F(server_password, 7009, 0),
    F(new_server_password, 7009, 0),
    F(verify_password, 7009, 0),
    F(publication_count, 7009, 0),
    F(publications, 7009, 0),
    F(reserved_3, 7009, 0),
    F(scan_extra, 7019, 0),
    F(polling_period, 7999, 60),
    MIXED(wait_flags),
    F(encryption_key, 7999, 0),
    F(publication_list, 7999, 0),
    F(output_log_file, 7999, 0),
    F(reserved_4, 7999, 0),
    MIXED(verbose_flags),
    F(upload_row_estimate, 8019, 10003),
    F(event_callback, 8020, 0),
    F(stream_error_callback, 8029, kWarningSentinel),
    F(arguments, 8029, 0),
    MIXED(mode_flags),
    F(apply_download_file, 8999, 0),
    F(create_download_file, 8999, 0),
    F(auth_parameters, 8999, 0),
    F(download_file_text, 8999, 0),
    F(reserved_5, 9009, 0),
    MIXED(download_flags),
    F(download_read_size, 9009, 0),
    F(download_stream_parm, 9009, 0),
    F(upload_byte_limit, 9019, 0),
    F(scan_extra_2, 9021, 0),
};
#undef F
#undef MIXED

// Brings fields of different widths to one comparable number: the bytes land in the low end of a
// zeroed 64-bit value. A field may therefore be at most 8 bytes wide. Pointers are compared as
// addresses, not by the text they point at.
uint64_t read_field(const void* block, const Field& f) {
    uint64_t v = 0;
    memcpy(&v, static_cast<const char*>(block) + f.offset, f.size);  // little-endian host
    return v;
}

// Every field a value of its own; the texts point at their names.
char* const kOld[] = {const_cast<char*>("prog"), const_cast<char*>("-x"), nullptr};
char* const kNew[] = {const_cast<char*>("prog"), const_cast<char*>("-y"), nullptr};
// At namespace scope because filled returns a block that holds its address, which must outlive
// that call.
SyncPublicationNode g_caller_node{nullptr, "caller", nullptr, 0};

// Leaves publication, publications and publication_count zero. With no old publications to turn
// into nodes, publication_list must reach the driver as the same pointer, which the field loop can
// compare directly. Tests about nodes set these fields themselves.
SyncParms filled(uint16_t version, bool verbose) {
    SyncParms b;
    memset(&b, 0, sizeof b);
    b.version = version;
    b.connect_string = "connect_string";
    b.offline_dir = "offline_dir";
    b.extended_options = "extended_options";
    b.unsupported_option = "unsupported_option";
    b.scan_range = "scan_range";
    b.upload_file = "upload_file";
    b.reserved_1 = 9;
    b.error_callback = on_error;
    b.message_callback = on_message;
    b.warning_callback = on_warning;
    b.scan_debug_size = 13;
    b.download_batch_rows = 14;
    // The one value here that depends on the verbose argument. For older blocks the expected
    // wait_flags and verbose_flags take bits from it.
    b.scan_flags = static_cast<uint8_t>(0x7C | (verbose ? SYNC_SCAN_VERBOSE : 0));
    b.connection_flags = 0x1B;
    b.status_callback = on_status;
    b.title = "title";
    b.sleep_callback = on_sleep;
    b.progress_message_callback = on_progress_text;
    b.progress_callback = on_progress;
    b.old_arguments = kOld;
    b.reserved_2 = 23;
    b.user_flags = 0xFA;
    // This and the other mixed bytes differ from what the older versions must yield, so a byte
    // passed through too early shows up: 0x09 here against 0x0E for 7005.
    b.mask_flags = 0x09;
    b.status_code = 26;
    b.server_password = "server_password";
    b.new_server_password = "new_server_password";
    b.verify_password = "verify_password";
    b.reserved_3 = 32;
    b.scan_extra = 33;
    b.polling_period = 34;
    b.wait_flags = 0xA5;
    b.encryption_key = "encryption_key";
    b.publication_list = &g_caller_node;
    b.output_log_file = "no_such_output_log";
    b.reserved_4 = "reserved_4";
    b.verbose_flags = 0xE1;
    b.upload_row_estimate = 41;
    b.event_callback = on_event;
    b.stream_error_callback = on_stream_error;
    b.arguments = kNew;
    b.mode_flags = 0xF9;
    b.apply_download_file = "apply_download_file";
    b.create_download_file = "create_download_file";
    b.auth_parameters = "auth_parameters";
    b.download_file_text = "download_file_text";
    b.reserved_5 = 50;
    b.download_flags = 0xFF;
    b.download_read_size = 52;
    b.download_stream_parm = 53;
    b.upload_byte_limit = 54;
    b.scan_extra_2 = 55;
    return b;
}

// A version's block, with the caller's fields and the mixed flag bytes the
// driver must see (the caller's verbose bit set).
struct Case {
    uint16_t version;
    // May reach past the fields that the version has honoured: 8022 is long enough for arguments,
    // yet the driver must get null there until 8030.
    size_t carried;  // the bytes the version's block is long
    // Worked from the bytes in filled. For 7021, wait_flags keeps 0x80 of the caller's 0xA5 and
    // gains 0x1E from the verbose bit, giving 0x9E; from 8000 on, 0xA5 passes whole. For 8031,
    // mode_flags keeps 0xF0 of 0xF9 and gains 0x04, giving 0xF4.
    uint8_t mask_flags, wait_flags, verbose_flags, mode_flags, download_flags;
};

// The download_flags column does not simply grow: bit 0x04 is dropped at 9010, kept from 9011 to
// 9019, dropped again at 9020 and kept from 9021.
const Case kCases[] = {
    {7001, END_OF(sleep_callback), 0x06, 0x1E, 0x1F, 0x04, 0x00},
    {7005, END_OF(reserved_3), 0x0E, 0x1E, 0x1F, 0x04, 0x00},
    {7009, END_OF(reserved_3), 0x0E, 0x1E, 0x1F, 0x04, 0x00},
    {7010, END_OF(reserved_3), 0x09, 0x1E, 0x1F, 0x04, 0x00},
    {7019, END_OF(scan_extra), 0x09, 0x1E, 0x1F, 0x04, 0x00},
    {7020, END_OF(scan_extra), 0x09, 0x1E, 0x1F, 0x04, 0x00},
    {7021, END_OF(reserved_4), 0x09, 0x9E, 0x1F, 0x04, 0x00},
    {7999, END_OF(reserved_4), 0x09, 0x9E, 0x1F, 0x04, 0x00},
    {8000, END_OF(reserved_4), 0x09, 0xA5, 0x1F, 0x04, 0x00},
    {8001, END_OF(upload_row_estimate), 0x09, 0xA5, 0xDF, 0x04, 0x00},
    {8019, END_OF(upload_row_estimate), 0x09, 0xA5, 0xDF, 0x04, 0x00},
    {8020, END_OF(upload_row_estimate), 0x09, 0xA5, 0xE1, 0x04, 0x00},
    {8021, END_OF(event_callback), 0x09, 0xA5, 0xE1, 0x04, 0x00},
    {8022, END_OF(arguments), 0x09, 0xA5, 0xE1, 0x04, 0x00},
    {8029, END_OF(arguments), 0x09, 0xA5, 0xE1, 0x04, 0x00},
    {8030, END_OF(arguments), 0x09, 0xA5, 0xE1, 0x04, 0x00},
    {8031, END_OF(download_file_text), 0x09, 0xA5, 0xE1, 0xF4, 0x00},
    {8999, END_OF(download_file_text), 0x09, 0xA5, 0xE1, 0xF4, 0x00},
    {9000, END_OF(download_file_text), 0x09, 0xA5, 0xE1, 0xF9, 0x00},
    {9001, END_OF(download_stream_parm), 0x09, 0xA5, 0xE1, 0xF9, 0xF8},
    {9009, END_OF(download_stream_parm), 0x09, 0xA5, 0xE1, 0xF9, 0xF8},
    {9010, END_OF(download_stream_parm), 0x09, 0xA5, 0xE1, 0xF9, 0xFB},
    {9011, END_OF(download_stream_parm), 0x09, 0xA5, 0xE1, 0xF9, 0xFF},
    {9012, END_OF(upload_byte_limit), 0x09, 0xA5, 0xE1, 0xF9, 0xFF},
    {9019, END_OF(upload_byte_limit), 0x09, 0xA5, 0xE1, 0xF9, 0xFF},
    {9020, END_OF(upload_byte_limit), 0x09, 0xA5, 0xE1, 0xF9, 0xFB},
    {9021, END_OF(upload_byte_limit), 0x09, 0xA5, 0xE1, 0xF9, 0xFF},
    {9022, sizeof(SyncParms), 0x09, 0xA5, 0xE1, 0xF9, 0xFF},
};

using SyncUpgrade = SyncEntryTest;

// The caller's block lies in a heap block of exactly the bytes its version
// carries, so a read past them is caught.
TEST_F(SyncUpgrade, EveryBoundaryVersionReachesTheDriverInTheCurrentLayout) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.version);
        // Checked first, because the heap block below is cut to this length and a disagreement
        // would make the later results meaningless.
        ASSERT_EQ(SyncParmsCarriedSize(c.version), c.carried);
        const SyncParms full = filled(c.version, true);
        std::unique_ptr<char[]> caller(new char[c.carried]);
        memcpy(caller.get(), &full, c.carried);
        // Clears what the previous version's run recorded, so that a driver not called this time
        // cannot pass on old data.
        driver() = DriverRecord{};
        driver().code = 0;
        ASSERT_EQ(DBSynchronizeLog(reinterpret_cast<SyncParms*>(caller.get())), 0);
        ASSERT_TRUE(driver().called);
        // A 9022 block is handed on by address; an older one must arrive as a different block.
        EXPECT_EQ(driver().block_address == reinterpret_cast<SyncParms*>(caller.get()), c.version == 9022);
        EXPECT_EQ(memcmp(caller.get(), &full, c.carried), 0) << "the caller's block was written";

        const SyncParms& got = driver().block;
        for (const Field& f : kFields) {
            if (f.mixed) continue;
            SCOPED_TRACE(f.name);
            const bool from_caller = f.offset + f.size <= c.carried && c.version > f.default_through;
            // The expected value comes from the full block, not the cut one, so the test itself
            // reads nothing past the carried bytes.
            uint64_t want = from_caller ? read_field(&full, f) : f.default_value;
            // For 8022, for example, stream_error_callback must come out as on_warning, although
            // the caller set on_stream_error.
            if (!from_caller && want == kWarningSentinel) want = reinterpret_cast<uintptr_t>(full.warning_callback);
            EXPECT_EQ(read_field(&got, f), want);
        }
        EXPECT_EQ(got.mask_flags, c.mask_flags);
        EXPECT_EQ(got.wait_flags, c.wait_flags);
        EXPECT_EQ(got.verbose_flags, c.verbose_flags);
        EXPECT_EQ(got.mode_flags, c.mode_flags);
        EXPECT_EQ(got.download_flags, c.download_flags);
        EXPECT_TRUE(driver().status_matches_block);
        EXPECT_TRUE(driver().sleeper_matches);
        EXPECT_EQ(driver().preset, TOOL_FAILED);
    }
}

// Without the caller's verbose bit, the flags it would set stay clear.
TEST_F(SyncUpgrade, QuietOldBlocksGetNoVerboseBits) {
    for (const uint16_t version : {7005, 7021, 8001}) {
        SCOPED_TRACE(version);
        SyncParms b = filled(version, false);
        ASSERT_EQ(DBSynchronizeLog(&b), 0);
        // With the verbose bit these would be 0x1E, 0x9E and 0xA5. Without it the 0x1E part goes,
        // while the caller's own 0x80 stays for 7021.
        EXPECT_EQ(driver().block.wait_flags, version < 7021 ? 0x00 : version < 8000 ? 0x80 : 0xA5);
        // 0xC0 is the part of the caller's 0xE1 that an 8001 block keeps; the verbose bit would
        // add 0x1F to make 0xDF.
        EXPECT_EQ(driver().block.verbose_flags, version < 8001 ? 0x00 : 0xC0);
    }
}

TEST_F(SyncUpgrade, OldPublicationsBecomeNodesAheadOfTheCallersOwn) {
    // The null sits inside the array, so a count of 4 must yield three nodes and the entries after
    // the gap must still be found.
    const char* const names[] = {"p2", nullptr, "p3", "p4"};
    SyncPublicationNode second{nullptr, "c2", "o2", 0};
    // The caller's two nodes carry different flags, so a node whose flags were overwritten can be
    // told from one left alone.
    SyncPublicationNode first{&second, "c1", nullptr, 0x80};
    struct Row {
        uint16_t version;
        const char* publication;
        uint32_t count;
        std::vector<std::string> nodes;  // in order
    };
    const Row rows[] = {
        // The null entry names nothing.
        {9021, "p1", 4, {"p1", "p2", "p3", "p4", "c1", "c2"}},
        {9021, nullptr, 1, {"p2", "c1", "c2"}},
        {9021, "p1", 0, {"p1", "c1", "c2"}},
        {9021, nullptr, 0, {"c1", "c2"}},
        // Before 8000 the caller had no list.
        {7999, "p1", 4, {"p1", "p2", "p3", "p4"}},
        // Up to 7009 the publications are not read.
        {7009, "p1", 4, {"p1"}},
        // The current block is used as it is.
        {9022, "p1", 4, {"c1", "c2"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version);
        SCOPED_TRACE(r.count);
        SyncParms b = filled(r.version, false);
        b.publication = r.publication;
        b.publication_count = r.count;
        b.publications = names;
        b.publication_list = &first;
        const SyncParms before = b;
        ASSERT_EQ(DBSynchronizeLog(&b), 0);
        std::vector<std::string> got;
        for (size_t i = 0; i < driver().nodes.size(); ++i) {
            const DriverRecord::Node& n = driver().nodes[i];
            got.push_back(n.publication);
            // The caller's c1 and c2 come last, so nodes before the final two were made from old
            // publications. With six nodes, indexes 0 to 3 are made and 4 and 5 are the caller's.
            // Before 8000 the caller's list is ignored, so there the whole list is made. Adding 2
            // to i avoids an unsigned wrap on short lists.
            const bool made = i + 2 < driver().nodes.size() || r.version < 8000;
            if (r.version == 9022) continue;
            EXPECT_EQ(n.flags, made ? SYNC_PUBLICATION_ALLOCATED : (n.publication == "c1" ? 0x80 : 0));
            if (made) {
                EXPECT_FALSE(n.options);
            }
        }
        EXPECT_EQ(got, r.nodes);
        if (r.version != 9022) {
            // Once turned into nodes, the old fields must be empty in the driver's block, or the
            // same publications would be named twice.
            EXPECT_EQ(driver().block.publication, nullptr);
            EXPECT_EQ(driver().block.publications, nullptr);
            EXPECT_EQ(driver().block.publication_count, 0u);
        }
        EXPECT_EQ(memcmp(&b, &before, sizeof b), 0);
        // The made nodes must be linked in front without relinking the caller's chain.
        EXPECT_EQ(first.next, &second);
    }
}

// A count with no array names nothing.
TEST_F(SyncUpgrade, CountWithoutPublicationsMakesNoNodes) {
    // 9021 is the last version whose old publications are converted; a 9022 block would pass
    // through and prove nothing here.
    SyncParms b = filled(9021, false);
    b.publication_count = 3;
    b.publications = nullptr;
    // With the caller's list gone too, and publication left null by filled, a single node in the
    // record would have to come from the missing array.
    b.publication_list = nullptr;
    ASSERT_EQ(DBSynchronizeLog(&b), 0);
    EXPECT_TRUE(driver().nodes.empty());
}

}  // namespace
}  // namespace sync_test
