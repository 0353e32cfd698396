// Whole conversions through the WAV and MP3 builders with the installed audio filters and the resampler,
// driven as the program drives them (events through the notify window), checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "app/graph/graph.h"
#include "app/graph/tests/graph_test_util.h"
#include "platform/com/objbase.h"
#include "platform/ui/user.h"
#include "platform/win32/kernel.h"

using namespace graphtest;
namespace mt = mivo::testing;

namespace {

static_assert(WM_GRAPHNOTIFY == 0x42A);

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        CoInitialize(nullptr);
        for (const char* library : {"quartz.so", "qmedia.so", "oxelAudio.so", "SampleRater.so"}) Regsvr(Bin(library));
    }
    void TearDown() override { CoUninitialize(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

std::map<std::string, std::string> Probe(const std::string& path) {
    const auto r = mt::Run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,sample_fmt,bit_rate"
                           " -show_entries format=duration -of default=nw=1 '" + path + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, std::string> values;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

using Builder = HRESULT (*)(LPCWSTR, LPCWSTR, HWND);

class Convert : public ::testing::Test {
protected:
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "GraphEvents";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "GraphEvents", "events", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        ClearLog();
    }
    void TearDown() override {
        if (CurrentGraph) DestroyGraph();
        DestroyWindow(window);
    }

    // Builds; on success measures, runs and reads events from WM_GRAPHNOTIFY until the graph ends, then
    // destroys the graph. `dump` gets the log as the build left it.
    HRESULT Run(Builder build, const std::string& in, const std::string& out, std::string* dump = nullptr) {
        std::remove(out.c_str());
        ClearLog();
        HRESULT hr = build(Wide(in).c_str(), Wide(out).c_str(), window);
        if (dump) *dump = LogText();
        if (FAILED(hr)) {
            DestroyGraph();
            return hr;
        }
        EXPECT_NE(CurrentGraph, nullptr);
        measured = -1;
        if (SUCCEEDED(DetermineDuration())) GetDurationSeconds(&measured);
        hr = RunGraph();
        EXPECT_EQ(hr, S_OK);
        events.clear();
        MSG msg;
        bool ended = false;
        while (!ended && GetMessageA(&msg, window, 0, 0) > 0) {
            if (msg.message != WM_GRAPHNOTIFY) continue;
            IMediaEventEx* ev = nullptr;
            if (CurrentGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&ev)) != S_OK) {
                ADD_FAILURE() << "no event interface";
                break;
            }
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (ev->GetEvent(&code, &p1, &p2, 1000) == S_OK) {
                ev->FreeEventParams(code, p1, p2);
                events.push_back(code);
                ended = code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT;
            }
            ev->Release();
        }
        position = -1;
        GetCurrentPositionSeconds(&position);
        ClearLog();
        EXPECT_EQ(DestroyGraph(), S_OK);
        EXPECT_EQ(CurrentGraph, nullptr);
        EXPECT_FALSE(LogHas("WARNING")) << LogText();
        return hr;
    }

    HWND window = nullptr;
    std::vector<LONG> events;
    double measured = -1;  // the input's duration as DetermineDuration found it
    double position = -1;  // the position when the graph ended
};

const std::string& Wav48() {
    static const std::string path = [] {
        const std::string p = mt::ScratchPath("stereo48k_10s.wav");
        mt::MakeMedia(p, "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:a pcm_s16le");
        return p;
    }();
    return path;
}

