// InternalDBSynchronizeLog: the synchronisation client run by the database
// server as an external function. The server's argument interface gives
// four texts (connection string, publication, option text, log file); the
// client's messages go to the log file, the run is DBSynchronizeLog with a
// block built here, and its final status text is the function's value.
// Argument values come from the server's side of the interface: each is
// taken by its length, never as a terminated text.
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_chartab.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/unix/ut_time.h"
#include "vostras/grow_buffer.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

constexpr int kNewApiVersion = 2;
constexpr uint32_t kArguments = 5;  // the result, then the four texts
constexpr uint32_t kResultArgument = 0;
constexpr uint32_t kConnectArgument = 1;
constexpr uint32_t kPublicationArgument = 2;
constexpr uint32_t kOptionsArgument = 3;
constexpr uint32_t kLogFileArgument = 4;

constexpr char kReadFailedText[] = "Please provide four parameters with varchar or char type";
constexpr char kWrongTypeText[] = "Please provide four parameters with varch or char type i = %d and type = %d";
constexpr char kProgramName[] = "morvetta";
constexpr char kTitle[] = "junk";
constexpr uint32_t kSleepStepMs = 1000;
constexpr size_t kResultTextSize = UT_MSG_TEXT_SIZE;

// The log of the call in progress: the log callback is a plain function, so
// the file is the process's one.
FILE* g_log = nullptr;
char* g_log_name = nullptr;

int log_text(const char* text) {
    // Printed, or dropped with no file: either way 1, since callers that
    // check the answer (the scan's end report) take 0 for a failure, which
    // would fail every synchronisation run in the server.
    if (g_log == nullptr) return 1;
    if (text != nullptr) fputs(text, g_log);
    fputc('\n', g_log);
    fflush(g_log);
    return 1;
}

// The argument texts of one call, each a terminated copy of its value.
struct ArgumentTexts {
    char* text[kArguments] = {};
    ArgumentTexts() = default;
    ArgumentTexts(const ArgumentTexts&) = delete;
    ArgumentTexts& operator=(const ArgumentTexts&) = delete;
    ~ArgumentTexts() {
        for (char* t : text) ut_free(t);
    }
};

// A value the server handed over whole: one piece holding every byte, no
// longer than an argument may be.
bool whole_value(const SyncExtFnValue& v) {
    return v.piece_length == v.total_length && v.total_length <= SYNC_EXTFN_ARGUMENT_LIMIT &&
           (v.data != nullptr || v.total_length == 0);
}

// True with every argument copied; otherwise the result text says why.
bool read_arguments(const SyncExtFnApi* api, void* handle, ArgumentTexts* args, char* result) {
    for (uint32_t i = 0; i < kArguments; ++i) {
        SyncExtFnValue v{};
        if (api == nullptr || api->get_value == nullptr || api->get_value(handle, i, &v) == 0) {
            snprintf(result, kResultTextSize, "%s", kReadFailedText);
            return false;
        }
        if (v.type != SYNC_EXTFN_VARCHAR && v.type != SYNC_EXTFN_CHAR) {
            snprintf(result, kResultTextSize, kWrongTypeText, (int)i, (int)v.type);
            return false;
        }
        if (!whole_value(v)) {
            snprintf(result, kResultTextSize, "%s", kReadFailedText);
            return false;
        }
        args->text[i] = static_cast<char*>(ut_alloc(v.total_length + 1));
        if (v.total_length > 0) memcpy(args->text[i], v.data, v.total_length);
        args->text[i][v.total_length] = '\0';
    }
    return true;
}

// The text as one word of the command line, quoted: the echo masks the one
// word after "-c", so a connection string with blanks must not become
// several. Only single-byte characters are escaped; a double-byte
// character's trail byte is no quote or backslash.
void append_quoted(GrowBuffer* line, const char* text) {
    line->appendChar('"');
    for (const char* p = text; *p != '\0';) {
        const size_t n = (size_t)ut_char_len((unsigned char)*p);
        if (n >= 2 && p[1] != '\0') {
            line->appendBytes(2, p);
            p += 2;
            continue;
        }
        if (*p == '"' || *p == '\\') line->appendChar('\\');
        line->appendChar(*p++);
    }
    line->appendChar('"');
}

