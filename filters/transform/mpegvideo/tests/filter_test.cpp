// The filter without streaming: creation, settings, input and output types, buffers, quality, and
// the sample time queue.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

#include "filters/transform/mpegvideo/tests/rig.h"
#include "platform/dshow/uuids.h"

namespace {

using namespace mpvtest;
using mpvfilter::MpegSequenceInfo;

// A sequence header: 12 bits width, 12 bits height, aspect and rate codes, bit rate, marker bit.
Bytes SequenceHeader(int width, int height, int aspect, int rate, bool marker = true) {
    // For 720 by 576, which is 0x2D0 by 0x240, the size bytes are 2D 02 40; the middle byte holds
    // the low four bits of the width and the high four of the height. Aspect 2 and rate 3 share
    // the next byte as 0x23. The result is 12 bytes long.
    return {0, 0, 1, 0xB3, uint8_t(width >> 4), uint8_t((width & 15) << 4 | height >> 8), uint8_t(height & 255),
            uint8_t(aspect << 4 | rate), 0xFF, 0xFF, uint8_t(0xC0 | (marker ? 0x20 : 0) | 0x18), 0};
}

// Owns one reference for the length of a scope, so a failed ASSERT that leaves the test early
// still releases the decoder.
struct Filter {
    Filter() : f(NewDecoder()) { f->NonDelegatingAddRef(); }
    ~Filter() { f->NonDelegatingRelease(); }
    CMpegVideoDecoderFilter* f;
};

TEST(MpegVideoDecoderFilter, SettingsStoreValuesAsGiven) {
    Filter d;
    IMpegVideoDecoderSettings* s = nullptr;
    ASSERT_EQ(d.f->NonDelegatingQueryInterface(IID_IMpegVideoDecoderSettings, reinterpret_cast<void**>(&s)), S_OK);
    // Starts at 99 so that the zeros expected below can only have been written by GetValue.
    LONG v = 99;
    for (LONG id : {1, 2, 3}) {
        EXPECT_EQ(s->GetValue(id, &v), S_OK);
        EXPECT_EQ(v, 0) << id;
        // Negative values of -7, -14 and -21 show that a setting is stored without a range check,
        // and that the three ids do not share storage.
        EXPECT_EQ(s->SetValue(id, -7 * id), S_OK);
        EXPECT_EQ(s->GetValue(id, &v), S_OK);
        EXPECT_EQ(v, -7 * id);
    }
    EXPECT_EQ(s->SetValue(4, 1), E_NOTIMPL);
    EXPECT_EQ(s->SetValue(0, 1), E_NOTIMPL);
    EXPECT_EQ(s->GetValue(4, &v), E_NOTIMPL);
    EXPECT_EQ(s->GetValue(2, nullptr), E_POINTER);
    s->Release();
    // Pins by name and id; no internal connections.
    PIN_INFO info{};
    ASSERT_EQ(d.f->GetPin(0)->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Video Input");
    // QueryPinInfo hands out a counted reference to the filter, which the caller must release.
    // FindPin below does the same with the pin.
    info.pFilter->Release();
    ASSERT_EQ(d.f->GetPin(1)->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Video Output");
    info.pFilter->Release();
    IPin* found = nullptr;
    ASSERT_EQ(d.f->FindPin(u"Out", &found), S_OK);
    EXPECT_EQ(found, static_cast<IPin*>(d.f->GetPin(1)));
    found->Release();
    ULONG n = 0;
    EXPECT_EQ(d.f->GetPin(0)->QueryInternalConnections(nullptr, &n), E_NOTIMPL);
    EXPECT_EQ(d.f->GetPin(1)->QueryInternalConnections(nullptr, &n), E_NOTIMPL);
}

TEST(MpegVideoDecoderFilter, InputTypes) {
    struct Case {
        const char* name;
        CMediaType type;
        HRESULT want;
        // A width of -1 marks a case in which only the result is checked, either because the type
        // is refused or because it carries no sequence header.
        int width, height;
        int64_t frameTime;
    };
    // The same stream type is accepted bare but refused once it carries a format block, here 100
    // zero bytes.
    auto stream = [](bool block) {
        CMediaType mt;
        mt.SetType(&MEDIATYPE_Stream);
        mt.SetSubtype(&MEDIASUBTYPE_MPEG1Video);
        if (block) {
            const Bytes b(100, 0);
            mt.SetFormatType(&FORMAT_MPEGVideo);
            mt.SetFormat(b.data(), ULONG(b.size()));
        }
        return mt;
    };
    auto withMajor = [](CMediaType mt, const GUID& major) {
        mt.SetType(&major);
        return mt;
    };
    auto cut = [](CMediaType mt, ULONG bytes) {
        // The head is copied out first because SetFormat replaces the block that it is read from.
        Bytes head(mt.Format(), mt.Format() + bytes);
        mt.SetFormat(head.data(), bytes);
        return mt;
    };
    auto overstated = [](CMediaType mt) {
        // Claims a header of 5000 bytes while the block itself keeps its size, so the reader has
        // to be bounded by the block and not by this field.
        reinterpret_cast<MPEG2VIDEOINFO*>(mt.Format())->cbSequenceHeader = 5000;
        return mt;
    };
    const Bytes pal = SequenceHeader(720, 576, 2, 3);
    std::vector<Case> cases;
    // The 352 by 288 given in the type is not used: with no sequence header the size falls back to
    // 720 by 576 at 25 frames a second.
    cases.push_back({"MPEG-2 without header: defaults", Mpeg2Type({}, 352, 288, 0), S_OK, 720, 576, 400000});
    cases.push_back({"MPEG-2 PAL", Mpeg2Type(pal, 720, 576, 0), S_OK, 720, 576, 400000});
    // Times are in units of 100 ns and rounded down. Rate code 1 is 24000/1001 frames a second,
    // hence 10000000 * 1001 / 24000 = 417083; codes 5 and 8 are 30 and 60 a second, hence 333333
    // and 166666.
    cases.push_back({"rate code 9 read as 1", Mpeg2Type(SequenceHeader(352, 240, 1, 9), 0, 0, 0), S_OK, 352, 240, 417083});
    cases.push_back({"rate code 5", Mpeg1Type(SequenceHeader(320, 240, 1, 5), 0, 0, 0), S_OK, 320, 240, 333333});
    cases.push_back({"rate code 8", Mpeg1Type(SequenceHeader(16, 16, 3, 8), 0, 0, 0), S_OK, 16, 16, 166666});
    cases.push_back({"DVD pack major", withMajor(Mpeg2Type(pal, 720, 576, 0), MEDIATYPE_DVD_ENCRYPTED_PACK), S_OK, 720,
                     576, 400000});
    cases.push_back({"MPEG-1 stream without block", stream(false), S_OK, -1, -1, -1});
    cases.push_back({"MPEG-1 stream with block", stream(true), E_INVALIDARG, -1, -1, -1});
    cases.push_back({"no marker bit", Mpeg2Type(SequenceHeader(720, 576, 2, 3, false), 0, 0, 0), E_INVALIDARG, -1, -1, -1});
    cases.push_back({"aspect code 0", Mpeg2Type(SequenceHeader(720, 576, 0, 3), 0, 0, 0), E_INVALIDARG, -1, -1, -1});
    cases.push_back({"rate code 0", Mpeg1Type(SequenceHeader(720, 576, 2, 0), 0, 0, 0), E_INVALIDARG, -1, -1, -1});
    Bytes notSeq = pal;
    // Changes the start code from a sequence header to a group of pictures and leaves the rest
    // valid, so the code alone causes the refusal.
    notSeq[3] = 0xB8;
    cases.push_back({"not a sequence header", Mpeg2Type(notSeq, 0, 0, 0), E_INVALIDARG, -1, -1, -1});
    cases.push_back({"audio major", withMajor(Mpeg2Type(pal, 720, 576, 0), MEDIATYPE_Audio), E_INVALIDARG, -1, -1, -1});
    // The sequence header begins at byte 132 of the block, so 100 bytes do not even cover the
    // fields in front of it.
    cases.push_back({"block shorter than its fixed part", cut(Mpeg2Type(pal, 720, 576, 0), 100), E_INVALIDARG, -1, -1, -1});
    cases.push_back({"header longer than the block: read as far as the block goes",
                     overstated(Mpeg2Type(pal, 720, 576, 0)), S_OK, 720, 576, 400000});
    // Leaves 11 header bytes, one less than a whole header. That is accepted like a type without a
    // header, whereas a full header with bad contents is refused.
    cases.push_back({"header cut below 12 bytes by the block", cut(Mpeg2Type(pal, 720, 576, 0), 132 + 11), S_OK, 720,
                     576, 400000});
    CMediaType other = Mpeg2Type(pal, 720, 576, 0);
    other.SetSubtype(&MEDIASUBTYPE_YUY2);
    cases.push_back({"other subtype", other, E_INVALIDARG, -1, -1, -1});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case keeps the sequence values of an earlier one from passing for
        // the result of this one.
        Filter d;
        EXPECT_EQ(d.f->CheckInputType(&c.type), c.want);
        if (c.width < 0) continue;
        const MpegSequenceInfo& info = d.f->SequenceInfo();
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.frameTime, c.frameTime);
    }
    // The kept header: at most 140 bytes, and the rate code as read.
    Filter d;
    Bytes longHeader = SequenceHeader(352, 288, 2, 9);
    // The 12 real bytes are padded to 200, well past the 140 that are kept.
    longHeader.resize(200, 0x11);
    CMediaType mt = Mpeg2Type(longHeader, 352, 288, 0);
    ASSERT_EQ(d.f->CheckInputType(&mt), S_OK);
    EXPECT_EQ(d.f->SequenceInfo().headerLength, 140);
    // The byte was written as 0x29, aspect 2 and rate 9. The kept copy has 0x21, so the
    // replacement of the rate code reaches the stored header and not just the frame time. The
    // bytes from 8 to 139 are compared below as unchanged.
    EXPECT_EQ(d.f->SequenceInfo().header[7], 0x21);
    EXPECT_EQ(std::memcmp(d.f->SequenceInfo().header + 8, longHeader.data() + 8, 132), 0);
}

TEST(MpegVideoDecoderFilter, OutputTypeAndBuffers) {
    const Stream s = MakeStream("types.m2v", 352, 288, "-frames:v 3 -c:v mpeg2video -g 3 -f mpeg2video");
    // The type has no sequence header, so the output offered below has the default size of 720 by
    // 576 and not that of the stream.
    Chain chain(Mpeg2Type({}, 352, 288, 0));
    CMediaType out;
    EXPECT_EQ(chain.decoder->GetMediaType(0, &out), E_UNEXPECTED) << "input not connected";
    ASSERT_EQ(chain.source->Pin()->Connect(chain.decoder->GetPin(0), &chain.source->Pin()->type), S_OK);
    EXPECT_EQ(chain.decoder->GetMediaType(-1, &out), E_INVALIDARG);
    EXPECT_EQ(chain.decoder->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(chain.decoder->GetMediaType(0, &out), S_OK);
    EXPECT_EQ(*out.Type(), MEDIATYPE_Video);
    EXPECT_EQ(*out.Subtype(), MEDIASUBTYPE_YUY2);
    EXPECT_EQ(*out.FormatType(), FORMAT_VideoInfo);
    EXPECT_FALSE(out.IsTemporalCompressed());
    ASSERT_EQ(out.FormatLength(), 1128u);
    const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(out.Format());
    EXPECT_EQ(v->bmiHeader.biWidth, 720);
    EXPECT_EQ(v->bmiHeader.biHeight, 576);
    EXPECT_EQ(v->bmiHeader.biBitCount, 16);
    EXPECT_EQ(v->bmiHeader.biPlanes, 1);
    EXPECT_EQ(v->bmiHeader.biCompression, 0x32595559u);
    EXPECT_EQ(v->bmiHeader.biSizeImage, 720u * 576 * 2);
    EXPECT_EQ(v->AvgTimePerFrame, 400000);
    EXPECT_EQ(out.GetSampleSize(), 720u * 576 * 2);
    // The block is longer than the 88 bytes of VIDEOINFOHEADER, and its tail must be zero so that
    // no stale memory reaches the next filter.
    for (size_t i = 88; i < 1128; ++i) ASSERT_EQ(out.Format()[i], 0) << i;

    // Odd widths round the line up to whole words.
    chain.source->Pin()->Disconnect();
    chain.decoder->GetPin(0)->Disconnect();
    chain.source->Pin()->type = Mpeg2Type(SequenceHeader(175, 33, 1, 3), 175, 33, 0);
    ASSERT_EQ(chain.source->Pin()->Connect(chain.decoder->GetPin(0), &chain.source->Pin()->type), S_OK);
    ASSERT_EQ(chain.decoder->GetMediaType(0, &out), S_OK);
    // A line of 175 pixels at two bytes each is 350 bytes, rounded up to 352 as the next multiple
    // of four.
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(out.Format())->bmiHeader.biSizeImage, 352u * 33);

    // Connected and stopped: width may grow, not shrink; height must match (either sign).
    chain.source->Pin()->Disconnect();
    chain.decoder->GetPin(0)->Disconnect();
    // From here on the real header of the stream is used, so the sizes below are 352 by 288.
    chain.source->Pin()->type = Mpeg2Type(SequenceHeaderOf(s.bytes), 352, 288, 0);
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.decoder->GetMediaType(0, &out), S_OK);
    // The width is given as a change and the height as the new value, so that a negative height
    // can ask for a top-down picture.
    auto sized = [&](LONG dw, LONG height) {
        CMediaType t(out);
        auto* h = reinterpret_cast<VIDEOINFOHEADER*>(t.Format());
        h->bmiHeader.biWidth += dw;
        h->bmiHeader.biHeight = height;
        return t;
    };
    const CMediaType& in = chain.source->Pin()->type;
    EXPECT_EQ(chain.decoder->CheckTransform(&in, &out), S_OK);
    // The widths tried are 368 and 336 against 352. A wider line still holds the picture, as when
    // a renderer asks for a larger stride, while a narrower one would not.
    CMediaType wider = sized(16, 288), narrower = sized(-16, 288), taller = sized(0, 290), topDown = sized(0, -288);
    EXPECT_EQ(chain.decoder->CheckTransform(&in, &wider), S_OK);
    EXPECT_EQ(chain.decoder->CheckTransform(&in, &narrower), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(chain.decoder->CheckTransform(&in, &taller), E_FAIL);
    EXPECT_EQ(chain.decoder->CheckTransform(&in, &topDown), S_OK);
    CMediaType info2 = out;
    info2.SetFormatType(&FORMAT_VideoInfo2);
    EXPECT_EQ(chain.decoder->CheckTransform(&in, &info2), VFW_E_TYPE_NOT_ACCEPTED);
    // SetMediaType takes exactly the stream's size, top-down too, and the frame time with it.
    EXPECT_EQ(chain.decoder->SetMediaType(PINDIR_OUTPUT, &wider), E_FAIL);
    EXPECT_EQ(chain.decoder->SetMediaType(PINDIR_OUTPUT, &topDown), S_OK);
    EXPECT_EQ(chain.decoder->FrameTime(), 400000);
    CMediaType uyvy = out;
    uyvy.SetSubtype(&MEDIASUBTYPE_UYVY);
    EXPECT_EQ(chain.decoder->SetMediaType(PINDIR_OUTPUT, &uyvy), E_FAIL);
    CMediaType audio = out;
    audio.SetType(&MEDIATYPE_Audio);
    // The subtype decided the case before, but a different major type alone does not make this
    // call fail.
    EXPECT_EQ(chain.decoder->SetMediaType(PINDIR_OUTPUT, &audio), S_OK);
    // While paused nothing but the major and format types is looked at.
    ASSERT_EQ(chain.Pause(), S_OK);
    // The same narrower type was refused while stopped, so the result depends on the state of the
    // filter as well as on the type.
    EXPECT_EQ(chain.decoder->CheckTransform(&in, &narrower), S_OK);
    chain.Stop();

    // Ten buffers of the sample size; fewer or smaller ones are refused.
    struct Grant {
        LONG buffers, bytes;
        HRESULT want;
    };
    // A full buffer is 352 * 288 * 2 = 202752 bytes. The second grant is one buffer short and the
    // third one byte short. A count of -1 makes the allocator itself fail, and its own error code
    // has to come back from DecideBufferSize.
    for (const Grant g : {Grant{10, 352 * 288 * 2, S_OK}, Grant{9, 352 * 288 * 2, E_INVALIDARG},
                          Grant{10, 352 * 288 * 2 - 1, E_INVALIDARG}, Grant{-1, 0, E_OUTOFMEMORY}}) {
        // An allocator that answers with the grant it was told to give, whatever was asked for,
        // and keeps the request for the checks below.
        struct Stingy final : CMemAllocator {
            Stingy(HRESULT* hr) : CMemAllocator("stingy", nullptr, hr) {}
            STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* r, ALLOCATOR_PROPERTIES* a) override {
                // Fails before the request is recorded, which is why the request is checked only
                // for grants of zero or more buffers.
                if (grant.cBuffers < 0) return E_OUTOFMEMORY;
                *a = *r;
                a->cBuffers = grant.cBuffers;
                a->cbBuffer = grant.cbBuffer;
                request = *r;
                return S_OK;
            }
            ALLOCATOR_PROPERTIES grant{}, request{};
        };
        HRESULT hr = S_OK;
        auto* alloc = new Stingy(&hr);
        // The object starts without a reference, so this one keeps it alive through
        // DecideBufferSize, and the matching release at the end of the loop deletes it.
        alloc->NonDelegatingAddRef();
        alloc->grant.cBuffers = g.buffers;
        alloc->grant.cbBuffer = g.bytes;
        ALLOCATOR_PROPERTIES props{};
        EXPECT_EQ(chain.decoder->DecideBufferSize(alloc, &props), g.want) << g.buffers << " x " << g.bytes;
        if (g.buffers >= 0) {
            EXPECT_EQ(alloc->request.cBuffers, 10);
            EXPECT_EQ(alloc->request.cbBuffer, 352 * 288 * 2);
            EXPECT_EQ(alloc->request.cbAlign, 1);
            EXPECT_EQ(alloc->request.cbPrefix, 0);
        }
        alloc->NonDelegatingRelease();
    }
}

