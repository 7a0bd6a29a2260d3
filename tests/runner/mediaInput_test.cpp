// End to end with the real vorn binary: the media a user has (an MPEG-4
// Part 2 AVI as OpenCV's samples, an H.264 MP4 as phones and webcams write
// them) plays through cleanly, and a damaged image in the middle of a
// sequence ends the run as incomplete, naming that image. The videos are
// made with gst-launch-1.0 (GStreamer's tools are part of the set-up).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runner/vornProcess.h"
#include "tests/support/pngFiles.h"

#ifndef VORN_BINARY
#error "VORN_BINARY must name the vorn program"
#endif

namespace {

namespace fs = std::filesystem;
using vornProcess::datagramReceiver;
using vornProcess::runResult;
using vornProcess::tempFolder;

runResult runHeadless(const tempFolder& folder, const std::vector<std::string>& sourceAndMore) {
    datagramReceiver receiver(folder.file("kelvat"));
    std::vector<std::string> args = {"--headless"};
    args.insert(args.end(), sourceAndMore.begin(), sourceAndMore.end());
    return vornProcess::run(VORN_BINARY, args, folder.path(), folder.file("kelvat"));
}

bool hasElement(const std::string& factory) {
    return std::system(("gst-inspect-1.0 --exists " + factory + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a gst-launch-1.0 pipeline; false when it fails.
bool launch(const std::string& pipeline) {
    return std::system(("gst-launch-1.0 -q " + pipeline + " >/dev/null 2>&1").c_str()) == 0;
}

bool lineMatches(const std::string& text, const std::string& pattern) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, std::regex(pattern)))
            return true;
    return false;
}

TEST(MediaInput, CommonVideoFormatsPlayThroughCleanly) {
    struct clip {
        const char* name;
        std::vector<const char*> encoders; // the first one installed is used
        const char* tail;                  // after the encoder
        const char* caps;
    };
    const std::vector<clip> clips = {
        // DivX-style MPEG-4 Part 2 in AVI at the size of OpenCV's vtest.avi.
        {"pedestrians.avi", {"avenc_mpeg4"}, "avimux", "width=768,height=576,framerate=10/1"},
        {"phone.mp4", {"x264enc", "avenc_h264", "openh264enc"}, "h264parse ! mp4mux", "width=320,height=240,framerate=30/1"},
    };
    for (const clip& c : clips) {
        SCOPED_TRACE(c.name);
        std::string encoder;
        for (const char* candidate : c.encoders)
            if (encoder.empty() && hasElement(candidate))
                encoder = candidate;
        if (encoder.empty()) {
            if (std::string(c.name) == "phone.mp4")
                GTEST_SKIP() << "no H.264 encoder installed to make the test clip";
            FAIL() << "no encoder for " << c.name << " (gstreamer1.0-libav is part of the set-up)";
        }
        tempFolder folder;
        const std::string path = folder.file(c.name);
        ASSERT_TRUE(launch("videotestsrc pattern=ball num-buffers=24 ! video/x-raw," + std::string(c.caps) +
                           " ! videoconvert ! " + encoder + " ! " + c.tail + " ! filesink location=" + path));
        const runResult run = runHeadless(folder, {"--source", path});
        EXPECT_TRUE(run.exitedWith(0)) << run.transcript();
        EXPECT_FALSE(lineMatches(run.err, "^Error: .*$")) << run.transcript();
        EXPECT_TRUE(lineMatches(run.err, "^vorn: 24 frames processed, 0 dropped, .*$")) << run.transcript();
    }
}

// A textured frame; only its validity matters here.
std::vector<std::uint8_t> frameBytes(int width, int height, int index) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((i / 3 % 7) * 20 + index * 5 + i % 3);
    return rgb;
}

