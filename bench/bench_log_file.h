// A log file of busy work for the log benchmarks, made once per program by
// the stand-in's log writer: rows of three tables inserted, updated and
// deleted by six connections taking turns, most transactions committed,
// every 23rd rolled back, a 64 KiB value in every 97th. Its size is
// ZRV_BENCH_LOG_MB mebibytes, else the program's default; the tables may
// be marked replicated, or published whole by publication 1 (each row op
// then carries its article's value). The file goes when the program ends.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "outside/txlog/txlog_file.h"

namespace bench_log {

struct Log {
    std::string dir, path;
    uint64_t bytes = 0;
    uint64_t ops = 0;
    uint64_t commits = 0;
    ~Log() {
        if (!path.empty()) unlink(path.c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

constexpr uint16_t kConnections = 6;
constexpr uint32_t kPageSize = 4096;

inline txlog::a_table table(int32_t id) {
    using namespace txlog;
    static const a_column columns[] = {
        {"id", false, kInt, kAnyLength, false},    {"name", false, kVarChar, 40, true},
        {"qty", false, kBigInt, kAnyLength, true}, {"price", false, kDouble, kAnyLength, true},
        {"note", false, kTextType, kAnyLength, true},
    };
    static const uint32_t keys[] = {0};
    a_table t;
    t.id = id;
    t.owner = "main";
    t.name = id == 1 ? "items" : id == 2 ? "orders" : "notes";
    t.columns = columns;
    t.column_count = 5;
    t.keys = keys;
    t.key_count = 1;
    return t;
}

inline txlog::a_table published_table(int32_t id) {
    static const txlog::a_article articles[] = {{1, nullptr, nullptr, nullptr, 0}};
    txlog::a_table t = table(id);
    t.articles = articles;
    t.article_count = 1;
    return t;
}

// The ops of one connection's transaction into the buffer. A published
// table's key images are whole rows.
inline void transaction(txlog::c_ops* o, uint16_t c, uint64_t n, Log* log, bool published = false) {
    using namespace txlog;
    static const std::string note(60, 'n');
    static const std::string long_note(64 * 1024, 'L');
    const int32_t id = static_cast<int32_t>(1 + n % 3);
    const a_table t = published ? published_table(id) : table(id);
    a_article_value in[1];
    in[0].kind = 1;
    const a_article_value* articles = published ? in : nullptr;
    const int64_t base = static_cast<int64_t>(n) * 10;
    std::string names[2];
    a_value first[5], second[5];
    for (int i = 0; i < 6; ++i) {
        const std::string name = "row " + std::to_string(base + i);
        const bool long_one = n % 97 == 0 && i == 0;
        a_value row[5] = {int_value(base + i), text_value(name.c_str()), int_value(base * 3), {},
                          text_value(long_one ? long_note.c_str() : note.c_str())};
        row[3].d = static_cast<double>(i) * 0.5;
        o->insert(t, c, row, articles);
        if (i < 2) {
            names[i] = name;
            a_value* keep = i == 0 ? first : second;
            for (int k = 0; k < 5; ++k) keep[k] = row[k];
            keep[1] = text_value(names[i].c_str());
        }
        ++log->ops;
    }
    a_value key[1] = {int_value(base)};
    a_column_entry set[2] = {{2, int_value(base + 1)}, {1, text_value("renamed")}};
    o->update(t, c, published ? first : key, set, 2, articles);
    a_value gone[1] = {int_value(base + 1)};
    o->delete_row(t, c, published ? second : gone, articles);
    const bool commit = n % 23 != 0;
    o->simple(commit ? kCommit : kRollback, c);
    log->ops += 3;
    log->commits += commit ? 1 : 0;
}

// Reads the file through: its bytes. In blocks of 256 KiB, the fastest
// size here (the copy stays in the cache), so a baseline read is a floor.
inline uint64_t read_whole(const std::string& path) {
    static std::vector<char> chunk(256 << 10);
    const int fd = open(path.c_str(), O_RDONLY);
    uint64_t total = 0;
    for (ssize_t n; (n = read(fd, chunk.data(), chunk.size())) > 0;) total += static_cast<uint64_t>(n);
    close(fd);
    return total;
}

// Writes a log under a fresh temporary folder: the connections' starts,
// then `define(o)` (the tables), then `transaction(o, connection, n)` for
// n = 0, 1, ... while `more(n, bytes written so far)`. Transactions of the
// connections interleave op by op in a real log; here they follow each
// other, each connection in turn.
template <typename Define, typename Transaction, typename More>
inline void write_log(Log* l, Define define, Transaction transaction, More more) {
    using namespace txlog;
    char dir[] = "/tmp/zrv_log_benchXXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    l->dir = dir;
    l->path = l->dir + "/bench.log";
    a_options options;
    options.layout.page_size = kPageSize;
    c_file f;
    char error[256] = {};
    if (!f.open(l->path.c_str(), nullptr, options, error, sizeof error)) abort();
    c_engine_buf buf;
    c_ops o(&buf, options.format);
    for (uint16_t c = 1; c <= kConnections; ++c) {
        o.connect(c, "user", 0);
        ++l->ops;
    }
    define(&o);
    for (uint64_t n = 0; more(n, f.end_offset()); ++n) {
        transaction(&o, static_cast<uint16_t>(1 + n % kConnections), n);
        if (buf.size() > (1u << 20)) {
            if (!f.append(buf.data(), buf.size())) abort();
            buf.clear();
        }
    }
    if (!f.append(buf.data(), buf.size()) || !f.flush()) abort();
    f.close();
    l->bytes = read_whole(l->path);
}

inline const Log& log_file(bool replicated, uint64_t default_mb, bool published = false) {
    static Log log = [&] {
        using namespace txlog;
        Log l;
        const char* mb = getenv("ZRV_BENCH_LOG_MB");
        const uint64_t target = (mb ? strtoull(mb, nullptr, 10) : default_mb) << 20;
        write_log(
            &l,
            [&](c_ops* o) {
                for (int32_t id = 1; id <= 3; ++id) {
                    o->define_table(published ? published_table(id) : table(id), 1);
                    ++l.ops;
                    if (replicated) {
                        o->simple(kReplicateTable, 1);
                        ++l.ops;
                    }
                }
            },
            [&](c_ops* o, uint16_t c, uint64_t n) { transaction(o, c, n, &l, published); },
            [&](uint64_t, uint64_t written) { return written < target; });
        return l;
    }();
    return log;
}

}  // namespace bench_log
