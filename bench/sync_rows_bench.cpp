// The synchronisation client's rows beside plain baselines in the same run:
// mixed rows (integers of four widths, a nullable 64-bit one, a text, a
// double, a time stamp and a bit) encoded and decoded by the row codec,
// taking turns with memcpy of the same image bytes in and out, and with a
// plain varint loop encoding and decoding the same integers (milliseconds
// per 1 M rows each). Then the upload row
// store taking an insert-update-delete mix of 200,000 changes over 20,000
// keys, beside std::unordered_map making the same merges in memory: with
// the temporary store's default cache (512 KiB, so most pages come through
// the temporary file) and with a 32 MiB cache that holds them all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_ratio.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/temp_store.h"

namespace {

constexpr size_t kDistinct = 4096;

struct Row {
    int32_t key;
    int16_t small;
    bool big_null;
    int64_t big;
    uint32_t count;
    std::string text;
    double amount;
    ut_dt_stamp stamp;
    bool flag;
};

// Bits: nullable bigint 2, int 1, smallint 1, bit 1.
constexpr uint16_t kBitBytes = 1;

std::vector<Row> make_rows() {
    std::mt19937_64 rng(5);
    std::vector<Row> rows(kDistinct);
    for (Row& r : rows) {
        r.key = (int32_t)(rng() % 2000000) - 1000000;
        r.small = (int16_t)(rng() % 60000 - 30000);
        r.big_null = rng() % 4 == 0;
        r.big = (int64_t)(rng() >> (rng() % 60)) * (rng() % 2 ? 1 : -1);
        r.count = (uint32_t)(rng() >> (32 + rng() % 32));
        r.text.assign(8 + rng() % 13, 'a');
        for (char& c : r.text) c = (char)('a' + rng() % 26);
        r.amount = (double)(rng() % 1000000) / 100.0;
        r.stamp.minute = 1060000000u + (uint32_t)(rng() % 1000000);
        r.stamp.microseconds = (uint32_t)(rng() % 60000000);
        r.flag = rng() % 2 != 0;
    }
    return rows;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> r = make_rows();
    return r;
}

size_t encode(const Row& r, uint8_t* out, size_t capacity) {
    RowWriter w;
    w.start(out, kBitBytes, true, nullptr, capacity);
    w.putInt32(r.key);
    w.putInt16(r.small);
    w.putInt64N(r.big_null, r.big);
    w.putUInt32(r.count);
    w.putString(r.text.data(), r.text.size());
    w.putDouble(r.amount);
    w.putTimestamp(r.stamp);
    w.putBit(r.flag);
    return w.length();
}

uint64_t decode(const uint8_t* image) {
    RowReader r;
    r.start(image, kBitBytes, true);
    int32_t key = 0;
    int16_t small = 0;
    int64_t big = 0;
    uint32_t count = 0;
    char text[32];
    uint32_t length = 0;
    double amount = 0;
    ut_dt_stamp stamp;
    bool flag = false;
    (void)(r.getInt32(&key) && r.getInt16(&small) && r.getInt64N(0, &big) && r.getUInt32(&count) &&
           r.getString(text, sizeof text, &length) && r.getDouble(&amount) && r.getTimestamp(&stamp) &&
           r.getBit(&flag));
    return (uint64_t)key + (uint64_t)small + (uint64_t)big + count + length + (uint64_t)amount + stamp.minute +
           stamp.microseconds + flag;
}

// Each side works through rows [from, from + n) of the cycle.
struct CodecSide {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(256);
    uint64_t sum = 0;
    void run(size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i) {
            (void)encode(rows()[i % kDistinct], buffer.data(), buffer.size());
            sum += decode(buffer.data());
        }
        benchmark::DoNotOptimize(sum);
    }
};

// The same image bytes copied in and out again.
struct MemcpySide {
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(256), back = std::vector<uint8_t>(256);
    uint64_t sum = 0;
    MemcpySide() {
        for (const Row& r : rows()) {
            std::vector<uint8_t> image(256);
            image.resize(encode(r, image.data(), image.size()));
            images.push_back(image);
        }
    }
    void run(size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i) {
            const std::vector<uint8_t>& image = images[i % kDistinct];
            memcpy(buffer.data(), image.data(), image.size());
            benchmark::ClobberMemory();
            memcpy(back.data(), buffer.data(), image.size());
            sum += back[image.size() - 1];
        }
        benchmark::DoNotOptimize(sum);
    }
};

inline uint8_t* put_varint(uint8_t* p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = (uint8_t)(v | 0x80);
        v >>= 7;
    }
    *p++ = (uint8_t)v;
    return p;
}

