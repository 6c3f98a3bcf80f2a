// The client debug log. Every connection (and every temporary connection
// made to find, start or stop a server) carries a connection attribute that
// says whether debug output is on and which log file its lines go to. Lines
// come from the connect driver, the request layer's error paths, the stream
// layer (stream callbacks 3 to 6) and the environment notifier
// (cs_notifier.h); each goes to the connection's log file behind a time
// stamp and the server's connection number, and to the application's
// debug-message hook of the environment (cs_env.h). Log files are shared by
// absolute path among the connections of one environment, opened on first
// use and appended to. A second writer copies environment-wide messages to
// every open log file and to standard output.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"
#include "utils/ut_message_ids.h"

struct a_cmdseq_env;
struct a_cmdseq_status;
struct a_cs_parms;

// Descriptor states of a log file besides an open descriptor.
constexpr int CS_LOG_NOT_OPENED = -1;
constexpr int CS_LOG_OPEN_FAILED = -2;

// One log file of an environment, shared by the attributes that name it.
class a_cmdseq_log_file : public c_utils_refobj, public c_utils_link {
public:
    using c_utils_refobj::operator new;
    using c_utils_refobj::operator delete;
    ~a_cmdseq_log_file() override;
    char* name = nullptr;  // absolute, normalised path; owned
    int descriptor = CS_LOG_NOT_OPENED;
};

// The environment's list of open log files; it knows its environment, so the
// environment-wide writer finds the date names to stamp lines with.
struct a_cmdseq_log_list : public c_utils_base {
    c_utils_link head;
    a_cmdseq_env* env = nullptr;
};

// A connection's debug-log attribute: the log context the stream layer
// holds for the connection (strm_log_context).
class a_cmdseq_conn_attrib : public c_utils_refobj {
public:
    ~a_cmdseq_conn_attrib() override;
    a_cmdseq_log_file* log_file = nullptr;  // counted reference, or NULL
    uint32_t connection_number = 0;         // from the connect reply; 0 before
    a_cmdseq_env* env = nullptr;            // not counted
    int32_t debug = 0;
    void* hook_cookie = nullptr;  // the status block's owner, for the hook
};

// A new attribute for the environment, its hook cookie from the status
// block's owner, with LogFile and Debug of the parameters applied (either
// turns debugging on; Debug by the keyword parser's yes/no words). NULL when
// memory is exhausted.
[[nodiscard]] a_cmdseq_conn_attrib* i_cs_NewConnAttrib(const a_cs_parms* parms, a_cmdseq_env* env,
                                                       const a_cmdseq_status* status);
// An attribute with no environment, no log and debugging off; NULL when
// memory is exhausted.
[[nodiscard]] a_cmdseq_conn_attrib* i_cs_NewEmptyConnAttrib();
// Drops a reference (NULL ignored); the last deletes the attribute.
void i_cs_ReleaseConnAttrib(a_cmdseq_conn_attrib* attribute);

// The environment's log file of the name, with one more reference: an
// existing one whose absolute path matches, else a new one at the back of the
// list (not opened yet). NULL when memory is exhausted or the environment has
// no list.
[[nodiscard]] a_cmdseq_log_file* i_cs_FindLogFile(a_cmdseq_env* env, const char* name);
// Replaces the attribute's log file with the one of the name (NULL: none);
// the attribute takes the environment when it has none. 0 when no log file
// could be had.
[[nodiscard]] int i_cs_SetLogFile(a_cmdseq_conn_attrib* attribute, a_cmdseq_env* env, const char* name);

// The line to the attribute's log file, opened on first use with a header:
// 1 written, 0 no file or it cannot be opened (CS_MSG_LOG_OPEN_FAILED on standard
// error when the attribute has an environment).
int i_cs_WriteLogLine(a_cmdseq_conn_attrib* attribute, const char* text);
// The line to the log file, then to the environment's debug-message hook.
// Nothing for NULL. Returns what i_cs_WriteLogLine did. Stream callbacks 3
// and 4 and the notifier's log.
int i_cs_LogMessage(a_cmdseq_conn_attrib* attribute, const char* text);
// As i_cs_LogMessage after ending the text in the buffer with a newline where
// there is room for one.
void i_cs_LogMessageNl(a_cmdseq_conn_attrib* attribute, char* buffer, size_t size);
// Formats (however long the text) and logs; a NULL attribute only formats.
void i_cs_LogPrintf(a_cmdseq_conn_attrib* attribute, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Message `id` of the environment's resources with a connection text as its
// argument, every password value in it masked, when debugging is on.
void i_cs_LogConnText(a_cmdseq_conn_attrib* attribute, int32_t id, const char* connection_text);
// 1 when the attribute logs: its debug flag, or its environment's
// debug-message hook. Stream callback 5.
int i_cs_DebugOn(const a_cmdseq_conn_attrib* attribute);
// The status block's error or warning as its message text, when debugging
// is on.
void i_cs_LogServerError(a_cmdseq_conn_attrib* attrib, const a_cmdseq_status* status);

// The text as a line to every log file of the list (connection number 0, no
// hook; a file that cannot be opened is passed over), then to standard
// output. Stream callback 6 with the list as its context.
void i_cs_LogToAll(void* list, const char* text);
// The text to standard error; the second text is not written.
void i_cs_ShowText(const char* text, const char* second);

// The picture of a line's time and of the header a newly opened file gets.
constexpr char CS_LOG_TIME_PICTURE[] = "hh:nn:ss";
constexpr char CS_LOG_HEADER_PICTURE[] = "Ddd Mmm dd yyyy hh:nn:ss";
