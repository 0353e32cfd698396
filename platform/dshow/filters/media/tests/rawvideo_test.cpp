// The pictures the encoders hand their engines: lent in the sample they came in where the layout allows, copied
// once an engine keeps one, converted otherwise; always the sample's picture, and no sample held for good.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/filters/media/rawvideo.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

struct Pool {
    explicit Pool(LONG bytes, LONG count = 3) {
        HRESULT hr = S_OK;
        alloc = new CMemAllocator("pictures", nullptr, &hr);
        alloc->AddRef();
        ALLOCATOR_PROPERTIES want{count, bytes, 1, 0}, got{};
        EXPECT_EQ(alloc->SetProperties(&want, &got), S_OK);
        EXPECT_EQ(alloc->Commit(), S_OK);
    }
    ~Pool() {
        alloc->Decommit();
        alloc->Release();
    }
    // A sample holding a picture whose every byte differs from the next pictures' (`seed`).
    IMediaSample* Picture(LONG bytes, int seed) {
        IMediaSample* s = nullptr;
        EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        for (LONG i = 0; i < bytes; ++i) p[i] = BYTE(i * 7 + seed * 31);
        s->SetActualDataLength(bytes);
        return s;
    }
    CMemAllocator* alloc = nullptr;
};

ULONG References(IMediaSample* s) {
    s->AddRef();
    return s->Release();
}

// The frame's planes hold the I420 picture stored at `p`.
void ExpectPicture(const AVFrame* f, const BYTE* p) {
    const BYTE* plane = p;
    for (int i = 0; i < 3; ++i) {
        const int w = i ? kWidth / 2 : kWidth, h = i ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y) ASSERT_EQ(std::memcmp(f->data[i] + y * f->linesize[i], plane + y * w, w), 0) << i;
        plane += w * h;
    }
}

RawPicture Picture(const GUID& subtype) {
    CMediaType mt;
    EXPECT_EQ(MakeRawVideoType(subtype, kWidth, kHeight, 400000, false, 0, 0, &mt), S_OK);
    RawPicture in;
    EXPECT_TRUE(RawPictureOf(mt, &in));
    return in;
}

TEST(EnginePicture, LendsTheSampleUntilAnEngineKeepsOne) {
    const RawPicture in = Picture(MEDIASUBTYPE_I420);
    Pool pool(in.Bytes());
    EnginePicture pictures;
    ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight), S_OK);

    // An engine that lets go within the call: every picture is the sample's own planes, released at Done.
    for (int n = 0; n < 2; ++n) {
        IMediaSample* s = pool.Picture(in.Bytes(), n);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        AVFrame* f = nullptr;
        ASSERT_EQ(pictures.Take(in, s, &f), S_OK);
        EXPECT_EQ(f->data[0], p);
        EXPECT_EQ(References(s), 2u);
        pictures.Done();
        EXPECT_EQ(References(s), 1u);
        s->Release();
    }

    // An engine that keeps the picture (as one referencing its input would): that sample stays held until the
    // engine lets go, and the stream's later pictures are copies, each the sample's picture.
    IMediaSample* kept = pool.Picture(in.Bytes(), 2);
    AVFrame* f = nullptr;
    ASSERT_EQ(pictures.Take(in, kept, &f), S_OK);
    AVFrame* engine = av_frame_clone(f);
    pictures.Done();
    EXPECT_EQ(References(kept), 2u);
    kept->Release();
    for (int n = 3; n < 6; ++n) {
        IMediaSample* s = pool.Picture(in.Bytes(), n);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        ASSERT_EQ(pictures.Take(in, s, &f), S_OK);
        EXPECT_NE(f->data[0], p);
        ExpectPicture(f, p);
        pictures.Done();
        EXPECT_EQ(References(s), 1u);
        s->Release();
    }
    av_frame_free(&engine);  // the last reference: the sample goes back to its pool
    IMediaSample* all[3] = {};
    for (IMediaSample*& s : all) EXPECT_EQ(pool.alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    for (IMediaSample* s : all)
        if (s) s->Release();

    // A new stream lends again.
    ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight), S_OK);
    IMediaSample* s = pool.Picture(in.Bytes(), 6);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    ASSERT_EQ(pictures.Take(in, s, &f), S_OK);
    EXPECT_EQ(f->data[0], p);
    pictures.Done();
    s->Release();
}

TEST(EnginePicture, ConvertsOtherLayoutsAndRefusesShortSamples) {
    const RawPicture yuy2 = Picture(MEDIASUBTYPE_YUY2);
    Pool pool(yuy2.Bytes());
    EnginePicture pictures;
    ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight), S_OK);
    IMediaSample* s = pool.Picture(yuy2.Bytes(), 0);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // Mid-grey with flat chroma converts to the same levels whatever the scaling filter.
    for (LONG i = 0; i < yuy2.Bytes(); ++i) p[i] = i % 2 ? 90 : 120;
    AVFrame* f = nullptr;
    ASSERT_EQ(pictures.Take(yuy2, s, &f), S_OK);
    EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
    for (int y = 0; y < kHeight; ++y) EXPECT_EQ(f->data[0][y * f->linesize[0] + kWidth / 2], 120) << y;
    EXPECT_EQ(f->data[1][0], 90);
    pictures.Done();
    EXPECT_EQ(References(s), 1u);

    const RawPicture i420 = Picture(MEDIASUBTYPE_I420);
    s->SetActualDataLength(i420.Bytes() - 1);
    EXPECT_EQ(pictures.Take(i420, s, &f), VFW_E_BUFFER_UNDERFLOW);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(References(s), 1u);
    s->Release();
}