inline const uint8_t* get_varint(const uint8_t* p, uint64_t* v) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = *p++;
        value |= (uint64_t)(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
    }
    *v = value;
    return p;
}

// The row's integers (magnitudes of the signed ones) as varints, written
// and read back.
struct VarintSide {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(256);
    uint64_t sum = 0;
    static uint64_t magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }
    void run(size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i) {
            const Row& r = rows()[i % kDistinct];
            uint8_t* p = buffer.data();
            p = put_varint(p, magnitude(r.key));
            p = put_varint(p, magnitude(r.small));
            if (!r.big_null) p = put_varint(p, magnitude(r.big));
            p = put_varint(p, r.count);
            p = put_varint(p, r.stamp.microseconds);
            p = put_varint(p, r.stamp.minute);
            benchmark::ClobberMemory();
            const uint8_t* q = buffer.data();
            uint64_t v = 0;
            for (int k = r.big_null ? 5 : 6; k > 0; --k) {
                q = get_varint(q, &v);
                sum += v;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
};

// The codec and a baseline taking turns over chunks of rows, so a machine
// busy with other work slows both alike; counters in ms per 1 M rows.
template <typename Baseline>
void codec_beside(benchmark::State& state, const char* baseline_name) {
    constexpr size_t kChunk = 1u << 16;
    CodecSide codec;
    Baseline baseline;
    size_t next_codec = 0, next_baseline = 0;
    const auto [codec_time, baseline_time] = zrv_bench::take_turns(
        state, [&] { codec.run((next_codec += kChunk) - kChunk, kChunk); },
        [&] { baseline.run((next_baseline += kChunk) - kChunk, kChunk); });
    const double millions = (double)state.iterations() * kChunk / 1e6;
    state.counters["codec_ms"] = (double)codec_time.count() / 1e6 / millions;
    state.counters[baseline_name] = (double)baseline_time.count() / 1e6 / millions;
}

void BM_RowCodecBesideMemcpy(benchmark::State& state) { codec_beside<MemcpySide>(state, "memcpy_ms"); }
void BM_RowCodecBesideVarints(benchmark::State& state) { codec_beside<VarintSide>(state, "varint_ms"); }

BENCHMARK(BM_RowCodecBesideMemcpy)->MinTime(2);
BENCHMARK(BM_RowCodecBesideVarints)->MinTime(2);

// ---- The upload row store --------------------------------------------------------------------------------

constexpr int kKeys = 20000;
constexpr int kChanges = 200000;

// Temporary files go into a folder of the benchmark's own.
class BenchFolder {
public:
    BenchFolder() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zrvbench.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) abort();
        path_ = tmpl;
        for (const char* name : {"QNTMP", "TMP", "TEMP"}) unsetenv(name);
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

private:
    std::string path_;
};

const BenchFolder g_folder;

void fatal(int code) {
    fprintf(stderr, "temporary store failed: %d\n", code);
    abort();
}

// Table 9: an INT key, a VARCHAR and a DOUBLE.
struct Table {
    SyncColumn columns[3]{};
    LogResolveColumn resolve[3]{};
    SchemaColumn schema[3]{};
    SyncArticleTable article{};
    LogResolveTable resolve_table{};
    SchemaTable table{};

    Table() {
        const uint8_t domains[3] = {COLUMN_DOMAIN_INTEGER, COLUMN_DOMAIN_VARCHAR, COLUMN_DOMAIN_DOUBLE};
        for (int k = 0; k < 3; ++k) {
            columns[k].domain = domains[k];
            columns[k].flags = k == 0 ? SYNC_COLUMN_KEY : 0;
            resolve[k] = LogResolveColumn{"c", &columns[k]};
            schema[k].info = &resolve[k];
            schema[k].flags = k == 0 ? SCHEMA_COLUMN_KEY : 0;
        }
        article.table_id = 9;
        article.row_bytes = 1;  // the key's sign bit
        resolve_table = LogResolveTable{9, &article, resolve, 3};
        table.id = 9;
        table.column_count = 3;
        table.columns = schema;
        table.info = &resolve_table;
    }
};

struct Change {
    int key;
    uint8_t code;
    std::string data;  // operation data as the log scan records it
};

std::string part(uint32_t code, const std::vector<uint8_t>& image) {
    std::string p(UPLOAD_PART_HEADER, '\0');
    const uint32_t end = UPLOAD_PART_HEADER + (uint32_t)image.size();
    for (int i = 0; i < 4; ++i) {
        p[i] = (char)(code >> (8 * i));
        p[4 + i] = (char)(end >> (8 * i));
        p[8 + i] = (char)(end >> (8 * i));
    }
    p.append((const char*)image.data(), image.size());
    return p;
}

