// The pieces of the agent's entry that need no database (agent_main.h):
// the block read by its version, the command-line echo and the status
// callback. Kept apart from DBDastrel, so the fuzz programs and the tests
// take them from the static library without the rounds behind the entry.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vostras/remote/agent_main.h"
#include "vostras/tool_output.h"

namespace {

// The block versions from which fields are read.
constexpr int16_t kCacheVersion = 6;
// The minutes field is taken from a closed band: versions 8 to 15 give it, while from 16 on
// receive_interval is read instead, so a block gives one or the other.
constexpr int16_t kMinutesFirst = 8, kMinutesLast = 15;
constexpr int16_t kCommitVersion = 9;
constexpr int16_t kSecondsVersion = 16;
constexpr int16_t kRoundLogVersion = 17;
constexpr int16_t kConnectionLogVersion = 6020;
constexpr int16_t kTitleVersion = 7000;
constexpr int16_t kStatusTextVersion = 7010;
constexpr int16_t kScan3Version = 7020;
constexpr int16_t kKeyVersion = 8000;
constexpr int16_t kOutputLogVersion = 8020;
constexpr int16_t kSecondErrorVersion = 8030;

// The whole argument has to match, in either letter case: "-CQ" counts, and what gets masked is
// the argument after it.
bool Masks(const char* argument) {
    return strcasecmp(argument, "-c") == 0 || strcasecmp(argument, "-cq") == 0 || strcasecmp(argument, "-ek") == 0;
}

// Appends up to the room left (the buffer always ends in a NUL).
void Append(char* buffer, size_t size, const char* text) {
    // The buffer must already hold a terminated text, as its length is measured here. With size 8
    // and "abc" inside, used is 3, so at most 4 bytes are added and the NUL lands at index 7 at
    // the latest.
    const size_t used = strlen(buffer);
    if (used + 1 >= size || text == nullptr) return;
    const size_t n = std::min(strlen(text), size - 1 - used);
    memcpy(buffer + used, text, n);
    buffer[used + n] = '\0';
}

}  // namespace

// Copies the caller's block into a record of the current layout. A field that the block's version
// does not reach is not read from it and keeps its initial value or the default given below.
// Pointers are copied as they are, so what they point to must outlive the returned record.
AgentParms ReadAgentParms(AgentParms* block) {
    const int16_t v = block->version;
    // None of the three work flags means all three. The caller's own block is changed, and this
    // has to come before p.flags is copied, so that both hold the same flags.
    if ((block->flags & (AGENT_FLAG_RECEIVE | AGENT_FLAG_SEND | AGENT_FLAG_SCAN_WITHOUT_SEND)) == 0)
        block->flags |= AGENT_FLAG_RECEIVE | AGENT_FLAG_SEND | AGENT_FLAG_SCAN_WITHOUT_SEND;
    AgentParms p{};
    p.version = v;
    p.error_callback = block->error_callback;
    p.message_callback = block->message_callback;
    p.wait_callback = block->wait_callback;
    p.connect_string = block->connect_string;
    p.scan_parm_1 = block->scan_parm_1;
    p.flags = block->flags;
    // Here a flag, not the version, tells whether the caller filled the field.
    p.max_message_length = (p.flags & AGENT_FLAG_MAX_MESSAGE_LENGTH) != 0 ? block->max_message_length
                                                                          : AGENT_DEFAULT_MAX_MESSAGE_LENGTH;
    p.receive_cache_size = v >= kCacheVersion ? block->receive_cache_size : AGENT_DEFAULT_RECEIVE_CACHE;
    if (v >= kMinutesFirst && v <= kMinutesLast) p.receive_interval_minutes = block->receive_interval_minutes;
    if (v >= kCommitVersion) {
        p.reserved_2 = block->reserved_2;
        p.operations_per_commit = block->operations_per_commit;
    }
    p.scan_parm_2 = block->scan_parm_2;
    p.reserved_3 = block->reserved_3;
    if (v >= kSecondsVersion) {
        p.receive_interval = block->receive_interval;
        p.patience = block->patience;
    }
    if (v >= kRoundLogVersion) p.log_callback = block->log_callback;
    if (v >= kConnectionLogVersion) {
        p.offset_format = block->offset_format;
        p.send_interval = block->send_interval;
        p.resend_wait = block->resend_wait;
    }
    p.scan_range = block->scan_range;
    if (v >= kTitleVersion) {
        p.title_callback = block->title_callback;
        p.title = block->title;
    }
    if (v >= kStatusTextVersion) {
        p.status_text_callback = block->status_text_callback;
        p.progress_callback = block->progress_callback;
        p.arguments = block->arguments;
    }
    if (v >= kScan3Version) p.scan_parm_3 = block->scan_parm_3;
    if (v >= kKeyVersion) p.encryption_key = block->encryption_key;
    if (v >= kOutputLogVersion) {
        p.output_log_file = block->output_log_file;
        p.received_log_flags = block->received_log_flags;
        p.received_log_file = block->received_log_file;
    }
    if (v >= kSecondErrorVersion) p.second_error_callback = block->second_error_callback;
    p.mirror_log_dir = block->mirror_log_dir;
    return p;
}