TEST(MpegVideoDecoderFilter, LatenessSetsTheFrameMode) {
    const Stream s = MakeStream("types.m2v", 352, 288, "-frames:v 3 -c:v mpeg2video -g 3 -f mpeg2video");
    Chain chain(Mpeg2Type(SequenceHeaderOf(s.bytes), 352, 288, 0));
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.decoder->FrameTime(), 400000);
    struct Case {
        REFERENCE_TIME late;
        LONG mode;
    };
    // With a frame time of 400000 the limits lie at two and seven frames: up to 800000 late keeps
    // mode 3, up to 2800000 gives mode 2, and beyond that mode 1. Both limits are inclusive, as
    // the pairs that differ by 1 show, and early pictures keep mode 3.
    const Case cases[] = {{-5000000, 3}, {0, 3},       {800000, 3},  {800001, 2},
                          {2800000, 2},  {2800001, 1}, {3000000, 1}, {(REFERENCE_TIME(1) << 32) + 100, 3}};
    for (const Case& c : cases) {
        Quality q{Famine, 1000, c.late, 0};
        // Quality messages end at the decoder.
        EXPECT_EQ(chain.decoder->GetPin(1)->Notify(chain.sink, q), S_OK);
        EXPECT_EQ(chain.decoder->FrameMode(), c.mode) << c.late;
    }
}

