// The extended options' assembly, parse and effects (sync_options.h).
#include "vostras/sync/sync_options.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_scheduler.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"

namespace {

// The scanner's listing is the log scan's debug output.
constexpr uint8_t kScanListing = 0x01;

// Null and empty both count as not given, in the sizing as in the writing, so the two passes agree
// on which parts exist.
bool present(const char* text) { return text != nullptr && text[0] != '\0'; }

// Room for a part and its ';'.
size_t part_size(const char* text) { return present(text) ? strlen(text) + 1 : 0; }
// Four characters for the name with its '=', then the quoted value and the ';'. This must cover
// what put_pair writes, because put_pair checks no bounds.
size_t pair_size(const char* value) { return present(value) ? 4 + i_cs_QuotedSize(value, '\'') + 1 : 0; }

// Returns the new end and writes no terminator. A closing ';' is not doubled: "a=1" becomes
// "a=1;", while "a=1;" stays as it is and uses one byte less than part_size set aside.
char* put_part(char* out, const char* text) {
    if (!present(text)) return out;
    const size_t n = strlen(text);
    memcpy(out, text, n);
    out += n;
    if (text[n - 1] != ';') *out++ = ';';
    return out;
}

// The value quoted so that a quote inside it cannot end it early.
char* put_pair(char* out, const char* name, const char* value) {
    if (!present(value)) return out;
    memcpy(out, name, 4);
    out = i_cs_PutQuoted(out + 4, value, '\'');
    *out++ = ';';
    return out;
}

// Puts each value just ahead of the text of the level it came from. A value has one level and each
// level is passed once, so a pair is written at most once, which is all the buffer has room for;
// level 0 writes nothing.
char* put_connect(char* out, const SyncOptionSources* s, int level) {
    if (s->address_level == level) out = put_pair(out, "ADR=", s->address);
    if (s->type_level == level) out = put_pair(out, "CTP=", s->type);
    return out;
}

// The context's callback goes first and the block's is the fallback; null comes back when neither
// is set.
ToolMessageCallback message_cb(const SyncScheduler* s) {
    if (s->context != nullptr && s->context->message_callback != nullptr) return s->context->message_callback;
    return s->block != nullptr ? s->block->message_callback : nullptr;
}
ToolMessageCallback error_cb(const SyncScheduler* s) {
    if (s->context != nullptr && s->context->error_callback != nullptr) return s->context->error_callback;
    return s->block != nullptr ? s->block->error_callback : nullptr;
}

// The heading, then the text in lines of eight blanks and at most 247
// characters.
template <typename... A>
void echo_level(ToolMessageCallback callback, int32_t id, const char* text, const A&... heading) {
    if (!present(text)) return;
    (void)ToolPrintMessage(callback, id, heading...);
    char line[8 + SYNC_OPTION_ECHO_WIDTH + 1];
    memset(line, ' ', 8);
    // A text of 300 characters goes out as 247 and then 53. The cut is by count alone and can fall
    // inside an option. The eight blanks are written once and stay, since each piece lands after
    // them.
    for (size_t left = strlen(text); left != 0;) {
        const size_t n = left < SYNC_OPTION_ECHO_WIDTH ? left : SYNC_OPTION_ECHO_WIDTH;
        memcpy(line + 8, text, n);
        line[8 + n] = '\0';
        // ToolPrintf is given no message id, so the heading's id is set before each line. The text
        // goes in as an argument, not as the format, so a percent sign in it prints as it is.
        ToolSetLastMessageId(id);
        (void)ToolPrintf(callback, "%1!s!", static_cast<const char*>(line));
        text += n;
        left -= n;
    }
}

// The default replaces only a missing option, not one given as 0; the download buffer depends on
// that difference.
uint32_t size_or(const a_cs_parms* o, uint16_t row, uint32_t absent) {
    const char* v = SyncOption(o, row);
    return v != nullptr ? ParseByteSize(v) : absent;
}

// The texts the last apply took from the holder, which is about to be
// freed: nothing may point into it while a build or an apply fails.
void detach_texts(SyncScheduler* s) {
    if (SyncContext* c = s->context) {
        c->CommunicationType = nullptr;
        c->CommunicationAddress = nullptr;
        c->script_version = "default";
    }
    // The block's directory does not come from the holder and can stay in force; the mirror
    // directory has no other source and becomes null.
    if (LogScanParms* scan = s->scan_record) {
        scan->offline_log_directory = s->block != nullptr ? s->block->offline_dir : nullptr;
        scan->mirror_directory = nullptr;
    }
}

}  // namespace

// Null covers a missing holder, a row past its end and an option not given. The text belongs to
// the holder, so it must not be used after the next i_cs_FreeParms.
const char* SyncOption(const a_cs_parms* options, uint16_t row) {
    if (options == nullptr || options->values == nullptr || row >= options->count) return nullptr;
    return options->values[row];
}