// The list ends at a null pointer, and its first entry is skipped. The text handed to `show` may
// be the local star buffer, which is gone after the call, so `show` must not keep the pointer.
void EchoAgentCommandLine(const char* const* arguments, AgentEchoFunction show, void* data) {
    if (arguments == nullptr || arguments[0] == nullptr) return;
    bool mask = false;
    for (int i = 1; arguments[i] != nullptr; ++i) {
        const char* argument = arguments[i];
        if (mask) {
            // Cut at the buffer: the stars only show the length anyway.
            char stars[AGENT_ECHO_BUFFER_SIZE];
            const size_t n = std::min(strlen(argument), sizeof stars - 1);
            memset(stars, '*', n);
            stars[n] = '\0';
            show(i, stars, data);
        } else {
            show(i, argument, data);
        }
        // A masked value is not itself taken as a switch. For "-c" "-c" "x" the first is shown,
        // the second becomes stars and "x" is shown again.
        mask = !mask && Masks(argument);
    }
}

// The result 1 means go on. A missing callback or a requested stop makes the first four codes do
// nothing and still return 1; the title passes on its callback's result, and the poll returns 0
// for a stop.
int AgentStatus(AgentStatusRecord* record, int code, int64_t first, int64_t second, const char* text) {
    if (record == nullptr) return 1;
    const bool stopped = AgentStopRequested(record);
    switch (code) {
        case AGENT_STATUS_START:
            if (stopped || record->progress_callback == nullptr) return 1;
            // Start and scale stay in the record for the PROGRESS calls that follow. START with
            // 1000 and 3000 gives a scale of 0.05, so PROGRESS at 1500 is 25 percent.
            record->start = first;
            // In floating point: the difference of two 64-bit offsets may
            // not fit in 64 bits.
            record->scale = second > first ? 100.0 / (static_cast<double>(second) - static_cast<double>(first)) : 100.0;
            record->last_percentage = 0;
            record->progress_callback(0, 100);
            return 1;
        case AGENT_STATUS_PROGRESS: {
            if (stopped || record->progress_callback == nullptr) return 1;
            // Kept within 0 to 100 before it becomes an int: an offset
            // before the start or past the end is no percentage.
            double percent = (static_cast<double>(first) - static_cast<double>(record->start)) * record->scale;
            // Written as a negation so that a NaN also becomes 0; the conversion to int below
            // would be undefined for it.
            if (!(percent > 0)) percent = 0;
            if (percent > 100) percent = 100;
            const int32_t value = static_cast<int32_t>(std::trunc(percent));
            // The callback hears of rising whole percentages only: after 25, neither 25.9 nor a
            // step back to 20 calls it.
            if (value > record->last_percentage) {
                record->progress_callback(value, 0);
                record->last_percentage = value;
            }
            return 1;
        }
        case AGENT_STATUS_TEXT:
            if (stopped || record->status_text_callback == nullptr) return 1;
            // The text is passed as an argument, not as the format, so percent signs in it are not
            // read as inserts.
            ToolPrintf(record->status_text_callback, "%1!s!", text != nullptr ? text : "");
            return 1;
        case AGENT_STATUS_TITLE: {
            if (stopped || record->title_callback == nullptr || record->title == nullptr) return 1;
            char* b = record->buffer;
            // Append measures what the buffer holds, so it must start empty. Database "sales",
            // text "Scan " and title "T" give "sales Scan - T"; without a text it is "sales - T".
            // A blank before the dash is the text's own matter, and an overlong line loses its
            // end.
            b[0] = '\0';
            if (record->database_name != nullptr) Append(b, sizeof record->buffer, record->database_name);
            Append(b, sizeof record->buffer, " ");
            if (text != nullptr && text[0] != '\0') Append(b, sizeof record->buffer, text);
            Append(b, sizeof record->buffer, "- ");
            Append(b, sizeof record->buffer, record->title);
            return record->title_callback(b);
        }
        case AGENT_STATUS_POLL:
            // A 0 from the wait callback asks for a stop, which is noted in the shared flag before
            // AgentStopRequested is asked again. Once a stop is requested the callback is no
            // longer run.
            if (!stopped && record->wait_callback != nullptr && record->wait_callback(0) == 0 &&
                record->stop_flag != nullptr)
                *record->stop_flag = 1;
            return AgentStopRequested(record) ? 0 : 1;
        default:
            return 1;
    }
}

