// End to end: the real vorn binary reads frames through GStreamer, runs the
// pipeline and sends its messages to a receiver on a Unix socket in a
// temporary folder, which is also the run's working directory.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "capture/frameRecorder.h"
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

// A textured grey room with a bright square that moves across it.
std::vector<std::uint8_t> sceneFrame(int width, int height, int index) {
    // Fills an RGB buffer of width*height*3 bytes. For 320x240 the square is max(8, 32) = 32
    // pixels wide, its top is at row 80, and its left edge is (index*7) % 288, so frame 5 puts it
    // at column 35. Outside the square the background alternates between 8x8 cells of grey 90 and
    // 110, with blue 10 higher.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    const int size = std::max(8, width / 10);
    // The max(1, ...) keeps the modulus positive when the frame is no wider than the square, so
    // narrow test images still get a valid left edge.
    const int left = (index * 7) % std::max(1, width - size);
    const int top = height / 3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            const bool inSquare = x >= left && x < left + size && y >= top && y < top + size;
            const int base = 90 + ((x / 8 + y / 8) % 2) * 20;
            p[0] = static_cast<std::uint8_t>(inSquare ? 240 : base);
            p[1] = static_cast<std::uint8_t>(inSquare ? 60 : base);
            p[2] = static_cast<std::uint8_t>(inSquare ? 40 : base + 10);
        }
    }
    return rgb;
}

// Builds the name of one frame inside the folder; index 3 gives in/f00003.png. Thirty-two bytes
// leave room for any int index.
std::string framePath(const tempFolder& folder, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "in/f%05d.png", index);
    return folder.file(name);
}

// Writes frames first..first+count-1 of the scene as in/f%05d.png.
std::string writeSequence(const tempFolder& folder, int count, int width = 320, int height = 240,
                          int first = 0) {
    // The in folder is created first so writePngFiles can place its files there, also when a case
    // writes a second sequence into the same folder.
    fs::create_directories(folder.file("in"));
    std::vector<std::string> paths;
    std::vector<rgbaImage> frames;
    for (int i = first; i < first + count; ++i) {
        paths.push_back(framePath(folder, i));
        frames.push_back(testSupport::imageFromRgb(width, height, sceneFrame(width, height, i)));
    }
    std::string error;
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; a failed write is reported and the pattern is still returned. The returned value is
    // the printf-style pattern itself, which vorn expands, not the name of any one file.
    EXPECT_TRUE(testSupport::writePngFiles(paths, frames, &error)) << error;
    return folder.file("in/f%05d.png");
}

void truncateFile(const std::string& path, std::uintmax_t keep) {
    // Shrinks the file to its first keep bytes, leaving a damaged but present file for the cases
    // that need a truncated input.
    fs::resize_file(path, keep);
}

// Pairs the exit status and output of one run with every datagram the receiver collected during
// it.
struct vornRun {
    runResult result;
    std::vector<std::string> datagrams;
};

vornRun runVorn(const tempFolder& folder, std::vector<std::string> args, vornProcess::watcher watch = {},
                datagramReceiver* receiver = nullptr) {
    // Without a receiver from the caller, one is bound here at folder/kelvat and lives until this
    // function returns. Callers pass their own when their watcher must count datagrams while the
    // run is still going.
    std::unique_ptr<datagramReceiver> own;
    if (!receiver) {
        own = std::make_unique<datagramReceiver>(folder.file("kelvat"));
        receiver = own.get();
    }
    // Every run is forced into --headless, so callers list only the options of the case.
    args.insert(args.begin(), "--headless");
    vornRun run;
    run.result = vornProcess::run(VORN_BINARY, args, folder.path(), folder.file("kelvat"),
                                  [&](pid_t pid, const runResult& r) {
                                      if (watch)
                                          watch(pid, r);
                                  });
    // Draining after the run has ended collects every datagram that reached the socket, in arrival
    // order.
    run.datagrams = receiver->drain();
    return run;
}

// The message lines of --print-messages: stdout without the channel's line.
std::vector<std::string> printedMessages(const runResult& r) {
    // The two skipped lines announce the message channel, not messages, so leaving them out makes
    // the rest line up one to one with the datagrams.
    std::vector<std::string> lines;
    for (const std::string& line : r.outLines())
        if (line != "local connection open" && line != "broadcasting to network")
            lines.push_back(line);
    return lines;
}

// Splits on any run of whitespace; "3 a b  c" gives four fields and an empty text gives none.
std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string f; in >> f;)
        fields.push_back(f);
    return fields;
}

