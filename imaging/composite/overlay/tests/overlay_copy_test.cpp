// Picture copies against numpy slicing: each case's buffers go to files, one python run computes
// every expected destination from the rows it selects ([0::2], [1::2]) and flips ([::-1]).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "imaging/composite/overlay/overlay_picture_view.h"
#include "imaging/composite/overlay/tests/overlay_test_util.h"
#include "testing/media.h"

namespace {

using namespace Lumbo;
using namespace overlaytest;

// Each manifest line is one case. Rows are counted on the flipped view, so with sorg 1 and height
// 5, image row 0 is memory row 4. The flips and slices are numpy views, so writes through dimg
// land in d and the .want file keeps memory order. Where the pixel sizes differ only the common
// bytes move: 24 to 32 bits copies 3 bytes per pixel and leaves the destination's fourth as it
// was. A destination alpha plane without a source one becomes 255 on the selected rows.
const char* kCopyModel = R"PY(
import sys
import numpy as np

def plane(path, pitch, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, pitch)

for line in open(sys.argv[1]):
    name, w, h, field, sb, db, sorg, spitch, dpitch, sap, dap = line.split()
    w, h, field, sb, db, sorg, spitch, dpitch, sap, dap = map(int, (w, h, field, sb, db, sorg, spitch, dpitch, sap, dap))
    rows = [slice(0, None, 1), slice(0, None, 2), slice(1, None, 2)][field]
    flip = (lambda a: a[::-1]) if sorg == 1 else (lambda a: a)
    # Both pictures end with the source's origin: their images are their memory, flipped alike.
    s = flip(plane(name + '.src', spitch, h))
    d = plane(name + '.dst', dpitch, h).copy()
    dimg = flip(d)
    n = min(sb, db)
    sel = np.arange(h)[rows]
    for y in sel:
        if sb == db:
            dimg[y, :w * db] = s[y, :w * sb]
        else:
            for x in range(w):
                dimg[y, x * db:x * db + n] = s[y, x * sb:x * sb + n]
    d.tofile(name + '.want')
    if dap:
        da = plane(name + '.dsta', dap, h).copy()
        daimg = flip(da)
        if sap:
            sa = flip(plane(name + '.srca', sap, h))
            daimg[sel, :w] = sa[sel, :w]
        else:
            daimg[sel, :w] = 255
        da.tofile(name + '.wanta')
)PY";

// The bit counts are those of the image headers, not always the packed pixel size: kBiYuv with 24
// bits has 2 packed bytes per pixel and a separate alpha plane. The field value indexes the
// model's row slices: 0 takes all rows, 1 takes rows 0, 2, 4 and 2 takes rows 1, 3.
struct CopyCase {
    uint32_t srcCompression;
    uint16_t srcBits;
    uint16_t dstBits;
    int32_t width;
    int32_t field;
    uint32_t srcOrigin;
};

