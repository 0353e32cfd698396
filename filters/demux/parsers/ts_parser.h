// Transport-stream parser: sync lock, packet headers and adaptation fields, continuity, PSI sections and
// services, PES delivery of the selected audio and video PIDs, and the program-stream repacketiser.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "filters/demux/parsers/psi.h"
#include "filters/demux/parsers/system_parser.h"

namespace demux {

class CTransportStreamPacket : public CParseElement {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    int32_t Pid() const { return header & 0x1FFF; }
    bool PayloadUnitStart() const { return (header & 0x4000) != 0; }
    bool TransportError() const { return (header & 0x8000) != 0; }
    bool HasPayload() const { return (control & 0x10) != 0; }
    bool Scrambled() const { return (control & 0xC0) != 0; }
    int32_t Counter() const { return control & 0x0F; }

    int32_t header = 0;
    uint8_t control = 0;
    uint8_t adaptationLength = 0;
    uint8_t adaptationFlags = 0;
    uint8_t spliceCountdown = 0;
    int64_t pcr = -1;   // 27 MHz
    int64_t opcr = -1;  // 90 kHz base
};

class CTSPESHeader : public CPacketHeader {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
};

struct PidState {
    int32_t mode = 10;  // 10 deliver as is, 1 video repacketised at sequence headers, 0 PES packets copied whole
    int32_t discontinuity = 1;
    uint8_t expectedCounter = 0;
    int32_t counting = 0;  // expectedCounter follows the PID's packets
    // Bytes of the PES packet under way still to come by its length; of an audio one after packets lost in it, as
    // the counters tell (after its start, as long as the one before). -1: not known (no length, or the counters
    // misled).
    int32_t pesRemaining = 0;
    // Of the last audio PES packet whose start came: its payload's length (-1: none given), and the bytes of its
    // first packet that are not its payload.
    int32_t pesLength = -1, pesStartOverhead = 0;
    // Payload of the PES packet under way that came, or went with a dropped packet (more than it lacked: the
    // counters misled, and its end is not known).
    void PesPayloadPassed(int32_t n) { pesRemaining = n > pesRemaining ? -1 : pesRemaining - n; }
    int32_t streamId = 0;
    uint8_t* buffer = nullptr;
    int32_t bufferSize = 0;
    int32_t fill = 0;
    int32_t count = 0;
    int32_t threshold = 0;
    int64_t savedPts = kNoTime, savedDts = kNoTime;
    int32_t ptsOffset = 0;
    // The PID's last packet with payload: its counter (-1 none) and where its payload is kept (a slot of the
    // parser's lastPayloads_, -1 none), which tell its copy.
    int32_t lastCounter = -1;
    int32_t lastSlot = -1;
    int32_t afterLoss = 0;  // packets of the audio PES packet under way were lost: its payload goes on as it comes
    // Its damage so far, which TrueCounter weighs a packet's events by: its packets with payload, how many of them
    // it found hit or after a loss, the packets those losses took, and how many of them ran on longer than the ones
    // before made likely (bursts). A stream that moves to another PID takes it along.
    struct CounterHistory {
        int64_t packets = 0, lostPackets = 0;
        int32_t hitCounters = 0, losses = 0, longLosses = 0;
    } history;
    // Where its packets began since the programme's last PMT, while it fed none of the programme's streams (-1:
    // none yet); a PMT that moves a stream onto it has them read.
    int64_t unnamedSince = -1;
    // Where its last packet with payload began, and the last after a loss that looked like a burst's (BurstLike).
    int64_t lastAt = -1, burstAt = -1;
    // A stream moved here from another PID: what it drops while it waits for its next PES start is lost to that
    // stream, which has frames before it.
    bool movedHere = false;
};

class CMPEGTransportStreamParser : public CMPEGSystemParser {
public:
    // How far into a source the packets are looked for (11 sync bytes in a row, a packet apart), past a lead-in
    // such as a pre-allocated file's zeros.
    static constexpr int64_t kLockReach = 0x100000;

    CMPEGTransportStreamParser(ByteRing* input, CMPEGSystemParser* target);
    CMPEGTransportStreamParser(ByteRing* input, ISequentialStream* source, CMPEGSystemParser* target);
    ~CMPEGTransportStreamParser() override;

    int64_t FindSync(const uint8_t** code, int32_t* length) override;
    int64_t NextElement(CParseElement** element) override;
    int32_t Run() override;
    bool OnPacket(int32_t streamId, int32_t length, int64_t pts, int64_t dts, int64_t position) override;

