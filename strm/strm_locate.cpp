// Server location over the started links and the server address cache; see
// strm_locate.h. The ports do the searching (the TCP/IP port's search is in
// strm_tcp_locate.cpp); this file decides which ports are asked, in which
// order, with which cached address, and what the cache remembers afterwards.
#include "strm/strm_locate.h"

#include <cstring>

#include "strm/strm_env.h"
#include "strm/strm_port.h"
#include "strm/strm_sconn.h"
#include "utils/ut_alloc.h"
#include "utils/ut_linklist.h"
#include "utils/ut_str.h"

namespace {

constexpr const char* kLinkKey = "Link";
constexpr const char* kAddressKey = "Address";
// The 40 characters kept plus the terminator. Buffers given to copy_address must be this large.
constexpr size_t kAddressBuffer = STRM_CACHE_ADDRESS_MAX + 1;

// Registered by cache_of through strm_set_cache_closer, which gives the code behind that call a
// way to delete the object.
void close_cache(c_strm_inifile* cache) { delete cache; }

// The cache object of the set, made on first use (its path is found then).
c_strm_inifile* cache_of(a_strm_port_set* set) {
    if (set->cache == nullptr) {
        set->cache = new c_strm_inifile();
        strm_set_cache_closer(close_cache);
    }
    return set->cache;
}

void copy_address(char* out, const char* text) {
    if (text == nullptr) text = "";
    // Cut, not refused: the cache keeps the first 40 characters.
    (void)ut_str_copy(out, kAddressBuffer, text, nullptr, nullptr);
    // Guarantees a terminated string whatever the copy did with a text that was too long.
    out[STRM_CACHE_ADDRESS_MAX] = '\0';
}

// Gives an empty string instead of null for a number without a table row, so the result can be
// formatted or stored directly.
const char* link_name(uint8_t link) {
    const char* name = StrmLinkName(link);
    return name != nullptr ? name : "";
}

// A text in the buffer also steers the search: try_ports stops asking ports and connect_server
// stops walking its list when one is present. Without a buffer this is always false, and the
// search goes on to the next port or link.
bool has_message(const a_strm_locate* s) { return s->message != nullptr && s->message[0] != '\0'; }

void put_message_argv(a_strm_locate* s, int32_t id, const char* const* argv) {
    if (s->message != nullptr && s->message_size > 0) (void)strm_format_message(s->message, s->message_size, id, argv);
}

template <typename... A>
void put_message(a_strm_locate* s, int32_t id, const A&... values) {
    // Holds the argument array for the message, so it must live until put_message_argv has
    // returned.
    strm_msg_argv<A...> a(values...);
    put_message_argv(s, id, a.argv);
}

// The buffer's text to the log, when the context logs.
void log_buffer(const a_strm_locate* s) {
    if (has_message(s) && strm_is_logging(s->log)) StrmLogText(s->log, s->message);
}

// Turns a single start result into text through the same flags that a listing of several links
// uses. The count is needed for the call but not used.
void summary_message(a_strm_locate* s, uint8_t result, uint8_t link) {
    uint32_t flags = 0, count = 0;
    StrmNoteLinkResult(result, &flags, &count);
    if (s->message != nullptr && s->message_size > 0) StrmLinkResultMessage(flags, s->message, s->message_size, link);
}

// A link list's elements in text order.
struct link_list {
    c_utils_link head;
    // Frees the elements on every way out, including the early returns of connect_server and
    // StrmLocateServers after a bad list.
    ~link_list() { i_cs_FreeLinkList(&head); }
    a_cs_list_element* first() const { return i_cs_LinkListFirst(&head); }
    a_cs_list_element* next(const a_cs_list_element* e) const { return i_cs_LinkListNext(&head, e); }
};

}  // namespace

c_strm_inifile::c_strm_inifile() : c_cfg_inifile(STRM_CACHE_FILE, 100, 1, 0) {}

// ---- The cache ----------------------------------------------------------------------------

