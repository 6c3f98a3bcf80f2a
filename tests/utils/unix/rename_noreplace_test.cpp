// The rename that never replaces: a file at the target stays as it was and
// the call fails with EEXIST; a free target gets the file, and the old name
// is gone. A symbolic link at the target counts as a file there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/test_util.h"
#include "utils/unix/ut_sys.h"

namespace {

TEST(RenameNoReplace, TakenTargetStaysFreeTargetTakesTheFile) {
    const testing_util::TempDir dir;
    const std::string from = dir.file("from"), to = dir.file("to"), link = dir.file("link");
    testing_util::write_file(from, "new");
    testing_util::write_file(to, "earlier");
    ASSERT_EQ(symlink("nowhere", link.c_str()), 0);

    for (const std::string& taken : {to, link}) {
        SCOPED_TRACE(taken);
        errno = 0;
        EXPECT_EQ(ut_rename_noreplace(from.c_str(), taken.c_str()), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(testing_util::read_file(from), "new");
    }
    EXPECT_EQ(testing_util::read_file(to), "earlier");

    const std::string free_name = dir.file("free");
    ASSERT_EQ(ut_rename_noreplace(from.c_str(), free_name.c_str()), 0);
    EXPECT_EQ(testing_util::read_file(free_name), "new");
    EXPECT_NE(access(from.c_str(), F_OK), 0);
    errno = 0;
    EXPECT_EQ(ut_rename_noreplace(from.c_str(), dir.file("other").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
