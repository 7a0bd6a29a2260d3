#include "toolkit/largeBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

TEST(largeBlock, WholeHugePagesAlignedAndWritable) {
    for (const std::size_t bytes : {std::size_t{1}, largeBlock::alignment, largeBlock::alignment + 1,
                                    std::size_t{36} << 20}) {
        SCOPED_TRACE(bytes);
        largeBlock block(bytes);
        ASSERT_NE(block.data(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % largeBlock::alignment, 0u);
        EXPECT_GE(block.size(), bytes);
        EXPECT_EQ(block.size() % largeBlock::alignment, 0u);
        std::memset(block.data(), 0xA5, bytes); // every requested byte is ours
        EXPECT_EQ(static_cast<unsigned char*>(block.data())[bytes - 1], 0xA5);
    }
}

TEST(largeBlock, NothingOrTooMuchGivesNoBlock) {
    EXPECT_EQ(largeBlock(0).data(), nullptr);
    // Rounding up to whole alignments would wrap around.
    const largeBlock huge(std::numeric_limits<std::size_t>::max() - 5);
    EXPECT_EQ(huge.data(), nullptr);
    EXPECT_EQ(huge.size(), 0u);
}

} // namespace
