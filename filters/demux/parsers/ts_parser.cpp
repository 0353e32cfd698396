#include "filters/demux/parsers/ts_parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace demux {

namespace {
constexpr int32_t kPacket = 188;
constexpr int64_t kStartScanPsiBound = 0x800000;  // 8 MiB to collect the PMTs of every service

// Whether a run of k packets a PID lost at once (as its counters tell) is likelier a burst's, which takes the other
// PIDs' packets with it (any number alike, as often as its losses ran on longer than the others), than chance losses
// side by side at the rate it loses packets.
bool BurstLike(const PidState::CounterHistory& h, int32_t k) {
    const double rate = double(h.lostPackets + 1) / double(h.packets + 2);
    const double bursts = double(h.longLosses + 1) / double(h.losses + 2);
    return k > 1 && std::pow(rate, k - 1) * (1 - rate) < bursts / 16;
}
}  // namespace

int32_t CTransportStreamPacket::Parse(CBitstreamParser* p, int32_t) {
    position.length = 0;
    header = 0;
    pcr = opcr = -1;
    adaptationLength = adaptationFlags = spliceCountdown = 0;
    p->ByteAlign(1);
    const int64_t start = p->position;
    uint32_t v;
    if (!p->GetBits(8, &v)) return 0;
    if (!p->GetBits(16, &v)) return 0;
    header = int32_t(v);
    if (!p->GetBits(8, &v)) return 0;
    control = uint8_t(v);
    if (header & 0x8000) return 0;
    if (control & 0x20) {
        if (!p->GetBits(8, &v)) return 0;
        adaptationLength = uint8_t(v);
        if (adaptationLength) {
            adaptationFlags = uint8_t(p->Bits(8));
            int32_t left = adaptationLength - 1;
            if ((adaptationFlags & 0x10) && left >= 6) {
                int64_t base = int64_t(p->Bits(32)) << 1;
                base |= p->Bits(1);
                p->Bits(6);
                int64_t ext = p->Bits(9);
                pcr = base * 300 + ext;
                left -= 6;
            }
            if ((adaptationFlags & 0x08) && left >= 6) {
                int64_t base = int64_t(p->Bits(32)) << 1;
                base |= p->Bits(1);
                p->Bits(15);
                opcr = base;
                left -= 6;
            }
            if ((adaptationFlags & 0x04) && left >= 1) {
                spliceCountdown = uint8_t(p->Bits(8));
                left -= 1;
            }
            // Private data and extensions are not interpreted; never skip past the packet.
            int64_t room = kPacket - (p->position - start);
            if (left > room) left = int32_t(room);
            if (left > 0 && !p->SkipBytes(left)) return 0;
        }
    }
    position.length = int32_t(p->position - start);
    return 1;
}

int32_t CTSPESHeader::Parse(CBitstreamParser* p, int32_t argument) {
    isMpeg2 = 0;
    pts = dts = kNoTime;
    firstAccessUnit = -1;
    streamId = argument & 0xFF;
    int32_t len = int32_t(p->Bits(16));
    payloadLength = len;
    packetSize = len ? len + 6 : -1;
    if (streamId == 0xBC || streamId == 0xBF || streamId >= 0xF0) return 0;
    uint32_t c = p->Bits(8);
    if (payloadLength) payloadLength -= 1;
    int guard = 0;
    while (c == 0xFF && guard++ < 184) {
        c = p->Bits(8);
        if (payloadLength) payloadLength -= 1;
    }
    if ((c & 0xC0) != 0x80) return 0;
    isMpeg2 = 1;
    uint32_t flags = p->Bits(2);
    p->Bits(6);
    int32_t hdr = int32_t(p->Bits(8));
    payloadLength = std::max(0, payloadLength - 2);
    if (flags & 2) {
        p->Bits(4);
        ReadTimeStamp(p, &pts);
        hdr -= 5;
        payloadLength = std::max(0, payloadLength - 5);
    }
    if (flags & 1) {
        p->Bits(4);
        ReadTimeStamp(p, &dts);
        hdr -= 5;
        payloadLength = std::max(0, payloadLength - 5);
    } else {
        dts = pts;
    }
    if (hdr > 0) {
        p->SkipBytes(hdr);
        payloadLength = std::max(0, payloadLength - hdr);
    }
    return 1;
}

CMPEGTransportStreamParser::CMPEGTransportStreamParser(ByteRing* in, CMPEGSystemParser* t)
    : CMPEGSystemParser(in), target(t) {
    std::memset(services, 0, sizeof services);
}
CMPEGTransportStreamParser::CMPEGTransportStreamParser(ByteRing* in, ISequentialStream* src, CMPEGSystemParser* t)
    : CMPEGSystemParser(in, src), target(t) {
    std::memset(services, 0, sizeof services);
}
CMPEGTransportStreamParser::~CMPEGTransportStreamParser() {
    if (HasWorker()) Stop(true);
    for (auto& s : pidStates) {
        delete[] s.buffer;
        s.buffer = nullptr;
    }
}

int64_t CMPEGTransportStreamParser::FindSync(const uint8_t**, int32_t* found) {
    if (found) *found = 0;
    int32_t run = 0;
    int64_t first = -1;
    for (;;) {
        if (cur >= end) {
            if (endOfStream || !FillBuffer()) return -1;
            cur = start;
            continue;
        }
        if (!resync) {
            if (*cur == 0x47) {
                if (found) *found = 1;
                return position;
            }
            resync = 1;
        }
        if (request.command == ParseCommand::ScanStart && run == 0 && position > kLockReach) {
            endOfStream = 1;
            return -1;
        }
        if (*cur == 0x47) {
            if (run == 0) first = position;
            if (++run == 11) {
                resync = 0;
                Skip(-(position - first));
                ConsumeTo(first);
                if (found) *found = 1;
                return first;
            }
            if (!SkipBytes(kPacket)) return -1;
        } else if (run > 0) {
            Skip(-(position - (first + 1)));  // try again one byte after the first candidate
            run = 0;
        } else {
            const void* hit = std::memchr(cur, 0x47, size_t(end - cur));
            int64_t step = hit ? static_cast<const uint8_t*>(hit) - cur : end - cur;
            cur += step;
            position += step;
            if (!hit && run == 0 && consumed_ < position - 0x10000) ConsumeTo(position - 0x10000);
        }
    }
}

int64_t CMPEGTransportStreamParser::NextElement(CParseElement** element) {
    *element = nullptr;
    for (;;) {
        int64_t pos = FindSync(nullptr, nullptr);
        if (pos < 0) return -1;
        int32_t ok = packet.Parse(this, 0);
        int64_t headerLength = position - pos;
        // The whole packet must be there.
        bool whole = ok && SkipBytes(kPacket - headerLength);
        Skip(-(position - pos));
        if (whole && packet.Pid() != 0x1FFF) {
            packet.position.Init();
            packet.position.time = kNoTime;
            packet.position.streamPosition = pos + headerLength;
            packet.position.length = int32_t(headerLength);
            *element = &packet;
            return pos;
        }
        if (!whole && endOfStream) {
            int32_t back, forward;
            input->GetCursorRange(&back, &forward);
            if (position + kPacket > bytesFed && forward < kPacket) {
                Skip(std::min<int64_t>(kPacket, bytesFed - position));
                return -1;
            }
        }
        Skip(kPacket);
        // A packet marked with the transport-error bit is stepped over alone: its sync byte was where it belongs,
        // so the lock holds. Only a packet that could not be read means a lost lock.
        if (!ok && !packet.TransportError()) resync = 1;
    }
}

