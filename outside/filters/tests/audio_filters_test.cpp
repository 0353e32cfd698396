// The maker's audio filters in graphs fed by the platform's reader and parsers, checked against ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "outside/filters/mp3enc.h"
#include "outside/filters/mpadec.h"
#include "outside/filters/writers.h"
#include "platform/com/objbase.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/fmapper.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/dshow/filters/media/avisource.h"
#include "platform/dshow/filters/media/mpeg1split.h"
#include "platform/dshow/filters/sinks.h"
#include "platform/dshow/filters/wavparse.h"
#include "outside/filters/tests/graph_fixture.h"
#include "platform/dshow/filters/tests/filter_test_util.h"
#include "testing/dvavi.h"
#include "testing/media.h"

namespace mt = mivo::testing;

namespace {

using filter_test::Wide;

using mivo::testing::BinPath;

using filter_test::Capture;
using filter_test::Create;
using filter_test::Names;

// The loops below end each pass with RemoveAll, so that the next case builds its filters in an
// emptied graph.
class AudioFilters : public filter_test::GraphFixture {};

// Copies the bytes into native 16-bit samples instead of casting the pointer, so alignment does
// not matter. An odd last byte is dropped: 5 bytes give 2 samples. The empty check keeps memcpy
// from being handed a null pointer.
std::vector<int16_t> AsS16(const std::vector<uint8_t>& b) {
    std::vector<int16_t> v(b.size() / 2);
    if (!v.empty()) memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

// Any channel count but 2 is taken as mono and each sample is written twice, so {5, 9} becomes {5,
// 5, 9, 9}. Input with more than two channels would come out wrong, not mixed down.
std::vector<int16_t> Stereo(const std::vector<int16_t>& v, int channels) {
    if (channels == 2) return v;
    std::vector<int16_t> out;
    for (int16_t x : v) out.insert(out.end(), {x, x});
    return out;
}

// The data chunk of a RIFF WAVE file, cut to whole blocks of its format.
std::vector<uint8_t> WavePayloadInWholeBlocks(const std::vector<uint8_t>& file) {
    // Reads a little-endian value. The top byte is made unsigned before its shift, because
    // shifting a byte of 0x80 or more by 24 would run into the sign of an int. It checks no bounds
    // itself: the loop condition guarantees the 8 bytes of a chunk header.
    auto u32 = [&](size_t at) { return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24; };
    uint32_t blockAlign = 1;
    // The walk starts behind the 12 bytes of "RIFF", its size and "WAVE", and stops when fewer
    // than 8 bytes are left for another chunk header.
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = u32(at + 4);
        // The block size is the 16-bit value 12 bytes into the format, thus 20 bytes from the
        // chunk's start, which is why 22 bytes must be there. It has to be met before the data
        // chunk; until then the block size is 1 and nothing would be cut.
        if (!memcmp(&file[at], "fmt ", 4) && at + 22 <= file.size()) blockAlign = file[at + 20] | file[at + 21] << 8;
        if (!memcmp(&file[at], "data", 4)) {
            // A data chunk may state more bytes than the file holds, so the length is limited to
            // what follows the header. The remainder of a block is then cut off: 1003 bytes in
            // blocks of 4 give 1000.
            const size_t n = std::min<size_t>(size, file.size() - at - 8);
            return std::vector<uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + n - n % blockAlign);
        }
        // Chunks of odd size are followed by a pad byte that their size does not count: a chunk of
        // 5 bytes moves the walk on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    // The function returns a value, so an ASSERT cannot be used here. The failure is recorded and
    // the empty result lets the caller run on.
    ADD_FAILURE() << "no data chunk";
    return {};
}

// Runs Layer II and Layer III sound, stereo and mono, at four sample rates through reader, WAVE
// parser and decoder, then compares every sample with ffmpeg's decode of the same bytes. One step
// of difference is allowed for the rounding of two separate decoders.
TEST_F(AudioFilters, DecoderGivesStereoPcmWithinOneStepOfFfmpeg) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    // One generated input: the ffmpeg arguments that make it, and the rate and channel count they
    // ask for. The rate is expected again at the decoder's output; the channel count only tells
    // how to widen the oracle.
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
    // File names differ from case to case, so the payload and raw files derived from them do not
    // overwrite each other.
    for (const Case& c : cases) {
        const std::string path = mt::ScratchPath(c.file);
        mt::MakeMedia(path, c.args);
        // The WAVE parser hands on whole blocks of the data chunk: the oracle decodes exactly those bytes.
        const std::string payload = path + ".mpa";
        // The bare MPEG frames go to a file of their own, so that ffmpeg sees no WAVE header and
        // no partial block at the end, which the filter graph would not deliver either.
        mt::WriteFileBytes(payload, WavePayloadInWholeBlocks(mt::ReadFileBytes(path)));
        const std::string raw = path + ".s16";
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -f mp3 -i '" + payload + "' -f s16le '" + raw + "'").exitCode, 0);
        // Mono is widened by copying, not by a mix law: the oracle is the mono decode, doubled.
        const std::vector<int16_t> expected = Stereo(AsS16(mt::ReadFileBytes(raw)), c.channels);
        // Without this, a failed oracle and a silent decoder would both give zero samples and the
        // comparison below would pass.
        ASSERT_FALSE(expected.empty());

        IBaseFilter* reader = Reader(path);
        IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
        IBaseFilter* decoder =
            Add(Create<IBaseFilter>(CMpegAudioDecoder::CreateInstance, IID_IBaseFilter), u"OXEL MPEG Audio Decoder");
        // The sink gathers what the decoder sends. The test holds a reference and keeps the raw
        // pointer, because it reads the gathered bytes and the last stop time after the run.
        auto* capture = new Capture();
        capture->AddRef();
        Add(capture, u"Capture");
        ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(decoder, PINDIR_INPUT), nullptr), S_OK)
            << c.file;
        ASSERT_EQ(graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(capture, PINDIR_INPUT), nullptr), S_OK);
        // The output type is settled by the connection, so it can be checked before any sound
        // flows. It must be stereo even for the mono inputs.
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(capture->Type().pbFormat);
        EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx->nChannels, 2);
        EXPECT_EQ(wfx->wBitsPerSample, 16);
        EXPECT_EQ(wfx->nSamplesPerSec, c.rate) << c.file;
        // Run only starts the graph. WaitEvent then has to see the end of the stream before the
        // sink's bytes are complete, and the stop comes before they are read.
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(WaitEvent(), EC_COMPLETE) << c.file;
        control->Stop();
        const std::vector<int16_t> got = AsS16(capture->bytes);
        // This has to be an ASSERT: the loop below indexes both vectors by the length of the
        // first.
        ASSERT_EQ(got.size(), expected.size()) << c.file;
        int worst = 0;
        // Both samples are promoted to int before the subtraction, so even 32767 against -32768
        // gives 65535 without overflow.
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
        EXPECT_LE(worst, 1) << c.file;
        // The size counts both channels, so half of it is the number of stereo samples; 44100 of
        // them at 44100 Hz end at 10,000,000. The decoder base derives its stop from the running
        // total with the same truncating division, so the match is exact and no rounding builds up
        // over buffers.
        EXPECT_EQ(capture->lastStop, static_cast<REFERENCE_TIME>(got.size() / 2) * UNITS / c.rate) << c.file;
        RemoveAll();
    }
}

// The decoder must turn down plain PCM when the pins connect, rather than accept it and fail
// during the run.
TEST_F(AudioFilters, DecoderRefusesPcm) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string path = mt::ScratchPath("pcm.wav");
    mt::MakeMedia(path, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.2 -c:a pcm_s16le");
    IBaseFilter* reader = Reader(path);
    IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
    IBaseFilter* decoder = Add(Create<IBaseFilter>(CMpegAudioDecoder::CreateInstance, IID_IBaseFilter), u"Decoder");
    // This connection has to succeed, so that the failure expected next can only come from joining
    // the parser to the decoder.
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK);
    EXPECT_TRUE(FAILED(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(decoder, PINDIR_INPUT), nullptr)));
    RemoveAll();
}

// Position as the converter polls it: the writer's own IMediaSeeking, in media time.
LONGLONG WriterPosition(IBaseFilter* writer) {
    // Failures are recorded with EXPECT and a return of -1, because ASSERT cannot leave a function
    // that returns a value. No real position is negative, so the caller's comparison fails as
    // well.
    IMediaSeeking* s = nullptr;
    EXPECT_EQ(writer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)), S_OK);
    if (!s) return -1;
    // The unit is chosen before the position is asked for: the callers compare it with counts of
    // 100 ns units.
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    LONGLONG pos = -1;
    EXPECT_EQ(s->GetCurrentPosition(&pos), S_OK);
    s->Release();
    return pos;
}

