// The maker's audio filters in graphs fed by the platform's reader and parsers, checked against ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "outside/filters/mpadec.h"
#include "platform/com/objbase.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/dshow/filters/sinks.h"
#include "platform/dshow/filters/wavparse.h"
#include "testing/media.h"

namespace mt = mivo::testing;

namespace {

MIVO_GUID(CLSID_Capture, 0x1A2B3C70, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70);

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Bin(const std::string& name) {
    const char* bin = std::getenv("MIVO_BIN");
    return std::string(bin ? bin : ".") + "/" + name;
}

template <class T>
T* Create(CUnknown* (*create)(LPUNKNOWN, HRESULT*), REFIID iid) {
    HRESULT hr = S_OK;
    CUnknown* obj = create(nullptr, &hr);
    EXPECT_NE(obj, nullptr);
    obj->NonDelegatingAddRef();
    T* p = nullptr;
    EXPECT_EQ(obj->NonDelegatingQueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    obj->NonDelegatingRelease();
    return p;
}

// A sink that keeps every byte it receives and checks that the time line has no gaps.
class Capture final : public CSinkFilter {
public:
    Capture() : CSinkFilter("Capture", nullptr, CLSID_Capture, u"In") {}
    HRESULT Consume(IMediaSample* s) override {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::lock_guard<std::mutex> l(m);
        bytes.insert(bytes.end(), p, p + s->GetActualDataLength());
        REFERENCE_TIME a = 0, b = 0;
        if (s->GetTime(&a, &b) == S_OK) {
            if (samples > 0) {
                EXPECT_EQ(a, lastStop) << "samples follow each other without gaps";
            }
            lastStop = b;
        }
        ++samples;
        return S_OK;
    }
    const CMediaType& Type() { return m_input.CurrentMediaType(); }
    std::mutex m;
    std::vector<BYTE> bytes;
    REFERENCE_TIME lastStop = 0;
    int samples = 0;
};

class AudioFilters : public ::testing::Test {
protected:
    void SetUp() override {
        graph = Create<IGraphBuilder>(CFilterGraph::CreateInstance, IID_IGraphBuilder);
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    }
    void TearDown() override {
        control->Stop();
        events->Release();
        control->Release();
        EXPECT_EQ(graph->Release(), 0u);
        for (IBaseFilter* f : owned) EXPECT_EQ(f->Release(), 0u) << "filters are freed with the graph";
    }
    IBaseFilter* Add(IBaseFilter* f, const char16_t* name) {
        owned.push_back(f);
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f, name)));
        return f;
    }
    IBaseFilter* Reader(const std::string& path) {
        IBaseFilter* reader = Add(Create<IBaseFilter>(CAsyncReader::CreateInstance, IID_IBaseFilter), u"Reader");
        IFileSourceFilter* fs = nullptr;
        reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
        EXPECT_EQ(fs->Load(Wide(path).c_str(), nullptr), S_OK) << path;
        fs->Release();
        return reader;
    }
    static IPin* Pin(IBaseFilter* f, PIN_DIRECTION dir) {
        IEnumPins* e = nullptr;
        f->EnumPins(&e);
        IPin* pin = nullptr;
        IPin* found = nullptr;
        while (!found && e->Next(1, &pin, nullptr) == S_OK) {
            PIN_DIRECTION d;
            pin->QueryDirection(&d);
            if (d == dir) {
                found = pin;
            } else {
                pin->Release();
            }
        }
        e->Release();
        if (found) found->Release();  // the filter keeps it alive
        return found;
    }
    LONG WaitEvent() {
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        EXPECT_EQ(events->GetEvent(&code, &a, &b, -1), S_OK);
        return code;
    }
    void RemoveAll() {
        control->Stop();
        for (IBaseFilter* f : owned) graph->RemoveFilter(f);
    }
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    std::vector<IBaseFilter*> owned;
};

std::vector<int16_t> AsS16(const std::vector<uint8_t>& b) {
    std::vector<int16_t> v(b.size() / 2);
    if (!v.empty()) memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

std::vector<int16_t> Stereo(const std::vector<int16_t>& v, int channels) {
    if (channels == 2) return v;
    std::vector<int16_t> out;
    for (int16_t x : v) out.insert(out.end(), {x, x});
    return out;
}

// The data chunk of a RIFF WAVE file, cut to whole blocks of its format.
std::vector<uint8_t> WavePayloadInWholeBlocks(const std::vector<uint8_t>& file) {
    auto u32 = [&](size_t at) { return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24; };
    uint32_t blockAlign = 1;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = u32(at + 4);
        if (!memcmp(&file[at], "fmt ", 4) && at + 22 <= file.size()) blockAlign = file[at + 20] | file[at + 21] << 8;
        if (!memcmp(&file[at], "data", 4)) {
            const size_t n = std::min<size_t>(size, file.size() - at - 8);
            return std::vector<uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + n - n % blockAlign);
        }
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return {};
}

