// Runs a fuzz target over every file of its seed folder, so that the seeds and
// every crash the fuzzer once found are replayed by the ordinary test run.
// One program carries every target; the first argument names it.
#include "fuzz/seed_runner.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <target> <seed folder or file>...\n", argv[0]);
        return 2;
    }
    const FuzzTarget* target = kFuzzTargets;
    while (target->name != nullptr && strcmp(target->name, argv[1]) != 0) ++target;
    if (target->name == nullptr) {
        fprintf(stderr, "%s: no fuzz target %s\n", argv[0], argv[1]);
        return 2;
    }
    int runs = 0;
    for (int i = 2; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i])) {
            for (auto& e : std::filesystem::recursive_directory_iterator(argv[i]))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.emplace_back(argv[i]);
        }
        for (auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
            target->run(data.data(), data.size());
            ++runs;
        }
    }
    printf("%d inputs ran\n", runs);
    return runs > 0 ? 0 : 1;
}