std::vector<uint8_t> image_of(int key, int version) {
    std::vector<uint8_t> image(64);
    RowWriter w;
    w.start(image.data(), 1, true, nullptr, image.size());
    w.putInt32(key - kKeys / 2);
    const std::string text = "value " + std::to_string(version);
    w.putString(text.data(), text.size());
    w.putDouble(version * 0.5);
    image.resize(w.length());
    return image;
}

// Inserts of absent rows, then updates and deletes of present ones.
const std::vector<Change>& changes() {
    static const std::vector<Change> list = [] {
        std::mt19937_64 rng(11);
        std::vector<bool> present(kKeys, false);
        std::vector<Change> out;
        for (int i = 0; i < kChanges; ++i) {
            const int key = (int)(rng() % kKeys);
            Change c{key, 0, {}};
            if (!present[key]) {
                c.code = UPLOAD_CODE_INSERT;
                c.data = part(1, image_of(key, i));
                present[key] = true;
            } else if (rng() % 10 < 7) {
                c.code = UPLOAD_CODE_UPDATE;
                c.data = part(3, image_of(key, i - 1)) + part(1, image_of(key, i));
            } else {
                c.code = UPLOAD_CODE_DELETE;
                c.data = part(2, image_of(key, i - 1));
                present[key] = false;
            }
            out.push_back(std::move(c));
        }
        return out;
    }();
    return list;
}

// The argument is the page cache in MiB (0: the store's default).
void BM_UploadRowStore(benchmark::State& state) {
    static Table t;
    for (auto _ : state) {
        TempStore store{};
        const size_t cache = (size_t)state.range(0) << 20;
        if (store.open(nullptr, nullptr, nullptr, nullptr, fatal, nullptr, 0, 0, 0, cache, nullptr) != 1) abort();
        TempStream* stream = store.createStream(TEMP_POOL_STREAMS);
        UploadRowStore* rows = UploadRowStore::create(store.pages, nullptr, 0);
        for (const Change& c : changes()) {
            UploadCopies copies;
            (void)rows->store(stream, (const uint8_t*)c.data.data(), (uint32_t)c.data.size(), c.code, &t.table, false,
                              &copies);
        }
        benchmark::DoNotOptimize(rows->rowCount());
        UploadRowStore::destroy(rows);
        TempStream::destroy(stream);
        store.close();
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kChanges));
}

// The same merges on records held in memory: an insert, then updates
// folded into it, and a delete that removes it.
void BM_UnorderedMapMerges(benchmark::State& state) {
    struct Held {
        uint8_t state;
        std::string record;
    };
    for (auto _ : state) {
        std::unordered_map<int, Held> rows;
        for (const Change& c : changes()) {
            auto it = rows.find(c.key);
            if (it == rows.end()) {
                rows.emplace(c.key, Held{c.code, c.data});
                continue;
            }
            Held& held = it->second;
            if (c.code == UPLOAD_CODE_DELETE && held.state == UPLOAD_ROW_INSERTED) {
                rows.erase(it);
            } else if (c.code == UPLOAD_CODE_UPDATE && held.state == UPLOAD_ROW_INSERTED) {
                const uint32_t first_end = (uint32_t)(uint8_t)c.data[8] | (uint32_t)(uint8_t)c.data[9] << 8;
                held.record.assign(c.data, first_end, std::string::npos);
                held.record[0] = UPLOAD_CODE_INSERT;
            } else {
                held.record = c.data;
                held.state = c.code;
            }
        }
        benchmark::DoNotOptimize(rows.size());
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kChanges));
}

BENCHMARK(BM_UploadRowStore)->Arg(0)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapMerges)->Unit(benchmark::kMillisecond);

}  // namespace

ZRV_BENCH_WITHIN_RATIO(codec_memcpy, "BM_RowCodecBesideMemcpy/min_time:2.000", "codec_ms", "memcpy_ms");
ZRV_BENCH_WITHIN_RATIO(codec_varint, "BM_RowCodecBesideVarints/min_time:2.000", "codec_ms", "varint_ms");
ZRV_BENCH_RATIO(store_map, "BM_UploadRowStore/0", "BM_UnorderedMapMerges");
ZRV_BENCH_RATIO(store_map_cached, "BM_UploadRowStore/32", "BM_UnorderedMapMerges");
ZRV_BENCH_MAIN()
