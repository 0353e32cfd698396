// The property page driven through its dialog's messages: the audio streams, the services of a transport
// stream with their PIDs, and what applying does to the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "filters/demux/page.h"
#include "filters/demux/tests/filter_fixture.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/ui/user.h"

using namespace demux;
using namespace demuxtest;

namespace {

class Page : public DemuxGraphTest {};

INT_PTR PageProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) SetWindowLongPtrA(dlg, DWLP_USER, lp);
    auto* page = reinterpret_cast<CFilterProperties4*>(GetWindowLongPtrA(dlg, DWLP_USER));
    return page ? page->OnReceiveMessage(dlg, msg, wp, lp) : 0;
}

std::vector<std::string> Items(HWND dlg, int id, bool list) {
    std::vector<std::string> texts;
    const LRESULT n = SendDlgItemMessageA(dlg, id, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char buf[300] = {};
        SendDlgItemMessageA(dlg, id, list ? LB_GETTEXT : CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf));
        texts.push_back(buf);
    }
    return texts;
}

std::string Text(HWND dlg, int id) {
    char buf[300] = {};
    GetDlgItemTextA(dlg, id, buf, sizeof buf);
    return buf;
}

void Command(HWND dlg, int id, WORD code) {
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

// The page object made here, with its site.
struct PageHolder {
    CFilterProperties4* page;
    dstest::PageSite site;
    PageHolder() {
        HRESULT hr = S_OK;
        page = static_cast<CFilterProperties4*>(CFilterProperties4::CreateInstance(nullptr, &hr));
        page->NonDelegatingAddRef();
        page->SetPageSite(&site);
    }
    ~PageHolder() {
        page->SetPageSite(nullptr);
        page->NonDelegatingRelease();
    }
};

uint32_t Crc32Mpeg(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// The two-service stream with the second service's name taken out of every service description section.
std::string TsWithNamelessService() {
    const std::string out = mivo::testing::ScratchPath("ts_nameless.ts");
    auto bytes = mivo::testing::ReadFileBytes(Ts2());
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        uint8_t* pkt = bytes.data() + at;
        const int pid = ((pkt[1] & 0x1F) << 8) | pkt[2];
        if (pid != 0x11 || !(pkt[1] & 0x40) || (pkt[3] & 0x30) != 0x10) continue;
        uint8_t* sec = pkt + 5 + pkt[4];
        if (sec[0] != 0x42) continue;
        std::vector<uint8_t> s(sec, sec + 3 + (((sec[1] & 0x0F) << 8) | sec[2]));
        // Services from byte 11 to the CRC; each: id (2), flags (1), loop length (2), descriptors.
        for (size_t i = 11; i + 5 <= s.size() - 4;) {
            const int id = (s[i] << 8) | s[i + 1];
            const size_t loop = size_t(((s[i + 3] & 0x0F) << 8) | s[i + 4]);
            if (id == 202) {
                for (size_t d = i + 5; d + 2 <= i + 5 + loop;) {
                    if (s[d] == 0x48) {
                        const size_t provider = s[d + 3];
                        const size_t nameAt = d + 4 + provider;
                        const size_t name = s[nameAt];
                        s.erase(s.begin() + std::ptrdiff_t(nameAt + 1), s.begin() + std::ptrdiff_t(nameAt + 1 + name));
                        s[nameAt] = 0;
                        s[d + 1] = uint8_t(s[d + 1] - name);
                        const size_t newLoop = loop - name;
                        s[i + 3] = uint8_t((s[i + 3] & 0xF0) | (newLoop >> 8));
                        s[i + 4] = uint8_t(newLoop);
                        const size_t length = s.size() - 3;
                        s[1] = uint8_t((s[1] & 0xF0) | (length >> 8));
                        s[2] = uint8_t(length);
                        break;
                    }
                    d += 2 + s[d + 1];
                }
                break;
            }
            i += 5 + loop;
        }
        const uint32_t crc = Crc32Mpeg(s.data(), s.size() - 4);
        for (int k = 0; k < 4; ++k) s[s.size() - 4 + k] = uint8_t(crc >> (24 - 8 * k));
        std::memset(sec, 0xFF, size_t(pkt + 188 - sec));
        std::memcpy(sec, s.data(), s.size());
    }
    return SettledFile(out, bytes);
}

// (program number, PMT PID, video PID, audio PID) of a service, as ffprobe reads them.
std::vector<int> Service(const std::string& file, int program) {
    auto r = mivo::testing::Run("ffprobe -v error -show_entries program=program_id,pmt_pid:stream=id -of flat '" +
                                file + "'");
    auto value = [&](const std::string& key) -> std::string {
        const size_t at = r.output.find(key + "=");
        if (at == std::string::npos) return "";
        const size_t from = at + key.size() + 1, to = r.output.find('\n', from);
        std::string v = r.output.substr(from, to - from);
        v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
        return v;
    };
    for (int k = 0; k < 4; ++k) {
        const std::string base = "programs.program." + std::to_string(k) + ".";
        if (value(base + "program_id") != std::to_string(program)) continue;
        return {program, std::stoi(value(base + "pmt_pid")), std::stoi(value(base + "streams.stream.0.id"), nullptr, 16),
                std::stoi(value(base + "streams.stream.1.id"), nullptr, 16)};
    }
    return {};
}

}  // namespace

