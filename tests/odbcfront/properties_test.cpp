// The setup property list the front answers itself (ODBCINSTGetProperties),
// through the real libcardel9.so: the fifteen records in order with their
// defaults, prompt types, prompt data and help texts, each call a list of
// its own that the caller frees record by record, and nothing of it left in
// the front once the list is handed over.
#include <gtest/gtest.h>
#include <odbcinstext.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/odbcfront/front_fixture.h"
#include "tests/support/recording_driver.h"
#include "tests/support/setup_properties.h"

namespace {

using front_test::FrontLoad;

using setup_properties::expect_list;
using setup_properties::free_list;

TEST(FrontSetupProperties, AnswersTheListItselfAndTheListOutlivesTheFront) {
    recorder::Recorder rec(front_test::recorder_path());
    ODBCINSTPROPERTY first{}, second{};
    {
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()}});
        auto get = front.fn<decltype(&::ODBCINSTGetProperties)>("ODBCINSTGetProperties");
        EXPECT_EQ(get(&first), 1);
        EXPECT_EQ(get(&second), 1);
        EXPECT_EQ(rec.lines(), std::vector<std::string>{});
    }
    // The front is gone: the lists hold nothing that lived in it.
    expect_list(first.pNext);
    expect_list(second.pNext);
    ASSERT_NE(first.pNext, second.pNext);
    EXPECT_NE(first.pNext->pszHelp, second.pNext->pszHelp);
    free_list(first.pNext);
    expect_list(second.pNext);
    free_list(second.pNext);
}

TEST(FrontSetupProperties, IsAnsweredWithoutAnyDriver) {
    front_test::clear_syslog();
    FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", "/nonexistent/driver.so"}});
    ODBCINSTPROPERTY head{};
    EXPECT_EQ(front.fn<decltype(&::ODBCINSTGetProperties)>("ODBCINSTGetProperties")(&head), 1);
    expect_list(head.pNext);
    free_list(head.pNext);
    EXPECT_EQ(front.fn<decltype(&::ODBCINSTGetProperties)>("ODBCINSTGetProperties")(nullptr), 0);
}

}  // namespace