uint8_t cache_lookup(a_strm_port_set* set, const char* server_name, char* address) {
    // Emptied first, so that each early return leaves the caller a valid empty string.
    address[0] = '\0';
    if (server_name == nullptr) return STRM_LINK_UNKNOWN;
    c_strm_inifile* cache = cache_of(set);
    if (!cache->openForRead()) {
        cache->close();
        return STRM_LINK_UNKNOWN;
    }
    c_cfg_section* section = cache->getSection(server_name);
    // The section remains usable after the file is closed. It belongs to this function, which
    // deletes it once both values are read.
    cache->close();
    if (section == nullptr) return STRM_LINK_UNKNOWN;
    const char* link = section->getValue(kLinkKey);
    // A missing or unrecognised link name gives STRM_LINK_UNKNOWN even though an address may still
    // be copied. connect_server never offers such an address, because it passes a hint only to the
    // link that equals the cached one.
    const uint8_t number = link != nullptr ? StrmLinkNumber(link) : STRM_LINK_UNKNOWN;
    copy_address(address, section->getValue(kAddressKey));
    delete section;
    return number;
}

void cache_store(a_strm_port_set* set, const char* server_name, const char* address, uint8_t link) {
    if (server_name == nullptr) return;
    c_strm_inifile* cache = cache_of(set);
    // A cache that cannot be written is ignored.
    if (!cache->openForUpdate()) {
        cache->close();
        return;
    }
    if (address != nullptr && address[0] != '\0') {
        c_cfg_section* section = cache->getSection(server_name);
        // A server not yet in the cache gets a new section. Either way the section is owned here
        // and deleted after it is written.
        if (section == nullptr) section = new c_cfg_section(server_name);
        char kept[kAddressBuffer];
        copy_address(kept, address);
        section->setValue(kLinkKey, link_name(link));
        section->setValue(kAddressKey, kept);
        (void)cache->writeSection(section);
        delete section;
    } else {
        (void)cache->deleteSection(server_name);
    }
    cache->close();
}

// ---- One pass over the ports ----------------------------------------------------------------

