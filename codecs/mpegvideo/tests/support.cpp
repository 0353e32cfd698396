#include "codecs/mpegvideo/tests/support.h"

#include "testing/media.h"

namespace mpvtest {

std::vector<std::vector<uint8_t>> SplitPictures(const std::vector<uint8_t>& es) {
    std::vector<std::vector<uint8_t>> out;
    size_t unitStart = 0;
    bool hasPicture = false;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        uint8_t code = es[i + 3];
        bool header = code == 0xB3 || code == 0xB8 || code == 0x00;
        if (header && hasPicture) {
            out.emplace_back(es.begin() + long(unitStart), es.begin() + long(i));
            unitStart = i;
            hasPicture = false;
        }
        if (code == 0x00) hasPicture = true;
        i += 3;
    }
    if (hasPicture) out.emplace_back(es.begin() + long(unitStart), es.end());
    return out;
}

std::vector<std::vector<uint8_t>> DecodeAll(mpv::VideoDecoderCore& core,
                                            const std::vector<std::vector<uint8_t>>& pictures,
                                            size_t frameBytes, int frameMode) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> bitmap(frameBytes);
    int32_t consumed = 0;
    core.DeInit();
    auto padded = [](const std::vector<uint8_t>& p) {
        std::vector<uint8_t> b(p);
        // The filter writes the program end code behind every buffer.
        b.insert(b.end(), {0, 0, 1, 0xB9, 0, 0, 0, 0});
        return b;
    };
    if (pictures.empty()) return frames;
    auto first = padded(pictures[0]);
    if (!core.DecodeStream(0, first.data(), int32_t(pictures[0].size()), nullptr, 3, &consumed))
        return frames;
    for (size_t i = 1; i < pictures.size(); ++i) {
        auto buf = padded(pictures[i]);
        if (core.DecodeStream(1, buf.data(), int32_t(pictures[i].size()), bitmap.data(), frameMode,
                              &consumed))
            frames.push_back(bitmap);
    }
    uint8_t tail[8] = {0, 0, 1, 0xB9, 0, 0, 0, 0};
    if (core.DecodeStream(-1, tail, 0, bitmap.data(), 3, &consumed)) frames.push_back(bitmap);
    return frames;
}

Frame Yuy2ToFrame(const std::vector<uint8_t>& yuy2, int width, int height) {
    Frame f;
    f.width = width;
    f.height = height;
    f.y.resize(size_t(width) * height);
    f.cb.resize(size_t(width / 2) * (height / 2));
    f.cr.resize(f.cb.size());
    for (int line = 0; line < height; ++line) {
        const uint8_t* row = yuy2.data() + size_t(line) * 2 * width;
        for (int k = 0; k < width / 2; ++k) {
            f.y[size_t(line) * width + 2 * k] = row[4 * k];
            f.y[size_t(line) * width + 2 * k + 1] = row[4 * k + 2];
            if ((line & 1) == 0) {
                f.cb[size_t(line / 2) * (width / 2) + k] = row[4 * k + 1];
                f.cr[size_t(line / 2) * (width / 2) + k] = row[4 * k + 3];
            }
        }
    }
    return f;
}

std::vector<Frame> ReadYuv420(const std::string& path, int width, int height) {
    std::vector<Frame> frames;
    auto bytes = mivo::testing::ReadFileBytes(path);
    size_t ys = size_t(width) * height, cs = size_t(width / 2) * (height / 2);
    for (size_t off = 0; off + ys + 2 * cs <= bytes.size(); off += ys + 2 * cs) {
        Frame f;
        f.width = width;
        f.height = height;
        f.y.assign(bytes.begin() + long(off), bytes.begin() + long(off + ys));
        f.cb.assign(bytes.begin() + long(off + ys), bytes.begin() + long(off + ys + cs));
        f.cr.assign(bytes.begin() + long(off + ys + cs), bytes.begin() + long(off + ys + 2 * cs));
        frames.push_back(std::move(f));
    }
    return frames;
}

Media MakeStream(const std::string& name, int width, int height, const std::string& encodeArgs,
                 const std::string& pixFmt, const std::string& source) {
    Media m;
    m.width = width;
    m.height = height;
    m.es = mivo::testing::ScratchPath(name + ".m2v");
    m.yuv = mivo::testing::ScratchPath(name + ".yuv");
    mivo::testing::MakeMedia(m.es, "-f lavfi -i \"" + source + "=size=" + std::to_string(width) +
                                       "x" + std::to_string(height) + ":rate=25\" -pix_fmt " +
                                       pixFmt + " " + encodeArgs + " -f mpeg2video");
    // The reference decode: ffmpeg's bit-exact decoder with the simple IDCT, 4:2:0 planes.
    mivo::testing::MakeMedia(m.yuv, "-idct simple -flags +bitexact -i '" + m.es +
                                        "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo");
    return m;
}

}  // namespace mpvtest
