#include <gtest/gtest.h>

#include "codecs/dv/decoder/dvdec.h"

namespace dvc {
namespace {

TEST(DvDecodeApi, NullAndUnknownCommands) {
    EXPECT_EQ(DVC_Decode(DVC_CMD_PROCESS, 0, nullptr), DVC_E_NULL);
    DVC_Params p{};
    EXPECT_EQ(DVC_Decode(4, 0, &p), DVC_E_COMMAND);
    EXPECT_EQ(DVC_Decode(DVC_CMD_GET, DVC_PROP_FORMAT, &p), DVC_E_NOCONTEXT);
    EXPECT_EQ(DVC_Decode(DVC_CMD_CLOSE, 0, &p), 0);
    EXPECT_EQ(DVC_Decode(DVC_CMD_CLOSE, 0, &p), 0);
}

}  // namespace
}  // namespace dvc
