// Host name and operating-system description: the texts the system reports,
// and that they are cut to the caller's buffer without writing past it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "utils/unix/ut_host.h"

namespace {

std::string joined_uname() {
    struct utsname u;
    EXPECT_EQ(uname(&u), 0);
    return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

}  // namespace

TEST(Host, OsDescriptionIsUnameJoinedAndCutToTheBuffer) {
    const std::string full = joined_uname();
    for (auto describe : {ut_os_description, ut_os_description2}) {
        for (size_t size : {size_t{1}, size_t{2}, size_t{6}, size_t{7}, size_t{8}, full.size(), full.size() + 1,
                            size_t{512}}) {
            SCOPED_TRACE(size);
            // Guard bytes after the buffer show any write past its size.
            std::string buffer(size + 8, '#');
            EXPECT_EQ(describe(buffer.data(), size), buffer.data());
            EXPECT_EQ(std::string(buffer.c_str()), full.substr(0, size - 1));
            EXPECT_EQ(buffer.substr(size), std::string(8, '#'));
            // The whole buffer is cleared, not only up to the terminator.
            for (size_t i = strlen(buffer.c_str()); i < size; ++i) EXPECT_EQ(buffer[i], '\0');
        }
    }
}

TEST(Host, HostNameIsCutToTheBuffer) {
    char expected[64] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    const std::string name = expected;
    for (size_t size : {size_t{1}, size_t{2}, size_t{4}, name.size(), name.size() + 1, size_t{256}}) {
        SCOPED_TRACE(size);
        std::string buffer(size + 8, '#');
        ut_host_name(buffer.data(), size);
        EXPECT_EQ(std::string(buffer.c_str()), name.substr(0, size - 1));
        EXPECT_EQ(buffer.substr(size), std::string(8, '#'));
    }
}

TEST(Host, ZeroSizedBufferIsLeftAlone) {
    char buffer[4] = {'a', 'b', 'c', 'd'};
    ut_os_description(buffer, 0);
    ut_host_name(buffer, 0);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}
