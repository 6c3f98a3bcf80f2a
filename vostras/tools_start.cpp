// The tools library's start and stop: a signed start count and what the
// first start sets up for every tool (message resources, default collation,
// date names, the large-file calls) until the last stop.
#include "vostras/tools_start.h"

#include "utils/ut_charset_context.h"
#include "utils/ut_collation.h"
#include "utils/ut_dtnames.h"
#include "utils/ut_in_place.h"
#include "utils/ut_msg.h"
#include "utils/unix/ut_sys.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"

namespace {

// The charset argument of ut_msg_open that means the client charset.
constexpr int kClientCharset = 1;

// One copy for the process, unprotected: the library is single-threaded.
// The objects live in place, so starting allocates only what they hold, and
// nothing destroys them at exit or unload: the runtime objects they refer to
// may be gone by then, and a process that ends started has nothing to give
// back.
struct ToolsState {
    int32_t starts = 0;
    UTInPlace<CharsetContext> context;
    UTInPlace<UTMsgResources> messages;
    UTInPlace<CollationTable> collation;
    UTInPlace<UTDateNames> date_names;
} g_tools;

void release_state() {
    if (g_tools.date_names) g_tools.date_names->release();
    g_tools.date_names.reset();
    g_tools.collation.reset();
    if (g_tools.messages) ut_msg_close(&*g_tools.messages);
    g_tools.messages.reset();
    g_tools.context.reset();
}

}  // namespace

UTMsgCatalog* ToolMessages() { return g_tools.messages ? &*g_tools.messages : nullptr; }

const CollationTable* ToolDefaultCollation() { return g_tools.collation ? &*g_tools.collation : nullptr; }

UTDateNames* ToolDateNames() { return g_tools.date_names ? &*g_tools.date_names : nullptr; }

int32_t ToolStartCount() { return g_tools.starts; }

int ToolVersionGate(uint16_t version, ToolMessageCallback error_callback) {
    if (version <= VOSTRAS_INTERFACE_VERSION) return TOOL_OK;
    ToolReportVersionMismatch(version, error_callback);
    return TOOL_FAILED;
}

int VostrasInit(const ToolInitParms* block) {
    // Set up already: also after a VostrasFini too many brought the count
    // below 0 and a VostrasInit raised it back.
    if (g_tools.starts++ > 0 || g_tools.messages) return TOOL_OK;
    ut_largefile_init();
    g_tools.context.emplace();
    g_tools.messages.emplace(&*g_tools.context);
    const int status = ut_msg_open(&*g_tools.messages, nullptr, kClientCharset, 0);
    if (status != UT_MSG_LOADED) {
        // Nothing stays started, so the next VostrasInit tries the load again
        // rather than answering 0 with no texts behind it.
        release_state();
        ut_largefile_fini();
        --g_tools.starts;
        char text[UT_MSG_CONVERT_SIZE];
        ut_msg_start_failure_text(status, text, sizeof text);
        ToolPrintf(block != nullptr ? block->error_callback : nullptr, "%1", text);
        ToolFreeMessageBuffer();
        return status == UT_MSG_VERSION_MISMATCH ? VOSTRAS_INIT_RESOURCES_REFUSED : VOSTRAS_INIT_RESOURCES_MISSING;
    }
    g_tools.collation.emplace();
    g_tools.collation->buildDefault(0);
    g_tools.date_names.emplace(&*g_tools.collation);
    g_tools.date_names->load(&*g_tools.messages);
    return TOOL_OK;
}

int VostrasFini(const ToolInitParms*) {
    if (g_tools.starts-- != 1) return TOOL_OK;
    release_state();
    ToolFreeMessageBuffer();
    ut_largefile_fini();
    return TOOL_OK;
}

void ToolsEndLeftStart() {
    g_tools.starts = 0;
    if (!g_tools.messages) return;
    release_state();
    ut_largefile_fini();
}

uint16_t VostrasVersion() { return VOSTRAS_INTERFACE_VERSION; }