std::string readFile(const std::string& path) {
    // A file that does not exist gives an empty string, so comparisons against expected settings
    // fail instead of throwing.
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Checks the wire form of every datagram, that the texts equal the printed
// lines in order, and that the sequence numbers run 1, 2, 3, ...
void expectSameMessages(const vornRun& run, std::size_t expectedCount) {
    const std::vector<std::string> printed = printedMessages(run.result);
    // Both counts are asserted before the loop, so indexing datagrams and printed lines by i
    // cannot go out of range.
    ASSERT_EQ(run.datagrams.size(), expectedCount) << run.result.transcript();
    ASSERT_EQ(printed.size(), expectedCount) << run.result.transcript();
    for (std::size_t i = 0; i < expectedCount; ++i) {
        const std::string& d = run.datagrams[i];
        ASSERT_FALSE(d.empty());
        // Each datagram carries its text and exactly one terminating zero byte; the text before it
        // must equal the printed line. The third one, for example, must start with field "3" and
        // end in "0\0".
        EXPECT_EQ(d.back(), '\0') << "datagram " << i;
        EXPECT_EQ(d.find('\0'), d.size() - 1) << "one zero byte, at the end";
        const std::string text = d.substr(0, d.size() - 1);
        EXPECT_EQ(text, printed[i]) << "message " << i;
        const std::vector<std::string> fields = fieldsOf(text);
        ASSERT_EQ(fields.size(), 6u) << text;
        EXPECT_EQ(fields[0], std::to_string(i + 1)) << text;
        EXPECT_EQ(fields[5], "0") << "not calibrating: " << text;
    }
}

// Twenty-four frames in give twenty-four datagrams, the same twenty-four printed lines and the
// matching summary on stderr.
TEST(HeadlessRun, MessagesOnTheSocketEqualThePrintedOnesInOrder) {
    tempFolder folder;
    const std::string pattern = writeSequence(folder, 24);
    const vornRun run = runVorn(folder, {"--source", pattern, "--print-messages"});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    // The channel line must come before any message, so front() is checked on its own.
    EXPECT_EQ(run.result.outLines().front(), "local connection open");
    expectSameMessages(run, 24);
    EXPECT_NE(run.result.err.find("vorn: 24 frames processed, 0 dropped, 24 messages sent"),
              std::string::npos)
        << run.result.err;
    // A normal end keeps the settings.
    EXPECT_EQ(readFile(folder.file("emotion.cfg")), "0.2 0.5 0.5 0.5 100\n");
}

TEST(HeadlessRun, FileSourcesAreReproducible) {
    tempFolder folder;
    const std::string pattern = writeSequence(folder, 12);
    const vornRun first = runVorn(folder, {"--source", pattern, "--print-messages"});
    // The first run saved emotion.cfg on exit; removing it lets the second run start from the same
    // defaults, so any difference would come from the pipeline itself.
    fs::remove(folder.file("emotion.cfg"));
    const vornRun second = runVorn(folder, {"--source", pattern, "--print-messages"});
    ASSERT_TRUE(first.result.exitedWith(0)) << first.result.transcript();
    ASSERT_TRUE(second.result.exitedWith(0)) << second.result.transcript();
    EXPECT_EQ(printedMessages(first.result).size(), 12u);
    EXPECT_EQ(printedMessages(first.result), printedMessages(second.result));
    EXPECT_EQ(first.datagrams, second.datagrams);
}

TEST(HeadlessRun, FrameLimitStopsAfterThatManyFrames) {
    tempFolder folder;
    const std::string pattern = writeSequence(folder, 15);
    // Fifteen frames exist but --frames 6 stops the run after six, and the summary must count six,
    // not fifteen.
    const vornRun run = runVorn(folder, {"--source", pattern, "--frames", "6", "--print-messages"});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    expectSameMessages(run, 6);
    EXPECT_NE(run.result.err.find("vorn: 6 frames processed, 0 dropped, 6 messages sent"),
              std::string::npos)
        << run.result.err;
}

TEST(HeadlessRun, SwitchesFromTheCommandLineApplyAfterTheSettingsLoad) {
    tempFolder folder;
    const std::string pattern = writeSequence(folder, 10);
    // emotion.cfg cannot switch emotions off; only the command line can.
    {
        // The file is closed by the end of the block, so it is complete before vorn reads it.
        std::ofstream cfg(folder.file("emotion.cfg"));
        cfg << "0.3 0.4 0.6 0.7 150\n";
    }
    const vornRun run = runVorn(folder, {"--source", pattern, "--no-emotions", "--print-messages"});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    const std::vector<std::string> printed = printedMessages(run.result);
    ASSERT_EQ(printed.size(), 10u);
    for (const std::string& text : printed) {
        const std::vector<std::string> fields = fieldsOf(text);
        ASSERT_EQ(fields.size(), 6u);
        // Fields 3 and 4 are the ones the emotion switch governs; every message must carry 9 and 0
        // there while emotions are off.
        EXPECT_EQ(fields[3], "9") << "no emotion while emotions are off: " << text;
        EXPECT_EQ(fields[4], "0") << text;
    }
    // The loaded values go back unchanged; the switch is not a setting of the file.
    EXPECT_EQ(readFile(folder.file("emotion.cfg")), "0.3 0.4 0.6 0.7 150\n");
}

TEST(HeadlessRun, OversizedFramesReportTheSizeOnceAndSendNothing) {
    tempFolder folder;
    // 802 is wider than the 800 allowed, so every frame is refused, yet all four still count as
    // processed in the summary.
    const std::string pattern = writeSequence(folder, 4, 802, 600);
    const vornRun run = runVorn(folder, {"--source", pattern, "--print-messages"});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    const std::string message = "Size incompatibility, got 802x600, max 800x700";
    const std::size_t at = run.result.err.find(message + "\n");
    ASSERT_NE(at, std::string::npos) << run.result.err;
    // Searching again from at+1 finds any second report; only one is allowed across all four
    // frames.
    EXPECT_EQ(run.result.err.find(message, at + 1), std::string::npos) << "reported once";
    EXPECT_TRUE(run.datagrams.empty());
    EXPECT_TRUE(printedMessages(run.result).empty());
    EXPECT_NE(run.result.err.find("vorn: 4 frames processed, 0 dropped, 0 messages sent"),
              std::string::npos)
        << run.result.err;
}

TEST(HeadlessRun, AnOddSizeJustInsideTheLimitIsProcessed) {
    tempFolder folder;
    // These frames are one pixel past 800x700 in each direction, yet the run must not report a
    // size problem and sends one datagram per frame.
    const std::string pattern = writeSequence(folder, 3, 801, 701);
    const vornRun run = runVorn(folder, {"--source", pattern});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    EXPECT_EQ(run.result.err.find("Size incompatibility"), std::string::npos) << run.result.err;
    EXPECT_EQ(run.datagrams.size(), 3u);
}

// One table row per kind of bad input, each run in its own fresh folder.
struct badInputCase {
    const char* name;
    // Prepares the folder and returns the arguments.
    std::function<std::vector<std::string>(const tempFolder&)> prepare;
    // Matched with regex_match against each stderr line separately, so the pattern must cover the
    // whole line; the case passes if any one line matches.
    const char* stderrPattern; // regex that one line of stderr must match
};

TEST(HeadlessRun, BadInputEndsWithStatusOneAndOneClearLine) {
    const std::vector<badInputCase> cases = {
        {"missing file",
         [](const tempFolder& f) { return std::vector<std::string>{"--source", f.file("nothing.mp4")}; },
         "^Error: .*nothing\\.mp4.*$"},
        {"corrupt file",
         [](const tempFolder& f) {
             std::ofstream junk(f.file("junk.mp4"), std::ios::binary);
             for (int i = 0; i < 20000; ++i)
                 junk.put(static_cast<char>((i * 7919) % 251));
             return std::vector<std::string>{"--source", f.file("junk.mp4")};
         },
         "^Error: .+$"},
        {"text file named as an image",
         [](const tempFolder& f) {
             std::ofstream text(f.file("notes.png"));
             text << "not a picture\n";
             return std::vector<std::string>{"--source", f.file("notes.png")};
         },
         "^Error: .+$"},
        {"unparsable pipeline",
         [](const tempFolder&) {
             return std::vector<std::string>{"--source", "videotestsrc ! nosuchelementatall"};
         },
         "^Error: .+$"},
        {"pipeline that ends in its own sink",
         [](const tempFolder&) {
             // The pipeline names fakesink as its own last element, leaving no sink for vorn; the
             // expected message names appsink name=sink as the way out.
             return std::vector<std::string>{"--source", "videotestsrc num-buffers=2 ! fakesink"};
         },
         "^Error: the pipeline ends in its own sink \\(fakesink\\), so vorn cannot take its frames; .*"
         "'appsink name=sink'$"},
        {"sequence without its first file",
         [](const tempFolder& f) {
             // Writes frames 5 and 6 only, so the pattern's first file, f00000.png, is missing.
             writeSequence(f, 2, 64, 48, 5);
             return std::vector<std::string>{"--source", f.file("in/f%05d.png")};
         },
         "^Error: .*f00000\\.png.*$"},
        {"sequence with a gap",
         [](const tempFolder& f) {
             const std::string pattern = writeSequence(f, 5, 64, 48);
             // Frames 0, 1, 3 and 4 remain; the error must name the missing f00002.png.
             fs::remove(framePath(f, 2));
             return std::vector<std::string>{"--source", pattern};
         },
         "^Error: .*f00002\\.png.*$"},
        {"sequence whose first file is truncated",
         [](const tempFolder& f) {
             const std::string pattern = writeSequence(f, 3, 64, 48);
             // Forty bytes are kept of the first file, so the sequence is found but its first
             // frame cannot be read.
             truncateFile(framePath(f, 0), 40);
             return std::vector<std::string>{"--source", pattern};
         },
         "^Error: .*f00000\\.png.*$"},
        {"sequence with a truncated file in the middle",
         [](const tempFolder& f) {
             const std::string pattern = writeSequence(f, 4, 64, 48);
             // The first two frames read fine; the error must still name the third one.
             truncateFile(framePath(f, 2), 60);
             return std::vector<std::string>{"--source", pattern};
         },
         "^Error: .*f00002\\.png.*$"},
        {"live source that stops delivering",
         [](const tempFolder&) {
             // One frame, then the next only after 30 s: taken as a source that is gone.
             return std::vector<std::string>{
                 "--source",
                 "videotestsrc is-live=true ! video/x-raw,framerate=1/30,width=64,height=48 ! videoconvert"};
         },
         "^Error: no frame from .* for 10 s$"},
        {"recording to an unknown format",
         [](const tempFolder& f) {
             const std::string pattern = writeSequence(f, 2, 64, 48);
             // The .txt ending gives vorn no known way to record, so it refuses with the recording
             // name in the message.
             return std::vector<std::string>{"--source", pattern, "--record", "out.txt"};
         },
         "^Error: cannot record to out\\.txt.*$"},
        {"recording into a place that cannot be written",
         [](const tempFolder& f) {
             const std::string pattern = writeSequence(f, 2, 64, 48);
             // blocker is made a plain file, so the folder part of blocker/f%05d.png cannot exist
             // or be created.
             std::ofstream(f.file("blocker")) << "a file, not a folder";
             return std::vector<std::string>{"--source", pattern, "--record", "blocker/f%05d.png"};
         },
         // Said before the run, not found out at the first frame.
         "^Error: cannot record to blocker/f%05d\\.png: blocker is not a folder$"},
        {"bad option value",
         [](const tempFolder&) { return std::vector<std::string>{"--frames", "0"}; },
         "^vorn: --frames needs a positive whole number.*$"},
        {"unknown option",
         [](const tempFolder&) { return std::vector<std::string>{"--fast"}; },
         "^vorn: unknown option '--fast'.*$"},
    };
    // Each case gets a new folder, so files from one case cannot satisfy another's pattern.
    for (const badInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        tempFolder folder;
        const std::vector<std::string> args = c.prepare(folder);
        const vornRun run = runVorn(folder, args);
        // Every bad input must end the process on its own with status 1, not by the runner's time
        // limit.
        EXPECT_FALSE(run.result.timedOut);
        EXPECT_TRUE(run.result.exitedWith(1)) << run.result.transcript();
        bool matched = false;
        std::istringstream lines(run.result.err);
        for (std::string line; std::getline(lines, line);)
            matched = matched || std::regex_match(line, std::regex(c.stderrPattern));
        EXPECT_TRUE(matched) << "no line matches " << c.stderrPattern << "\n" << run.result.err;
        // An error end writes no settings.
        EXPECT_FALSE(fs::exists(folder.file("emotion.cfg")));
    }
}

TEST(HeadlessRun, WithoutACameraStartUpIsRefused) {
    // Any /dev/video0 to /dev/video63 would let a camera open, so the test only runs on machines
    // without one.
    for (int i = 0; i < 64; ++i)
        if (fs::exists("/dev/video" + std::to_string(i)))
            GTEST_SKIP() << "this machine has a camera";
    tempFolder folder;
    const vornRun run = runVorn(folder, {"--source", "camera"});
    EXPECT_TRUE(run.result.exitedWith(1)) << run.result.transcript();
    // rfind with position 0 only finds a match at the start, so this checks that stderr begins
    // with the exact text, including its two spaces.
    EXPECT_EQ(run.result.err.rfind("Error:  No image source found", 0), 0u) << run.result.err;
    EXPECT_FALSE(fs::exists(folder.file("emotion.cfg")));
    EXPECT_TRUE(run.datagrams.empty());
}

TEST(HeadlessRun, InterruptEndsCleanlyAndSavesTheSettings) {
    // The demo scene is endless: only the signal ends the run. Live, it drops
    // frames; unpaced, its producer waits for room in the queue, and the
    // shutdown must release it.
    // SIGHUP: the terminal or the ssh session that started it went away.
    const std::vector<std::pair<const char*, int>> cases = {{"demo", SIGINT},         {"demo", SIGTERM},
                                                            {"demo", SIGHUP},         {"demo:unpaced", SIGINT},
                                                            {"demo:unpaced", SIGTERM}, {"demo:unpaced", SIGHUP}};
    // Each source is paired with each of SIGINT, SIGTERM and SIGHUP, six runs in all.
    for (const auto& [source, signalNumber] : cases) {
        const std::string name = signalNumber == SIGINT ? "SIGINT" : signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP";
        SCOPED_TRACE(std::string(source) + " " + name);
        tempFolder folder;
        // The receiver is made here, not in runVorn, so the watcher can see how many datagrams
        // have arrived while the run is going.
        datagramReceiver receiver(folder.file("kelvat"));
        bool sent = false;
        const vornRun run = runVorn(
            folder, {"--source", source},
            [&](pid_t pid, const runResult&) {
                // The sent flag makes the signal go out once; later watcher calls, while vorn
                // shuts down, send nothing more.
                if (!sent && receiver.count() >= 5) {
                    ::kill(pid, signalNumber);
                    sent = true;
                }
            },
            &receiver);
        // Without sent the run ended before five datagrams arrived, and the other checks would say
        // nothing about signals.
        ASSERT_TRUE(sent) << run.result.transcript();
        EXPECT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
        EXPECT_NE(run.result.err.find("stopped by " + name), std::string::npos) << run.result.err;
        EXPECT_NE(run.result.err.find(" frames processed, "), std::string::npos) << run.result.err;
        // Ending by any of these signals still writes the default settings, as a normal end does.
        EXPECT_EQ(readFile(folder.file("emotion.cfg")), "0.2 0.5 0.5 0.5 100\n");
        ASSERT_GE(run.datagrams.size(), 5u);
        // Sequence numbers must run 1, 2, 3 with no gap, even for the last messages sent during
        // shutdown; substr drops the trailing zero byte first.
        for (std::size_t i = 0; i < run.datagrams.size(); ++i)
            EXPECT_EQ(fieldsOf(run.datagrams[i].substr(0, run.datagrams[i].size() - 1))[0],
                      std::to_string(i + 1));
    }
}

TEST(HeadlessRun, AHangUpIgnoredAtStartStaysIgnored) {
    // As under nohup: the run outlives its terminal, and only SIGTERM ends it.
    struct sigaction ignore {}, previous {};
    // A signal set to be ignored stays ignored in a child across exec, so vorn starts with SIGHUP
    // already ignored, as under nohup.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The previous handler is saved so the test process can put SIGHUP back once the run is over.
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
    tempFolder folder;
    datagramReceiver receiver(folder.file("kelvat"));
    bool hungUp = false;
    bool terminated = false;
    std::size_t afterHangUp = 0;
    const vornRun run = runVorn(
        folder, {"--source", "demo"},
        [&](pid_t pid, const runResult&) {
            // First a hang-up after five datagrams, then SIGTERM once ten more have arrived, which
            // shows the run kept going after the hang-up.
            if (!hungUp && receiver.count() >= 5) {
                ::kill(pid, SIGHUP);
                hungUp = true;
                afterHangUp = receiver.count();
            } else if (hungUp && !terminated && receiver.count() >= afterHangUp + 10) {
                ::kill(pid, SIGTERM);
                terminated = true;
            }
        },
        &receiver);
    ::sigaction(SIGHUP, &previous, nullptr);
    // terminated is only set when datagrams kept coming after SIGHUP; a run that died at the
    // hang-up leaves it false.
    ASSERT_TRUE(terminated) << run.result.transcript();
    EXPECT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    EXPECT_NE(run.result.err.find("stopped by SIGTERM"), std::string::npos) << run.result.err;
    // The ignored hang-up must leave no trace on stderr, not even a note that it arrived.
    EXPECT_EQ(run.result.err.find("SIGHUP"), std::string::npos) << run.result.err;
}

// The live demo may drop frames when they come faster than they are taken, so the dropped count is
// captured but any number is accepted; processed and sent must both be exactly twenty.
TEST(HeadlessRun, LiveDemoKeepsTheLatestFrameAndStopsAtTheLimit) {
    tempFolder folder;
    const vornRun run = runVorn(folder, {"--source", "demo", "--frames", "20", "--print-messages"});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    expectSameMessages(run, 20);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.result.err, m,
                                  std::regex("vorn: 20 frames processed, ([0-9]+) dropped, 20 messages sent")))
        << run.result.err;
}

