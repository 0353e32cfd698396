// PSI sections carried in a transport stream: PAT, PMT and SDT, collected from packets into one object per PID.
#pragma once

#include "filters/demux/parsers/bitstream.h"

namespace demux {

#pragma pack(push, 4)
struct ServiceRecord {
    int32_t programNumber;
    int32_t serviceType;
    char name[256];
    int32_t freeCaMode;
    int32_t running;
    struct {
        int32_t pid;
        int32_t streamType;
    } streams[18];
    int32_t pmtPid;
    int32_t teletextPid;
    int32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(ServiceRecord) == 428);
static_assert(offsetof(ServiceRecord, streams) == 272);
static_assert(offsetof(ServiceRecord, pmtPid) == 416);

class CPSIHeader : public CParseElement {
public:
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    int32_t tableId = 0, sectionSyntaxIndicator = 0, sectionLength = 0;
};

class CSection : public CParseElement {
public:
    CSection(int32_t pid, int32_t tableId, int32_t sectionLength);
    // Parses the collected bytes; the table bodies follow the common header.
    int32_t Parse(CBitstreamParser* p, int32_t argument) override;
    virtual bool ParseBody() = 0;

    void ResetFor(int32_t length);
    // Takes up to *n bytes from the parser; *n becomes the count taken.
    bool Append(CBitstreamParser* parser, int32_t counter, int32_t* n);
    int32_t IsComplete() const { return state == 0xFF ? sectionLength : 0; }
    int32_t GetTableId() const { return tableId; }

    CMemoryBitStream reader;
    uint8_t buffer[4096] = {};
    uint8_t state = 0;
    int32_t sectionLength = 0;
    int32_t filled = 0;
    int32_t pid = 0;
    int32_t tableId = 0;
    int32_t tableIdExtension = 0;
    int32_t versionNumber = 0;
    int32_t currentNextIndicator = 0;
    uint8_t sectionNumber = 0, lastSectionNumber = 0;
    bool handled = false;

protected:
    // Bytes of the body read so far, and the bytes before the CRC.
    int32_t ReadPos() const { return int32_t(reader.position); }
    int32_t BodyEnd() const { return sectionLength - 4; }
};

class CProgramAssociationTable : public CSection {
public:
    using CSection::CSection;
    bool ParseBody() override;
    bool GetProgram(int32_t i, int32_t* programNumber, int32_t* pid) const;
    struct Entry {
        int32_t programNumber, pid;
    } entries[1023] = {};
    int32_t count = 0;
};

class CProgramMapTable : public CSection {
public:
    using CSection::CSection;
    bool ParseBody() override;
    bool GetStream(int32_t i, int32_t* streamType, int32_t* pid, int32_t* teletext) const;
    int32_t programNumber = 0, pcrPid = 0;
    struct Entry {
        int32_t streamType, pid, teletext;
    } entries[819] = {};
    int32_t count = 0;
};

class CServiceDescriptionTable : public CSection {
public:
    using CSection::CSection;
    bool ParseBody() override;
    bool GetServiceEntry(int32_t i, ServiceRecord* out) const;
    int32_t originalNetworkId = 0;
    ServiceRecord entries[819] = {};
    int32_t count = 0;
};

}  // namespace demux
