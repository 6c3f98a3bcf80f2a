// The script runner's reader of the data files that INPUT statements name:
// one row a line, its fields separated by commas. A field is empty (NULL),
// 0x and hexadecimal digits (binary), a text in apostrophes or double
// quotes (the quote doubled, the escape character doubled, the escape, "x"
// and two hexadecimal digits for any byte; the escape before n, t, r or the
// quote for a line feed, tab, carriage return or the quote), or plain bytes
// up to the next comma. Written from the format on the runner's side, with nothing of the
// tools' writers, so a fault of theirs shows instead of being read back the
// same way. The file streams through a buffer that grows to one record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class DataFieldKind : uint8_t { null, text, binary };

struct DataField {
    DataFieldKind kind = DataFieldKind::null;
    std::string bytes;
};

class DataFileReader {
public:
    // A record longer than this is refused rather than buffered.
    static constexpr size_t kMaxRecord = size_t{256} << 20;

    // Over a descriptor open for reading (closed when the reader goes).
    DataFileReader(int fd, char escape);
    // Over bytes in memory, which must outlive the reader.
    DataFileReader(const void* data, size_t size, char escape);
    ~DataFileReader();
    DataFileReader(const DataFileReader&) = delete;
    DataFileReader& operator=(const DataFileReader&) = delete;

    // 1 with the next record's fields, 0 at the end of the data, -1 when the
    // data is malformed or cannot be read (error(), line()); after -1 every
    // call gives -1.
    int next(std::vector<DataField>* fields);
    // The line (from 1) where the record last returned began, or where the
    // malformed one begins.
    size_t line() const { return line_; }
    const std::string& error() const { return error_; }

private:
    bool fill();
    int fail(const std::string& why, size_t line);

    int fd_ = -1;
    char escape_;
    std::vector<uint8_t> owned_;
    const uint8_t* data_ = nullptr;
    size_t begin_ = 0;  // the next unread byte
    size_t end_ = 0;    // the end of the bytes read
    bool at_end_ = false;
    bool failed_ = false;
    size_t next_line_ = 1;
    size_t line_ = 0;
    std::string error_;
};
