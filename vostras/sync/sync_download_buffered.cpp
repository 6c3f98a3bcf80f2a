// The buffered download streams: the prefetch that reads the whole
// download from the stream library into a spill store (memory up to a
// limit, then a temporary file) before the first row, with its progress,
// cancel check, byte limit and cut-off handling; reads back from the store;
// and the restarted stream that first reads the restart file of an
// interrupted download and appends only the new bytes to it.
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/unix/ut_sys.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"

namespace {

// The library's answer for a broken read.
constexpr uint16_t kReadError = 0xFFFF;
constexpr uint32_t kFirstRequestMax = 512;
// Skips go through the 16-bit readBytes.
constexpr uint32_t kSkipPiece = 0xFFFE;

}  // namespace

// ---- The spill store ----

a_stream_buff::~a_stream_buff() {
    if (spill_ != nullptr) {
        spill_->~MemSpillStream();
        ut_free(spill_);
    }
}

int a_stream_buff::write(const void* bytes, size_t count) {
    if (spill_ == nullptr) {
        void* at = ut_try_alloc(sizeof(MemSpillStream));
        if (at == nullptr) return 0;
        spill_ = new (at) MemSpillStream();
        spill_->init(pool_);
    }
    return spill_->write(bytes, count);
}

size_t a_stream_buff::read(void* buffer, size_t count) { return spill_ != nullptr ? spill_->read(buffer, count) : 0; }

// ---- BufferedSyncStream ----

BufferedSyncStream::BufferedSyncStream(SyncStreamReadBytesFn read, void* connection, uint32_t memory_limit,
                                       uint16_t bit_vector_size, uint32_t read_size, uint32_t byte_limit)
    : RPInputSyncStream(bit_vector_size),
      read_fn_(read),
      connection_(connection),
      memory_limit_(memory_limit == 0 ? kDefaultMemoryLimit
                                      : (memory_limit < kMinMemoryLimit ? kMinMemoryLimit : memory_limit)),
      // The read size is a 16-bit count into a buffer of 33022 bytes: a
      // larger one would let the library write past it.
      read_size_(read_size == 0 || read_size > kMaxReadSize ? kMaxReadSize : read_size),
      byte_limit_(byte_limit) {}

BufferedSyncStream::~BufferedSyncStream() {
    releaseSpill();
    if (pool_ != nullptr) {
        pool_->~ChunkPool();
        ut_free(pool_);
    }
    ut_free(read_buffer_);
}

void BufferedSyncStream::releaseSpill() {
    if (reader_ != nullptr) {
        ut_free(reader_);
        reader_ = nullptr;
    }
    delete spill_;
    spill_ = nullptr;
}

const char* BufferedSyncStream::spillFileName() {
    return spill_ != nullptr && spill_->spill() != nullptr ? spill_->spill()->fileName() : nullptr;
}

int BufferedSyncStream::open(SyncStatusFn status, SyncStatusRecord* record, ToolMessageCallback message_callback,
                             ToolMessageCallback error_callback, SyncHookManager* hooks) {
    prefetch_pending_ = true;
    if (read_buffer_ == nullptr) read_buffer_ = (uint8_t*)ut_try_alloc(kReadBufferSize);
    if (read_buffer_ == nullptr) return 1;
    if (pool_ == nullptr) {
        void* at = ut_try_alloc(sizeof(ChunkPool));
        if (at == nullptr) return 1;
        pool_ = new (at) ChunkPool();
        if (!pool_->init(memory_limit_)) return 1;
    }
    return RPInputSyncStream::open(status, record, message_callback, error_callback, hooks);
}

int BufferedSyncStream::fill() {
    if (prefetch_pending_) {
        prefetch_pending_ = false;
        if (prefetch() == 0) return 0;
    }
    return RPInputSyncStream::fill();
}

void BufferedSyncStream::reportComError() {
    if (hooks_ == nullptr) return;
    const SyncHookArg arg{0, "table name", "", 0};
    (void)hooks_->call("sp_hook_morvetta_download_com_error", SYNC_HOOK_DOWNLOAD_COM_ERROR, 0, 1, 1, nullptr, &arg, 1);
}