// A program stream: the audio combo lists the three streams with the carried one selected; a choice marks the
// page dirty, and applying moves the audio pin and unchecks "TS Passthrough", which the filter refuses.
TEST_F(Page, AudioStreamsAndARefusedPin) {
    Graph g;
    FilterHolder h;
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(FirstPin(g.Reader(Ps3Audio())), h.f->InputPin(), nullptr), S_OK);
    PageHolder p;
    EXPECT_EQ(p.page->OnConnect(nullptr), E_POINTER);
    EXPECT_EQ(p.page->OnDisconnect(), E_UNEXPECTED);
    CaptureSink* other = g.Sink(u"Not a demultiplexer");
    EXPECT_EQ(p.page->OnConnect(static_cast<IBaseFilter*>(other)), E_NOINTERFACE);
    ASSERT_EQ(p.page->OnConnect(h.Base()), S_OK);
    HWND frame = CreateWindowExA(0, WC_STATICA, "", WS_POPUP, 0, 0, 500, 400, nullptr, nullptr, nullptr, nullptr);
    HWND dlg = CreateDialogIndirectParamA(nullptr, CFilterProperties4::Template(), frame, PageProc,
                                          reinterpret_cast<LPARAM>(p.page));
    ASSERT_TRUE(dlg);
    EXPECT_EQ(Items(dlg, CFilterProperties4::kAudioCombo, false),
              (std::vector<std::string>{"#0 MPEG-I Audio", "#1 MPEG-I Audio", "#2 MPEG-I Audio"}));
    EXPECT_EQ(SendDlgItemMessageA(dlg, CFilterProperties4::kAudioCombo, CB_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(Items(dlg, CFilterProperties4::kServiceList, true).empty());
    EXPECT_EQ(Text(dlg, CFilterProperties4::kVideoPidLabel), "VPid:");
    EXPECT_EQ(p.page->IsPageDirty(), S_FALSE);

    SendDlgItemMessageA(dlg, CFilterProperties4::kAudioCombo, CB_SETCURSEL, 2, 0);
    Command(dlg, CFilterProperties4::kAudioCombo, CBN_SELCHANGE);
    EXPECT_EQ(p.page->ChosenAudio(), 2);
    EXPECT_EQ(p.page->IsPageDirty(), S_OK);
    EXPECT_EQ(p.site.status, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY}));
    CheckDlgButton(dlg, CFilterProperties4::kTsPassCheck, BST_CHECKED);
    Command(dlg, CFilterProperties4::kTsPassCheck, BN_CLICKED);
    EXPECT_EQ(p.page->OnApplyChanges(), DEMUX_E_UNUSABLE_TYPE);
    EXPECT_EQ(h.f->OutputPin(1)->StreamIdentifier(), 0xC2);
    EXPECT_EQ(IsDlgButtonChecked(dlg, CFilterProperties4::kTsPassCheck), UINT(BST_UNCHECKED));
    EXPECT_EQ(h.f->OutputCount(), 2);
    // The four push buttons do nothing.
    for (int id : {CFilterProperties4::kResetButton, CFilterProperties4::kUpdateButton,
                   CFilterProperties4::kAddAudioPidButton, CFilterProperties4::kClearPidsButton})
        Command(dlg, id, BN_CLICKED);
    EXPECT_EQ(h.f->OutputCount(), 2);
    DestroyWindow(dlg);
    DestroyWindow(frame);
    EXPECT_EQ(p.page->OnDisconnect(), S_OK);
}

