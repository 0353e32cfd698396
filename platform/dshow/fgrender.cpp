// The graph manager's use of registered filters: the registered-filter step of intelligent connection,
// source filters for files, RenderFile, and the registered-filter collection.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/com/refcounted.h"
#include "platform/dshow/checkbytes.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/fmapper.h"
#include "platform/win32/files.h"
#include "platform/win32/guard.h"
#include "platform/win32/registry.h"
#include "platform/win32/strings.h"


namespace {

// The (major, minor) pairs an output pin offers, for matching registered inputs.
std::vector<GUID> OfferedTypes(IPin* pin) {
    // The result is flat, two GUIDs per media type: a pin offering three types gives six entries,
    // major at even indexes and minor right after. Callers halve the size to get the type count.
    std::vector<GUID> pairs;
    com::Ptr<IEnumMediaTypes> e;
    // A pin that cannot list its types gives an empty vector, which both callers treat as nothing
    // to match.
    if (FAILED(pin->EnumMediaTypes(e.Put())) || !e) return pairs;
    AM_MEDIA_TYPE* mt = nullptr;
    // The enumerator hands out one allocated type at a time, and this loop owns each one until
    // DeleteMediaType. Anything but S_OK ends the walk.
    while (e->Next(1, &mt, nullptr) == S_OK && mt) {
        // Freed before the list grows: a list that cannot grow for want of memory leaves no type behind.
        const GUID major = mt->majortype, minor = mt->subtype;
        DeleteMediaType(mt);
        mt = nullptr;
        pairs.push_back(major);
        pairs.push_back(minor);
    }
    return pairs;
}

// Reads one text value from the moniker's property bag. A missing bag, a failed read or a value
// that is not a string all come back as an empty string, so callers need only one test.
std::u16string ReadBagText(IMoniker* moniker, const char16_t* value) {
    std::u16string name;
    com::Ptr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(bag.Put()))) || !bag) return name;
    com::ScopedVariant read;
    read.v.vt = VT_BSTR;
    if (SUCCEEDED(bag->Read(value, &read.v, nullptr)) && read.v.vt == VT_BSTR && read.v.bstrVal) name = read.v.bstrVal;
    return name;
}

}  // namespace

// The registered-filter step: candidates whose inputs take what the pin offers, by falling merit, above
// "do not use"; each is created, added under its friendly name, and removed again when it leads nowhere.
HRESULT CFilterGraph::ConnectRegistered(IPin* ppinOut, IPin* ppinIn, int depth) {
    const std::vector<GUID> pairs = OfferedTypes(ppinOut);
    // With no offered types there is nothing to match registered inputs against, so the mapper is
    // not even created.
    if (pairs.empty()) return VFW_E_CANNOT_CONNECT;
    HRESULT hr = S_OK;
    CUnknown* obj = CFilterMapper2::CreateInstance(nullptr, &hr);
    if (!obj) return hr;
    com::Ptr<IFilterMapper2> mapper;
    // The object is held by this temporary reference while the interface is queried; after the
    // release, the reference in mapper is what keeps it alive. Dropping the pair would leave the
    // query working on an object nobody owns.
    obj->NonDelegatingAddRef();
    obj->NonDelegatingQueryInterface(IID_PPV_ARGS(mapper.Put()));
    obj->NonDelegatingRelease();
    com::Ptr<IEnumMoniker> e;
    // The merit floor is inclusive, hence the + 1 to leave out filters marked exactly "do not
    // use". The count is in pairs, not GUIDs: six entries are passed as 3. Exact matching is off,
    // an input pin is required, and no output pin or rendering ability is asked for, even when
    // ppinIn is null.
    hr = mapper->EnumMatchingFilters(e.Put(), 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, static_cast<DWORD>(pairs.size() / 2),
                                     pairs.data(), nullptr, nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr);
    mapper.Reset();
    if (FAILED(hr) || !e) return VFW_E_CANNOT_CONNECT;
    // A filter is never chained after another instance of itself.
    CLSID upstream = GUID_NULL;
    PIN_INFO info{};
    // QueryPinInfo returns the owning filter with a reference added; Adopt takes it over so that
    // it is released at the end of the statement. If the query fails, upstream stays GUID_NULL.
    if (SUCCEEDED(ppinOut->QueryPinInfo(&info)) && info.pFilter) com::Adopt(info.pFilter)->GetClassID(&upstream);
    HRESULT result = VFW_E_CANNOT_CONNECT;
    com::Ptr<IMoniker> moniker;
    // Stops at the first candidate that connects. Since the enumeration runs by falling merit,
    // that is the highest-merit one that works.
    while (result != S_OK && e->Next(1, moniker.Put(), nullptr) == S_OK && moniker) {
        CLSID candidate = GUID_NULL;
        win32::GuidFromString(win32::WideToUtf8(ReadBagText(moniker.Get(), u"CLSID").c_str()), &candidate);
        // Only the filter that owns ppinOut is compared, not those further upstream.
        if (IsEqualGUID(candidate, upstream)) continue;
        com::Ptr<IBaseFilter> filter;
        if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(filter.Put()))) && filter) {
            const std::u16string name = ReadBagText(moniker.Get(), u"FriendlyName");
            // The filter has to be in the graph before the connection is tried. A filter without a
            // friendly name is added with a null name, leaving the naming to AddFilter.
            if (SUCCEEDED(AddFilter(filter.Get(), name.empty() ? nullptr : name.c_str()))) {
                // Any success code counts, including partial ones, and is reported to the caller
                // as plain S_OK.
                if (SUCCEEDED(ConnectThroughFilter(ppinOut, ppinIn, filter.Get(), depth))) {
                    result = S_OK;
                } else {
                    // Without this, every candidate that was tried in vain would stay in the
                    // graph, unconnected.
                    RemoveFilter(filter.Get());
                }
            }
        }
    }
    return result;
}

