// The links of the stream environment: the table of link names, starting a
// link's port into the session manager's port set (strm_port_set.h), and the
// summary of several link starts that server location reports. The TCP/IP
// port comes from strm_tcp.h; the shared-memory port from whatever the
// shared-memory transport installs (see strm_env.h).
#include <strings.h>

#include <cstring>

#include "strm/strm_env.h"
#include "strm/strm_port.h"
#include "strm/strm_tcp.h"
#include "utils/ut_str.h"

namespace {

struct link_row {
    const char* long_name;
    const char* short_name;
    uint8_t number;
};

// Both lookups walk this table from the front. ALL, NONE and unknown have no row, so StrmLinkName
// answers null for them.
constexpr link_row kLinks[] = {
    {"SharedMemory", "ShMem", STRM_LINK_SHARED_MEMORY},
    {"TCPIP", "TCP", STRM_LINK_TCPIP},
};

// While this is null, StrmStartLink creates no shared-memory port and answers
// STRM_LINK_NOT_AVAILABLE.
strm_shm_port_factory g_shm_factory = nullptr;

constexpr const char* kTdsDisplayName = "TDS (TCPIP)";

// Never returns null, so the result can go straight into a message argument.
const char* display_name(uint8_t link, uint32_t tds_mode) {
    if (link == STRM_LINK_TCPIP && tds_mode != 0) return kTdsDisplayName;
    const char* name = StrmLinkName(link);
    return name != nullptr ? name : "";
}

}  // namespace

void strm_set_shm_port_factory(strm_shm_port_factory factory) { g_shm_factory = factory; }
strm_shm_port_factory strm_get_shm_port_factory() { return g_shm_factory; }

const char* StrmLinkName(uint8_t link) {
    for (const link_row& row : kLinks)
        if (row.number == link) return row.long_name;
    return nullptr;
}

// ALL and NONE are list keywords and are compared before the table. Case does not matter: "tcp"
// and "TCPIP" both give STRM_LINK_TCPIP, while a null name counts as unknown.
uint8_t StrmLinkNumber(const char* name) {
    if (name == nullptr) return STRM_LINK_UNKNOWN;
    if (strcasecmp(name, "ALL") == 0) return STRM_LINK_ALL;
    if (strcasecmp(name, "NONE") == 0) return STRM_LINK_NONE;
    for (const link_row& row : kLinks)
        if (strcasecmp(name, row.long_name) == 0 || strcasecmp(name, row.short_name) == 0) return row.number;
    return STRM_LINK_UNKNOWN;
}

int StrmHasLink(c_strm_env* env, uint8_t link) {
    return env != nullptr && env->mgr.ports.find(link) != nullptr;
}