// A sample with a picture kind, times, preroll and, when asked, an order value.
class QueueSample final : public CMediaSample, public ISampleReorderInfo {
public:
    QueueSample(int kind, REFERENCE_TIME start, bool preroll, std::optional<LONG> order = {})
        : CMediaSample("queue sample", nullptr, &m_hr), m_order(order) {
        // This reference is never given back, so balanced AddRef and Release calls cannot bring
        // the count to zero. At zero the sample would go back to its allocator, and it has none.
        CMediaSample::AddRef();
        // The reverse of the mapping used when a sample is queued, except for 3: it sets both
        // bits, which the queue reads as kind 1.
        m_dwTypeSpecificFlags = kind == 4 ? 0x10 : kind == 2 ? 0x20 : kind == 3 ? 0x30 : 0;
        REFERENCE_TIME stop = start + 10;
        SetTime(&start, &stop);
        SetPreroll(preroll);
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // Without an order value the interface is refused, which lets a test cover the path where
        // the queue falls back to 0.
        if (riid == IID_ISampleReorderInfo && m_order) return GetInterface(static_cast<ISampleReorderInfo*>(this), ppv);
        return CMediaSample::QueryInterface(riid, ppv);
    }
    // Both base classes declare these two methods. The overrides send calls through either
    // interface to the one count in CMediaSample.
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }
    // The interface is handed out only while m_order is set, so the optional holds a value here.
    STDMETHODIMP GetOrderValue(LONG* v) override {
        *v = *m_order;
        return S_OK;
    }

