// DBDastrel: set-up, main loop and tear-down of one agent run
// (agent_main.h). The block is read once into a copy by its version
// (agent_main_parts.cpp); the rounds, the hooks and the database layer are
// handed that copy, so a field an older block does not have is never read,
// whatever it holds.
#include "vostras/remote/agent_main.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/remote/agent_database.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/output_log.h"
#include "vostras/remote/receive_round.h"
#include "vostras/remote/remote_option_settings.h"
#include "vostras/remote/send_round.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

const char AGENT_VERSION_TEXT[] = "9.0.2.3648";

namespace {

// The block versions the entry itself looks at.
constexpr int16_t kRejectedVersion = 9023;
// The names tell how each bound is tested: a "Version" one with >=, an "Above" one with >. So a
// block of version 6020 already has the log callback, while 6029 does not yet have the dialogs
// flag and 6030 does.
constexpr int16_t kConnectionLogVersion = 6020;
constexpr int16_t kDialogsAbove = 6029;
constexpr int16_t kEchoAbove = 7009;
constexpr int16_t kSecondErrorVersion = 8030;
constexpr int16_t kFlag2000Above = 15;

// Error callbacks are plain functions without a user record, so the run's
// wrappers find the caller's callbacks and the count here. One run at a
// time per process, as the agent is single-threaded.
ToolMessageCallback g_error_target = nullptr;
ToolMessageCallback g_second_error_target = nullptr;
// Raised by both wrappers and emptied by AgentTakeErrorCount, so it holds the errors since the
// last take, not those of the whole run.
int g_error_count = 0;

// Counts the error even when the caller gave no callback; the answer is then 0.
int CountedError(const char* text) {
    ++g_error_count;
    return g_error_target != nullptr ? g_error_target(text) : 0;
}
int CountedSecondError(const char* text) {
    ++g_error_count;
    return g_second_error_target != nullptr ? g_second_error_target(text) : 0;
}

// The buffer is emptied first, so a lookup that writes nothing leaves an empty text rather than
// stack contents.
void MessageText(int32_t id, char* buffer, size_t size) {
    buffer[0] = '\0';
    ut_msg_get_text(ToolMessages(), id, buffer, size);
}

void StatusMessage(AgentStatusRecord* record, int code, int32_t id) {
    char text[AGENT_STATUS_BUFFER_SIZE];
    MessageText(id, text, sizeof text);
    AgentStatus(record, code, 0, 0, text);
}

// Fits AgentStatus to the send state's callback, which hands its record as void*. The pointer must
// be the AgentStatusRecord given to SendStateCreate; the receive state takes AgentStatus directly.
int StatusBridge(void* record, int code, int64_t first, int64_t second, const char* text) {
    return AgentStatus(static_cast<AgentStatusRecord*>(record), code, first, second, text);
}

const char* TrueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

// The callback travels through the echo's void* data and is cast back here, so the data must be a
// ToolMessageCallback and nothing else.
void ShowArgument(int index, const char* text, void* callback) {
    ToolPrintMessage(reinterpret_cast<ToolMessageCallback>(callback), TOOL_MSG_ECHO_ARGUMENT, index, text);
}

// The loop borrows all its pointers: AgentRun owns the states, the hooks and the session and frees
// them after run() has returned. The send state is given the address of the wait record here, so
// this object has to outlive that state.
struct MainLoop {
    AgentConnection* session = nullptr;
    AgentStatusRecord* status = nullptr;
    SendWaitRecord wait{};
    ReceiveState* receive = nullptr;
    SendState* send = nullptr;
    OutputLogSender* output_log = nullptr;
    HookProcList* hooks = nullptr;
    bool batch = false;
    // Points at AgentRun's stop, which the status record and the wait record share. It must be set
    // before run(), as a stop answer writes through it unchecked.
    int32_t* stop_flag = nullptr;
    // The hook's last answer; DBDastrel reads it after the loop to choose the closing message.
    int shutdown = 0;
    bool done = false;
    // 1 while the rounds go well, 0 after a failed one, which ends the loop.
    int result = 1;