// Lines longer than the picture (a decoder's own padded lines): the line length is the bitmap's width, the
// picture the target rectangle's, and an engine takes such a picture in its sample, lines and all. A target
// rectangle that is not the bitmap's left part, every line, leaves the bitmap's width the picture's.
TEST(RawPicture, LongLinesComeFromTheBitmapAndThePictureFromTheTarget) {
    const struct {
        const GUID* subtype;
        int stride;
        int width, line;  // read back
        LONG bytes;
    } cases[] = {
        {&MEDIASUBTYPE_I420, 0, kWidth, kWidth, kWidth * kHeight * 3 / 2},
        {&MEDIASUBTYPE_I420, 128, kWidth, 128, 128 * kHeight * 3 / 2},
        {&MEDIASUBTYPE_YUY2, 128, kWidth, 128, 128 * kHeight * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stride);
        CMediaType mt;
        ASSERT_EQ(MakeRawVideoType(*c.subtype, kWidth, kHeight, 400000, false, 0, 0, &mt, c.stride), S_OK);
        RawPicture in;
        ASSERT_TRUE(RawPictureOf(mt, &in));
        EXPECT_EQ(in.width, c.width);
        EXPECT_EQ(in.stride, c.line);
        EXPECT_EQ(in.Bytes(), c.bytes);
        EXPECT_EQ(static_cast<LONG>(mt.GetSampleSize()), c.bytes);
        Pool pool(in.Bytes());
        IMediaSample* s = pool.Picture(in.Bytes(), 1);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        uint8_t* planes[4];
        int strides[4];
        in.Planes(p, planes, strides);
        const bool planar = IsEqualGUID(*c.subtype, MEDIASUBTYPE_I420);
        EXPECT_EQ(strides[0], planar ? c.line : 2 * c.line);
        if (planar) {
            EXPECT_EQ(planes[1], p + c.line * kHeight);
            EXPECT_EQ(planes[2], planes[1] + c.line / 2 * kHeight / 2);
            EXPECT_EQ(strides[1], c.line / 2);
            EnginePicture pictures;
            ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight), S_OK);
            AVFrame* f = nullptr;
            ASSERT_EQ(pictures.Take(in, s, &f), S_OK);
            EXPECT_EQ(f->data[0], p);
            EXPECT_EQ(f->linesize[0], c.line);
            EXPECT_EQ(f->data[2], planes[2]);
            pictures.Done();
        }
        s->Release();
    }
    CMediaType mt;
    ASSERT_EQ(MakeRawVideoType(MEDIASUBTYPE_I420, kWidth, kHeight, 400000, false, 0, 0, &mt), S_OK);
    reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->rcTarget = {8, 0, 40, kHeight};
    RawPicture in;
    ASSERT_TRUE(RawPictureOf(mt, &in));
    EXPECT_EQ(in.width, kWidth);
    EXPECT_EQ(in.stride, kWidth);
}

// Pictures in long lines come from a pool with room for an engine to keep some: they stay lent while the engine
// keeps fewer than its share, are copied beyond it, and are lent again once the engine lets one go.
TEST(EnginePicture, LendsLongLinesWhileTheEngineKeepsFewerThanItsShare) {
    CMediaType mt;
    ASSERT_EQ(MakeRawVideoType(MEDIASUBTYPE_I420, kWidth, kHeight, 400000, false, 0, 0, &mt, 128), S_OK);
    RawPicture in;
    ASSERT_TRUE(RawPictureOf(mt, &in));
    // A pool of long lines sized for its producer's own one sample: still one free while the engine keeps its share.
    Pool pool(in.Bytes(), PictureBuffers(mt, 1));
    EnginePicture pictures;
    ASSERT_EQ(pictures.Open(AV_PIX_FMT_YUV420P, kWidth, kHeight), S_OK);
    std::vector<AVFrame*> kept;
    for (int n = 0; n <= kLongLinesKept + 1; ++n) {
        SCOPED_TRACE(n);
        IMediaSample* s = pool.Picture(in.Bytes(), n);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        AVFrame* f = nullptr;
        ASSERT_EQ(pictures.Take(in, s, &f), S_OK);
        const bool lent = n < kLongLinesKept || n == kLongLinesKept + 1;
        EXPECT_EQ(f->data[0] == p, lent);
        if (lent) kept.push_back(av_frame_clone(f));  // the engine keeps every lent picture
        pictures.Done();
        EXPECT_EQ(References(s), lent ? 2u : 1u);
        s->Release();
        if (n == kLongLinesKept) av_frame_free(&kept.front());  // and lets the first go
        IMediaSample* spare = nullptr;
        EXPECT_EQ(pool.alloc->GetBuffer(&spare, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        if (spare) spare->Release();
    }
    for (AVFrame*& f : kept) av_frame_free(&f);
}

}  // namespace