c_strm_pconn* try_ports(a_strm_port_set* set, a_strm_locate* s, uint8_t link, const char* link_options, int exclude,
                        const char* address_hint) {
    char address[kAddressBuffer];
    // Works on a private copy, because connect() receives this buffer both as the hint and as the
    // place for the address it found. The caller's hint stays intact for the comparison after the
    // loop.
    copy_address(address, address_hint);
    const bool logging = strm_is_logging(s->log) != 0;
    const int32_t kind = s->encryption != nullptr ? s->encryption->enc_kind : STRM_ENC_NONE;
    c_strm_pconn* pconn = nullptr;
    bool tried = false;
    uint8_t last_link = STRM_LINK_UNKNOWN;

    for (c_utils_link* at = set->ports.next; at != &set->ports; at = at->next) {
        auto* port = static_cast<c_strm_port*>(at);
        const uint8_t type = port->link_type();
        // With exclude set, ports of the given type are passed over and all others are asked;
        // without it, only ports of that type are.
        if (exclude ? type == link : type != link) continue;
        const char* name = link_name(type);
        // Only shared memory knows a default server.
        if (s->server_name == nullptr && type != STRM_LINK_SHARED_MEMORY) {
            put_message(s, CS_MSG_LINK_NEEDS_SERVER_NAME, name);
            log_buffer(s);
            // Leaves the loop instead of trying the next port. No connect was made for this port,
            // so tried and last_link keep their values, and the text just written also makes
            // connect_server leave its list.
            break;
        }
        if (kind == STRM_ENC_ECC_TLS && !port->supports_tls()) {
            put_message(s, CS_MSG_LINK_NO_ECC_TLS, name);
            log_buffer(s);
            break;
        }
        if ((kind == STRM_ENC_RSA_TLS || kind == STRM_ENC_RSA_TLS_FIPS) && !port->supports_tls()) {
            put_message(s, CS_MSG_LINK_NO_RSA_TLS, name);
            log_buffer(s);
            break;
        }
        if (logging) {
            if (address[0] != '\0')
                StrmLogMessage(s->log, CS_MSG_LINK_TRYING_REMEMBERED, name, address, STRM_CACHE_FILE);
            else
                StrmLogMessage(s->log, CS_MSG_LINK_TRYING, name, STRM_CACHE_FILE);
        }
        // Recorded before the call, so that a failed attempt also counts when the cache is judged
        // below.
        tried = true;
        last_link = type;
        c_strm_conn_notifier* notifier = nullptr;
        const uint8_t r = port->connect(s->server_name, &pconn, link_options, address, sizeof address, &notifier,
                                        s->message, s->message_size, s->log);
        // Keeps the text terminated even if the port filled the whole buffer.
        address[STRM_CACHE_ADDRESS_MAX] = '\0';
        // A plain "not found" gets no text here, so the loop can go on to the next port. Another
        // failure code is given a text if the port wrote none, and that text ends the loop below.
        if (pconn == nullptr && r != STRM_DONE && r != STRM_NOT_FOUND && !has_message(s))
            put_message(s, CS_MSG_NO_SERVER_OVER_LINK, name);
        if (pconn != nullptr) {
            // The port and notifier are handed out only together with a connection; after a failed
            // pass both keep the null set by connect_server.
            s->port = port;
            s->notifier = notifier;
            if (logging) {
                if (address[0] != '\0')
                    StrmLogMessage(s->log, CS_MSG_LINK_CONNECTED_TO, name, address);
                else
                    StrmLogMessage(s->log, CS_MSG_LINK_CONNECTED, name);
            }
            break;
        }
        if (logging) {
            if (has_message(s))
                StrmLogText(s->log, s->message);
            else
                StrmLogMessage(s->log, CS_MSG_LINK_NO_SERVER_CODE, name, r);
        }
        if (has_message(s)) break;
    }
    // A failed pass must not leave an address behind: the empty text differs from a hint that was
    // offered and makes cache_store forget the server.
    if (pconn == nullptr) address[0] = '\0';

    // The cache follows what this pass learnt. A pass that failed without a
    // cached address to offer learnt nothing about the cached link: it
    // leaves the cache alone, so that trying another link first (shared
    // memory before TCP/IP) does not forget where the server was.
    char hint[kAddressBuffer];
    // Cut by the same rule as the working copy, so a hint longer than 40 characters does not look
    // changed merely because it was shortened.
    copy_address(hint, address_hint);
    const bool unchanged = strcmp(address, hint) == 0;
    const bool none_cached = s->cached_link == STRM_LINK_UNKNOWN;
    // With the cache in use, the entry stays only if a port was asked, the address is the one
    // offered, and the link matches the cached one or none was cached. An empty hint that came
    // back as a real address is therefore stored, and an offered address that failed is forgotten.
    // Without the cache, connect_server leaves cached_link unknown, so keep is true and nothing is
    // written.
    bool keep;
    if (s->use_cache)
        keep = tried && unchanged && (last_link == s->cached_link || none_cached);
    else
        keep = last_link == s->cached_link || none_cached;
    if (pconn == nullptr && hint[0] == '\0') keep = true;
    if (!keep) {
        if (logging) {
            if (address[0] != '\0')
                StrmLogMessage(s->log, CS_MSG_ADDRESS_REMEMBERED, STRM_CACHE_FILE, address);
            else
                StrmLogMessage(s->log, CS_MSG_ADDRESS_FORGOTTEN, STRM_CACHE_FILE);
        }
        // The address may be empty here, which deletes the entry. That happens when an offered
        // address failed, and also when shared memory connects without giving an address while
        // TCP/IP was the cached link.
        cache_store(set, s->server_name, address, last_link);
    }
    return pconn;
}

// ---- Connecting -----------------------------------------------------------------------------------