int BufferedSyncStream::prefetch() {
    if (read_fn_ == nullptr || connection_ == nullptr) {
        state_ |= kAtEnd;
        return 1;
    }
    if (failed()) return 0;
    releaseSpill();
    received_ = 0;
    void* at = ut_try_alloc(sizeof(a_stream_buff));
    if (at == nullptr) {
        markFailed();
        return 0;
    }
    spill_ = new (at) a_stream_buff(pool_);
    if (status_ != nullptr) (void)status_(status_record_, SYNC_STATUS_PROGRESS_START, 0, 100, nullptr);
    ut_dt_stamp last_report;
    ut_dt_stamp_now(&last_report);
    ut_dt_stamp_add_seconds(&last_report, -10);

    bool cut_off = false;
    uint32_t ask = read_size_ < kFirstRequestMax ? read_size_ : kFirstRequestMax;
    for (;;) {
        const uint16_t got = read_fn_(connection_, read_buffer_, (uint16_t)ask);
        // A count above the one asked is as broken as the error answer:
        // the library may have written past what it was given.
        if (got == kReadError || got > ask) {
            cut_off = true;
            break;
        }
        if (byte_limit_ != 0 && received_ + got > byte_limit_) {
            cut_off = true;
            break;
        }
        if (got == 0) break;
        received_ += got;
        if (spill_->write(read_buffer_, got) == 0) {
            // Bytes that did not land cannot be read back: the download
            // would be silently short.
            markFailed();
            return 0;
        }
        const bool last = got < ask;
        ut_dt_stamp now;
        ut_dt_stamp_now(&now);
        if (ut_dt_stamp_diff_seconds(&last_report, &now) > 1) {
            last_report = now;
            if (status_ != nullptr) {
                char text[256];
                ut_msg_format_id(ToolMessages(), SYNC_MSG_DOWNLOAD_RECEIVED, text, sizeof text,
                                 (unsigned long long)received_);
                (void)status_(status_record_, SYNC_STATUS_TEXT, 0, 0, text);
                if (status_(status_record_, SYNC_STATUS_CANCEL_CHECK, 0, 0, nullptr) == 0) {
                    markFailed();
                    return 0;
                }
            }
        }
        if (last) break;
        ask = read_size_;
    }

    if (cut_off) {
        reportComError();
        if (received_ == 0) {
            ToolPrintMessage(error_callback_, SYNC_MSG_COMM_ERROR);
            markFailed();
            return 0;
        }
        // What arrived is kept: the download driver decides about it.
        state_ |= kInterrupted;
    }
    MemSpillStream* store = spill_->spill();
    if (received_ > 0 && store != nullptr) {
        store->rewind();
        consumed_ = 0;
        at = ut_try_alloc(sizeof(SpillReader));
        if (at == nullptr) {
            markFailed();
            return 0;
        }
        reader_ = new (at) SpillReader();
        memset(read_buffer_, 0, kReadBufferSize);
        reader_->init(store, read_buffer_, kReadBufferSize);
    }
    if (status_ != nullptr) (void)status_(status_record_, SYNC_STATUS_PROGRESS, 100, 0, nullptr);
    ToolPrintMessage(message_callback_, SYNC_MSG_DOWNLOAD_BYTES, (unsigned long long)received_);
    return 1;
}

uint32_t BufferedSyncStream::readRaw(uint8_t* to, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        if (reader_ == nullptr || (reader_->available() == 0 && (reader_->refill(1), reader_->available() == 0))) {
            state_ |= kAtEnd;
            // The store gave back less than was put in.
            if (consumed_ < received_) markFailed();
            break;
        }
        const size_t have = reader_->available();
        const uint32_t n = (uint32_t)(have < count - done ? have : count - done);
        memcpy(to + done, reader_->readPointer(), n);
        reader_->consume(n);
        consumed_ += n;
        done += n;
    }
    return done;
}

// ---- RestartedSyncStream ----

RestartedSyncStream::RestartedSyncStream(SyncStreamReadBytesFn read, void* connection, int restart_fd,
                                         uint32_t memory_limit, uint16_t bit_vector_size, uint32_t read_size,
                                         uint32_t byte_limit)
    : BufferedSyncStream(read, connection, memory_limit, bit_vector_size, read_size, byte_limit),
      restart_fd_(restart_fd) {
    if (restart_fd < 0) {
        markFailed();
        return;
    }
    const off_t at = lseek(restart_fd, 0, SEEK_CUR);
    const off_t end = at < 0 ? -1 : lseek(restart_fd, 0, SEEK_END);
    if (at < 0 || end < 0 || lseek(restart_fd, at, SEEK_SET) < 0) {
        markFailed();
        return;
    }
    held_ = end > at ? (uint64_t)(end - at) : 0;
}

uint32_t RestartedSyncStream::readRaw(uint8_t* to, uint32_t count) {
    uint32_t done = 0;
    if (!live_) {
        const ssize_t got = ut_read_all(restart_fd_, to, count);
        if (got < 0) {
            markFailed();
            return 0;
        }
        from_file_ += (uint64_t)got;
        done = (uint32_t)got;
        if (done == count) return done;
        live_ = true;
    }
    return done + BufferedSyncStream::readRaw(to + done, count - done);
}

int RestartedSyncStream::copyTo(int fd) {
    if (restart_fd_ < 0 || failed()) return 0;
    if (lseek(restart_fd_, 0, SEEK_END) < 0) return 0;
    live_ = true;
    // Called before anything was read: the buffer starts with the file's
    // bytes, which the file has already.
    uint64_t skip = from_file_;
    while (skip > 0) {
        const uint16_t n = (uint16_t)(skip > kSkipPiece ? kSkipPiece : skip);
        if (readBytes(nullptr, n) != n) return 0;
        skip -= n;
    }
    if (RPInputSyncStream::copyTo(fd) == 0) return 0;
    return ut_fsync(fd) == 0 ? 1 : 0;
}
