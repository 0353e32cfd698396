// Reading a source that is still being written: the wrapper over IAsyncReader waits for more bytes, and a
// demultiplexer on a growing transport or program stream delivers every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/source_async.h"
#include "testing/media.h"

using namespace demux;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

namespace {

// A file that a writer extends: total stays above available until the writer finishes.
class GrowingReader : public IAsyncReader {
public:
    explicit GrowingReader(std::vector<uint8_t> all) : all_(std::move(all)) {}
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG pos, LONG n, BYTE* out) override {
        std::lock_guard<std::mutex> l(m_);
        if (pos < 0 || pos + n > int64_t(available_)) return E_FAIL;
        std::memcpy(out, all_.data() + pos, size_t(n));
        return S_OK;
    }
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override {
        std::lock_guard<std::mutex> l(m_);
        *available = LONGLONG(available_);
        *total = done_ ? LONGLONG(available_) : LONGLONG(available_) + 1;
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    void Grow(size_t n) {
        std::lock_guard<std::mutex> l(m_);
        available_ = std::min(all_.size(), available_ + n);
    }
    void Finish() {
        std::lock_guard<std::mutex> l(m_);
        done_ = true;
    }
    size_t Size() const { return all_.size(); }

private:
    std::vector<uint8_t> all_;
    size_t available_ = 0;
    bool done_ = false;
    std::mutex m_;
};

class Pin : public IStreamingCheck {
public:
    HRESULT CheckStreaming() override { return streaming ? S_OK : S_FALSE; }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    std::atomic<bool> streaming{true};
    std::atomic<int> refs{1};
};

// Three seconds of MPEG-2 video and MPEG audio as a transport stream and as a program stream.
std::pair<std::string, std::string> MakeStreams() {
    const std::string av = "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                           "-t 3 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 ";
    const std::string ts = ScratchPath("growing.ts"), ps = ScratchPath("growing.mpg");
    MakeMedia(ts, av + "-f mpegts");
    MakeMedia(ps, av + "-f vob");
    return {ts, ps};
}

// The MPEG-2 video (0xE0) and MPEG audio (0xC0) streams of the attached source, both streamed.
void StreamVideoAndAudio(CDemultiplexer* d) {
    d->CreateStream(0xE0, 1, 1);
    d->CreateStream(0xC0, 0, 1);
    d->StartStreaming(0xE0);
    d->StartStreaming(0xC0);
}

int32_t CountFrames(CDemultiplexer* d, int32_t id) {
    int32_t n = 0, flags, len, off;
    uint8_t* p;
    int64_t t, e;
    while (SUCCEEDED(d->GetNextFrame(id, &flags, &p, &len, &off, &t, &e))) ++n;
    return n;
}

}  // namespace

TEST(AsyncReaderWrapper, WaitsForDataAndStopsWithThePin) {
    GrowingReader reader(std::vector<uint8_t>(1000, 7));
    Pin pin;
    auto* w = new CStreamWpFromIAsyncReader(&reader, &pin);
    reader.Grow(100);
    std::vector<uint8_t> buf(500);
    ULONG got = 0;
    ASSERT_EQ(w->Read(buf.data(), 500, &got), S_OK);
    EXPECT_EQ(got, 100u);
    // A read at the available end waits until bytes arrive.
    std::thread writer([&] { reader.Grow(50); });
    ASSERT_EQ(w->Read(buf.data(), 500, &got), S_OK);
    writer.join();
    EXPECT_EQ(got, 50u);
    // Seeking beyond the available length lands on it.
    ULARGE_INTEGER at;
    w->Seek(MakeLarge(900), STREAM_SEEK_SET, &at);
    EXPECT_EQ(at.QuadPart, 150u);
    // A stopped pin makes the read return at once with nothing.
    pin.streaming = false;
    ASSERT_EQ(w->Read(buf.data(), 500, &got), S_OK);
    EXPECT_EQ(got, 0u);
    w->Release();
    EXPECT_EQ(pin.refs, 1);
}

