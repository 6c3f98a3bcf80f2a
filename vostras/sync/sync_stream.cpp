// Stream library binding, the stream parameter list and the stream error
// texts of the synchronisation client (sync_stream.h). The connection and
// its byte traffic are in sync_stream_io.cpp.
#include "vostras/sync/sync_stream.h"

#include <cstring>
#include <strings.h>
#include <type_traits>

#include "utils/ut_alloc.h"
#include "utils/ut_dl.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_product_file.h"
#include "vostras/tool_common.h"

namespace {

struct Protocol {
    const char* keyword;
    const char* file;
    bool http;
};

// Keywords are compared whole, so "https" cannot match the "http" row and the order of rows does
// not matter.
constexpr Protocol kProtocols[] = {
    {"TCPIP", "libqormsock9.so", false},
    {"http", "libqormhttp9.so", true},
    {"https", "libqormhttps9.so", true},
    {"https_fips", "libqormhttpsfips9.so", true},
    {"dh-cast", "libqormsec9.so", false},
    {"ecc_tls", "libqormtls9.so", false},
    {"tls_ecc", "libqormtls9.so", false},
    {"rsa_tls", "libqormrsa9.so", false},
    {"rsa_tls_fips", "libqormrsafips9.so", false},
};

constexpr char kDllPrefix[] = "dll=";
constexpr size_t kDllPrefixLength = 4;

// Names and values are slices of a longer text without a terminator of their own, hence the
// explicit length. The caller owns the copy.
char* copy_text(const char* text, size_t length) {
    char* out = static_cast<char*>(ut_malloc(length + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Takes over both texts even when it fails: they are freed here, so a caller must not free them
// after false.
bool append(StreamParmList* list, char* name, char* value) {
    StreamParm* p = static_cast<StreamParm*>(ut_malloc(sizeof(StreamParm)));
    if (p == nullptr) {
        ut_free(name);
        ut_free(value);
        return false;
    }
    p->name = name;
    p->value = value;
    // TakeStreamParm and BuildStreamParmText clear this mark. A parameter that still has it was
    // neither asked for nor written out.
    p->flags = STREAM_PARM_NOT_TAKEN;
    p->next = nullptr;
    if (list->last != nullptr) list->last->next = p;
    else list->first = p;
    list->last = p;
    ++list->count;
    return true;
}

// Gives the first match in list order, so of several parameters with one name the earliest counts.
StreamParm* find(StreamParmList* list, const char* name) {
    for (StreamParm* p = list != nullptr ? list->first : nullptr; p != nullptr; p = p->next) {
        if (strcasecmp(p->name, name) == 0) return p;
    }
    return nullptr;
}

}  // namespace

// ---- Binding ----

const char* StreamLibraryForProtocol(ToolMessageCallback error_callback, const char* keyword, int* http) {
    // Set before any return, so the caller reads a defined value for an unknown keyword and for
    // the "dll=" form as well.
    if (http != nullptr) *http = 0;
    if (keyword == nullptr) return nullptr;
    for (const Protocol& p : kProtocols) {
        if (strcasecmp(keyword, p.keyword) == 0) {
            if (http != nullptr) *http = p.http ? 1 : 0;
            return p.file;
        }
    }
    // "dll=libx.so" answers "libx.so". The result points into the keyword itself and lives only as
    // long as it does. A bare "dll=" falls through to null.
    if (strncasecmp(keyword, kDllPrefix, kDllPrefixLength) == 0 && keyword[kDllPrefixLength] != '\0')
        return keyword + kDllPrefixLength;
    if (strcasecmp(keyword, "desktop_sync") == 0) ToolPrintMessage(error_callback, SYNC_MSG_DESKTOP_SYNC_REFUSED);
    return nullptr;
}

SyncStreamTable* LoadSyncStreamLibrary(const char* file_name) {
    if (file_name == nullptr || *file_name == '\0') return nullptr;
    void* handle = nullptr;
    if (strchr(file_name, '/') != nullptr) {
        handle = ut_dl_open(file_name);
    } else {
        char path[4096];
        if (ut_find_product_file(file_name, path, sizeof path, UT_FIND_LIBRARY) == 0) return nullptr;
        handle = ut_dl_open(path);
    }
    if (handle == nullptr) return nullptr;
    SyncStreamTable* t = static_cast<SyncStreamTable*>(ut_alloc_zeroed(sizeof(SyncStreamTable)));
    if (t == nullptr) {
        // No table owns the handle yet, so it is closed directly. From here on
        // UnloadSyncStreamLibrary releases both.
        ut_dl_close(handle);
        return nullptr;
    }
    t->handle = handle;
    SyncStreamEntries& e = t->entries;
    bool ok = true;
    // Stores whatever the lookup gave, null included, and only notes a missing required name. The
    // failure is dealt with once, after the last bind.
    auto bind = [&](auto* slot, const char* name, bool required) {
        void* symbol = ut_dl_sym(handle, name);
        *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(symbol);
        if (symbol == nullptr && required) ok = false;
    };
    bind(&e.Register, "SyncStreamRegister", true);
    bind(&e.Unregister, "SyncStreamUnregister", true);
    bind(&e.GetErrorInfo, "SyncStreamGetErrorInfo", true);
    bind(&e.Create, "SyncStreamCreate", true);
    bind(&e.CreateWithSubStream, "SyncStreamCreateWithSubStream", true);
    bind(&e.Destroy, "SyncStreamDestroy", true);
    bind(&e.Open, "SyncStreamOpen", true);
    bind(&e.Close, "SyncStreamClose", true);
    bind(&e.ReadBytes, "SyncStreamReadBytes", true);
    bind(&e.WriteBytes, "SyncStreamWriteBytes", true);
    bind(&e.EndWrite, "SyncStreamEndWrite", true);
    bind(&e.EndRead, "SyncStreamEndRead", true);
    bind(&e.GetFlags, "SyncStreamGetFlags", true);
    bind(&e.Flush, "SyncStreamFlush", true);
    bind(&e.Yield, "SyncStreamYield", true);
    bind(&e.SoftShutdown, "SyncStreamSoftShutdown", true);
    bind(&e.GetValue, "SyncStreamGetValue", true);
    // A library without the two statistics entries still loads. Their slots are then null and must
    // be tested before a call.
    bind(&e.StatsInit, "SyncStreamStatsInit", false);
    bind(&e.StatsFini, "SyncStreamStatsFini", false);
    if (!ok) {
        UnloadSyncStreamLibrary(t);
        return nullptr;
    }
    return t;
}

// The entry points lie in the library, so neither they nor a copy of them may be called after
// this.
void UnloadSyncStreamLibrary(SyncStreamTable* table) {
    if (table == nullptr) return;
    ut_dl_close(table->handle);
    ut_free(table);
}

// ---- Parameters ----

StreamParmList* ParseStreamParms(const char* text, StreamParmErrorCallback error_callback, void* user) {
    StreamParmList* list = static_cast<StreamParmList*>(ut_alloc_zeroed(sizeof(StreamParmList)));
    if (list == nullptr) return nullptr;
    if (text == nullptr) return list;
    // The choice holds for the whole text, not for one pair: once '(' has been seen, '{' and '}'
    // are plain characters in every later value.
    char opener = 0, closer = 0;  // fixed by the first bracket of the text
    const char* p = text;
    // Reports before freeing the list. Running out of memory returns null without this call, so a
    // null result with no report means short memory.
    auto fail = [&](int kind, const char* at) -> StreamParmList* {
        if (error_callback != nullptr) error_callback(user, kind, static_cast<size_t>(at - text));
        FreeStreamParms(list);
        return nullptr;
    };
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == ';') ++p;
        if (*p == '\0') break;
        if (!is_name_start(*p)) return fail(0, p);
        const char* name = p;
        while (is_name_char(*p)) ++p;
        const size_t name_length = static_cast<size_t>(p - name);
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '=') return fail(0, p);
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        // Blanks before the value are skipped but those after it are kept: "a = b ;" stores "b "
        // with its blank. "a=;" stores an empty value.
        const char* value = p;
        int depth = 0;
        for (; *p != '\0'; ++p) {
            // A semicolon inside brackets belongs to the value.
            if (depth == 0 && *p == ';') break;
            if (opener == 0 && (*p == '(' || *p == '{')) {
                opener = *p;
                closer = *p == '(' ? ')' : '}';
            }
            if (*p == opener) {
                ++depth;
            } else if (*p == closer || (opener == 0 && (*p == ')' || *p == '}'))) {
                // Before any opener has been seen, either kind of closer counts as unmatched.
                if (depth == 0) return fail(1, p);
                --depth;
            }
        }
        // The text ended inside a bracket, so the position reported is its end: "a=(b" gives kind
        // 1 at position 4.
        if (depth != 0) return fail(1, p);
        char* n = copy_text(name, name_length);
        char* v = n != nullptr ? copy_text(value, static_cast<size_t>(p - value)) : nullptr;
        if (v == nullptr || !append(list, n, v)) {
            // A failed append has already freed both copies. The name is still ours only when the
            // value could not be copied.
            if (v == nullptr) ut_free(n);
            FreeStreamParms(list);
            return nullptr;
        }
    }
    return list;
}