    // The shutdown hook's answer: true when it asks to stop.
    bool askShutdown() {
        // Cleared before each call, so a hook that sets no output counts as "go on" and an earlier
        // answer is not kept.
        shutdown = 0;
        (void)CallHookProcedure(session, hooks, "sp_hook_quarnvil_shutdown", "send", TrueFalse(send != nullptr),
                                "receive", TrueFalse(receive != nullptr), nullptr, "shutdown", HOOK_OUTPUT_FLAG,
                                &shutdown, nullptr);
        return shutdown != 0;
    }

    // Each side has a countdown in seconds: 0 is due now, a negative one means no further rounds.
    // A pass waits for the nearer countdown, lowers both, runs the rounds that are due, and lets
    // each round set its own next countdown. The loop ends on a stop, a failure, or when both
    // countdowns are negative.
    void run() {
        int32_t receive_countdown = receive != nullptr ? 0 : -1;
        int32_t send_countdown = send != nullptr ? 0 : -1;
        bool stopped_by_wait = false;
        result = 1;
        for (;;) {
            int32_t wait = 0;
            // With receive at 60 and send at 300 the wait is 60; afterwards receive stands at 0
            // and is due, send at 240. A side at -1 is left out, as the minimum would otherwise be
            // negative.
            if (receive_countdown >= 0 && send_countdown >= 0)
                wait = std::min(receive_countdown, send_countdown);
            else if (receive_countdown >= 0)
                wait = receive_countdown;
            else if (send_countdown >= 0)
                wait = send_countdown;
            StatusMessage(status, AGENT_STATUS_TEXT, AGENT_MSG_WAITING);
            AgentStatus(status, AGENT_STATUS_START, 0, wait, nullptr);
            // A long wait would delay the hook's answer, so it is asked beforehand too: 62 seconds
            // asks, 61 does not. Batch runs skip the hook here and after the wait.
            if (!batch && wait > AGENT_SHUTDOWN_ASK_BEFORE && askShutdown()) break;
            // Seconds to milliseconds without wrapping: 4294967 seconds still fits 32 bits,
            // 4294968 would not and becomes UINT32_MAX.
            const uint32_t ms = static_cast<uint32_t>(wait) > UINT32_MAX / 1000 ? UINT32_MAX
                                                                                 : static_cast<uint32_t>(wait) * 1000;
            if (wait_callback_answers_stop(ms)) {
                stopped_by_wait = true;
                break;
            }
            if (!batch && askShutdown()) break;
            // Only positive countdowns are lowered. Without the test, max(0, -1 - wait) would turn
            // the -1 of an absent or finished side into 0, and it would look due.
            if (receive_countdown > 0) receive_countdown = std::max(0, receive_countdown - wait);
            if (send_countdown > 0) send_countdown = std::max(0, send_countdown - wait);
            if (result != 0 && receive_countdown == 0 && receive != nullptr) {
                (void)CallHookProcedure(session, hooks, "sp_hook_quarnvil_receive_begin", nullptr, nullptr);
                const int went_well = RunReceiveRound(receive, &receive_countdown);
                (void)CallHookProcedure(session, hooks, "sp_hook_quarnvil_receive_end", nullptr, nullptr);
                // A receive round counts as good only once the session's commit succeeds too. The
                // end hook has run by then, whether or not the round went well.
                result = went_well != 0 ? CommitAgentConnection(session) == AGENT_OK : 0;
            }
            // result is tested again because a receive round that failed in this same pass must
            // keep the send round from starting.
            if (result != 0 && send_countdown == 0 && send != nullptr) {
                (void)CallHookProcedure(session, hooks, "sp_hook_quarnvil_send_begin", nullptr, nullptr);
                result = SendStateRun(send, &send_countdown) != 0;
                (void)CallHookProcedure(session, hooks, "sp_hook_quarnvil_send_end", nullptr, nullptr);
            }
            // The output log gets its turn in every pass that reaches this point, even after a
            // failed round. Its own failure ends the loop, but its success does not cover an
            // earlier failure.
            if (output_log != nullptr) {
                const int sent = SendOutputLogIfRequested(output_log);
                if (result != 0) result = sent != 0;
            }
            // Tested before the result, so a run with nothing left to do ends without the
            // rounds-done title; result keeps its value for the caller.
            if (receive_countdown < 0 && send_countdown < 0) break;
            StatusMessage(status, AGENT_STATUS_TITLE, AGENT_MSG_ROUNDS_DONE);
            if (result == 0) break;
        }
        // The stop flag is looked at as well as the local mark, because the send state's waits
        // share that flag and can end the run from inside a round.
        if (!stopped_by_wait && (stop_flag == nullptr || *stop_flag == 0))
            StatusMessage(status, AGENT_STATUS_TITLE, AGENT_MSG_LOOP_ENDED);
        done = true;
    }