// An ASSERT here leaves only this helper, not the test that called it; the caller goes on with a
// writer whose output was not set, and the recorded failure still fails the test.
void SetOutput(IBaseFilter* writer, const std::string& path) {
    IFileSinkFilter* sink = nullptr;
    ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
    EXPECT_EQ(sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
    sink->Release();
}

// The converter's FileWriter as a multiplexer feeds it: packs appended one after another, among them now and then
// a piece too large to gather (a multiplexer's whole output sample), one pack rewritten in place while it may not be
// on disk yet. At the stream's end every byte is in the file when EC_COMPLETE comes, before any stop; a device that
// is full fails the end with EC_ERRORABORT (STG_E_MEDIUMFULL), never EC_COMPLETE.
TEST_F(AudioFilters, StreamWriterHasEveryByteOnDiskWhenTheStreamEnds) {
    // The large piece is more than 34 packs long, and the allocator below must have buffers of
    // that size.
    constexpr LONG kPack = 2048, kLarge = 70000;
    constexpr size_t kPacks = 700;  // 1.4 MB of packs: more than is gathered at a time
    std::vector<LONG> sizes;
    for (size_t i = 0; i < kPacks; ++i) {
        sizes.push_back(kPack);
        if (i % 150 == 75) sizes.push_back(kLarge);  // between packs, the first while some are gathered
    }
    // The 700 packs take 1,433,600 bytes, and the large pieces behind packs 75, 225, 375, 525 and
    // 675 take 350,000, together 1,783,600.
    size_t total = 0;
    for (LONG n : sizes) total += static_cast<size_t>(n);
    std::vector<uint8_t> data(total);
    // The first term alone repeats every 256 bytes and would make the packs look alike. The second
    // shifts the pattern every 4099 bytes, so that data written far from its place shows up in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4099);
    const std::string path = mt::ScratchPath("packs.mpg");
    IBaseFilter* writer = Add(Create<IBaseFilter>(COxelFileWriter::CreateInstance, IID_IBaseFilter), u"FileWriter");
    SetOutput(writer, path);
    IMemInputPin* input = nullptr;
    Pin(writer, PINDIR_INPUT)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    IPin* pin = Pin(writer, PINDIR_INPUT);
    IMemAllocator* alloc = nullptr;
    // The pin is fed by hand, without a connection that would settle an allocator, so the test
    // makes its own. Sizes must be set before Commit, and GetBuffer works only after it.
    ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
    ALLOCATOR_PROPERTIES props{2, kLarge, 1, 0}, actual{};
    alloc->SetProperties(&props, &actual);
    alloc->Commit();
    // Sends one piece as an upstream filter would. A `rewriteAt` of 0 or more goes along as the
    // sample's media time, which names the bytes of the file to overwrite; -1 leaves the media
    // time unset, and the piece is appended.
    const auto send = [&](const uint8_t* bytes, LONG length, LONGLONG rewriteAt) {
        IMediaSample* s = nullptr;
        EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, bytes, static_cast<size_t>(length));
        s->SetActualDataLength(length);
        if (rewriteAt >= 0) {
            // The end is exclusive: a pack rewritten at 4096 covers 4096 to 6144. Both values are
            // locals because SetMediaTime takes pointers.
            LONGLONG end = rewriteAt + length;
            s->SetMediaTime(&rewriteAt, &end);
        }
        const HRESULT hr = input->Receive(s);
        // The sample goes back before the next one is fetched. The allocator has two buffers, and
        // GetBuffer would wait if neither were free.
        s->Release();
        return hr;
    };
    // Polls with a timeout of 0, so an event counts only if it is already queued when EndOfStream
    // returns. No event gives code 0. For EC_ERRORABORT the first parameter carries the HRESULT.
    const auto nextEvent = [&] {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, 0) != S_OK) return std::pair<LONG, HRESULT>{0, S_OK};
        return std::pair<LONG, HRESULT>{code, static_cast<HRESULT>(p1)};
    };

    // Only the writer leaves the stopped state. Nothing else in the graph takes part, since the
    // test calls its input pin directly.
    ASSERT_EQ(writer->Pause(), S_OK);
    size_t at = 0;
    for (LONG n : sizes) {
        ASSERT_EQ(send(&data[at], n, -1), S_OK) << at;
        at += static_cast<size_t>(n);
    }
    // The last pack but one again, changed, as a multiplexer rewrites one: its first bytes are still gathered.
    std::vector<uint8_t> changed(kPack, 0xA5);
    // The last two pieces are both packs, as the last large one comes after pack 675. The rewrite
    // therefore starts at 1,783,600 - 4096 = 1,779,504, a pack boundary, with one more pack behind
    // it.
    const LONGLONG rewriteAt = static_cast<LONGLONG>(total - 2 * kPack);
    ASSERT_EQ(send(changed.data(), kPack, rewriteAt), S_OK);
    // The expected bytes get the same change, so both comparisons below also prove that the
    // rewrite landed in place and did not lengthen the file.
    std::copy(changed.begin(), changed.end(), data.begin() + rewriteAt);
    EXPECT_EQ(pin->EndOfStream(), S_OK);
    EXPECT_EQ(nextEvent().first, EC_COMPLETE);
    EXPECT_TRUE(mt::ReadFileBytes(path) == data) << "the file as the stream ends, before the stop";
    // The second comparison shows that stopping neither cuts the finished file nor writes the
    // gathered bytes again.
    ASSERT_EQ(writer->Stop(), S_OK);
    EXPECT_TRUE(mt::ReadFileBytes(path) == data);

    // On Linux each write to this device fails for lack of space, which gives a full disk without
    // filling one.
    SetOutput(writer, "/dev/full");
    ASSERT_EQ(writer->Pause(), S_OK);
    // The results of the sends are ignored on purpose. These 8192 bytes may still be gathered in
    // memory, so the error need not show before the end of the stream.
    for (size_t i = 0; i < 4; ++i) send(&data[i * kPack], kPack, -1);
    EXPECT_TRUE(FAILED(pin->EndOfStream()));
    const auto ended = nextEvent();
    EXPECT_EQ(ended.first, EC_ERRORABORT);
    EXPECT_EQ(ended.second, STG_E_MEDIUMFULL);
    // The queue must be empty after the error, since a late EC_COMPLETE would make a converter
    // take the broken file for a finished one.
    EXPECT_EQ(nextEvent().first, 0) << "no EC_COMPLETE after the failure";
    writer->Stop();
    // The allocator is decommitted before the last reference goes, after the writer has stopped
    // and has no more use for samples.
    alloc->Decommit();
    alloc->Release();
    input->Release();
}

// Copies WAVE files of three sample formats through parser and writer, then has sox compare the
// sound and the header's claims. It covers 16-bit, unsigned 8-bit with an odd length, and 24-bit
// with six channels.
TEST_F(AudioFilters, WavWriterKeepsExactlyTheInputSamples) {
    ASSERT_TRUE(mt::RequireTools({"sox", "ffprobe"}));
    // One input and the encoding sox must name for the output. WAVE keeps 8-bit sound unsigned and
    // wider integer sound signed, so the expected text differs between the cases.
    struct Case {
        const char* file;
        const char* args;
        const char* soxEncoding;
    } cases[] = {
        {"w_s16_stereo.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.2 -ac 2 -c:a pcm_s16le",
         "Signed Integer PCM"},
        // Odd data length: the chunk needs its pad byte.
        {"w_u8_mono.wav", "-f lavfi -i sine=frequency=300:sample_rate=8000 -t 0.5001 -ac 1 -c:a pcm_u8",
         "Unsigned Integer PCM"},
        {"w_s24_6ch.wav", "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.3 -ac 6 -c:a pcm_s24le",
         "Signed Integer PCM"},
    };
    for (const Case& c : cases) {
        const std::string in = mt::ScratchPath(c.file);
        mt::MakeMedia(in, c.args);
        const std::string out = in + ".out.wav";
        IBaseFilter* reader = Reader(in);
        IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
        IBaseFilter* writer = Add(Create<IBaseFilter>(CWavFileWriter::CreateInstance, IID_IBaseFilter), u"FileWriter");
        SetOutput(writer, out);
        ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(writer, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(WaitEvent(), EC_COMPLETE) << c.file;
        const std::string soxInfo = mt::Run("sox --i '" + in + "'").output;
        // soxi counts samples per channel, so the channel count plays no part in the position or
        // in the comparison of lengths below. Rate and count are taken from the input, not from
        // the writer's own file.
        const LONGLONG samples = std::stoll(mt::Run("soxi -s '" + in + "'").output);
        const LONGLONG rate = std::stoll(mt::Run("soxi -r '" + in + "'").output);
        // The position is the length written: 52,920 samples at 44100 Hz give 12,000,000 units, or
        // 1.2 s. It is read here because the filters are removed on the next line.
        EXPECT_EQ(WriterPosition(writer), samples * UNITS / rate) << c.file;
        // The filters go before any tool opens the output, so the checks see the file as the
        // writer leaves it for good.
        RemoveAll();

        const auto info = mt::Run("sox --i '" + out + "'");
        ASSERT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find(c.soxEncoding), std::string::npos) << info.output;
        EXPECT_EQ(mt::Run("ffprobe -v error '" + out + "'").output, "") << c.file;
        EXPECT_EQ(std::stoll(mt::Run("soxi -s '" + out + "'").output), samples) << c.file;
        // Both files are turned into headerless samples. The comparison then depends on the sound
        // alone, and the two headers may be laid out differently.
        ASSERT_EQ(mt::Run("sox '" + in + "' -t raw '" + in + ".raw'").exitCode, 0);
        ASSERT_EQ(mt::Run("sox '" + out + "' -t raw '" + out + ".raw'").exitCode, 0);
        EXPECT_TRUE(mt::ReadFileBytes(in + ".raw") == mt::ReadFileBytes(out + ".raw")) << c.file;
        EXPECT_EQ(mt::ReadFileBytes(out).size() % 2, 0u) << "RIFF chunks are padded to even sizes";
    }
}

