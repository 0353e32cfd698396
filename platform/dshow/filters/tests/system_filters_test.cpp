// The basic system filters: file reader, WAVE parser, null renderer and file writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "platform/dshow/fgmgr.h"
#include "platform/dshow/filters/acmwrap.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/dshow/filters/pullsplit.h"
#include "platform/dshow/filters/sinks.h"
#include "platform/dshow/filters/wavparse.h"
#include "platform/win32/clock.h"
#include "platform/dshow/filters/tests/filter_test_util.h"
#include "platform/dshow/filters/tests/graph_rig.h"
#include "testing/media.h"

namespace mt = mivo::testing;

namespace {

// Runs the platform's own filters on real files and compares the result with data made
// independently by sox, ffmpeg or a seeded generator. In the graph tests the filters are connected
// pin by pin and run, and the first event tells how the run ended; other tests call a pin
// directly, as a neighbouring filter would. Small filters declared here fail at chosen points, so
// that the abort event and the reference counts can be checked. The fixture holds one reference to
// each added filter and expects it to be the last when the graph is gone.
MIVO_GUID(CLSID_Capture, 0x1A2B3C20, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20);

using filter_test::Wide;

using filter_test::Create;

// A sink that keeps every byte it receives, and the type it was connected with.
class Capture final : public CSinkFilter {
public:
    // The class id serves as an identity alone: the object is made with new and not through COM,
    // and the other test filters below share the same id.
    Capture() : CSinkFilter("Capture", nullptr, CLSID_Capture, u"In") {}
    HRESULT Consume(IMediaSample* s) override {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // Samples arrive on the upstream's streaming thread. The tests look at the collected bytes
        // after the end event, when no more are coming.
        std::lock_guard<std::mutex> l(m);
        bytes.insert(bytes.end(), p, p + s->GetActualDataLength());
        REFERENCE_TIME a = 0, b = 0;
        // Times are checked when the sample carries both a start and a stop. As lastStop begins at
        // 0, the first timed sample has to start at 0 and each later one where the one before it
        // stopped.
        if (s->GetTime(&a, &b) == S_OK) {
            EXPECT_EQ(a, lastStop) << "samples follow each other without gaps";
            lastStop = b;
        }
        return S_OK;
    }
    // Opens the protected pin's type to the tests. It describes the current connection, so it is
    // read after connecting and before the filter is removed from the graph.
    const CMediaType& Type() { return m_input.CurrentMediaType(); }
    std::mutex m;
    std::vector<BYTE> bytes;
    REFERENCE_TIME lastStop = 0;
};

using SystemFilters = filter_test::GraphRig;

// One input file and the format the parser must announce for it. The last four fields are compared
// with the WAVEFORMATEX on the connected pin, so they have to agree with what ffmpegArgs produces.
struct WavCase {
    const char* name;
    const char* ffmpegArgs;
    WORD channels;
    DWORD rate;
    WORD bits;
    WORD tag;
};

TEST_F(SystemFilters, WaveParserDeliversExactlyThePcmBytesSoxReports) {
    ASSERT_TRUE(mt::RequireTools({"sox", "ffmpeg"}));
    // The last case has six channels of 24 bits, which a WAVE file describes with the extensible
    // format tag instead of the plain PCM one.
    const WavCase cases[] = {
        {"s16_stereo_44k1.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.3 -ac 2 -c:a pcm_s16le", 2, 44100, 16,
         WAVE_FORMAT_PCM},
        {"u8_mono_8k.wav", "-f lavfi -i sine=frequency=300:sample_rate=8000 -t 0.7 -ac 1 -c:a pcm_u8", 1, 8000, 8,
         WAVE_FORMAT_PCM},
        {"s24_6ch_48k.wav", "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.4 -ac 6 -c:a pcm_s24le", 6, 48000, 24,
         WAVE_FORMAT_EXTENSIBLE},
    };
    for (const WavCase& c : cases) {
        const std::string wav = mt::ScratchPath(c.name);
        mt::MakeMedia(wav, c.ffmpegArgs);
        const std::string raw = wav + ".raw";
        // With no output options sox keeps the sample width and encoding and writes just the audio
        // without a header, which is what the parser should deliver.
        ASSERT_EQ(mt::Run("sox '" + wav + "' -t raw '" + raw + "'").exitCode, 0);
        const std::vector<uint8_t> expected = mt::ReadFileBytes(raw);
        ASSERT_FALSE(expected.empty());

        IBaseFilter* reader = Reader(wav);
        IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
        auto* capture = new Capture();
        // An object made with new has no reference yet, while Create hands one back. This adds the
        // one that the fixture releases at the end.
        capture->AddRef();
        Add(capture, u"Capture");
        // The reader's side is connected first: the parser learns the format from the file's
        // header, and its output has no type to offer before that.
        ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK) << c.name;
        ASSERT_EQ(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(capture, PINDIR_INPUT), nullptr), S_OK);
        // The pointer leads into the type held by the connected pin, so it is used before the
        // filters are removed at the end of the round.
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(capture->Type().pbFormat);
        EXPECT_EQ(wfx->nChannels, c.channels) << c.name;
        EXPECT_EQ(wfx->nSamplesPerSec, c.rate);
        EXPECT_EQ(wfx->wBitsPerSample, c.bits);
        EXPECT_EQ(wfx->wFormatTag, c.tag);
        ASSERT_EQ(control->Run(), S_OK);
        // WaitEvent returns the next event whatever it is, so an abort sent before the end would
        // fail this line.
        EXPECT_EQ(WaitEvent(), EC_COMPLETE);
        control->Stop();
        // In the first case 1.3 s at 44100 Hz make 57330 frames of 4 bytes, or 229320 bytes.
        // Divided by the block size and scaled, they give a last stop time of 57330 * UNITS /
        // 44100, which is 1.3 s.
        EXPECT_EQ(capture->bytes.size(), expected.size()) << c.name;
        EXPECT_TRUE(capture->bytes == expected) << c.name;
        // The stream's time line ends where the audio does.
        EXPECT_EQ(capture->lastStop, static_cast<REFERENCE_TIME>(expected.size() / wfx->nBlockAlign) * UNITS / c.rate);
        // Takes this round's filters out of the graph, so the next round starts with an empty one.
        // The test's references stay in the owned list until TearDown.
        for (IBaseFilter* f : {reader, parser, static_cast<IBaseFilter*>(capture)}) graph->RemoveFilter(f);
    }
}