c_strm_pconn* connect_server(a_strm_port_set* set, const char* links, a_strm_locate* s) {
    // A text left from an earlier use of the buffer would count as a stop signal, so it is cleared
    // before the first port is asked.
    if (s->message != nullptr && s->message_size > 0) s->message[0] = '\0';
    s->port = nullptr;
    s->notifier = nullptr;
    // Reset even when the cache is not used. The unknown link then keeps any hint from being
    // offered and keeps try_ports from writing the cache.
    s->cached_link = STRM_LINK_UNKNOWN;
    s->cached_address[0] = '\0';
    if (s->use_cache) s->cached_link = cache_lookup(set, s->server_name, s->cached_address);
    // The environment is reached through the set's owner. Without it no link can be started, and
    // the search ends with an empty message.
    c_strm_env* env = set->owner != nullptr ? set->owner->env : nullptr;
    if (env == nullptr) return nullptr;

    c_strm_pconn* pconn = nullptr;
    // Without a list only shared memory is asked, with no options and no address hint. Unlike the
    // list branch, a failed start here leaves its text in the buffer without logging it.
    if (links == nullptr) {
        if (!StrmHasLink(env, STRM_LINK_SHARED_MEMORY)) {
            const uint8_t r = StrmStartLink(env, STRM_LINK_SHARED_MEMORY, nullptr, nullptr, s->log);
            if (r != STRM_LINK_STARTED) {
                summary_message(s, r, STRM_LINK_SHARED_MEMORY);
                return nullptr;
            }
        }
        pconn = try_ports(set, s, STRM_LINK_SHARED_MEMORY, nullptr, 0, "");
    } else {
        link_list list;
        const int parsed = i_cs_ParseLinkList(links, &list.head);
        if (parsed != 0) {
            if (parsed == 5)
                put_message(s, CS_MSG_OPEN_BLOCK, links);
            else
                put_message(s, CS_MSG_NO_MEMORY);
            log_buffer(s);
            return nullptr;
        }
        // All names are checked before a link is started, so an unknown name at the end of the
        // list cannot leave earlier links running. ALL and NONE pass this check.
        for (a_cs_list_element* e = list.first(); e != nullptr; e = list.next(e)) {
            if (StrmLinkNumber(e->name) == STRM_LINK_UNKNOWN) {
                put_message(s, CS_MSG_UNKNOWN_LINK, e->name);
                log_buffer(s);
                return nullptr;
            }
        }
        bool stop_all = false;
        // The first pass asks shared memory wherever it stands in the list, and the second asks
        // the rest in list order. A list naming TCPIP and then ShMem tries ShMem first, then
        // TCPIP.
        for (int pass = 1; pass <= 2 && pconn == nullptr && !stop_all; ++pass) {
            for (a_cs_list_element* e = list.first(); e != nullptr; e = list.next(e)) {
                uint8_t link = StrmLinkNumber(e->name);
                if (link == STRM_LINK_NONE) continue;
                if (pass == 1) {
                    if (link != STRM_LINK_SHARED_MEMORY && link != STRM_LINK_ALL) continue;
                    // ALL stands for shared memory in this pass. The break at the end of the loop
                    // body means shared memory is asked once, with the options of the first entry
                    // that matches, even if both ALL and ShMem are listed.
                    link = STRM_LINK_SHARED_MEMORY;
                } else if (link == STRM_LINK_SHARED_MEMORY) {
                    continue;
                }
                // Reached only in the second pass, since the first has already replaced ALL by
                // shared memory.
                if (link == STRM_LINK_ALL) {
                    char text[256] = "";
                    uint32_t count = 0;
                    // A failed start is only logged, and its text goes to a local buffer: in
                    // s->message it would stop the search. Ports that are already started are
                    // still asked below.
                    if (!start_all_links(env, nullptr, &count, text, sizeof text, s->log) && text[0] != '\0' &&
                        strm_is_logging(s->log))
                        StrmLogText(s->log, text);
                    // Asks every started port except shared memory, which had its turn in the
                    // first pass. No cached address is offered on this path.
                    pconn = try_ports(set, s, STRM_LINK_SHARED_MEMORY, e->options, 1, "");
                } else {
                    if (!StrmHasLink(env, link)) {
                        const uint8_t r = StrmStartLink(env, link, e->options, nullptr, s->log);
                        if (r != STRM_LINK_STARTED) {
                            summary_message(s, r, link);
                            log_buffer(s);
                            // The break leaves only the inner loop, so this flag is needed to keep
                            // the second pass from running. A listed link that cannot be started
                            // therefore ends the whole search, even if other links follow it.
                            stop_all = true;
                            break;
                        }
                    }
                    // The remembered address is offered only to the link it was stored with; other
                    // links start from an empty one.
                    const char* hint = link == s->cached_link ? s->cached_address : "";
                    pconn = try_ports(set, s, link, e->options, 0, hint);
                }
                if (pconn != nullptr || has_message(s) || pass == 1) break;
            }
        }
    }
    // A link that failed earlier may have left its text, which must not accompany a successful
    // connection.
    if (pconn != nullptr && s->message != nullptr && s->message_size > 0) s->message[0] = '\0';
    return pconn;
}