uint8_t StrmStartLink(c_strm_env* env, uint8_t link, const char* link_text, const char* /*second_text*/,
                      strm_log_context* log) {
    if (env == nullptr) return STRM_LINK_FAILED;
    a_strm_session_mgr& mgr = env->mgr;
    // Stands in for the manager's parameters until STRM_MGR_PARMS_SET is set. It has to live as
    // long as the reference below, which may bind to it.
    const a_strm_session_parms defaults;
    const a_strm_session_parms& parms = (mgr.flags & STRM_MGR_PARMS_SET) ? mgr.parms : defaults;
    const uint32_t tds = parms.tds_mode;
    const bool logging = strm_is_logging(log) != 0;

    // A link that already has a port is not given a second one. The answer is still STARTED, so
    // StrmNoteLinkResult counts it like a new start.
    if (mgr.ports.find(link) != nullptr) {
        if (logging) StrmLogMessage(log, CS_MSG_LINK_ALREADY_STARTED, display_name(link, tds));
        return STRM_LINK_STARTED;
    }
    if (logging) StrmLogMessage(log, CS_MSG_LINK_STARTING, display_name(link, tds));

    c_strm_port* port = nullptr;
    // Set by the code that creates the port and read only when no port came back: 1 becomes
    // NOT_AVAILABLE, 3 becomes BAD_PARMS, and the rest become FAILED.
    uint8_t reason = 0;
    switch (link) {
    case STRM_LINK_TCPIP:
        // In TDS mode the client keeps no port of its own for the link.
        if (tds == 0) reason = strm_tcp_create_port(env->notifier, env, link_text, log, env->link_flags, &port);
        break;
    case STRM_LINK_SHARED_MEMORY:
        // Preset so that a missing factory is reported as not available. An installed factory can
        // overwrite it.
        reason = 1;
        if (g_shm_factory != nullptr) port = g_shm_factory(env->notifier, env, &reason);
        break;
    case STRM_LINK_UNKNOWN:
        if (logging) StrmLogMessage(log, CS_MSG_UNKNOWN_LINK);
        return STRM_LINK_NO_SUCH;
    default: return STRM_LINK_NO_SUCH;
    }
    // TCP/IP in TDS mode also arrives here, with reason still 0, and ends as STRM_LINK_FAILED.
    // start_all_links allows for that by returning 1 in TDS mode.
    if (port == nullptr) {
        if (logging) StrmLogMessage(log, CS_MSG_LINK_START_FAILED, display_name(link, tds));
        if (reason == 1) return STRM_LINK_NOT_AVAILABLE;
        if (reason == 3) return STRM_LINK_BAD_PARMS;
        return STRM_LINK_FAILED;
    }
    const uint8_t started = port->start(env->pool.default_list, log);
    if (started != STRM_DONE) {
        if (logging) StrmLogMessage(log, CS_MSG_LINK_START_FAILED, display_name(link, tds));
        // The port is not in the manager's set yet, so this function still owns it and must shut
        // it down and delete it.
        port->shutdown();
        delete port;
        return started == STRM_UNSUPPORTED ? STRM_LINK_NOT_AVAILABLE : STRM_LINK_FAILED;
    }
    // Appending comes after a successful start, so a port that failed to start is never found by
    // StrmHasLink or asked by try_ports.
    mgr.ports.append(port);
    if (logging) StrmLogMessage(log, CS_MSG_LINK_STARTED, display_name(link, tds));
    return STRM_LINK_STARTED;
}

// Adds one result to running totals: flags are only set and the count only grows, so the caller
// must zero both first. A failed start followed by a good one leaves STRM_LINKS_FAILED set and a
// count of 1.
void StrmNoteLinkResult(uint8_t result, uint32_t* flags, uint32_t* count) {
    switch (result) {
    case STRM_LINK_STARTED:
        if (count != nullptr) ++*count;
        break;
    case STRM_LINK_FAILED:
        if (flags != nullptr) *flags |= STRM_LINKS_FAILED;
        break;
    case STRM_LINK_NO_SUCH:
        if (flags != nullptr) *flags |= STRM_LINKS_UNKNOWN;
        break;
    case STRM_LINK_NOT_AVAILABLE:
        if (flags != nullptr) *flags |= STRM_LINKS_NOT_AVAILABLE;
        break;
    case STRM_LINK_BAD_PARMS:
        if (flags != nullptr) *flags |= STRM_LINKS_BAD_PARMS;
        break;
    default: break;
    }
}

// Writes one message even when several flags are set. The tests run in the order unknown, not
// available, bad parameters, failed, and the first match wins.
void StrmLinkResultMessage(uint32_t flags, char* buffer, size_t size, uint8_t link) {
    if (buffer == nullptr || size == 0) return;
    const char* name = StrmLinkName(link);
    if (name == nullptr) name = "";
    if (flags & STRM_LINKS_UNKNOWN)
        (void)strm_format_message_id(buffer, size, CS_MSG_LINKS_NO_MEMORY);
    else if (flags & STRM_LINKS_NOT_AVAILABLE)
        (void)strm_format_message_id(buffer, size, CS_MSG_LINKS_FAILED);
    else if (flags & STRM_LINKS_BAD_PARMS)
        (void)strm_format_message_id(buffer, size, CS_MSG_LINK_CANNOT_START, name);
    else if (flags & STRM_LINKS_FAILED)
        (void)strm_format_message_id(buffer, size, CS_MSG_NO_LINK_FOR_PARMS);
    else
        (void)strm_format_message_id(buffer, size, CS_MSG_NO_LINK_STARTED);
}
