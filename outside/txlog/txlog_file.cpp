// The stand-in's transaction-log file (txlog_file.h).
#include "outside/txlog/txlog_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/ut_alloc.h"

namespace txlog {

namespace {

// Writes a transaction log as pages on disk, and log_image() builds a whole log in memory. Op
// bytes gather in data_ until the page is full; the page is then built in page_, encoded into
// disk_ and written to the log and any open mirror. Page 0 is rewritten by write_header() after
// the pages it counts. open() must succeed before append(), write_out() or flush(), and only
// flush() syncs, so success of the other two does not yet mean the bytes are durable.
uint32_t log2_of(uint32_t page_size) {
    uint32_t n = 0;
    while ((1u << n) < page_size) ++n;
    return n;
}

// pwrite may take fewer bytes than asked, so the loop moves on until none are left. An interrupted
// call is retried; a result of 0 counts as failure, or the loop could spin without progress.
bool write_all(int fd, const uint8_t* bytes, size_t n, off_t at) {
    while (n) {
        const ssize_t w = pwrite(fd, bytes, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// Little-endian, byte by byte, so the address needs no alignment.
uint32_t get_u32(const uint8_t* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint64_t get_u64(const uint8_t* at) { return get_u32(at) | static_cast<uint64_t>(get_u32(at + 4)) << 32; }

}  // namespace

uint32_t flag_word_of(const a_options& o) {
    uint32_t w = kFlagSecondOffsets | o.extra_flag_bits;
    if (o.format.wide_ids) w |= kFlagWideIds;
    if (o.format.wide_procs) w |= kFlagWideProcs;
    if (o.layout.cipher == e_dbfile_cipher::aes) w |= kDbfileBlock0CipherKind;
    return w;
}

void log_header(const a_options& o, a_dbfile_header* h) {
    // The defaults must come first: the lines below add bits to the capability words they set.
    dbfile_header_defaults(h, o.layout, kDbfileLogWord, o.format.version);
    h->capabilities |= kCapBlock | kCapPageCount;
    h->capability_block[0] |= flag_word_of(o);
    h->log_start = o.start_offset;
    h->log_start32 = static_cast<uint32_t>(o.start_offset);
    h->agent_value = o.agent_value;
    if (o.auditing) h->capabilities |= kCapAuditing;
}

c_file::~c_file() { close(); }

// Also runs at the start of open() and on its error paths, so it must cope with a half-opened
// object. Op bytes still in data_ are dropped; write_out() or flush() must come first to keep
// them.
void c_file::close() {
    if (fd_ >= 0) ::close(fd_);
    if (mirror_fd_ >= 0) ::close(mirror_fd_);
    fd_ = mirror_fd_ = -1;
    ut_free(data_);
    ut_free(page_);
    ut_free(disk_);
    data_ = page_ = disk_ = nullptr;
}

uint64_t c_file::next_offset() const {
    const uint32_t log2 = log2_of(options_.layout.page_size);
    // A full page stays current until more bytes come, so the next op's offset must already skip
    // to the following page, past its header. With 8192-byte pages and a start of 0, page 2 at
    // byte 100 gives 16384 + 100 = 16484; page 2 full gives 24576 plus the header size.
    if (used_ >= options_.layout.content_end())
        return options_.start_offset + (static_cast<uint64_t>(page_index_ + 1) << log2) + kDbfilePageHeaderSize;
    return options_.start_offset + (static_cast<uint64_t>(page_index_) << log2) + used_;
}

uint64_t c_file::end_offset() const {
    // Unlike next_offset(), this stays at the end of a full page.
    return options_.start_offset + (static_cast<uint64_t>(page_index_) << log2_of(options_.layout.page_size)) + used_;
}

bool c_file::open(const char* path, const char* mirror, const a_options& options, char* error, size_t error_size) {
    close();
    options_ = options;
    const uint32_t page_size = options.layout.page_size;
    page_ = static_cast<uint8_t*>(ut_try_alloc(page_size));
    disk_ = static_cast<uint8_t*>(ut_try_alloc(page_size));
    data_ = static_cast<uint8_t*>(ut_try_alloc(page_size));
    if (!page_ || !disk_ || !data_) {
        snprintf(error, error_size, "no memory for the log's pages");
        close();
        return false;
    }
    fd_ = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        snprintf(error, error_size, "cannot open the log %s: %s", path, strerror(errno));
        close();
        return false;
    }
    if (mirror) {
        mirror_fd_ = ::open(mirror, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (mirror_fd_ < 0) {
            snprintf(error, error_size, "cannot open the mirror log %s: %s", mirror, strerror(errno));
            close();
            return false;
        }
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        snprintf(error, error_size, "cannot examine the log %s", path);
        close();
        return false;
    }
    // The state of an empty log: ops start on page 1, and the one page counted is the header that
    // write_header() puts down below.
    page_index_ = 1;
    written_pages_ = 1;
    used_ = kDbfilePageHeaderSize;
    first_op_ = kDbfileNotSet;
    last_checkpoint_ = kDbfileNotSet;
    truncation_ = a_truncation{};
    if (st.st_size >= static_cast<off_t>(page_size)) {
        // Page 0 is stored without cipher and byte swap: its fields are read
        // as they lie.
        if (pread(fd_, disk_, page_size, 0) != static_cast<ssize_t>(page_size) ||
            get_u32(disk_) != kDbfileLogWord || get_u32(disk_ + 20) != kDbfileSignature ||
            (disk_[24] | disk_[25] << 8) != options.format.version ||
            disk_[26] != log2_of(page_size)) {
            snprintf(error, error_size, "%s is not a log of this page size and version", path);
            close();
            return false;
        }
        // The start offset on disk replaces the caller's, so offsets already given out for this
        // log keep their meaning.
        options_.start_offset = get_u64(disk_ + 182);
        last_checkpoint_ = get_u64(disk_ + 204);
        first_op_ = get_u64(disk_ + 336);
        truncation_.transfer = get_u64(disk_ + 172);
        truncation_.replication = get_u64(disk_ + 190);
        truncation_.sync = get_u64(disk_ + 212);
        truncation_.transfer2 = get_u64(disk_ + 352);
        // Ops go on at the first page after every page written, even one
        // written whole before a flush that never came.
        const uint64_t pages = (static_cast<uint64_t>(st.st_size) + page_size - 1) / page_size;
        // Rounded up, so a partly written last page counts too: 20000 bytes in 8192-byte pages
        // make 3, and ops go on at page index 3.
        written_pages_ = static_cast<uint32_t>(pages);
        page_index_ = written_pages_;
    }
    return write_header();
}

bool c_file::write_page(uint32_t index, const uint8_t* logical) {
    const uint32_t page_size = options_.layout.page_size;
    if (!dbfile_disk_page(options_.layout, index, logical, disk_)) return false;
    const off_t at = static_cast<off_t>(index) * page_size;
    if (!write_all(fd_, disk_, page_size, at)) return false;
    if (mirror_fd_ >= 0 && !write_all(mirror_fd_, disk_, page_size, at)) return false;
    // Grows only after both writes succeed; rewriting the partial page in place leaves the count
    // alone.
    if (index + 1 > written_pages_) written_pages_ = index + 1;
    return true;
}

// Page 0 goes straight to write_all(), not through write_page(), because it is stored without the
// disk encoding. The page count is that of pages already written, so callers write those first.
bool c_file::write_header() {
    a_dbfile_header h;
    log_header(options_, &h);
    h.log_page_count = written_pages_;
    h.last_checkpoint = last_checkpoint_;
    h.h9 = first_op_;
    h.h10 = next_offset();
    h.transfer_truncation = truncation_.transfer;
    h.replication_truncation = truncation_.replication;
    h.sync_truncation = truncation_.sync;
    h.transfer_truncation2 = truncation_.transfer2;
    uint8_t* page = static_cast<uint8_t*>(ut_try_alloc(options_.layout.page_size));
    if (!page) return false;
    bool ok = dbfile_header_page(h, options_.layout, page) && write_all(fd_, page, options_.layout.page_size, 0) &&
              (mirror_fd_ < 0 || write_all(mirror_fd_, page, options_.layout.page_size, 0));
    ut_free(page);
    return ok;
}

bool c_file::append(const uint8_t* bytes, size_t n) {
    if (fd_ < 0) return false;
    const uint32_t end = options_.layout.content_end();
    // Must be taken before any byte is copied, while next_offset() still points at this op.
    if (first_op_ == kDbfileNotSet && n) first_op_ = next_offset();
    while (n) {
        if (used_ >= end) {
            // A full page goes to disk at once; the ops run on in the next.
            if (!dbfile_log_page(options_.layout, page_index_, data_, used_ - kDbfilePageHeaderSize, page_) ||
                !write_page(page_index_, page_))
                return false;
            ++page_index_;
            used_ = kDbfilePageHeaderSize;
        }
        // With 10 bytes free and 25 to add, 10 go here, the next round writes the page, and 15
        // open the following one.
        const size_t take = n < end - used_ ? n : end - used_;
        memcpy(data_ + (used_ - kDbfilePageHeaderSize), bytes, take);
        used_ += static_cast<uint32_t>(take);
        bytes += take;
        n -= take;
    }
    return true;
}

bool c_file::write_out() {
    if (fd_ < 0) return false;
    // page_index_ and used_ stay as they are, so later ops extend the same page and it is written
    // again in place.
    if (used_ > kDbfilePageHeaderSize) {
        if (!dbfile_log_page(options_.layout, page_index_, data_, used_ - kDbfilePageHeaderSize, page_) ||
            !write_page(page_index_, page_))
            return false;
    }
    return write_header();
}

// The sync also covers pages that earlier append() and write_out() calls wrote. True means the log
// and any mirror are both synced.
bool c_file::flush() {
    if (!write_out()) return false;
    if (fdatasync(fd_) != 0) return false;
    return mirror_fd_ < 0 || fdatasync(mirror_fd_) == 0;
}

bool log_image(const a_options& options, const uint8_t* ops, size_t n, c_engine_buf* out) {
    const uint32_t page_size = options.layout.page_size;
    const uint32_t usable = options.layout.usable_size();
    // The header page plus the op pages, rounded up: with 8000 usable bytes, 20000 op bytes need 3
    // pages, so 4 in all. Without ops only the header page remains.
    const uint32_t pages = 1 + static_cast<uint32_t>((n + usable - 1) / usable);
    const uint32_t log2 = log2_of(page_size);
    a_dbfile_header h;
    log_header(options, &h);
    h.log_page_count = pages;
    h.h9 = n ? options.start_offset + page_size + kDbfilePageHeaderSize : kDbfileNotSet;
    // Bytes on the last page, here 20000 - (4 - 2) * 8000 = 4000. The test of n matters because
    // pages - 2 would wrap when there is one page.
    const uint32_t last_used = n ? static_cast<uint32_t>(n - static_cast<size_t>(pages - 2) * usable) : 0;
    h.h10 = options.start_offset + (static_cast<uint64_t>(pages - 1) << log2) + kDbfilePageHeaderSize + last_used;
    out->clear();
    if (!out->resize(static_cast<size_t>(pages) * page_size)) return false;
    if (!dbfile_header_page(h, options.layout, out->data())) return false;
    uint8_t* logical = static_cast<uint8_t*>(ut_try_alloc(page_size));
    if (!logical) return false;
    bool ok = true;
    for (uint32_t p = 1; ok && p < pages; ++p) {
        const size_t from = static_cast<size_t>(p - 1) * usable;
        const size_t take = n - from < usable ? n - from : usable;
        ok = dbfile_log_page(options.layout, p, ops + from, take, logical) &&
             dbfile_disk_page(options.layout, p, logical, out->data() + static_cast<size_t>(p) * page_size);
    }
    ut_free(logical);
    return ok;
}

}  // namespace txlog