// Each file is named after its kind, but the subtype has to come from the content. The generated
// files are real streams of their format, not bare signatures.
TEST_F(SystemFilters, ReaderRecognisesFilesByTheirFirstBytes) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string tone = "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.3";
    const std::string picture = "-f lavfi -i testsrc=size=64x48:rate=25 -t 0.2";
    struct Case {
        const char* file;
        std::string args;
        GUID subtype;
    } cases[] = {
        {"a.wav", tone + " -c:a pcm_s16le", MEDIASUBTYPE_WAVE},
        {"a.avi", picture + " -c:v mjpeg", MEDIASUBTYPE_Avi},
        {"a.mpg", picture + " -c:v mpeg1video -f mpeg", MEDIASUBTYPE_MPEG1System},
        {"a.vob", picture + " -c:v mpeg2video -f vob", MEDIASUBTYPE_MPEG2_PROGRAM},
        {"a.ts", picture + " -c:v mpeg2video -f mpegts", MEDIASUBTYPE_MPEG2_TRANSPORT},
        {"a.m1v", picture + " -c:v mpeg1video -f mpeg1video", MEDIASUBTYPE_MPEG1Video},
        {"a.mp2", tone + " -c:a mp2 -f mp2", MEDIASUBTYPE_MPEG1Audio},
        {"a.ac3", tone + " -c:a ac3 -f ac3", MEDIASUBTYPE_DOLBY_AC3},
        {"a.txt", "", GUID_NULL},
    };
    for (const Case& c : cases) {
        const std::string path = mt::ScratchPath(c.file);
        // A case without arguments stands for a file of no known kind. It must still load, as a
        // stream whose subtype is GUID_NULL.
        if (c.args.empty()) {
            mt::WriteFileBytes(path, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
        } else {
            mt::MakeMedia(path, c.args);
        }
        IBaseFilter* reader = Reader(path);
        AM_MEDIA_TYPE type{};
        IFileSourceFilter* fs = nullptr;
        reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
        LPOLESTR name = nullptr;
        // Both results belong to the caller: the name is freed with CoTaskMemFree and the type's
        // format block with FreeMediaType.
        ASSERT_EQ(fs->GetCurFile(&name, &type), S_OK);
        EXPECT_EQ(std::u16string(name), Wide(path));
        CoTaskMemFree(name);
        fs->Release();
        EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Stream));
        // Compared as text, so that a failure prints both ids in readable form.
        EXPECT_EQ(win32::GuidToString(type.subtype), win32::GuidToString(c.subtype)) << c.file;
        FreeMediaType(type);
        graph->RemoveFilter(reader);
    }
    HRESULT missing = S_OK;
    // Passing a result variable keeps Reader from expecting success, so the exact error can be
    // checked here.
    Reader(mt::ScratchPath("does-not-exist.wav"), &missing);
    EXPECT_EQ(missing, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(SystemFilters, BadFilesFailTheConnectionCleanly) {
    // A valid 44-byte header (stereo 16-bit 44.1 kHz, 4096 data bytes) for the truncation cases.
    std::vector<uint8_t> header;
    // Appends a four-character chunk name without the terminating zero.
    auto text = [&](const char* t) { header.insert(header.end(), t, t + 4); };
    // Appends the low n bytes of v, lowest first, as RIFF stores its numbers: le(44100, 4) gives
    // 44 AC 00 00 in hex.
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) header.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    text("RIFF");
    // A RIFF size leaves out the 8 bytes of the chunk's own name and size. Of the 44 header bytes
    // 36 remain, and the 4096 data bytes are added to them.
    le(36 + 4096, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(44100, 4);
    // Bytes per second and, next, bytes per frame: two channels of 2 bytes make 4, so 44100 frames
    // take 176400 bytes.
    le(44100 * 4, 4);
    le(4, 2);
    le(16, 2);
    text("data");
    le(4096, 4);
    // The cuts fall at chosen places: 10 bytes end inside the WAVE name (bytes 8 to 11), 30 inside
    // the byte rate (28 to 31), and 36 right after a whole format chunk, where the data chunk
    // should begin.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty.wav", {}},
        {"cut-in-riff.wav", std::vector<uint8_t>(header.begin(), header.begin() + 10)},
        {"cut-in-fmt.wav", std::vector<uint8_t>(header.begin(), header.begin() + 30)},
        {"no-data.wav", std::vector<uint8_t>(header.begin(), header.begin() + 36)},
        {"text.wav", std::vector<uint8_t>(200, 'x')},
        {"zero-channels.wav", [&] {
             auto b = header;
             // Byte 22 is the low byte of the channel count. It held 2 and the high byte is
             // already 0, so the count becomes 0.
             b[22] = 0;
             return b;
         }()},
        {"huge-fmt.wav", [&] {
             auto b = header;
             // Bytes 16 to 19 hold the size of the format chunk. They become FF FF FF 7F, which is
             // 0x7FFFFFFF, in a file of 44 bytes, so a parser must not take the size at its word
             // when it allocates or skips.
             b[16] = 0xFF;
             b[17] = 0xFF;
             b[18] = 0xFF;
             b[19] = 0x7F;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        const std::string path = mt::ScratchPath(c.name);
        mt::WriteFileBytes(path, c.bytes);
        // Loading has to succeed even for the empty file, since Reader expects S_OK. The bad
        // content is reported later, when the parser is connected.
        IBaseFilter* reader = Reader(path);
        IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
        EXPECT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr),
                  VFW_E_INVALID_FILE_FORMAT)
            << c.name;
        // The failure must leave both ends free: neither the reader's pin nor the parser's may
        // still name a peer.
        IPin* peer = nullptr;
        EXPECT_EQ(Pin(reader, PINDIR_OUTPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << c.name;
        EXPECT_EQ(Pin(parser, PINDIR_INPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << c.name;
        graph->RemoveFilter(reader);
        graph->RemoveFilter(parser);
    }
    // A header whose data chunk claims more than the file holds: what is there is played.
    auto cut = header;
    // The file now has 44 header bytes and 400 data bytes, while the header still promises 4096.
    // The sink must receive exactly those 400, followed by a normal end of the stream.
    cut.resize(cut.size() + 400, 0x11);
    const std::string path = mt::ScratchPath("cut-in-data.wav");
    mt::WriteFileBytes(path, cut);
    IBaseFilter* reader = Reader(path);
    IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
    auto* capture = new Capture();
    capture->AddRef();
    Add(capture, u"Capture");
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(capture, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitEvent(), EC_COMPLETE);
    EXPECT_EQ(capture->bytes, std::vector<BYTE>(400, 0x11));
}

// A named pipe, a folder and a device are refused at once by the reader and by the graph's own source lookup: a
// named pipe without a writer would hold an open for good, a device never ends.
TEST_F(SystemFilters, WhatIsNotAFileIsRefusedWithoutWaiting) {
    const std::string pipe = mt::ScratchPath("pipe.mpg"), folder = mt::ScratchPath("folder.mpg");
    // A pipe left by an earlier run would make mkfifo fail, because the name would be taken.
    unlink(pipe.c_str());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    std::filesystem::create_directories(folder);
    const std::string paths[] = {pipe, folder, "/dev/zero"};
    // The results start as S_OK, so an attempt that never stored its answer would count as a
    // success and fail the checks at the end.
    HRESULT loaded[3] = {S_OK, S_OK, S_OK}, added[3] = {S_OK, S_OK, S_OK};
    std::atomic<bool> done{false};
    // The attempts run on a thread of their own, so that one that blocks can be noticed and
    // released from here. The result arrays are written there and read here after the join.
    std::thread opens([&] {
        for (int i = 0; i < 3; ++i) {
            graph->RemoveFilter(Reader(paths[i], &loaded[i]));
            IBaseFilter* source = nullptr;
            // Asks the graph itself to find a source for the path, which is a second way in
            // besides loading the reader directly.
            added[i] = graph->AddSourceFilter(Wide(paths[i]).c_str(), u"Source", &source);
            if (source) source->Release();
        }
        done = true;
    });
    // An open or a read that waits for a writer gets one after a minute, which comes and goes, so that the test ends.
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Noted before the loop below lets a blocked open go on, so a late finish still counts as
    // having waited.
    const bool waited = !done;
    while (!done) {
        // Opening a pipe for writing without blocking fails at once when nobody is reading it.
        // When a reader is waiting, the open succeeds and releases it, and the close then gives it
        // the end of the data.
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (writer >= 0) close(writer);
    }
    opens.join();
    EXPECT_FALSE(waited) << "an open waited for the pipe's writer";
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(FAILED(loaded[i])) << paths[i];
        EXPECT_TRUE(FAILED(added[i])) << paths[i];
    }
}

// Gives the same bytes for the same seed, so a failure can be repeated. It fills whole groups of
// four: for n = 10 the bytes 8 and 9 stay zero. The sizes used here are multiples of 4.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const uint32_t r = rng();
        std::memcpy(&v[i], &r, 4);
    }
    return v;
}

TEST_F(SystemFilters, ReaderServesAnyRangeOfALargeFile) {
    constexpr size_t kSize = 50u << 20;
    const std::vector<uint8_t> data = Pattern(kSize, 7);
    const std::string path = mt::ScratchPath("big.bin");
    mt::WriteFileBytes(path, data);
    mt::SetModifiedAgo(path, 60);  // finished a minute ago
    IBaseFilter* reader = Reader(path);
    IAsyncReader* ar = nullptr;
    // The reading interface is found on the output pin. It is used here directly, without a
    // connection and without running the graph.
    ASSERT_EQ(Pin(reader, PINDIR_OUTPUT)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&ar)), S_OK);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(ar->Length(&total, &available), S_OK);
    EXPECT_EQ(total, static_cast<LONGLONG>(kSize));
    EXPECT_EQ(available, total);

    std::mt19937 rng(11);
    std::vector<BYTE> buffer(1 << 20);
    for (int i = 0; i < 200; ++i) {
        // Positions fall anywhere inside the file and lengths run from 0 to one byte under the
        // buffer's size, so a range near the end can reach past it.
        const LONGLONG pos = rng() % kSize;
        const LONG len = static_cast<LONG>(rng() % buffer.size());
        const HRESULT hr = ar->SyncRead(pos, len, buffer.data());
        // The number of bytes that exist from pos on, at most len. A range that lies wholly inside
        // the file must answer S_OK and a shortened one S_FALSE; in both cases the bytes that
        // exist are compared.
        const LONGLONG have = std::min<LONGLONG>(len, static_cast<LONGLONG>(kSize) - pos);
        EXPECT_EQ(hr, have == len ? S_OK : S_FALSE);
        ASSERT_EQ(std::memcmp(buffer.data(), data.data() + pos, static_cast<size_t>(have)), 0) << pos << "+" << len;
    }
    EXPECT_EQ(ar->SyncRead(kSize - 3, 10, buffer.data()), S_FALSE) << "a read across the end is short";
    EXPECT_EQ(std::memcmp(buffer.data(), data.data() + kSize - 3, 3), 0);
    EXPECT_EQ(ar->SyncRead(-1, 10, buffer.data()), E_INVALIDARG);

    // Requests through samples: byte positions travel as times in UNITS.
    IMemAllocator* alloc = nullptr;
    // Four buffers, because four requests are open at the same time below and each holds one. With
    // fewer, GetBuffer would wait for a buffer that nobody gives back.
    ALLOCATOR_PROPERTIES props{4, 65536, 1, 0};
    ASSERT_EQ(ar->RequestAllocator(nullptr, &props, &alloc), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    // The last start lies 100 bytes before the end, so its request for 65536 bytes can be met in
    // part only.
    const LONGLONG starts[] = {0, 12345, static_cast<LONGLONG>(kSize) - 65536, static_cast<LONGLONG>(kSize) - 100};
    for (size_t k = 0; k < 4; ++k) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        // A byte position is multiplied by UNITS to become a time: position 12345 travels as
        // 123450000000. The stop time may lie past the end of the file.
        REFERENCE_TIME a = starts[k] * UNITS, b = (starts[k] + 65536) * UNITS;
        s->SetTime(&a, &b);
        // The index goes along as the caller's own value and comes back with the finished sample,
        // which tells the answers apart.
        ASSERT_EQ(ar->Request(s, k), S_OK);
    }
    for (size_t k = 0; k < 4; ++k) {
        IMediaSample* s = nullptr;
        DWORD_PTR user = 99;
        const HRESULT hr = ar->WaitForNext(0, &s, &user);
        // Any success code is accepted, because the request across the end is answered with fewer
        // bytes than were asked for. The timeout is 0, so each answer has to be ready, and the
        // user value shows that they come in the order of the requests.
        ASSERT_TRUE(SUCCEEDED(hr));
        ASSERT_EQ(user, k);
        // For the last request this is min(65536, 100) = 100, so the sample's length must say 100
        // and not the size of its buffer.
        const LONG want = static_cast<LONG>(std::min<LONGLONG>(65536, static_cast<LONGLONG>(kSize) - starts[k]));
        EXPECT_EQ(s->GetActualDataLength(), want);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        EXPECT_EQ(std::memcmp(p, data.data() + starts[k], static_cast<size_t>(want)), 0);
        s->Release();
    }
    IMediaSample* none = nullptr;
    DWORD_PTR user = 0;
    // With each request answered, there is nothing to wait for, and a timeout of 0 returns at
    // once.
    EXPECT_EQ(ar->WaitForNext(0, &none, &user), VFW_E_TIMEOUT);
    alloc->Decommit();
    alloc->Release();

    // The file grows while it is open: the length follows, with more to come.
    {
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more.write("tail", 4);
    }
    // The append also made the file recently modified, so the total is now above what is
    // available: more is expected to come.
    ASSERT_EQ(ar->Length(&total, &available), S_OK);
    EXPECT_EQ(available, static_cast<LONGLONG>(kSize + 4));
    EXPECT_GT(total, available);
    ar->Release();
}

