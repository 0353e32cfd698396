// The video targets end to end through the program's graph layer, as the queue driver calls it (format numbers
// 2 to 6 with the Quality setting): the graphs the builders leave for their edge cases, and the files they
// write, checked with ffprobe and ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

#include "app/tests/video_targets.h"
#include "platform/dshow/dvmedia.h"
#include "platform/dshow/mtype.h"

using namespace videotest;

namespace {

// A transport stream with MPEG-2 video and Layer II sound to the 6.5 Mbit/s target keeps its video: no decoder,
// scaler or encoder, and the file's video stream is the input's byte for byte.
TEST_F(VideoTargets, TransportStreamVideoPassesThrough) {
    const std::string in = Input("pass.ts", kPicture + kTone48 + "-t 1 -c:v mpeg2video -b:v 4M -c:a mp2 -ac 2 -f mpegts");
    const std::string out = mt::ScratchPath("pass.mpg");
    ASSERT_EQ(Build(2, in, out), S_OK) << log;
    for (const char* name : {"OXEL MPEG TS Splitter", "OXEL MPEG Multiplexor", "SampleRater", "MPEG Audio Compressor",
                             "FileWriter"}) {
        EXPECT_TRUE(Has(name)) << name << log;
    }
    for (const char* name : {"VideoScaler", "MPEG Encoder", "OXEL MPEG Decoder", "Video Resampler"}) {
        EXPECT_FALSE(Has(name)) << name << log;
    }
    EXPECT_NE(log.find("PSOutput: TransportStream"), std::string::npos);
    RunToEnd();
    auto md5 = [](const std::string& path) {
        return mt::Run("ffmpeg -v error -i '" + path + "' -map 0:v -c copy -f mpeg2video - | md5sum").output;
    };
    EXPECT_EQ(md5(out), md5(in));
    const auto p = Probe(out, "stream=codec_name,sample_rate,bit_rate:format=format_name");
    EXPECT_EQ(p.at("format_name").at(0), "mpeg");
    EXPECT_EQ(p.at("codec_name").at(1), "mp2");
    EXPECT_EQ(p.at("sample_rate").at(0), "48000");
}

// The same stream with AC-3, or to the 2.5 Mbit/s target, and a program stream are encoded again; the encoder
// gets the ids the target asks for.
TEST_F(VideoTargets, OtherSourcesAndTargetsAreEncodedAgain) {
    const std::string ts = Input("enc.ts", kPicture + kTone48 + "-t 1 -c:v mpeg2video -b:v 4M -c:a mp2 -ac 2 -f mpegts");
    const std::string ac3 = Input("ac3.ts", kPicture + kTone48 + "-t 1 -c:v mpeg2video -b:v 4M -c:a ac3 -ac 2 -f mpegts");
    const std::string ps = Input("enc.mpg", kPicture + kTone48 + "-t 1 -c:v mpeg2video -b:v 4M -c:a mp2 -ac 2 -f vob");
    const struct {
        const std::string* in;
        int format;
        std::map<LONG, LONG> ids;
        const char* rate;
        int width;
    } cases[] = {
        {&ac3, 2, {{1, 6500000}, {6, 1}, {9, 2}, {8, 1}, {4, 25000}}, "48000", 720},
        {&ts, 4, {{1, 2500000}, {6, 1}, {9, 2}, {8, 1}, {7, 20}}, "44100", 480},
        {&ps, 2, {{6, 1}, {9, 2}, {10, 1}}, "48000", 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.in + " to " + std::to_string(c.format));
        const std::string out = *c.in + "." + std::to_string(c.format) + ".mpg";
        ASSERT_EQ(Build(c.format, *c.in, out), S_OK) << log;
        for (const char* name : {"VideoScaler", "MPEG Encoder", "Video Resampler", "OXEL MPEG Decoder"}) {
            EXPECT_TRUE(Has(name)) << name << log;
        }
        for (const auto& [id, value] : c.ids) EXPECT_EQ(EncoderValue(id), value) << "id " << id;
        RunToEnd();
        const auto p = Probe(out, "stream=codec_name,width,height,sample_rate,r_frame_rate:format=duration");
        EXPECT_EQ(p.at("codec_name").at(0), "mpeg2video");
        EXPECT_EQ(p.at("width").at(0), std::to_string(c.width));
        EXPECT_EQ(p.at("height").at(0), "576");
        EXPECT_EQ(p.at("r_frame_rate").at(0), "25/1");
        EXPECT_EQ(p.at("sample_rate").at(0), c.rate);
        EXPECT_NEAR(std::stod(p.at("duration").at(0)), 1.0, 0.04);
        EXPECT_EQ(mt::Run("ffmpeg -v error -i '" + out + "' -f null - 2>&1").output, "");
    }
}

// A DV AVI to the MPEG-1 target keeps the DV decoder; the encoder's DV-dependent ids follow. A PCM stream is
// traced as generic. The file is MPEG-1 video at 352 x 288 with 44.1 kHz Layer II.
TEST_F(VideoTargets, DvToMpeg1KeepsTheDvDecoder) {
    const std::string in = Input("dv2.avi", kPicture + kTone48 + "-t 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le "
                                 "-ac 2 -f avi");
    const std::string out = mt::ScratchPath("dv2.mpg");
    ASSERT_EQ(Build(3, in, out, 1), S_OK) << log;
    EXPECT_TRUE(Has("MS DV Decoder")) << log;
    EXPECT_NE(log.find("PSOutput: Generic WaveFormatEx"), std::string::npos);
    for (const auto& [id, value] : std::map<LONG, LONG>{{10, 0}, {6, 0}, {9, 1}, {7, 10}, {1, 1150000}, {5, 1}}) {
        EXPECT_EQ(EncoderValue(id), value) << "id " << id;
    }
    RunToEnd();
    const auto p = Probe(out, "stream=codec_name,width,height,sample_rate");
    EXPECT_EQ(p.at("codec_name").at(0), "mpeg1video");
    EXPECT_EQ(p.at("width").at(0), "352");
    EXPECT_EQ(p.at("height").at(0), "288");
    EXPECT_EQ(p.at("sample_rate").at(0), "44100");
}

// NTSC MPEG-2 to DV: 480 lines, the encoder's NTSC format and the frame time 333667. A 23.976 input asks the TV
// standard, once per run.
TEST_F(VideoTargets, DvTargetFollowsTheLineCount) {
    const std::string ntsc = Input("ntsc.mpg", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 " + kTone48 +
                                               "-t 1 -c:v mpeg2video -c:a mp2 -ac 2 -f vob");
    const std::string out = mt::ScratchPath("ntsc_dv.avi");
    ASSERT_EQ(Build(5, ntsc, out), S_OK) << log;
    com::Ptr<IBaseFilter> encoder;
    ASSERT_EQ(CurrentGraph->FindFilterByName(outside::kMsDvEncoderName, encoder.Put()), S_OK);
    com::Ptr<IDVEnc> dv;
    ASSERT_EQ(encoder->QueryInterface(IID_IDVEnc, dv.PutVoid()), S_OK);
    int videoFormat = 0, dvFormat = 0, resolution = 0;
    EXPECT_EQ(dv->get_IFormatResolution(&videoFormat, &dvFormat, &resolution, FALSE, nullptr), S_OK);
    EXPECT_EQ(videoFormat, DVENCODERVIDEOFORMAT_NTSC);
    com::Ptr<IPin> in;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(GetPin(encoder.Get(), 0, PINDIR_INPUT, in.Put()), S_OK);
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame, 333667);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biHeight, 480);
    FreeMediaType(mt);
    DestroyGraph();

    // A 23.976 source to MPEG-4 (no frame-rate conversion there): the TV-standard answer, asked for the file,
    // decides between 288 and 240 lines. The program's dialog itself shows once per run and then answers what
    // was stored.
    const std::string film = Input("film.avi", "-f lavfi -i testsrc2=size=320x240:rate=24000/1001 -t 0.5 -c:v mjpeg "
                                               "-f avi");
    for (const LONG pal : {1, 0}) {
        Choose(pal, -1, true);
        tvAsked = 0;
        ASSERT_EQ(Build(6, film, mt::ScratchPath("film.avi.out.avi")), S_OK) << log;
        EXPECT_EQ(tvAsked, 1);
        com::Ptr<IBaseFilter> scaler;
        com::Ptr<IVideoScalerSettings> settings;
        ASSERT_EQ(CurrentGraph->FindFilterByName(outside::kVideoScalerName, scaler.Put()), S_OK);
        ASSERT_EQ(scaler->QueryInterface(outside::IID_IVideoScalerSettings, settings.PutVoid()), S_OK);
        LONG frameHeight = 0;
        EXPECT_EQ(settings->GetValue(11, &frameHeight), S_OK);
        EXPECT_EQ(frameHeight, pal ? 288 : 240);
        DestroyGraph();
    }
    // A 25 fps source is not asked about.
    tvAsked = 0;
    ASSERT_EQ(Build(5, ntsc, out), S_OK) << log;
    EXPECT_EQ(tvAsked, 0);
    DestroyGraph();
}