// The file grows in steps while the demultiplexer streams it; every frame arrives.
TEST(GrowingSource, DeliversEveryFrame) {
    const auto [ts, ps] = MakeStreams();
    struct Case {
        std::string file;
        int32_t type;
        uint32_t ring, largestChunk;
    } cases[] = {{ts, 6, 0x200000, 0x10000},
                 {ps, 5, 0x200000, 0x10000},
                 {ts, 6, 0x40000, 0xC0000},
                 {ps, 5, 0x40000, 0xC0000}};
    for (auto& [file, type, ring, largestChunk] : cases) {
        auto whole = ReadFileBytes(file);
        auto probe = mivo::testing::Run("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                        "stream=nb_read_packets -of csv=p=0 '" + file + "'");
        const int32_t expected = std::stoi(probe.output);
        GrowingReader reader(whole);
        Pin pin;
        auto* w = new CStreamWpFromIAsyncReader(&reader, &pin);
        auto* d = new CDemultiplexer();
        reader.Grow(188 * 64);
        ASSERT_EQ(d->AttachSource(w, type, 0), S_OK);
        StreamVideoAndAudio(d);
        ASSERT_EQ(d->StartParsing(), S_OK);
        std::atomic<int32_t> video{0};
        std::thread reader1([&] { video = CountFrames(d, 0xE0); });
        std::thread reader2([&] { CountFrames(d, 0xC0); });
        // The writer appends 100 KB steps; each step is read before the next (the reader polls every 100 ms).
        while (reader.Size() > 0) {
            size_t before;
            LONGLONG t, a;
            reader.Length(&t, &a);
            before = size_t(a);
            if (before >= reader.Size()) break;
            reader.Grow(100000);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        reader.Finish();
        reader1.join();
        reader2.join();
        EXPECT_EQ(video.load(), expected) << file;
        d->StopParsing();
        d->Release();
        w->Release();
    }
}

// Push mode: bytes written into the demultiplexer in chunks of any size (as the input pin's Receive does)
// deliver every frame; the end of the pushed data is an abort of the input ring. Chunks larger than the input
// ring go in by pieces.
TEST(PushedSource, DeliversEveryFrame) {
    const auto [ts, ps] = MakeStreams();
    struct Case {
        std::string file;
        int32_t type;
        uint32_t ring, largestChunk;
    } cases[] = {{ts, 6, 0x200000, 0x10000},
                 {ps, 5, 0x200000, 0x10000},
                 {ts, 6, 0x40000, 0xC0000},
                 {ps, 5, 0x40000, 0xC0000}};
    for (auto& [file, type, ring, largestChunk] : cases) {
        auto whole = ReadFileBytes(file);
        auto count = [&](const std::string& sel) {
            auto r = mivo::testing::Run("ffprobe -v error -select_streams " + sel +
                                        " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + file + "'");
            return std::stoi(r.output);
        };
        auto* d = new CDemultiplexer(ring);
        ASSERT_EQ(d->AttachSource(nullptr, type, 0), S_OK);
        StreamVideoAndAudio(d);
        ASSERT_EQ(d->StartParsing(), S_OK);
        std::atomic<int32_t> video{0}, audio{0};
        std::thread r1([&] { video = CountFrames(d, 0xE0); });
        std::thread r2([&] { audio = CountFrames(d, 0xC0); });
        std::mt19937 rng(5);
        for (size_t at = 0; at < whole.size();) {
            ULONG n = ULONG(std::min<size_t>(whole.size() - at, 1 + rng() % largestChunk)), written = 0;
            ASSERT_EQ(d->Write(whole.data() + at, n, &written), S_OK);
            ASSERT_EQ(written, n);
            at += n;
        }
        d->SourceParser()->AbortInput();
        r1.join();
        r2.join();
        EXPECT_EQ(video.load(), count("v:0")) << file << " ring " << ring;
        EXPECT_EQ(audio.load(), count("a:0")) << file << " ring " << ring;
        d->StopParsing();
        d->Release();
    }
}

namespace {

// ffprobe's numbers of one kind for a stream's packets, in file order (N/A as INT64_MIN).
std::vector<int64_t> ProbePackets(const std::string& file, const std::string& select, const std::string& entry) {
    auto r = mivo::testing::Run("ffprobe -v error -select_streams " + select + " -show_entries packet=" + entry +
                                " -of csv=p=0 '" + file + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<int64_t> v;
    std::istringstream s(r.output);
    for (std::string line; std::getline(s, line);) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) v.push_back(line == "N/A" ? INT64_MIN : std::stoll(line));
    }
    return v;
}

// Waits until `state` holds (up to a minute). The states waited for are sleeps of a producer or reader that
// last until the other side acts, so once seen they stay.
template <typename F>
bool WaitFor(F state) {
    for (int i = 0; i < 6000; ++i) {
        if (state()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// When pushed data stops, the reader is handed what the producer has, not only once a batch has built up
// behind it: every video frame that the written part holds, short of the two reading windows (the parser's
// 32 KiB of input, the reader's 32 KiB of stream) and the next frame's start, arrives before more is written.
TEST(PushedSource, ReaderGetsWhatArrivedBeforeTheInputStops) {
    const auto [ts, ps] = MakeStreams();
    for (auto [file, type] : {std::pair<std::string, int32_t>{ts, 6}, {ps, 5}}) {
        auto whole = ReadFileBytes(file);
        auto positions = ProbePackets(file, "v:0", "pos");
        const size_t part = 150000;
        int32_t expected = 0;
        for (size_t i = 0; i + 1 < positions.size(); ++i)
            if (positions[i + 1] + 80 * 1024 <= int64_t(part)) ++expected;
        ASSERT_GE(expected, 3) << file;
        auto* d = new CDemultiplexer();
        ASSERT_EQ(d->AttachSource(nullptr, type, 0), S_OK);
        StreamVideoAndAudio(d);
        ASSERT_EQ(d->StartParsing(), S_OK);
        std::atomic<int32_t> video{0};
        std::thread r1([&] {
            int32_t flags, len, off;
            uint8_t* p;
            int64_t t, e;
            while (SUCCEEDED(d->GetNextFrame(0xE0, &flags, &p, &len, &off, &t, &e))) ++video;
        });
        std::thread r2([&] { CountFrames(d, 0xC0); });
        ULONG written = 0;
        ASSERT_EQ(d->Write(whole.data(), ULONG(part), &written), S_OK);
        // The producer waits for input, and the reader for a frame that is not all there.
        ByteRing* input = d->SourceParser()->Input();
        ByteRing* videoRing = d->FindStream(0xE0)->ring;
        ASSERT_TRUE(WaitFor([&] { return input->ReaderWaits() && videoRing->ReaderWaits(); })) << file;
        EXPECT_GE(video.load(), expected) << file;
        ASSERT_EQ(d->Write(whole.data() + part, ULONG(whole.size() - part), &written), S_OK);
        d->SourceParser()->AbortInput();
        r1.join();
        r2.join();
        EXPECT_EQ(video.load(), int32_t(positions.size())) << file;
        d->StopParsing();
        d->Release();
    }
}

// While the producer waits for pushed input, the streams' rings hold every payload byte it has parsed: the
// input ending afterwards adds nothing to them. The written part ends in more than a reading window of packets
// that carry nothing for the streams (null packets, padding packets), so every packet with payload before them
// has been parsed by the time the parser waits, whatever its window alignment.
TEST(PushedSource, WaitingForInputHoldsNothingBack) {
    const auto [ts, ps] = MakeStreams();
    for (auto [file, type] : {std::pair<std::string, int32_t>{ts, 6}, {ps, 5}}) {
        auto whole = ReadFileBytes(file);
        std::vector<uint8_t> part;
        if (type == 6) {
            part.assign(whole.begin(), whole.begin() + 188 * 600);
            for (int i = 0; i < 200; ++i) {
                const uint8_t null[4] = {0x47, 0x1F, 0xFF, 0x10};
                part.insert(part.end(), null, null + 4);
                part.insert(part.end(), 184, 0xFF);
            }
        } else {
            const uint8_t pack[4] = {0, 0, 1, 0xBA};
            auto at = std::search(whole.begin() + 100000, whole.end(), pack, pack + 4);
            ASSERT_NE(at, whole.end());
            part.assign(whole.begin(), at);
            for (int i = 0; i < 20; ++i) {
                const uint8_t padding[6] = {0, 0, 1, 0xBE, 0x07, 0xFA};  // 2042 bytes of padding follow
                part.insert(part.end(), padding, padding + 6);
                part.insert(part.end(), 0x7FA, 0xFF);
            }
        }
        auto* d = new CDemultiplexer();
        ASSERT_EQ(d->AttachSource(nullptr, type, 0), S_OK);
        StreamVideoAndAudio(d);
        ASSERT_EQ(d->StartParsing(), S_OK);
        ByteRing* video = d->FindStream(0xE0)->ring;
        ByteRing* audio = d->FindStream(0xC0)->ring;
        auto held = [&] { return std::pair(video->Count(), audio->Count()); };
        ULONG written = 0;
        ASSERT_EQ(d->Write(part.data(), ULONG(part.size()), &written), S_OK);
        ByteRing* input = d->SourceParser()->Input();
        ASSERT_TRUE(WaitFor([&] { return input->ReaderWaits(); })) << file << ": the producer should wait for input";
        const auto waiting = held();
        EXPECT_GT(waiting.first, 64u * 1024) << file;
        EXPECT_GT(waiting.second, 0u) << file;
        d->SourceParser()->AbortInput();
        ASSERT_TRUE(d->SourceParser()->Join());
        EXPECT_EQ(held(), waiting) << file;
        d->StopParsing();
        d->Release();
    }
}

// A reader that starts only once the producer waits for room in its full ring still gets every frame with the
// time of its packet: the producer has run a whole ring (thousands of packets) ahead of it. Two recordings
// joined put a jump in the times there, so a frame timed from any stamp but its own shows.
TEST(StreamingFromFile, ReaderFarBehindTheProducerKeepsEveryTime) {
    auto join = [](const std::string& name, const std::string& format) {
        const std::string inputs = "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:"
                                   "sample_rate=48000 ";
        const std::string codecs = " -c:v mpeg2video -b:v 4M -minrate 4M -maxrate 4M -bufsize 1M -g 12 -bf 2 -c:a mp2 "
                                   "-b:a 192k -ac 2 -f " + format;
        const std::string a = ScratchPath("behind_a_" + name), b = ScratchPath("behind_b_" + name);
        MakeMedia(a, inputs + "-t 1" + codecs);
        MakeMedia(b, inputs + "-t 2 -output_ts_offset 100" + codecs);
        auto bytes = ReadFileBytes(a), second = ReadFileBytes(b);
        bytes.insert(bytes.end(), second.begin(), second.end());
        const std::string joined = ScratchPath("behind_" + name);
        mivo::testing::WriteFileBytes(joined, bytes);
        return joined;
    };
    const std::string ts = join("behind.ts", "mpegts"), ps = join("behind.mpg", "vob");
    for (auto [file, transport] : {std::pair<std::string, bool>{ts, true}, {ps, false}}) {
        auto* d = new CDemultiplexer();
        int32_t n = 0;
        ASSERT_EQ(d->OpenFile(file.c_str(), 0, &n), S_OK) << file;
        if (transport) {
            d->CreateStream(0xE0, 1, 1);
            d->CreateStream(0xC0, 0, 1);
        }
        ASSERT_EQ(d->StartStreaming(0xE0), S_OK);
        ASSERT_EQ(d->StartStreaming(0xC0), S_OK);
        ASSERT_EQ(d->StartParsing(), S_OK);
        ByteRing* ring = d->FindStream(0xE0)->ring;
        ByteRing* audioRing = d->FindStream(0xC0)->ring;
        ASSERT_TRUE(WaitFor([&] { return ring->WriterWaits() || audioRing->WriterWaits(); }))
            << file << ": the producer should wait for room";
        ASSERT_GT(ring->Count(), 512u * 1024) << file << ": the producer should be ahead by a whole ring";
        std::vector<int64_t> times[2];
        std::thread audio([&] {
            int32_t flags, len, off;
            uint8_t* p;
            int64_t t, e;
            while (SUCCEEDED(d->GetNextFrame(0xC0, &flags, &p, &len, &off, &t, &e))) times[1].push_back(t);
        });
        int32_t flags, len, off;
        uint8_t* p;
        int64_t t, e;
        while (SUCCEEDED(d->GetNextFrame(0xE0, &flags, &p, &len, &off, &t, &e))) times[0].push_back(t);
        audio.join();
        d->StopParsing();
        d->Release();
        for (int k = 0; k < 2; ++k) {
            auto pts = ProbePackets(file, k ? "a:0" : "v:0", "pts");
            ASSERT_EQ(times[k].size(), pts.size()) << file << " stream " << k;
            for (size_t i = 0; i < pts.size(); ++i) {
                if (pts[i] == INT64_MIN) continue;  // ffprobe shows no time for this packet
                ASSERT_EQ(times[k][i], pts[i] * 10000 / 90) << file << " stream " << k << " frame " << i;
            }
        }
    }
}