// The reader's time runs on the virtual clock for the scope of this object.
struct VirtualTime {
    // Has to exist before the reader loads its file, so that the load and the later questions use
    // one clock. The tests move it with AdvanceClock, which makes the waits of several seconds
    // take no real time.
    VirtualTime() { win32::UseVirtualClock(10000000); }
    ~VirtualTime() { win32::UseRealClock(); }
};

// The reader's answer for a file as it loads it: growing (more to come than is there) while the file was
// modified within the last 5 seconds, else complete, whoever holds it open. A growing file that then stands
// still for 5 seconds is complete.
TEST_F(SystemFilters, ReaderTakesAFileAsGrowingWhileItWasModifiedRecently) {
    const std::string path = mt::ScratchPath("finished.bin");
    struct Case {
        const char* what;
        double modifiedAgo;  // seconds
        // Who has the file open while the reader loads it: nobody, a child process, or this
        // process through a stream in append mode. The expected answer follows from the
        // modification time alone.
        enum { kNobody, kIdleProcess, kThisProcess } holder;
        bool growing;
    } cases[] = {
        {"finished a minute ago", 60, Case::kNobody, false},
        {"finished a minute ago, held open read-write by an idle process", 60, Case::kIdleProcess, false},
        {"finished a minute ago, open for writing here", 60, Case::kThisProcess, false},
        {"modified 2 s ago", 2, Case::kNobody, true},
        {"modified 8 s ago, held open read-write by an idle process", 8, Case::kIdleProcess, false},
        {"stamped 2 s ahead of this clock", -2, Case::kNobody, true},
        {"stamped an hour ahead of this clock", -3600, Case::kNobody, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mt::WriteFileBytes(path, std::vector<uint8_t>(1000, 7));
        std::unique_ptr<mt::Background> holder;
        FILE* writer = nullptr;
        if (c.holder == Case::kIdleProcess) {
            // The shell opens the file for reading and writing as descriptor 3 and then turns into
            // sleep, which inherits the descriptor and never uses it. The check on the next line
            // is needed because the child opens the file in its own time.
            holder = std::make_unique<mt::Background>("exec 3<>'" + path + "' && exec sleep 600");
            ASSERT_TRUE(holder->Holds(path, 3));
        } else if (c.holder == Case::kThisProcess) {
            writer = std::fopen(path.c_str(), "ab");
            ASSERT_NE(writer, nullptr);
        }
        // Comes after the file was written and opened, because writing it set its time to now.
        mt::SetModifiedAgo(path, c.modifiedAgo);
        VirtualTime time;
        IBaseFilter* reader = Reader(path);
        IAsyncReader* ar = nullptr;
        ASSERT_EQ(Pin(reader, PINDIR_OUTPUT)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&ar)), S_OK);
        LONGLONG total = 0, available = 0;
        ASSERT_EQ(ar->Length(&total, &available), S_OK);
        EXPECT_EQ(available, 1000);
        // A growing file reports one byte more than it has, so a caller can see that the end is
        // not reached: 1001 against 1000.
        EXPECT_EQ(total, c.growing ? 1001 : 1000);
        // Nothing has touched the file for these 5 seconds, so a file that counted as growing is
        // now complete, and one that was complete stays so.
        win32::AdvanceClock(5000);
        ASSERT_EQ(ar->Length(&total, &available), S_OK);
        EXPECT_EQ(total, 1000);
        ar->Release();
        if (writer) std::fclose(writer);
        RemoveAll();
    }
}