// Encodes 2.5 s of stereo sound at 128 kbit/s and checks the file from outside: its length after
// trimming, its information frame and the size of each packet.
TEST_F(AudioFilters, Mp3CompressorMakesConstantRateMp3OfTheInputLength) {
    ASSERT_TRUE(mt::RequireTools({"ffprobe"}));
    const std::string in = mt::ScratchPath("enc_in.wav");
    mt::MakeMedia(in, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2.5 -ac 2 -c:a pcm_s16le");
    const std::string out = mt::ScratchPath("enc_out.mp3");
    IBaseFilter* reader = Reader(in);
    IBaseFilter* parser = Add(Create<IBaseFilter>(CWavParser::CreateInstance, IID_IBaseFilter), u"Parser");
    IBaseFilter* encoder = Add(Create<IBaseFilter>(CMp3Encoder::CreateInstance, IID_IBaseFilter), u"MP3 Compressor");
    IBaseFilter* writer = Add(Create<IBaseFilter>(COxelFileWriter::CreateInstance, IID_IBaseFilter), u"FileWriter");
    SetOutput(writer, out);
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(parser, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(parser, PINDIR_OUTPUT), Pin(encoder, PINDIR_INPUT), nullptr), S_OK);
    IMp3EncoderSettings* settings = nullptr;
    ASSERT_EQ(encoder->QueryInterface(IID_IMp3EncoderSettings, reinterpret_cast<void**>(&settings)), S_OK);
    // The rate is set after the input is connected and before the output is, so the output
    // connection is made with the rate already chosen.
    EXPECT_EQ(settings->SetValue(kMp3BitRate, 128000), S_OK);
    settings->Release();
    ASSERT_EQ(graph->ConnectDirect(Pin(encoder, PINDIR_OUTPUT), Pin(writer, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitEvent(), EC_COMPLETE);
    // The writer reports the input's length, 25,000,000 units for 2.5 s, and not the longer time
    // that the padded whole frames would take.
    EXPECT_EQ(WriterPosition(writer), 2500 * (UNITS / 1000));
    RemoveAll();

    // Error messages are sent into the captured output, so a decode that recovers from damage and
    // exits with 0 still fails on the text it printed.
    const auto decode = mt::Run("ffmpeg -v error -i '" + out + "' -f null - 2>&1");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "") << "the stream decodes without errors";
    const auto probe =
        mt::Run("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels,bit_rate "
                "-show_entries format=duration -of default=nw=1 '" + out + "'");
    EXPECT_NE(probe.output.find("codec_name=mp3"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("sample_rate=44100"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("bit_rate=128000"), std::string::npos) << probe.output;
    const size_t at = probe.output.find("duration=");
    // The position is used below to cut out the number; with the text missing, the addition of 9
    // would start at a meaningless place.
    ASSERT_NE(at, std::string::npos) << probe.output;
    // The information frame names the encoder's delay and padding, which readers trim: a decode gives exactly
    // the input's samples. ffprobe counts whole frames (97 here) and shows the delay it trims as the start
    // time; from that start the stream lasts the input's duration within one frame.
    const auto start = mt::Run("ffprobe -v error -show_entries stream=start_time -of default=nw=1:nk=1 '" + out + "'");
    // 1105 samples at 44100 Hz are about 0.025057 s. The narrow tolerance of 0.00001 s is less
    // than half a sample, so a delay that is off by one sample fails.
    EXPECT_NEAR(std::stod(start.output), 1105.0 / 44100, 1e-5) << start.output;
    // The 97 frames hold 111,744 samples, or 2.5339 s. Less the start time that leaves 2.5088 s,
    // which is 0.0088 s from the input's length and within the 0.0261 s of one frame.
    EXPECT_NEAR(std::stod(probe.output.substr(at + 9)) - std::stod(start.output), 2.5, 1152.0 / 44100)
        << probe.output;
    const auto samples = mt::Run("ffmpeg -v error -i '" + out + "' -f s16le - | wc -c");
    // 2.5 s at 44100 Hz are 110,250 stereo samples of 4 bytes, 441,000 bytes in all. Unlike the
    // durations above this allows no tolerance.
    EXPECT_EQ(std::stoll(samples.output), 110250LL * 4) << samples.output;
    const auto tag = mt::ReadFileBytes(out);
    // The search below builds a string from the first 200 bytes, so the file must be at least that
    // long.
    ASSERT_GT(tag.size(), 200u);
    EXPECT_NE(std::string(tag.begin(), tag.begin() + 200).find("Info"), std::string::npos) << "a CBR information frame";
    // Every frame is 128 kbit/s: the file is whole frames of 417 or 418 bytes.
    const auto frames = mt::Run("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + out + "'");
    // ffprobe prints one packet size per line, and each is checked for itself, since a right
    // average could hide frames of varying size.
    std::istringstream lines(frames.output);
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) continue;  // side data of the first
        const int size = std::stoi(line);
        ++n;
        // A Layer III frame of 1152 samples takes 144 * 128000 / 44100 = 417.96 bytes. Whole
        // frames are 417 bytes, or 418 with the padding byte that keeps the average rate.
        EXPECT_TRUE(size == 417 || size == 418) << "frame " << n << " has " << size << " bytes";
    }
    // With no packet listed the loop would check nothing and the test would pass.
    EXPECT_GT(n, 0);
}

// Exercises the encoder's settings without a graph. The accepted values must read back, and a
// refused one must leave the value before it in force.
TEST(Mp3CompressorSettings, TakesOnlyLayerThreeBitRates) {
    HRESULT hr = S_OK;
    CUnknown* obj = CMp3Encoder::CreateInstance(nullptr, &hr);
    // A new object starts with a reference count of zero. The test takes its own reference first,
    // so that the interface's release cannot destroy the object before the last line here does.
    obj->NonDelegatingAddRef();
    IMp3EncoderSettings* s = nullptr;
    ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_IMp3EncoderSettings, reinterpret_cast<void**>(&s)), S_OK);
    // The rows depend on their order: the fourth sets 32000, and each later row is refused and
    // expects to read 32000 again. The last row tries an id that does not exist with a harmless
    // value.
    struct Case {
        LONG id, value;
        HRESULT result;
        LONG after;  // bit rate read back
    } cases[] = {
        {kMp3BitRate, 192000, S_OK, 192000}, {kMp3BitRate, 128000, S_OK, 128000}, {kMp3BitRate, 320000, S_OK, 320000},
        {kMp3BitRate, 32000, S_OK, 32000},   {kMp3BitRate, 0, E_INVALIDARG, 32000}, {kMp3BitRate, 128001, E_INVALIDARG, 32000},
        {kMp3BitRate, 384000, E_INVALIDARG, 32000}, {kMp3BitRate, -128000, E_INVALIDARG, 32000}, {2, 1, E_INVALIDARG, 32000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s->SetValue(c.id, c.value), c.result) << c.id << " " << c.value;
        LONG v = 0;
        // The bit rate is read back after each row, even the one that names another id, to show
        // that a refused call changes nothing.
        EXPECT_EQ(s->GetValue(kMp3BitRate, &v), S_OK);
        EXPECT_EQ(v, c.after);
    }
    LONG v = 0;
    // Reading has failures of its own: an unknown id is an invalid argument, and a null target is
    // reported as a pointer error.
    EXPECT_EQ(s->GetValue(7, &v), E_INVALIDARG);
    EXPECT_EQ(s->GetValue(kMp3BitRate, nullptr), E_POINTER);
    s->Release();
    obj->NonDelegatingRelease();
}