void CMPEGTransportStreamParser::ResetPidStates() {
    for (auto& s : pidStates) {
        delete[] s.buffer;
        int32_t mode = s.mode;
        s = PidState{};
        s.mode = mode;
    }
    lastPayloads_.clear();
}

void CMPEGTransportStreamParser::AllocatePidBuffers() {
    for (int32_t pid = 0; pid < 8191; ++pid) {
        PidState& s = pidStates[pid];
        if (IsExtraPid(pid)) s.bufferSize = 0x10006;  // the largest bounded PES packet fits whole
        else if (pid == selectedVideoPid && pid) s.bufferSize = 0x40000;
        s.threshold = 0x800;
        if (s.bufferSize) {
            delete[] s.buffer;
            s.buffer = new uint8_t[size_t(s.bufferSize)];
            s.fill = 0;
        }
    }
}

void CMPEGTransportStreamParser::FreePidBuffers() {
    for (auto& s : pidStates) {
        delete[] s.buffer;
        s.buffer = nullptr;
        s.bufferSize = 0;
        s.fill = 0;
    }
}

bool CMPEGTransportStreamParser::StartScanComplete() const {
    if (!patSeen_ || serviceCount == 0) return false;
    for (int32_t i = 0; i < serviceCount; ++i) {
        auto* s = sections[services[i].pmtPid & 0x1FFF].get();
        if (!s || !s->handled) return false;
    }
    return sdtSeen_ || position > 0x200000;
}

// (Inline: asked of every packet with payload, most of them on the video fast path.)
inline bool CMPEGTransportStreamParser::RepeatsLast(PidState& st, const uint8_t* payload, int32_t length) {
    if (!packet.HasPayload() || length <= 0) return false;
    if (!payload) payload = !bitOffset && end - cur >= length ? cur : PeekAt(length);
    if (!payload) return false;
    if (st.lastSlot < 0) {
        st.lastSlot = int32_t(lastPayloads_.size());
        lastPayloads_.emplace_back();
    }
    PayloadCopy& last = lastPayloads_[size_t(st.lastSlot)];
    const bool repeated = st.lastCounter == packet.Counter() && last.Holds(payload, length);
    st.lastCounter = packet.Counter();
    if (!repeated) last.Take(payload, length);
    return repeated;
}

int32_t CMPEGTransportStreamParser::Run() {
    command = request.command;
    count = 0;
    if (command == ParseCommand::ScanStart) {
        std::lock_guard<std::recursive_mutex> l(lock);
        selectedAudioPid = selectedVideoPid = selectedProgram = 0;
        for (auto& s : pidStates) s.mode = 10;
        resync = 1;
    }
    if (command == ParseCommand::ScanEnd) resync = 1;
    if (command == ParseCommand::ScanStart || command == ParseCommand::ScanEnd ||
        command == ParseCommand::Demultiplex) {
        std::lock_guard<std::recursive_mutex> l(lock);
        // The end scan and the streaming run rebuild the services from their own PAT, but a part of the file
        // without an SDT must not take away the names the start scan found. (SDTs met before the PAT add to
        // this list as they come.)
        knownServices_.clear();
        if (command != ParseCommand::ScanStart) knownServices_.assign(services, services + serviceCount);
        serviceCount = 0;
        for (auto& s : sections) s.reset();
        ResetPidStates();
        patSeen_ = sdtSeen_ = false;
        followed_ = false;
        readAgain_ = 0;
        pmtAt_ = movedFrom_ = movedUpTo_ = -1;
        videoStarted_ = false;
        wrapBase_ = 0;
        lastStamp_ = kNoTime;
        if (request.sink) AllocatePidBuffers();
    }
    if (frameLength) {
        Skip(frameLength);
        frameLength = 0;
    }
    // Streaming releases the input in batches (PeekAt reads past the tail).
    if (command == ParseCommand::Demultiplex) consumeSlack_ = 0x8000;
    // The lock is held across the packets of one input window and let go only where the next packet needs more
    // input, so a selection request waits at most for the window in hand, never for the source.
    std::unique_lock<std::recursive_mutex> held(lock, std::defer_lock);
    for (;;) {
        if (command == ParseCommand::Demultiplex) {
            if (!held.owns_lock()) held.lock();
            if (VideoContinuation()) continue;
        }
        CParseElement* el = nullptr;
        betweenPackets_ = &held;
        int64_t pos = NextElement(&el);
        betweenPackets_ = nullptr;
        if (pos < 0) break;
        if (!held.owns_lock()) held.lock();
        packetStart_ = pos;
        ++count;
        const int32_t pid = packet.Pid();
        Skip(packet.position.length);
        int32_t remaining = kPacket - packet.position.length;
        if (pos < movedUpTo_ && pid != movedPids_[0] && pid != movedPids_[1]) {
            // read already
        } else if (RepeatsLast(pidStates[pid], nullptr, remaining)) {
            // stepped over whole below
        } else if (IsPsiPid(pid)) {
            SectionPath(pid, remaining);
        } else {
            PidState& st = pidStates[pid];
            if (st.unnamedSince <= pmtAt_ && pid != selectedVideoPid && pid != selectedAudioPid) st.unnamedSince = pos;
            if (packet.Scrambled() && packet.HasPayload() && st.mode == 0 && pid == selectedAudioPid &&
                !st.discontinuity) {
                // Sound goes on with the clear packets after a scrambled run, as after lost ones: the packet is
                // dropped, the frames it held are lost for certain, and its bytes are counted.
                Lost(st, remaining, true);
                st.afterLoss = 1;
                if (packet.PayloadUnitStart()) st.pesRemaining = -1;
                else st.PesPayloadPassed(remaining);
                st.expectedCounter = uint8_t((packet.Counter() + 1) & 0xF);
            } else if (packet.Scrambled() && packet.HasPayload()) {
                // A scrambled payload is never passed on as clear data: the packet is dropped, and with it the
                // rest of the PES packet it belongs to (the PID waits for the next one that starts in the clear).
                // Where it begins inside a PES packet, what the stream has of that one is cut for certain.
                if (!st.discontinuity) Lost(st, 0, !packet.PayloadUnitStart());
                st.discontinuity = 1;
                st.counting = 0;
            } else if (packet.HasPayload()) {
                int32_t counter = packet.Counter();
                ++st.history.packets;
                if (!st.counting) {
                    // Nothing expected (the PID's first packets, or the first after a scrambled run): the PES
                    // packet the PID resumes with counts on from its true counter.
                    if (packet.PayloadUnitStart()) counter = TrueCounter(pid, -1);
                } else if (counter != st.expectedCounter && !(packet.adaptationFlags & 0x80)) {
                    // Packets lost before this one, or its counter hit on the way (or both), as the packets after
                    // it tell. Its stream is told of a loss: audio goes on with the frames after it; a video PES
                    // packet ends there. (The counters are followed while the PID waits for its next PES packet
                    // after a loss, so that the one it resumes with is weighed against the counter expected.)
                    counter = TrueCounter(pid, st.expectedCounter);
                    const int32_t missing = (counter - st.expectedCounter) & 0x0F;
                    if (missing && !st.discontinuity) {
                        bool open = false;
                        const int64_t bytes = LostPayload(st, missing, &open);
                        Lost(st, bytes, false, open);
                        if (st.mode != 0 && !packet.PayloadUnitStart()) st.discontinuity = 1;
                    }
                }
                if (st.discontinuity && packet.PayloadUnitStart()) st.discontinuity = 0;
                if (!st.discontinuity && remaining > 0) HandlePayload(remaining);
                else if (st.movedHere && st.mode == 0 && remaining > 0) Lost(st, remaining, true);
                st.expectedCounter = uint8_t((counter + 1) & 0xF);
                st.counting = 1;
                st.lastAt = pos;
            } else if (!st.discontinuity && remaining > 0) {
                HandlePayload(remaining);
            }
        }
        const int64_t packetEnd = pos + kPacket;
        if (position < packetEnd) Skip(packetEnd - position);
        ConsumeTo(packetEnd);
        if (command == ParseCommand::ScanStart && (position > kStartScanPsiBound || StartScanComplete())) break;
        if (readAgain_ == 1) ReadAgain();
        if (movedFrom_ >= 0) ReadMovedStreams();
        // A programme is read by its tables: a stream without a PAT as far in as a finished one is looked at for
        // it (a recording still being written, connected before that) ends with an error there.
        if (command == ParseCommand::Demultiplex && !patSeen_ && position > kStartScanPsiBound) {
            if (target) target->OnSourceError(VFW_E_INVALID_FILE_FORMAT);
            break;
        }
    }
    if (held.owns_lock()) held.unlock();
    consumeSlack_ = 0;
    ConsumeTo(position, true);
    if (command == ParseCommand::ScanStart) {
        AutomaticChoice();
        startScanFoundPat_ = patSeen_;
    }
    {
        std::lock_guard<std::recursive_mutex> l(lock);
        // The video bytes still held at the end of the data close the program-stream output, so that its
        // last pictures are not lost; an unfinished audio packet is dropped with its buffer.
        if (command == ParseCommand::Demultiplex && request.sink && IsStatePid(selectedVideoPid)) {
            PidState& v = pidStates[selectedVideoPid];
            if (v.buffer && v.mode == 1 && v.count > 0 && v.fill > 4) {
                int64_t outPts = v.savedPts, outDts = v.savedDts;
                if (outPts != kNoTime && FindStartCodeIn(v.buffer, std::max(0, v.ptsOffset - 3), v.fill, 0xB3, 0xB8,
                                                         0x00) < 0)
                    outPts = outDts = kNoTime;
                WritePesPacket(v.streamId, outPts, outDts, v.buffer + 4, v.fill - 4);
                v.fill = 4;
            }
        }
        FreePidBuffers();
        if (followed_) {
            selectedProgram = runSelection_[0];
            selectedVideoPid = runSelection_[1];
            selectedAudioPid = runSelection_[2];
            KeepSelection();
            followed_ = false;
        }
    }
    // End of the data: the streams fed by this run finish like at a program end code; with an error where the run
    // found no programme to play (no PMT with MPEG video or audio), which it would have read had there been one.
    if (command == ParseCommand::Demultiplex && target) {
        if (!selectedProgram && !input->Aborted()) target->OnSourceError(VFW_E_INVALID_FILE_FORMAT);
        target->OnPacket(0xB9, 0, 0, 0, 0);
    }
    command = ParseCommand::None;
    return 0;
}

