// The TCPIP link's parameters (see strm_tcp.h): the table of its fourteen
// options, parsing and checking a link text into a copy of it, ServerPort in
// network byte order, the merge of a connection's own link text with the
// port's table, and the location mode the table asks for.
#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "strm/strm_tcp.h"
#include "utils/ut_alloc.h"

namespace {

// The template; a parse fills a copy.
const a_cs_link_parm kTemplate[TCP_PARM_ROWS + 1] = {
    {"Host", "IP", {0}, 0, CS_LP_TEXT_LIST},
    {"Broadcast", "BCAST", {0}, 0, CS_LP_TEXT_LIST},
    {"Timeout", "TO", {0}, 0, CS_LP_U32},
    {"DoBroadcast", "DoBroad", {0}, 0, CS_LP_TEXT},
    {"ServerPort", "Port", {0}, 0, CS_LP_U16_LIST},
    {"ClientPort", "CPort", {0}, 0, CS_LP_U16_LIST},
    {"MyIP", "Me", {0}, 0, CS_LP_TEXT_LIST},
    {"ReceiveBufferSize", "RcvBufSz", {0}, 0, CS_LP_U32},
    {"SendBufferSize", "SndBufSz", {0}, 0, CS_LP_U32},
    {"TDS", "TDS", {0}, 0, CS_LP_BOOL},
    {"UseUDP", "UDP", {0}, 0, CS_LP_BOOL},
    {"LocalOnly", "LO", {0}, 0, CS_LP_BOOL},
    {"VerifyServerName", "Verify", {0}, 0, CS_LP_BOOL},
    {"LDAP", "LDAP", {0}, 0, CS_LP_TEXT},
    {nullptr, nullptr, {0}, 0, 0},
};

constexpr const char* kLinkName = "TCPIP";

// The parser's text for a result, to the debug log.
void log_parse_error(a_strm_msg_context* context, strm_log_context* log, int code, const a_cs_link_parm* table) {
    // Checked before the text is built, so nothing is formatted when logging is off.
    if (!strm_is_logging(log)) return;
    char text[256];
    i_cs_LinkParmMessage(code, text, sizeof text, strm_messages(), table);
    ctx_log_text(context, log, text);
}

// Gives null both for a null text and when memory is exhausted; the merge treats either as a
// failure. The length includes the terminator.
char* copy_text(const char* text) {
    return text != nullptr ? static_cast<char*>(ut_memdup(text, strlen(text) + 1)) : nullptr;
}

// Appends the port's numbers that the connection's list lacks, in the port's
// order. A list may hold every 16-bit number, so membership goes through a
// bitmap and the list grows once: comparing pair by pair and growing by one
// took seconds for two long ranges. 0 when memory is exhausted (the list is
// then unchanged).
int merge_numbers(a_cs_link_parm& mine, const a_cs_link_parm& theirs) {
    // 65536 bits in 64-bit words make 1024 words, 8 KB, taken from the heap rather than the stack.
    constexpr size_t kWords = 65536 / 64;
    auto* held = static_cast<uint64_t*>(ut_try_alloc(kWords * sizeof(uint64_t)));
    if (held == nullptr) return 0;
    memset(held, 0, kWords * sizeof(uint64_t));
    auto mark = [held](uint16_t n) {
        // The upper ten bits of the number pick the word and the lower six the bit: 2638 is word
        // 41, bit 14 (41 * 64 + 14). The result says whether the number was already there, so a
        // repeated number counts as new only the first time.
        const bool had = (held[n >> 6] >> (n & 63)) & 1;
        held[n >> 6] |= uint64_t{1} << (n & 63);
        return had;
    };
    for (int32_t k = 0; k < mine.count; ++k) (void)mark(mine.value.numbers[k]);
    // The first pass only counts, so that the list can be enlarged in one step.
    size_t added = 0;
    for (int32_t i = 0; i < theirs.count; ++i)
        if (!mark(theirs.value.numbers[i])) ++added;
    // The inner minimum keeps the subtraction from going negative, and so from turning into a huge
    // unsigned value, if the list already holds more than the limit.
    const size_t room = (size_t)(CS_LP_MAX_NUMBERS - (mine.count < CS_LP_MAX_NUMBERS ? mine.count : CS_LP_MAX_NUMBERS));
    if (added > room) added = room;
    if (added == 0) {
        ut_free(held);
        return 1;
    }
    void* grown = ut_realloc(mine.value.numbers, ((size_t)mine.count + added) * sizeof(uint16_t));
    if (grown == nullptr) {
        ut_free(held);
        return 0;
    }
    mine.value.numbers = static_cast<uint16_t*>(grown);
    // Marked again from scratch so that only the connection's own numbers
    // count as held, and each of the port's goes in once.
    memset(held, 0, kWords * sizeof(uint64_t));
    for (int32_t k = 0; k < mine.count; ++k) (void)mark(mine.value.numbers[k]);
    // With 5 held and 5, 7, 7, 9 offered, added is 2 and the list becomes 5, 7, 9. When the limit
    // has cut added down, the loop ends early and the port's first new numbers are the ones kept.
    for (int32_t i = 0; i < theirs.count && added > 0; ++i) {
        if (mark(theirs.value.numbers[i])) continue;
        mine.value.numbers[mine.count++] = theirs.value.numbers[i];
        --added;
    }
    ut_free(held);
    return 1;
}

}  // namespace