// A recording grows while its size or modification time changes, whether or not its writer keeps it open
// between pieces, and is complete once it has stood still for 5 seconds.
TEST_F(SystemFilters, ReaderFollowsARecordingUntilItStandsStill) {
    const std::string path = mt::ScratchPath("recording.bin");
    mt::WriteFileBytes(path, std::vector<uint8_t>(10, 1));
    VirtualTime time;
    IBaseFilter* reader = Reader(path);
    IAsyncReader* ar = nullptr;
    ASSERT_EQ(Pin(reader, PINDIR_OUTPUT)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&ar)), S_OK);
    LONGLONG total = 0, available = 0;
    // Checks the size and the state together: a growing file must give a total exactly one above
    // what is there. An ASSERT inside returns from the lambda, not from the test.
    auto expect = [&](LONGLONG size, bool growing) {
        ASSERT_EQ(ar->Length(&total, &available), S_OK);
        EXPECT_EQ(available, size);
        EXPECT_EQ(total, size + (growing ? 1 : 0));
    };
    expect(10, true);
    // Each piece opens the file, appends and closes it again; the reader sees each change when it is next asked
    // (as a reader that reads on asks all the time).
    auto append = [&](size_t n) {
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more.write(std::string(n, 'x').data(), std::streamsize(n));
    };
    // Counted from the load, the file grows to 16 bytes at 4.0 s. It still counts as growing at
    // 8.9 s, which is 4.9 s after that change but past 5 s from the load, so a change starts the
    // wait anew.
    win32::AdvanceClock(4000);
    append(6);
    expect(16, true);
    win32::AdvanceClock(4900);
    expect(16, true);
    append(4);
    expect(20, true);
    // A change of the time alone (a writer that rewrites in place) is a change too, whatever the time.
    win32::AdvanceClock(4900);
    mt::SetModifiedAgo(path, 30);
    // The time was changed at 13.8 s but is first seen here, at 14.0 s. The 5 seconds run from the
    // moment it is seen: at 18.9 s the file is still growing, though 5.1 s have passed since the
    // change, and at 19.0 s it is complete.
    win32::AdvanceClock(200);
    expect(20, true);
    win32::AdvanceClock(4900);
    expect(20, true);
    win32::AdvanceClock(100);
    expect(20, false);
    // Once complete, a file that nobody touches stays complete however long it is left.
    win32::AdvanceClock(60000);
    expect(20, false);
    ar->Release();
}

