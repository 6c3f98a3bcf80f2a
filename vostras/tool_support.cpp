// The two provider records, the layout test that picks one, the loading of
// the provider library by use count, and the callback object.
#include "vostras/tool_support.h"

#include "utils/ut_alloc.h"
#include "utils/ut_dl.h"
#include "utils/ut_product_file.h"
#include "utils/unix/ut_sys.h"
#include "vostras/db_file.h"
#include "vostras/db_header.h"
#include "vostras/qv_tool_support.h"
#include "vostras/tool_error_codes.h"

namespace {

// The library is single-threaded: the records are plain statics. The
// built-in record keeps its factory and is never unloaded.
ToolSupportProvider g_built_in = {QVFactoryName, nullptr, 0, nullptr, nullptr};
ToolSupportProvider g_library = {QVFactoryName, nullptr, 0, nullptr, ToolSupportLibraryName};

constexpr uint32_t kSignatureOther = 0xda7abd55u;
// The provider's file name is looked up into a buffer of this size.
constexpr size_t kLibraryPathSize = 256;

bool known_signature(uint32_t signature) { return signature == DbSignature || signature == kSignatureOther; }

uint16_t version_of(uint16_t word) {
    const uint16_t version = word & DbVersionMask;
    return version == DbVersionStoredAs1000 ? DbVersionNewer : version;
}

// Which provider the header's first bytes ask for, and its page-size
// exponent; null for neither layout.
ToolSupportProvider* choose(const uint8_t* header, size_t length, uint32_t* page_size_log2) {
    DbFields in(header, length);
    // Newer layout: signature at 24, version at 28, exponent at 30,
    // capabilities at 160.
    if (known_signature(in.u32(24)) && version_of(in.u16(28)) >= DbVersionNewer &&
        (in.u32(160) & DbCapNotForTools) == 0) {
        *page_size_log2 = in.u16(30);
        return in.ok ? &g_library : nullptr;
    }
    if ((known_signature(in.u32(20)) || in.u32(0) == DbWriteFilePageWord) && version_of(in.u16(24)) < DbVersionNewer &&
        (in.u32(154) & DbCapNotForTools) == 0) {
        *page_size_log2 = in.u16(26);
        return in.ok ? &g_built_in : nullptr;
    }
    return nullptr;
}

// Raises the library's use count and loads it at its first use. The count
// is raised even on failure: the release that follows lowers it.
int32_t use_library(ToolSupportProvider* provider) {
    if (provider->use_count++ == 0) {
        char path[kLibraryPathSize];
        const size_t n = ut_find_product_file(provider->file_name, path, sizeof path, UT_FIND_LIBRARY);
        if (n == 0 || n >= sizeof path) return TOOL_ERR_PROVIDER_NOT_LOADED;
        provider->library = ut_dl_open(path);
        if (provider->library == nullptr) return TOOL_ERR_PROVIDER_NOT_LOADED;
    }
    if (provider->library == nullptr) return TOOL_ERR_PROVIDER_NOT_LOADED;
    if (!ut_dl_bind(provider->library, provider->entry_name, &provider->factory)) return TOOL_ERR_PROVIDER_NOT_STARTED;
    return TOOL_ERR_NONE;
}

}  // namespace

const ToolSupportProvider& ProviderLibraryRecord() { return g_library; }

// ---- The callback object ----

void* QVTools::operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
void QVTools::operator delete(void* block) noexcept { ut_free(block); }
void QVTools::operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

uint8_t* QVTools::readPage(uint32_t page_word) {
    const uint32_t page_size = state_->file_page_size;
    if (page_size == 0 || state_->support == nullptr) return nullptr;
    uint8_t* page = static_cast<uint8_t*>(ut_try_alloc(page_size));
    if (page == nullptr) return nullptr;
    const uint32_t page_number = page_word & DbPageNumberMask;
    bool read = false;
    if (state_->compressed) {
        read = ReadCompressedPage(state_->fd, page, page_number, state_);
    } else {
        read = ut_pread(state_->fd, page, page_size, (int64_t)page_number * page_size) == (ssize_t)page_size;
        // A page that fails its checks still goes to the caller, which
        // decides what it trusts of it.
        if (read) (void)state_->support->finishRead(state_, page, page_number, 1);
    }
    if (!read) {
        ut_free(page);
        return nullptr;
    }
    return page;
}

void QVTools::freePage(uint8_t* page) { ut_free(page); }

// ---- Attaching and releasing ----

int32_t AttachToolSupport(uint8_t* header, size_t length, DBFileState* state, uint32_t* page_size_log2) {
    state->provider = nullptr;
    state->tools = nullptr;
    state->support = nullptr;
    if (header == nullptr || length < QVHeaderMinLength) return TOOL_ERR_UNKNOWN_FILE_KIND;
    uint32_t log2 = 0;
    ToolSupportProvider* provider = choose(header, length, &log2);
    // The exponent becomes a shift and an allocation size.
    if (provider == nullptr || log2 < DbPageSizeLog2Min || log2 > DbPageSizeLog2Max) return TOOL_ERR_UNKNOWN_FILE_KIND;
    state->provider = provider;
    if (provider == &g_built_in) {
        ++provider->use_count;
        provider->factory = NewBuiltInToolSupport;
    } else {
        const int32_t code = use_library(provider);
        if (code != TOOL_ERR_NONE) {
            ReleaseToolSupport(state);
            return code;
        }
    }
    state->tools = new (std::nothrow) QVTools(state);
    if (state->tools != nullptr) state->support = provider->factory(state->tools);
    if (state->support == nullptr) {
        ReleaseToolSupport(state);
        return TOOL_ERR_PROVIDER_NOT_STARTED;
    }
    *page_size_log2 = log2;
    return TOOL_ERR_NONE;
}

void ReleaseToolSupport(DBFileState* state) {
    if (state == nullptr) return;
    // The support object goes first: its code may live in the library.
    if (IQVToolSupport* support = state->support) {
        if (state->cipher != nullptr) support->releaseCipher(state);
        support->release();
        state->support = nullptr;
    }
    delete static_cast<QVTools*>(state->tools);
    state->tools = nullptr;
    ToolSupportProvider* provider = state->provider;
    state->provider = nullptr;
    if (provider == nullptr) return;
    if (provider->use_count > 0) --provider->use_count;
    if (provider->use_count == 0 && provider->library != nullptr) {
        ut_dl_close(provider->library);
        provider->library = nullptr;
        provider->factory = nullptr;
    }
}