// MP3 (and MP2) files straight from ffmpeg's muxer: reader, MPEG-1 splitter, decoder, sink.
TEST_F(AudioFilters, Mp3FileThroughSplitterAndDecoderMatchesFfmpeg) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    // One input, or two to be joined when `then` is set. The joined cases are stereo, which the
    // doubling of the padding further down relies on.
    struct Case {
        const char* file;
        const char* args;
        DWORD rate;
        int channels;
        const char* then = nullptr;  // a second file's, joined on behind the first
    } cases[] = {
        // With an ID3v2 tag in front and an ID3v1 tag behind.
        {"s_l3_44k1.mp3",
         "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.3 -ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 "
         "-id3v2_version 3 -write_id3v1 1 -metadata title=tone",
         44100, 2},
        {"s_l3_mono_24k.mp3",
         "-f lavfi -i sine=frequency=500:sample_rate=24000 -t 0.7 -ac 1 -c:a libmp3lame -b:a 48k -write_xing 0", 24000,
         1},
        {"s_l2_48k.mp2", "-f lavfi -i sine=frequency=900:sample_rate=48000 -t 0.6 -ac 2 -c:a mp2 -b:a 192k -f mp2", 48000,
         2},
        // A summary frame whose encoder's tag gives the delay and padding the encoder added: ffmpeg, as players do,
        // leaves them out (0.1 s stays 4410 samples), and an MPEG-2 stream has frames of half the samples.
        {"s_l3_tagged_0.1s.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.1 -ac 2 -c:a libmp3lame -b:a 128k",
         44100, 2},
        {"s_l3_tagged_mono_24k.mp3",
         "-f lavfi -i sine=frequency=500:sample_rate=24000 -t 0.7 -ac 1 -c:a libmp3lame -b:a 48k", 24000, 1},
        // Two tagged files joined end to end: the first one's tag counts its own frames only, and the second one
        // plays on after them.
        {"s_l3_joined.mp3",
         "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.5 -ac 2 -c:a libmp3lame -b:a 128k -id3v2_version 0",
         44100, 2,
         "-f lavfi -i sine=frequency=660:sample_rate=44100 -t 0.7 -ac 2 -c:a libmp3lame -b:a 128k -id3v2_version 0"},
        // The same with each file's ID3v2 tag in front and ID3v1 tag behind, now between the two.
        {"s_l3_joined_tags.mp3",
         "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.5 -ac 2 -c:a libmp3lame -b:a 128k -write_id3v1 1 "
         "-metadata title=one",
         44100, 2,
         "-f lavfi -i sine=frequency=660:sample_rate=44100 -t 0.7 -ac 2 -c:a libmp3lame -b:a 128k -write_id3v1 1 "
         "-metadata title=two"},
    };
    for (const Case& c : cases) {
        const std::string path = mt::ScratchPath(c.file);
        // What ffmpeg decodes for the expectation: for joined files, the join of the same frames without tags.
        std::string oracle = path;
        // A single file is its own oracle. Only joined files need a second version for ffmpeg to
        // decode.
        if (!c.then) {
            mt::MakeMedia(path, c.args);
        } else {
            // Joined anew on every run from parts made apart, and stamped as a finished file.
            const auto join = [&](const std::string& to, const std::string& more) {
                // The extra options are put behind the case's own, where ffmpeg lets the later
                // setting win. That is how the oracle's parts lose the tags which the case asks
                // for.
                mt::MakeMedia(to + ".first.mp3", c.args + more);
                mt::MakeMedia(to + ".then.mp3", c.then + more);
                std::vector<uint8_t> joined = mt::ReadFileBytes(to + ".first.mp3");
                const std::vector<uint8_t> tail = mt::ReadFileBytes(to + ".then.mp3");
                joined.insert(joined.end(), tail.begin(), tail.end());
                mt::WriteFileBytes(to, joined);
                mt::SetModifiedAgo(to, 60);
            };
            // The graph plays the join as the case describes it, with whatever tags lie between
            // the parts; the bare join made next has the same sound without them.
            join(path, "");
            oracle = path + ".bare.mp3";
            join(oracle, " -id3v2_version 0 -write_id3v1 0");
        }
        const std::string raw = path + ".s16";
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + oracle + "' -f s16le '" + raw + "'").exitCode, 0);
        // The mono cases are doubled here, since the decoder under test always delivers stereo.
        std::vector<int16_t> expected = Stereo(AsS16(mt::ReadFileBytes(raw)), c.channels);
        ASSERT_FALSE(expected.empty());
        if (c.then) {
            // ffmpeg plays a joined file's first part with its padding, which it leaves out of the first file alone
            // (ffprobe's discard_padding): the padding goes, all after it plays.
            const std::string first = oracle + ".first.mp3";
            // The first part is decoded alone, which lets ffmpeg trim its padding, and so the
            // length shows where that padding begins in the joined decode. The raw file is
            // overwritten; its former contents are already in `expected`.
            ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + first + "' -f s16le '" + raw + "'").exitCode, 0);
            // Counts 16-bit values and not stereo samples: 0.5 s at 44100 Hz gives 22,050 samples
            // and thus 44,100 values, the same unit in which `expected` is indexed.
            const size_t sound = mt::ReadFileBytes(raw).size() / 2;
            const mt::CommandResult probe = mt::Run("ffprobe -v error -show_entries packet_side_data=discard_padding "
                                                    "-of csv=p=0 '" + first + "' | sort -n | tail -1");
            // ffprobe lists the value packet by packet, and sorting numerically brings the largest
            // to the end. It counts samples per channel, hence the doubling: a padding of 100
            // samples takes out 200 values.
            const size_t padding = std::stoul(probe.output) * 2;
            ASSERT_GT(padding, 0u);
            // The range to erase must lie inside the vector with some sound left behind it;
            // otherwise the second part would be missing from the expectation.
            ASSERT_LT(sound + padding, expected.size());
            expected.erase(expected.begin() + sound, expected.begin() + sound + padding);
        }

        IBaseFilter* reader = Reader(path);
        IBaseFilter* splitter = Add(Create<IBaseFilter>(CMpeg1Splitter::CreateInstance, IID_IBaseFilter), u"Splitter");
        IBaseFilter* decoder =
            Add(Create<IBaseFilter>(CMpegAudioDecoder::CreateInstance, IID_IBaseFilter), u"OXEL MPEG Audio Decoder");
        auto* capture = new Capture();
        capture->AddRef();
        Add(capture, u"Capture");
        // The splitter makes its output pins from what it finds in the stream, so its input has to
        // be connected before an output pin can be asked for.
        ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr), S_OK) << c.file;
        ASSERT_EQ(graph->ConnectDirect(Pin(splitter, PINDIR_OUTPUT), Pin(decoder, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(capture, PINDIR_INPUT), nullptr), S_OK);
        // The type is checked as soon as the pins are joined: the decoder must keep the stream's
        // rate, also for the 24000 Hz streams.
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(capture->Type().pbFormat)->nSamplesPerSec, c.rate);
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(WaitEvent(), EC_COMPLETE) << c.file;
        control->Stop();
        const std::vector<int16_t> got = AsS16(capture->bytes);
        // The equal length is a strict check of the trimming. A delay or padding left in, or a
        // joined part dropped, changes the count before any sample is compared.
        ASSERT_EQ(got.size(), expected.size()) << c.file;
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
        EXPECT_LE(worst, 1) << c.file;
        RemoveAll();
    }
}