// "-c <connection string> -n <publication> -<options>"
void build_command_line(GrowBuffer* line, const ArgumentTexts& args) {
    line->appendText("-c ");
    append_quoted(line, args.text[kConnectArgument]);
    line->appendText(" -n ");
    line->appendText(args.text[kPublicationArgument]);
    line->appendText(" -");
    line->appendText(args.text[kOptionsArgument]);
}

int32_t final_message(int result) {
    if (result == TOOL_OK) return SYNC_MSG_COMPLETED;
    if (result == TOOL_CANCELLED) return SYNC_MSG_UPLOAD_CANCELLED;
    return SYNC_MSG_FAILED;
}

// The run itself, with the library started: its final status text.
void run(const ArgumentTexts& args, char* result) {
    GrowBuffer line{};
    build_command_line(&line, args);
    char** vector = nullptr;
    const int count = BuildArgumentVector(line.data, kProgramName, &vector);

    SyncPublicationNode publication{};
    publication.publication = args.text[kPublicationArgument];

    SyncParms b;
    memset(&b, 0, sizeof b);
    b.version = VOSTRAS_INTERFACE_VERSION;
    b.connect_string = args.text[kConnectArgument];
    b.extended_options = args.text[kOptionsArgument];
    b.title = kTitle;
    b.old_arguments = vector;
    b.error_callback = log_text;
    b.message_callback = log_text;
    b.warning_callback = log_text;
    b.sleep_callback = SyncInServerSleep;
    b.scan_flags = SYNC_SCAN_VERBOSE;
    b.connection_flags = SYNC_CONN_USE_STREAM;
    b.user_flags = SYNC_USER_IN_SERVER;
    // The echo goes into a file: the connection string and passwords never
    // reach it in clear.
    b.mask_flags = SYNC_MASK_CONNECT_STRING | SYNC_MASK_PASSWORDS;
    b.publication_list = &publication;

    const int code = DBSynchronizeLog(&b);
    ut_msg_format_id(ToolMessages(), final_message(code), result, kResultTextSize);
    FreeArgumentVector(count, vector);
    line.release();
}

}  // namespace

int SyncInServerSleep(uint32_t milliseconds) {
    for (uint64_t steps = static_cast<uint64_t>(milliseconds) / kSleepStepMs; steps > 0; --steps) {
        ut_sleep_ms(kSleepStepMs);
    }
    return 1;
}

int extfn_use_new_api() { return kNewApiVersion; }

int InternalDBSynchronizeLog(const SyncExtFnApi* api, void* handle) {
    char result[kResultTextSize] = "";
    bool started = false;
    {
        ArgumentTexts args;
        if (read_arguments(api, handle, &args, result)) {
            const char* log_name = args.text[kLogFileArgument];
            bool log_ready = true;
            if (log_name[0] != '\0') {
                g_log_name = static_cast<char*>(ut_memdup(log_name, strlen(log_name) + 1));
                g_log = fopen(log_name, "a+e");
                log_ready = g_log != nullptr;
            }
            const ToolInitParms init{log_text};
            if (log_ready && VostrasInit(&init) == TOOL_OK) {
                started = true;
                run(args, result);
            }
        }
    }
    if (api != nullptr && api->set_value != nullptr) {
        SyncExtFnValue value{};
        value.data = result;
        value.piece_length = value.total_length = static_cast<uint32_t>(strlen(result));
        value.type = SYNC_EXTFN_CHAR;
        api->set_value(handle, kResultArgument, &value);
    }
    if (started) {
        const ToolInitParms fini{log_text};
        VostrasFini(&fini);
    }
    int closed = 0;
    if (g_log != nullptr) closed = fclose(g_log);
    g_log = nullptr;
    ut_free(g_log_name);
    g_log_name = nullptr;
    return closed;
}