c_strm_sconn* strm_connect_session(a_strm_session_mgr* mgr, const char* server_name, const char* links,
                                   const c_encrypt_level* encryption, int use_cache, char* message,
                                   size_t message_size, strm_log_context* log) {
    // Borrows the caller's pointers and lives only for this call, so the port and notifier found
    // are passed on to add_session before it goes away.
    a_strm_locate search;
    search.server_name = server_name;
    search.encryption = encryption;
    search.use_cache = use_cache;
    search.message = message;
    search.message_size = message_size;
    search.log = log;
    c_strm_pconn* pconn = connect_server(&mgr->ports, links, &search);
    if (pconn == nullptr) return nullptr;
    return mgr->add_session(pconn, search.port, server_name, search.notifier, log);
}

// ---- Starting links for a listing -------------------------------------------------------------------

int start_all_links(c_strm_env* env, const char* caller_text, uint32_t* count, char* message, size_t message_size,
                    strm_log_context* log) {
    // Cleared before the first return, so the caller can read the count after a failure too.
    if (count != nullptr) *count = 0;
    if (env == nullptr) return 0;
    const a_strm_session_mgr& mgr = env->mgr;
    const bool parms_set = (mgr.flags & STRM_MGR_PARMS_SET) != 0;
    // When the parameters rule out ALL, the answer is success with a count of 0 and no text.
    if (parms_set && mgr.parms.no_all_links != 0) return 1;
    const uint32_t tds = parms_set ? mgr.parms.tds_mode : 0;
    uint32_t flags = 0, started = 0;
    const uint8_t r = StrmStartLink(env, STRM_LINK_TCPIP, nullptr, caller_text, log);
    StrmNoteLinkResult(r, &flags, &started);
    if (tds == 0 && r != STRM_LINK_STARTED) started = 0;
    if (count != nullptr) *count = started;
    if (started != 0 && !(flags & STRM_LINKS_NOT_AVAILABLE)) return 1;
    if (message != nullptr && message_size > 0) StrmLinkResultMessage(flags, message, message_size, STRM_LINK_TCPIP);
    // In TDS mode a missing TCP/IP port is no failure: the result is 1 even though a text may have
    // been written. Callers must go by the result and not by the buffer.
    return tds != 0;
}

int StrmLocateServers(const char* links, c_strm_env* env, const char* caller_text, uint32_t* count, char* message,
                      size_t message_size, strm_log_context* log) {
    uint32_t total = 0;
    if (count != nullptr) *count = 0;
    // Writes the text and returns 0, so each check of the list can return its result directly.
    auto bad_list = [&] {
        if (message != nullptr && message_size > 0)
            (void)strm_format_message_id(message, message_size, CS_MSG_NO_LINK_FOR_PARMS);
        return 0;
    };
    if (env == nullptr) return 0;
    link_list list;
    // A null list is an error here, whereas connect_server takes it to mean shared memory.
    if (links == nullptr || i_cs_ParseLinkList(links, &list.head) != 0) return bad_list();
    // As in connect_server, the whole list is checked before a link is started.
    for (a_cs_list_element* e = list.first(); e != nullptr; e = list.next(e))
        if (StrmLinkNumber(e->name) == STRM_LINK_UNKNOWN) return bad_list();

    for (a_cs_list_element* e = list.first(); e != nullptr; e = list.next(e)) {
        const uint8_t link = StrmLinkNumber(e->name);
        // Ends the walk with success: for TCPIP, NONE, ShMem only TCP/IP is started.
        // connect_server merely skips such an entry.
        if (link == STRM_LINK_NONE) break;
        if (link == STRM_LINK_ALL) {
            uint32_t started = 0;
            const int r = start_all_links(env, caller_text, &started, message, message_size, log);
            total += started;
            if (count != nullptr) *count = total;
            // ALL ends the walk too, so entries after it are not looked at. Links started by
            // earlier entries are already in the total.
            return r;
        }
        // A link that is already running is not counted here. Under ALL a running TCP/IP link does
        // count, because StrmStartLink answers STARTED for it.
        if (StrmHasLink(env, link)) continue;
        // Fresh for each link, so that the message describes this link's failure alone.
        uint32_t flags = 0, started = 0;
        StrmNoteLinkResult(StrmStartLink(env, link, e->options, caller_text, log), &flags, &started);
        total += started;
        // Brought up to date after each start, so the early return below also leaves the right
        // number.
        if (count != nullptr) *count = total;
        if (flags != 0) {
            if (message != nullptr && message_size > 0) StrmLinkResultMessage(flags, message, message_size, link);
            // The first failure ends the walk. Links started before it keep running and remain in
            // the count.
            return 0;
        }
    }
    return 1;
}