// A stream cut inside a frame ends with an error event, everything before the cut in the WAV writer's file. Frames
// whose headers were lost (zeroed) are skipped, as ffmpeg skips them: the sound goes on at the next frame and ends
// whole, as many samples as ffmpeg decodes within a frame.
TEST_F(AudioFilters, DamagedMp3EndsWithAnErrorAndKeepsWhatCameBefore) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg", "sox"}));
    const std::string good = mt::ScratchPath("whole.mp3");
    mt::MakeMedia(good, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 2 -c:a libmp3lame -b:a 128k "
                        "-write_xing 0 -id3v2_version 0");
    const std::vector<uint8_t> bytes = mt::ReadFileBytes(good);
    // The zeroed range below ends at byte 4600, so the file has to be longer than that with whole
    // frames left behind the damage.
    ASSERT_GT(bytes.size(), 8000u);
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2 + 100);  // ends inside a frame
    std::vector<uint8_t> smashed = bytes;
    // Frames here are 417 or 418 bytes long, so 600 zeroed bytes wipe out at least one whole
    // header, wherever the frames begin.
    std::fill(smashed.begin() + 4000, smashed.begin() + 4600, 0x00);  // zeros from frame ~9 on
    // Points to the damaged bytes instead of copying them; the address also serves below to tell
    // the cut file from the smashed one.
    struct Case {
        const char* name;
        const std::vector<uint8_t>* data;
    } cases[] = {{"cut.mp3", &cut}, {"smashed.mp3", &smashed}};
    for (const Case& c : cases) {
        const std::string path = mt::ScratchPath(c.name);
        mt::WriteFileBytes(path, *c.data);
        const std::string out = path + ".wav";
        IBaseFilter* reader = Reader(path);
        IBaseFilter* splitter = Add(Create<IBaseFilter>(CMpeg1Splitter::CreateInstance, IID_IBaseFilter), u"Splitter");
        IBaseFilter* decoder = Add(Create<IBaseFilter>(CMpegAudioDecoder::CreateInstance, IID_IBaseFilter), u"Decoder");
        IBaseFilter* writer = Add(Create<IBaseFilter>(CWavFileWriter::CreateInstance, IID_IBaseFilter), u"FileWriter");
        SetOutput(writer, out);
        ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(Pin(splitter, PINDIR_OUTPUT), Pin(decoder, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(writer, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        const bool truncated = c.data == &cut;
        // The missing end of a frame is an error of the stream, whereas skipped frames in its
        // middle are not: the smashed file must finish normally.
        EXPECT_EQ(WaitEvent(), truncated ? EC_ERRORABORT : EC_COMPLETE) << c.name;
        // The position is read after the event and before the filters go, and compared further
        // down with the length sox finds in the finished file.
        const LONGLONG position = WriterPosition(writer);
        RemoveAll();
        // The writer's file is a valid WAV.
        const auto samples = mt::Run("soxi -s '" + out + "'");
        ASSERT_EQ(samples.exitCode, 0) << samples.output;
        const LONGLONG n = std::stoll(samples.output);
        // The writer's position and the header's sample count must agree also after an error,
        // since both stand for what was really written.
        EXPECT_EQ(position, n * UNITS / 44100) << c.name;
        // The bounds are loose because the cut falls at no exact sample: more than 5 frames of
        // 1152, or 5760 samples, must be there, and less than the full second.
        if (truncated) {
            // Everything decoded before the cut.
            EXPECT_GT(n, 1152 * 5) << c.name;
            EXPECT_LT(n, 44100) << c.name;
        } else {
            // ffmpeg's messages about the damage are silenced and its output is forced to stereo,
            // so that 4 bytes make one sample, as in the writer's file.
            const auto decoded = mt::Run("ffmpeg -v quiet -i '" + path + "' -f s16le -ac 2 - | wc -c");
            ASSERT_EQ(decoded.exitCode, 0);
            EXPECT_NEAR(n, std::stoll(decoded.output) / 4, 1152) << c.name;
        }
    }
}

// Offers the splitter a transport stream, an MPEG-2 program stream, MPEG-2 video and plain noise.
// Each must be turned down when connecting, although the first two carry MPEG audio that the
// splitter could otherwise take.
TEST_F(AudioFilters, Mpeg1SplitterRefusesWhatIsNotMpeg1) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    // A case without arguments is not made by ffmpeg but filled with bytes by the test.
    struct Case {
        const char* file;
        const char* args;
    } cases[] = {
        {"refuse.ts", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.3 -c:a mp2 -f mpegts"},
        {"refuse_ps2.mpg", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.3 -c:a mp2 -f vob"},
        {"refuse.m2v", "-f lavfi -i testsrc=size=64x48:rate=25 -t 0.3 -c:v mpeg2video -f mpeg2video"},
        {"refuse.bin", nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = mt::ScratchPath(c.file);
        if (c.args) {
            mt::MakeMedia(path, c.args);
        } else {
            // A run of 0xFF matches the sync pattern of an audio frame at every offset, so a
            // splitter that looks for sync bits alone would accept it.
            mt::WriteFileBytes(path, std::vector<uint8_t>(5000, 0xFF));  // sync bits everywhere, no valid frame
        }
        IBaseFilter* reader = Reader(path);
        IBaseFilter* splitter = Add(Create<IBaseFilter>(CMpeg1Splitter::CreateInstance, IID_IBaseFilter), u"Splitter");
        EXPECT_TRUE(FAILED(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr)))
            << c.file;
        // A refused input must leave no output pin behind, or a graph builder could go on from a
        // stream that was never accepted.
        EXPECT_TRUE(Outputs(splitter).empty()) << c.file;
        RemoveAll();
    }
}

// ffmpeg's own copy of one stream of a file, as the payload bytes a splitter must deliver.
std::vector<uint8_t> StreamCopy(const std::string& file, const std::string& map, const std::string& format) {
    // The stream specifier is part of the output's name, so the copies of several streams of one
    // file can lie side by side.
    const std::string out = file + "." + map + "." + format;
    // The stream is copied and not encoded again, which makes its bytes comparable with what the
    // splitter takes out of the packets.
    const auto r = mt::Run("ffmpeg -v error -y -i '" + file + "' -map " + map + " -c copy -f " + format + " '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return mt::ReadFileBytes(out);
}

// QueryPinInfo hands out a reference to the pin's filter, which has to be given back on each call.
// The structure starts zeroed, so a failed query gives an empty name and no release.
std::u16string PinName(IPin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
}

// A system stream with video and two audio streams: a video pin, one audio pin, and the audio stream it carries
// chosen through IAMStreamSelect; every payload byte as ffmpeg extracts it.
TEST_F(AudioFilters, Mpeg1SplitterSplitsASystemStreamAndSelectsTheAudio) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string mpg = mt::ScratchPath("two_audio.mpg");
    mt::MakeMedia(mpg, "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                       "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 1.2 -map 0 -map 1 -map 2 "
                       "-ac:a:0 2 -ac:a:1 1 -c:v mpeg1video -g 12 -c:a mp2 -b:a:1 96k -f mpeg");
    const std::vector<uint8_t> video = StreamCopy(mpg, "0:v", "mpeg1video");
    const std::vector<uint8_t> audio[2] = {StreamCopy(mpg, "0:a:0", "mp2"), StreamCopy(mpg, "0:a:1", "mp2")};
    // An almost empty copy would make the later comparisons worthless, so the extraction has to
    // have produced something.
    ASSERT_GT(video.size(), 200u);
    // Pictures that start a group (I pictures) are the video's sync points.
    const auto flags = mt::Run("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + mpg + "'");
    // ffprobe marks a key packet with a K in its flags, so counting that letter counts the
    // pictures a group starts with.
    const int keyFrames = static_cast<int>(std::count(flags.output.begin(), flags.output.end(), 'K'));
    // At 25 pictures per second, 1.2 s give about 30 pictures in groups of 12. At least two starts
    // are required, or a splitter that marks only the first picture would pass.
    ASSERT_GE(keyFrames, 2);

    IBaseFilter* reader = Reader(mpg);
    IBaseFilter* splitter = Add(Create<IBaseFilter>(CMpeg1Splitter::CreateInstance, IID_IBaseFilter), u"Splitter");
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr), S_OK);
    const std::vector<IPin*> outputs = Outputs(splitter);
    // Three streams lead to two pins, because both audio streams share one.
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(PinName(outputs[0]), u"Video");
    EXPECT_EQ(PinName(outputs[1]), u"Audio");
    {
        IEnumMediaTypes* types = nullptr;
        AM_MEDIA_TYPE* t = nullptr;
        ASSERT_EQ(outputs[0]->EnumMediaTypes(&types), S_OK);
        ASSERT_EQ(types->Next(1, &t, nullptr), S_OK);
        types->Release();
        EXPECT_TRUE(IsEqualGUID(t->majortype, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(t->subtype, MEDIASUBTYPE_MPEG1Payload));
        ASSERT_TRUE(IsEqualGUID(t->formattype, FORMAT_MPEGVideo));
        const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(t->pbFormat);
        // The fixed part before the sequence header is 96 bytes, and the shortest sequence header
        // has 12. The check comes before the header bytes are read.
        ASSERT_GE(t->cbFormat, 96u + 12);
        EXPECT_EQ(t->cbFormat, SIZE_MPEG1VIDEOINFO(info));
        EXPECT_EQ(info->hdr.bmiHeader.biWidth, 64);
        EXPECT_EQ(info->hdr.bmiHeader.biHeight, 48);
        // One picture at 25 per second lasts 10,000,000 / 25 = 400,000 units.
        EXPECT_EQ(info->hdr.AvgTimePerFrame, 400000);
        // The sequence header is the one the elementary stream starts with.
        ASSERT_LE(info->cbSequenceHeader, video.size());
        EXPECT_TRUE(std::equal(info->bSequenceHeader, info->bSequenceHeader + info->cbSequenceHeader, video.begin()));
        DeleteMediaType(t);
    }

    IAMStreamSelect* select = nullptr;
    ASSERT_EQ(splitter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select)), S_OK);
    DWORD count = 0;
    ASSERT_EQ(select->Count(&count), S_OK);
    ASSERT_EQ(count, 2u);
    // What the two audio streams must report. Only the second has its bit rate set in the
    // arguments; the first one's 384000 is the rate ffmpeg's encoder takes when none is given.
    const struct {
        DWORD rate;
        WORD channels;
        DWORD bitRate;
    } expected[2] = {{44100, 2, 384000}, {48000, 1, 96000}};
    for (LONG i = 0; i < 2; ++i) {
        AM_MEDIA_TYPE* t = nullptr;
        // The flags and the name start with values no correct answer would leave, so an output
        // that Info does not write is noticed rather than read as zero.
        DWORD flags = 7;
        IUnknown* object = nullptr;
        WCHAR* name = reinterpret_cast<WCHAR*>(1);
        ASSERT_EQ(select->Info(i, &t, &flags, nullptr, nullptr, &name, &object, nullptr), S_OK);
        EXPECT_EQ(flags, i == 0 ? DWORD{AMSTREAMSELECTINFO_ENABLED} : DWORD{0}) << "the first stream by default";
        EXPECT_EQ(object, static_cast<IUnknown*>(outputs[1])) << "every choice goes out on the audio pin";
        // Info hands out a reference along with the pointer, and the name and the media type are
        // likewise the caller's to free.
        if (object) object->Release();
        CoTaskMemFree(name);
        ASSERT_TRUE(IsEqualGUID(t->subtype, MEDIASUBTYPE_MPEG1AudioPayload));
        const auto* f = reinterpret_cast<const MPEG1WAVEFORMAT*>(t->pbFormat);
        ASSERT_EQ(t->cbFormat, sizeof(MPEG1WAVEFORMAT));
        EXPECT_EQ(f->wfx.nSamplesPerSec, expected[i].rate);
        EXPECT_EQ(f->wfx.nChannels, expected[i].channels);
        EXPECT_EQ(f->fwHeadLayer, ACM_MPEG_LAYER2);
        EXPECT_EQ(f->dwHeadBitrate, expected[i].bitRate);
        DeleteMediaType(t);
    }
    // An index past the last stream ends the listing with S_FALSE even when no output is wanted,
    // while enabling such a stream is an error.
    EXPECT_EQ(select->Info(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), E_INVALIDARG);

    // The duration the converter polls is the file's, as ffprobe reads it.
    {
        IMediaSeeking* seeking = nullptr;
        ASSERT_EQ(outputs[1]->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
        LONGLONG duration = 0;
        EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
        const double seconds =
            std::stod(mt::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + mpg + "'").output);
        // Media time counts 10,000,000 units to the second; the two readings may differ by a
        // millisecond.
        EXPECT_NEAR(duration / 1e7, seconds, 0.001);
        seeking->Release();
    }

    // Each audio stream in turn, the video beside it; the second choice runs twice (every run starts over).
    for (LONG i = 1; i >= 0; --i) {
        // The second stream comes first, so the loop switches away from the default and then back.
        // The choice must be made while the audio pin is still unconnected.
        ASSERT_EQ(select->Enable(i, AMSTREAMSELECTENABLE_ENABLE), S_OK);
        auto* videoSink = new Capture();
        auto* audioSink = new Capture();
        videoSink->gapless = audioSink->gapless = false;
        for (Capture* c : {videoSink, audioSink}) {
            c->AddRef();
            Add(c, c == videoSink ? u"Video sink" : u"Audio sink");
        }
        ASSERT_EQ(graph->ConnectDirect(outputs[0], Pin(videoSink, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(outputs[1], Pin(audioSink, PINDIR_INPUT), nullptr), S_OK);
        // The connection holds stream i's format: the other stream cannot be switched in under it.
        EXPECT_EQ(select->Enable(1 - i, AMSTREAMSELECTENABLE_ENABLE), VFW_E_TYPE_NOT_ACCEPTED);
        for (int run = 0; run < (i == 0 ? 2 : 1); ++run) {
            // The sinks add to what they hold, so they are emptied before each run. A second run
            // that went on from the end of the first would then come up short.
            videoSink->bytes.clear();
            audioSink->bytes.clear();
            videoSink->syncPoints = 0;
            ASSERT_EQ(control->Run(), S_OK);
            // During a run even the stream already chosen cannot be enabled again: the state is
            // checked, not only whether the choice would change.
            EXPECT_EQ(select->Enable(i, AMSTREAMSELECTENABLE_ENABLE), VFW_E_NOT_STOPPED);
            // One end of stream per connected pin.
            EXPECT_EQ(WaitEvent(), EC_COMPLETE);
            control->Stop();
            // The whole payload is compared. A byte of the other audio stream, or of a packet
            // header, would show up at once.
            EXPECT_TRUE(audioSink->bytes == audio[i]) << "audio stream " << i << " run " << run;
            EXPECT_EQ(videoSink->syncPoints, keyFrames);
            EXPECT_TRUE(videoSink->bytes == video) << "video, run " << run << ": " << videoSink->bytes.size()
                                                   << " bytes, ffmpeg " << video.size();
        }
        // Taking the sinks out frees both output pins. Without that the audio pin would keep its
        // format, and the other stream could not be enabled in the next pass.
        graph->RemoveFilter(videoSink);
        graph->RemoveFilter(audioSink);
    }
    select->Release();
    RemoveAll();
}

// An elementary video stream is delivered as it stands in the file; an audio-only system stream decodes as
// ffmpeg decodes it.
TEST_F(AudioFilters, Mpeg1SplitterTakesVideoAndAudioOnlyStreams) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string m1v = mt::ScratchPath("only.m1v");
    mt::MakeMedia(m1v, "-f lavfi -i testsrc=size=96x64:rate=30 -t 0.8 -c:v mpeg1video -intra_matrix "
                       "8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,40,"
                       "22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,69,83 "
                       "-f mpeg1video");
    IBaseFilter* reader = Reader(m1v);
    IBaseFilter* splitter = Add(Create<IBaseFilter>(CMpeg1Splitter::CreateInstance, IID_IBaseFilter), u"Splitter");
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr), S_OK);
    // A bare video stream has nothing else in it, so the splitter must not offer an audio pin.
    ASSERT_EQ(Outputs(splitter).size(), 1u);
    IPin* out = Output(splitter, MEDIATYPE_Video);
    ASSERT_NE(out, nullptr);
    {
        CMediaType t;
        IEnumMediaTypes* types = nullptr;
        AM_MEDIA_TYPE* p = nullptr;
        out->EnumMediaTypes(&types);
        ASSERT_EQ(types->Next(1, &p, nullptr), S_OK);
        types->Release();
        const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(p->pbFormat);
        EXPECT_EQ(info->hdr.bmiHeader.biWidth, 96);
        // 10,000,000 / 30 is not whole, and the time of a picture is cut down to 333,333.
        EXPECT_EQ(info->hdr.AvgTimePerFrame, 333333);
        // The header is 12 bytes, and a loaded matrix adds 64, one for each coefficient: 76 in
        // all. A splitter that took a fixed 12 bytes would lose the matrix.
        EXPECT_EQ(info->cbSequenceHeader, 12u + 64) << "the loaded intra matrix belongs to the header";
        DeleteMediaType(p);
    }
    {
        // The stream states no length: it is its pictures, as ffprobe counts them, at 30 per second.
        IMediaSeeking* seeking = nullptr;
        ASSERT_EQ(out->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
        LONGLONG duration = 0;
        EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
        const auto frames = mt::Run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                    m1v + "'");
        // The count is multiplied before the division: 24 pictures give exactly 8,000,000, while
        // 24 times the truncated picture time would give 7,999,992.
        EXPECT_EQ(duration, std::stoll(frames.output) * UNITS / 30);
        seeking->Release();
    }
    IAMStreamSelect* select = nullptr;
    ASSERT_EQ(splitter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select)), S_OK);
    DWORD count = 0;
    EXPECT_EQ(select->Count(&count), E_FAIL) << "no audio pin";
    select->Release();
    auto* sink = new Capture();
    sink->gapless = false;
    sink->AddRef();
    Add(sink, u"Sink");
    ASSERT_EQ(graph->ConnectDirect(out, Pin(sink, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitEvent(), EC_COMPLETE);
    control->Stop();
    // With no packets around the stream, the file itself is the oracle and every byte of it must
    // come through.
    EXPECT_TRUE(sink->bytes == mt::ReadFileBytes(m1v)) << sink->bytes.size();
    RemoveAll();

    const std::string mpa = mt::ScratchPath("audio_only.mpg");
    mt::MakeMedia(mpa, "-f lavfi -i sine=frequency=660:sample_rate=32000 -t 0.9 -ac 1 -c:a mp2 -b:a 64k -f mpeg");
    const std::string raw = mpa + ".s16";
    ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + mpa + "' -f s16le '" + raw + "'").exitCode, 0);
    // The input is mono, so the oracle is doubled to match the decoder's stereo output.
    const std::vector<int16_t> expected = Stereo(AsS16(mt::ReadFileBytes(raw)), 1);
    // The pointers are used again for new filters; the ones from the first half went out of the
    // graph with RemoveAll.
    reader = Reader(mpa);
    splitter = Add(Create<IBaseFilter>(CMpeg1Splitter::CreateInstance, IID_IBaseFilter), u"Splitter");
    IBaseFilter* decoder = Add(Create<IBaseFilter>(CMpegAudioDecoder::CreateInstance, IID_IBaseFilter), u"Decoder");
    auto* capture = new Capture();
    capture->AddRef();
    Add(capture, u"Capture");
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr), S_OK);
    // A system stream is not taken to have video: with only audio in it, one pin is all there is.
    ASSERT_EQ(Outputs(splitter).size(), 1u);
    ASSERT_EQ(graph->ConnectDirect(Output(splitter, MEDIATYPE_Audio), Pin(decoder, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(capture, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitEvent(), EC_COMPLETE);
    control->Stop();
    const std::vector<int16_t> got = AsS16(capture->bytes);
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
    EXPECT_LE(worst, 1);
    RemoveAll();
}

// Damaged system and video streams: the connection is refused, or the run ends with an event; never a crash or
// a hang.
TEST_F(AudioFilters, Mpeg1SplitterSurvivesDamagedSystemAndVideoStreams) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string mpg = mt::ScratchPath("damage_src.mpg");
    mt::MakeMedia(mpg, "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                       "-t 0.8 -c:v mpeg1video -c:a mp2 -f mpeg");
    const std::string m1v = mt::ScratchPath("damage_src.m1v");
    mt::MakeMedia(m1v, "-f lavfi -i testsrc=size=64x48:rate=25 -t 0.8 -c:v mpeg1video -f mpeg1video");
    const std::vector<uint8_t> system = mt::ReadFileBytes(mpg), video = mt::ReadFileBytes(m1v);
    ASSERT_GT(system.size(), 4096u);
    ASSERT_GT(video.size(), 1024u);
    // Takes its bytes by value, as does the next helper, so each case starts from the undamaged
    // stream. The length must not exceed the original's, or zeros would be added.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    // Overwrites everything from an offset on with noise from a fixed seed, so the same bytes come
    // out on every run. The arithmetic is unsigned and wraps, and bits 16 to 23 are used because
    // the low bits of such a generator repeat quickly.
    auto smash = [](std::vector<uint8_t> v, size_t from) {
        uint32_t x = 12345;
        for (size_t i = from; i < v.size(); ++i) v[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
        return v;
    };
    std::vector<uint8_t> header(video.begin(), video.begin() + 12);
    // Behind the 4 bytes of the start code, these three hold the width and the height, 12 bits
    // each, so clearing them makes both zero.
    header[4] = header[5] = header[6] = 0;  // a picture of no size
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cut.mpg", cut(system, system.size() / 2 + 77)},
        {"smashed.mpg", smash(system, 2000)},
        {"pack_only.mpg", cut(system, 14)},
        {"cut.m1v", cut(video, video.size() / 3)},
        {"smashed.m1v", smash(video, 200)},
        {"header_only.m1v", cut(video, 12)},
        {"no_size.m1v", header},
    };
    for (const auto& c : cases) {
        const std::string path = mt::ScratchPath(c.name);
        mt::WriteFileBytes(path, c.bytes);
        IBaseFilter* reader = Reader(path);
        IBaseFilter* splitter = Add(Create<IBaseFilter>(CMpeg1Splitter::CreateInstance, IID_IBaseFilter), u"Splitter");
        // Both outcomes are allowed: a refusal ends the case here, and an accepted stream has to
        // run to some end.
        if (SUCCEEDED(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr))) {
            std::vector<Capture*> sinks;
            for (IPin* out : Outputs(splitter)) {
                auto* sink = new Capture();
                sink->gapless = false;
                sink->AddRef();
                // Each output pin gets a sink, as an unconnected one would leave part of the
                // splitter's work untried. Two names are enough, for one video and one audio pin.
                Add(sink, out == Outputs(splitter).front() ? u"Sink 0" : u"Sink 1");
                ASSERT_EQ(graph->ConnectDirect(out, Pin(sink, PINDIR_INPUT), nullptr), S_OK) << c.name;
            }
            ASSERT_EQ(control->Run(), S_OK) << c.name;
            const LONG code = WaitEvent();
            // Which of the two events comes depends on the damage; the test only demands that the
            // run ends with one of them.
            EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << c.name << " " << code;
        }
        RemoveAll();
    }
}

// Makes the file source and loads `path` into it. The filter is returned also when the load fails,
// so the caller must look at `result`; the one reference left is the caller's.
IBaseFilter* LoadSource(AudioFilters* t, const std::string& path, HRESULT* result) {
    HRESULT hr = S_OK;
    CUnknown* obj = CAviWavSource::CreateInstance(nullptr, &hr);
    // The object starts with a count of zero. This reference carries it through the query and is
    // dropped two lines later, which leaves only the one that belongs to `f`.
    obj->NonDelegatingAddRef();
    IBaseFilter* f = nullptr;
    obj->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f));
    obj->NonDelegatingRelease();
    IFileSourceFilter* fs = nullptr;
    f->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
    *result = fs->Load(Wide(path).c_str(), nullptr);
    fs->Release();
    (void)t;
    return f;
}

