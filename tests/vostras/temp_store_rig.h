// The rig of the temporary store's tests: the tools library started on the
// test resource file (texts read "ID <n>: arguments"), temporary files in a
// folder of the test's own (TMPDIR, with the other variables the runtime
// would ask first unset), the store's callbacks logged apart (errors,
// information, fatal codes) with the tools' fatal handler behind them, a
// lambda run under the error trap, and pages filled from a 64-bit tag so a
// page read back shows whose and which version it is.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/started_tools.h"
#include "vostras/error_trap.h"
#include "vostras/temp_page.h"

namespace vostras_test {

struct StoreLog {
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    std::vector<int> fatal_codes;
};

inline StoreLog& store_log() {
    static StoreLog log;
    return log;
}

inline int log_error(const char* text) {
    store_log().errors.push_back(text != nullptr ? text : "(null)");
    return 0;
}

inline int log_info(const char* text) {
    store_log().infos.push_back(text != nullptr ? text : "(null)");
    return 0;
}

// Records the code, then does what the tools' handler does.
inline void log_fatal(int code) {
    store_log().fatal_codes.push_back(code);
    TempStoreTrapFatal(code);
}

// Runs fn() under the error trap: 0, or the status it was raised with.
template <typename F>
int trapped(F&& fn) {
    return RunUnderErrorTrap([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &fn);
}

// The temporary directory of the runtime's choice is this one.
class TmpDirEnv {
public:
    explicit TmpDirEnv(const std::string& dir) : tmpdir_("TMPDIR", dir.c_str()) {}

private:
    testing_util::ScopedEnv qntmp_{"QNTMP", nullptr}, tmp_{"TMP", nullptr}, temp_{"TEMP", nullptr};
    testing_util::ScopedEnv tmpdir_;
};

inline size_t files_in(const std::string& dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

// A page that shows its tag: the tag at both ends and every 512 bytes, the
// rest a byte of it.
inline void fill_page(uint8_t* page, uint64_t tag) {
    memset(page, (int)(tag * 131 % 251), TEMP_PAGE_SIZE);
    for (size_t at = 0; at + 8 <= (size_t)TEMP_PAGE_SIZE; at += 512) memcpy(page + at, &tag, 8);
    memcpy(page + TEMP_PAGE_SIZE - 8, &tag, 8);
}

inline bool page_is(const uint8_t* page, uint64_t tag) {
    uint8_t want[TEMP_PAGE_SIZE];
    fill_page(want, tag);
    return memcmp(page, want, TEMP_PAGE_SIZE) == 0;
}

inline uint64_t tag_of(const uint8_t* page) {
    uint64_t tag = 0;
    memcpy(&tag, page, 8);
    return tag;
}

// A started library, a folder for the files and callbacks that log.
class TempStoreTest : public StartedTools {
protected:
    void SetUp() override {
        StartedTools::SetUp();
        store_log() = StoreLog{};
        callbacks_.error = log_error;
        callbacks_.info = log_info;
        callbacks_.fatal = log_fatal;
        callbacks_.catalog = ToolMessages();
    }

    const StoreLog& log() const { return store_log(); }
    void clear_log() { store_log() = StoreLog{}; }
    size_t tmp_files() const { return files_in(tmp_.path()); }
    // A fresh record for another store.
    TempStoreCallbacks fresh_callbacks() const {
        TempStoreCallbacks c;
        c.error = log_error;
        c.info = log_info;
        c.fatal = log_fatal;
        c.catalog = callbacks_.catalog;
        return c;
    }

    testing_util::TempDir tmp_;
    TmpDirEnv env_{tmp_.path()};
    TempStoreCallbacks callbacks_;
};

}  // namespace vostras_test