// A transport stream with two services, the second without a name: both are listed; choosing one fills the PID
// boxes and their labels; applying selects the service with those PIDs and makes the program-stream pin; the
// records go with the dialog.
TEST_F(Page, ServicesAndTheirPids) {
    const std::string file = TsWithNamelessService();
    Graph g;
    FilterHolder h;
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(FirstPin(g.Reader(file)), h.f->InputPin(), nullptr), S_OK);
    PageHolder p;
    ASSERT_EQ(p.page->OnConnect(h.Base()), S_OK);
    HWND frame = CreateWindowExA(0, WC_STATICA, "", WS_POPUP, 0, 0, 500, 400, nullptr, nullptr, nullptr, nullptr);
    HWND dlg = CreateDialogIndirectParamA(nullptr, CFilterProperties4::Template(), frame, PageProc,
                                          reinterpret_cast<LPARAM>(p.page));
    ASSERT_TRUE(dlg);
    // Sorted: "<" comes before "C".
    ASSERT_EQ(Items(dlg, CFilterProperties4::kServiceList, true),
              (std::vector<std::string>{"<Unnamed 202>", "ChannelOne"}));
    const std::vector<int> service = Service(file, 202);
    ASSERT_EQ(service.size(), 4u);
    SendDlgItemMessageA(dlg, CFilterProperties4::kServiceList, LB_SETCURSEL, 0, 0);
    Command(dlg, CFilterProperties4::kServiceList, LBN_SELCHANGE);
    EXPECT_EQ(Text(dlg, CFilterProperties4::kProgramEdit), "202");
    EXPECT_EQ(Text(dlg, CFilterProperties4::kPmtPidEdit), std::to_string(service[1]));
    EXPECT_EQ(Items(dlg, CFilterProperties4::kVideoPidCombo, false), (std::vector<std::string>{std::to_string(service[2])}));
    EXPECT_EQ(Items(dlg, CFilterProperties4::kAudioPidCombo, false), (std::vector<std::string>{std::to_string(service[3])}));
    EXPECT_EQ(Text(dlg, CFilterProperties4::kVideoPidCombo), std::to_string(service[2]));
    EXPECT_EQ(Text(dlg, CFilterProperties4::kVideoPidLabel), "VPid: MPEG2");
    EXPECT_EQ(Text(dlg, CFilterProperties4::kAudioPidLabel), "APid: MPEG1");
    EXPECT_EQ(p.page->IsPageDirty(), S_OK);

    CheckDlgButton(dlg, CFilterProperties4::kPsMuxCheck, BST_CHECKED);
    Command(dlg, CFilterProperties4::kPsMuxCheck, BN_CLICKED);
    EXPECT_EQ(p.page->OnApplyChanges(), S_OK);
    EXPECT_EQ(IsDlgButtonChecked(dlg, CFilterProperties4::kPsMuxCheck), UINT(BST_CHECKED));
    ASSERT_EQ(h.f->OutputCount(), 3);
    EXPECT_EQ(PinName(h.f->OutputPin(2)), u"ISO 13818-1");
    // The choice reaches the stream: a run delivers the chosen service.
    CaptureSink* video = g.Sink(u"Video");
    ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(0), video->Pin(), nullptr), S_OK);
    ASSERT_TRUE(g.RunToCompletion());
    int32_t program = 0, videoPid = 0, audioPid = 0;
    ASSERT_EQ(h.f->GetSelection(&program, &videoPid, &audioPid), S_OK);
    EXPECT_EQ(std::vector<int>({program, videoPid, audioPid}), std::vector<int>({202, service[2], service[3]}));
    g.control->Stop();

    SendMessageA(dlg, WM_DESTROY, 0, 0);
    EXPECT_TRUE(Items(dlg, CFilterProperties4::kServiceList, true).empty());
    EXPECT_TRUE(Items(dlg, CFilterProperties4::kVideoPidCombo, false).empty());
    DestroyWindow(dlg);
    DestroyWindow(frame);
    EXPECT_EQ(p.page->OnDisconnect(), S_OK);
}
