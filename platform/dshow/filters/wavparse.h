// The WAVE parser: reads a RIFF WAVE file through the upstream pin's IAsyncReader and delivers its
// sample data as audio with the file's WAVEFORMATEX (or WAVEFORMATEXTENSIBLE).
#pragma once

#include <vector>

#include "platform/dshow/filters/pullsplit.h"

class CWavParser final : public CPullSplitter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CWavParser() override;
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;

    // Parses a RIFF WAVE header: the format block, and where the sample data starts and how long it is.
    // Sizes beyond the end of the file are cut to what the file holds.
    static HRESULT ParseHeader(IAsyncReader* reader, std::vector<BYTE>* format, LONGLONG* dataStart,
                               LONGLONG* dataLength);

private:
    explicit CWavParser(LPUNKNOWN pUnk);
    const WAVEFORMATEX* Format() const { return reinterpret_cast<const WAVEFORMATEX*>(m_format.data()); }
    REFERENCE_TIME BytesToTime(LONGLONG bytes) const;

    std::vector<CSplitterOutputPin*> Outputs() override { return {&m_output}; }
    HRESULT OpenInput(IAsyncReader* reader) override;
    void CloseInput() override;
    HRESULT PrepareRun() override;
    HRESULT RunStream() override;
    HRESULT Duration(CSplitterOutputPin* pin, LONGLONG* p) override;

    CSplitterInputPin m_input;
    CSplitterOutputPin m_output;
    IAsyncReader* m_pReader = nullptr;
    std::vector<BYTE> m_format;
    LONGLONG m_dataStart = 0;
    LONGLONG m_dataLength = 0;
};
