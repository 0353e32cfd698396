// Histogram counting and the Histogram object, against numpy's bincount.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/colorcorrect/histogram.h"
#include "imaging/tests/colorconv_images.h"
#include "testing/media.h"

namespace {

using namespace Oru;

// Counts the bytes of four-byte pixels into 256-bin tables and checks the counts against hand-set
// pixels, totals and numpy. Tables hands zeroed counters to the bare CountHistogram function; At
// and Total read them back without a bounds check, so the bin must exist in that table. The
// Histogram object is fed through an ImageView and read with Get. Both add to what is already
// counted, so the expected numbers depend on the calls made before.
HistogramTables Tables(size_t n, uint32_t entries = 256) {
    HistogramTables t;
    for (size_t i = 0; i < n; ++i) {
        t.emplace_back(new AlignedMemoryBuffer(entries * 4, 128, NoWorkAround64Kalias));
        std::memset(t.back()->GetAlignedPointer(), 0, entries * 4);
    }
    return t;
}
uint32_t At(const HistogramTables& t, size_t table, size_t bin) {
    return reinterpret_cast<const uint32_t*>(t[table]->GetAlignedPointer())[bin];
}
uint64_t Total(const HistogramTables& t, size_t table) {
    uint64_t s = 0;
    for (size_t b = 0; b < 256; ++b) s += At(t, table, b);
    return s;
}

TEST(Histogram, CountingKernel) {
    // Byte k of a pixel is counted in table k: 0xDD lands in table 0, 0xAA in table 3. With three
    // tables the fourth byte is left out.
    const uint8_t pixel[4] = {0xDD, 0xCC, 0xBB, 0xAA};
    for (size_t n : {3u, 4u}) {
        HistogramTables t = Tables(n);
        ASSERT_EQ(CountHistogram(pixel, 1, 1, 4, t), 0);
        EXPECT_EQ(At(t, 0, 0xDD), 1u);
        EXPECT_EQ(At(t, 1, 0xCC), 1u);
        EXPECT_EQ(At(t, 2, 0xBB), 1u);
        if (n == 4) {
            EXPECT_EQ(At(t, 3, 0xAA), 1u);
        }
        for (size_t k = 0; k < n; ++k) EXPECT_EQ(Total(t, k), 1u);
        // A second call adds; width or height 0 counts nothing.
        ASSERT_EQ(CountHistogram(pixel, 1, 1, 4, t), 0);
        ASSERT_EQ(CountHistogram(pixel, 0, 5, 4, t), 0);
        EXPECT_EQ(At(t, 0, 0xDD), 2u);
    }
    // Two or five tables, or a table of fewer than 256 counters: -1, nothing counted.
    for (HistogramTables t : {Tables(2), Tables(5)}) EXPECT_EQ(CountHistogram(pixel, 1, 1, 4, t), -1);
    HistogramTables shortTable = Tables(3);
    // 255 counters, one fewer than a byte can index. Only table 0 is totalled below, because Total
    // reads 256 bins and would run past the end of this one.
    shortTable[1] = Kez::RCPtr<AlignedMemoryBuffer>(new AlignedMemoryBuffer(255 * 4, 128, NoWorkAround64Kalias));
    EXPECT_EQ(CountHistogram(pixel, 1, 1, 4, shortTable), -1);
    EXPECT_EQ(Total(shortTable, 0), 0u);
    // Bottom-up lines: the signed pitch steps backwards.
    const uint8_t two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    HistogramTables t = Tables(4);
    // Starts on the second line, {5, 6, 7, 8}, and the pitch of -4 leads to {1, 2, 3, 4}, so table
    // 0 gets the bytes 5 and 1.
    ASSERT_EQ(CountHistogram(two + 4, 1, 2, -4, t), 0);
    EXPECT_EQ(At(t, 0, 1) + At(t, 0, 5), 2u);
}

TEST(Histogram, ObjectCountsClearsAndCopies) {
    auto image = colortest::MakeImage(FormatCode::Rgb32, 13, 7);
    ImageView view(image.get());
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t i = 0; i < 13 * 4; ++i) image->GetMemoryPointer(0)[y * image->GetPitch(0) + i] = uint8_t(y * 31 + i);

    Histogram single;  // one table of 256: refused, nothing counted
    EXPECT_EQ(single.GetNumberOfTables(), 1u);
    EXPECT_EQ(single.Do(view, FloatingPointScalar), -1);
    EXPECT_EQ(single.Get(0, 0), 0u);