// Copies PCM sound from two WAVE files and an AVI through the file source into the WAV writer,
// twice each, and compares the samples that ffmpeg reads from input and output.
TEST_F(AudioFilters, AviWavSourceToWavWriterKeepsEverySample) {
    ASSERT_TRUE(mt::RequireTools({"sox", "ffprobe"}));
    const char* tone = "-f lavfi -i sine=frequency=440:sample_rate=";
    struct Case {
        std::string file, args;
    } cases[] = {
        {"src_s16.wav", std::string(tone) + "44100 -t 1.1 -ac 2 -c:a pcm_s16le"},
        {"src_u8_odd.wav", std::string(tone) + "11025 -t 0.3001 -ac 1 -c:a pcm_u8"},
        {"src_pcm.avi", std::string(tone) + "48000 -f lavfi -i testsrc=size=32x32:rate=5 -t 0.9 -ac 2 -c:a pcm_s16le "
                                            "-c:v mjpeg -map 1:v -map 0:a -f avi"},
    };
    for (const Case& c : cases) {
        const std::string in = mt::ScratchPath(c.file);
        mt::MakeMedia(in, c.args);
        const std::string out = in + ".out.wav";
        // Starts as a failure, so the check below passes only if the load really reported success.
        HRESULT loaded = E_FAIL;
        IBaseFilter* source = Add(LoadSource(this, in, &loaded), u"Source");
        ASSERT_EQ(loaded, S_OK) << c.file;
        IBaseFilter* writer = Add(Create<IBaseFilter>(CWavFileWriter::CreateInstance, IID_IBaseFilter), u"FileWriter");
        SetOutput(writer, out);
        // An AVI's video has a pin of its own too.
        EXPECT_EQ(Output(source, MEDIATYPE_Video) != nullptr, c.file.ends_with(".avi")) << c.file;
        ASSERT_EQ(graph->ConnectDirect(Output(source, MEDIATYPE_Audio), Pin(writer, PINDIR_INPUT), nullptr), S_OK)
            << c.file;
        // The converter reads the duration through the writer, which asks upstream.
        {
            // The writer is connected only to the source here, so a right answer shows that the
            // question travels up through the writer's input pin.
            IMediaSeeking* seeking = nullptr;
            ASSERT_EQ(writer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
            LONGLONG duration = 0;
            EXPECT_EQ(seeking->GetDuration(&duration), S_OK) << c.file;
            const double seconds = std::stod(mt::Run("ffprobe -v error -show_entries format=duration "
                                                     "-of csv=p=0 '" + in + "'").output);
            EXPECT_NEAR(duration / 1e7, seconds, 0.001) << c.file;
            seeking->Release();
        }
        // A second run starts the file again and rewrites the same output.
        for (int run = 0; run < 2; ++run) {
            // Each run has to reach its end and be stopped before the next starts; the file is
            // judged only after the second one.
            ASSERT_EQ(control->Run(), S_OK);
            EXPECT_EQ(WaitEvent(), EC_COMPLETE) << c.file << " run " << run;
            control->Stop();
        }
        RemoveAll();
        const auto info = mt::Run("sox --i '" + out + "'");
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_EQ(mt::Run("ffprobe -v error '" + out + "'").output, "") << c.file;
        // The oracle: ffmpeg's own reading of both files, widened to 32 bits.
        for (const std::string& f : {in, out}) {
            // The 32-bit samples hold 8-bit and 16-bit sound without loss, so one comparison
            // serves all the cases. Only the audio is mapped, since the AVI has video too.
            ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + f + "' -map 0:a -f s32le -c:a pcm_s32le '" + f + ".s32'").exitCode, 0);
        }
        const auto a = mt::ReadFileBytes(in + ".s32");
        // Two failed decodes would both be empty and compare as equal.
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == mt::ReadFileBytes(out + ".s32")) << c.file;
    }
}

