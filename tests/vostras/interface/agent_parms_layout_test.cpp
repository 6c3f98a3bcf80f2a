// The replication agent's block as vostra9.h gives it: its 35 fields in
// order at their natural x86-64 offsets, so the layout callers build
// against stays fixed.
#include <gtest/gtest.h>

#include <cstddef>

#include "vostra9.h"

namespace {

// Sets the compiler's own offsets for AgentParms against numbers written out by hand, then checks
// the size of the whole block and of two narrow fields. A caller built against the header stores
// values at fixed byte positions, so a field that moved would be read from the wrong place. The
// table pins where the fields start, and the size checks settle what those starts leave open.
TEST(AgentParmsLayout, FieldsInOrderAtTheirNaturalOffsets) {
    const struct {
        const char* field;
        size_t offset;
        // Written as a literal, so a change in the header cannot move both sides of the comparison
        // together.
        size_t expected;
    } fields[] = {
        {"version", offsetof(AgentParms, version), 0},
        {"reserved_1", offsetof(AgentParms, reserved_1), 4},
        {"error_callback", offsetof(AgentParms, error_callback), 8},
        {"message_callback", offsetof(AgentParms, message_callback), 16},
        {"wait_callback", offsetof(AgentParms, wait_callback), 24},
        {"connect_string", offsetof(AgentParms, connect_string), 32},
        {"scan_parm_1", offsetof(AgentParms, scan_parm_1), 40},
        {"flags", offsetof(AgentParms, flags), 44},
        {"max_message_length", offsetof(AgentParms, max_message_length), 48},
        {"receive_cache_size", offsetof(AgentParms, receive_cache_size), 52},
        {"receive_interval_minutes", offsetof(AgentParms, receive_interval_minutes), 56},
        {"reserved_2", offsetof(AgentParms, reserved_2), 60},
        {"operations_per_commit", offsetof(AgentParms, operations_per_commit), 64},
        {"scan_parm_2", offsetof(AgentParms, scan_parm_2), 68},
        {"reserved_3", offsetof(AgentParms, reserved_3), 72},
        {"receive_interval", offsetof(AgentParms, receive_interval), 76},
        {"patience", offsetof(AgentParms, patience), 80},
        {"log_callback", offsetof(AgentParms, log_callback), 88},
        {"offset_format", offsetof(AgentParms, offset_format), 96},
        {"reserved_4", offsetof(AgentParms, reserved_4), 100},
        {"send_interval", offsetof(AgentParms, send_interval), 104},
        {"resend_wait", offsetof(AgentParms, resend_wait), 108},
        {"scan_range", offsetof(AgentParms, scan_range), 112},
        {"title_callback", offsetof(AgentParms, title_callback), 120},
        {"title", offsetof(AgentParms, title), 128},
        {"status_text_callback", offsetof(AgentParms, status_text_callback), 136},
        {"progress_callback", offsetof(AgentParms, progress_callback), 144},
        {"arguments", offsetof(AgentParms, arguments), 152},
        {"scan_parm_3", offsetof(AgentParms, scan_parm_3), 160},
        {"encryption_key", offsetof(AgentParms, encryption_key), 168},
        {"output_log_file", offsetof(AgentParms, output_log_file), 176},
        {"received_log_flags", offsetof(AgentParms, received_log_flags), 184},
        {"received_log_file", offsetof(AgentParms, received_log_file), 192},
        {"second_error_callback", offsetof(AgentParms, second_error_callback), 200},
        {"mirror_log_dir", offsetof(AgentParms, mirror_log_dir), 208},
    };
    // EXPECT_EQ carries on after a mismatch, so a field inserted in the middle gives a run of
    // failures, and the first name printed tells where the shift begins.
    for (const auto& f : fields) EXPECT_EQ(f.offset, f.expected) << f.field;
    // The last field starts at 208 and 8 bytes remain up to the end, so a field appended after it
    // shows here although no offset above changes.
    EXPECT_EQ(sizeof(AgentParms), 216u);
    // The offsets cannot show this width: reserved_1 starts at 4 whether version takes 2 bytes or
    // 4.
    EXPECT_EQ(sizeof(AgentParms().version), 2u);
    // Likewise a flags of 2 or of 4 bytes at 44 leaves max_message_length at 48.
    EXPECT_EQ(sizeof(AgentParms().flags), 2u);
}

}  // namespace