// Once the video reached the scaler, a failure further down its chain fails the AVI build: the file would
// otherwise hold the sound alone and be reported as converted.
TEST_F(VideoTargets, AviVideoChainFailureFailsTheBuild) {
    const std::string in = Input("chain.mpg", kPicture + kTone48 + "-t 0.5 -c:v mpeg2video -c:a mp2 -ac 2 -f vob");
    setenv("MIVO_OUTSIDE_FAIL", "Video Resampler:0", 1);
    const HRESULT hr = Build(5, in, mt::ScratchPath("chain.avi"));
    unsetenv("MIVO_OUTSIDE_FAIL");
    EXPECT_EQ(hr, E_FAIL) << log;
    EXPECT_NE(log.find("The video could not be converted"), std::string::npos) << log;
}

// DV AVI and MPEG-4 AVI files: dvvideo 720 x 576 with 48 kHz PCM; MPEG-4 at 352 x 288 with MP3 at 128 kbit/s, or
// Layer II at 192 kbit/s without the MP3 compressor; without any MPEG-4 compressor the build fails and says why.
// MPEG-4 from a 1 s clip, a 12 s VOB and a 12 s DV AVI, with either sound, shows a player its input: the video
// at 25 pictures a second with every picture, both streams as long as the input within a picture (MP3 sound also
// holds its encoder's delay of 1105 samples), the sound's header in frames of 1152 samples with its length in
// them, one legacy index entry per packet, and ffmpeg decodes it without a word.
TEST_F(VideoTargets, AviTargets) {
    const std::string in = Input("avi_src.mpg", kPicture + kTone48 + "-t 1 -c:v mpeg2video -c:a mp2 -ac 2 -f vob");
    const std::string dv = mt::ScratchPath("target.dv.avi");
    ASSERT_EQ(Build(5, in, dv), S_OK) << log;
    RunToEnd();
    auto p = Probe(dv, "stream=codec_name,width,height,sample_rate,r_frame_rate:format=duration");
    EXPECT_EQ(p.at("codec_name").at(0), "dvvideo");
    EXPECT_EQ(p.at("codec_name").at(1), "pcm_s16le");
    EXPECT_EQ(p.at("height").at(0), "576");
    EXPECT_EQ(p.at("sample_rate").at(0), "48000");
    EXPECT_EQ(p.at("r_frame_rate").at(0), "25/1");
    EXPECT_NEAR(std::stod(p.at("duration").at(0)), 1.0, 0.05);

    const std::string vob = Input("avi_src12.mpg", "-f lavfi -i testsrc2=size=352x288:rate=25 " + kTone48 +
                                                   "-t 12 -c:v mpeg2video -c:a mp2 -ac 2 -f vob");
    const std::string dv12 = Input("avi_src12.avi", kPicture + kTone48 + "-t 12 -c:v dvvideo -pix_fmt yuv420p "
                                                    "-c:a pcm_s16le -ac 2 -f avi");
    for (const std::string* source : {&in, &vob, &dv12}) {
        const int frames = FrameCount(*source);
        const double seconds = frames / 25.0;
        for (const bool mp3 : {true, false}) {
            SCOPED_TRACE(*source + (mp3 ? " with MP3" : " with Layer II"));
            Choose(1, -1, mp3);  // no category compressor: the MP42 fallback
            const std::string out = *source + (mp3 ? ".mp3.avi" : ".mp2.avi");
            ASSERT_EQ(Build(6, *source, out), S_OK) << log;
            EXPECT_TRUE(Has("Microsoft MPEG-4 Video Codec V2")) << log;
            RunToEnd();
            p = Probe(out, "stream=codec_name,width,height,bit_rate,r_frame_rate,avg_frame_rate,time_base,duration,"
                           "nb_frames,nb_read_packets", "-count_packets");
            ASSERT_EQ(p.at("codec_name").size(), 2u);
            EXPECT_EQ(p.at("codec_name").at(0), "msmpeg4v2");
            EXPECT_EQ(p.at("width").at(0), "352");
            EXPECT_EQ(p.at("height").at(0), "288");
            EXPECT_EQ(p.at("codec_name").at(1), mp3 ? "mp3" : "mp2");
            EXPECT_EQ(p.at("bit_rate").at(1), mp3 ? "128000" : "192000");
            EXPECT_EQ(p.at("r_frame_rate").at(0), "25/1");
            EXPECT_EQ(p.at("avg_frame_rate").at(0), "25/1");
            EXPECT_EQ(p.at("nb_read_packets").at(0), std::to_string(frames));
            EXPECT_NEAR(std::stod(p.at("duration").at(0)), seconds, 0.04);
            EXPECT_NEAR(std::stod(p.at("duration").at(1)) - (mp3 ? 1105 / 44100.0 : 0), seconds, 0.04);
            EXPECT_EQ(p.at("time_base").at(1), "32/1225");
            EXPECT_EQ(p.at("nb_frames").at(1), p.at("nb_read_packets").at(1)) << "the sound's length in its frames";
            EXPECT_EQ(LegacyIndexEntries(out), std::stoi(p.at("nb_read_packets").at(0)) +
                                                   std::stoi(p.at("nb_read_packets").at(1)));
            EXPECT_EQ(mt::Run("ffmpeg -v error -i '" + out + "' -f null - 2>&1").output, "");
        }
    }
    Choose(1, 0, true);  // the category's compressor
    ASSERT_EQ(Build(6, in, mt::ScratchPath("target.mpeg4.avi")), S_OK) << log;
    EXPECT_TRUE(Has("MPEG4 Codec (DivX)")) << log;
    RunToEnd();
    EXPECT_EQ(Probe(mt::ScratchPath("target.mpeg4.avi"), "stream=codec_name").at("codec_name").at(0), "mpeg4");

    // No MPEG-4 compressor at all: every MPEG-4 file fails, and the log says why.
    const auto r = mt::Run("'" + Bin("regsvr") + "' -u '" + Bin("vfwcodecs.so") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Choose(1, -1, true);
    EXPECT_TRUE(FAILED(Build(6, in, mt::ScratchPath("none.avi"))));
    EXPECT_NE(log.find("No MPEG-4 video compressor can be created"), std::string::npos) << log;
    DestroyGraph();
    Regsvr(Bin("vfwcodecs.so"));
}

// The sound is the DV file's master stream, yet the pictures keep their rate where the two lengths differ by
// less than a picture (NTSC DV whose sound ends 12 ms early: 29.97) or by more than 1 % (a VOB cut short, its
// sound ending before its pictures: 25, and a debug line says why).
TEST_F(VideoTargets, DvTargetKeepsThePictureRateOfShortSound) {
    const std::string ntsc = Input("short_sound.avi", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001:"
                                                      "duration=1.001 -f lavfi -i sine=sample_rate=48000:"
                                                      "duration=0.989 -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le "
                                                      "-ac 2 -f avi");
    const std::string whole = Input("to_cut.mpg", "-f lavfi -i testsrc2=size=352x288:rate=25 " + kTone48 +
                                                  "-t 2 -c:v mpeg2video -c:a mp2 -ac 2 -f vob");
    const std::string cut = mt::ScratchPath("cut.mpg");
    auto bytes = mt::ReadFileBytes(whole);
    bytes.resize(bytes.size() * 3 / 5);
    mt::WriteFileBytes(cut, bytes);
    // Cut a little before its end, the sound stops 4-7 % before the pictures (26.6 fps when re-rated).
    const std::string longer = Input("to_cut_late.mpg", "-f lavfi -i testsrc2=size=352x288:rate=25 " + kTone48 +
                                                        "-t 12 -c:v mpeg2video -c:a mp2 -ac 2 -f vob");
    const std::string late = mt::ScratchPath("cut_late.mpg");
    bytes = mt::ReadFileBytes(longer);
    bytes.resize(bytes.size() * 94 / 100);
    mt::WriteFileBytes(late, bytes);
    const struct {
        const std::string* in;
        const char* rate;
        bool traced;
    } cases[] = {{&ntsc, "30000/1001", false}, {&cut, "25/1", true}, {&late, "25/1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.in);
        const std::string out = *c.in + ".dv.avi";
        win32::ClearDebugOutput();
        ASSERT_EQ(Build(5, *c.in, out), S_OK) << log;
        RunToEnd();
        const auto p = Probe(out, "stream=codec_type,r_frame_rate,avg_frame_rate,duration");
        ASSERT_EQ(p.at("codec_type").size(), 2u);
        EXPECT_EQ(p.at("r_frame_rate").at(0), c.rate);
        EXPECT_EQ(p.at("avg_frame_rate").at(0), c.rate);
        const int frames = FrameCount(out);
        EXPECT_GT(frames, 20);
        int num = 0, den = 1;
        sscanf(c.rate, "%d/%d", &num, &den);
        EXPECT_NEAR(std::stod(p.at("duration").at(0)), frames * double(den) / num, 0.001);
        EXPECT_EQ(win32::DebugOutput().find("AVI Mux: stream 0 keeps its own rate") != std::string::npos, c.traced)
            << win32::DebugOutput();
    }
}

// 288-line pictures to DV: the 16 columns at the left edge are as red as the rest of the red bar on every line of
// both fields (a neutral stripe on every other line when each field was scaled straight into the frame; the
// scaler's own tests scale fields of interlaced pictures, these progressive ones are scaled whole).
TEST_F(VideoTargets, DvTargetLeftEdgeKeepsTheColourOnBothFields) {
    for (const char* size : {"352x288", "500x300"}) {
        SCOPED_TRACE(size);
        const std::string in = Input(std::string("red_") + size + ".mpg",
                                     std::string("-f lavfi -i color=c=red:size=") + size + ":rate=25:duration=0.2 "
                                     "-vf drawbox=x=iw/2:y=0:w=iw/2:h=ih:color=blue:t=fill -c:v mpeg2video -q:v 2 "
                                     "-f vob");
        const std::string out = in + ".dv.avi";
        ASSERT_EQ(Build(5, in, out), S_OK) << log;
        RunToEnd();
        const std::string yuv = out + ".yuv";
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + out + "' -pix_fmt yuv420p -f rawvideo '" + yuv + "'").exitCode,
                  0);
        const auto b = mt::ReadFileBytes(yuv);
        const size_t frame = 720 * 576 * 3 / 2, cr = 720 * 576 * 5 / 4;
        ASSERT_EQ(b.size(), 5 * frame);
        int worst = 0, bar = 255;
        for (size_t f = 0; f < 5; ++f) {
            for (size_t line = 0; line < 288; ++line) {  // Cr lines alternate between the fields
                const uint8_t* row = &b[f * frame + cr + line * 360];
                bar = std::min<int>(bar, row[8]);  // under columns 17 and 18
                for (int x = 0; x < 8; ++x) worst = std::max(worst, std::abs(row[x] - row[8]));
            }
        }
        EXPECT_GT(bar, 200) << "red";
        EXPECT_LE(worst, 4);
    }
}