TEST(OverlayCopyPicture, MatchesNumpySlicing) {
    ASSERT_TRUE(mivo::testing::Run("/usr/bin/python3 -c 'import numpy'").exitCode == 0)
        << "/usr/bin/python3 with numpy (python3-numpy) is the oracle of this test";
    std::vector<CopyCase> cases;
    const CopyCase kinds[] = {{kBiRgb, 32, 32, 7, 0, 0}, {kBiRgb, 24, 24, 7, 0, 0}, {kBiRgb, 24, 32, 7, 0, 0},
                              {kBiRgb, 32, 24, 7, 0, 0}, {kBiYuv, 16, 16, 6, 0, 0}, {kBiYuv, 24, 24, 6, 0, 0},
                              {kBiYuv, 16, 24, 6, 0, 0}, {kBiYuv, 24, 16, 6, 0, 0}};
    // The zeros for field and origin in the table are placeholders. Eight kinds times three fields
    // times two origins give 48 cases.
    for (const auto& k : kinds) {
        for (int32_t field = 0; field < 3; ++field) {
            for (uint32_t origin = 0; origin < 2; ++origin)
                cases.push_back({k.srcCompression, k.srcBits, k.dstBits, k.width, field, origin});
        }
    }
    // An odd height gives the two fields different lengths, three rows against two.
    const int32_t height = 5;
    std::ostringstream manifest;
    struct Run {
        std::string name;
        Memory dstMemory;
        uint32_t origin;
    };
    std::vector<Run> runs;
    uint32_t seed = 1;
    for (const auto& c : cases) {
        const std::string name = mivo::testing::ScratchPath("copy" + std::to_string(runs.size()));
        const OverlayImageRecord sh = Header(c.srcCompression, c.srcBits, c.width, height);
        const OverlayImageRecord dh = Header(c.srcCompression, c.dstBits, c.width, height);
        Memory sm = MakeMemory(sh, seed++, 5), dm = MakeMemory(dh, seed++, 3);
        // The files must be written before the copy runs: .dst is the destination's earlier
        // content, from which the model takes the bytes that have to stay.
        mivo::testing::WriteFileBytes(name + ".src", sm.pixels);
        mivo::testing::WriteFileBytes(name + ".dst", dm.pixels);
        if (!sm.alpha.empty()) mivo::testing::WriteFileBytes(name + ".srca", sm.alpha);
        if (!dm.alpha.empty()) mivo::testing::WriteFileBytes(name + ".dsta", dm.alpha);
        std::unique_ptr<CPicture> src(Over(sh, sm, c.srcOrigin)), dst(Over(dh, dm, kTopLeft));
        src->SetROI(CRect(1, 1, 3, 3));
        ASSERT_EQ(CopyPicture(dst.get(), src.get(), c.field), 0);
        EXPECT_EQ(dst->GetOrigin(), c.srcOrigin);
        EXPECT_EQ(dst->GetROI(), CRect(1, 1, 3, 3));
        // Colour plane bytes per pixel. 24-bit kBiYuv counts as 2 because its third byte lives in
        // the alpha plane, while 24-bit kBiRgb gives 24 / 8 = 3.
        const uint32_t sb = c.srcBits == 24 && c.srcCompression == kBiYuv ? 2 : c.srcBits / 8;
        const uint32_t db = c.dstBits == 24 && c.srcCompression == kBiYuv ? 2 : c.dstBits / 8;
        // The order must match the model's unpacking, which splits on whitespace, so the scratch
        // path may not contain any. An alpha pitch of 0 tells the model that there is no alpha
        // file to open.
        manifest << name << ' ' << c.width << ' ' << height << ' ' << c.field << ' ' << sb << ' ' << db << ' '
                 << c.srcOrigin << ' ' << sm.pitch << ' ' << dm.pitch << ' ' << sm.alphaPitch << ' '
                 << dm.alphaPitch << '\n';
        runs.push_back({name, std::move(dm), c.srcOrigin});
    }
    const std::string script = mivo::testing::ScratchPath("copy_model.py");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // script before python reads it.
    std::ofstream(script) << kCopyModel;
    const std::string list = mivo::testing::ScratchPath("copy_cases.txt");
    std::ofstream(list) << manifest.str();
    const auto r = mivo::testing::Run("/usr/bin/python3 " + script + " " + list);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].name);
        // Whole buffers are compared, so a write into the pitch padding or into a row of the other
        // field fails as well.
        EXPECT_EQ(runs[i].dstMemory.pixels, mivo::testing::ReadFileBytes(runs[i].name + ".want"));
        if (!runs[i].dstMemory.alpha.empty()) {
            EXPECT_EQ(runs[i].dstMemory.alpha, mivo::testing::ReadFileBytes(runs[i].name + ".wanta"));
        }
    }
}

TEST(OverlayCopyPicture, RefusalsAndAllocation) {
    OverlayImageRecord a = Header(kBiRgb, 32, 720, 3), b = Header(kBiRgb, 32, 722, 3);
    Memory ma = MakeMemory(a, 1), mb = MakeMemory(b, 2);
    const Memory before = mb;
    std::unique_ptr<CPicture> pa(Over(a, ma)), pb(Over(b, mb, kBottomLeft));
    pb->SetROI(CRect(2, 0, 5, 1));
    // Widths of 720 and 722 do not match, so the copy returns 1 and must leave the destination's
    // pixels, origin and ROI as they were.
    EXPECT_EQ(CopyPicture(pb.get(), pa.get(), 0), 1);
    EXPECT_EQ(mb.pixels, before.pixels);
    EXPECT_EQ(pb->GetOrigin(), kBottomLeft);
    EXPECT_EQ(pb->GetROI(), CRect(2, 0, 5, 1));
    CPicture empty, empty2;
    EXPECT_EQ(CopyPicture(pb.get(), &empty, 0), 1);
    EXPECT_EQ(CopyPicture(&empty2, &empty, 0), 1);
    // A destination without memory gets the source's layout first.
    CPicture fresh;
    // Field 2 of a three-line picture is row 1 alone, so the comparison starts one pitch in and
    // covers 720 * 4 bytes, without padding.
    EXPECT_EQ(CopyPicture(&fresh, pa.get(), 2), 0);
    EXPECT_EQ(fresh.GetPitch(true), pa->GetPitch(true));
    EXPECT_EQ(std::memcmp(fresh.GetFirstLine(true) + ma.pitch, ma.pixels.data() + ma.pitch, 720 * 4), 0);
}

}  // namespace