// Tells apart two kinds of bad input: a file of another format is refused at loading, while a WAVE
// file that ends too early loads, plays what it has and ends with an error.
TEST_F(AudioFilters, AviWavSourceRefusesOtherFilesAndReportsACutWave) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string mp3 = mt::ScratchPath("notavi.mp3");
    mt::MakeMedia(mp3, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.3 -c:a libmp3lame");
    HRESULT loaded = S_OK;
    IBaseFilter* refused = LoadSource(this, mp3, &loaded);
    EXPECT_TRUE(FAILED(loaded));
    // The release must bring the count to zero, which shows that a failed load leaves no reference
    // to the filter behind.
    EXPECT_EQ(refused->Release(), 0u);

    const std::string whole = mt::ScratchPath("whole.wav");
    mt::MakeMedia(whole, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 2 -c:a pcm_s16le");
    std::vector<uint8_t> bytes = mt::ReadFileBytes(whole);
    // The header is kept and still states the full length, so the file promises twice the sound it
    // has.
    bytes.resize(bytes.size() / 2);
    const std::string cut = mt::ScratchPath("cut.wav");
    mt::WriteFileBytes(cut, bytes);
    IBaseFilter* source = Add(LoadSource(this, cut, &loaded), u"Source");
    // The load succeeds although data is missing; the shortage is reported by the event at the end
    // of the run.
    ASSERT_EQ(loaded, S_OK);
    IBaseFilter* writer = Add(Create<IBaseFilter>(CWavFileWriter::CreateInstance, IID_IBaseFilter), u"FileWriter");
    SetOutput(writer, cut + ".out.wav");
    ASSERT_EQ(graph->ConnectDirect(Pin(source, PINDIR_OUTPUT), Pin(writer, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitEvent(), EC_ERRORABORT);
    RemoveAll();
    const auto samples = mt::Run("soxi -s '" + cut + ".out.wav'");
    ASSERT_EQ(samples.exitCode, 0) << samples.output;
    // Everything the cut file holds reached the writer.
    EXPECT_NEAR(std::stoll(samples.output), 22050, 64);
}

// The same class made as a splitter takes its bytes from a reader's pin instead of a file name. In
// this form it must accept AVI only, although the file source also loads WAVE.
TEST_F(AudioFilters, AviSplitterGivesOnePinPerStreamAndRefusesWave) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string avi = mt::ScratchPath("split.avi");
    mt::MakeMedia(avi, "-f lavfi -i sine=frequency=440:sample_rate=44100 -f lavfi -i testsrc=size=48x32:rate=10 "
                       "-t 0.8 -ac 2 -c:a pcm_s16le -c:v mjpeg -map 1:v -map 0:a -f avi");
    const std::string wav = mt::ScratchPath("split.wav");
    mt::MakeMedia(wav, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.3 -c:a pcm_s16le");

    IBaseFilter* reader = Reader(wav);
    IBaseFilter* splitter = Add(Create<IBaseFilter>(CAviWavSource::CreateSplitter, IID_IBaseFilter), u"AVI Splitter");
    // The refusal has to come at the connection, where a graph builder can still try another
    // filter.
    EXPECT_TRUE(FAILED(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr)));
    RemoveAll();

    reader = Reader(avi);
    splitter = Add(Create<IBaseFilter>(CAviWavSource::CreateSplitter, IID_IBaseFilter), u"AVI Splitter");
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr), S_OK);
    // Outputs in stream order: the video, then the audio.
    const std::vector<IPin*> outputs = Outputs(splitter);
    // The array of types below and the use of the second pin rely on there being exactly two.
    ASSERT_EQ(outputs.size(), 2u);
    AM_MEDIA_TYPE* types[2] = {};
    for (int i = 0; i < 2; ++i) {
        IEnumMediaTypes* t = nullptr;
        ASSERT_EQ(outputs[i]->EnumMediaTypes(&t), S_OK);
        ASSERT_EQ(t->Next(1, &types[i], nullptr), S_OK);
        t->Release();
    }
    EXPECT_TRUE(IsEqualGUID(types[0]->majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(types[0]->formattype, FORMAT_VideoInfo));
    // The width proves that the format describes this file's video; the cast relies on the format
    // type checked in the line before.
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(types[0]->pbFormat)->bmiHeader.biWidth, 48);
    EXPECT_TRUE(IsEqualGUID(types[1]->majortype, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(types[1]->subtype, MEDIASUBTYPE_PCM));
    for (AM_MEDIA_TYPE* t : types) DeleteMediaType(t);

    // The audio stream reaches a WAV writer sample for sample.
    const std::string out = avi + ".out.wav";
    IBaseFilter* writer = Add(Create<IBaseFilter>(CWavFileWriter::CreateInstance, IID_IBaseFilter), u"FileWriter");
    SetOutput(writer, out);
    // Only the audio pin is connected. The video pin stays open, and it must neither hold up the
    // run nor keep the end of the stream from being reported.
    ASSERT_EQ(graph->ConnectDirect(outputs[1], Pin(writer, PINDIR_INPUT), nullptr), S_OK);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(WaitEvent(), EC_COMPLETE) << "run " << run;
        control->Stop();
    }
    RemoveAll();
    for (const std::string& f : {avi, out}) {
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + f + "' -map 0:a -f s16le '" + f + ".s16'").exitCode, 0);
    }
    const auto a = mt::ReadFileBytes(avi + ".s16");
    // Guards the comparison that follows against two empty decodes.
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == mt::ReadFileBytes(out + ".s16"));
}

