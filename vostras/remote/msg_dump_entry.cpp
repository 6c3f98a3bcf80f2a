// DBMsgDmp (vostra9.h): the message dump's entry. It opens the message
// system on one file link, as the agent would without a database, and hands
// each waiting message's content to the text writer (msg_dump.h), one file
// per message. Kept apart from the writer, which the fuzz build and the
// tests take from the static library without the task library.
#include <fcntl.h>

#include <cstdio>

#include "horvats9.h"
#include "utils/ut_message_ids.h"
#include "utils/unix/ut_sys.h"
#include "vostras/remote/link_settings.h"
#include "vostras/remote/msg_dump.h"
#include "vostras/remote/msg_system.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace {

// A dump file, created at its first byte; a file that cannot be created or
// written is reported once and the rest of its message is dropped.
struct DumpFile {
    char name[32];
    int fd = -1;
    bool failed = false;
    ToolMessageCallback callback;

    ~DumpFile() {
        if (fd >= 0) ut_close(fd);
    }
    void fail(int kind) {
        failed = true;
        ToolReportFileError(name, kind, callback, ToolMessages());
    }
};

void WriteToFile(const char* bytes, size_t length, void* context) {
    auto* f = static_cast<DumpFile*>(context);
    if (f->failed) return;
    if (f->fd < 0) {
        f->fd = ut_open(f->name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (f->fd < 0) {
            f->fail(TOOL_FILE_CREATE);
            return;
        }
    }
    if (ut_write_all(f->fd, bytes, length) != static_cast<ssize_t>(length)) f->fail(TOOL_FILE_WRITE);
}

void Tell(ToolMessageCallback callback, const char* text) {
    if (callback != nullptr) callback(text);
}

}  // namespace

extern "C" int DBMsgDmp(const MsgDumpParms* block) {
    if (block == nullptr) return 0;
    RegistrySettingsFactory factory;
    OS_Init();
    const ToolMessageCallback callback = block->message_callback;
    if (block->version > 1) Tell(callback, "vostras is too old for you quedrin exe");
    if (block->version == 0) Tell(callback, "vostras is too new for you quedrin exe");

    char* address = ToolStrdup(block->link_address != nullptr ? block->link_address : "", callback);
    MsgSystem* system = nullptr;
    if (address != nullptr) {
        const MsgLinkSpec link{MSG_DUMP_LINK_TYPE, address};
        system = MsgSystem::create(callback, callback, &factory, &link, 1, MSG_DUMP_MAX_LENGTH, MSG_DUMP_CACHE_SIZE,
                                   MSG_DUMP_ENCODER_TEXT, MSG_DUMP_COMPRESSION, false);
    }
    if (system != nullptr) {
        MsgHandle* handle = nullptr;
        for (int n = 0; system->receive(&handle) == 0; ++n) {
            const uint8_t* content = nullptr;
            size_t length = 0;
            const int status = system->content(handle, &content, &length);
            if (status != 0) {
                ToolPrintMessage(callback, DUMP_MSG_NO_CONTENT, n, status);
            } else {
                DumpFile file;
                file.callback = callback;
                snprintf(file.name, sizeof file.name, "%d.dmp", n);
                // A message without a readable header gets no file.
                (void)MsgDumpMessage(content, length, n, WriteToFile, &file, callback);
            }
            // Never deleted: the messages stay for the agent.
            system->leave(handle);
        }
        MsgSystem::destroy(system);
    }
    ut_free(address);
    OS_Fini();
    return 0;
}