void FreeStreamParms(StreamParmList* list) {
    if (list == nullptr) return;
    for (StreamParm* p = list->first; p != nullptr;) {
        // Read before the node is freed.
        StreamParm* next = p->next;
        ut_free(p->name);
        ut_free(p->value);
        ut_free(p);
        p = next;
    }
    ut_free(list);
}

bool AddStreamParm(StreamParmList* list, const char* name, const char* value) {
    // Values in the list are never null, since the code here runs strlen and strcspn on them
    // unchecked.
    if (value == nullptr) value = "";
    char* n = copy_text(name, strlen(name));
    char* v = n != nullptr ? copy_text(value, strlen(value)) : nullptr;
    if (v == nullptr) {
        ut_free(n);
        return false;
    }
    return append(list, n, v);
}

// The returned value belongs to the list and must not be used after FreeStreamParms.
const char* TakeStreamParm(StreamParmList* list, const char* name) {
    StreamParm* first = find(list, name);
    if (first == nullptr) return nullptr;
    first->flags &= ~STREAM_PARM_NOT_TAKEN;
    for (StreamParm* p = first->next; p != nullptr; p = p->next) {
        if (strcasecmp(p->name, name) != 0) continue;
        // Later parameters of the same name are marked as duplicates and as taken, so flags 0x1
        // become 0x8 and they do not show up as unknown names.
        p->flags = (p->flags | STREAM_PARM_DUPLICATE) & ~STREAM_PARM_NOT_TAKEN;
    }
    return first->value;
}