// Feeds the writer's input pin as an upstream filter would: samples from an allocator, with or without times.
TEST_F(SystemFilters, FileWriterWritesEveryByteAtItsPosition) {
    constexpr size_t kSize = 50u << 20;
    constexpr LONG kBlock = 1 << 20;
    const std::vector<uint8_t> data = Pattern(kSize, 3);
    const std::string path = mt::ScratchPath("written.bin");
    IBaseFilter* writer = Add(Create<IBaseFilter>(CFileWriter::CreateInstance, IID_IBaseFilter), u"Writer");
    IFileSinkFilter* sink = nullptr;
    writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
    // The name is set before Pause, because the sink opens its file when it starts from the
    // stopped state.
    ASSERT_EQ(sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
    sink->Release();
    IMemInputPin* input = nullptr;
    Pin(writer, PINDIR_INPUT)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    IMemAllocator* alloc = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
    // The buffer size has to be agreed before Commit. Each sample is sent and released before the
    // next is taken, so two buffers are enough.
    ALLOCATOR_PROPERTIES props{2, kBlock, 1, 0}, actual{};
    alloc->SetProperties(&props, &actual);
    alloc->Commit();
    // The writer is started alone, without running the graph. Pausing is enough for it to accept
    // samples on its input.
    ASSERT_EQ(writer->Pause(), S_OK);

    auto send = [&](size_t offset, bool positional) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, data.data() + offset, kBlock);
        s->SetActualDataLength(kBlock);
        if (positional) {
            // Here a time is the plain byte offset and is not multiplied by UNITS, unlike the
            // requests to the reader. Block 1 has the times 1048576 and 2097152.
            REFERENCE_TIME a = static_cast<REFERENCE_TIME>(offset), b = a + kBlock;
            s->SetTime(&a, &b);
        }
        EXPECT_EQ(input->Receive(s), S_OK);
        s->Release();
    };
    // The first half in order, without times; the second half by position, last block first; then the
    // first block again by position, as a multiplexer rewrites its header at the end.
    const size_t blocks = kSize / kBlock;
    for (size_t i = 0; i < blocks / 2; ++i) send(i * kBlock, false);
    // The test compares i before lowering it, so with 50 blocks the body sees 49 down to 25. Those
    // places lie beyond the end of the file at that moment, so the writer has to honour positions
    // and not simply append.
    for (size_t i = blocks; i-- > blocks / 2;) send(i * kBlock, true);
    send(0, true);
    // The file is read after Stop, when the writer has closed it.
    ASSERT_EQ(writer->Stop(), S_OK);
    EXPECT_TRUE(mt::ReadFileBytes(path) == data);

    // A full device: the failure is reported, never a short file passed off as success.
    IFileSinkFilter* sink2 = nullptr;
    writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink2));
    // On Linux this device can be opened, but a write to it fails for lack of space, so the
    // failure comes with the first sample and not at the start.
    ASSERT_EQ(sink2->SetFileName(u"/dev/full", nullptr), S_OK);
    sink2->Release();
    ASSERT_EQ(writer->Pause(), S_OK);
    IMediaSample* s = nullptr;
    alloc->GetBuffer(&s, nullptr, nullptr, 0);
    s->SetActualDataLength(kBlock);
    EXPECT_TRUE(FAILED(input->Receive(s)));
    s->Release();
    writer->Stop();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The timeout is 0, so the event must have been queued by the failed sample. The first run was
    // stopped without an end of the stream and so left no event in front of it.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(p1), STG_E_MEDIUMFULL);
    alloc->Decommit();
    alloc->Release();
    input->Release();
}

