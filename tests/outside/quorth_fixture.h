// The fixture every test of the stand-in starts from: the real libquorth9.so
// loaded by path, counting memory and semaphore callbacks registered, and at
// the end a check that everything the library took through them came back.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/outside/quorth_loader.h"

namespace quorth_test {

class QuorthTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_memory();
        reset_sems();
        lib_ = std::make_unique<Library>("libquorth9.so");
        ASSERT_TRUE(lib_->loaded());
        ASSERT_EQ(lib_->MemRegister(count_alloc, count_realloc, count_free), QUORTH_OK);
        ASSERT_EQ(lib_->SemRegister(sem_create, sem_destroy, sem_lock, sem_unlock, sem_trylock),
                  QUORTH_OK);
        ASSERT_EQ(lib_->RequestSetDefaults(), QUORTH_OK);
    }

    // What the binding does before it unloads the library.
    void TearDown() override {
        if (!lib_ || !lib_->loaded()) return;
        close_all();
        EXPECT_EQ(lib_->CvtCacheClear(), QUORTH_OK);
        EXPECT_EQ(lib_->SemCleanup(), QUORTH_OK);
        EXPECT_EQ(memory().live, 0u) << "blocks not given back";
        EXPECT_EQ(memory().allocs, memory().frees);
        EXPECT_EQ(memory().strays, 0u) << "blocks freed that the callbacks never gave";
        EXPECT_EQ(sems().live, 0u);
        EXPECT_EQ(sems().locks, sems().unlocks);
        EXPECT_EQ(lib_->MemRegister(nullptr, nullptr, nullptr), QUORTH_OK);
        EXPECT_EQ(lib_->SemRegister(nullptr, nullptr, nullptr, nullptr, nullptr), QUORTH_OK);
        lib_.reset();
    }

    // A converter handle freed when the test ends.
    quorth_conv* open(int32_t id) {
        quorth_conv* h = nullptr;
        int rc = lib_->HandleGet(id, &h);
        EXPECT_EQ(rc, QUORTH_OK) << "converter id " << id;
        if (h != nullptr) handles_.push_back(h);
        return h;
    }

    void close_all() {
        for (auto* h : handles_) EXPECT_EQ(lib_->HandleFree(h), QUORTH_OK);
        handles_.clear();
    }

    std::unique_ptr<Library> lib_;
    std::vector<quorth_conv*> handles_;
};

inline const uint16_t* w(const std::u16string& s) {
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

}  // namespace quorth_test