// Moves the bracketed part of a value to a parameter of its own: "rsa(x=1)" becomes "rsa", and
// new_name gets "(x=1)". Without a bracket the value stays whole and new_name gets an empty one.
// False means no such parameter or short memory.
bool SplitStreamParm(StreamParmList* list, const char* name, const char* new_name) {
    StreamParm* p = find(list, name);
    if (p == nullptr) return false;
    const size_t cut = strcspn(p->value, "({");
    // The copy has to be made before the cut below, which overwrites the bracket. If it fails, the
    // value is unchanged.
    if (!AddStreamParm(list, new_name, p->value + cut)) return false;
    p->value[cut] = '\0';
    return true;
}

// Pairs a=1 and b=2 give "a=1;b=2", or ";_client_=1;a=1;b=2" with the client mark.
char* BuildStreamParmText(StreamParmList* list, int with_client) {
    static const char kClient[] = ";_client_=1";
    // The array size counts its terminator, 12 for 11 characters. That extra byte pays for the
    // semicolon written after the mark.
    size_t length = with_client ? sizeof kClient : 0;  // with its ';'
    // Two more bytes per pair, for '=' and ';'. The first pair has no semicolon before it, so one
    // byte may stay unused.
    for (StreamParm* p = list->first; p != nullptr; p = p->next) length += strlen(p->name) + strlen(p->value) + 2;
    char* out = static_cast<char*>(ut_malloc(length + 1));
    if (out == nullptr) return nullptr;
    char* w = out;
    if (with_client) {
        memcpy(w, kClient, sizeof kClient - 1);
        w += sizeof kClient - 1;
        *w++ = ';';
    }
    for (StreamParm* p = list->first; p != nullptr; p = p->next) {
        if (p != list->first) *w++ = ';';
        const size_t n = strlen(p->name), v = strlen(p->value);
        memcpy(w, p->name, n);
        w += n;
        *w++ = '=';
        memcpy(w, p->value, v);
        w += v;
        // Writing a parameter into the text counts as taking it.
        p->flags &= ~STREAM_PARM_NOT_TAKEN;
    }
    *w = '\0';
    return out;
}

// ---- Error texts ----