// The end of a rendered stream with nothing registered to take it: a null renderer. Raw byte streams are
// never ended this way: a file nothing can parse is a failure, not a rendered graph.
HRESULT CFilterGraph::RenderToNull(IPin* ppinOut) {
    const std::vector<GUID> pairs = OfferedTypes(ppinOut);
    // Only the major type of the first offered type is tested, as pairs[0] belongs to the pin's
    // first choice.
    if (pairs.empty() || IsEqualGUID(pairs[0], MEDIATYPE_Stream)) return VFW_E_CANNOT_RENDER;
    com::Ptr<IBaseFilter> renderer;
    HRESULT hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(renderer.Put()));
    if (FAILED(hr)) return VFW_E_CANNOT_RENDER;
    hr = AddFilter(renderer.Get(), u"Null Renderer");
    if (SUCCEEDED(hr)) {
        com::Ptr<IEnumPins> pins;
        com::Ptr<IPin> input;
        // The first pin is taken as the renderer's input. If none can be had, input stays null and
        // the next line turns that into a failure.
        if (SUCCEEDED(renderer->EnumPins(pins.Put())) && pins) pins->Next(1, input.Put(), nullptr);
        hr = input ? ConnectDirect(ppinOut, input.Get(), nullptr) : E_UNEXPECTED;
        // The renderer was added just above, so a failed connection must take it out again.
        if (FAILED(hr)) RemoveFilter(renderer.Get());
    }
    // Callers see one failure code whatever went wrong here; the more exact codes, such as
    // E_UNEXPECTED for a missing pin, do not leave this method.
    return FAILED(hr) ? VFW_E_CANNOT_RENDER : S_OK;
}