TEST(HeadlessRun, RecordsTheAnnotatedFramesAsPngs) {
    tempFolder folder;
    const std::string pattern = writeSequence(folder, 8, 160, 120);
    const vornRun run =
        runVorn(folder, {"--source", pattern, "--draw-cross", "--record", "out/frame%05d.png"});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    for (int i = 0; i < 8; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "out/frame%05d.png", i);
        int width = 0, height = 0;
        ASSERT_TRUE(testSupport::readPngSize(folder.file(name), width, height)) << name;
        EXPECT_EQ(width, 160);
        EXPECT_EQ(height, 120);
    }
    // Nothing past the eighth frame may be written.
    EXPECT_FALSE(fs::exists(folder.file("out/frame00008.png")));
    EXPECT_NE(run.result.err.find("8 annotated frames recorded to out/frame%05d.png"), std::string::npos)
        << run.result.err;

    // The recording is itself a source with the same frames.
    fs::remove(folder.file("emotion.cfg"));
    const vornRun replay = runVorn(folder, {"--source", folder.file("out/frame%05d.png")});
    EXPECT_TRUE(replay.result.exitedWith(0)) << replay.result.transcript();
    EXPECT_EQ(replay.datagrams.size(), 8u);
}

TEST(HeadlessRun, ARawFileGivesTheSameMessagesWithAndWithoutARecording) {
    // Without a recording the frames of a raw file are read in place and no
    // overlay is drawn, except the calibration point, which the background
    // learns from; with one, every frame is copied and drawn on.
    tempFolder folder;
    {
        // Forty raw frames written back to back, each frame's byteCount bytes with no header, for
        // rawvideoparse to cut at 160x120.
        std::ofstream raw(folder.file("scene.bgrx"), std::ios::binary);
        for (int i = 0; i < 40; ++i) {
            const rgbaImage frame = testSupport::imageFromRgb(160, 120, sceneFrame(160, 120, i));
            raw.write(reinterpret_cast<const char*>(frame.pixels()), static_cast<std::streamsize>(frame.byteCount()));
        }
    }
    // Script lines pair a frame number with a command; the calibration starts at frame 6 and next
    // comes at 9, 12 and 15.
    std::ofstream(folder.file("session.txt")) << "6 calibrate\n9 next\n12 next\n15 next\n";
    const std::vector<std::string> args = {
        "--source", "filesrc location=" + folder.file("scene.bgrx") +
            " ! rawvideoparse width=160 height=120 format=bgrx ! appsink name=sink",
        "--script", "session.txt", "--no-control", "--print-messages", "--draw-binary", "--draw-cross"};
    // The same arguments run twice, once without and once with --record, so only the recording
    // differs between them.
    const vornRun plain = runVorn(folder, args);
    fs::remove(folder.file("emotion.cfg"));
    std::vector<std::string> recording = args;
    recording.insert(recording.end(), {"--record", "out/%05d.png"});
    const vornRun recorded = runVorn(folder, recording);
    ASSERT_TRUE(plain.result.exitedWith(0)) << plain.result.transcript();
    ASSERT_TRUE(recorded.result.exitedWith(0)) << recorded.result.transcript();
    const std::vector<std::string> messages = printedMessages(plain.result);
    ASSERT_EQ(messages.size(), 40u);
    // The eighth message, just after the calibration starts at frame 6, must carry 1 in its last
    // field.
    EXPECT_EQ(fieldsOf(messages[7]).back(), "1") << "a calibration point is shown";
    // Drawing onto copied frames while recording must not change a single message compared with
    // the run that read frames in place.
    EXPECT_EQ(messages, printedMessages(recorded.result));
    // Numbering starts at 0, so out/00039.png is the fortieth frame and shows that every frame was
    // recorded.
    EXPECT_TRUE(fs::exists(folder.file("out/00039.png")));
}

