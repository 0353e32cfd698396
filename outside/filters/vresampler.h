// "Video Resampler": delivers the pictures it receives at a fixed frame time (IVideoResamplerSettings::
// SetFrameTime, 100 ns units): output picture n covers [n x frame time, (n + 1) x frame time) of the source's time
// line and is the input picture showing at that instant, so pictures are repeated or dropped by time. The first
// picture goes out at the whole frame time nearest its start (at 0 when it starts before 0 or more than
// kLongestStreamGap after it), so pictures that start after the sound keep their delay; an instant in a gap
// between pictures shows the picture before the gap, as a player holds it.
// The output type is the input's with AvgTimePerFrame set to the frame time. A picture that is the only one
// at its output instant goes on in the sample it came in, re-timed. A picture whose time is far from the next
// output instant (FarApartInTime: a damaged time stamp, a cut) starts the clock again at that instant, marked
// as a discontinuity, unless the sound it follows (ISoundReach) ran on to that picture: then the gap is filled as a
// short one is; one claiming to show far longer than that shows for one frame time. IStreamRun: the output time
// since that restart.
#pragma once

#include "outside/filters/filter_with.h"
#include "outside/filters/settings.h"
#include "platform/com/ptr.h"
#include "platform/dshow/streamgap.h"
#include "platform/dshow/transfrm.h"

// {22B4D07F-42F4-4B81-A403-F57AA90A645C}
MIVO_GUID(CLSID_VideoResampler, 0x22B4D07F, 0x42F4, 0x4B81, 0xA4, 0x03, 0xF5, 0x7A, 0xA9, 0x0A, 0x64, 0x5C);

class CVideoResampler final : public CFilterWith<CTransformFilter, IVideoResamplerSettings>,
                              public ISoundReach,
                              public IStreamRun {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Refused (VFW_E_ALREADY_CONNECTED) once the output is connected with another frame time.
    STDMETHODIMP SetFrameTime(LONGLONG frameTime) override;
    STDMETHODIMP GetSoundReach(std::shared_ptr<const SoundReach>*) override { return E_NOTIMPL; }
    STDMETHODIMP FollowSoundReach(std::shared_ptr<const SoundReach> reach) override;
    STDMETHODIMP GetRunSinceBreak(REFERENCE_TIME* run) override { return m_run.Get(run); }

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    explicit CVideoResampler(LPUNKNOWN pUnk);
    REFERENCE_TIME InputFrameTime() const;
    // A copy of n bytes as the next output picture.
    HRESULT DeliverCopy(const BYTE* src, LONG n, bool discontinuity);

    REFERENCE_TIME m_frameTime = 400000;
    bool m_haveOrigin = false;
    REFERENCE_TIME m_origin = 0;  // the first input picture's start
    LONGLONG m_next = 0;          // the next output picture's number
    // The last input picture, for a gap after it (held, not copied: most pictures never need it again); null
    // before the first.
    com::Ptr<IMediaSample> m_last;
    std::shared_ptr<const SoundReach> m_sound;
    StreamRun m_run;
};