    // Services and selection.
    int32_t ServiceCount() const { return serviceCount; }
    bool CopyService(int32_t i, ServiceRecord* out) const;
    void GetSelection(int32_t* program, int32_t* videoPid, int32_t* audioPid) const;
    void SetSelection(int32_t program, int32_t videoPid, int32_t audioPid);
    void ResetSelection();
    // After a start scan: the programme to be played is known to carry no MPEG video. The chosen service lists
    // none; or, with none chosen, every service's streams are known and none of them is MPEG video.
    bool WithoutMpegVideo() const;
    // The same for MPEG audio, the only audio the parser delivers (AC-3 and others have no stream of their own).
    bool WithoutMpegAudio() const;
    // The last start scan met a PAT: the source's programmes, and so what can be delivered, are known.
    bool StartScanFoundPat() const { return startScanFoundPat_; }
    bool IsExtraPid(int32_t pid) const;
    bool AddExtraPid(int32_t pid);
    void ClearExtraPids();
    bool IsPsiPid(int32_t pid) const { return pid == 0 || pid == 17 || sections[pid] != nullptr; }
    // A PID named by a table indexes the per-PID state only inside 1..8190 (0x1FFF is the null PID).
    static bool IsStatePid(int32_t pid) { return pid > 0 && pid < 8191; }

    // Packet helpers.
    uint8_t* PeekAt(int32_t n);
    static int32_t FindStartCodeIn(const uint8_t* buffer, int32_t from, int32_t to, uint8_t c1, uint8_t c2,
                                   uint8_t c3);
    void WritePesPacket(int32_t streamId, int64_t pts, int64_t dts, const uint8_t* data, int32_t length);