TEST(HeadlessRun, RecordsAVideoFile) {
    tempFolder folder;
    const std::string pattern = writeSequence(folder, 10, 160, 120);
    const vornRun run = runVorn(folder, {"--source", pattern, "--record", "annotated.webm"});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    ASSERT_TRUE(fs::exists(folder.file("annotated.webm")));
    // More than 200 bytes rules out a file that holds little more than a header.
    EXPECT_GT(fs::file_size(folder.file("annotated.webm")), 200u);
    // It plays back as a source of ten frames.
    fs::remove(folder.file("emotion.cfg"));
    const vornRun replay = runVorn(folder, {"--source", folder.file("annotated.webm")});
    EXPECT_TRUE(replay.result.exitedWith(0)) << replay.result.transcript();
    EXPECT_EQ(replay.datagrams.size(), 10u);
}

TEST(HeadlessRun, ARecordingOverTheSourceIsRefusedBeforeAnythingStarts) {
    // One folder with a short video, a link to it and an image sequence.
    tempFolder folder;
    // The PNG sequence is recorded into clip.avi, giving the folder a video, a sequence and,
    // below, a link to the video.
    writeSequence(folder, 4, 64, 48);
    const vornRun made = runVorn(folder, {"--source", "in/f%05d.png", "--record", "clip.avi"});
    ASSERT_TRUE(made.result.exitedWith(0)) << made.result.transcript();
    // The link's target is relative, so it resolves to clip.avi in the same folder.
    fs::create_symlink("clip.avi", folder.file("link.avi"));
    fs::remove(folder.file("emotion.cfg"));
    const std::vector<std::string> sources = {"clip.avi", "in/f00000.png", "in/f00001.png", "in/f00002.png",
                                              "in/f00003.png"};
    // The content of every source is read before the refused runs, so any write over a source
    // shows up as a difference afterwards.
    std::vector<std::string> before;
    for (const std::string& name : sources)
        before.push_back(readFile(folder.file(name)));

    struct row {
        std::string source, record, clash;
    } table[] = {
        {"clip.avi", "clip.avi", "clip.avi"},
        {"clip.avi", "./in/../clip.avi", "clip.avi"},
        {"file://" + folder.path() + "/clip.avi", "clip.avi", folder.path() + "/clip.avi"},
        {"link.avi", "clip.avi", "link.avi"},
        {"clip.avi", "link.avi", "clip.avi"},
        {"in/f%05d.png", "in/f%05d.png", "in/f00000.png"},
        {"in/f%05d.png", folder.path() + "/in/f%05d.png", "in/f00000.png"},
        {"in/f00002.png", "in/f%05d.png", "in/f00002.png"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.source + " recorded to " + r.record);
        const vornRun run = runVorn(folder, {"--source", r.source, "--record", r.record});
        EXPECT_TRUE(run.result.exitedWith(1)) << run.result.transcript();
        // stderr must be exactly this one line: the refusal comes before any frame is read or
        // anything is sent.
        EXPECT_EQ(run.result.err,
                  "Error: cannot record to " + r.record + ": it would overwrite the source " + r.clash + "\n");
        EXPECT_TRUE(run.datagrams.empty());
        for (std::size_t i = 0; i < sources.size(); ++i)
            EXPECT_EQ(readFile(folder.file(sources[i])), before[i]) << sources[i] << " was written over";
        // The link must still be a link, not replaced by a file the recording wrote.
        EXPECT_TRUE(fs::is_symlink(folder.file("link.avi")));
    }
    // Names that only look alike are recorded to as usual.
    const vornRun apart = runVorn(folder, {"--source", "in/f%05d.png", "--record", "in/f%03d.png"});
    EXPECT_TRUE(apart.result.exitedWith(0)) << apart.result.transcript();
    EXPECT_TRUE(fs::exists(folder.file("in/f003.png")));
}

