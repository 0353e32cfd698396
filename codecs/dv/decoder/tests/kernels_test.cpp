#include <gtest/gtest.h>

#include "codecs/dv/decoder/idct.h"

namespace dvc {
namespace {

TEST(DvKernels, Placeholder) { SUCCEED(); }

}  // namespace
}  // namespace dvc
