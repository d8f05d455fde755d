#include <gtest/gtest.h>

#include "app/size_text.hpp"

namespace fennox {
namespace {

TEST(SizeText, UnitsAndRounding) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        // The unit is chosen before the value is rounded.
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {5ull << 30, "5.0 GB"},
        // Nothing above GB.
        {2048ull << 30, "2048.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace fennox