TEST(HeadlessRun, AVideoFileThatEndsEarlyIsWarnedAbout) {
    tempFolder folder;
    const std::string path = folder.file("clip.webm");
    {
        // The recorder is finished and destroyed at the end of the block, so the file is complete
        // before vorn reads it.
        frameRecorder recorder(path, 25.0);
        for (int i = 0; i < 40; ++i) {
            const std::vector<std::uint8_t> rgb = sceneFrame(96, 64, i);
            std::vector<std::uint8_t> bgrx(96 * 64 * 4);
            for (std::size_t p = 0; p < 96 * 64; ++p) {
                // The RGB bytes are reordered to BGR with the fourth byte left at zero, the layout
                // recorder.write is given here.
                bgrx[p * 4 + 0] = rgb[p * 3 + 2];
                bgrx[p * 4 + 1] = rgb[p * 3 + 1];
                bgrx[p * 4 + 2] = rgb[p * 3 + 0];
            }
            std::string error;
            ASSERT_TRUE(recorder.write(bgrx.data(), 96, 64, error)) << error;
        }
        std::string error;
        ASSERT_TRUE(recorder.finish(error)) << error;
    }
    const vornRun whole = runVorn(folder, {"--source", path});
    ASSERT_TRUE(whole.result.exitedWith(0)) << whole.result.transcript();
    EXPECT_EQ(whole.datagrams.size(), 40u);
    // The whole file must play with no warning, so a warning later can only come from the cut.
    EXPECT_EQ(whole.result.err.find("warning"), std::string::npos) << whole.result.err;

    // Cut to a third: the header still announces 40 frames.
    truncateFile(path, fs::file_size(path) / 3);
    const vornRun cut = runVorn(folder, {"--source", path});
    ASSERT_TRUE(cut.result.exitedWith(0)) << cut.result.transcript();
    EXPECT_LT(cut.datagrams.size(), 40u);
    // The warning must give the exact number of frames that got through, which equals the number
    // of datagrams.
    EXPECT_NE(cut.result.err.find("vorn: warning: " + path + " ended after " +
                                  std::to_string(cut.datagrams.size()) + " of the 40 frames"),
              std::string::npos)
        << cut.result.err;
}