// Each plane of the pictures of two raw yuv420p files of one size: their PSNR.
struct PlanesPsnr {
    double y = 0, u = 0, v = 0;
};
PlanesPsnr PsnrOfPlanes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t w, size_t h) {
    const size_t luma = w * h, chroma = luma / 4, frame = luma + 2 * chroma;
    std::vector<uint8_t> planes[2][3];
    for (int f = 0; f < 2; ++f) {
        const std::vector<uint8_t>& from = f ? b : a;
        for (size_t at = 0; at + frame <= from.size(); at += frame) {
            planes[f][0].insert(planes[f][0].end(), from.begin() + at, from.begin() + at + luma);
            planes[f][1].insert(planes[f][1].end(), from.begin() + at + luma, from.begin() + at + luma + chroma);
            planes[f][2].insert(planes[f][2].end(), from.begin() + at + luma + chroma, from.begin() + at + frame);
        }
    }
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = mt::Psnr(planes[0][k].data(), planes[1][k].data(), planes[0][k].size());
    return {p[0], p[1], p[2]};
}

// Pictures to DV: progressive ones (352 x 288 MPEG-1, MPEG-2 as encoders write it by default, 1280 x 720 H.264) are
// scaled whole, their 4:2:0 chroma as the picture's (against ffmpeg's scaling of the source, or of the centre of
// the HD picture the target shows, to 720 x 576); interlaced ones each field on its own, chroma lines with their
// field (against ffmpeg's scaling of each field to 720 x 288, woven).
// Progressive pictures scaled as two fields came to 35 dB (Y) and 34 and 29 dB (U, V), the 352 x 288 ones, their
// colour edges combed line by line; the HD one to 38, 37 and 33 dB.
TEST_F(VideoTargets, DvTargetScalesProgressivePicturesWholeAndInterlacedOnesByField) {
    const struct {
        const char* name;
        std::string make;
        std::string reference;
        double luma, chroma;
    } cases[] = {
        {"prog.m1v.mpg", "-f lavfi -i testsrc2=size=352x288:rate=25 -t 0.4 -c:v mpeg1video -q:v 2 -f mpeg",
         "scale=720:576:flags=lanczos", 50.0, 45.0},
        {"prog.m2v.mpg", "-f lavfi -i testsrc2=size=352x288:rate=25 -t 0.4 -c:v mpeg2video -q:v 2 -f vob",
         "scale=720:576:flags=lanczos", 50.0, 45.0},
        {"prog.hd720.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 0.4 -pix_fmt yuv420p -c:v libx264 -crf 12",
         "crop=960:720,scale=720:576:flags=lanczos", 50.0, 45.0},
        {"inter.m2v.mpg", "-f lavfi -i testsrc2=size=352x288:rate=50 -t 0.4 -vf tinterlace=interleave_top "
                          "-c:v mpeg2video -q:v 2 -flags +ildct+ilme -top 1 -f vob",
         "separatefields,scale=720:288:flags=lanczos,weave=first_field=top", 50.0, 45.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Input(c.name, c.make);
        const std::string out = in + ".dv.avi";
        ASSERT_EQ(Build(5, in, out), S_OK) << log;
        RunToEnd();
        const std::string ours = out + ".yuv", reference = in + ".ref.yuv";
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + out + "' -pix_fmt yuv420p -f rawvideo '" + ours + "'").exitCode,
                  0);
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + in + "' -vf " + c.reference + " -pix_fmt yuv420p -f rawvideo '" +
                          reference + "'").exitCode, 0);
        const auto a = mt::ReadFileBytes(ours), b = mt::ReadFileBytes(reference);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(a.size(), 10u * 720 * 576 * 3 / 2);
        const PlanesPsnr p = PsnrOfPlanes(a, b, 720, 576);
        std::printf("%s: Y %.2f U %.2f V %.2f dB\n", c.name, p.y, p.u, p.v);
        EXPECT_GE(p.y, c.luma);
        EXPECT_GE(p.u, c.chroma);
        EXPECT_GE(p.v, c.chroma);
    }
}

