// The run's status dispatcher: progress bar, progress texts, the one-line
// status and the cancel check, all through the caller's callbacks kept in
// the status record. Once the caller has asked to stop, only the cancel
// check still runs.
#include <cstdint>

#include "vostras/grow_buffer.h"
#include "utils/ut_msg.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/tools_start.h"

namespace {

constexpr int32_t kProgressMaximum = 100;
constexpr double kWholeScale = 100.0;

// Without a progress callback nothing is stored: start, scale and last percent keep their old
// values, which is harmless because progress returns early on the same test.
int progress_start(SyncStatusRecord* r, uint64_t start, uint64_t end) {
    if (r->progress_callback == nullptr) return 1;
    r->start = start;
    r->last_percent = 0;
    // Percent per unit of distance: a range of 200 to 600 gives 100 / 400 = 0.25, so position 300
    // reads as 25. An empty or reversed range takes 100 instead, which avoids dividing by zero.
    r->scale = end > start ? kWholeScale / static_cast<double>(end - start) : kWholeScale;
    r->progress_callback(0, kProgressMaximum);
    return 1;
}

int progress(SyncStatusRecord* r, uint64_t position) {
    // The distance below is unsigned, so a position before the start would wrap to a huge value.
    if (r->progress_callback == nullptr || position < r->start) return 1;
    const double scaled = static_cast<double>(position - r->start) * r->scale;
    // A position past the end gives more than 100; never more than an int holds.
    const int32_t percent = scaled >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(scaled);
    // Calls the callback only when the whole percent has risen, so the bar never moves back and
    // many small steps cost one call.
    if (percent > r->last_percent) {
        r->progress_callback(percent, 0);
        r->last_percent = percent;
    }
    return 1;
}

// With prefix "P", text "scan " and title "T" the line reads "P scan - T - " and the version text.
// No blank is put between text and dash. The callback's answer is passed on.
int status_line(SyncStatusRecord* r, const char* text) {
    if (r->status_callback == nullptr || r->title == nullptr) return 1;
    GrowBuffer line{};
    if (r->prefix != nullptr) {
        line.appendText(r->prefix);
        line.appendChar(' ');
    }
    if (text != nullptr && text[0] != '\0') line.appendText(text);
    line.appendText("- ");
    line.appendText(r->title);
    line.appendText(" - ");
    line.appendText(kSyncVersionText);
    const int answer = r->status_callback(line.data);
    line.release();
    return answer;
}

int cancel_check(SyncStatusRecord* r) {
    // An answer of 0 from the callback sets the shared flag, which nothing here clears again, so
    // one request stops the later reports too. Without a callback the flag alone decides.
    if (r->sleep_callback != nullptr && r->sleep_callback(0) == 0) *r->cancel = 1;
    return *r->cancel != 0 ? 0 : 1;
}

}  // namespace

int SyncReportStatus(SyncStatusRecord* record, int kind, uint64_t value, uint64_t limit, const char* text) {
    // Has to come before the flag test: that test answers 1, which from a cancel check means go
    // on.
    if (kind == SYNC_STATUS_CANCEL_CHECK) return cancel_check(record);
    if (*record->cancel != 0) return 1;
    switch (kind) {
        case SYNC_STATUS_PROGRESS_START:
            return progress_start(record, value, limit);
        case SYNC_STATUS_PROGRESS:
            return progress(record, value);
        case SYNC_STATUS_TEXT:
            if (record->progress_message_callback != nullptr) record->progress_message_callback(text);
            return 1;
        case SYNC_STATUS_LINE:
            return status_line(record, text);
        default:
            return 1;
    }
}

void SyncReportMessage(SyncStatusRecord* record, int32_t message_id) {
    if (record == nullptr) return;
    // The text lives on this stack frame, so it is valid only until the callback returns.
    char text[256];
    ut_msg_format_id(ToolMessages(), message_id, text, sizeof text);
    (void)SyncReportStatus(record, SYNC_STATUS_TEXT, 0, 0, text);
}