// Copies the template with its closing row of null names. The caller owns the table and gives it
// back through strm_tcp_free_parms.
a_cs_link_parm* strm_tcp_new_parms() {
    auto* table = static_cast<a_cs_link_parm*>(ut_try_alloc(sizeof kTemplate));
    if (table == nullptr) return nullptr;
    memcpy(table, kTemplate, sizeof kTemplate);
    return table;
}

void strm_tcp_free_parms(a_cs_link_parm* table) {
    if (table == nullptr) return;
    // The rows' values go first, because they can only be reached through the table.
    i_cs_FreeLinkParms(table);
    ut_free(table);
}

int strm_tcp_is_dotted(const char* text) {
    if (text == nullptr) return 0;
    int dots = 0;
    unsigned part = 0;
    size_t digits = 0;
    for (const char* p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            // Capped, so a long run of digits cannot overflow.
            if (part <= 255) part = part * 10 + (unsigned)(*p - '0');
            ++digits;
            if (dots > 0 && part > 255) return 0;
            continue;
        }
        if (*p != '.' && *p != '\0') return 0;
        // Refuses an empty part, which covers an empty text, a leading or trailing dot and two
        // dots in a row. It has to come before the terminator test, or "1.2.3." would pass with
        // its three dots.
        if (digits == 0) return 0;
        if (*p == '\0') return dots == 3;
        if (++dots > 3) return 0;
        part = 0;
        digits = 0;
    }
}

// Case does not matter. The parser does not call this, so strm_tcp_create_port checks the value
// itself after parsing.
int strm_tcp_valid_do_broadcast(const char* text) {
    if (text == nullptr) return 0;
    for (const char* word : {"ALL", "YES", "NONE", "NO", "DIRECT"})
        if (strcasecmp(text, word) == 0) return 1;
    return 0;
}

// Returns 0 with a table the caller must free, 255 when memory is exhausted, or 3 for a bad link
// text. On 255 and 3 the output stays null and the table has already been freed.
uint8_t strm_tcp_parse_parms(const char* text, a_strm_msg_context* context, strm_log_context* log,
                             a_cs_link_parm** out) {
    *out = nullptr;
    a_cs_link_parm* table = strm_tcp_new_parms();
    if (table == nullptr) return 255;
    const int code = i_cs_ParseLinkParms(text, table);
    if (code != 0) {
        // Tested as a bit because a result can combine an error flag with a row index, as the MyIP
        // check below does.
        if (code & CS_LP_NO_MEMORY) {
            strm_tcp_free_parms(table);
            return 255;
        }
        ctx_log_message_if(context, log, CS_MSG_LINK_BAD_PARM, kLinkName);
        // The message is built from the table, so it has to be logged before the table is freed.
        log_parse_error(context, log, code, table);
        strm_tcp_free_parms(table);
        return 3;
    }
    const a_cs_link_parm& me = table[TCP_PARM_MY_IP];
    // The parser takes any text for MyIP, so each value is checked here: the word none in any
    // case, or a dotted address. A host name is refused.
    for (int32_t i = 0; i < me.count; ++i) {
        const char* value = me.value.texts[i];
        if (strcasecmp(value, "none") == 0 || strm_tcp_is_dotted(value)) continue;
        ctx_log_message_if(context, log, CS_MSG_LINK_BAD_PARM, kLinkName);
        // Flag and row index are joined into a code of the kind the parser returns, so the same
        // message function can describe it.
        log_parse_error(context, log, (int)CS_LP_BAD_VALUE | (int)TCP_PARM_MY_IP, table);
        strm_tcp_free_parms(table);
        return 3;
    }
    *out = table;
    return 0;
}

// Converts in place, so it must run once per table: on a little-endian machine 2638 (0x0A4E)
// becomes 19978 (0x4E0A), and a second run would turn it back. Returns 0 only when the default
// entry cannot be allocated.
int strm_tcp_prepare_server_port(a_cs_link_parm* table) {
    a_cs_link_parm& row = table[TCP_PARM_SERVER_PORT];
    if (row.count <= 0) {
        // A heap array of one, because a merge may later enlarge this list with ut_realloc.
        auto* numbers = static_cast<uint16_t*>(ut_try_alloc(sizeof(uint16_t)));
        if (numbers == nullptr) return 0;
        numbers[0] = htons(STRM_TCP_DEFAULT_PORT);
        row.value.numbers = numbers;
        row.count = 1;
        return 1;
    }
    for (int32_t i = 0; i < row.count; ++i) row.value.numbers[i] = htons(row.value.numbers[i]);
    return 1;
}