// A 640 x 360 source without sound to the 6.5 Mbit/s target: the video elementary stream alone, letterboxed as the
// scaler numbers say (against ffmpeg's crop, scale and pad of the source), as long as the source.
TEST_F(VideoTargets, SilentWideSourceGivesTheLetterboxedVideoAlone) {
    const std::string in = Input("wide_silent.avi", "-f lavfi -i testsrc2=size=640x360:rate=25 -t 1 -c:v mjpeg -q:v 2 "
                                                    "-f avi");
    const std::string out = mt::ScratchPath("wide_silent.mpg");
    ASSERT_EQ(Build(2, in, out), S_OK) << log;
    EXPECT_FALSE(Has("OXEL MPEG Multiplexor")) << log;
    RunToEnd();
    const auto p = Probe(out, "stream=codec_name,width,height:format=format_name,duration");
    EXPECT_EQ(p.at("format_name").at(0), "mpegvideo");
    EXPECT_EQ(p.at("codec_name").size(), 1u);
    const auto frames = mt::Run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                out + "'");
    EXPECT_EQ(std::stoi(frames.output), 25);
    const std::string ours = out + ".yuv", reference = in + ".ref.yuv";
    ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + out + "' -pix_fmt yuv420p -f rawvideo '" + ours + "'").exitCode, 0);
    ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + in + "' -vf crop=640:352,scale=720:400,pad=720:576:0:88 "
                      "-pix_fmt yuv420p -f rawvideo '" + reference + "'").exitCode, 0);
    const auto a = mt::ReadFileBytes(ours), b = mt::ReadFileBytes(reference);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GE(mt::Psnr(a.data(), b.data(), a.size()), 30.0);
}

