// DBFHide: a text file written as the hidden image (utils/ut_hide.h) that
// the client's configuration reader takes back. The image's length field has
// 16 bits and counts the content with its NUL, so with the 6-byte header the
// whole image must stay below 65536 bytes: the input is measured against that
// before anything is allocated or read.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_hide.h"
#include "utils/ut_message_ids.h"
#include "utils/unix/ut_sys.h"
#include "vostra9.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

constexpr size_t kReasonSize = 256;
constexpr mode_t kOutputMode = 0700;
// The content's NUL and the header come on top of the input.
constexpr size_t kImageOverhead = UT_HIDE_HEADER_SIZE + 1;
constexpr size_t kMaxInput = 0xFFFF - kImageOverhead;  // 65528

// The file's name and the text of the current errno.
void report_file(ToolMessageCallback callback, int32_t id, const char* path) {
    const int error = errno;
    char reason[kReasonSize] = "";
    FormatMappedMessage(ToolMessages(), error, reason, sizeof reason);
    ToolPrintMessage(callback, id, path, reason);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ut_close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now: false when the close failed.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ut_close(fd) == 0;
    }

private:
    int fd_;
};

int hide(const DBFHideParms& block) {
    const ToolMessageCallback report = block.error_callback;
    const char* input_name = block.input_file != nullptr ? block.input_file : "";
    const char* output_name = block.output_file != nullptr ? block.output_file : "";
    Descriptor input(ut_open(input_name, O_RDONLY, 0));
    if (input.get() < 0) {
        report_file(report, TOOL_MSG_HIDE_OPEN_FAILED, input_name);
        return 0;
    }
    a_file_info info;
    if (ut_fstat(input.get(), &info) != 0 || info.size < 0) {
        ToolPrintMessage(report, TOOL_MSG_HIDE_READ_FAILED, input_name);
        return 0;
    }
    const int64_t length = info.size;
    // A longer input cannot be told in the length field; its size must never
    // reach the allocation, where 16 bits would wrap it.
    if ((uint64_t)length > kMaxInput) {
        ToolPrintMessage(report, TOOL_MSG_HIDE_REFUSED);
        return 0;
    }
    const size_t content = (size_t)length;
    const size_t image_size = content + kImageOverhead;
    uint8_t* image = static_cast<uint8_t*>(ut_try_alloc(image_size));
    if (image == nullptr) {
        ToolPrintMessage(report, TOOL_MSG_HIDE_NO_MEMORY, image_size);
        return 0;
    }
    int result = 0;
    if (ut_read_all(input.get(), image, content) != (ssize_t)content) {
        ToolPrintMessage(report, TOOL_MSG_HIDE_READ_FAILED, input_name);
    } else {
        image[content] = '\0';
        if (!ut_hide_build(image, content + 1, image)) {
            ToolPrintMessage(report, TOOL_MSG_HIDE_REFUSED);
        } else {
            Descriptor output(ut_open(output_name, O_WRONLY | O_CREAT | O_TRUNC, kOutputMode));
            if (output.get() < 0) {
                report_file(report, TOOL_MSG_HIDE_OPEN_FAILED, output_name);
            } else if (ut_write_all(output.get(), image, image_size) != (ssize_t)image_size || !output.close()) {
                report_file(report, TOOL_MSG_HIDE_WRITE_FAILED, output_name);
            } else {
                result = 1;
            }
        }
    }
    ut_free(image);
    return result;
}

}  // namespace

int DBFHide(const DBFHideParms* block) {
    if (block == nullptr) return 0;
    return hide(*block);
}
