// The input pin of a parser or splitter that pulls its data: it connects only to an upstream
// IAsyncReader and hands that reader to its filter once the connection completes.
#pragma once

#include "platform/com/ptr.h"
#include "platform/dshow/amfilter.h"

class CPullInputPin : public CBaseInputPin {
public:
    CPullInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
        : CBaseInputPin(pObjectName, pFilter, pLock, phr, pName) {}

    HRESULT CheckConnect(IPin* pPin) override {
        HRESULT hr = CBaseInputPin::CheckConnect(pPin);
        if (FAILED(hr)) return hr;
        IAsyncReader* reader = nullptr;
        hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
        if (FAILED(hr) || !reader) return E_NOINTERFACE;
        reader->Release();
        return S_OK;
    }
    HRESULT CompleteConnect(IPin* pReceivePin) override {
        HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
        if (FAILED(hr)) return hr;
        // (Held so that a filter's open that fails for want of memory leaves no reference on the reader.)
        com::Ptr<IAsyncReader> reader;
        hr = pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(reader.Put()));
        if (FAILED(hr)) return hr;
        return OpenReader(reader.Get());
    }
    // Nothing is pushed to this pin; data is pulled.
    STDMETHODIMP Receive(IMediaSample*) override { return E_UNEXPECTED; }
    HRESULT Inactive() override { return S_OK; }

protected:
    // The filter takes the connected reader (adding its own reference when it keeps it).
    virtual HRESULT OpenReader(IAsyncReader* reader) = 0;
};
