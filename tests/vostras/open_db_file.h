// A database file opened with the tools' OpenDBFile for a test, closed
// (CloseDBFile) at the end, with its header buffer and the slots of its
// support object at hand.
#pragma once
#include <fcntl.h>

#include <string>
#include <vector>

#include "vostra9.h"
#include "vostras/db_file.h"
#include "vostras/qv_tools.h"

namespace vostras_test {

struct OpenedDbFile {
    explicit OpenedDbFile(const std::string& path, const char* key = nullptr, int mode = DB_OPEN_STRICT,
                          ToolMessageCallback callback = nullptr, int open_flags = O_RDONLY) {
        opened = OpenDBFile(path.c_str(), key, mode, header.data(), &code, &state, callback, callback == nullptr,
                            open_flags);
    }
    ~OpenedDbFile() { CloseDBFile(&state); }
    OpenedDbFile(const OpenedDbFile&) = delete;
    OpenedDbFile& operator=(const OpenedDbFile&) = delete;

    IQVToolSupport* support() const { return state.support; }

    DBFileState state = {};
    std::vector<uint8_t> header = std::vector<uint8_t>(DBFileHeaderReadSize());
    int32_t code = 0;
    int opened = 0;
};

// A page handed out by a support object, freed through the callback object.
class ToolPage {
public:
    ToolPage(DBFileState* state, uint8_t* page) : state_(state), page_(page) {}
    ~ToolPage() {
        if (page_ != nullptr) state_->tools->freePage(page_);
    }
    ToolPage(const ToolPage&) = delete;
    ToolPage& operator=(const ToolPage&) = delete;
    uint8_t* get() const { return page_; }
    uint8_t** out() { return &page_; }

private:
    DBFileState* state_;
    uint8_t* page_;
};

}  // namespace vostras_test