// Pictures larger than any SD frame to the 6.5 Mbit/s target show what the same picture shows at SD size: a 16:9
// one (by its pixels, or by its sequence header) the centre three quarters of its width and its whole height,
// scaled to 720 x 576 (against ffmpeg's crop and scale of the input), every frame. The 1920 x 1080 transport
// stream's video is encoded again, not passed through.
TEST_F(VideoTargets, HdPicturesShowTheCentreOfTheirWholeHeight) {
    const struct {
        const char* name;
        std::string make;
        bool transport;
    } cases[] = {
        {"hd720.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264", false},
        {"hd1080.ts", "-f lavfi -i testsrc2=size=1920x1080:rate=25 " + kTone48 +
                          "-t 1 -c:v mpeg2video -b:v 10M -c:a mp2 -ac 2 -f mpegts", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Input(c.name, c.make);
        const std::string out = in + ".mpg";
        ASSERT_EQ(Build(2, in, out), S_OK) << log;
        EXPECT_TRUE(Has("MPEG Encoder")) << log;
        if (c.transport) {
            EXPECT_NE(log.find("PSOutput: TransportStream"), std::string::npos) << log;
        }
        RunToEnd();
        const auto p = Probe(out, "stream=codec_name,width,height");
        EXPECT_EQ(p.at("codec_name").at(0), "mpeg2video");
        EXPECT_EQ(p.at("width").at(0), "720");
        EXPECT_EQ(p.at("height").at(0), "576");
        const auto frames = mt::Run("ffprobe -v error -select_streams v -count_frames -show_entries "
                                    "stream=nb_read_frames -of csv=p=0 '" + out + "'");
        EXPECT_EQ(std::stoi(frames.output), 25);
        const std::string ours = out + ".yuv", reference = in + ".ref.yuv";
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + out + "' -pix_fmt yuv420p -f rawvideo '" + ours + "'").exitCode, 0);
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + in + "' -vf crop=iw*3/4:ih,scale=720:576 -pix_fmt yuv420p "
                          "-f rawvideo '" + reference + "'").exitCode, 0);
        const auto a = mt::ReadFileBytes(ours), b = mt::ReadFileBytes(reference);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_GE(mt::Psnr(a.data(), b.data(), a.size()), 30.0);
    }
}

