// The conversion of the catalogue's texts of a remote user's row: log
// offsets, numbers and names, and the send schedule computed from the row
// (agent_remote_statements.h, agent_remote_rows.h). No SQL here: the
// fuzz programs take these alone.
#include "vostras/remote/agent_remote_rows.h"

#include <cstring>

#include "vostras/remote/agent_remote_statements.h"
#include "vostras/tool_text.h"

// A value counts as NULL by its flag or by a missing data pointer, and the readers below ask this
// before they touch the bytes. A zero length with a data pointer is an empty text, not NULL.
bool AgentIsNull(const AgentColumnValue& v) { return v.is_null != 0 || v.data == nullptr; }

// A number of a text column: its leading (signed) decimal digits; 0 for
// NULL, none, or beyond 64 bits.
int64_t AgentNumberOf(const AgentColumnValue& v, bool* known) {
    // `known` tells only NULL from not NULL: a text without digits gives 0 with `known` true.
    if (known != nullptr) *known = !AgentIsNull(v);
    if (AgentIsNull(v)) return 0;
    size_t i = 0;
    while (i < v.length && v.data[i] == ' ') ++i;
    const bool minus = i < v.length && v.data[i] == '-';
    if (i < v.length && (v.data[i] == '-' || v.data[i] == '+')) ++i;
    // The digits are read unsigned and the sign is put back afterwards: " -42x" gives minus and
    // 42, so -42.
    const uint64_t m = AgentOffsetOfText(v.data + i, v.length - i, false);
    // Checked before the cast and the negation, so neither can overflow. The lowest 64-bit number,
    // whose magnitude is one above INT64_MAX, therefore also reads as 0.
    if (m > static_cast<uint64_t>(INT64_MAX)) return 0;
    return minus ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
}