TEST_F(AudioFilters, DecoderGivesStereoPcmWithinOneStepOfFfmpeg) {
    if (!mt::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is installed by scripts/deps";
    struct Case {
        const char* file;
        const char* args;
        DWORD rate;
        int channels;
    } cases[] = {
        {"l3_stereo_44k1.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.1 -ac 2 -c:a libmp3lame -b:a 128k",
         44100, 2},
        {"l3_mono_22k05.wav", "-f lavfi -i sine=frequency=700:sample_rate=22050 -t 0.9 -ac 1 -c:a libmp3lame -b:a 32k",
         22050, 1},
        {"l2_stereo_48k.wav", "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.8 -ac 2 -c:a mp2 -b:a 192k",
         48000, 2},
        {"l2_mono_32k.wav", "-f lavfi -i sine=frequency=250:sample_rate=32000 -t 0.6 -ac 1 -c:a mp2 -b:a 64k", 32000, 1},
    };
    for (const Case& c : cases) {
        const std::string path = mt::ScratchPath(c.file);
        mt::MakeMedia(path, c.args);
        // The WAVE parser hands on whole blocks of the data chunk: the oracle decodes exactly those bytes.
        const std::string payload = path + ".mpa";
        mt::WriteFileBytes(payload, WavePayloadInWholeBlocks(mt::ReadFileBytes(path)));
        const std::string raw = path + ".s16";
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -f mp3 -i '" + payload + "' -f s16le '" + raw + "'").exitCode, 0);
        // Mono is widened by copying, not by a mix law: the oracle is the mono decode, doubled.
        const std::vector<int16_t> expected = Stereo(AsS16(mt::ReadFileBytes(raw)), c.channels);
        ASSERT_FALSE(expected.empty());

        IBaseFilter* reader = Reader(path);
        IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
        IBaseFilter* decoder =
            Add(Create<IBaseFilter>(CMpegAudioDecoder::CreateInstance, IID_IBaseFilter), u"OXEL MPEG Audio Decoder");
        auto* capture = new Capture();
        capture->AddRef();
        Add(capture, u"Capture");
        ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(decoder, PINDIR_INPUT), nullptr), S_OK)
            << c.file;
        ASSERT_EQ(graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(capture, PINDIR_INPUT), nullptr), S_OK);
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(capture->Type().pbFormat);
        EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx->nChannels, 2);
        EXPECT_EQ(wfx->wBitsPerSample, 16);
        EXPECT_EQ(wfx->nSamplesPerSec, c.rate) << c.file;
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(WaitEvent(), EC_COMPLETE) << c.file;
        control->Stop();
        const std::vector<int16_t> got = AsS16(capture->bytes);
        ASSERT_EQ(got.size(), expected.size()) << c.file;
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
        EXPECT_LE(worst, 1) << c.file;
        EXPECT_EQ(capture->lastStop, static_cast<REFERENCE_TIME>(got.size() / 2) * UNITS / c.rate) << c.file;
        RemoveAll();
    }
}

TEST_F(AudioFilters, DecoderRefusesPcm) {
    if (!mt::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is installed by scripts/deps";
    const std::string path = mt::ScratchPath("pcm.wav");
    mt::MakeMedia(path, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.2 -c:a pcm_s16le");
    IBaseFilter* reader = Reader(path);
    IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
    IBaseFilter* decoder = Add(Create<IBaseFilter>(CMpegAudioDecoder::CreateInstance, IID_IBaseFilter), u"Decoder");
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK);
    EXPECT_TRUE(FAILED(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(decoder, PINDIR_INPUT), nullptr)));
    RemoveAll();
}

// The converter decides what it offers by creating these classes: registered they exist, unregistered they fail.
TEST(AudioFilterRegistration, CreatableOnlyWhileRegistered) {
    CoInitialize(nullptr);
    const CLSID* const classes[] = {&CLSID_OxelMpegAudioDecoder};
    auto regsvr = [](bool unregister) {
        const auto r = mt::Run("'" + Bin("regsvr") + "' " + (unregister ? "-u " : "") + "'" + Bin("oxelAudio.so") + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
    };
    regsvr(false);
    for (const CLSID* clsid : classes) {
        IBaseFilter* f = nullptr;
        EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
                  S_OK)
            << win32::GuidToString(*clsid);
        if (f) f->Release();
    }
    regsvr(true);
    for (const CLSID* clsid : classes) {
        IBaseFilter* f = nullptr;
        EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(f, nullptr);
    }
    CoUninitialize();
}

}  // namespace
