/*
 * Tests largeBlock, which allocates memory in whole multiples of largeBlock::alignment at an
 * address aligned to it, and its freeHugeBlocks, which counts free blocks from buddy-list text
 * read off a stream. Sizes of zero, or sizes too large to round up, must give a null block of size
 * 0, and empty or malformed text must count zero.
 */
#include "toolkit/largeBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

TEST(largeBlock, WholeHugePagesAlignedAndWritable) {
    // One byte, exactly one alignment, one byte over it and 36 MiB (36 << 20) check the rounding
    // up to whole units.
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

TEST(largeBlock, FreeHugeBlocksAreCountedFromTheBuddyList) {
    struct textCase {
        const char* text;
        std::size_t blocks;
    };
    // Each expected count adds the last column to twice the one before it on every zone line: DMA
    // 1 + 3·2 = 7, DMA32 2 + 753·2 = 1508, Normal 179 + 201·2 = 581, 2096 in all.
    const textCase cases[] = {
        // Orders 0 to 10: an order-10 block holds two 2 MB blocks.
        {"Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3\n"
         "Node 0, zone    DMA32      3      4      3      2      4      3      2      1      1      2    753\n"
         "Node 0, zone   Normal   4917   9059  11839   6952   4507   2600   1395    459    290    179    201\n",
         (1 + 3 * 2) + (2 + 753 * 2) + (179 + 201 * 2)},
        // Memory in small pieces only: nothing to give without compacting.
        {"Node 0, zone   Normal   4917   9059  11839   6952   4507   2600   1395    459    290      0      0\n", 0},
        {"", 0},
        {"not a buddy list\nNode zero\n", 0},
    };
    for (const textCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The count comes from whatever input stream is given, so fixed text can stand in for a
        // real one.
        std::istringstream text(c.text);
        EXPECT_EQ(largeBlock::freeHugeBlocks(text), c.blocks);
    }
}

} // namespace