void CMPEGTransportStreamParser::NoteVideoStart(const PesStart& pes, int32_t remaining) {
    const uint8_t* p = remaining >= 4 ? PeekAt(4) : nullptr;
    if (!p || !(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3) || !target) return;
    videoStarted_ = true;
    // (Audio without stamps is timed from here by its frames' count.)
    target->OnVideoStart(pes.pts == kNoTime ? 0 : pes.pts);
}

void CMPEGTransportStreamParser::ReadAgain() {
    readAgain_ = 2;
    // A pushed source keeps no bytes to read again: what came before its tables is lost (a live source joined
    // where it was).
    if (pushMode || !source || !target || !target->ReadFrom(request.startPosition)) return;
    resync = 1;
    ResetPidStates();
    pmtAt_ = movedUpTo_ = -1;
    wrapBase_ = 0;
    lastStamp_ = kNoTime;
    if (request.sink) AllocatePidBuffers();
}

void CMPEGTransportStreamParser::ReadMovedStreams() {
    const int64_t from = movedFrom_;
    movedFrom_ = -1;
    // (A pushed source keeps no bytes to read again.)
    if (pushMode || !source || !target || !target->ReadFrom(from)) return;
    resync = 1;
    // The PIDs start afresh: what they carried before was read as no stream's.
    for (int32_t pid : movedPids_) {
        if (!IsStatePid(pid)) continue;
        PidState& st = pidStates[pid];
        PidState fresh;
        fresh.mode = st.mode;
        fresh.buffer = st.buffer;
        fresh.bufferSize = st.bufferSize;
        fresh.fill = 0;
        fresh.threshold = st.threshold;
        fresh.lastSlot = st.lastSlot;
        fresh.history = st.history;
        fresh.movedHere = st.movedHere;
        fresh.streamId = st.streamId;
        st = fresh;
    }
}

bool CMPEGTransportStreamParser::VideoContinuation() {
    if (resync || bitOffset || end - cur < kPacket || request.sink || position < movedUpTo_) return false;
    const uint8_t* p = cur;
    // In sync, no transport error, no payload-unit start, in the clear, payload and no adaptation field.
    if (p[0] != 0x47 || (p[1] & 0xC0) || (p[3] & 0xF0) != 0x10) return false;
    const int32_t pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid != selectedVideoPid || !IsStatePid(pid) || IsPsiPid(pid)) return false;
    PidState& st = pidStates[pid];
    if (st.discontinuity || (p[3] & 0x0F) != st.expectedCounter || st.mode == 0 || st.buffer) return false;
    // What reading the header leaves, then the payload's way through HandlePayload.
    const int64_t pos = position;
    packet.header = (p[1] << 8) | p[2];
    packet.control = p[3];
    packet.pcr = packet.opcr = -1;
    packet.adaptationLength = packet.adaptationFlags = packet.spliceCountdown = 0;
    packet.position.Init();
    packet.position.time = kNoTime;
    packet.position.streamPosition = pos + 4;
    packet.position.length = 4;
    packetStart_ = pos;
    ++count;
    // (A copy of a packet whose counter was hit on the way may carry the counter expected: it is stepped over.)
    if (!RepeatsLast(st, p + 4, kPacket - 4)) {
        ++st.history.packets;
        // (The header is in the window: stepped over in place, its bytes released with the packet's.)
        cur += 4;
        position += 4;
        OnPacket(st.streamId, kPacket - 4, kNoTime, kNoTime, pos + 4);
        st.expectedCounter = uint8_t((packet.Counter() + 1) & 0xF);
    }
    const int64_t packetEnd = pos + kPacket;
    if (position < packetEnd) Skip(packetEnd - position);
    ConsumeTo(packetEnd);
    return true;
}

bool CMPEGTransportStreamParser::FillBuffer() {
    if (betweenPackets_ && betweenPackets_->owns_lock()) betweenPackets_->unlock();
    return CBitstreamParser::FillBuffer();
}