const char* StreamTypeName(uint16_t type) {
    // Indexed by the type number, so the order is fixed. Types 8 and 21 have no name and answer
    // "unknown", as does anything from 25 up.
    static const char* const kNames[] = {"tcpip",   "serial",   "fake",     "hh_conduit", "hh_ss",  "nettech",
                                         "handheld", "http",    nullptr,    "dh_cast",    "secure", "ecc",
                                         "java_ecc", "ecc_ssl", "tls_ecc",  "wirestrm",   "wireless", "replay",
                                         "strm",     "udp",     "email",    nullptr,      "desksync", "rsa_tls",
                                         "java_rsa"};
    if (type < sizeof kNames / sizeof kNames[0] && kNames[type] != nullptr) return kNames[type];
    return "unknown";
}

int32_t StreamContextMessageId(uint16_t context) {
    // Indexed by context, with slot 0 only a filler. The ids do not simply count up: context 8
    // gives 9949, while 11 gives 9948.
    static const int32_t kIds[] = {0,    9941, 9942, 9943, 9944, 9945, 9946, 9947,
                                   9949, 9950, 9951, 9948, 10017, 10141, 10142};
    if (context >= 1 && context < sizeof kIds / sizeof kIds[0]) return kIds[context];
    return SYNC_MSG_STREAM_CONTEXT_OTHER;
}

int32_t StreamCodeMessageId(uint16_t code) {
    // The ids nearly follow the codes, apart from a shuffled stretch: 57 gives 4057, 58 gives
    // 4060, 70 gives 4072, and 71 to 74 are listed singly before 75 resumes at 4075.
    if (code <= 57 || (code >= 75 && code <= 89)) return 4000 + code;
    if (code >= 58 && code <= 70) return 4002 + code;
    switch (code) {
    case 71: return 4059;
    case 72: return 4058;
    case 73: return 4074;
    case 74: return 4073;
    case 244: return 4134;
    default: break;
    }
    // Continues right after code 89, which has 4089: 200 gives 4090 and 227 gives 4117.
    if (code >= 200 && code <= 227) return code + 3890;
    return SYNC_MSG_STREAM_CODE_OTHER;
}

// Joins up to three parts with blanks: the context with the stream type, the code with the
// library's parameter, and the system error if there is one. Parts that no longer fit are cut or
// left out, and the result stays terminated.
size_t FormatStreamError(const StreamErrorInfo* record, char* buffer, size_t capacity, UTMsgCatalog* catalog) {
    if (capacity == 0) return 0;
    buffer[0] = '\0';
    // Without a catalogue (the library not started) there is no text.
    if (record == nullptr || catalog == nullptr) return 0;
    // The library's text need not be terminated within its capacity.
    char parameter[256] = "";
    if (record->parameter != nullptr && record->capacity > 0) {
        // At most 255 bytes are looked at, fewer if the library's buffer is smaller, so the
        // terminator below always fits.
        const size_t room = record->capacity < sizeof parameter - 1 ? record->capacity : sizeof parameter - 1;
        const void* nul = memchr(record->parameter, '\0', room);
        const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - record->parameter) : room;
        memcpy(parameter, record->parameter, n);
        parameter[n] = '\0';
    }
    // Each part is measured from the buffer: a cut part may answer the
    // length it wanted.
    (void)ut_msg_format_id(catalog, StreamContextMessageId(record->context), buffer, capacity,
                           StreamTypeName(record->stream_type));
    size_t length = strlen(buffer);
    // Room for the blank and a terminator: with capacity 100, a length of 98 still passes and 99
    // does not.
    if (length + 1 < capacity) {
        const int32_t id = StreamCodeMessageId(record->code);
        if (length > 0) buffer[length++] = ' ';
        buffer[length] = '\0';
        // The catch-all message takes the code number before the parameter, the specific ones the
        // parameter alone. The arguments have to match the message chosen.
        if (id == SYNC_MSG_STREAM_CODE_OTHER)
            (void)ut_msg_format_id(catalog, id, buffer + length, capacity - length, (uint32_t)record->code,
                                       static_cast<const char*>(parameter));
        else
            (void)ut_msg_format_id(catalog, id, buffer + length, capacity - length,
                                   static_cast<const char*>(parameter));
        length = strlen(buffer);
    }
    if (record->system_code != 0 && length + 1 < capacity) {
        buffer[length++] = ' ';
        buffer[length] = '\0';
        (void)ut_msg_format_id(catalog, SYNC_MSG_STREAM_SYSTEM_ERROR, buffer + length, capacity - length,
                               record->system_code, record->system_code);
    }
    return strlen(buffer);
}
