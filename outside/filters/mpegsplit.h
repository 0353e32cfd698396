// The maker's splitters: "OXEL MPEG Splitter" (MPEG-1/2 program streams and MPEG video elementary streams),
// "OXEL MPEG TS Splitter" (188-byte transport streams; answers ITransportStreamInfo; its MPEG-2 video output
// carries the elementary stream unchanged) and "Quicktime Parser" (loads QuickTime and MP4 files itself; one
// output per stream, compressed as stored).
#pragma once

#include <string>

#include "outside/filters/filter_with.h"
#include "platform/dshow/filters/media/avsplit.h"

// {AD119551-E651-4587-823E-B0AC997984AD}
MIVO_GUID(CLSID_OxelMpegSplitter, 0xAD119551, 0xE651, 0x4587, 0x82, 0x3E, 0xB0, 0xAC, 0x99, 0x79, 0x84, 0xAD);
// {0C07281F-8821-42E3-87CF-AD8A6CA62530}
MIVO_GUID(CLSID_OxelMpegTsSplitter, 0x0C07281F, 0x8821, 0x42E3, 0x87, 0xCF, 0xAD, 0x8A, 0x6C, 0xA6, 0x25, 0x30);
// {E0B67E0A-46B7-45C5-B24F-5F5BF7AC4995}
MIVO_GUID(CLSID_QuicktimeParser, 0xE0B67E0A, 0x46B7, 0x45C5, 0xB2, 0x4F, 0x5F, 0x5B, 0xF7, 0xAC, 0x49, 0x95);
// {01781AE6-F8F3-4FC2-B180-40F3BFEFFAFD}
MIVO_GUID(IID_ITransportStreamInfo, 0x01781AE6, 0xF8F3, 0x4FC2, 0xB1, 0x80, 0x40, 0xF3, 0xBF, 0xEF, 0xFA, 0xFD);

// What a transport-stream splitter tells of its source: GetInfo gives the number of programs (services).
struct ITransportStreamInfo : public IUnknown {
    STDMETHOD(GetInfo)(DWORD* value) PURE;
    MIVO_INTERFACE_END(ITransportStreamInfo)
};
MIVO_INTERFACE_ID(ITransportStreamInfo, IID_ITransportStreamInfo);

class COxelMpegSplitter final : public CAvSplitter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    explicit COxelMpegSplitter(LPUNKNOWN pUnk);
    HRESULT ChooseDemuxer(const std::vector<BYTE>& head, IAsyncReader* reader, const char** demuxer) override;
};

class COxelTsSplitter final : public CFilterWith<CAvSplitter, ITransportStreamInfo> {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP GetInfo(DWORD* value) override;

private:
    explicit COxelTsSplitter(LPUNKNOWN pUnk);
    HRESULT ChooseDemuxer(const std::vector<BYTE>& head, IAsyncReader* reader, const char** demuxer) override;
};

class CQuicktimeParser final : public CFilterWith<CAvSplitter, IFileSourceFilter> {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

private:
    explicit CQuicktimeParser(LPUNKNOWN pUnk);
    HRESULT ChooseDemuxer(const std::vector<BYTE>&, IAsyncReader*, const char**) override { return E_UNEXPECTED; }
    std::u16string m_fileName;
};