private:
    HRESULT m_hr = S_OK;
    std::optional<LONG> m_order;
};

struct Out {
    int r;
    REFERENCE_TIME start;
};
Out Stamp(mpvfilter::SampleTimeQueue& q) {
    HRESULT hr = S_OK;
    // The start of -1 survives when the queue does not stamp the sample, so a result of {0, -1}
    // shows that its time was left alone.
    QueueSample out(1, -1, false);
    const int r = q.StampFromQueue(&out);
    REFERENCE_TIME a = 0, b = 0;
    out.GetTime(&a, &b);
    (void)hr;
    return {r, a};
}

TEST(SampleTimeQueue, PairsSamplesWithPictures) {
    mpvfilter::SampleTimeQueue q;
    // Waiting for I: P and B samples are dropped; the I sample passes as a discontinuity, not preroll.
    QueueSample p(4, 100, false), b(2, 200, false), i(1, 300, true), three(3, 400, false);
    EXPECT_EQ(q.QueueSample(&p), 0);
    EXPECT_EQ(q.QueueSample(&b), 0);
    EXPECT_EQ(Stamp(q).r, 0);
    EXPECT_EQ(q.QueueSample(&i), 1);
    EXPECT_EQ(i.IsDiscontinuity(), S_OK);
    EXPECT_EQ(i.IsPreroll(), S_FALSE);
    EXPECT_EQ(q.TimeEntries(), 0u) << "a preroll sample has no time entry";
    EXPECT_EQ(q.QueueSample(&three), 1) << "flags 0x30 count as I";
    EXPECT_EQ(three.IsDiscontinuity(), S_FALSE);
    QueueSample prerollB(2, 500, true);
    // A preroll B sample leaves neither a picture nor a time entry, so two pictures and one time,
    // 400, are queued at this point.
    EXPECT_EQ(q.QueueSample(&prerollB), 0);
    // The preroll I's picture is dropped; the next takes the first time entry.
    EXPECT_EQ(Stamp(q).r, 0);
    const Out o = Stamp(q);
    EXPECT_EQ(o.r, 1);
    EXPECT_EQ(o.start, 400);
    EXPECT_EQ(Stamp(q).r, 0) << "no entry left";

    // More than 20 entries: cleared, the picture dropped, waiting for I again.
    q.Clear();
    std::vector<std::unique_ptr<QueueSample>> many;
    for (int n = 0; n < 21; ++n) {
        many.push_back(std::make_unique<QueueSample>(n == 0 ? 1 : 4, n, false));
        EXPECT_EQ(q.QueueSample(many.back().get()), 1);
    }
    EXPECT_EQ(Stamp(q).r, 0);
    EXPECT_TRUE(q.WaitingForI());
    EXPECT_EQ(q.PictureEntries(), 0u);

    // A negative order value at the head clears the queue.
    QueueSample neg(1, 10, false, -1);
    EXPECT_EQ(q.QueueSample(&neg), 1);
    EXPECT_EQ(Stamp(q).r, 0);
    EXPECT_TRUE(q.WaitingForI());
}

