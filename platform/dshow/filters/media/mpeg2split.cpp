/*
 * Two thin splitters over CAvSplitter: each constructor hands the base its name, class id, pin
 * layout and input subtype, and each ChooseDemuxer checks the leading bytes, then names a demuxer
 * or refuses the stream.
 */
#include "platform/dshow/filters/media/mpeg2split.h"

#include <new>

#include "platform/win32/guard.h"

namespace {

// Asks for five bytes although the start code takes four, because ChooseDemuxer goes on to read
// head[4].
bool IsPackHeader(const std::vector<BYTE>& b) {
    return b.size() >= 5 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xBA;
}

}  // namespace

CUnknown* CMpeg2Splitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CMpeg2Splitter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMpeg2Splitter::CMpeg2Splitter(LPUNKNOWN pUnk)
    : CAvSplitter("MPEG-2 Splitter", pUnk, CLSID_MPEG2Splitter, Layout::VideoAndAudio,
                  {&MEDIASUBTYPE_MPEG2_PROGRAM}) {}

HRESULT CMpeg2Splitter::ChooseDemuxer(const std::vector<BYTE>& head, IAsyncReader*, const char** demuxer) {
    // An MPEG-2 pack header ('01' after the start code); an MPEG-1 system stream belongs to another splitter.
    if (!IsPackHeader(head) || (head[4] & 0xC0) != 0x40) return VFW_E_UNSUPPORTED_STREAM;
    *demuxer = "mpeg";
    return S_OK;
}

CUnknown* CAc3Parser::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CAc3Parser(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CAc3Parser::CAc3Parser(LPUNKNOWN pUnk)
    : CAvSplitter("AC3 Parser Filter", pUnk, CLSID_AC3Parser, Layout::VideoAndAudio, {&MEDIASUBTYPE_DOLBY_AC3}) {}

HRESULT CAc3Parser::ChooseDemuxer(const std::vector<BYTE>& head, IAsyncReader*, const char** demuxer) {
    // 0B 77 is the AC-3 sync word; a head too short to hold it is refused before any byte is read.
    if (head.size() < 2 || head[0] != 0x0B || head[1] != 0x77) return VFW_E_UNSUPPORTED_STREAM;
    *demuxer = "ac3";
    return S_OK;
}