bool SyncOptionYes(const a_cs_parms* options, uint16_t row) { return IsYesString(SyncOption(options, row)) != 0; }

// Sizes all parts first, then joins them without further checks. With type "x" from level 2 and
// publication text "a=1" the result is CTP='x';a=1. The caller frees it with ut_free; null means
// no memory.
char* SyncAssembleOptions(const SyncOptionSources* s) {
    const size_t size = pair_size(s->address) + pair_size(s->type) + part_size(s->publication) +
                        part_size(s->site) + part_size(s->subscription) + part_size(s->command_line) +
                        part_size(s->group) + part_size(s->hook) + 1;
    char* text = static_cast<char*>(ut_try_alloc(size));
    if (text == nullptr) return nullptr;
    char* out = text;
    out = put_connect(out, s, 2);
    out = put_part(out, s->publication);
    out = put_connect(out, s, 3);
    out = put_part(out, s->site);
    out = put_connect(out, s, 1);
    out = put_part(out, s->subscription);
    out = put_part(out, s->command_line);
    out = put_part(out, s->group);
    out = put_part(out, s->hook);
    // The last ';' is dropped. With no parts the result is an empty text, which SyncParseOptions
    // accepts as no options.
    if (out != text && out[-1] == ';') --out;
    *out = '\0';
    return text;
}

// The old values go first, so an empty text succeeds with an empty holder, and a failed parse
// leaves no partial set behind.
int SyncParseOptions(const char* text, a_cs_parms* holder, ToolMessageCallback error_callback) {
    i_cs_FreeParms(holder);
    if (text == nullptr || text[0] == '\0') return 1;
    const int code = i_cs_ParseSyncOptions(text, holder);
    if (code == CS_PARSE_OK) return 1;
    if (code == CS_PARSE_NO_MEMORY) {
        (void)ToolReportAllocFailure(strlen(text) + 1, error_callback);
    } else {
        // The message is fetched from the holder, so it has to be printed before the holder is
        // freed below.
        const char* detail = i_cs_ParmsMessage(holder);
        (void)ToolPrintMessage(error_callback,
                               code == CS_PARSE_BAD_VALUE ? SYNC_MSG_OPTION_VALUE_INVALID : SYNC_MSG_OPTIONS_INVALID,
                               present(detail) ? detail : text);
    }
    i_cs_FreeParms(holder);
    return 0;
}

// The group must not be null. Returns 1 for success, the reverse of ApplyExtendedOptions, and on 0
// the old options are already gone.
int BuildExtendedOptions(SyncScheduler* s, const char* command_line, const SyncGroup* group, int hook) {
    detach_texts(s);
    i_cs_FreeParms(s->options);
    SyncOptionSources src{};
    const uint32_t id = group->first.publication_id;
    const char* user = nullptr;
    if (s->db != nullptr) {
        GetSubscriptionOptions(s->db, id, &src.subscription, &src.publication, &src.site);
        src.address_level = GetServerConnect(s->db, id, &src.address, &src.type, &src.type_level);
        user = SiteNameForPublication(s->db, id);
    }
    src.command_line = command_line;
    src.group = group->node != nullptr ? group->node->extended_options : nullptr;

    HookCall* call = nullptr;
    if (hook != 0 && s->hooks != nullptr) {
        if (!s->hooks->call("sp_hook_morvetta_set_extended_options", SYNC_HOOK_SET_EXTENDED_OPTIONS, 0, 1, 0, &call,
                            nullptr, 0)) {
            // A failed hook call may still have set the object, so it is destroyed on this path
            // too.
            if (call != nullptr) call->destroy(1);
            return 0;
        }
        if (call != nullptr) src.hook = call->getValue("extended options");
    }

    // The new options are not parsed yet, so this goes by the verbosity already on the context.
    if (s->context != nullptr && (s->context->verbose & SYNC_VERBOSE_WORD_OPTIONS) != 0) {
        const ToolMessageCallback echo = message_cb(s);
        const char* who = user != nullptr ? user : "";
        echo_level(echo, SYNC_MSG_OPTIONS_PUBLICATION, src.publication, SyncGroupText(group));
        echo_level(echo, SYNC_MSG_OPTIONS_SITE, src.site, who);
        echo_level(echo, SYNC_MSG_OPTIONS_SUBSCRIPTION, src.subscription, SyncGroupText(group), who);
    }

    char* text = SyncAssembleOptions(&src);
    // The hook's text came from the call, which therefore has to live until the assembly has
    // copied it.
    if (call != nullptr) call->destroy(1);
    if (text == nullptr) {
        (void)ToolReportAllocFailure(1, error_cb(s));
        return 0;
    }
    const int ok = SyncParseOptions(text, s->options, error_cb(s));
    ut_free(text);
    return ok;
}

