#include "capture/aviCompleteness.h"

#include <cstdint>
#include <fstream>

namespace {

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Four printable characters, as "00dc" or "LIST"; padding or junk after a
// file is not one.
bool looksLikeChunkId(const std::string& id) {
    for (const char c : id)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

} // namespace

std::string aviDamage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(0, std::ios::end);
    const std::streamoff fileSize = in.tellg();
    if (fileSize < 12)
        return {};
    // Files past 1 GB carry further RIFF 'AVIX' chunks after the first.
    std::streamoff offset = 0;
    for (bool first = true; offset + 12 <= fileSize; first = false) {
        unsigned char header[12];
        in.seekg(offset);
        if (!in.read(reinterpret_cast<char*>(header), sizeof header))
            return {};
        const std::string id(reinterpret_cast<const char*>(header), 4);
        const std::string form(reinterpret_cast<const char*>(header) + 8, 4);
        if (id != "RIFF") {
            if (first)
                return {};
            // A recorder writes its header sizes last: one that was stopped
            // leaves the frames it wrote outside the declared chunk.
            if (looksLikeChunkId(id))
                return "its header was never completed (the program that wrote it did not close it)";
            return {};
        }
        if (first && form != "AVI ")
            return {};
        const std::streamoff size = littleEndian32(header + 4);
        const std::streamoff end = offset + 8 + size;
        if (end > fileSize)
            return "it is " + std::to_string(end - fileSize) + " bytes shorter than its header says";
        offset = end + (size & 1);
    }
    return {};
}
