// DBSynchronizeLog: one run of the synchronisation client in the caller's
// thread. The caller's block is brought to the current layout, the command
// line echoed and the banner printed; the status record and the driver
// context live in this frame for the run, and the driver's exit code is the
// result.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/unix/ut_time.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

const char kSyncVersionText[] = "9.0.2.3648";

namespace {

SyncDriverFunction g_driver = nullptr;

constexpr int32_t kPresetResult = TOOL_FAILED;
constexpr uint32_t kExitCodeMask = 0xFFFF;

// The size of the caller's output log as the run begins: its tail from
// there on is what the run may send. 0 when it is no file that can be read;
// opened without waiting, so a pipe by that name cannot hold the run.
uint64_t output_log_start(const SyncParms* p) {
    if (p->version <= 7999 || p->output_log_file == nullptr) return 0;
    const int fd = open(p->output_log_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular ? static_cast<uint64_t>(st.st_size) : 0;
}

bool echo_wanted(const SyncParms* p) {
    return (p->version > 7009 && (p->scan_flags & SYNC_SCAN_VERBOSE) != 0) ||
           (p->version > 8019 && (p->verbose_flags & SYNC_VERBOSE_OPTIONS) != 0);
}

void print_banner(ToolMessageCallback callback) {
    ToolSetLastMessageId(SYNC_MSG_BANNER);
    char banner[TOOL_BANNER_SIZE];
    BuildToolBanner(ToolMessages(), SYNC_MSG_TITLE, kSyncVersionText, banner);
    ToolPrintf(callback, "%1!s!", banner);
    ToolSetLastMessageId(SYNC_MSG_BLANK_LINE);
    ToolPrintf(callback, "");
    ToolPrintNoticeLines(callback);
    ToolSetLastMessageId(SYNC_MSG_BLANK_LINE);
    ToolPrintf(callback, "");
}

}  // namespace

int SyncDefaultSleep(uint32_t milliseconds) {
    ut_sleep_ms(milliseconds);
    return 1;
}

void SetSyncDriverForTests(SyncDriverFunction driver) { g_driver = driver; }

int DBSynchronizeLog(SyncParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    if (block->sleep_callback == nullptr) block->sleep_callback = SyncDefaultSleep;
    ToolPrintMessage(block->message_callback, SYNC_MSG_STARTING);
    if (ToolVersionGate(block->version, block->error_callback) != TOOL_OK) return TOOL_FAILED;
    // Measured once the version is known to be ours: a refused block's
    // later fields are not read.
    const uint64_t log_start = output_log_start(block);

    SyncParms* parms = UpgradeSyncParms(block);
    if (echo_wanted(parms)) {
        char line[SYNC_ECHO_LINE_SIZE];
        EchoSyncCommandLine(parms, line);
    }
    print_banner(parms->message_callback);

    int32_t cancel = 0;
    int32_t wake = 0;
    SyncStatusRecord status{};
    status.start = 0;
    status.cancel = &cancel;
    status.sleep_callback = parms->sleep_callback;
    status.title = parms->title;
    status.progress_message_callback = parms->progress_message_callback;
    status.progress_callback = parms->progress_callback;
    status.status_callback = parms->status_callback;
    status.event_callback = parms->event_callback;
    if (parms->event_callback != nullptr) {
        int32_t none = 0;
        parms->event_callback(SYNC_EVENT_START, &none, sizeof none);
    }

    SyncSleepAdapter sleeper{&cancel, &wake, parms->sleep_callback};
    SyncDriverContext context{};
    context.block = parms;
    context.status = &status;
    context.sleeper = &sleeper;
    context.cancel = &cancel;
    context.result = kPresetResult;
    context.output_log_start = log_start;
    (g_driver != nullptr ? g_driver : RunSynchronization)(&context);

    if (cancel != 0) ToolPrintMessage(parms->message_callback, TOOL_MSG_STOPPED_BY_CALLER);
    ReleaseSyncParms(parms, block);
    return static_cast<int>(static_cast<uint32_t>(context.result) & kExitCodeMask);
}

int DBSyncronizeLog(SyncParms* block) { return DBSynchronizeLog(block); }
