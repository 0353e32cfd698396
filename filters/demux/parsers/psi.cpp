#include "filters/demux/parsers/psi.h"

#include <algorithm>
#include <cstring>

namespace demux {

int32_t CPSIHeader::Parse(CBitstreamParser* p, int32_t) {
    uint32_t v;
    if (!p->GetBits(8, &v)) return 0;
    tableId = int32_t(v);
    sectionSyntaxIndicator = int32_t(p->Bits(1));
    p->Bits(3);
    if (!p->GetBits(12, &v)) return 0;
    sectionLength = int32_t(v);
    return 1;
}

CSection::CSection(int32_t p, int32_t t, int32_t length) : pid(p), tableId(t) { ResetFor(length); }

void CSection::ResetFor(int32_t length) {
    sectionLength = std::clamp(length, 0, 4095);
    filled = 0;
    state = 0;
    handled = false;
}

bool CSection::Append(CBitstreamParser* parser, int32_t counter, int32_t* n) {
    if (state == 0xFF || sectionLength == 0) {
        *n = 0;
        return false;
    }
    int32_t take = std::min(*n, sectionLength - filled);
    if (take > 0 && !parser->ReadBytes(take, buffer + filled)) take = 0;
    filled += take;
    *n = take;
    state = uint8_t(counter & 15);
    if (filled == sectionLength) {
        Parse(parser, 0);
        state = 0xFF;
    }
    return true;
}

int32_t CSection::Parse(CBitstreamParser*, int32_t) {
    reader.Attach(buffer, size_t(sectionLength));
    if (sectionLength < 9) return 0;
    tableIdExtension = int32_t(reader.Bits(16));
    reader.Bits(2);
    versionNumber = int32_t(reader.Bits(5));
    currentNextIndicator = int32_t(reader.Bits(1));
    sectionNumber = uint8_t(reader.Bits(8));
    lastSectionNumber = uint8_t(reader.Bits(8));
    return ParseBody();
}

bool CProgramAssociationTable::ParseBody() {
    count = 0;
    int32_t n = (sectionLength - 9) / 4;
    for (int32_t i = 0; i < n && count < 1023; ++i) {
        int32_t program = int32_t(reader.Bits(16));
        reader.Bits(3);
        int32_t p = int32_t(reader.Bits(13));
        if (program == 0) continue;  // the network PID
        entries[count++] = {program, p};
    }
    return true;
}

bool CProgramAssociationTable::GetProgram(int32_t i, int32_t* program, int32_t* p) const {
    if (i < 0 || i >= count) return false;
    *program = entries[i].programNumber;
    *p = entries[i].pid;
    return true;
}

bool CProgramMapTable::ParseBody() {
    count = 0;
    programNumber = tableIdExtension;
    reader.Bits(3);
    pcrPid = int32_t(reader.Bits(13));
    reader.Bits(4);
    int32_t infoLength = int32_t(reader.Bits(12));
    if (ReadPos() + infoLength > BodyEnd()) return false;
    reader.SkipBytes(infoLength);
    while (ReadPos() + 5 <= BodyEnd() && count < 819) {
        Entry e{};
        e.streamType = int32_t(reader.Bits(8));
        reader.Bits(3);
        e.pid = int32_t(reader.Bits(13));
        reader.Bits(4);
        int32_t esInfo = int32_t(reader.Bits(12));
        int32_t endOfInfo = std::min(ReadPos() + esInfo, BodyEnd());
        while (ReadPos() + 2 <= endOfInfo) {
            int32_t tag = int32_t(reader.Bits(8));
            int32_t len = int32_t(reader.Bits(8));
            if (tag == 0x56) e.teletext = 1;
            reader.SkipBytes(std::min(len, endOfInfo - ReadPos()));
        }
        if (ReadPos() < endOfInfo) reader.SkipBytes(endOfInfo - ReadPos());
        entries[count++] = e;
    }
    return true;
}

bool CProgramMapTable::GetStream(int32_t i, int32_t* type, int32_t* p, int32_t* teletext) const {
    if (i < 0 || i >= count) return false;
    *type = entries[i].streamType;
    *p = entries[i].pid;
    *teletext = entries[i].teletext;
    return true;
}

bool CServiceDescriptionTable::ParseBody() {
    count = 0;
    originalNetworkId = int32_t(reader.Bits(16));
    reader.Bits(8);
    while (ReadPos() + 5 <= BodyEnd() && count < 819) {
        ServiceRecord& e = entries[count];
        std::memset(&e, 0, sizeof e);
        e.programNumber = int32_t(reader.Bits(16));
        reader.Bits(6);
        reader.Bits(1);
        reader.Bits(1);
        int32_t running = int32_t(reader.Bits(3));
        e.freeCaMode = int32_t(reader.Bits(1));
        e.running = running == 4;
        int32_t loop = int32_t(reader.Bits(12));
        int32_t loopEnd = std::min(ReadPos() + loop, BodyEnd());
        while (ReadPos() + 2 <= loopEnd) {
            int32_t tag = int32_t(reader.Bits(8));
            int32_t len = int32_t(reader.Bits(8));
            int32_t descEnd = std::min(ReadPos() + len, loopEnd);
            if (tag == 0x48 && ReadPos() + 2 <= descEnd) {
                e.serviceType = std::min(int32_t(reader.Bits(8)), 13);
                int32_t providerLength = int32_t(reader.Bits(8));
                reader.SkipBytes(std::min(providerLength, descEnd - ReadPos()));
                if (ReadPos() < descEnd) {
                    int32_t nameLength = std::min(int32_t(reader.Bits(8)), descEnd - ReadPos());
                    nameLength = std::min(nameLength, 255);
                    reader.ReadBytes(nameLength, reinterpret_cast<uint8_t*>(e.name));
                    e.name[nameLength] = 0;
                }
            }
            if (ReadPos() < descEnd) reader.SkipBytes(descEnd - ReadPos());
        }
        if (ReadPos() < loopEnd) reader.SkipBytes(loopEnd - ReadPos());
        ++count;
    }
    return true;
}

bool CServiceDescriptionTable::GetServiceEntry(int32_t i, ServiceRecord* out) const {
    if (i < 0 || i >= count) return false;
    *out = entries[i];
    return true;
}

}  // namespace demux