// A type-1 DV file has one stream: the AVI splitter shows one interleaved output carrying the DV frames as they
// are, which the converter hands to the DV splitter.
TEST_F(AudioFilters, AviSplitterGivesOneInterleavedPinForType1Dv) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string dv = mt::ScratchPath("frames.dv");
    mt::MakeMedia(dv, "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                      "-t 0.2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv");
    const std::vector<uint8_t> frames = mt::ReadFileBytes(dv);
    // A DV frame of 720x576 at 25 pictures per second always takes 144,000 bytes, so the number of
    // frames is a plain division: 0.2 s give 5 frames, or 720,000 bytes.
    const uint32_t frameBytes = 144000, count = static_cast<uint32_t>(frames.size() / frameBytes);
    ASSERT_GE(count, 2u);
    // The file around them, as a camcorder writes it: one 'iavs' stream with a DVINFO.
    const std::string avi = mt::ScratchPath("type1.avi");
    mt::WriteType1DvAvi(avi, frames, frameBytes);
    const std::vector<uint8_t> dvinfo = mt::DvInfoOfFrame(frames.data(), frameBytes);

    IBaseFilter* reader = Reader(avi);
    IBaseFilter* splitter = Add(Create<IBaseFilter>(CAviWavSource::CreateSplitter, IID_IBaseFilter), u"AVI Splitter");
    ASSERT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr), S_OK);
    const std::vector<IPin*> outputs = Outputs(splitter);
    // The sound travels inside the DV frames, so it must not appear as a second pin.
    ASSERT_EQ(outputs.size(), 1u);
    IEnumMediaTypes* types = nullptr;
    AM_MEDIA_TYPE* t = nullptr;
    ASSERT_EQ(outputs[0]->EnumMediaTypes(&types), S_OK);
    ASSERT_EQ(types->Next(1, &t, nullptr), S_OK);
    types->Release();
    EXPECT_TRUE(IsEqualGUID(t->majortype, MEDIATYPE_Interleaved));
    EXPECT_TRUE(IsEqualGUID(t->subtype, MEDIASUBTYPE_dvsd));
    EXPECT_TRUE(IsEqualGUID(t->formattype, FORMAT_DvInfo));
    // The size is asserted first, because the comparison in the next line reads that many bytes
    // from the format.
    ASSERT_EQ(t->cbFormat, sizeof(DVINFO));
    EXPECT_EQ(memcmp(t->pbFormat, dvinfo.data(), sizeof(DVINFO)), 0) << "the file's own DVINFO";
    DeleteMediaType(t);
    auto* sink = new Capture();
    sink->AddRef();
    Add(sink, u"Sink");
    ASSERT_EQ(graph->ConnectDirect(outputs[0], Pin(sink, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitEvent(), EC_COMPLETE);
    control->Stop();
    // Frames must arrive one to a sample, neither split nor joined; comparing the bytes alone
    // would not show that.
    EXPECT_EQ(sink->samples, static_cast<int>(count)) << "one DV frame per sample";
    EXPECT_TRUE(sink->bytes == std::vector<uint8_t>(frames.begin(), frames.begin() + count * frameBytes));
    RemoveAll();
}

// Stopping while samples still arrive leaves a valid WAV of what was written, and never hangs.
TEST_F(AudioFilters, StoppingMidStreamLeavesAValidWav) {
    // Starts and stops a 20 s conversion five times over without waiting for any event, so each
    // stop can meet the streaming at a different point.
    ASSERT_TRUE(mt::RequireTools({"sox"}));
    const std::string in = mt::ScratchPath("long.wav");
    mt::MakeMedia(in, "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -ac 2 -c:a pcm_s16le");
    const std::string out = in + ".stopped.wav";
    HRESULT loaded = E_FAIL;
    IBaseFilter* source = Add(LoadSource(this, in, &loaded), u"Source");
    ASSERT_EQ(loaded, S_OK);
    IBaseFilter* writer = Add(Create<IBaseFilter>(CWavFileWriter::CreateInstance, IID_IBaseFilter), u"FileWriter");
    SetOutput(writer, out);
    ASSERT_EQ(graph->ConnectDirect(Pin(source, PINDIR_OUTPUT), Pin(writer, PINDIR_INPUT), nullptr), S_OK);
    for (int run = 0; run < 5; ++run) {
        ASSERT_EQ(control->Run(), S_OK);
        // The stop follows the start at once. It has to end the source's delivery and let the
        // writer complete its header before it returns, as the file is opened right afterwards.
        EXPECT_EQ(control->Stop(), S_OK);
        const auto samples = mt::Run("soxi -s '" + out + "'");
        ASSERT_EQ(samples.exitCode, 0) << samples.output;
        // Only an upper bound of 960,000 samples can be given: how much was written before the
        // stop depends on timing, and none at all is valid too.
        EXPECT_LE(std::stoll(samples.output), 48000 * 20);
    }
    RemoveAll();
}

// The converter decides what it offers by creating these classes: registered they exist, unregistered they fail.
// The graph manager finds the splitters and the decoder by their types, the device enumerator lists them all.
TEST(AudioFilterRegistration, FoundOnlyWhileRegistered) {
    CoInitialize(nullptr);
    const struct {
        const CLSID* clsid;
        const char16_t* name;
    } classes[] = {{&CLSID_OxelMpegAudioDecoder, u"OXEL MPEG Audio Decoder"},
                   {&CLSID_Mp3Encoder, u"MP3 Compressor"},
                   {&CLSID_OxelFileWriter, u"FileWriter"},
                   {&CLSID_WavFileWriter, u"WAV FileWriter"},
                   {&CLSID_MPEG1Splitter, u"MPEG-I Stream Splitter"},
                   {&CLSID_AVIDoc, u"File Source (AVI/WAV)"},
                   {&CLSID_AviSplitter, u"AVI Splitter"}};
    // Input type -> the filter intelligent connection must find for it.
    const struct {
        GUID major, minor;
        const char16_t* name;
    } matches[] = {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, u"MPEG-I Stream Splitter"},
                   {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Video, u"MPEG-I Stream Splitter"},
                   {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio, u"MPEG-I Stream Splitter"},
                   {MEDIATYPE_Stream, MEDIASUBTYPE_Avi, u"AVI Splitter"},
                   {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, u"OXEL MPEG Audio Decoder"}};
    // Registers or unregisters libraries by running the tool as a separate process, so this
    // process learns of the change only through the registry. A failing ASSERT leaves the lambda,
    // not the test.
    auto regsvr = [](bool unregister, std::initializer_list<const char*> libraries) {
        for (const char* library : libraries) {
            const auto r = mt::Run("'" + BinPath("regsvr") + "' " + (unregister ? "-u " : "") + "'" + BinPath(library) + "'");
            ASSERT_EQ(r.exitCode, 0) << r.output;
        }
    };
    // This library stays registered through both passes. The mapper and the enumerator come from
    // it, and they are needed to show that the other classes are gone.
    regsvr(false, {"quartz.so"});  // the mapper and the device enumerator
    IFilterMapper2* mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    ICreateDevEnum* devenum = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devenum)),
              S_OK);
    // The registered pass comes first, so the second also proves that unregistering undoes it, and
    // the test leaves these two libraries unregistered.
    for (bool registered : {true, false}) {
        regsvr(!registered, {"oxelAudio.so", "qmedia.so"});
        for (const auto& c : classes) {
            // Cleared for each class, so that the check below on the pointer reflects this call
            // and not an earlier one.
            IBaseFilter* f = nullptr;
            EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&f)),
                      registered ? S_OK : REGDB_E_CLASSNOTREG)
                << win32::GuidToString(*c.clsid);
            EXPECT_EQ(f != nullptr, registered);
            if (f) f->Release();
        }
        IEnumMoniker* e = nullptr;
        devenum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &e, 0);
        const std::vector<std::u16string> listed = Names(e);
        for (const auto& c : classes) {
            // The count must be exactly 1, which also catches a class that was registered twice
            // under the same name.
            EXPECT_EQ(std::count(listed.begin(), listed.end(), std::u16string(c.name)), registered ? 1 : 0)
                << win32::GuidToString(*c.clsid);
        }
        for (const auto& m : matches) {
            // The mapper takes its input types as a flat list of major and minor pairs; the 1
            // passed in the call counts pairs, not GUIDs.
            const GUID type[2] = {m.major, m.minor};
            e = nullptr;
            // Asks as intelligent connection would: filters with an input pin for this one type,
            // not limited to exact matches, and with a merit above the level that keeps a filter
            // out of automatic graphs.
            ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, 1, type, nullptr, nullptr,
                                                  FALSE, FALSE, 0, nullptr, nullptr, nullptr),
                      S_OK);
            const std::vector<std::u16string> found = Names(e);
            // The list may name other filters for the type, so only the expected one is counted.
            // In the second pass it must be gone, even though the call itself still succeeds.
            EXPECT_EQ(std::count(found.begin(), found.end(), std::u16string(m.name)), registered ? 1 : 0)
                << win32::GuidToString(m.minor);
        }
    }
    // Both interfaces have to be released before COM is shut down, as the libraries behind them
    // may be unloaded then.
    devenum->Release();
    mapper->Release();
    CoUninitialize();
}

}  // namespace
