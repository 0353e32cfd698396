// The platform's system library: the filter graph manager and the basic system filters, as COM classes.
#include "platform/dshow/dllentry.h"
#include "platform/com/register.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/fmapper.h"
#include "platform/dshow/filters/acmwrap.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/dshow/filters/sinks.h"
#include "platform/dshow/filters/wavparse.h"

namespace {

// A null subtype is a wildcard in registered pin types, so this pair matches a byte stream of
// whatever format.
const REGPINTYPES kStreamAny = {&MEDIATYPE_Stream, &GUID_NULL};
const REGPINTYPES kWaveOut = {&MEDIATYPE_Audio, &GUID_NULL};
const REGPINTYPES kAnything = {&GUID_NULL, &GUID_NULL};

// The four flags after the name are rendered, output, zero and many, so the second one being TRUE
// makes this an output pin. The 1 counts the media types behind the last pointer and must grow
// with them.
const REGFILTERPINS kReaderPins[] = {{u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kStreamAny}};
const REGFILTERPINS kWavPins[] = {
    {u"input pin", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kStreamAny},
    {u"output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kWaveOut},
};
// Rendered is TRUE because the data ends in this filter and no output pin carries it on.
const REGFILTERPINS kRendererPins[] = {{u"In", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnything}};
const REGFILTERPINS kWriterPins[] = {{u"in", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnything}};

const AMOVIESETUP_FILTER kReaderSetup = {&CLSID_AsyncReader, u"File Source (Async.)", MERIT_UNLIKELY, 1, kReaderPins};
// The 2 is the length of kWavPins, kept by hand: a larger number would send a reader of the setup
// past the end of the array.
const AMOVIESETUP_FILTER kWavSetup = {&CLSID_WAVEParser, u"Wave Parser", MERIT_NORMAL, 2, kWavPins};
// The null renderer only renders when asked for by name: intelligent connection must not pick it.
const AMOVIESETUP_FILTER kNullSetup = {&CLSID_NullRenderer, u"Null Renderer", MERIT_DO_NOT_USE, 1, kRendererPins};
const REGPINTYPES kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGFILTERPINS kAcmPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
    {u"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kPcm},
};
const AMOVIESETUP_FILTER kAcmSetup = {&CLSID_ACMWrapper, u"ACM Wrapper", MERIT_NORMAL, 2, kAcmPins};
// With this merit intelligent connection passes the file writer over, so an application has to add
// it to the graph itself.
const AMOVIESETUP_FILTER kWriterSetup = {&CLSID_FileWriter, u"File writer", MERIT_DO_NOT_USE, 1, kWriterPins};

}  // namespace

// The first three rows have no setup data because they are plain COM classes, not filters to be
// listed with pins and a merit.
CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, CFilterGraph::CreateInstance, nullptr, nullptr},
    {u"Filter Mapper2", &CLSID_FilterMapper2, CFilterMapper2::CreateInstance, nullptr, nullptr},
    {u"System Device Enumerator", &CLSID_SystemDeviceEnum, CSystemDeviceEnum::CreateInstance, nullptr, nullptr},
    {u"File Source (Async.)", &CLSID_AsyncReader, CAsyncReader::CreateInstance, nullptr, &kReaderSetup},
    {u"Wave Parser", &CLSID_WAVEParser, CWavParser::CreateInstance, nullptr, &kWavSetup},
    {u"Null Renderer", &CLSID_NullRenderer, CNullRenderer::CreateInstance, nullptr, &kNullSetup},
    {u"File writer", &CLSID_FileWriter, CFileWriter::CreateInstance, nullptr, &kWriterSetup},
    {u"ACM Wrapper", &CLSID_ACMWrapper, CAcmWrapper::CreateInstance, nullptr, &kAcmSetup},
};
// Derived from the table, so a new row is counted without a change here: eight rows give 8.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// The system library stays loaded: graphs it hands out run code of the runtime library it depends on.
MIVO_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

MIVO_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** pv) {
    return GetClassObjectFromTemplates(g_Templates, g_cTemplates, rclsid, riid, pv);
}

// Both registration calls walk the same table with the same module path and differ only in the
// last argument, so a row added above is covered in both directions.
MIVO_EXPORT HRESULT DllRegisterServer() {
    return dshow::RegisterTemplates(g_Templates, g_cTemplates, com::ThisModulePath(), TRUE);
}

MIVO_EXPORT HRESULT DllUnregisterServer() {
    return dshow::RegisterTemplates(g_Templates, g_cTemplates, com::ThisModulePath(), FALSE);
}