// A sink whose work on a sample fails, by its result or by a failed allocation, says so once (EC_ERRORABORT with the
// failure) and refuses what follows: upstream sees only the result, and nothing else would end the run.
TEST_F(SystemFilters, ASinkWhoseWorkFailsAbortsTheRunOnce) {
    // Fails on each sample in one of two ways: by throwing, as a failed allocation inside Consume
    // would, or by returning an error. The caller of Consume has to bring both to the same
    // outcome.
    class Failing final : public CSinkFilter {
    public:
        explicit Failing(bool throws) : CSinkFilter("Failing", nullptr, CLSID_Capture, u"In"), m_throws(throws) {}
        HRESULT Consume(IMediaSample*) override {
            if (m_throws) throw std::bad_alloc();
            return E_FAIL;
        }

    private:
        bool m_throws;
    };
    for (const bool throws : {true, false}) {
        SCOPED_TRACE(throws ? "bad_alloc" : "E_FAIL");
        // A bad_alloc must not leave Receive as an exception; it is expected back as
        // E_OUTOFMEMORY. A returned error is passed on as it is.
        const HRESULT failure = throws ? E_OUTOFMEMORY : E_FAIL;
        auto* sink = new Failing(throws);
        sink->AddRef();
        IBaseFilter* filter = Add(sink, throws ? u"Throwing" : u"Failing");
        IMemInputPin* input = nullptr;
        Pin(filter, PINDIR_INPUT)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
        IMemAllocator* alloc = nullptr;
        ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
        ALLOCATOR_PROPERTIES props{2, 1024, 1, 0}, actual{};
        alloc->SetProperties(&props, &actual);
        alloc->Commit();
        ASSERT_EQ(filter->Pause(), S_OK);
        // The first sample gets the failure itself. The second may be refused with any error, but
        // it must be refused and must not cause a second event.
        for (int i = 0; i < 2; ++i) {
            IMediaSample* s = nullptr;
            ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
            s->SetActualDataLength(1024);
            const HRESULT hr = input->Receive(s);
            s->Release();
            if (i == 0) EXPECT_EQ(hr, failure);
            else EXPECT_TRUE(FAILED(hr)) << "what follows a failure is refused";
        }
        filter->Stop();
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
        EXPECT_EQ(code, EC_ERRORABORT);
        EXPECT_EQ(static_cast<HRESULT>(p1), failure);
        events->FreeEventParams(code, p1, p2);
        // The queue is asked again without waiting: a second abort, sent for the refused sample,
        // would show up here.
        EXPECT_NE(events->GetEvent(&code, &p1, &p2, 0), S_OK) << "said once";
        alloc->Decommit();
        alloc->Release();
        input->Release();
    }
}