    // The callback answers 0 to stop and anything else to go on. Without a callback there is no
    // stop answer.
    bool wait_callback_answers_stop(uint32_t ms) {
        if (wait.wait_callback == nullptr) return false;
        if (wait.wait_callback(ms) != 0) return false;
        *stop_flag = 1;
        return true;
    }
};

// What one run holds; the destructor is the tear-down's freeing part.
struct AgentRun {
    // The receive and send states are created with the address of this copy, so it must stay in
    // place until they are destroyed.
    AgentParms p{};
    AgentDatabaseInfo* info = nullptr;
    AgentConnection* session = nullptr;
    HookProcList* hooks = nullptr;
    AgentLinkType links[AGENT_MAX_LINK_TYPES];
    int link_count = 0;
    char publisher[AGENT_USER_NAME_SIZE] = {};
    LinkSettingsFactory* factory = nullptr;
    MsgSystem* system = nullptr;
    OutputLogSender* output_log = nullptr;
    ReceiveState* receive = nullptr;
    SendState* send = nullptr;
    int32_t stop = 0;
    AgentStatusRecord status{};

    // Users go before what they use: the two states first, then the output-log sender, then the
    // message system that they were given. Every pointer is cleared, so the destructor's second
    // call after DBDastrel's own finds nothing left to free.
    void freeStates() {
        SendStateDestroy(send);
        send = nullptr;
        DestroyReceiveState(receive);
        receive = nullptr;
        FreeOutputLogSender(output_log);
        output_log = nullptr;
        MsgSystem::destroy(system);
        system = nullptr;
        FreeAgentLinkTypes(links, link_count);
        link_count = 0;
    }
    // The factory goes after the message system and the sender that were built with it, and the
    // info last, because the session points to it without owning it.
    ~AgentRun() {
        freeStates();
        if (hooks != nullptr) hooks->destroy(1);
        delete factory;
        CloseAgentConnection(session);
        FreeAgentDatabaseInfo(info);
    }
};

// Steps 9 to 13 of the set-up: false at the first failure.
bool SetUpRun(AgentRun& r, bool receives, bool sends, bool scans, bool* batch, uint32_t* send_interval) {
    AgentParms& p = r.p;
    r.status.database_name = AgentDatabaseName(r.session);
    // The Read functions answer 0 for success, while CreateOutputLogSender further down answers 0
    // for failure.
    if (ReadLinkTypes(r.session, r.links, &r.link_count) != 0) return false;
    if (ReadPublisher(r.session, r.publisher, sizeof r.publisher) != 0) return false;
    int always = 0;
    int32_t period = 0;
    if (ReadSendFrequencies(r.session, &always, &period) != 0) return false;
    // A database set to send always turns a sending run into a batch run; a run that only receives
    // or scans is left as it was.
    if (always != 0 && sends) *batch = true;
    *send_interval = p.send_interval != 0 ? p.send_interval : static_cast<uint32_t>(period);

    const bool no_dialogs = p.version > kDialogsAbove && (p.flags & AGENT_FLAG_NO_DIALOGS) != 0;
    r.factory = MakeAgentLinkSettingsFactory(r.session, no_dialogs, !receives, receives && !sends);
    if (r.factory == nullptr) {
        ToolPrintMessage(p.error_callback, AGENT_MSG_NO_MEMORY);
        return false;
    }
    const int32_t compression = AgentCompression(r.session);
    if (receives || scans) {
        MsgLinkSpec specs[AGENT_MAX_LINK_TYPES];
        AgentLinkSpecs(r.links, r.link_count, specs);
        const bool dump = (p.flags & AGENT_FLAG_MAX_MESSAGE_LENGTH) != 0 && (p.flags & AGENT_FLAG_DUMP_MESSAGES) != 0;
        r.system = MsgSystem::create(p.error_callback, p.message_callback, r.factory, specs, r.link_count,
                                     p.max_message_length, p.receive_cache_size, r.publisher, compression, dump);
        if (r.system == nullptr) return false;
    }
    // The sender needs a real send run, a log file and a consolidated address; without one of them
    // the set-up still succeeds. Sending implies scanning, so the message system exists by now.
    if (sends && p.output_log_file != nullptr && AgentConsolidatedAddress(r.session) != nullptr) {
        if (CreateOutputLogSender(&r.output_log, p.error_callback, p.message_callback, r.system, p.max_message_length,
                                  compression, r.factory, p.output_log_file, r.publisher,
                                  AgentConsolidatedUser(r.session), AgentConsolidatedLinkType(r.session),
                                  AgentConsolidatedAddress(r.session), AgentTakeErrorCount) == 0)
            return false;
    }
    return true;
}

}  // namespace

