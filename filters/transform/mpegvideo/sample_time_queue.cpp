/*
 * Pairs the pictures that come out of decoding with the input samples that went in, so that shown
 * pictures get a start and stop time. QueueSample records a picture entry for a sample and, unless
 * it is preroll, a time entry; StampFromQueue later takes one picture entry and, when that picture
 * is to be shown, the oldest time entry. Both lists and the wait flag are guarded by m_lock, which
 * TakePictureEntry and ClearLocked expect their caller to hold.
 */
#include "filters/transform/mpegvideo/mpeg_video_decoder.h"

namespace mpvfilter {

namespace {

int32_t SampleKind(IMediaSample* sample) {
    com::Ptr<IMediaSample2> s2;
    if (FAILED(sample->QueryInterface(IID_IMediaSample2, s2.PutVoid())) || !s2) return 1;
    AM_SAMPLE2_PROPERTIES props{};
    if (FAILED(s2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)))) return 1;
    switch (props.dwTypeSpecificFlags & 0x30) {
    case 0x10: return 4;
    case 0x20: return 2;
    default: return 1;
    }
}

int32_t OrderValue(IMediaSample* sample) {
    com::Ptr<ISampleReorderInfo> info;
    if (FAILED(sample->QueryInterface(IID_ISampleReorderInfo, info.PutVoid())) || !info) return 0;
    LONG value = 0;
    if (FAILED(info->GetOrderValue(&value))) return 0;
    return value;
}

}  // namespace

int SampleTimeQueue::QueueSample(IMediaSample* sample) {
    const int32_t kind = SampleKind(sample);
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) start = stop = 0;
    const bool preroll = sample->IsPreroll() == S_OK;
    const int32_t order = OrderValue(sample);

    CAutoLock lock(&m_lock);
    if (m_waitingForI && kind != 1) return 0;
    const bool first = m_waitingForI;
    m_waitingForI = false;
    // No other picture is predicted from a B picture, so one that will not be shown can be dropped
    // here without an entry.
    if (kind == 2 && preroll) return 0;
    m_pictures.push_back({kind, preroll ? 1 : 0, order});
    if (!preroll) m_times.push_back({start, stop});
    // Only the sample that ends the wait for an I sample goes on as a discontinuity.
    sample->SetPreroll(FALSE);
    sample->SetDiscontinuity(first ? TRUE : FALSE);
    return 1;
}

int SampleTimeQueue::TakePictureEntry() {
    if (m_waitingForI) return 0;
    if (m_pictures.size() > 20) {
        ClearLocked();
        return 0;
    }
    if (m_pictures.empty()) return 0;
    const PictureEntry head = m_pictures.front();
    if (head.order < 0) {
        ClearLocked();
        return 0;
    }
    if (head.order > 0) {
        auto next = std::next(m_pictures.begin());
        if (next != m_pictures.end() && next->kind == 2) {
            // A B picture that arrived after a reordered reference is shown first.
            const int taken = next->preroll ? 0 : 1;
            m_pictures.erase(next);
            return taken;
        }
    }
    m_pictures.pop_front();
    return head.preroll ? 0 : 1;
}

int SampleTimeQueue::StampFromQueue(IMediaSample* output) {
    CAutoLock lock(&m_lock);
    const int r = TakePictureEntry();
    if (r != 1) return r;
    if (m_times.empty()) return 0;
    TimeEntry t = m_times.front();
    m_times.pop_front();
    output->SetTime(&t.start, &t.stop);
    return 1;
}

void SampleTimeQueue::ClearLocked() {
    m_pictures.clear();
    m_times.clear();
    m_waitingForI = true;
}

void SampleTimeQueue::Clear() {
    CAutoLock lock(&m_lock);
    ClearLocked();
}

size_t SampleTimeQueue::PictureEntries() {
    CAutoLock lock(&m_lock);
    return m_pictures.size();
}

size_t SampleTimeQueue::TimeEntries() {
    CAutoLock lock(&m_lock);
    return m_times.size();
}

bool SampleTimeQueue::WaitingForI() {
    CAutoLock lock(&m_lock);
    return m_waitingForI;
}

}  // namespace mpvfilter