// Picks the source filter in three steps: by content, by registered extension, then the plain file
// reader. The filter enters the graph only after it has loaded the file, so a file that fails to
// load leaves the graph untouched.
STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
    if (!lpcwstrFileName || !ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    const std::string path = win32::WideToUtf8(lpcwstrFileName);
    // By the first bytes: the file reader knows every format it can announce.
    CLSID source = GUID_NULL;
    BYTE head[512];
    size_t got = 0;
    const int fd = win32::OpenRegularFile(path.c_str());
    // Every failure to open is reported as file not found, whatever its cause.
    if (fd < 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const ssize_t n = win32::ReadAt(fd, head, sizeof head, 0);
    // A read error and an empty file both give zero bytes. The rest of head is uninitialised, so
    // got must go along with it.
    got = n > 0 ? static_cast<size_t>(n) : 0;
    ::close(fd);
    if (!IsEqualGUID(dshow::SubtypeFromCheckBytes(head, got), GUID_NULL)) source = CLSID_AsyncReader;
    // Then by extension: HKEY_CLASSES_ROOT\Media Type\Extensions\.ext, value "Source Filter".
    if (IsEqualGUID(source, GUID_NULL)) {
        const size_t dot = path.find_last_of('.');
        const size_t slash = path.find_last_of('/');
        // The dot must lie in the last path component: "/media/clip.avi" gives ".avi", while
        // "/my.files/clip" has its last dot before the last slash and so no extension. The dot
        // stays part of the key name.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            HKEY key = nullptr;
            const std::string sub = "Media Type\\Extensions\\" + path.substr(dot);
            if (RegOpenKeyExA(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
                char text[64] = {};
                // One byte less than the buffer is offered, so the zero-filled last byte ends the
                // text even if the stored value has no terminator. A GUID in braces takes 38
                // characters and fits; a value too long for the buffer fails the query and is
                // ignored.
                DWORD size = sizeof text - 1, type = 0;
                if (RegQueryValueExA(key, "Source Filter", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ) {
                    win32::GuidFromString(text, &source);
                }
                RegCloseKey(key);
            }
        }
    }
    // Otherwise the reader still opens it; what follows decides whether anything can use it.
    if (IsEqualGUID(source, GUID_NULL)) source = CLSID_AsyncReader;

    com::Ptr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(source, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(filter.Put()));
    if (FAILED(hr)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    com::Ptr<IFileSourceFilter> fs;
    // The chosen class must be able to load files: a filter without IFileSourceFilter fails here
    // and is released on return.
    hr = filter.As(&fs);
    if (SUCCEEDED(hr)) hr = fs->Load(lpcwstrFileName, nullptr);
    fs.Reset();
    // Without a given name the filter is named after the full file name as passed in.
    if (SUCCEEDED(hr)) hr = AddFilter(filter.Get(), lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
    // *ppFilter is still null here, so a failing call hands out nothing.
    if (FAILED(hr)) return hr;
    *ppFilter = filter.Detach();
    // Detach has passed the local reference to the caller, who must release it; the graph's entry
    // is separate from it.
    return S_OK;
}

STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) {
    return win32::Guarded([&]() -> HRESULT {
        if (!lpcwstrFile) return E_POINTER;
        // Held over the whole operation, so that another thread's RenderFile cannot run between
        // adding the source and rendering it, or see m_renderToNull set by this one.
        CAutoLock lock(&m_lock);
        com::Ptr<IBaseFilter> source;
        HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, source.Put());
        if (FAILED(hr)) return hr;
        // The flag is set just around the rendering call, so that null renderers end streams for
        // RenderFile and not for later connections. It must be cleared before any return, which is
        // why hr is examined afterwards.
        m_renderToNull = true;
        hr = RenderFilterOutputs(source.Get(), 0);
        m_renderToNull = false;
        if (FAILED(hr)) {
            // Leave the graph as it was.
            RemoveFilter(source.Get());
        }
        // VFW_S_PARTIAL_RENDER is a success code: the source and whatever was connected stay in
        // the graph, and the caller gets the code unchanged.
        return hr;
    });
}

// ---------------- the registered-filter collection ----------------

namespace {

// IDispatch without type information, for the automation-style helper objects.
#define MIVO_NO_TYPEINFO                                                                                      \
    STDMETHODIMP GetTypeInfoCount(UINT* p) override {                                                         \
        if (!p) return E_POINTER;                                                                             \
        *p = 0;                                                                                               \
        return S_OK;                                                                                          \
    }                                                                                                         \
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                         \
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }        \
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {     \
        return E_NOTIMPL;                                                                                     \
    }

// Describes one filter to automation clients. It holds its own reference, so the filter outlives
// its removal from the graph for as long as the description is kept. The name is a copy taken at
// creation and does not follow later changes.
class CFilterInfoObject final : public IFilterInfo, public com::RefCount {
public:
    CFilterInfoObject(IBaseFilter* filter, std::u16string name) : m_filter(filter), m_name(std::move(name)) {}
    MIVO_REFCOUNTED_IUNKNOWN
    MIVO_NO_TYPEINFO
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IFilterInfo)) {
            // IUnknown, IDispatch and IFilterInfo all get the same pointer, which keeps COM
            // identity comparisons valid.
            return com::Hand(static_cast<IFilterInfo*>(this), ppv);
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP FindPin(BSTR, IDispatch** pp) override {
        // The output is cleared even though the call is not implemented, so a caller that ignores
        // the result does not use a stale pointer.
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP get_Name(BSTR* p) override {
        if (!p) return E_POINTER;
        *p = SysAllocString(m_name.c_str());
        // The string is a fresh allocation that the caller frees with SysFreeString.
        return *p ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP get_VendorInfo(BSTR* p) override {
        if (p) *p = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP get_Filter(IUnknown** pp) override {
        if (!pp) return E_POINTER;
        return m_filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pp));
    }
    STDMETHODIMP get_Pins(IDispatch** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    // The answer is an automation boolean, -1 for true and 0 for false, found by asking the filter
    // for IFileSourceFilter.
    STDMETHODIMP get_IsFileSource(LONG* p) override {
        if (!p) return E_POINTER;
        *p = m_filter.As<IFileSourceFilter>() ? -1 : 0;
        return S_OK;
    }
    STDMETHODIMP get_Filename(BSTR* p) override {
        if (p) *p = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP put_Filename(BSTR) override { return E_NOTIMPL; }

private:
    com::Ptr<IBaseFilter> m_filter;
    std::u16string m_name;
};

// Describes one registered filter without creating it: only the key path and name are stored until
// Filter is called.
class CRegFilterInfoObject final : public IRegFilterInfo, public com::RefCount {
public:
    CRegFilterInfoObject(IGraphBuilder* graph, std::string keyPath, std::u16string name)
        : m_graph(graph), m_keyPath(std::move(keyPath)), m_name(std::move(name)) {}
    MIVO_REFCOUNTED_IUNKNOWN
    MIVO_NO_TYPEINFO
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IRegFilterInfo)) {
            return com::Hand(static_cast<IRegFilterInfo*>(this), ppv);
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP get_Name(BSTR* p) override {
        if (!p) return E_POINTER;
        *p = SysAllocString(m_name.c_str());
        return *p ? S_OK : E_OUTOFMEMORY;
    }
    // Creates the filter, adds it to the graph under its friendly name, and describes it.
    STDMETHODIMP Filter(IDispatch** ppUnk) override {
        if (!ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        com::Ptr<IMoniker> moniker;
        // The moniker is rebuilt from the key path on each call, so calling twice creates two
        // separate instances and tries to add both.
        HRESULT hr = dshow::CreateDeviceMoniker(m_keyPath, moniker.Put());
        if (FAILED(hr)) return hr;
        com::Ptr<IBaseFilter> filter;
        hr = moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(filter.Put()));
        moniker.Reset();
        if (FAILED(hr)) return hr;
        hr = m_graph->AddFilter(filter.Get(), m_name.c_str());
        if (SUCCEEDED(hr)) {
            auto* info = new (win32::noted) CFilterInfoObject(filter.Get(), m_name);
            if (info) {
                *ppUnk = info;
            } else {
                hr = E_OUTOFMEMORY;
            }
        }
        return hr;
    }

private:
    com::Ptr<IGraphBuilder> m_graph;
    std::string m_keyPath;
    std::u16string m_name;
};

// A zero-based list of the registered filters as they were when the collection was made; later
// registrations do not show up in it. Description objects are built on request, so asking twice
// for the same index gives two distinct objects.
class CRegFilterCollection final : public IAMCollection, public com::RefCount {
public:
    CRegFilterCollection(IGraphBuilder* graph, std::vector<dshow::RegisteredFilter> filters)
        : m_graph(graph), m_filters(std::move(filters)) {}
    MIVO_REFCOUNTED_IUNKNOWN
    MIVO_NO_TYPEINFO
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IAMCollection)) {
            return com::Hand(static_cast<IAMCollection*>(this), ppv);
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP get_Count(LONG* plCount) override {
        if (!plCount) return E_POINTER;
        *plCount = static_cast<LONG>(m_filters.size());
        return S_OK;
    }
    STDMETHODIMP Item(LONG lItem, IUnknown** ppUnk) override {
        if (!ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        // With three filters the valid indexes are 0 to 2. The sign is tested before the cast,
        // since a negative LONG would turn into a huge size_t.
        if (lItem < 0 || static_cast<size_t>(lItem) >= m_filters.size()) return E_INVALIDARG;
        const dshow::RegisteredFilter& f = m_filters[static_cast<size_t>(lItem)];
        auto* info = new (win32::noted) CRegFilterInfoObject(m_graph.Get(), f.keyPath, f.name);
        if (!info) return E_OUTOFMEMORY;
        *ppUnk = static_cast<IRegFilterInfo*>(info);
        return S_OK;
    }
    STDMETHODIMP get__NewEnum(IUnknown** ppUnk) override {
        if (ppUnk) *ppUnk = nullptr;
        // There is no enumerator; clients walk the list with get_Count and Item.
        return E_NOTIMPL;
    }

private:
    // Passed on to each item, whose Filter method adds to this graph. The graph stays alive while
    // the collection or one of its items does, and as the graph keeps no pointer back, no
    // reference cycle arises.
    com::Ptr<IGraphBuilder> m_graph;
    std::vector<dshow::RegisteredFilter> m_filters;
};

}  // namespace

STDMETHODIMP CFilterGraph::get_RegFilterCollection(IDispatch** ppUnk) {
    if (!ppUnk) return E_POINTER;
    // The cast picks one base explicitly, as the graph inherits from several interfaces. The
    // registered filters are read anew on each call.
    auto* collection =
        new (win32::noted) CRegFilterCollection(static_cast<IGraphBuilder*>(this), dshow::FiltersInCategory(CLSID_LegacyAmFilterCategory));
    *ppUnk = collection;
    // On a failed allocation collection is null, so the output has already been set to null as
    // well.
    return collection ? S_OK : E_OUTOFMEMORY;
}