TEST(MediaInput, ADamagedImageMidSequenceEndsTheRunNamingIt) {
    struct damage {
        const char* name;
        const char* extension;
        void (*spoil)(const std::string& path);
        const char* why;
    };
    const std::vector<damage> cases = {
        {"random bytes", "png",
         [](const std::string& path) {
             std::ofstream junk(path, std::ios::binary | std::ios::trunc);
             for (int i = 0; i < 4000; ++i)
                 junk.put(static_cast<char>((i * 7919 + 17) % 253));
         },
         "is not a PNG image"},
        {"truncated PNG", "png", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); },
         "is truncated"},
        // The JPEG decoder fills a cut-off picture with grey and goes on.
        {"truncated JPEG", "jpg", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); },
         "is truncated"},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.name);
        tempFolder folder;
        fs::create_directories(folder.file("in"));
        const std::string pattern = std::string("in/f%05d.") + d.extension;
        if (std::string(d.extension) == "png") {
            std::vector<std::string> paths;
            std::vector<rgbaImage> frames;
            for (int i = 0; i < 8; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "in/f%05d.png", i);
                paths.push_back(folder.file(name));
                frames.push_back(testSupport::imageFromRgb(64, 48, frameBytes(64, 48, i)));
            }
            std::string error;
            ASSERT_TRUE(testSupport::writePngFiles(paths, frames, &error)) << error;
        } else {
            ASSERT_TRUE(launch("videotestsrc num-buffers=8 ! video/x-raw,width=64,height=48 ! jpegenc ! "
                               "multifilesink location=" + folder.file(pattern)));
        }
        d.spoil(folder.file(std::string("in/f00003.") + d.extension));
        const runResult run = runHeadless(folder, {"--source", pattern});
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(run.exitedWith(1)) << run.transcript();
        // The three images before it are processed, none after it.
        EXPECT_TRUE(lineMatches(run.err, "^Error: in/f%05d\\." + std::string(d.extension) + ": in/f00003\\." +
                                             d.extension + " " + d.why + " \\(after 3 frames\\)$"))
            << run.transcript();
        EXPECT_TRUE(lineMatches(run.err, "^vorn: 3 frames processed, .*$")) << run.transcript();
        EXPECT_FALSE(fs::exists(folder.file("emotion.cfg"))) << "an incomplete run saves no settings";
    }
}

// A demuxer plays a cut-off or never-closed AVI to its last whole frame and
// then reports a plain end of stream; the run says the file is damaged.
TEST(MediaInput, ACutOrUnclosedAviIsReportedAsDamaged) {
    struct damage {
        const char* name;
        void (*spoil)(const std::string& path);
        const char* warning; // empty: none expected
    };
    const std::vector<damage> cases = {
        {"whole", [](const std::string&) {}, ""},
        {"cut at 60 %", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) * 6 / 10); },
         "it is [0-9]+ bytes shorter than its header says"},
        // What avimux leaves when its program is killed: the sizes it wrote
        // first, the RIFF chunk up to an empty 'movi' list, the frames after it.
        {"never closed",
         [](const std::string& path) {
             std::string bytes;
             {
                 std::ifstream in(path, std::ios::binary);
                 bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
             }
             const std::size_t movi = bytes.find("movi");
             ASSERT_NE(movi, std::string::npos);
             const auto writeSize = [&bytes](std::size_t at, std::size_t size) {
                 for (int i = 0; i < 4; ++i)
                     bytes[at + i] = static_cast<char>(size >> (8 * i));
             };
             writeSize(4, movi + 4 - 8);
             writeSize(movi - 4, 4);
             std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
         },
         "its header was never completed \\(the program that wrote it did not close it\\)"},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.name);
        tempFolder folder;
        const std::string path = folder.file("clip.avi");
        ASSERT_TRUE(launch("videotestsrc num-buffers=30 ! video/x-raw,width=64,height=48 ! jpegenc ! avimux ! "
                           "filesink location=" + path));
        d.spoil(path);
        const runResult run = runHeadless(folder, {"--source", path});
        EXPECT_TRUE(run.exitedWith(0)) << run.transcript();
        const std::string warning = "^vorn: warning: .*clip\\.avi ended after [0-9]+ frames, but the file is "
                                    "damaged: " + std::string(d.warning) +
                                    "; the frames after the last whole one are lost$";
        if (*d.warning == '\0')
            EXPECT_FALSE(lineMatches(run.err, "^vorn: warning: .*$")) << run.transcript();
        else
            EXPECT_TRUE(lineMatches(run.err, warning)) << run.transcript();
        EXPECT_TRUE(lineMatches(run.err, "^vorn: [0-9]+ frames processed, .*$")) << run.transcript();
    }
}

} // namespace