TEST_F(Convert, WavToWav44100Stereo) {
    const std::string out = mt::ScratchPath("wav_to_wav.wav");
    std::string dump;
    ASSERT_EQ(Run(BuildWavGraph, Wav48(), out, &dump), S_OK) << dump;
    EXPECT_EQ(events.back(), EC_COMPLETE);
    EXPECT_NEAR(measured, 10.0, 0.01);
    EXPECT_GT(position, 9.5);
    // The resampler stamps each block from its input's start time, so its last buffer may end up to one
    // output frame past the input's end.
    EXPECT_LE(position, 10.0 + 1.0 / 44100);
    // PCM needs no decoder: the pre-added one is gone before the graph runs.
    EXPECT_TRUE(dump.find("'AVIFileReader'") != std::string::npos) << dump;
    EXPECT_TRUE(dump.find("'SampleRater'") != std::string::npos);
    EXPECT_TRUE(dump.find("'FileWriter'") != std::string::npos);
    EXPECT_EQ(dump.find("'OXEL MPEG Audio Decoder'"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("'AsyncFileReader'"), std::string::npos) << dump;

    auto p = Probe(out);
    EXPECT_EQ(p["codec_name"], "pcm_s16le");
    EXPECT_EQ(p["sample_rate"], "44100");
    EXPECT_EQ(p["channels"], "2");
    EXPECT_NEAR(std::stod(p["duration"]), 10.0, 0.05);
}

TEST_F(Convert, MonoWav22050ToWav) {
    const std::string in = mt::ScratchPath("mono22k.wav");
    mt::MakeMedia(in, "-f lavfi -i sine=frequency=330:sample_rate=22050:duration=3 -ac 1 -c:a pcm_s16le");
    const std::string out = mt::ScratchPath("mono_to_wav.wav");
    std::string dump;
    ASSERT_EQ(Run(BuildWavGraph, in, out, &dump), S_OK) << dump;
    auto p = Probe(out);
    EXPECT_EQ(p["sample_rate"], "44100");
    EXPECT_EQ(p["channels"], "2");
    EXPECT_EQ(p["codec_name"], "pcm_s16le");
    EXPECT_NEAR(std::stod(p["duration"]), 3.0, 0.05);
}

TEST_F(Convert, Mp3ToWav) {
    const std::string in = mt::ScratchPath("in.mp3");
    mt::MakeMedia(in, "-f lavfi -i sine=frequency=500:sample_rate=44100:duration=3 -ac 2 -c:a libmp3lame -b:a 160k");
    const std::string out = mt::ScratchPath("mp3_to_wav.wav");
    std::string dump;
    ASSERT_EQ(Run(BuildWavGraph, in, out, &dump), S_OK) << dump;
    EXPECT_NEAR(measured, 3.0, 0.1);
    // Splitters tried before the accepted one are gone; the decoder stays because it is used.
    EXPECT_TRUE(dump.find("'MPEG1 Splitter'") != std::string::npos) << dump;
    EXPECT_TRUE(dump.find("'OXEL MPEG Audio Decoder'") != std::string::npos) << dump;
    EXPECT_EQ(dump.find("'AVI Splitter'"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("'AVIFileReader'"), std::string::npos) << dump;
    auto p = Probe(out);
    EXPECT_EQ(p["sample_rate"], "44100");
    EXPECT_EQ(p["channels"], "2");
    EXPECT_NEAR(std::stod(p["duration"]), 3.0, 0.1);
}

TEST_F(Convert, WavToMp3Cbr128) {
    const std::string out = mt::ScratchPath("wav_to_mp3.mp3");
    std::string dump;
    ASSERT_EQ(Run(BuildMp3Graph, Wav48(), out, &dump), S_OK) << dump;
    EXPECT_TRUE(dump.find("'MP3 Compressor'") != std::string::npos) << dump;
    auto p = Probe(out);
    EXPECT_EQ(p["codec_name"], "mp3");
    EXPECT_EQ(p["sample_rate"], "44100");
    EXPECT_EQ(p["channels"], "2");
    EXPECT_EQ(p["bit_rate"], "128000");
    // Gapless: the information frame's delay and padding let a reader trim the encoder's additions, so a
    // decode gives exactly the input's length at 44100 Hz, and from the start time ffprobe shows (the delay
    // it trims) the stream lasts the input's 10 s within one frame.
    const auto samples = mt::Run("ffmpeg -v error -i '" + out + "' -f s16le - | wc -c");
    EXPECT_EQ(std::stoll(samples.output), 441000LL * 4) << samples.output;
    const auto start = mt::Run("ffprobe -v error -show_entries stream=start_time -of default=nw=1:nk=1 '" + out + "'");
    EXPECT_NEAR(std::stod(p["duration"]) - std::stod(start.output), 10.0, 1152.0 / 44100) << start.output;
    // Constant bit rate: every frame is 417 or 418 bytes at 128 kbit/s and 44100 Hz.
    const auto sizes = mt::Run("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 '" + out + "'");
    ASSERT_EQ(sizes.exitCode, 0);
    std::istringstream in(sizes.output);
    std::string s;
    int frames = 0;
    while (std::getline(in, s)) {
        if (s.empty() || !isdigit(static_cast<unsigned char>(s[0]))) continue;  // the first packet's side data
        ++frames;
        EXPECT_TRUE(s.rfind("417", 0) == 0 || s.rfind("418", 0) == 0) << s;
    }
    EXPECT_GT(frames, 370);
    const auto decode = mt::Run("ffmpeg -v error -i '" + out + "' -f null - 2>&1");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "");
}

// A writer that refuses the output name: the WAV builder then adds no resampler and fails; the MP3 builder
// carries on (its decoder step resets the result) and the failure shows when the graph starts.
TEST_F(Convert, WriterRefusingTheOutputName) {
    ClearLog();
    EXPECT_TRUE(FAILED(BuildWavGraph(Wide(Wav48()).c_str(), u"", window)));
    EXPECT_FALSE(LogHas("'SampleRater'")) << LogText();
    DestroyGraph();
    ClearLog();
    ASSERT_EQ(BuildMp3Graph(Wide(Wav48()).c_str(), u"", window), S_OK) << LogText();
    EXPECT_TRUE(FAILED(RunGraph()));
    EXPECT_FALSE(LogHas("Graph started succesfully."));
    EXPECT_EQ(DestroyGraph(), S_OK);
}

TEST_F(Convert, VideoOnlyInputFailsWithTheReasonLogged) {
    const std::string in = mt::ScratchPath("video_only.avi");
    mt::MakeMedia(in, "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mjpeg -an");
    for (Builder build : {BuildWavGraph, BuildMp3Graph}) {
        const std::string out = mt::ScratchPath("video_only_out");
        std::string log;
        EXPECT_TRUE(FAILED(Run(build, in, out, &log)));
        EXPECT_TRUE(log.find("No audio stream of the source reaches the resampler") != std::string::npos) << log;
        // The AVI splitter's single output is not interleaved DV: the DV splitter did not stay.
        EXPECT_TRUE(log.find("'AVI Splitter'") != std::string::npos) << log;
        EXPECT_EQ(log.find("'AVI DV Splitter'"), std::string::npos) << log;
        EXPECT_EQ(CurrentGraph, nullptr);
    }
}

// A 16-bit stereo WAV of silence at any rate, header written by hand (ffmpeg refuses the absurd ones).
void WriteSilentWav(const std::string& path, uint32_t rate, uint32_t frames) {
    std::vector<uint8_t> b(44 + size_t{frames} * 4, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    std::memcpy(&b[0], "RIFF", 4);
    put32(4, static_cast<uint32_t>(b.size() - 8));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, rate);
    put32(28, rate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(&b[36], "data", 4);
    put32(40, frames * 4);
    mt::WriteFileBytes(path, b);
}

// Input rates outside 1000..768000 Hz are refused when the resampler connects, with the reason in the debug
// output and no output file; every usual rate converts to 44100 Hz of the same length.
TEST_F(Convert, InputRatesAreBoundedAtConnection) {
    const struct {
        uint32_t rate;
        bool converts;
    } cases[] = {{1, false},     {999, false},   {1000, true},   {8000, true},    {11025, true},  {22050, true},
                 {32000, true},  {44100, true},  {48000, true},  {96000, true},   {192000, true}, {768000, true},
                 {768001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string in = mt::ScratchPath("rate_" + std::to_string(c.rate) + ".wav");
        // A quarter of a second; the 1 Hz file holds 11,000 frames (44 KB) as the attack did.
        WriteSilentWav(in, c.rate, c.rate == 1 ? 11000 : std::max<uint32_t>(c.rate / 4, 1));
        const std::string out = mt::ScratchPath("rate_" + std::to_string(c.rate) + "_out.wav");
        win32::ClearDebugOutput();
        std::string log;
        const HRESULT hr = Run(BuildWavGraph, in, out, &log);
        const std::string refusal = "SampleRater: input rate of " + std::to_string(c.rate) + " Hz refused";
        if (c.converts) {
            ASSERT_EQ(hr, S_OK) << log;
            auto p = Probe(out);
            EXPECT_EQ(p["sample_rate"], "44100");
            EXPECT_NEAR(std::stod(p["duration"]), (c.rate / 4) / double(c.rate), 0.01);
        } else {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_NE(win32::DebugOutput().find(refusal), std::string::npos) << win32::DebugOutput();
            EXPECT_TRUE(log.find("No audio stream of the source reaches the resampler") != std::string::npos) << log;
            EXPECT_FALSE(std::ifstream(out).good()) << "no output file";
        }
    }
}

// Sign changes of the left channel of a 16-bit stereo WAV's data (the header skipped).
int LeftZeroCrossings(const std::string& wav) {
    const std::vector<uint8_t> bytes = mt::ReadFileBytes(wav);
    size_t pos = 12;
    while (pos + 8 <= bytes.size() && std::memcmp(&bytes[pos], "data", 4) != 0) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[pos + 4], 4);
        pos += 8 + size;
    }
    int crossings = 0;
    int16_t last = 0;
    for (size_t i = pos + 8; i + 4 <= bytes.size(); i += 4) {
        int16_t left = 0;
        std::memcpy(&left, &bytes[i], 2);
        if ((left < 0) != (last < 0)) ++crossings;
        last = left;
    }
    return crossings;
}

// A system stream with two audio streams: the user's pick is the stream that ends up in the WAV file.
TEST_F(Convert, ChosenAudioStreamOfASystemStream) {
    const std::string in = mt::ScratchPath("two_audio.mpg");
    mt::MakeMedia(in, "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100"
                      " -f lavfi -i sine=frequency=2000:sample_rate=44100 -t 2 -map 0:v -map 1:a -map 2:a"
                      " -c:v mpeg1video -b:v 400k -c:a mp2 -b:a 128k -ac 2 -f mpeg");
    for (const int pick : {1, 0}) {
        int offered = 0;
        AudioStreamChoice choice;
        choice.chooseAudioLanguage = [&](HWND owner, int n, DWORD*) {
            EXPECT_EQ(owner, window);
            offered = n;
            return static_cast<LONG>(pick);
        };
        SetAudioStreamChoice(choice);
        const std::string out = mt::ScratchPath("two_audio_" + std::to_string(pick) + ".wav");
        std::string dump;
        const HRESULT hr = Run(BuildWavGraph, in, out, &dump);
        SetAudioStreamChoice({});
        ASSERT_EQ(hr, S_OK) << dump;
        EXPECT_EQ(offered, 2);
        // About 2 s of 440 Hz or 2000 Hz: two sign changes per period.
        const double expected = 2 * (pick == 1 ? 2000.0 : 440.0) * 2;
        EXPECT_NEAR(LeftZeroCrossings(out), expected, expected * 0.1) << pick;
    }
}

}  // namespace