int AgentTakeErrorCount() {
    const int count = g_error_count;
    g_error_count = 0;
    return count;
}

extern "C" int DBDastrel(AgentParms* block) {
    if (block == nullptr) return 1;
    // 1. The version gate.
    if (block->version >= kRejectedVersion) {
        ToolReportVersionMismatch(static_cast<uint16_t>(block->version), block->error_callback);
        return 1;
    }
    // 2. The echo.
    if (block->version > kEchoAbove && (block->flags & AGENT_FLAG_VERBOSE) != 0)
        EchoAgentCommandLine(block->arguments, ShowArgument, reinterpret_cast<void*>(block->message_callback));
    // 3. The banner.
    {
        char banner[TOOL_BANNER_SIZE];
        BuildToolBanner(ToolMessages(), AGENT_MSG_TITLE, AGENT_VERSION_TEXT, banner);
        // The banner is passed as an argument and not as the format, so a '%' in it is no
        // placeholder.
        ToolPrintf(block->message_callback, "%1!s!", banner);
        ToolPrintf(block->message_callback, "");
        ToolPrintNoticeLines(block->message_callback);
        ToolPrintf(block->message_callback, "");
    }
    // 4. The counting wrappers and the block by its version. The caller's
    // callback goes back into the block at the end, so a second run on the
    // same block does not wrap the wrapper into itself.
    const ToolMessageCallback caller_error =
        block->error_callback == CountedError ? g_error_target : block->error_callback;
    g_error_target = caller_error;
    g_error_count = 0;
    block->error_callback = CountedError;
    AgentRun* run_ptr = new (std::nothrow) AgentRun;
    if (run_ptr == nullptr) {
        ToolPrintMessage(CountedError, AGENT_MSG_NO_MEMORY);
        block->error_callback = caller_error;
        return 1;
    }
    AgentRun& r = *run_ptr;
    r.p = ReadAgentParms(block);
    AgentParms& p = r.p;
    g_second_error_target = p.second_error_callback;
    const ToolMessageCallback connection_second =
        p.version >= kSecondErrorVersion && p.second_error_callback != nullptr ? CountedSecondError : CountedError;
    const ToolMessageCallback connection_log =
        p.version >= kConnectionLogVersion && p.log_callback != nullptr ? p.log_callback : p.message_callback;
    const bool receives = (p.flags & AGENT_FLAG_RECEIVE) != 0;
    const bool sends = (p.flags & AGENT_FLAG_SEND) != 0;
    const bool scans = (p.flags & (AGENT_FLAG_SEND | AGENT_FLAG_SCAN_WITHOUT_SEND)) != 0;
    auto finish = [&](int result) {
        delete run_ptr;
        block->error_callback = caller_error;
        return result;
    };

    // 5 and 6. The connection and the agent's SQL session on it.
    r.info = CreateAgentDatabaseInfo(CountedError, p.message_callback, connection_log, connection_second,
                                     p.connect_string);
    if (r.info != nullptr)
        r.session = OpenAgentConnection(r.info, AGENT_CONNECTION_MAIN, "quarnvil_main",
                                        p.flags & (AGENT_RUN_RECEIVE | AGENT_RUN_SEND));
    if (r.session == nullptr) {
        ToolPrintMessage(CountedError, AGENT_MSG_NO_CONNECTION);
        return finish(1);
    }
    // 7 and 8. The hooks and the begin hook.
    r.hooks = LoadHookProcList(r.session, &p);
    if (r.hooks == nullptr) return finish(1);
    (void)CallHookProcedure(r.session, r.hooks, "sp_hook_quarnvil_begin", "send", TrueFalse(sends), "receive",
                            TrueFalse(receives), nullptr, nullptr);

    r.status.stop_flag = &r.stop;
    r.status.wait_callback = p.wait_callback;
    r.status.title = p.title;
    r.status.title_callback = p.title_callback;
    r.status.status_text_callback = p.status_text_callback;
    r.status.progress_callback = p.progress_callback;

    // 9 to 13.
    bool batch = (p.flags & AGENT_FLAG_BATCH) != 0;
    uint32_t send_interval = 0;
    bool good = SetUpRun(r, receives, sends, scans, &batch, &send_interval);
    if (batch) p.flags |= AGENT_FLAG_BATCH;
    MainLoop loop;
    loop.wait = SendWaitRecord{p.wait_callback, &r.stop};
    // The set-up's reads end their transaction here: the rounds' own
    // connections would otherwise wait on its locks.
    if (good) good = CommitAgentConnection(r.session) == AGENT_OK;
    if (good && receives) {
        ReceiveSetup setup;
        setup.parms = &p;
        setup.info = r.info;
        setup.session = r.session;
        setup.hooks = r.hooks;
        setup.system = r.system;
        setup.status_callback = AgentStatus;
        setup.status_record = &r.status;
        setup.output_log_sender = r.output_log;
        r.receive = CreateReceiveState(setup);
        good = r.receive != nullptr;
    }
    if (good && scans) {
        r.send = SendStateCreate(&p, r.info, r.session, r.hooks, r.system, StatusBridge, &r.status, SendWaitWrapper,
                                 &loop.wait, send_interval, p.version >= kConnectionLogVersion ? p.resend_wait : 0,
                                 p.version > kFlag2000Above && (p.flags & AGENT_FLAG_SCAN_2000) != 0);
        good = r.send != nullptr;
    }

    // 14. The main loop.
    loop.session = r.session;
    loop.status = &r.status;
    loop.receive = r.receive;
    loop.send = r.send;
    loop.output_log = r.output_log;
    loop.hooks = r.hooks;
    loop.batch = batch;
    loop.stop_flag = &r.stop;
    loop.run();
    good = good && loop.result != 0;

    // 15 to 18.
    if (r.stop != 0)
        ToolPrintMessage(p.message_callback, TOOL_MSG_STOPPED_BY_CALLER);
    else if (loop.shutdown != 0)
        ToolPrintMessage(p.message_callback, AGENT_MSG_STOPPED_BY_HOOK);
    r.freeStates();
    (void)CallHookProcedure(r.session, r.hooks, "sp_hook_quarnvil_end", "exit code", good ? "0" : "1", "send",
                            TrueFalse(sends), "receive", TrueFalse(receives), nullptr, nullptr);
    r.hooks->destroy(1);
    r.hooks = nullptr;
    delete r.factory;
    r.factory = nullptr;
    StatusMessage(&r.status, AGENT_STATUS_TITLE, AGENT_MSG_RUN_ENDED);
    StatusMessage(&r.status, AGENT_STATUS_TEXT, AGENT_MSG_RUN_ENDED);
    AgentStatus(&r.status, AGENT_STATUS_START, 0, 1, nullptr);
    AgentStatus(&r.status, AGENT_STATUS_PROGRESS, 1, 0, nullptr);
    CloseAgentConnection(r.session);
    r.session = nullptr;
    ToolPrintMessage(p.message_callback, AGENT_MSG_RUN_ENDED);
    return finish(good ? 0 : 1);
}