    int32_t resync = 1;
    std::unique_ptr<CSection> sections[8192];
    CPSIHeader psiHeader;
    CTSPESHeader pesHeader;
    ServiceRecord services[1024];
    int32_t serviceCount = 0;
    PidState pidStates[8191];
    int32_t selectedAudioPid = 0, selectedVideoPid = 0, selectedProgram = 0;
    int32_t requestedAudioPid = 0, requestedVideoPid = 0, requestedProgram = 0;
    int32_t extraPids[33] = {};
    uint8_t pesHeaderBuffer[256] = {};
    CTransportStreamPacket packet;
    CMPEGSystemParser* target;
    mutable std::recursive_mutex lock;

private:
    void ResetPidStates();
    void AllocatePidBuffers();
    void FreePidBuffers();
    // The stamps of a PES header, raw (90 kHz) for the program-stream output and in 100 ns for the streams.
    struct PesStart {
        int32_t headerLength = 0;
        int64_t rawPts = kNoTime, rawDts = kNoTime;
        int64_t pts = kNoTime, dts = kNoTime;
    };
    void HandlePayload(int32_t remaining);
    // The stream the PES stream id feeds (0xC0 audio, 0xE0 video), or 0.
    static int32_t StreamOf(int32_t streamId) {
        return streamId >= 0xC0 && streamId <= 0xDF ? 0xC0 : streamId >= 0xE0 && streamId <= 0xEF ? 0xE0 : 0;
    }
    // The counter the packet was sent with, which is not the one read where it was damaged on the way
    // (`expected` -1: the PID resumes, nothing expected).
    int32_t TrueCounter(int32_t pid, int32_t expected);
    // The packet's stream has lost bytes before it (see CBitstreamParser::NoteLoss).
    void Lost(PidState& st, int64_t bytes, bool certain, bool open = false);
    // The payload of the `missing` packets the PID lost before this one, as its counters tell; `open` where they
    // may have been 16 more (see CBitstreamParser::NoteLoss).
    int64_t LostPayload(PidState& st, int32_t missing, bool* open);
    // The selected video PID shows no burst since `since`: no loss of its packets since then ran on as a burst's
    // (BurstLike), nor does its next packet after this one show one; where this PID's own loss ran on as a burst's
    // (`burstHere`), any loss there is that burst's.
    bool VideoWholeSince(int64_t since, bool burstHere);
    // The payload of a PES packet of known length that began in an earlier packet; what is left after it.
    int32_t ContinueWholePes(PidState& st, int32_t remaining, bool toOutput);
    PesStart ReadPesStart(PidState& st, int32_t remaining);
    // A PES stamp (90 kHz) counted on across the wraps of its 33 bits.
    int64_t Unwrapped(int64_t raw);
    // Audio PES packets go to the program-stream output whole: written when the buffer holds the packet.
    void StartWholePes(PidState& st, const uint8_t* p, int32_t n);
    void AppendWholePes(PidState& st, const uint8_t* p, int32_t n);
    void RepacketiseVideo(PidState& st, const uint8_t* p, int32_t n, bool unitStart, const PesStart& pes);
    void StartAtSequenceHeader(PidState& st, int32_t n);
    void FlushVideoPes(PidState& st);
    void SectionPath(int32_t pid, int32_t remaining);
    bool CreateSection(int32_t pid);
    void HandleSection(CSection* s);
    void AutomaticChoice();
    // How a PID of the selected program goes to the program-stream output (by its PMT stream type).
    void SetPidMode(int32_t pid, int32_t streamType);
    // The request follows the selection, and the extra-PID list holds its audio PID.
    void KeepSelection();
    bool Without(bool video) const;
    // The SDT's part of a service record: name, type, free-CA mode, running.
    static void TakeServiceNames(ServiceRecord* to, const ServiceRecord& from);
    bool StartScanComplete() const;
    void SinkWrite(const void* data, int32_t length);
    // The most common packet, one that continues a PES of the selected video PID, straight to its stream
    // without the general path's header reading; false (nothing done) for any other.
    bool VideoContinuation();
    // Puts the run back at its start position, its programme chosen.
    void ReadAgain();
    // Puts the run back where the PIDs a new PMT moved the programme's streams onto began before it (the PMT
    // that named them lost, or sent after them), to read those PIDs alone up to where it was.
    void ReadMovedStreams();
    // A PES packet of the selected video that begins with a sequence header (where the video stream starts)
    // tells the target when.
    void NoteVideoStart(const PesStart& pes, int32_t remaining);
    // A multiplexer may send a packet twice in a row: the copy (the counter and payload of the PID's packet
    // before it) is dropped alone. Notes the packet for the next one's question. `payload`: its bytes, or null
    // to take them from the reading position.
    bool RepeatsLast(PidState& st, const uint8_t* payload, int32_t length);
    // A packet's payload as the next packet of its PID is asked about: kept whole, since its bytes may have left
    // the input by then. (Copying 184 bytes costs a tenth of what hashing them did.)
    struct PayloadCopy {
        int32_t length = 0;
        uint8_t bytes[184];  // the most a packet carries
        bool Holds(const uint8_t* payload, int32_t n) const {
            return length == n && std::memcmp(bytes, payload, size_t(n)) == 0;
        }
        void Take(const uint8_t* payload, int32_t n) {
            length = n;
            std::memcpy(bytes, payload, size_t(n));
        }
    };
    std::vector<PayloadCopy> lastPayloads_;  // one slot for each PID met with payload since the states were reset

    // Waiting for input between packets lets go of the lock the packet loop holds across a window.
    bool FillBuffer() override;
    // The streams this parser feeds belong to the target.
    void BeforeWait(int64_t readEnd) override {
        if (target) target->BeforeWait(readEnd);
    }

    int64_t packetStart_ = 0;
    std::unique_lock<std::recursive_mutex>* betweenPackets_ = nullptr;  // the loop's lock while it seeks a packet
    std::vector<ServiceRecord> knownServices_;  // names known before this run's PAT rebuilt the services
    bool patSeen_ = false, sdtSeen_ = false;
    bool startScanFoundPat_ = false;
    int64_t wrapBase_ = 0, lastStamp_ = kNoTime;  // the stamps' wraps counted so far, and the last stamp
    bool followed_ = false;         // this run follows a new PMT of the programme
    int32_t readAgain_ = 0;         // 1: the run reads its source again from its start (ReadAgain); 2: it did
    bool videoStarted_ = false;     // the run met the selected video's first sequence header
    int32_t runSelection_[3] = {};  // the selection the run began with (program, video, audio)
    int64_t pmtAt_ = -1;            // the packet that completed the programme's last PMT
    // The PIDs a PMT moved streams onto, read again from `movedFrom_` (-1: nothing to read) up to `movedUpTo_`,
    // where every other PID was read already.
    int64_t movedFrom_ = -1, movedUpTo_ = -1;
    int32_t movedPids_[2] = {};
};

}  // namespace demux
