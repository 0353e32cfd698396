// The call interface: commands, properties, refusals and the open state.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "codecs/dv/encoder/dvenc.h"

namespace dvc::enc {
namespace {

// The block is zeroed, so no context is open: command 4 is still refused as a command, while a
// property read is refused for the missing context.
TEST(DvEncodeApi, CommandsAndRefusals) {
    EXPECT_EQ(DVC_Encode(DVC_CMD_PROCESS, 0, nullptr), DVC_E_NULL);
    DVC_Params p{};
    EXPECT_EQ(DVC_Encode(4, 0, &p), DVC_E_COMMAND);
    EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_FORMAT, &p), DVC_E_NOCONTEXT);
    // Closing without a context succeeds, and so does repeating it.
    EXPECT_EQ(DVC_Encode(DVC_CMD_CLOSE, 0, &p), 0);
    EXPECT_EQ(DVC_Encode(DVC_CMD_CLOSE, 0, &p), 0);
    for (uint8_t t : {2, 9, 10, 11, 12}) {
        DVC_Params q{};
        q.type = t;
        EXPECT_EQ(DVC_Encode(DVC_CMD_OPEN, 0, &q), DVC_E_UNSUPPORTED) << int(t);
        EXPECT_NE(q.context, nullptr);  // a failed open still leaves its context to close
        EXPECT_EQ(DVC_Encode(DVC_CMD_CLOSE, 0, &q), 0);
        EXPECT_EQ(q.context, nullptr);
    }
}

// A picture of exactly pictureBytes that ends at an inaccessible page: command 3 with the format open
// leaves in force reads no byte past it, for every type.
TEST(DvEncodeApi, CommandThreeReadsNoMoreThanPictureBytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Types 3 and 4 are left out because they open as 0 and 1, which are covered here.
    for (uint8_t type : {0, 1, 5, 6, 7, 8}) {
        SCOPED_TRACE(int(type));
        DVC_Params p{};
        p.type = type;
        ASSERT_EQ(DVC_Encode(DVC_CMD_OPEN, 0, &p), 0);
        // Rounds up to whole pages: with 4096-byte pages, 518400 bytes need 127 pages, or 520192
        // bytes.
        const size_t bytes = size_t(p.pictureBytes), span = (bytes + page - 1) / page * page;
        void* map = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        uint8_t* base = static_cast<uint8_t*>(map);
        // The extra page after the span becomes the guard; touching it faults.
        ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
        // Placed so that the last picture byte touches the guard page. The slack, 1792 bytes in
        // the example above, falls before the picture, where a stray read would go unnoticed.
        uint8_t* picture = base + span - bytes;
        for (size_t i = 0; i < bytes; ++i) picture[i] = uint8_t(16 + i % 200);
        EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_OUTPUT_BYTES, &p), 0);
        // The property read left the frame size in p.result, so the buffer is sized before another
        // call can change that field.
        std::vector<uint8_t> dv(p.result);
        p.input = picture;
        p.output = dv.data();
        // Open leaves the quality at DVC_QUALITY_UNSET, so a value is given explicitly.
        p.quality = 63;
        // A successful encode returns 1, unlike the other commands here, which return 0.
        EXPECT_EQ(DVC_Encode(DVC_CMD_PROCESS, 0, &p), 1);
        DVC_Encode(DVC_CMD_CLOSE, 0, &p);
        munmap(map, span + page);
    }
}

