// IMediaSeeking for the output pin of a source or parser that reports and never repositions: the stream's
// duration (asked of the pin) and the start of the last sample it delivered, in media time only.
#pragma once

#include <atomic>

#include "platform/dshow/amfilter.h"

class CPositionReport : public IMediaSeeking {
public:
    STDMETHODIMP GetCapabilities(DWORD* p) override {
        if (!p) return E_POINTER;
        *p = AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* p) override {
        if (!p) return E_POINTER;
        DWORD have = 0;
        GetCapabilities(&have);
        const DWORD asked = *p;
        *p &= have;
        return *p == asked ? S_OK : (*p ? S_FALSE : E_FAIL);
    }
    STDMETHODIMP IsFormatSupported(const GUID* p) override {
        if (!p) return E_POINTER;
        return IsEqualGUID(*p, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* p) override {
        if (!p) return E_POINTER;
        *p = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID* p) override { return QueryPreferredFormat(p); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* p) override { return IsFormatSupported(p); }
    STDMETHODIMP SetTimeFormat(const GUID* p) override {
        if (!p) return E_POINTER;
        return IsEqualGUID(*p, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP GetDuration(LONGLONG* p) override {
        if (!p) return E_POINTER;
        return StreamDuration(p);
    }
    STDMETHODIMP GetStopPosition(LONGLONG* p) override { return GetDuration(p); }
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override {
        if (!p) return E_POINTER;
        *p = m_position;
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override {
        if (!pTarget) return E_POINTER;
        if ((pTargetFormat && !IsEqualGUID(*pTargetFormat, TIME_FORMAT_MEDIA_TIME)) ||
            (pSourceFormat && !IsEqualGUID(*pSourceFormat, TIME_FORMAT_MEDIA_TIME))) {
            return E_INVALIDARG;
        }
        *pTarget = Source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
        if (pCurrent) GetCurrentPosition(pCurrent);
        if (pStop) return GetStopPosition(pStop);
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
        if (pEarliest) *pEarliest = 0;
        if (pLatest) return GetDuration(pLatest);
        return S_OK;
    }
    STDMETHODIMP SetRate(double dRate) override { return dRate == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double* pdRate) override {
        if (!pdRate) return E_POINTER;
        *pdRate = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* p) override {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }

    // Start of the last sample delivered; the delivery thread writes it while the graph polls.
    std::atomic<LONGLONG> m_position{0};

protected:
    ~CPositionReport() = default;
    // The stream's length in 100 ns units; a failure code when it is not known (yet).
    virtual HRESULT StreamDuration(LONGLONG* p) = 0;
};
