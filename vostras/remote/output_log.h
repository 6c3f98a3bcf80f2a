// Output-log messages: a remote site's agent sends the tail of its output
// log (the tool's own log file) to its consolidated site as an out-of-band
// message (type 3, msg_format.h), so the consolidated site's administrator
// sees what went wrong out there. The message holds records:
// - `A` the path: entries of "%04X" length and a user name, the sending
//   site first, each relaying site putting its own in front, the site whose
//   log it is last;
// - `L` bytes of the log, starting at the beginning of a line.
// The receiving agent writes them into its file for received logs or, being
// a remote site itself, relays them to its own consolidated site.
//
// Record contents handed in here are what follows the 64-character header;
// every length in them is checked against its container before it is used,
// and a message with a record or entry that does not fit is bad as a whole.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"

class LinkSettingsFactory;
class MsgSystem;

// The agent's count of errors reported since the previous call (reset by it).
using OutputLogErrorCount = int (*)();

struct OutputLogSender;
struct OutputLogReceiver;

// Smallest send limit a setting may give, and the limit without a setting.
constexpr uint32_t OUTPUT_LOG_MIN_LIMIT = 50;
constexpr uint32_t OUTPUT_LOG_DEFAULT_LIMIT = 5120;
// A path entry's name is cut to this many characters in the received file.
constexpr size_t OUTPUT_LOG_NAME_MAX = 128;

// Reads the link type's settings ("output_log_send_on_error",
// "output_log_send_limit") and makes the first SendOutputLogIfRequested:
// 1 with the sender, or 0 with *sender null (a store that cannot be made, a
// limit below OUTPUT_LOG_MIN_LIMIT (10618), or a failed first send). A
// negative compression level sends plain messages (revision 2), else
// compressed ones (revision 10). The texts are copied.
[[nodiscard]] int CreateOutputLogSender(OutputLogSender** sender, ToolMessageCallback error_callback,
                                        ToolMessageCallback message_callback, MsgSystem* system,
                                        uint32_t max_length, int compression, LinkSettingsFactory* factory,
                                        const char* output_log_file, const char* own_user,
                                        const char* consolidated_user, const char* link_type, const char* address,
                                        OutputLogErrorCount error_count);
// Sends when "output_log_send_now" reads "YES" or when errors were counted
// with send-on-error set; the error count is taken on every call. 1, or 0
// when a due send failed (10620; "output_log_send_now" stays "YES").
[[nodiscard]] int SendOutputLogIfRequested(OutputLogSender* sender);
// Null is ignored.
void FreeOutputLogSender(OutputLogSender* sender);

// With `truncate` the file is created or emptied at once (10623 when it
// cannot be, which is not fatal). 1, or 0 when memory runs out.
[[nodiscard]] int CreateOutputLogReceiver(OutputLogReceiver** receiver, bool truncate, const char* file_name,
                                          ToolMessageCallback error_callback, ToolMessageCallback message_callback);
// Appends the records to the receiver's file (created 0700): a heading
// (10625) naming the origin after each path, the log bytes with a newline
// made up where one is missing at a record's end. 1; 0 when the file cannot
// be opened or written (10623) or the records are bad (10626, nothing written).
[[nodiscard]] int WriteReceivedOutputLog(OutputLogReceiver* receiver, const uint8_t* records, size_t length);
void FreeOutputLogReceiver(OutputLogReceiver* receiver);

// Sends the received records on to the sender's consolidated user, this
// site's entry put in front of every path (10621). 1, or 0 (10622; 10626
// first for bad records, which are not sent).
[[nodiscard]] int RelayOutputLog(OutputLogSender* sender, const uint8_t* records, size_t length);

// What to drop from the front of n log bytes so they start at a line: a
// leading newline alone, else up to and including the first newline among
// the first n - 2 bytes, else nothing. Only bytes that exist are looked at.
size_t OutputLogLineCut(const uint8_t* data, size_t n);

// The last name of the paths (the site whose log it is), cut to size - 1
// and terminated; empty when there is none or the records are bad. False
// for bad records.
bool GetOutputLogOrigin(const uint8_t* records, size_t length, char* buffer, size_t size);
