// The output side of log translation: the script file behind a buffer, the
// writer that the scan's statement callback is (it takes the translator's
// records, keeps or drops them by their origin and, with a table name
// list, by the rows their publication values match, adds the statement
// separators and writes them), and the progress callback that turns scan
// offsets into percentages. A write that fails or comes up short raises
// scan status 3 with the system's error text: a script is never left
// damaged behind a success.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/logscan/include_sources.h"
#include "vostras/temp_store.h"

// The script file: bytes gather in the buffer and go out when it fills and
// at the end.
class TranslateOutput {
public:
    TranslateOutput() = default;
    ~TranslateOutput();
    TranslateOutput(const TranslateOutput&) = delete;
    TranslateOutput& operator=(const TranslateOutput&) = delete;

    // Takes the open descriptor (closed by close()); false when the buffer
    // cannot be allocated.
    [[nodiscard]] bool attach(int fd, size_t buffer_size = 1u << 16);
    // False once a write failed (errno kept in error()).
    [[nodiscard]] bool put(const void* bytes, size_t length);
    [[nodiscard]] bool put(const char* text);
    [[nodiscard]] bool flush();
    // Empties the file and writes on from its start.
    [[nodiscard]] bool restart();
    // Flushes and closes: false when the flush or the close failed.
    [[nodiscard]] bool close();
    int error() const { return error_; }

private:
    [[nodiscard]] bool write_out(const void* bytes, size_t length);

    int fd_ = -1;
    char* buffer_ = nullptr;
    size_t used_ = 0, capacity_ = 0;
    int error_ = 0;
};

struct TranslateWriter {
    TranslateOutput out;
    const char* file_name = nullptr;
    ToolMessageCallback error_callback = nullptr;
    bool single_stream = false;
    bool verify = false;
    bool origin_filter = false;  // the include-source lists apply
    const IncludeSources* sources = nullptr;
    bool table_filter = false;   // a table name list was given
    // The row-match flags the publication values set (records 14/18, 13/17,
    // 12/16).
    bool match_new = false, match_old = false, match_value = false;
    // Comments and match values held back until a row statement says
    // whether they are written (table filter only).
    char* pending = nullptr;
    size_t pending_length = 0, pending_capacity = 0;
    // The decision taken at a record's first piece holds for its others.
    bool record_open = false;
    bool record_written = false;
    // Written again when a checkpoint stop starts the script again.
    const char* restart_header = nullptr;
    size_t restart_header_length = 0;

    // The pending buffer of 256 bytes to start: false when it cannot be had.
    [[nodiscard]] bool startPending();
    ~TranslateWriter();
};

// A failed write of the output reported through the writer's error
// callback (the file's name and the system's error text): 3.
int TranslateReportWriteFailure(const TranslateWriter* writer);

// The scan's statement callback (writer, unused, record): the record's
// length (taken, written or dropped); a failed write raises scan status 3.
int TranslateWriterCallback(void* writer, void* unused, TempRecordInfo* record);

struct TranslateProgress {
    uint64_t start = 0;
    double scale = -1;
    int last = 0;
    // No offset below this one reaches the next percentage: the scan calls
    // once per op, and most calls stop at this comparison.
    uint64_t quiet_below = 0;
    ToolMessageCallback status_callback = nullptr;
};

// The scan's progress callback: phase 0 takes the run's start and end,
// phase 1 an op's offset; each percentage above the last one reported goes
// to the status callback (message 9388).
void TranslateProgressCallback(void* progress, uint32_t phase, uint64_t offset, uint64_t end_offset);