int32_t AgentInt32Of(const AgentColumnValue& v) {
    const int64_t n = AgentNumberOf(v);
    // A number out of range becomes 0 and is not clamped: 2147483648 gives 0, not INT32_MAX.
    return n < INT32_MIN || n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

// The column's text cut to the buffer, trailing blanks removed.
void AgentTextOf(const AgentColumnValue& v, char* buffer, size_t size) {
    if (size == 0) return;
    // NULL counts as length 0, which also keeps memcpy from being given a null pointer.
    size_t n = AgentIsNull(v) ? 0 : v.length;
    if (n > size - 1) n = size - 1;
    if (n != 0) memcpy(buffer, v.data, n);
    buffer[n] = '\0';
    TrimTrailingBlanks(buffer);
}

bool AgentIsYes(const AgentColumnValue& v) { return !AgentIsNull(v) && v.length >= 1 && v.data[0] == 'Y'; }

uint64_t AgentOffsetOfText(const uint8_t* data, size_t length, bool null_value) {
    // The flag decides first. Missing data without the flag gives 0, a valid offset, so callers
    // pass AgentIsNull to have both kinds read as AGENT_NO_OFFSET.
    if (null_value || data == nullptr) return null_value ? AGENT_NO_OFFSET : 0;
    size_t i = 0;
    while (i < length && (data[i] == ' ' || data[i] == '\t')) ++i;
    // Leading zeros say nothing of the size.
    while (i + 1 < length && data[i] == '0' && data[i + 1] >= '0' && data[i + 1] <= '9') ++i;
    // Twenty digits hold every 64-bit number; one more never fits.
    char digits[22];
    size_t n = 0;
    while (i < length && n < sizeof digits - 1 && data[i] >= '0' && data[i] <= '9') digits[n++] = static_cast<char>(data[i++]);
    digits[n] = '\0';
    return ParseUInt64(digits);
}

// A frequency other than 'A', 'P' or 'D' leaves all three results 0, unless the last test raises
// due and window.
AgentSendSchedule ComputeSendSchedule(const AgentScheduleInput& in) {
    AgentSendSchedule s;
    if (in.frequency == 'A') {
        s = {1, 1, 1};
    } else if (in.frequency == 'P') {
        const int64_t p = in.has_send_time ? in.send_time : 0;
        s.interval = static_cast<int32_t>(p / 2);
        const bool has_g = in.has_receipt_gap, has_s = in.has_since_sent;
        // When the last send came more than a period after the last receipt, the wait grows to
        // that gap. With a period of 3600 and a gap of 7200, 5000 seconds since the send is not
        // due, and 7200 is.
        if (has_g && in.receipt_gap > p) {
            s.due = has_s && in.since_sent < in.receipt_gap ? 0 : 1;
        } else if (has_s) {
            int64_t threshold = p;
            // Nothing ever came back: the sends thin out, up to one a day.
            if (!has_g && in.send_count > 10) {
                // Each send beyond the tenth adds 90 minutes: 14 sends give 4 * 5400 = 21600
                // seconds, and from 26 on it stays at 16 * 5400 = 86400. A longer period of the
                // user's own wins.
                const int64_t steps = in.send_count - 10 < 16 ? in.send_count - 10 : 16;
                if (steps * 5400 > p) threshold = steps * 5400;
            }
            s.due = in.since_sent >= threshold ? 1 : 0;
        } else {
            s.due = 1;
        }
        // Measured against the plain period, without the longer waits above, so the window can be
        // open while due is still 0.
        s.window = !has_s || in.since_sent >= p ? 1 : 0;
    } else if (in.frequency == 'D') {
        const int64_t t = in.has_send_time ? in.send_time : 0;
        const int64_t a = in.has_sent_today ? in.sent_today : 0;
        const int64_t c = in.has_now_today ? in.now_today : 0;
        s.interval = 43200;
        s.due = !in.has_since_sent || in.since_sent >= 86400 ? 1 : 0;
        if (!in.has_days_since_sent) {
            s.window = 1;
        } else if (in.days_since_sent > 0 && (a < t || in.days_since_sent > 1)) {
            // Open for the hour from the send time on, across midnight too: time 23:30 (84600) and
            // now 00:15 (900) give 900 - 84600 + 86400 = 2700, below 3600. The second addition
            // keeps the remainder from being negative.
            s.window = ((c - t + 86400) % 86400 + 86400) % 86400 < 3600 ? 1 : 0;
        } else {
            // Otherwise the window opens once the send time has passed, provided the last send
            // came earlier in the day than it.
            s.window = a < t && t < c ? 1 : 0;
        }
    }
    // Stands after the branches because it overrides them for any frequency; the interval is left
    // as computed.
    if (in.log_sent_behind || in.sent_in_future) s.due = s.window = 1;
    return s;
}

void AgentRemoteUserOfRow(const AgentColumnValue* columns, int count, AgentRemoteUser* out) {
    AgentColumnValue col[AGENT_REMOTE_USER_COLUMNS];
    for (int i = 0; i < AGENT_REMOTE_USER_COLUMNS; ++i) {
        // Short rows are filled up with NULL columns, so the fixed indexes below can be used
        // whatever `count` is.
        col[i] = i < count && columns != nullptr ? columns[i] : AgentColumnValue{};
        if (i >= count || columns == nullptr) col[i].is_null = 1;
    }
    auto offset = [&](int i) { return AgentOffsetOfText(col[i].data, col[i].length, AgentIsNull(col[i])); };
    *out = AgentRemoteUser{};
    out->user_id = AgentInt32Of(col[0]);
    AgentTextOf(col[1], out->user_name, sizeof out->user_name);
    out->consolidate = AgentIsYes(col[2]) ? 1 : 0;
    AgentTextOf(col[3], out->type_name, sizeof out->type_name);
    AgentTextOf(col[4], out->address, sizeof out->address);
    out->send_count = AgentInt32Of(col[5]);
    out->resend_count = AgentInt32Of(col[6]);
    out->log_sent = offset(7);
    out->confirm_sent = offset(8);
    out->rereceive_count = AgentInt32Of(col[9]);
    out->log_received = offset(10);
    out->confirm_received = offset(11);
    AgentScheduleInput in;
    // A NULL or empty frequency becomes 0, which matches no branch of the schedule.
    in.frequency = AgentIsNull(col[12]) || col[12].length == 0 ? 0 : static_cast<char>(col[12].data[0]);
    in.send_time = AgentNumberOf(col[13], &in.has_send_time);
    in.sent_today = AgentNumberOf(col[14], &in.has_sent_today);
    in.now_today = AgentNumberOf(col[15], &in.has_now_today);
    in.receipt_gap = AgentNumberOf(col[16], &in.has_receipt_gap);
    in.since_sent = AgentNumberOf(col[17], &in.has_since_sent);
    in.days_since_sent = AgentNumberOf(col[18], &in.has_days_since_sent);
    // Taken from the record, so send_count must have been read from its column before this.
    in.send_count = out->send_count;
    in.log_sent_behind = AgentIsYes(col[19]);
    in.sent_in_future = AgentIsYes(col[20]);
    const AgentSendSchedule s = ComputeSendSchedule(in);
    out->interval = s.interval;
    out->due = s.due;
    out->window = s.window;
}

