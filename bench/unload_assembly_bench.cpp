// The reload script's assembly: 200 MB of section files (25 sections of
// 8 MB) joined behind the header into one script by AssembleReloadScript,
// beside copying the same 25 files into one file with 16 KiB reads and
// writes, in the same run and the same temporary folder. The sections and
// the copy's sources are written afresh outside the timing before each
// iteration, and both outputs are new files (a file truncated and written
// again is flushed by the filesystem when it is closed, which would measure
// the disk). The assembly's time includes deleting its section files; the
// ratio is its cost per byte.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "vostra9.h"
#include "vostras/unload/unload_sections.h"

namespace {

constexpr size_t kSectionBytes = 8u << 20;
constexpr size_t kTotal = kSectionBytes * kUnloadSectionCount;
constexpr size_t kChunk = 16384;

int quiet(const char*) { return 0; }

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/zrv_unload_bench.XXXXXX";
        path = mkdtemp(name) != nullptr ? name : "/tmp";
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~Folder() {
        const std::string command = "rm -rf '" + path + "'";
        if (path != "/tmp") (void)std::system(command.c_str());
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

const std::string& section_text() {
    static const std::string text = [] {
        std::string row = "INSERT INTO t VALUES (12345, 'a reload script line of some length')\ngo\n";
        std::string out;
        out.reserve(kSectionBytes);
        while (out.size() + row.size() <= kSectionBytes) out += row;
        out.resize(kSectionBytes, '-');
        return out;
    }();
    return text;
}

void BM_AssembleReloadScript(benchmark::State& state) {
    const std::string script = folder().path + "/reload.sql";
    UnloadParms parms;
    std::memset(&parms, 0, sizeof parms);
    parms.version = VOSTRAS_INTERFACE_VERSION;
    parms.error_callback = quiet;
    parms.message_callback = quiet;
    parms.options = DB_UNLOAD_NO_CONFIRM;
    parms.reload_file_name = script.c_str();
    UnloadContext context;
    std::memset(static_cast<void*>(&context), 0, sizeof context);
    context.parms = &parms;
    for (auto _ : state) {
        state.PauseTiming();
        if (OpenSectionFiles(&context) != 1) {
            state.SkipWithError("no section files");
            break;
        }
        for (int i = 0; i < kUnloadSectionCount; ++i)
            (void)std::fwrite(section_text().data(), 1, section_text().size(), SectionStream(&context, i));
        for (int i = 0; i < kUnloadSectionCount; ++i) (void)std::fflush(SectionStream(&context, i));
        (void)unlink(script.c_str());
        state.ResumeTiming();
        if (AssembleReloadScript(&context) != 1) {
            state.SkipWithError("assembly failed");
            break;
        }
    }
    CloseSectionFiles(&context);
    (void)unlink(script.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// The same files written afresh before each copy, as the sections are
// before each assembly: both then read pages just written.
bool write_sources(const std::vector<std::string>& files) {
    for (const std::string& name : files) {
        FILE* f = std::fopen(name.c_str(), "wb");
        if (f == nullptr) return false;
        const bool ok = std::fwrite(section_text().data(), 1, section_text().size(), f) == kSectionBytes;
        if (std::fclose(f) != 0 || !ok) return false;
    }
    return true;
}

void BM_CopyFiles16K(benchmark::State& state) {
    std::vector<std::string> files;
    for (int i = 0; i < kUnloadSectionCount; ++i) files.push_back(folder().path + "/copy" + std::to_string(i));
    const std::string out_name = folder().path + "/copied.sql";
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        state.PauseTiming();
        if (!write_sources(files)) {
            state.SkipWithError("no source files");
            break;
        }
        (void)unlink(out_name.c_str());
        state.ResumeTiming();
        const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (const std::string& name : files) {
            const int in = open(name.c_str(), O_RDONLY);
            ssize_t got;
            while ((got = read(in, buffer.data(), buffer.size())) > 0)
                if (write(out, buffer.data(), static_cast<size_t>(got)) != got) state.SkipWithError("short write");
            close(in);
        }
        close(out);
    }
    for (const std::string& name : files) (void)unlink(name.c_str());
    (void)unlink(out_name.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

}  // namespace

BENCHMARK(BM_CopyFiles16K)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssembleReloadScript)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);
ZRV_BENCH_RATIO(unload_assembly, "BM_AssembleReloadScript/iterations:5/real_time",
                "BM_CopyFiles16K/iterations:5/real_time");
ZRV_BENCH_MAIN()
