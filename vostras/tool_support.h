// Choosing and loading the page access of one open file: the file's first
// bytes decide between the tools' own QVToolSupport (qv_tool_support.h) and
// the provider library of the newer layout, which stays loaded while any
// file uses it. Attaching also makes the callback object (QVTools) through
// which the support object reads the file's pages; db_file.h opens files on
// top of this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "vostras/qv_tools.h"

// A source of support objects: the built-in one or a provider library.
struct ToolSupportProvider {
    const char* entry_name;      // "NewTS"
    QVNewToolSupport factory;
    int32_t use_count;
    void* library;               // null while not loaded (always for the built-in)
    const char* file_name;       // null for the built-in
};

// The provider library's record (tests read its count and handle).
const ToolSupportProvider& ProviderLibraryRecord();
constexpr const char* ToolSupportLibraryName = "libtolmar9.so";

// The tools' callback object: pages of the state's file, in the state's
// page size, read at page number x page size (compressed files through
// their position table) and finished by the state's support object.
class QVTools final : public IQVTools {
public:
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    explicit QVTools(DBFileState* state) : state_(state) {}
    ~QVTools() = default;
    QVTools(const QVTools&) = delete;
    QVTools& operator=(const QVTools&) = delete;

    uint8_t* readPage(uint32_t page_word) override;
    void freePage(uint8_t* page) override;

    const DBFileState* state() const { return state_; }

private:
    DBFileState* state_;
};

// Chooses and builds the support object for a file whose first bytes are in
// the buffer; 0 or a tool error code: TOOL_ERR_UNKNOWN_FILE_KIND when the
// bytes match neither layout (or name a page size outside 512 to 65536),
// TOOL_ERR_PROVIDER_NOT_LOADED, TOOL_ERR_PROVIDER_NOT_STARTED. On success
// the state holds the provider, the callback object and the support object,
// and *page_size_log2 the exponent the header names; on failure none of
// them.
[[nodiscard]] int32_t AttachToolSupport(uint8_t* header, size_t length, DBFileState* state,
                                        uint32_t* page_size_log2);
// Releases the support object (its cipher first), the callback object and
// the state's use of its provider, unloading the library at its last use. A
// state with nothing attached is left as it is.
void ReleaseToolSupport(DBFileState* state);