// A splitter's streaming thread that cannot list its pins at the end of its run (no memory for the list) ends the
// run with that error, and no exception leaves the thread.
TEST_F(SystemFilters, ASplitterThatCannotListItsPinsAbortsTheRun) {
    // Its remaining steps all succeed, so the one failure of the run comes from Outputs, where the
    // base class asks for the pins.
    class Unlisted final : public CPullSplitter {
    public:
        Unlisted() : CPullSplitter("Unlisted", nullptr, CLSID_Capture) {}
        // The streaming thread calls the overrides of this class, so it has to end before this
        // part of the object is destroyed. Stopping it in the base class's destructor would be too
        // late.
        ~Unlisted() override { StopThread(); }
        int GetPinCount() override { return 0; }
        CBasePin* GetPin(int) override { return nullptr; }

    protected:
        std::vector<CSplitterOutputPin*> Outputs() override { throw std::bad_alloc(); }
        HRESULT OpenInput(IAsyncReader*) override { return S_OK; }
        void CloseInput() override {}
        HRESULT PrepareRun() override { return S_OK; }
        HRESULT RunStream() override { return S_OK; }
        HRESULT Duration(CSplitterOutputPin*, LONGLONG*) override { return E_NOTIMPL; }
    };
    auto* splitter = new Unlisted();
    splitter->AddRef();
    Add(splitter, u"Unlisted");
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The event comes from another thread, so the test waits for it, but for 10 seconds at most: a
    // missing event fails the test instead of hanging it.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 10000), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(p1), E_OUTOFMEMORY);
    events->FreeEventParams(code, p1, p2);
}

// A splitter's stream whose end downstream fails (a filter out of memory for its last work, which need not say so
// itself) ends the run with that error; the graph would otherwise wait for the end for ever.
// A splitter whose open of its input fails for want of memory refuses the connection with E_OUTOFMEMORY and keeps no
// reference on the reader (one kept the reader, and with it the file, for ever).
TEST_F(SystemFilters, ASplitterThatCannotOpenItsInputKeepsNoReader) {
    class Unopenable final : public CPullSplitter {
    public:
        // The input pin is a member that gets this filter and its lock as plain pointers. It
        // accepts the WAVE subtype, so a connection to the reader gets as far as OpenInput, which
        // then throws.
        Unopenable()
            : CPullSplitter("Unopenable", nullptr, CLSID_Capture),
              m_input("Unopenable input", this, &m_lock, u"In", {&MEDIASUBTYPE_WAVE, &GUID_NULL}) {}
        ~Unopenable() override { StopThread(); }
        int GetPinCount() override { return 1; }
        CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }

    protected:
        std::vector<CSplitterOutputPin*> Outputs() override { return {}; }
        HRESULT OpenInput(IAsyncReader*) override { throw std::bad_alloc(); }
        void CloseInput() override {}
        HRESULT PrepareRun() override { return S_FALSE; }
        HRESULT RunStream() override { return S_OK; }
        HRESULT Duration(CSplitterOutputPin*, LONGLONG*) override { return E_NOTIMPL; }

    private:
        CSplitterInputPin m_input;
    };
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string wav = mt::ScratchPath("unopened.wav");
    mt::MakeMedia(wav, "-f lavfi -i sine=frequency=440:sample_rate=32000 -t 0.2 -ac 1 -c:a pcm_s16le");
    IBaseFilter* reader = Reader(wav);
    auto* splitter = new Unopenable();
    splitter->AddRef();
    Add(splitter, u"Unopenable");
    // Release returns the count that is left, so a pair of AddRef and Release reads the count
    // without changing it. The same pair after the failed connection must give the same number.
    reader->AddRef();
    const ULONG refs = reader->Release();
    EXPECT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr), E_OUTOFMEMORY);
    reader->AddRef();
    EXPECT_EQ(reader->Release(), refs) << "a reference on the reader was kept";
}

TEST_F(SystemFilters, ASplitterWhoseEndFailsDownstreamAbortsTheRun) {
    // Accepts any type and refuses nothing but the end of the stream, without sending an event of
    // its own. The error can therefore reach the graph only if the splitter upstream looks at the
    // result of EndOfStream.
    class EndRefuser final : public CBaseFilter {
        class In final : public CBaseInputPin {
        public:
            In(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin("In", f, lock, phr, u"In") {}
            HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
            STDMETHODIMP EndOfStream() override { return E_OUTOFMEMORY; }
        };

    public:
        EndRefuser() : CBaseFilter("End refuser", nullptr, &m_lock, CLSID_Capture), m_in(this, &m_lock, &m_hr) {}
        int GetPinCount() override { return 1; }
        CBasePin* GetPin(int n) override { return n == 0 ? &m_in : nullptr; }

    private:
        // Members are built in the order of their declaration. The lock and the result come before
        // the pin, because the pin's constructor is given pointers to both.
        CCritSec m_lock;
        HRESULT m_hr = S_OK;
        In m_in;
    };
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string wav = mt::ScratchPath("end-refused.wav");
    mt::MakeMedia(wav, "-f lavfi -i sine=frequency=440:sample_rate=32000 -t 0.5 -ac 1 -c:a pcm_s16le");
    IBaseFilter* reader = Reader(wav);
    IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
    auto* refuser = new EndRefuser();
    refuser->AddRef();
    Add(refuser, u"Refuser");
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(refuser, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The first event must be the abort: an EC_COMPLETE here would mean that the refused end was
    // taken for a good one.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 10000), S_OK) << "the run did not end";
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(p1), E_OUTOFMEMORY);
    events->FreeEventParams(code, p1, p2);
}

// The sink knows nothing about the length of the stream, so the duration asked of the graph has to
// travel from the renderer up to the parser, which knows it from the file.
TEST_F(SystemFilters, NullRendererCompletesAndAnswersDurationFromUpstream) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string wav = mt::ScratchPath("two-seconds.wav");
    mt::MakeMedia(wav, "-f lavfi -i sine=frequency=440:sample_rate=32000 -t 2 -ac 1 -c:a pcm_s16le");
    IBaseFilter* reader = Reader(wav);
    IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
    IBaseFilter* renderer = Add(Create<IBaseFilter>(CNullRenderer::CreateInstance, IID_IBaseFilter), u"Null");
    ASSERT_EQ(graph->Connect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT)), S_OK);
    // The renderer was added before this call, so Render is expected to use it and not to bring in
    // another one.
    ASSERT_EQ(graph->Render(Pin(parser, PINDIR_OUTPUT)), S_OK) << "rendered through the renderer in the graph";
    IMediaSeeking* seeking = nullptr;
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 2 * UNITS);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitEvent(), EC_COMPLETE);
    LONGLONG position = 0;
    // Asked after the end event and before a stop: the position must stand exactly at the end of
    // the two seconds.
    ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 2 * UNITS);
    seeking->Release();
    (void)renderer;
}

