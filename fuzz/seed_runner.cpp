// Runs a fuzz target over every file of its seed folder, so that the seeds and
// every crash the fuzzer once found are replayed by the ordinary test run.
// One program carries every target; the first argument names it, or --each
// names several, each run over its folder under a root of seed folders.
#include "fuzz/seed_runner.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const FuzzTarget* target_named(const char* name) {
    const FuzzTarget* target = kFuzzTargets;
    while (target->name != nullptr && strcmp(target->name, name) != 0) ++target;
    return target->name != nullptr ? target : nullptr;
}

// The inputs run, or -1 when a folder or file could not be read.
int run_seeds(const FuzzTarget& target, const char* where) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(where, error)) {
        for (auto& e : std::filesystem::recursive_directory_iterator(where, error))
            if (e.is_regular_file()) files.push_back(e.path());
    } else {
        files.emplace_back(where);
    }
    if (error) return -1;
    int runs = 0;
    for (auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) return -1;
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        target.run(data.data(), data.size());
        ++runs;
    }
    return runs;
}

}  // namespace

// fuzz_seeds <target> <seed folder or file>...
// fuzz_seeds --each <seed root> <target>...   (each over <seed root>/<target>)
int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[1], "--each") == 0) {
        const std::string root = argv[2];
        for (int i = 3; i < argc; ++i) {
            const FuzzTarget* target = target_named(argv[i]);
            if (target == nullptr) {
                fprintf(stderr, "%s: no fuzz target %s\n", argv[0], argv[i]);
                return 2;
            }
            // Named before it runs: a crash's report follows its name.
            printf("%s: ", argv[i]);
            fflush(stdout);
            const int runs = run_seeds(*target, (root + "/" + argv[i]).c_str());
            printf("%d inputs ran\n", runs < 0 ? 0 : runs);
            if (runs <= 0) return 1;
        }
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s <target> <seed folder or file>...\n"
                        "       %s --each <seed root> <target>...\n", argv[0], argv[0]);
        return 2;
    }
    const FuzzTarget* target = target_named(argv[1]);
    if (target == nullptr) {
        fprintf(stderr, "%s: no fuzz target %s\n", argv[0], argv[1]);
        return 2;
    }
    int runs = 0;
    for (int i = 2; i < argc; ++i) {
        const int n = run_seeds(*target, argv[i]);
        if (n < 0) return 1;
        runs += n;
    }
    printf("%d inputs ran\n", runs);
    return runs > 0 ? 0 : 1;
}