TEST(SampleTimeQueue, ReorderedReferenceLetsLaterBPicturesGoFirst) {
    // Decode order I0 P3 B1 B2 with P3 preroll (no time entry): which entry each output picture takes
    // shows in which one is dropped.
    struct Case {
        const char* name;
        std::optional<LONG> order;  // of P3
        std::vector<Out> outputs;
    };
    // With order 5, I0 leaves first, then P3 is the head and lets B1 and B2 out from behind it
    // with times 10 and 20. Once P3 is alone it is taken itself, and being preroll it stamps
    // nothing. With order 0 it is taken second, before both B pictures.
    const Case cases[] = {
        {"order value above 0: I0 B1 B2 P3", 5, {{1, 0}, {1, 10}, {1, 20}, {0, -1}}},
        {"order value 0: arrival order", 0, {{1, 0}, {0, -1}, {1, 10}, {1, 20}}},
        {"no interface: arrival order", std::nullopt, {{1, 0}, {0, -1}, {1, 10}, {1, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mpvfilter::SampleTimeQueue q;
        // Built anew for each case, because queuing clears the preroll flag on the sample and a
        // reused P3 would then count as shown.
        QueueSample i0(1, 0, false), p3(4, 30, true, c.order), b1(2, 10, false), b2(2, 20, false);
        for (QueueSample* s : {&i0, &p3, &b1, &b2}) ASSERT_EQ(q.QueueSample(s), 1);
        // Four pictures but three times, as P3 has none.
        EXPECT_EQ(q.TimeEntries(), 3u);
        for (size_t n = 0; n < c.outputs.size(); ++n) {
            const Out o = Stamp(q);
            EXPECT_EQ(o.r, c.outputs[n].r) << n;
            EXPECT_EQ(o.start, c.outputs[n].start) << n;
        }
        // Both lists must run out together; an entry left in either would shift the times of all
        // later pictures.
        EXPECT_EQ(q.PictureEntries(), 0u);
        EXPECT_EQ(q.TimeEntries(), 0u);
    }
}

}  // namespace