uint8_t* CMPEGTransportStreamParser::PeekAt(int32_t n) {
    if (n <= 0) return nullptr;
    ConsumeTo(position);
    auto peek = [&] { return input->PeekContiguous(uint32_t(n), uint32_t(position - consumed_)); };
    uint8_t* p = peek();
    if (!p) {
        SkipBytes(n);
        Skip(-n);
        p = peek();
    }
    if (!p && position > consumed_) {
        // Across the ring's end the guard area only reaches so far past the tail.
        ConsumeTo(position, true);
        p = peek();
    }
    return p;
}

int32_t CMPEGTransportStreamParser::FindStartCodeIn(const uint8_t* b, int32_t from, int32_t to, uint8_t c1, uint8_t c2,
                                                    uint8_t c3) {
    for (int32_t i = std::max(0, from); i + 3 < to; ++i) {
        if (b[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            uint8_t c = b[i + 3];
            if (c == c1 || c == c2 || c == c3) return i;
        }
    }
    return -1;
}

void CMPEGTransportStreamParser::SinkWrite(const void* data, int32_t length) {
    if (!request.sink || length <= 0) return;
    BeforeWait(-1);
    ULONG written = 0;
    request.sink->Write(data, ULONG(length), &written);
}

void CMPEGTransportStreamParser::WritePesPacket(int32_t streamId, int64_t pts, int64_t dts, const uint8_t* data,
                                                int32_t length) {
    if (streamId >= 0xE0 && streamId <= 0xEF) {
        CMemoryBitStream w(pesHeaderBuffer, sizeof pesHeaderBuffer);
        bool hasPts = pts != kNoTime, hasDts = hasPts && dts != kNoTime;
        int32_t dataLength = (hasPts ? 5 : 0) + (hasDts ? 5 : 0);
        w.PutBits(32, 0x000001E0);
        w.PutBits(16, uint32_t(length + 3 + dataLength) & 0xFFFF);
        w.PutBits(2, 2);
        w.PutBits(6, 0);
        w.PutBits(2, (hasPts ? 2 : 0) | (hasDts ? 1 : 0));
        w.PutBits(6, 0);
        w.PutBits(8, uint32_t(dataLength));
        auto stamp = [&](uint32_t prefix, int64_t t) {
            w.PutBits(4, prefix);
            w.PutBits(3, uint32_t(t >> 30) & 7);
            w.PutBits(1, 1);
            w.PutBits(15, uint32_t(t >> 15) & 0x7FFF);
            w.PutBits(1, 1);
            w.PutBits(15, uint32_t(t) & 0x7FFF);
            w.PutBits(1, 1);
        };
        if (hasPts) stamp(hasDts ? 3 : 2, pts);
        if (hasDts) stamp(1, dts);
        SinkWrite(pesHeaderBuffer, int32_t(w.BytesWritten()));
    }
    SinkWrite(data, length);
}

void CMPEGTransportStreamParser::HandlePayload(int32_t remaining) {
    const int32_t pid = packet.Pid();
    PidState& st = pidStates[pid];
    // PIDs the program-stream output repacketises have a buffer; the selected PIDs also feed the streams.
    const bool buffered = (IsExtraPid(pid) || pid == selectedVideoPid) && st.buffer != nullptr;
    if ((pid != selectedAudioPid && pid != selectedVideoPid && !buffered) || !packet.HasPayload()) {
        Skip(remaining);
        return;
    }
    // Audio goes to the program-stream output only once the video has begun there.
    const bool videoStarted = !IsStatePid(selectedVideoPid) || pidStates[selectedVideoPid].count > 0;
    const bool unitStart = packet.PayloadUnitStart();
    if (st.mode == 0 && unitStart) {
        // The PES packet before ends here: bytes its length counts that did not come are lost.
        if (st.pesRemaining > 0 && !st.afterLoss) Lost(st, st.pesRemaining, true);
        st.pesRemaining = 0;
        st.afterLoss = 0;
    }
    if (st.mode == 0 && st.pesRemaining > 0 && !st.afterLoss) {
        remaining = ContinueWholePes(st, remaining, buffered && videoStarted);
        if (remaining <= 0) return;
    }
    uint8_t* payload = buffered ? PeekAt(remaining) : nullptr;
    PesStart pes;
    if (unitStart) {
        pes = ReadPesStart(st, remaining);
        remaining -= pes.headerLength;
        if (pid == selectedVideoPid && !videoStarted_ && command == ParseCommand::Demultiplex) NoteVideoStart(pes, remaining);
        if (st.mode == 0) {
            if (payload && videoStarted) StartWholePes(st, payload, remaining + pes.headerLength);
        } else if (payload) {
            payload += pes.headerLength;
        }
    }
    if (st.mode == 1 && payload && request.sink) RepacketiseVideo(st, payload, remaining, unitStart, pes);
    if (unitStart) ConsumeTo(position);
    // The rest of a PES packet whose length is not known; unless packets were lost in it (its start, maybe),
    // when its frames are still worth finding.
    if (!unitStart && st.mode == 0 && !st.afterLoss) {
        Skip(remaining);
        return;
    }
    if (!unitStart && st.mode == 0) st.PesPayloadPassed(remaining);
    if (remaining > 0) OnPacket(st.streamId, remaining, pes.pts, pes.dts, packet.position.streamPosition);
}

int32_t CMPEGTransportStreamParser::ContinueWholePes(PidState& st, int32_t remaining, bool toOutput) {
    const int32_t pid = packet.Pid();
    const int32_t n = std::min(remaining, st.pesRemaining);
    if (toOutput) AppendWholePes(st, PeekAt(n), n);
    if (pid == selectedAudioPid) OnPacket(st.streamId, n, kNoTime, kNoTime, packet.position.streamPosition);
    else Skip(n);
    st.pesRemaining -= n;
    return remaining - n;
}

CMPEGTransportStreamParser::PesStart CMPEGTransportStreamParser::ReadPesStart(PidState& st, int32_t remaining) {
    PesStart pes;
    const int64_t before = position;
    Bits(24);  // the start-code prefix
    const uint32_t streamId = Bits(8);
    pesHeader.Parse(this, int32_t(streamId));
    pes.headerLength = std::min(int32_t(position - before), remaining);
    pes.rawPts = pesHeader.pts;
    pes.rawDts = pesHeader.dts;
    if (pes.rawPts != kNoTime) pes.pts = Pts90kTo100ns(Unwrapped(pes.rawPts));
    if (pes.rawDts != kNoTime) pes.dts = Pts90kTo100ns(Unwrapped(pes.rawDts));
    st.streamId = int32_t(streamId);
    if (st.mode == 0) {
        const int32_t payload = remaining - pes.headerLength;
        st.pesRemaining = pesHeader.payloadLength;
        st.threshold = st.pesRemaining + pes.headerLength;  // the whole packet
        st.pesRemaining -= std::min(payload, st.pesRemaining);
        st.pesStartOverhead = kPacket - 4 - payload;
        st.pesLength = pesHeader.packetSize > 6 ? pesHeader.payloadLength : -1;
        if (st.pesLength < 0) st.pesRemaining = -1;
    }
    return pes;
}

// 33 bits of 90 kHz wrap every 26.5 hours of a broadcast clock. A stamp more than half that range before the
// last one is taken as one after a wrap, and one more than half the range after it as a late one from before the
// wrap (the streams of a programme arrive a little apart), so the streams' times go on increasing.
int64_t CMPEGTransportStreamParser::Unwrapped(int64_t raw) {
    constexpr int64_t range = int64_t(1) << 33, half = range / 2;
    int64_t t = raw + wrapBase_;
    if (lastStamp_ != kNoTime) {
        if (t < lastStamp_ - half) {
            wrapBase_ += range;
            t += range;
        } else if (t > lastStamp_ + half && wrapBase_ >= range) {
            t -= range;
        }
    }
    lastStamp_ = t;
    return t;
}

void CMPEGTransportStreamParser::StartWholePes(PidState& st, const uint8_t* p, int32_t n) {
    if (n > st.bufferSize) return;
    st.fill = 0;
    st.count += 1;
    AppendWholePes(st, p, n);
}

void CMPEGTransportStreamParser::AppendWholePes(PidState& st, const uint8_t* p, int32_t n) {
    if (!p || st.fill + n > st.bufferSize) return;
    std::memcpy(st.buffer + st.fill, p, size_t(n));
    st.fill += n;
    if (st.fill == st.threshold) {
        SinkWrite(st.buffer, st.fill);
        st.fill = 0;
    }
}

// The video is cut into program-stream packets of about the threshold's size. The buffer's first four bytes
// keep the end of the bytes written last, so that a start code across two packets is still found.
void CMPEGTransportStreamParser::RepacketiseVideo(PidState& st, const uint8_t* p, int32_t n, bool unitStart,
                                                  const PesStart& pes) {
    if (pes.rawPts != kNoTime) {
        st.savedPts = pes.rawPts;
        st.savedDts = pes.rawDts;
        st.ptsOffset = std::max(st.fill, 4);
    }
    if (st.fill < 4) {
        std::memset(st.buffer, 0xFF, 4);
        st.fill = 4;
    }
    if (st.fill + n > st.bufferSize) st.fill = 4;  // cannot happen with 0x800 flushes; stay inside
    std::memcpy(st.buffer + st.fill, p, size_t(n));
    if (st.count == 0) {
        StartAtSequenceHeader(st, n);
    } else {
        if (unitStart && st.fill > 4) st.count += 1;
        st.fill += n;
    }
    if (st.count > 0 && st.fill >= st.threshold) FlushVideoPes(st);
}

// Until the first sequence header nothing is written: keep only the last four bytes for the next search.
void CMPEGTransportStreamParser::StartAtSequenceHeader(PidState& st, int32_t n) {
    const int32_t dataEnd = st.fill + n;
    const int32_t s = FindStartCodeIn(st.buffer, st.fill - 3, dataEnd, 0xB3, 0xB3, 0xB3);
    if (s < 0) {
        std::memmove(st.buffer, st.buffer + st.fill - 4, size_t(n + 4));
        st.ptsOffset = std::max(4, st.ptsOffset - (st.fill - 4));
        st.fill = n + 4;
        return;
    }
    std::memmove(st.buffer + 4, st.buffer + s, size_t(dataEnd - s));
    st.fill = 4 + (dataEnd - s);
    if (st.ptsOffset >= s) st.ptsOffset -= s - 4;
    else st.ptsOffset = 4;
    st.count = 1;
}

// A stamp goes with the packet only when a picture, GOP or sequence starts after the place it came in.
void CMPEGTransportStreamParser::FlushVideoPes(PidState& st) {
    int64_t outPts = kNoTime, outDts = kNoTime;
    if (st.savedPts != kNoTime &&
        FindStartCodeIn(st.buffer, std::max(0, st.ptsOffset - 3), st.fill, 0xB3, 0xB8, 0x00) >= 0) {
        outPts = st.savedPts;
        outDts = st.savedDts;
        st.savedPts = st.savedDts = kNoTime;
    }
    WritePesPacket(st.streamId, outPts, outDts, st.buffer + 4, st.fill - 4);
    std::memmove(st.buffer, st.buffer + st.fill - 4, 4);
    st.fill = 4;
    st.ptsOffset = 4;
}

int32_t CMPEGTransportStreamParser::TrueCounter(int32_t pid, int32_t expected) {
    // The PID's next packets count on from this packet's true counter, each one more than the one before unless
    // packets were lost between them. The counter taken is the one that explains this packet and the next few
    // by the likeliest events (a run of packets lost, a counter hit on the way), as far as the input holds them in
    // sync: a loss among the next packets shifts every later one, so they do not vote one by one. Of two
    // explanations as likely, the one whose events come first (the next packets agreeing with each other), then
    // the counter expected (nothing says that a packet was lost), then the one read.
    constexpr int32_t kVoters = 6, kLookAhead = 256;
    PidState& st = pidStates[pid];
    // An audio PES packet under way tells by its length how many bytes it still lacks besides this packet's payload.
    const bool measured =
        st.mode == 0 && st.pesRemaining > 0 && !st.afterLoss && !st.discontinuity && !packet.PayloadUnitStart();
    const int32_t lacking = measured ? st.pesRemaining - (kPacket - packet.position.length) : -1;
    // Whether the packets after this one, up to one an adaptation field pads (the PES packet's last), carry exactly
    // what it lacks: then none of its packets was lost, however their counters read.
    int32_t carried = 0;
    bool whole = false, told = lacking < 0;
    int32_t next[kVoters], voters = 0;
    ReadAhead(packetStart_ + int64_t(kLookAhead) * kPacket);
    // A copy of the PID's packet before (a multiplexer may send one) says nothing of its own. (This packet's
    // bytes may be gone from the input: RepeatsLast kept its counter and payload.)
    int32_t lastCounter = st.lastCounter;
    PayloadCopy last;
    if (st.lastSlot >= 0) last = lastPayloads_[size_t(st.lastSlot)];
    for (int64_t at = packetStart_ + kPacket; voters < kVoters || !told; at += kPacket) {
        const uint8_t* p = input->PeekContiguous(kPacket, uint32_t(at - consumed_));
        if (!p || p[0] != 0x47) break;
        if ((((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x10)) continue;
        const int32_t payload = (p[3] & 0x20) ? 5 + p[4] : 4;
        if (payload < kPacket) {
            const bool copy = (p[3] & 0x0F) == lastCounter && last.Holds(p + payload, kPacket - payload);
            lastCounter = p[3] & 0x0F;
            if (copy) continue;
            last.Take(p + payload, kPacket - payload);
        }
        if (!told) {
            carried += payload < kPacket ? kPacket - payload : 0;
            whole = !(p[1] & 0x40) && carried == lacking && payload > 4;
            told = whole || (p[1] & 0x40) || carried >= lacking;
        }
        if (voters < kVoters) next[voters++] = p[3] & 0x0F;
    }
    // An event weighs by how seldom this PID has shown its kind so far (a stream whose counters are often hit
    // but loses nothing, or the reverse, is explained by its own kind of event): a hit counter by how often one
    // was, and by the one value of 15 it took; a loss by how often one came, and by the packets it took, either
    // each beyond the first as the losses so far ran on (so a hit is no loss of 15), or any number alike (a burst)
    // as often as losses that ran on longer than the others came, whichever is likelier. Before the PID has lost
    // any, any number is as likely as a hit counter's value, so that the hit counter of the first packet it resumes
    // with is not taken for packets lost right after it (which drops that PES packet); and once its losses were
    // short, a burst is still one event, not a hit counter on each of the packets after it, with the counter
    // expected from then on wrong. In 64ths of a 16th of a bit, so that the positions (the earlier events weigh
    // less among as likely ones) only ever break a tie.
    PidState::CounterHistory& h = st.history;
    const auto bits = [](double p) { return 64 * std::max(1, int32_t(-16 * std::log2(p))); };
    const double packets = double(h.packets + 16);
    const int32_t hit = bits(double(h.hitCounters + 1) / packets / 15), read = packet.Counter();
    const int32_t lost = bits(double(h.losses + 1) / packets);
    const int32_t runsOn = bits(double(h.lostPackets - h.losses + 1) / double(h.lostPackets + 2));
    const int32_t anyLength =
        bits(1.0 / 16) + (h.losses ? bits(double(h.longLosses + 1) / double(h.losses + 2)) : 0);
    int32_t runs[16], loss[16];  // of so many packets (0: 16)
    for (int32_t k = 1; k <= 16; ++k) {
        runs[k & 0x0F] = h.losses ? (k - 1) * runsOn : anyLength;
        loss[k & 0x0F] = lost + std::min(runs[k & 0x0F], anyLength);
    }
    constexpr int32_t kNone = 1 << 30;
    // Packets lost right before this one were inside the audio PES packet under way, and such a packet is full but
    // for an adaptation field (a clock takes 8 bytes, both clocks 14): no more of them can have been lost than fit
    // in what it lacks. (Where this is its last packet and its counter was hit, none: read as a loss there, the
    // frame it ends looked cut; nor where the packets after it to its last carry all it lacks, their counters hit
    // too.)
    constexpr int32_t kInside = kPacket - 4 - 24;  // the least payload of a packet inside a PES packet
    int32_t room = 16;
    if (lacking >= 0) room = whole ? 0 : std::min(lacking / kInside, room);
    auto cost = [&](int32_t counter) {
        const int32_t before = expected >= 0 ? (counter - expected) & 0x0F : 0;  // packets lost before this one
        if (before > room) return kNone;
        int32_t at[16];
        std::fill(at, at + 16, kNone);
        at[counter] = (before ? loss[before] : 0) + (counter != read ? hit : 0);
        for (int32_t i = 0; i < voters; ++i) {
            int32_t to[16];
            std::fill(to, to + 16, kNone);
            const int32_t q = next[i];
            for (int32_t c = 0; c < 16; ++c) {
                if (at[c] == kNone) continue;
                const int32_t on = (c + 1) & 0x0F;
                to[on] = std::min(to[on], at[c] + (q == on ? 0 : hit + i + 1));          // its counter hit, or none
                if (q != on) to[q] = std::min(to[q], at[c] + loss[(q - on) & 0x0F] + i + 1);  // packets lost before it
            }
            std::copy(to, to + 16, at);
        }
        return *std::min_element(at, at + 16);
    };
    int32_t best = expected >= 0 ? expected : read, least = cost(best);
    for (int32_t c : {read, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
        if (const int32_t k = cost(c); k < least) best = c, least = k;
    h.hitCounters += best != read;
    if (expected >= 0 && best != expected) {
        if (BurstLike(h, (best - expected) & 0x0F)) st.burstAt = packetStart_;  // (by the losses before)
        ++h.losses;
        h.lostPackets += (best - expected) & 0x0F;
        h.longLosses += runs[(best - expected) & 0x0F] > anyLength;
    }
    return best;
}

void CMPEGTransportStreamParser::Lost(PidState& st, int64_t bytes, bool certain, bool open) {
    const int32_t pid = packet.Pid(), id = StreamOf(st.streamId);
    if (!target || !id || (pid != selectedAudioPid && pid != selectedVideoPid)) return;
    // Its length no longer tells where an audio PES packet ends (the loss may have taken the next one's start):
    // the rest goes to the stream as it comes.
    if (!certain && st.mode == 0 && !packet.PayloadUnitStart()) st.afterLoss = 1;
    target->OnLoss(id, bytes, certain, open);
}

int64_t CMPEGTransportStreamParser::LostPayload(PidState& st, int32_t missing, bool* open) {
    constexpr int32_t kPayload = kPacket - 4;
    const int64_t packets = int64_t(missing) * kPayload;
    *open = false;
    if (st.mode != 0 || st.pesRemaining < 0) return packets;
    // An audio PES packet's length tells how many of them were its own (its packets full but for its last).
    const int32_t own = (st.pesRemaining + kPayload - 1) / kPayload;
    if (packet.PayloadUnitStart()) {
        // They took the end of the one before, which lacked what its length counts (its last packet carried
        // less than a whole payload), then whole packets: told here, not again where this one begins.
        if (missing < own) return packets;
        const int64_t bytes = st.pesRemaining + int64_t(missing - own) * kPayload;
        st.pesRemaining = 0;
        return bytes;
    }
    // A burst takes the other streams' packets with it: where the video shows none since this PID's packet before,
    // they were lost one by one. Otherwise they may have been 16 more, which the counters do not show: this PES
    // packet's end and the next one's start where they seem inside it, a whole PES packet's frames more where
    // they took its end.
    *open = !VideoWholeSince(st.lastAt, st.burstAt == packetStart_);
    if (missing < own) {
        st.pesRemaining -= int32_t(packets);
        return packets;
    }
    // They took its end and the next one's start, whose first packet carried as little sound as the one
    // before's (its header, maybe an adaptation field) and which is as long.
    if (missing == own) {
        st.pesRemaining = -1;  // (this packet would have begun the next one: they do not tell)
        return packets;
    }
    const int64_t rest = st.pesRemaining, next = int64_t(missing - own) * kPayload - st.pesStartOverhead;
    st.pesRemaining = st.pesLength > next ? int32_t(st.pesLength - next) : -1;
    return rest + next;
}

bool CMPEGTransportStreamParser::VideoWholeSince(int64_t since, bool burstHere) {
    if (!IsStatePid(selectedVideoPid) || packet.Pid() == selectedVideoPid) return false;
    const PidState& v = pidStates[selectedVideoPid];
    if (!v.counting || v.burstAt > since) return false;
    // Nor does its next packet show one (its counter is the one it expects, its last one's, a copy, or, unless this
    // PID's own loss was a burst's, one that chance losses leave).
    constexpr int32_t kLookAhead = 256;
    ReadAhead(packetStart_ + int64_t(kLookAhead) * kPacket);
    for (int64_t at = packetStart_ + kPacket; at < packetStart_ + int64_t(kLookAhead) * kPacket; at += kPacket) {
        const uint8_t* p = input->PeekContiguous(kPacket, uint32_t(at - consumed_));
        if (!p || p[0] != 0x47) return false;
        if ((((p[1] & 0x1F) << 8) | p[2]) != selectedVideoPid || !(p[3] & 0x10)) continue;
        const int32_t counter = p[3] & 0x0F;
        return counter == v.lastCounter || counter == v.expectedCounter ||
               (!burstHere && !BurstLike(v.history, (counter - v.expectedCounter) & 0x0F));
    }
    return false;
}

bool CMPEGTransportStreamParser::OnPacket(int32_t streamId, int32_t length, int64_t pts, int64_t dts,
                                          int64_t pos) {
    const int32_t id = StreamOf(streamId);
    if (!id || !target) {
        Skip(length);
        return false;
    }
    int64_t before = position;
    bool r = target->OnPacket(id, length, pts, dts, pos);
    // The handler reads or skips the payload; keep the packet loop where it expects to be.
    if (position < before + length) Skip(before + length - position);
    return r;
}

// ---- sections and services ----

bool CMPEGTransportStreamParser::CreateSection(int32_t pid) {
    auto& slot = sections[pid];
    const int32_t t = psiHeader.tableId;
    if (slot && slot->tableId == t) {
        slot->ResetFor(psiHeader.sectionLength);
        return true;
    }
    switch (t) {
        case 0x00: slot = std::make_unique<CProgramAssociationTable>(pid, t, psiHeader.sectionLength); return true;
        case 0x02: slot = std::make_unique<CProgramMapTable>(pid, t, psiHeader.sectionLength); return true;
        case 0x42: slot = std::make_unique<CServiceDescriptionTable>(pid, t, psiHeader.sectionLength); return true;
        default: return false;
    }
}

void CMPEGTransportStreamParser::SectionPath(int32_t pid, int32_t remaining) {
    if (packet.PayloadUnitStart() && remaining > 0) {
        int32_t pointer = int32_t(Bits(8));
        remaining -= 1;
        if (pointer == 0xFF) pointer = 0;
        pointer = std::min(pointer, remaining);
        if (pointer > 0) {
            int32_t n = pointer;
            if (sections[pid]) {
                sections[pid]->Append(this, packet.Counter(), &n);
                if (sections[pid]->IsComplete()) HandleSection(sections[pid].get());
            } else {
                n = 0;
            }
            if (pointer - n > 0) SkipBytes(pointer - n);
            remaining -= pointer;
        }
        if (remaining >= 3 && psiHeader.Parse(this, 0)) {
            remaining -= 3;
            CreateSection(pid);
        } else {
            remaining = std::max(0, remaining - 3);
        }
    }
    if (sections[pid] && remaining > 0) {
        int32_t n = remaining;
        sections[pid]->Append(this, packet.Counter(), &n);
        remaining -= n;
    }
    if (sections[pid] && sections[pid]->IsComplete()) HandleSection(sections[pid].get());
}

void CMPEGTransportStreamParser::HandleSection(CSection* s) {
    if (s->handled) return;
    s->handled = true;
    if (s->tableId == 0x00) {
        auto* pat = static_cast<CProgramAssociationTable*>(s);
        patSeen_ = true;
        if (serviceCount != 0) return;
        serviceCount = std::min(pat->count, 1024);
        for (int32_t i = 0; i < serviceCount; ++i) {
            ServiceRecord& r = services[i];
            std::memset(&r, 0, sizeof r);
            int32_t program, pmt;
            pat->GetProgram(i, &program, &pmt);
            r.programNumber = program;
            r.pmtPid = pmt;
            for (const ServiceRecord& known : knownServices_)
                if (known.programNumber == program) TakeServiceNames(&r, known);
            if (pmt == 0 || pmt == 17 || pmt == s->pid) continue;  // a PMT cannot share a table PID
            auto& slot = sections[pmt & 0x1FFF];
            if (!slot || slot->tableId != 2) slot = std::make_unique<CProgramMapTable>(pmt & 0x1FFF, 2, 0);
        }
    } else if (s->tableId == 0x02) {
        auto* pmt = static_cast<CProgramMapTable*>(s);
        ServiceRecord* svc = nullptr;
        for (int32_t i = 0; i < serviceCount; ++i)
            if (services[i].programNumber == pmt->programNumber) svc = &services[i];
        if (!svc) return;
        if (command == ParseCommand::Demultiplex && requestedProgram == 0 && selectedProgram == 0) {
            for (int32_t i = 0; i < pmt->count; ++i) {
                int32_t t = pmt->entries[i].streamType;
                if (t == 1 || t == 2 || t == 3 || t == 4) {
                    requestedProgram = pmt->programNumber;
                    requestedVideoPid = requestedAudioPid = -1;
                    break;
                }
            }
        }
        bool apply = pmt->programNumber == requestedProgram &&
                           (requestedProgram != selectedProgram || requestedVideoPid != selectedVideoPid ||
                            requestedAudioPid != selectedAudioPid);
        std::memset(svc->streams, 0, sizeof svc->streams);
        svc->teletextPid = 0;
        int32_t stored = 0;
        for (int32_t i = 0; i < pmt->count && i < 80; ++i) {
            auto& e = pmt->entries[i];
            if (stored < 18) {
                svc->streams[stored].pid = e.pid;
                svc->streams[stored].streamType = e.streamType;
                ++stored;
            }
            svc->teletextPid = e.teletext ? e.pid : 0;
        }
        if (apply && pmt->count == 0) {
            KeepSelection();
            return;
        }
        int32_t video = 0, audio = 0;
        for (int32_t i = 0; i < pmt->count; ++i) {
            auto& e = pmt->entries[i];
            if (!IsStatePid(e.pid)) continue;
            if ((e.streamType == 1 || e.streamType == 2) && !video) video = e.pid;
            else if ((e.streamType == 3 || e.streamType == 4) && !audio) audio = e.pid;
        }
        // The programme being played follows its PMT: when a new version moves its streams to other PIDs (as
        // broadcasters do at programme boundaries), the new PIDs feed the same streams. A stream whose PID the
        // new version still lists stays on it.
        if (!apply && selectedProgram && pmt->programNumber == selectedProgram && requestedProgram == selectedProgram &&
            requestedVideoPid == selectedVideoPid && requestedAudioPid == selectedAudioPid) {
            auto listed = [&](int32_t pid, bool isVideo) {
                for (int32_t i = 0; i < pmt->count; ++i) {
                    const int32_t t = pmt->entries[i].streamType;
                    if (pmt->entries[i].pid == pid && (isVideo ? t == 1 || t == 2 : t == 3 || t == 4)) return true;
                }
                return false;
            };
            if (selectedVideoPid && listed(selectedVideoPid, true)) video = selectedVideoPid;
            if (selectedAudioPid && listed(selectedAudioPid, false)) audio = selectedAudioPid;
            apply = pmt->count > 0 && (video != selectedVideoPid || audio != selectedAudioPid);
            // Followed for this run only: the next run starts where this one started.
            if (apply && !followed_) {
                followed_ = true;
                runSelection_[0] = selectedProgram;
                runSelection_[1] = selectedVideoPid;
                runSelection_[2] = selectedAudioPid;
            }
        } else if (apply) {
            followed_ = false;  // a choice of the client's holds beyond the run
        }
        // The packets of PIDs it moves the streams onto that came after the PMT before it are read: the PMT
        // that named them was lost, or sent after them.
        if (apply && followed_ && command == ParseCommand::Demultiplex) {
            movedPids_[0] = video != selectedVideoPid ? video : 0;
            movedPids_[1] = audio != selectedAudioPid ? audio : 0;
            // A stream's damage so far is its way's, which a new PID does not change: its counters' events are
            // weighed by the same history.
            const std::pair<int32_t, int32_t> moves[] = {{selectedVideoPid, movedPids_[0]},
                                                         {selectedAudioPid, movedPids_[1]}};
            for (const auto& [from, to] : moves)
                if (IsStatePid(from) && IsStatePid(to)) {
                    pidStates[to].history = pidStates[from].history;
                    pidStates[to].movedHere = true;
                    pidStates[to].streamId = pidStates[from].streamId;
                }
            for (int32_t pid : movedPids_)
                if (IsStatePid(pid) && pidStates[pid].unnamedSince > pmtAt_ &&
                    (movedFrom_ < 0 || pidStates[pid].unnamedSince < movedFrom_))
                    movedFrom_ = pidStates[pid].unnamedSince;
            if (movedFrom_ >= 0) movedUpTo_ = packetStart_ + kPacket;
        }
        if (pmt->programNumber == selectedProgram || apply) pmtAt_ = packetStart_;
        if (apply) {
            // The run's first programme, chosen from tables that came after packets of its streams: those are
            // read again from the run's start once the choice is made.
            if (command == ParseCommand::Demultiplex && selectedProgram == 0 && !readAgain_) readAgain_ = 1;
            for (int32_t i = 0; i < pmt->count; ++i)
                if (IsStatePid(pmt->entries[i].pid)) SetPidMode(pmt->entries[i].pid, pmt->entries[i].streamType);
            // A new selection starts with the readers holding everything the old one produced.
            if (command == ParseCommand::Demultiplex) BeforeWait(-1);
            selectedProgram = pmt->programNumber;
            selectedVideoPid = video;
            selectedAudioPid = audio;
            KeepSelection();
            if (request.sink) AllocatePidBuffers();
        }
    } else if (s->tableId == 0x42) {
        auto* sdt = static_cast<CServiceDescriptionTable*>(s);
        sdtSeen_ = true;
        for (int32_t i = 0; i < sdt->count; ++i) {
            const ServiceRecord& e = sdt->entries[i];
            for (int32_t k = 0; k < serviceCount; ++k)
                if (services[k].programNumber == e.programNumber) TakeServiceNames(&services[k], e);
            // Also for a PAT still to come: writers put the SDT before the PAT, sometimes only once.
            auto known = std::find_if(knownServices_.begin(), knownServices_.end(),
                                      [&](const ServiceRecord& r) { return r.programNumber == e.programNumber; });
            if (known == knownServices_.end()) knownServices_.push_back(e);
            else TakeServiceNames(&*known, e);
        }
    }
}

void CMPEGTransportStreamParser::TakeServiceNames(ServiceRecord* to, const ServiceRecord& from) {
    std::memcpy(to->name, from.name, sizeof from.name);
    to->freeCaMode = from.freeCaMode;
    to->running = from.running;
    to->serviceType = from.serviceType;
}

void CMPEGTransportStreamParser::SetPidMode(int32_t pid, int32_t streamType) {
    if (streamType == 1 || streamType == 2) pidStates[pid].mode = 1;
    else if (streamType == 3 || streamType == 4 || streamType == 0x81) pidStates[pid].mode = 0;
}

void CMPEGTransportStreamParser::KeepSelection() {
    requestedProgram = selectedProgram;
    requestedVideoPid = selectedVideoPid;
    requestedAudioPid = selectedAudioPid;
    extraPids[0] = selectedAudioPid;
    extraPids[1] = 0;
}

void CMPEGTransportStreamParser::AutomaticChoice() {
    std::lock_guard<std::recursive_mutex> l(lock);
    int32_t with = 0, firstVideo = 0, firstAudio = 0, firstProgram = 0, chosen = -1;
    for (int32_t i = 0; i < serviceCount; ++i) {
        bool has = false;
        for (auto& st : services[i].streams) {
            if (st.pid == 0) break;
            if (!IsStatePid(st.pid)) continue;  // a PID no packet can carry
            if (st.streamType == 1 || st.streamType == 2) {
                has = true;
                if (!firstVideo) firstVideo = st.pid;
            } else if (st.streamType == 3) {
                has = true;
                if (!firstAudio) firstAudio = st.pid;
            }
        }
        if (has) {
            ++with;
            if (!firstProgram) {
                firstProgram = services[i].programNumber;
                chosen = i;
            }
        }
    }
    if (with != 1) return;
    selectedVideoPid = firstVideo;
    selectedAudioPid = firstAudio;
    selectedProgram = firstProgram;
    // The choice takes effect as an applied PMT would: the chosen service's streams are repacketised for the
    // program-stream output, and its next PMT is not a new request.
    for (auto& st : services[chosen].streams) {
        if (st.pid == 0) break;
        if (IsStatePid(st.pid)) SetPidMode(st.pid, st.streamType);
    }
    KeepSelection();
}

bool CMPEGTransportStreamParser::WithoutMpegVideo() const { return Without(true); }

bool CMPEGTransportStreamParser::WithoutMpegAudio() const { return Without(false); }

bool CMPEGTransportStreamParser::Without(bool video) const {
    std::lock_guard<std::recursive_mutex> l(lock);
    auto carries = [&](const ServiceRecord& r) {
        for (const auto& st : r.streams) {
            if (st.pid == 0) break;
            const int32_t t = st.streamType;
            if (IsStatePid(st.pid) && (video ? t == 1 || t == 2 : t == 3 || t == 4)) return true;
        }
        return false;
    };
    if (selectedProgram) {
        if (video ? selectedVideoPid : selectedAudioPid) return false;
        // (The automatic choice takes MPEG-1 audio only; the run plays the programme's MPEG-2 audio.)
        for (int32_t i = 0; i < serviceCount; ++i)
            if (services[i].programNumber == selectedProgram) return !carries(services[i]);
        return true;
    }
    if (serviceCount == 0) return false;
    for (int32_t i = 0; i < serviceCount; ++i) {
        const ServiceRecord& r = services[i];
        if (r.streams[0].pid == 0 || carries(r)) return false;  // a PMT not met, or one listing such a stream
    }
    return true;
}

bool CMPEGTransportStreamParser::CopyService(int32_t i, ServiceRecord* out) const {
    if (i < 0 || i >= serviceCount) return false;
    *out = services[i];
    return true;
}

void CMPEGTransportStreamParser::GetSelection(int32_t* program, int32_t* videoPid, int32_t* audioPid) const {
    *program = selectedProgram;
    *videoPid = selectedVideoPid;
    *audioPid = selectedAudioPid;
}

void CMPEGTransportStreamParser::SetSelection(int32_t program, int32_t videoPid, int32_t audioPid) {
    std::lock_guard<std::recursive_mutex> l(lock);
    requestedProgram = program;
    requestedVideoPid = videoPid;
    requestedAudioPid = audioPid;
}

void CMPEGTransportStreamParser::ResetSelection() {
    std::lock_guard<std::recursive_mutex> l(lock);
    selectedAudioPid = selectedVideoPid = selectedProgram = 0;
    requestedAudioPid = requestedVideoPid = requestedProgram = 0;
    serviceCount = 0;
    extraPids[0] = 0;
}

bool CMPEGTransportStreamParser::IsExtraPid(int32_t pid) const {
    for (int32_t i = 0; i < 32 && extraPids[i]; ++i)
        if (extraPids[i] == pid) return true;
    return false;
}

bool CMPEGTransportStreamParser::AddExtraPid(int32_t pid) {
    std::lock_guard<std::recursive_mutex> l(lock);
    for (int32_t i = 0; i < 32; ++i) {
        if (extraPids[i] == 0) {
            extraPids[i] = pid;
            extraPids[i + 1] = 0;
            return true;
        }
    }
    return false;
}

void CMPEGTransportStreamParser::ClearExtraPids() {
    std::lock_guard<std::recursive_mutex> l(lock);
    extraPids[0] = 0;
}

}  // namespace demux