TEST(DvEncodeApi, OpenStateAndProperties) {
    struct Case {
        uint8_t type, openedAs;
        uint16_t height;
        // 720 x height x 3/2 for types 0 to 6 (720 x 480 x 3/2 = 518400) and 720 x height x 2 for
        // types 7 and 8, whose frames are also twice as large.
        int32_t pictureBytes;
        uint32_t frameBytes;
    } cases[] = {{0, 0, 480, 518400, 120000}, {1, 1, 576, 622080, 144000}, {3, 0, 480, 518400, 120000},
                 {4, 1, 576, 622080, 144000}, {5, 5, 480, 518400, 120000}, {6, 6, 576, 622080, 144000},
                 {7, 7, 576, 829440, 288000}, {8, 8, 480, 691200, 240000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        DVC_Params p{};
        p.type = c.type;
        ASSERT_EQ(DVC_Encode(DVC_CMD_OPEN, 0, &p), 0);
        // Open rewrites the type in the caller's block: 3 becomes 0 and 4 becomes 1.
        EXPECT_EQ(p.type, c.openedAs);
        EXPECT_EQ(p.quality, DVC_QUALITY_UNSET);
        EXPECT_EQ(p.result, 63u);
        EXPECT_EQ(p.width, 720);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.pictureBytes, c.pictureBytes);
        EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_OUTPUT_BYTES, &p), 0);
        EXPECT_EQ(p.result, c.frameBytes);
        EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_ID, &p), 0);
        // Compares the four bytes as they lie in memory, not as a number.
        EXPECT_EQ(std::memcmp(&p.result, "MMX ", 4), 0);
        EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_FORMAT, &p), 0);
        EXPECT_EQ(p.value, 0);
        EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_LAYOUT, &p), 0);
        EXPECT_EQ(p.value, 3);
        EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_ALPHA, &p), DVC_E_PROPERTY);
        EXPECT_EQ(DVC_Encode(DVC_CMD_SET, DVC_PROP_ALPHA, &p), DVC_E_PROPERTY);
        EXPECT_EQ(DVC_Encode(DVC_CMD_GET, 50, &p), DVC_E_PROPERTY);
        p.value = 8;
        // A refused divisor is followed by an accepted one, and the read back must show the
        // accepted 4.
        EXPECT_EQ(DVC_Encode(DVC_CMD_SET, DVC_PROP_DIVISOR, &p), DVC_E_VALUE);
        p.value = 4;
        EXPECT_EQ(DVC_Encode(DVC_CMD_SET, DVC_PROP_DIVISOR, &p), 0);
        EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_DIVISOR, &p), 0);
        EXPECT_EQ(p.value, 4);
        // Reduced input is refused by command 3 without writing.
        std::vector<uint8_t> pic(720 * 576 * 4, 128), out(c.frameBytes, 0xAB);
        p.input = pic.data();
        p.output = out.data();
        EXPECT_EQ(DVC_Encode(DVC_CMD_PROCESS, 0, &p), DVC_E_COMMAND);
        EXPECT_EQ(out, std::vector<uint8_t>(c.frameBytes, 0xAB));
        p.input = nullptr;
        p.value = 1;
        // With the divisor back at 1, the refusal changes from DVC_E_COMMAND to DVC_E_NULL, for
        // the missing input.
        EXPECT_EQ(DVC_Encode(DVC_CMD_SET, DVC_PROP_DIVISOR, &p), 0);
        EXPECT_EQ(DVC_Encode(DVC_CMD_PROCESS, 0, &p), DVC_E_NULL);
        EXPECT_EQ(DVC_Encode(DVC_CMD_CLOSE, 0, &p), 0);
    }
}

TEST(DvEncodeApi, FormatRules) {
    // Whether a format is accepted depends on the open type: 5 goes with type 1 but not with 0,
    // and 6 with type 0 but not with 5.
    struct Case {
        uint8_t type;
        uint16_t format;
        int32_t rc;
        // Format stored afterwards. A refused request must leave the 0 that open set.
        uint16_t after;
    } cases[] = {
        {1, 5, 0, 5}, {0, 5, DVC_E_UNSUPPORTED, 0}, {0, 6, 0, 6}, {5, 6, DVC_E_UNSUPPORTED, 0},
        {6, 7, 0, 7}, {7, 17, 0, 17}, {0, 8, DVC_E_UNSUPPORTED, 0}, {1, 11, DVC_E_UNSUPPORTED, 0},
        {1, 3, DVC_E_UNSUPPORTED, 0}, {5, 0, 0, 0} /* equal to the stored 0 */, {8, 18, DVC_E_UNSUPPORTED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.format));
        // Each row opens its own context, so a format accepted in one row cannot carry over to the
        // next.
        DVC_Params p{};
        p.type = c.type;
        ASSERT_EQ(DVC_Encode(DVC_CMD_OPEN, 0, &p), 0);
        p.value = c.format;
        EXPECT_EQ(DVC_Encode(DVC_CMD_SET_FORMAT, 0, &p), c.rc);
        // The read overwrites p.value, which still holds the requested format, so the check below
        // sees the stored one.
        EXPECT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_FORMAT, &p), 0);
        EXPECT_EQ(p.value, c.after);
        DVC_Encode(DVC_CMD_CLOSE, 0, &p);
    }
}

}  // namespace
}  // namespace dvc::enc