// Returns 0 when accepted and 1 when refused. A refusal does not mean the context is unchanged,
// since settings are written before the conflicts are tested. The block and the context must be
// set; scan and db may be null.
int ApplyExtendedOptions(const SyncParms* block, LogScanParms* scan, SyncContext* c, const a_cs_parms* o,
                         SyncDatabase* db) {
    const ToolMessageCallback error = c->error_callback != nullptr ? c->error_callback : block->error_callback;
    const ToolMessageCallback message = c->message_callback != nullptr ? c->message_callback : block->message_callback;
    const bool all = SyncOptionYes(o, SYNC_OPT_VERBOSE);

    static const struct {
        uint16_t row;
        uint32_t bit;
    } kVerbose[] = {{SYNC_OPT_VERBOSE_ROW_COUNTS, SYNC_VERBOSE_WORD_ROW_COUNTS},
                    {SYNC_OPT_VERBOSE_ROW_VALUES, SYNC_VERBOSE_WORD_ROW_VALUES},
                    {SYNC_OPT_VERBOSE_HOOKS, SYNC_VERBOSE_WORD_HOOK},
                    {SYNC_OPT_VERBOSE_OPTIONS, SYNC_VERBOSE_WORD_OPTIONS},
                    {SYNC_OPT_VERBOSE_UPLOAD, SYNC_VERBOSE_WORD_UPLOAD},
                    {SYNC_OPT_VERBOSE_DOWNLOAD, SYNC_VERBOSE_WORD_DOWNLOAD}};
    // Bits are only added, so verbosity that was on before stays on.
    for (const auto& v : kVerbose)
        if (all || SyncOptionYes(o, v.row)) c->verbose |= v.bit;
    if (all || SyncOptionYes(o, SYNC_OPT_VERBOSE_MIN) || (c->verbose & 0x3E) != 0) c->verbose |= SYNC_VERBOSE_WORD_MIN;

    c->unit_increment = (block->download_flags & SYNC_DOWNLOAD_UNIT_INCREMENT) != 0;

    if (scan != nullptr)
        scan->offline_log_directory =
            block->offline_dir != nullptr ? block->offline_dir : SyncOption(o, SYNC_OPT_OFFLINE_DIRECTORY);
    const char* script = SyncOption(o, SYNC_OPT_SCRIPT_VERSION);
    c->script_version = script != nullptr ? script : "default";

    const char* lock = SyncOption(o, SYNC_OPT_LOCK_TABLES);
    const int mode = lock != nullptr ? ParseLockTablesValue(lock) : TOOL_LOCK_SHARE;
    // Leaves at once, before the lock mode and the later settings are written. A missing option is
    // no error and means TOOL_LOCK_SHARE.
    if (mode == TOOL_LOCK_INVALID) {
        (void)ToolPrintMessage(error, SYNC_MSG_LOCK_TABLES_INVALID, lock);
        return 1;
    }
    if (db != nullptr) {
        db->lock_mode = mode;
        const char* retries = SyncOption(o, SYNC_OPT_CONFLICT_RETRIES);
        // -1 keeps an option not given apart from one given as 0.
        db->conflict_retries = retries != nullptr ? static_cast<int32_t>(ParseByteSize(retries)) : -1;
    }

    c->debug = (block->scan_flags & SYNC_SCAN_DEBUG) != 0 || SyncOptionYes(o, SYNC_OPT_DEBUG);
    if (scan != nullptr) {
        // The bit is cleared as well as set, so a reload without debug turns the listing off
        // again.
        if (c->debug)
            scan->flags |= kScanListing;
        else
            scan->flags &= static_cast<uint8_t>(~kScanListing);
    }
    c->send_triggers = SyncOptionYes(o, SYNC_OPT_SEND_TRIGGERS);
    c->send_column_names = SyncOptionYes(o, SYNC_OPT_SEND_COLUMN_NAMES);
    const char* fire = SyncOption(o, SYNC_OPT_FIRE_TRIGGERS);
    // Unlike the yes options around it, this one is on when the option is missing.
    c->fire_triggers = fire == nullptr || IsYesString(fire);
    uint32_t memory = size_or(o, SYNC_OPT_MEMORY, 0);
    // Here 0 counts as not given and the default steps in, unlike for the download buffer.
    c->store_cache_size = memory != 0 ? memory : SYNC_DEFAULT_MEMORY;
    if (scan != nullptr) scan->temp_store_option = c->store_cache_size;
    c->increment = c->unit_increment ? 1 : size_or(o, SYNC_OPT_INCREMENT, 0);
    c->SendDownloadACK = SyncOptionYes(o, SYNC_OPT_SEND_DOWNLOAD_ACK);
    c->ErrorLogSendLimit = size_or(o, SYNC_OPT_ERROR_LOG_SEND_LIMIT, SYNC_DEFAULT_ERROR_LOG_SEND_LIMIT);
    uint32_t buffer = size_or(o, SYNC_OPT_DOWNLOAD_BUFFER_SIZE, SYNC_DEFAULT_DOWNLOAD_BUFFER);
    // 0 is kept as a value of its own and conflicts with a continued download below; only sizes
    // from 1 to just under the minimum are raised.
    if (buffer != 0 && buffer < SYNC_MIN_DOWNLOAD_BUFFER) {
        (void)ToolPrintMessage(message, SYNC_MSG_DOWNLOAD_BUFFER_RAISED, static_cast<int32_t>(buffer),
                               static_cast<int32_t>(SYNC_MIN_DOWNLOAD_BUFFER));
        buffer = SYNC_MIN_DOWNLOAD_BUFFER;
    }
    c->DownloadBufferSize = buffer;
    // These are the holder's own pointers, not copies, which is why detach_texts must clear them
    // before the options are freed.
    c->CommunicationType = SyncOption(o, SYNC_OPT_COMMUNICATION_TYPE);
    c->CommunicationAddress = SyncOption(o, SYNC_OPT_COMMUNICATION_ADDRESS);
    c->HoverRescanThreshold = size_or(o, SYNC_OPT_HOVER_RESCAN_THRESHOLD, SYNC_DEFAULT_HOVER_RESCAN_THRESHOLD);
    // Either source can turn a mode on, and an option cannot turn off what the block asks for.
    c->upload_only = (block->mode_flags & SYNC_MODE_UPLOAD_ONLY) != 0 || SyncOptionYes(o, SYNC_OPT_UPLOAD_ONLY);
    c->download_only = (block->mode_flags & SYNC_MODE_DOWNLOAD_ONLY) != 0 || SyncOptionYes(o, SYNC_OPT_DOWNLOAD_ONLY);
    c->continue_download =
        (block->download_flags & SYNC_DOWNLOAD_CONTINUE) != 0 || SyncOptionYes(o, SYNC_OPT_CONTINUE_DOWNLOAD);

    // The tests below do not stop at the first conflict, so one run prints the message of each
    // that applies.
    int refused = 0;
    if (buffer == 0 && c->continue_download) {
        (void)ToolPrintMessage(error, SYNC_MSG_DIRECT_DOWNLOAD_CONTINUE);
        refused = 1;
    }
    if (SyncOption(o, SYNC_OPT_SITE_SCRIPT_NAME) != nullptr) {
        (void)ToolPrintMessage(error, SYNC_MSG_SITE_SCRIPT_NAME);
        refused = 1;
    }
    if (c->continue_download && c->upload_only) {
        (void)ToolPrintMessage(error, SYNC_MSG_CONTINUE_UPLOAD_ONLY);
        refused = 1;
    }
    if (c->continue_download && c->SendDownloadACK) {
        (void)ToolPrintMessage(error, SYNC_MSG_CONTINUE_ACK);
        refused = 1;
    }

    // The block's value wins, and is held to the same cap as the option.
    uint32_t read_size = block->download_read_size != 0
                             ? block->download_read_size
                             : size_or(o, SYNC_OPT_DOWNLOAD_READ_SIZE, SYNC_MAX_DOWNLOAD_READ_SIZE);
    // The message takes a signed 32-bit number, so 3000000000 is shown as 2147483647 and not as a
    // negative size.
    if (read_size > SYNC_MAX_DOWNLOAD_READ_SIZE) {
        (void)ToolPrintMessage(message, SYNC_MSG_DOWNLOAD_READ_CAPPED,
                               static_cast<int32_t>(read_size > INT32_MAX ? INT32_MAX : read_size),
                               static_cast<int32_t>(SYNC_MAX_DOWNLOAD_READ_SIZE));
        read_size = SYNC_MAX_DOWNLOAD_READ_SIZE;
    }
    c->DownloadReadSize = read_size;
    if (scan != nullptr) scan->mirror_directory = SyncOption(o, SYNC_OPT_MIRROR_LOG_DIRECTORY);
    return refused;
}

// Returns 248 when the options cannot be built, otherwise the apply's 0 or 1. The block and the
// context must be set by then, because the apply reads both without a test.
int ReloadExtendedOptions(SyncScheduler* s, const SyncGroup* group, int hook) {
    detach_texts(s);
    i_cs_FreeParms(s->options);
    if (!BuildExtendedOptions(s, s->block != nullptr ? s->block->extended_options : nullptr, group, hook)) return 248;
    return ApplyExtendedOptions(s->block, s->scan_record, s->context, s->options, s->db);
}
