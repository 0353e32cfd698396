// "Video Resampler": delivers the pictures it receives at a fixed frame time (IVideoResamplerSettings::
// SetFrameTime, 100 ns units): output picture n covers [n x frame time, (n + 1) x frame time) and is the input
// picture showing at that instant. It is the filter that puts the pictures of the MPEG-1, MPEG-2 and DV targets on
// the output's time line (platform/dshow/timeline.h): each picture shows from the output instant nearest its place
// until the instant of the next one, so pictures are repeated over a gap and dropped where a later one takes their
// instant; a stream's last picture, and the last one before a break, shows for its own length (one frame time when
// it claims to last far longer); the last one as long as it came after the one before, as players show it, where
// they come in one run. The first output instant is the first picture's. A picture is held until the next
// one comes (the input's allocator must have a second buffer); the first instant it shows goes out in its own
// sample, re-timed, the others as copies; held over (SetHoldOver), only that first one goes out and the instants up
// to the next picture's stay empty. The pictures of a run they opened before the same source's sound went on in it
// wait, copied, until it did (up to 2 s of them, or the stream's end), and go out as far as the sound's break moved
// the run. ISoundReach: the sound whose reach tells a gap from a break; ISharedRuns: the
// runs it shares with the placer of the same source's sound;
// IPictureLengths: how far the pictures went out and the source's length counted for them.
// The output type is the input's with AvgTimePerFrame set to the frame time.
#pragma once

#include <vector>

#include "outside/filters/filter_with.h"
#include "outside/filters/settings.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/timeline.h"
#include "platform/dshow/transfrm.h"

// {22B4D07F-42F4-4B81-A403-F57AA90A645C}
MIVO_GUID(CLSID_VideoResampler, 0x22B4D07F, 0x42F4, 0x4B81, 0xA4, 0x03, 0xF5, 0x7A, 0xA9, 0x0A, 0x64, 0x5C);

class CVideoResampler final : public CFilterWith<CTransformFilter, IVideoResamplerSettings, ILongLines>,
                              public ISoundReach,
                              public ISharedRuns,
                              public IPictureLengths {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Refused (VFW_E_ALREADY_CONNECTED) once the output is connected with another frame time.
    STDMETHODIMP SetFrameTime(LONGLONG frameTime) override;
    STDMETHODIMP SetHoldOver(BOOL holdOver) override;
    STDMETHODIMP GetSoundReach(std::shared_ptr<const SoundReach>*) override { return E_NOTIMPL; }
    STDMETHODIMP FollowSoundReach(std::shared_ptr<const SoundReach> reach) override;
    STDMETHODIMP ShareRuns(std::shared_ptr<SharedRuns> runs) override;
    STDMETHODIMP GetPictureLengths(REFERENCE_TIME* placed, REFERENCE_TIME* counted) override {
        return m_line.Lengths(placed, counted);
    }

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    explicit CVideoResampler(LPUNKNOWN pUnk);
    REFERENCE_TIME InputFrameTime() const;
    // The output frame time as the fraction units / parts of 100 ns: a rate of n/1001 a second lasts a third of a
    // unit more or less than its type's rounded frame time (333667 for 29.97), and instants counted on the rounded
    // time drift off a source of the same rate by a third of a unit a picture, across an edge within an hour.
    struct ExactFrame {
        LONGLONG units;
        LONGLONG parts;
    };
    ExactFrame Exact() const;
    // The output instant nearest an output time, on the exact grid.
    LONGLONG InstantOf(REFERENCE_TIME t) const;
    // Where instant k's reach begins, half an output picture before it, on the exact grid.
    REFERENCE_TIME EdgeBefore(LONGLONG k) const;
    // How near an instant's edge a place lies within the rounding of stamps (a tick of the 90 kHz clock of program
    // and transport streams, which stamps in 100 ns units round by turns): it may take the instant after the edge.
    static constexpr REFERENCE_TIME kEdgeReach = UNITS / 90000;
    // A picture on its way out: the input's own sample, or a copy of its bytes where it waited for the sound.
    struct Picture {
        IMediaSample* sample = nullptr;
        std::vector<BYTE> bytes;
        REFERENCE_TIME start = 0, shows = 0;  // on the source's time line
        REFERENCE_TIME at = 0;                // its place on the output
        bool broke = false;                   // it began a run
    };
    // The picture goes on the output after those before it: the one held shows until its instant, and it is held.
    HRESULT Show(Picture p);
    // The held picture shows at the instants from its own (or the next one not yet delivered) up to `until`.
    HRESULT ShowHeld(LONGLONG until);
    // A copy of a picture's bytes at instant k.
    HRESULT ShowCopy(const BYTE* src, LONG n, LONGLONG k, bool discontinuity = false);
    // The pictures waiting for the sound go out, `moved` later than they were placed.
    HRESULT Release(REFERENCE_TIME moved);
    void Forget();

    REFERENCE_TIME m_frameTime = 400000;
    bool m_holdOver = false;
    LONGLONG m_next = 0;  // the next output instant to deliver
    bool m_shown = false;  // a picture went out
    bool m_placed = false;  // a picture was placed since the stream began
    REFERENCE_TIME m_lastStart = 0, m_lastShows = 0;  // the last picture received, on the source's time line
    // The picture waiting for the next one to say how long it shows.
    Picture m_held;
    bool m_holding = false;
    LONGLONG m_heldAt = 0;          // its instant
    REFERENCE_TIME m_heldEnd = 0;   // its end on the output, were it the last
    // The pictures of a run they opened before the sound went on in it (recordings joined where the pictures meet
    // the join first): the sound's break may still move the run later, where the recording before outlasted its
    // pictures in the sound, and they go out with it. Copies, so that the decoder's buffers are not kept. Placed
    // from `m_waitFrom` on with offset `m_waitOffset`.
    std::vector<Picture> m_waiting;
    REFERENCE_TIME m_waitFrom = 0, m_waitOffset = 0;
    std::shared_ptr<const SoundReach> m_sound;
    std::shared_ptr<SharedRuns> m_runs;
    PictureTimeLine m_line{true};
};
