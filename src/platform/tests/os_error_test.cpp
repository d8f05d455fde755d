/*
 * Pins the text for an OS error, the system's message and then its number, for a bare errno and a
 * std::error_code alike.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "platform/os_error.hpp"

using fennox::platform::os_error_text;

TEST(OsErrorText, SystemMessageFollowedByCode) {
    EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::error_code(EACCES, std::system_category())), "Permission denied (os error 13)");
}