TEST(HeadlessRun, LatencyReportGivesMedianAndPercentile) {
    tempFolder folder;
    const std::string pattern = writeSequence(folder, 10, 160, 120);
    // Ten frames give ten latency samples for the report.
    const vornRun run = runVorn(folder, {"--source", pattern, "--latency"});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        run.result.err, m,
        std::regex("latency from frame out of the queue to message sent: 10 frames, median ([0-9.]+) ms, "
                   "99th percentile ([0-9.]+) ms, max [0-9.]+ ms; from frame into the queue: median ([0-9.]+) ms")))
        << run.result.err;
    // Groups 1 to 3 are the out-of-queue median, the 99th percentile and the into-queue median; a
    // percentile may not be below the median, and time from entering the queue includes the time
    // spent waiting in it.
    EXPECT_GT(std::stod(m[1]), 0.0);
    EXPECT_LE(std::stod(m[1]), std::stod(m[2]));
    EXPECT_GE(std::stod(m[3]), std::stod(m[1])) << "the time in the queue comes on top";
}

// A receiver that is bound but never reads: its queue fills, the run stops
// waiting for it, and the messages that found no room are counted as lost.
TEST(HeadlessRun, MessagesLostToAReceiverThatDoesNotReadAreCountedApart) {
    tempFolder folder;
    const std::string socketPath = folder.file("kelvat");
    // SOCK_CLOEXEC keeps this socket from being inherited by the vorn child.
    const int silent = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of sun_path, and the address was zero-filled, so the path
    // stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // vornProcess::run is called directly, with no datagramReceiver, so nothing ever reads the
    // socket.
    const runResult result =
        vornProcess::run(VORN_BINARY, {"--headless", "--source", "demo:unpaced:frames=40"}, folder.path(),
                         socketPath, {});
    ::close(silent);
    ASSERT_TRUE(result.exitedWith(0)) << result.transcript();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(result.err, m,
                                  std::regex("vorn: 40 frames processed, 0 dropped, ([0-9]+) messages sent, "
                                             "([0-9]+) lost, mean ")))
        << result.err;
    // Every one of the forty messages is either sent or lost, so the two counts must add up to
    // forty.
    EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 40) << result.err;
    EXPECT_GT(std::stoi(m[1]), 0) << "the queue took some";
}

TEST(HeadlessRun, InformationOptionsExitAtOnce) {
    tempFolder folder;
    const vornRun help = runVorn(folder, {"--help"});
    EXPECT_TRUE(help.result.exitedWith(0));
    EXPECT_NE(help.result.out.find("--print-messages"), std::string::npos);
    // All three runs share one folder, so the single check at the end covers all of them.
    const vornRun version = runVorn(folder, {"--version"});
    EXPECT_TRUE(version.result.exitedWith(0));
    // rfind at position 0 checks that the output starts with vorn and a space.
    EXPECT_EQ(version.result.out.rfind("vorn ", 0), 0u);
    const vornRun list = runVorn(folder, {"--list-sources"});
    EXPECT_TRUE(list.result.exitedWith(0)) << list.result.transcript();
    EXPECT_FALSE(list.result.out.empty());
    EXPECT_TRUE(help.datagrams.empty() && version.datagrams.empty() && list.datagrams.empty());
    // None of these options runs the pipeline, so none sends a datagram or writes settings.
    EXPECT_FALSE(fs::exists(folder.file("emotion.cfg")));
}

} // namespace