// Intelligent connection brings PCM of any width and channel count to 16-bit stereo through the converter.
TEST_F(SystemFilters, AcmWrapperWidensToSixteenBitStereoLikeSox) {
    // The expected bytes come from sox, which converts the same file to signed 16-bit stereo, so
    // both the widening of the samples and the doubling of a mono channel are compared byte for
    // byte.
    ASSERT_TRUE(mt::RequireTools({"sox", "ffmpeg"}));
    const struct {
        const char* name;
        const char* ffmpegArgs;
    } cases[] = {
        {"acm_u8_mono.wav", "-f lavfi -i sine=frequency=300:sample_rate=8000 -t 0.7 -ac 1 -c:a pcm_u8"},
        {"acm_s16_mono.wav", "-f lavfi -i sine=frequency=500:sample_rate=22050 -t 0.9 -ac 1 -c:a pcm_s16le"},
        {"acm_u8_stereo.wav", "-f lavfi -i sine=frequency=700:sample_rate=11025 -t 0.5 -ac 2 -c:a pcm_u8"},
    };
    for (const auto& c : cases) {
        const std::string wav = mt::ScratchPath(c.name);
        mt::MakeMedia(wav, c.ffmpegArgs);
        const std::string raw = wav + ".s16.raw";
        ASSERT_EQ(mt::Run("sox '" + wav + "' -t raw -e signed-integer -b 16 -c 2 '" + raw + "'").exitCode, 0);
        const std::vector<uint8_t> expected = mt::ReadFileBytes(raw);
        ASSERT_FALSE(expected.empty());

        IBaseFilter* reader = Reader(wav);
        IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
        IBaseFilter* wrapper = Add(Create<IBaseFilter>(CAcmWrapper::CreateInstance, IID_IBaseFilter), u"Wrapper");
        auto* capture = new Capture();
        capture->AddRef();
        Add(capture, u"Capture");
        ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(wrapper, PINDIR_INPUT), nullptr), S_OK) << c.name;
        ASSERT_EQ(graph->ConnectDirect(Pin(wrapper, PINDIR_OUTPUT), Pin(capture, PINDIR_INPUT), nullptr), S_OK);
        // The type is read at the end of the chain, after the wrapper, so it shows what was
        // converted to and not what the file holds.
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(capture->Type().pbFormat);
        EXPECT_EQ(wfx->nChannels, 2);
        EXPECT_EQ(wfx->wBitsPerSample, 16);
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(WaitEvent(), EC_COMPLETE);
        control->Stop();
        EXPECT_TRUE(capture->bytes == expected) << c.name << ": " << capture->bytes.size() << " vs " << expected.size();
        // The output has 4 bytes a frame and keeps the input's rate. For the first case 0.7 s at
        // 8000 Hz are 5600 frames, so 22400 bytes and a last stop time of 0.7 * UNITS.
        EXPECT_EQ(capture->lastStop, static_cast<REFERENCE_TIME>(expected.size() / 4) * UNITS / wfx->nSamplesPerSec);
        for (IBaseFilter* f : {reader, parser, wrapper, static_cast<IBaseFilter*>(capture)}) graph->RemoveFilter(f);
    }
    // 16-bit stereo needs no conversion: the converter stays out of the way.
    CMediaType stereo;
    stereo.SetType(&MEDIATYPE_Audio);
    stereo.SetSubtype(&MEDIASUBTYPE_PCM);
    stereo.SetFormatType(&FORMAT_WaveFormatEx);
    // The fields after the tag are channels, rate, bytes per second, bytes per frame, bits and
    // extra size. They must agree with each other: 2 channels of 16 bits make 4 bytes, and 44100 *
    // 4 = 176400.
    WAVEFORMATEX s16{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    stereo.SetFormat(reinterpret_cast<const BYTE*>(&s16), sizeof s16);
    HRESULT hr = S_OK;
    CUnknown* obj = CAcmWrapper::CreateInstance(nullptr, &hr);
    // The factory's object has no reference yet. This one keeps it alive for the check, and the
    // matching release frees it; no graph is involved.
    obj->NonDelegatingAddRef();
    EXPECT_EQ(static_cast<CAcmWrapper*>(obj)->CheckInputType(&stereo), VFW_E_TYPE_NOT_ACCEPTED);
    obj->NonDelegatingRelease();
}

}  // namespace
