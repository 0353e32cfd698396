// Paths of a given length, built wherever the scratch folder lies.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/media.h"

namespace fs = std::filesystem;
namespace mt = mivo::testing;

// Every room between the base and the leaf (folders of a byte, of 200, and the 202 bytes that once took a folder of
// 200 and a single byte) gives a path of the length asked, through folders of at most 200 bytes that exist.
TEST(PathOfLength, HoldsItsLengthWhateverRoomIsLeft) {
    const std::string base = mt::ScratchPath("lengths"), leaf = "leaf.wav";
    fs::remove_all(base);
    for (size_t room = 0; room <= 610; ++room) {
        if (room == 1) continue;
        const size_t bytes = base.size() + room + 1 + leaf.size();
        const std::string path = mt::PathOfLength(base, bytes, leaf);
        ASSERT_EQ(path.size(), bytes) << "room " << room;
        const fs::path folder = fs::path(path).parent_path();
        EXPECT_TRUE(fs::is_directory(folder)) << path;
        for (const auto& part : fs::path(path.substr(base.size())))
            EXPECT_LE(part.string().size(), 200u) << path;
    }
    EXPECT_NONFATAL_FAILURE(mt::PathOfLength(base, base.size() + 2 + leaf.size(), leaf), "takes no folder");
}