// ---------------- sound of MP4, M4A and MOV files ----------------

// Pink noise at a rate: one channel, or two different ones (a swapped or mixed pair shows).
std::string Noise(int rate, int channels) {
    const std::string source = "anoisesrc=r=" + std::to_string(rate) + ":c=pink:a=0.3:seed=";
    if (channels == 1) return "-f lavfi -i " + source + "1 ";
    return "-f lavfi -i '" + source + "1[l];" + source + "2[r];[l][r]amerge=inputs=2' ";
}
const std::string kSmallPicture = "-f lavfi -i testsrc2=size=320x240:rate=25 ";
const std::string kH264 = "-pix_fmt yuv420p -c:v libx264 ";

// The sound of a file as ffmpeg decodes it, 16-bit stereo at 44100 Hz, in a raw file.
std::string RawStereo44k1(const std::string& path) {
    const std::string raw = path + ".s16";
    const auto r = mt::Run("ffmpeg -v error -y -i '" + path + "' -vn -ar 44100 -ac 2 -f s16le '" + raw + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return raw;
}

// numpy's view of two raw 16-bit stereo files: their frame counts and their normalised correlation at lag 0 over
// the frames both have.
struct SoundComparison {
    long ours = 0, theirs = 0;
    double correlation = 0;
};
SoundComparison CompareSound(const std::string& ours, const std::string& theirs) {
    const auto r = mt::Run("/usr/bin/python3 -c \"import numpy as n\n"
                           "a = n.fromfile('" + ours + "', n.int16).astype(float)\n"
                           "b = n.fromfile('" + theirs + "', n.int16).astype(float)\n"
                           "k = min(a.size, b.size)\n"
                           "print(a.size // 2, b.size // 2, n.dot(a[:k], b[:k]) / "
                           "n.sqrt(n.dot(a[:k], a[:k]) * n.dot(b[:k], b[:k])))\"");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    SoundComparison c;
    std::istringstream(r.output) >> c.ours >> c.theirs >> c.correlation;
    return c;
}

// AAC (raw frames with their decoder configuration) and MP3 inside MP4, stereo and mono, with and without video:
// to WAV the whole sound, as ffmpeg decodes it (the priming the container stamps before zero left out); to the
// 6.5 Mbit/s program stream the sound at its level.
TEST_F(VideoTargets, CompressedSoundOfMp4FilesIsDecodedWhole) {
    const struct {
        const char* name;
        std::string make;
        double frameSeconds;  // of the sound's codec
        bool video;
    } cases[] = {
        {"aac_stereo44.mp4", kSmallPicture + Noise(44100, 2) + "-t 1 " + kH264 + "-c:a aac", 1024.0 / 44100, true},
        {"aac_mono48.mp4", kSmallPicture + Noise(48000, 1) + "-t 1 " + kH264 + "-c:a aac", 1024.0 / 48000, true},
        {"aac_stereo48.m4a", Noise(48000, 2) + "-t 1 -c:a aac", 1024.0 / 48000, false},
        {"mp3_stereo44.mp4", kSmallPicture + Noise(44100, 2) + "-t 1 " + kH264 + "-c:a libmp3lame -b:a 192k",
         1152.0 / 44100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Input(c.name, c.make);
        const std::string wav = in + ".wav";
        ASSERT_EQ(Build(0, in, wav), S_OK) << log;
        RunToEnd();
        const auto p = Probe(wav, "stream=codec_name,sample_rate,channels");
        EXPECT_EQ(p.at("sample_rate").at(0), "44100");
        EXPECT_EQ(p.at("channels").at(0), "2");
        const SoundComparison sound = CompareSound(RawStereo44k1(wav), RawStereo44k1(in));
        EXPECT_NEAR(sound.ours, sound.theirs, c.frameSeconds * 44100) << "frames";
        EXPECT_GT(sound.correlation, 0.99);
        if (!c.video) continue;

        const std::string mpg = in + ".mpg";
        ASSERT_EQ(Build(2, in, mpg), S_OK) << log;
        RunToEnd();
        const auto q = Probe(mpg, "stream=codec_name,sample_rate,duration");
        ASSERT_EQ(q.at("codec_name").size(), 2u);
        EXPECT_EQ(q.at("codec_name").at(1), "mp2");
        EXPECT_EQ(q.at("sample_rate").at(0), "48000");
        EXPECT_NEAR(std::stod(q.at("duration").at(1)), 1.0, 0.05);
        EXPECT_NEAR(MeanVolume(mpg), MeanVolume(in), 1.0);
    }
}

// Sound whose every packet the decoder refuses (ffmpeg's noise filter over the stored frames) is no conversion
// ending in silence: the graph fails, the debug output says why, and the codec library's own messages go there
// too instead of to the terminal.
TEST_F(VideoTargets, UndecodableSoundFailsWithItsReason) {
    const std::string in = Input("spoiled.m4a", Noise(44100, 1) + "-t 1 -c:a aac -bsf:a noise=amount=2");
    ASSERT_EQ(Build(0, in, in + ".wav"), S_OK) << log;
    win32::ClearDebugOutput();
    const std::string terminal = in + ".stderr";
    fflush(stderr);
    const int saved = dup(2);
    const int file = open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);
    RunToEnd(EC_ERRORABORT);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    const std::string debug = win32::DebugOutput();
    EXPECT_TRUE(std::regex_search(debug, std::regex("Generic Audio Decoder: ([0-9]+) of \\1 packets could not be "
                                                   "decoded \\(aac: [^\n]+\\)\n")))
        << debug;
    EXPECT_NE(debug.find("[aac @ "), std::string::npos) << debug;
    const auto printed = mt::ReadFileBytes(terminal);
    EXPECT_EQ(std::string(printed.begin(), printed.end()), "");
}

// A copy of an MPEG program or transport stream whose `nth` video PES packet with a time stamp (from 0) shows 2^32
// ticks (13.25 hours) later than it should, as one flipped bit of the 33-bit field makes it.
std::string WithPtsJump(const std::string& in, int nth, const std::string& out) {
    std::vector<uint8_t> b = mt::ReadFileBytes(in);
    int seen = 0;
    for (size_t i = 0; i + 14 <= b.size(); ++i) {
        // 00 00 01 E0, the length, '10' and the flags with a PTS, the header length, then the PTS.
        if (b[i] || b[i + 1] || b[i + 2] != 1 || b[i + 3] != 0xE0 || (b[i + 6] & 0xC0) != 0x80 || !(b[i + 7] & 0x80))
            continue;
        if (seen++ == nth) {
            EXPECT_EQ(b[i + 9] & 0x08, 0) << "a PTS below 2^32";
            b[i + 9] ^= 0x08;
            mt::WriteFileBytes(out, b);
            return out;
        }
    }
    ADD_FAILURE() << in << " has no video PES packet " << nth;
    return out;
}

// A copy of an AVI file whose first stream's time scale has bit `bit` flipped: from 1 to 1 + 2^bit, each of its
// frames lasts 2^bit / rate seconds (bit 18 at 25 frames per second: 2.9 hours).
std::string WithScaleJump(const std::string& in, int bit, const std::string& out) {
    std::vector<uint8_t> b = mt::ReadFileBytes(in);
    const std::string strh = "strh";
    const auto at = std::search(b.begin(), b.end(), strh.begin(), strh.end());
    EXPECT_NE(at, b.end()) << in;
    if (at == b.end()) return out;
    // The chunk's id and size, then fccType, fccHandler, dwFlags, wPriority, wLanguage, dwInitialFrames, dwScale.
    const size_t scale = static_cast<size_t>(at - b.begin()) + 8 + 20;
    EXPECT_EQ(b[scale], 1) << "a time scale of 1";
    b[scale + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    mt::WriteFileBytes(out, b);
    return out;
}

// Damaged time stamps: a picture hours ahead of the rest restarts the output clock rather than being repeated up to
// its time (millions of pictures). Each damaged copy converts as the intact file does, to the same pictures and
// the same length: MPEG streams with one picture 13.25 hours late, DV AVI files whose every picture comes hours
// after the one before. MIVO_DAMAGED_COPIES sets the copies per file (two by default, ten for a longer run).
TEST_F(VideoTargets, PicturesHoursAheadAreNotFilledIn) {
    const char* copiesSetting = std::getenv("MIVO_DAMAGED_COPIES");
    const int copies = copiesSetting ? std::atoi(copiesSetting) : 2;
    const std::string vob = Input("stamps.vob", kPicture + kTone48 + "-t 1 -c:v mpeg2video -b:v 4M -c:a mp2 -ac 2 -f vob");
    const std::string ts = Input("stamps.ts", kPicture + kTone48 + "-t 1 -c:v mpeg2video -b:v 4M -c:a mp2 -ac 2 -f mpegts");
    const std::string dv = Input("stamps.avi", kPicture + kTone48 + "-t 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le "
                                 "-ac 2 -f avi");
    const struct {
        const std::string* in;
        int format;
    } cases[] = {{&vob, 2}, {&vob, 5}, {&vob, 6}, {&ts, 2}, {&ts, 4}, {&ts, 5}, {&dv, 2}, {&dv, 5}};
    constexpr double kSamePicture = 40.0;
    // What a player sees: every picture ffmpeg decodes, in order, as grey levels at 88 x 72 (coding noise averages
    // out, the test picture's motion stays), and how long the container says the file lasts.
    struct Seen {
        std::vector<std::vector<uint8_t>> pictures;
        double seconds = 0;
    };
    const auto seenIn = [](const std::string& path) {
        Seen seen;
        const auto p = Probe(path, "format=duration");
        EXPECT_TRUE(p.count("duration")) << path;
        if (p.count("duration")) seen.seconds = std::atof(p.at("duration").at(0).c_str());
        const std::string grey = path + ".gray";
        const auto r = mt::Run("ffmpeg -v error -y -i '" + path + "' -map 0:v:0 -fps_mode passthrough -vf scale=88:72 "
                               "-pix_fmt gray -f rawvideo '" + grey + "'");
        EXPECT_EQ(r.exitCode, 0) << path << r.output;
        const std::vector<uint8_t> bytes = mt::ReadFileBytes(grey);
        for (size_t at = 0; at + 88 * 72 <= bytes.size(); at += 88 * 72) {
            seen.pictures.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 88 * 72));
        }
        return seen;
    };
    const auto convert = [&](const std::string& in, int format, bool timed) {
        const std::string out = in + "." + std::to_string(format) + (format >= 5 ? ".avi" : ".mpg");
        EXPECT_EQ(Build(format, in, out), S_OK) << log;
        const DWORD t0 = GetTickCount();
        RunToEnd(EC_COMPLETE, kDeadlineMs);
        if (timed) std::printf("%s to %d: %u ms\n", in.c_str(), format, static_cast<unsigned>(GetTickCount() - t0));
        return seenIn(out);
    };
    for (const auto& c : cases) {
        const Seen intact = convert(*c.in, c.format, false);
        ASSERT_EQ(intact.pictures.size(), 25u) << *c.in << " to " << c.format << ": one second at 25 frames per second";
        for (int copy = 0; copy < copies; ++copy) {
            const std::string name = *c.in + ".damaged" + std::to_string(copy);
            const std::string damaged = c.in == &dv ? WithScaleJump(*c.in, 18 + copy, name)
                                                    : WithPtsJump(*c.in, 3 + 2 * copy, name);
            SCOPED_TRACE(damaged + " to " + std::to_string(c.format));
            const Seen seen = convert(damaged, c.format, copiesSetting);
            ASSERT_EQ(seen.pictures.size(), intact.pictures.size()) << "every picture, none repeated";
            EXPECT_NEAR(seen.seconds, intact.seconds, 0.041) << "as long as the intact file's output, within a picture";
            // Each picture is the intact output's picture of its place: pictures next to each other differ by ~20 dB.
            for (size_t i = 0; i < seen.pictures.size(); ++i) {
                EXPECT_GE(mt::Psnr(seen.pictures[i].data(), intact.pictures[i].data(), 88 * 72), kSamePicture)
                    << "picture " << i;
            }
        }
    }
}

}  // namespace
