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
    Pool(LONG bytes) {
        HRESULT hr = S_OK;
        alloc = new CMemAllocator("pictures", nullptr, &hr);
        alloc->AddRef();
        ALLOCATOR_PROPERTIES want{3, bytes, 1, 0}, got{};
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

}  // namespace