// The port's table is only read, and whatever is taken from it is copied, so each table can be
// freed on its own. Numbers are compared as stored, so ServerPort must be in the same byte order
// in both tables. On 0 the rows merged so far stay in the connection's table, which the caller
// still has to free.
int strm_tcp_merge_parms(a_cs_link_parm* into, const a_cs_link_parm* port_table) {
    for (int r = 0; r < TCP_PARM_ROWS; ++r) {
        a_cs_link_parm& mine = into[r];
        const a_cs_link_parm& theirs = port_table[r];
        if (theirs.count <= 0) continue;
        if (mine.count > 0) {
            if (mine.type == CS_LP_TEXT_LIST) {
                for (int32_t i = 0; i < theirs.count; ++i) {
                    bool have = false;
                    // The scan includes texts appended a moment ago, so a value repeated in the
                    // port's list goes in once. The comparison is case-sensitive: two spellings of
                    // one host name are both kept.
                    for (int32_t k = 0; k < mine.count && !have; ++k)
                        have = strcmp(mine.value.texts[k], theirs.value.texts[i]) == 0;
                    if (have) continue;
                    // Copied before the list grows, so that a failure at either step leaves the
                    // row's count matching its texts.
                    char* copy = copy_text(theirs.value.texts[i]);
                    if (copy == nullptr) return 0;
                    void* grown = ut_realloc(mine.value.texts, (size_t)(mine.count + 1) * sizeof(char*));
                    if (grown == nullptr) {
                        ut_free(copy);
                        return 0;
                    }
                    mine.value.texts = static_cast<char**>(grown);
                    mine.value.texts[mine.count++] = copy;
                }
            } else if (mine.type == CS_LP_U16_LIST && !merge_numbers(mine, theirs)) {
                return 0;
            }
            // Other rows keep the connection's value.
            continue;
        }
        switch (mine.type) {
        case CS_LP_TEXT_LIST: {
            auto* texts = static_cast<char**>(ut_try_alloc((size_t)theirs.count * sizeof(char*)));
            if (texts == nullptr) return 0;
            int32_t n = 0;
            for (; n < theirs.count; ++n) {
                texts[n] = copy_text(theirs.value.texts[n]);
                if (texts[n] == nullptr) break;
            }
            // A copy failed part way: the n texts made so far are released. The row itself is
            // still untouched and never points to half a list.
            if (n < theirs.count) {
                for (int32_t k = 0; k < n; ++k) ut_free(texts[k]);
                ut_free(texts);
                return 0;
            }
            mine.value.texts = texts;
            mine.count = n;
            break;
        }
        case CS_LP_U16_LIST: {
            auto* numbers = static_cast<uint16_t*>(ut_memdup(theirs.value.numbers, (size_t)theirs.count * sizeof(uint16_t)));
            if (numbers == nullptr) return 0;
            mine.value.numbers = numbers;
            mine.count = theirs.count;
            break;
        }
        case CS_LP_TEXT: {
            char* copy = copy_text(theirs.value.text);
            if (copy == nullptr) return 0;
            mine.value.text = copy;
            mine.count = theirs.count;
            break;
        }
        default:
            // The remaining types hold a number in the row itself, so plain assignment copies them
            // and leaves nothing shared.
            mine.value = theirs.value;
            mine.count = theirs.count;
            break;
        }
    }
    return 1;
}

// DoBroadcast decides before UseUDP: with DoBroadcast=DIRECT and UseUDP=NO the mode is still
// direct. Any text other than NONE, DIRECT or NO means broadcast, and so does a table with neither
// option, so a wrong word has to be refused earlier.
int strm_tcp_location_mode(const a_cs_link_parm* table) {
    const a_cs_link_parm& broadcast = table[TCP_PARM_DO_BROADCAST];
    if (broadcast.count > 0 && broadcast.value.text != nullptr) {
        const char* v = broadcast.value.text;
        if (strcasecmp(v, "NONE") == 0) return STRM_TCP_LOCATE_NONE;
        if (strcasecmp(v, "DIRECT") == 0 || strcasecmp(v, "NO") == 0) return STRM_TCP_LOCATE_DIRECT;
        return STRM_TCP_LOCATE_BROADCAST;
    }
    const a_cs_link_parm& udp = table[TCP_PARM_USE_UDP];
    if (udp.count > 0 && udp.value.number == 0) return STRM_TCP_LOCATE_NONE;
    return STRM_TCP_LOCATE_BROADCAST;
}