    Histogram h(4, 256);
    ASSERT_EQ(h.Do(view, FloatingPointScalar), 0);
    for (uint32_t t = 0; t < 4; ++t) {
        uint64_t s = 0;
        for (uint32_t b = 0; b < 256; ++b) s += h.Get(t, b);
        EXPECT_EQ(s, 13u * 7u);
    }
    Histogram copy(h);
    ASSERT_EQ(h.Do(view, IntegerSimd), 0);  // doubles h, not its copy
    // Only the very first pixel starts with byte 0 (the others start with y * 31 + 4 * x, at most
    // 234), so the copy holds 1 here and h holds 2.
    EXPECT_EQ(h.Get(0, 0), 2 * copy.Get(0, 0));
    h.Clear(2);
    for (uint32_t b = 0; b < 256; ++b) ASSERT_EQ(h.Get(2, b), 0u);
    EXPECT_NE(copy.Get(2, image->GetMemoryPointer(0)[2]), 0u);
    copy = single;  // the copy's four tables go, exactly once
    EXPECT_EQ(copy.GetNumberOfTables(), 1u);
    copy = copy;

    h.Set(0, 10, 99);
    EXPECT_EQ(h.Get(0, 10), 99u);
    EXPECT_EQ(h.Get(0, 256), 0u);
    // h has tables 0 to 3, so this write must be ignored.
    h.Set(4, 0, 1);
    EXPECT_EQ(h.GetPointerToTable(4), nullptr);

    // Not 4:4:4:4 packed: 4.
    auto uyvy = colortest::MakeImage(FormatCode::Uyvy, 8, 2);
    ImageView uv(uyvy.get());
    EXPECT_EQ(h.Do(uv, FloatingPointScalar), 4);
    // The sampling is 4:4:4:4 here, so the planar layout alone must lead to the refusal.
    Image planar(ImageDescriptor(8, 2, ColorSpaceRGB, Sampling4444, OrderRGB, Planar, Progressive, FieldPackingDefault,
                                 TopDown, 1.0f, Straight),
                 64, 16);
    ImageView pv(&planar);
    EXPECT_EQ(h.Do(pv, FloatingPointScalar), 4);
    ImageView empty;
    EXPECT_EQ(h.Do(empty, FloatingPointScalar), 1);
}

TEST(Histogram, AgainstNumpyBincount) {
    ASSERT_EQ(mivo::testing::Run("/usr/bin/python3 -c 'import numpy'").exitCode, 0)
        << "/usr/bin/python3 with numpy (python3-numpy) is an oracle of this test";
    const uint32_t w = 211, h = 37;
    auto image = colortest::MakeImage(FormatCode::Rgb32, w, h, BottomUp);
    std::mt19937 rng(5);
    std::vector<uint8_t> tight(size_t(w) * h * 4);
    // Values fall in 0..96 or 150..246, so bins 97..149 and 247..255 must stay empty.
    for (auto& b : tight) b = uint8_t(rng() % 97 + (rng() & 1) * 150);
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(image->GetMemoryPointer(0) + size_t(y) * image->GetPitch(0), &tight[size_t(y) * w * 4], w * 4);
    ImageView view(image.get());
    Histogram hist(4, 256);
    ASSERT_EQ(hist.Do(view, FloatingPointScalar), 0);
    const std::string in = mivo::testing::ScratchPath("hist_in.bin"), out = mivo::testing::ScratchPath("hist_out.bin");
    mivo::testing::WriteFileBytes(in, tight);
    // minlength=256 keeps empty bins at the top of a row. The output is four rows of 256 uint32,
    // one row per byte position.
    const auto r = mivo::testing::Run(
        "/usr/bin/python3 -c \"import numpy as np; p = np.fromfile('" + in + "', np.uint8).reshape(-1, 4); "
        "np.stack([np.bincount(p[:, k], minlength=256) for k in range(4)]).astype(np.uint32).tofile('" + out + "')\"");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto want = mivo::testing::ReadFileBytes(out);
    ASSERT_EQ(want.size(), 4u * 256 * 4);
    int bad = 0;
    for (uint32_t t = 0; t < 4; ++t)
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t v;
            std::memcpy(&v, &want[(t * 256 + b) * 4], 4);
            // Mismatches are summed so that a bad count gives one failure instead of up to 1024.
            bad += hist.Get(t, b) != v;
        }
    EXPECT_EQ(bad, 0);
}

}  // namespace
