// The operator without a window, end to end through the real programs: a
// headless vorn steered by vornctl, scripted sessions, hostile clients on
// the control socket, and the systemd service side.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/aviCompleteness.h"
#include "messaging/uniqueFd.h"
#include "tests/runner/vornProcess.h"

#ifndef VORN_BINARY
#error "VORN_BINARY must name the vorn program"
#endif

namespace {

namespace fs = std::filesystem;
using vornProcess::datagramReceiver;
using vornProcess::runResult;
using vornProcess::tempFolder;

// Holds the process result together with every datagram that reached the folder's "kelvat" socket
// during the run, in arrival order.
struct vornRun {
    runResult result;
    std::vector<std::string> datagrams;
};

// Runs vorn headless in the folder. The receiver is bound before the program starts and drained
// only after it ends, so messages sent at any point of the run are in the result.
vornRun runVorn(const tempFolder& folder, std::vector<std::string> args) {
    datagramReceiver receiver(folder.file("kelvat"));
    args.insert(args.begin(), "--headless");
    vornRun run;
    run.result = vornProcess::run(VORN_BINARY, args, folder.path(), folder.file("kelvat"));
    run.datagrams = receiver.drain();
    return run;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Splits on runs of whitespace, so leading, trailing or repeated blanks give no empty fields.
std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string f; in >> f;)
        fields.push_back(f);
    return fields;
}

// Returns the calibration step a datagram carries, or -1 unless it has exactly six fields. The
// last byte is dropped before splitting: "a b c d e 2" plus one trailing byte gives six fields and
// step 2. The tests below expect step 0 on ordinary frames and 1 to 3 on the calibration points.
int stepOf(const std::string& datagram) {
    const std::vector<std::string> f = fieldsOf(datagram.substr(0, datagram.size() - 1));
    return f.size() == 6 ? std::stoi(f[5]) : -1;
}

// Polls every 20 ms until the path is a socket, so a thread can hold its commands until vorn has
// opened its control socket. The error_code form returns false for a missing path instead of
// throwing.
bool waitForSocket(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        if (fs::is_socket(path, ec))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

#ifdef VORNCTL_BINARY
// Runs vornctl with the output of the shell command `feed` on its standard
// input; its output and status.
struct ctlResult {
    int status = -1;
    std::string out;
};

// Runs vornctl through the shell, with the output of feed's subshell as its standard input and
// stderr merged into out. The control path is quoted but command is not, so the shell splits and
// expands it; one test relies on this to pass a two-line argument. The status is -1 when popen
// fails or the shell does not exit normally.
ctlResult vornctl(const std::string& control, const std::string& command, const std::string& feed = "true") {
    const std::string line = "(" + feed + ") | " + VORNCTL_BINARY + " --control '" + control + "' " +
                             command + " 2>&1";
    ctlResult result;
    std::FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// vorn runs on the live demo while a second thread acts as the operator over the control socket.
// The run ends only through that thread's final quit, so the two overlap from the moment the
// socket appears.
TEST(ControlSocket, AHeadlessRunIsTunedCalibratedInspectedAndStoppedFromVornctl) {
    tempFolder folder;
    const std::string control = folder.file("vorn-control");
    std::vector<ctlResult> answers;
    std::thread operatorAtWork([&] {
        // If the socket never appears, the thread returns with answers empty, and the size check
        // below fails.
        if (!waitForSocket(control))
            return;
        // answers are read below by position: 0 is the first status, 1 to 4 the settings, 5 the
        // calibration walk, 6 the second status, 7 save, 8 the unknown command and 9 quit.
        for (const char* command : {"status", "level happy 0.35", "box off", "min-size 400", "emotions off"})
            answers.push_back(vornctl(control, command));
        // An operator takes a moment at each cross, so every point is shown
        // on some frames (a prompt answered between two frames sends nothing).
        answers.push_back(vornctl(control, "calibrate", "for i in 1 2 3 4; do sleep 0.3; echo; done"));
        answers.push_back(vornctl(control, "status"));
        answers.push_back(vornctl(control, "save"));
        answers.push_back(vornctl(control, "bogus"));
        answers.push_back(vornctl(control, "quit"));
    });
    const vornRun run = runVorn(folder, {"--source", "demo", "--control", control});
    operatorAtWork.join();

    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    EXPECT_NE(run.result.err.find("vorn: stopped by quit"), std::string::npos) << run.result.err;
    ASSERT_EQ(answers.size(), 10u);
    EXPECT_EQ(answers[0].status, 0);
    // rfind at position 0 matches only at the start, so the first status must begin with the
    // defaults: everything on except cross and binary, and happy at 0.2.
    EXPECT_EQ(answers[0].out.rfind("ok vision=on emotions=on box=on cross=off binary=off happy=0.2 ", 0), 0u)
        << answers[0].out;
    EXPECT_NE(answers[0].out.find(" source=demo"), std::string::npos) << answers[0].out;
    EXPECT_EQ(answers[1].out, "ok level happy 0.35\n");
    EXPECT_EQ(answers[2].out, "ok box off\n");
    EXPECT_EQ(answers[3].out, "ok min-size 400\n");
    EXPECT_EQ(answers[4].out, "ok emotions off\n");
    const std::string& walk = answers[5].out;
    EXPECT_EQ(answers[5].status, 0) << walk;
    for (const char* prompt : {"ok prompt 1: Calibrate Center (1)\nYou should see a cross",
                               "ok prompt 2: Calibrate Horizontal (2)", "ok prompt 3: Calibrate Vertical (3)",
                               "ok prompt 4: Calibration complete thank you", "ok calibration finished"})
        EXPECT_NE(walk.find(prompt), std::string::npos) << prompt << "\n" << walk;
    EXPECT_NE(answers[6].out.find("vision=on emotions=off box=off"), std::string::npos) << answers[6].out;
    EXPECT_NE(answers[6].out.find("happy=0.35 sad=0.5 anger=0.5 surprise=0.5 min-size=400"), std::string::npos);
    EXPECT_NE(answers[6].out.find("calibration-step=0 prompt=0"), std::string::npos);
    EXPECT_EQ(answers[7].out, "ok saved emotion.cfg\n");
    EXPECT_EQ(answers[8].status, 1);
    EXPECT_EQ(answers[8].out.rfind("error: unknown command 'bogus'", 0), 0u) << answers[8].out;
    EXPECT_EQ(answers[9].out, "ok quitting\n");
    // The saved file holds the four levels and the minimum size in the order the status lists
    // them, with the changed happy level and min-size: 0.35 0.5 0.5 0.5 400.
    EXPECT_EQ(readFile(folder.file("emotion.cfg")), "0.35 0.5 0.5 0.5 400\n");
    EXPECT_FALSE(fs::exists(control)) << "the socket goes with the program";

    // The calibration points went out in order, each on at least one frame.
    std::vector<int> steps;
    // Collapses the per-frame steps into their order of appearance, skipping step 0 and repeats of
    // the previous value; frames with steps 1,1,0,2,2,3 give 1,2,3.
    for (const std::string& d : run.datagrams) {
        const int step = stepOf(d);
        if (step != 0 && (steps.empty() || steps.back() != step))
            steps.push_back(step);
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
}

// Records 60 frames as PNG files, plays them in an offscreen window steered over the socket while
// the session is recorded, then replays the record headless on the same files and expects the same
// messages.
TEST(Script, ARecordedWindowSessionReplaysHeadlessToTheSameMessages) {
    tempFolder folder;
    // A file source, so both runs see every frame in the same order.
    const vornRun make = runVorn(folder, {"--source", "demo:unpaced:frames=60", "--record", "in/f%05d.png",
                                          "--no-control"});
    ASSERT_TRUE(make.result.exitedWith(0)) << make.result.transcript();
    const std::string sequence = folder.file("in/f%05d.png");
    const std::string control = folder.file("vorn-control");

    // The window, steered over the socket while it runs; the record numbers
    // each action by the frame it took effect at, whenever that was.
    std::vector<ctlResult> answers;
    // Each command waits for the window to reach a frame, so vision goes off near frame 5, comes
    // back near 12 and quit comes near 40, wherever the commands actually land.
    std::thread operatorAtWork([&] {
        if (!waitForSocket(control))
            return;
        // Reads the frame number from a status answer: the digits after " frame=", which is 7
        // characters long, hence at + 7. It is 0 when the answer has no such field, for example
        // when vornctl could not reach vorn.
        auto frame = [&] {
            const std::string status = vornctl(control, "status").out;
            const auto at = status.find(" frame=");
            return at == std::string::npos ? 0 : std::stoi(status.substr(at + 7));
        };
        // Stops after 500 polls of about 20 ms each plus the vornctl time, so a stalled window
        // does not keep the thread waiting indefinitely.
        auto waitForFrame = [&](int n) {
            for (int i = 0; i < 500 && frame() < n; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        waitForFrame(5);
        answers.push_back(vornctl(control, "vision off"));
        waitForFrame(12);
        answers.push_back(vornctl(control, "vision on"));
        answers.push_back(vornctl(control, "level happy 0.9"));
        answers.push_back(vornctl(control, "cross on"));
        waitForFrame(40);
        answers.push_back(vornctl(control, "quit"));
    });
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The window run is started directly because runVorn always adds --headless; the receiver is
    // bound first, for the same reason as in runVorn.
    datagramReceiver receiver(folder.file("kelvat"));
    const runResult window = vornProcess::run(
        VORN_BINARY, {"--source", sequence, "--control", control, "--record-script", "session.txt"},
        folder.path(), folder.file("kelvat"));
    const std::vector<std::string> byWindow = receiver.drain();
    operatorAtWork.join();
    ASSERT_TRUE(window.exitedWith(0)) << window.transcript();
    ASSERT_EQ(answers.size(), 5u);
    for (const ctlResult& a : answers)
        EXPECT_EQ(a.out.rfind("ok ", 0), 0u) << a.out;
    const std::string record = readFile(folder.file("session.txt"));
    // The frame number in the record varies from run to run, so only the command with its leading
    // space and newline is searched for.
    EXPECT_NE(record.find(" vision off\n"), std::string::npos) << record;

    // The same session replayed headless, from the same settings.
    tempFolder replayFolder;
    // A fresh folder holding only the copied record, so the replay finds nothing else the window
    // run left behind.
    fs::copy_file(folder.file("session.txt"), replayFolder.file("session.txt"));
    const vornRun replay = runVorn(replayFolder, {"--source", sequence, "--script", "session.txt", "--no-control"});
    ASSERT_TRUE(replay.result.exitedWith(0)) << replay.result.transcript();
    // How many frames vision was off for depends on when the commands land
    // (each vornctl is a process of its own, slow on a loaded machine); the
    // replay must give the same messages whatever that number is.
    ASSERT_GE(byWindow.size(), 20u);
    // Fewer than 60 messages from 60 frames shows that vision off suppressed some frames; at least
    // 20 shows the run went well beyond its first frames.
    ASSERT_LT(byWindow.size(), 60u) << "vision was off for some frames";
    // The replay may send more messages than the window did, so only its first byWindow.size() are
    // compared.
    ASSERT_GE(replay.datagrams.size(), byWindow.size());
    const std::vector<std::string> replayed(replay.datagrams.begin(),
                                            replay.datagrams.begin() + static_cast<long>(byWindow.size()));
    EXPECT_EQ(replayed, byWindow) << record;
}

// Status 2 whenever no vorn answers, and nothing is sent that is not one
// line of text.
TEST(ControlSocket, VornctlWithoutAVornThatAnswersSaysSo) {
    tempFolder folder;
    // Connections to this socket are queued by the system but never answered.
    const std::string silent = folder.file("silent");
    // Bound and listening but never accepted: the kernel queues connections up to the backlog of
    // 4, so vornctl's connect succeeds and only its wait for an answer can fail.
    uniqueFd listening(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, silent.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening.get(), 4), 0);
    // Three rows: a path with nothing at it, the silent socket, and a command that the shell
    // expands from printf into a single argument holding two lines.
    struct row {
        std::string control, command, says;
    } table[] = {
        {folder.file("nobody-here"), "status", "vornctl: cannot reach vorn at " + folder.file("nobody-here")},
        {silent, "status", "vornctl: no answer from vorn at " + silent},
        {silent, "\"$(printf 'box off\\nquit')\"", "vornctl: a command is one line of printable text"},
    };
    for (const row& r : table) {
        const ctlResult got = vornctl(r.control, r.command);
        EXPECT_EQ(got.status, 2) << r.command;
        EXPECT_EQ(got.out.rfind(r.says, 0), 0u) << got.out;
    }
}
#endif

// A peer at the control socket that is not vorn: it takes one command and
// answers with `answer`, sent in pieces `pause` apart.
class fakePeer {
public:
    // Binds a stream socket at path. If binding and listening succeed, one thread serves a single
    // client: it waits up to 20 s for a connection, takes one read of up to 256 bytes as the
    // command whatever it holds, then sends the pieces in order with pause after each. If they
    // fail, bound_ stays false and no thread starts.
    fakePeer(const std::string& path, std::vector<std::string> pieces, std::chrono::milliseconds pause)
        : listening_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listening_.get(), 4) == 0;
        if (!bound_)
            return;
        serving_ = std::thread([this, pieces = std::move(pieces), pause] {
            pollfd p{listening_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return;
            uniqueFd client(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            char command[256];
            if (!client || ::recv(client.get(), command, sizeof command, 0) <= 0)
                return;
            for (const std::string& piece : pieces) {
                // stop_ is checked before each piece, so destroying the peer cuts a long trickle
                // short, though the join may still wait out one pause. MSG_NOSIGNAL makes a
                // departed client a send error instead of SIGPIPE in the test process.
                if (stop_ || ::send(client.get(), piece.data(), piece.size(), MSG_NOSIGNAL) < 0)
                    return;
                std::this_thread::sleep_for(pause);
            }
        });
    }
    // stop_ is set before the join so the thread leaves at its next piece. The join runs in the
    // body, so listening_ is closed only after the thread has finished with it.
    ~fakePeer() {
        stop_ = true;
        if (serving_.joinable())
            serving_.join();
    }
    bool bound() const { return bound_; }

private:
    uniqueFd listening_;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::thread serving_;
};

// vornctl against a fakePeer: first an answer full of terminal control bytes, then an answer whose
// line never ends.
TEST(ControlSocket, VornctlNeitherPassesOnControlBytesNorWaitsForEverForAnAnswer) {
    tempFolder folder;
    {
        // Escape sequences would retitle or recolour the user's terminal.
        const fakePeer peer(folder.file("escapes"), {"ok \x1b]0;title\x07\x1b[31mred\x1b[0m\n"},
                            std::chrono::milliseconds(0));
        ASSERT_TRUE(peer.bound());
        const ctlResult got = vornctl(folder.file("escapes"), "status");
        EXPECT_EQ(got.status, 0);
        // The first ESC (0x1b), the BEL (0x07) and the two later ESCs each become '?', while the
        // printable rest, the newline and status 0 pass through.
        EXPECT_EQ(got.out, "ok ?]0;title??[31mred?[0m\n");
    }
    {
        // One byte every half second never ends the line: no answer after 5 s.
        const fakePeer peer(folder.file("trickle"), std::vector<std::string>(20, "o"),
                            std::chrono::milliseconds(500));
        ASSERT_TRUE(peer.bound());
        // Twenty one-byte pieces half a second apart would end after 10 s, so finishing within 8 s
        // with status 2 shows that vornctl gave up on its own.
        const auto start = std::chrono::steady_clock::now();
        const ctlResult got = vornctl(folder.file("trickle"), "status");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "the line would end in 10 s";
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.out.rfind("vornctl: no answer from vorn at ", 0), 0u) << got.out;
    }
}

// As root, setpriv plays a second user, uid 54329, whose /tmp socket folder root has already made.
// vornctl run as that user must refuse the folder, naming its owner, and must never show the
// answer of the peer listening inside it.
TEST(ControlSocket, VornctlRefusesAPrivateFolderAnotherUserMadeFirst) {
    // /tmp/vorn-<uid> can be made by anyone before its user; vorn refuses
    // one that is not the user's own, and vornctl must not send there either.
    const std::string setpriv = "/usr/bin/setpriv";
    if (::geteuid() != 0 || !fs::exists(setpriv))
        GTEST_SKIP() << "needs root and setpriv to act as a second user";
    const unsigned user = 54329; // an account nobody has
    const std::string folder = "/tmp/vorn-" + std::to_string(user);
    std::error_code ec;
    fs::remove_all(folder, ec);
    // remove_all first, so create_directory succeeds even if an earlier run left the folder
    // behind; the assertion ensures the folder is new and owned by root.
    ASSERT_TRUE(fs::create_directory(folder)); // root's, as another user's
    // With perms::all (0777) and a 0777 socket, the second user can reach the peer, so only the
    // folder's owner stands between vornctl and the peer.
    fs::permissions(folder, fs::perms::all);
    const std::string control = folder + "/vorn-control";
    // setpriv sets the real and effective uid and gid and clears supplementary groups; env then
    // removes XDG_RUNTIME_DIR, VORN_SOCKET and VORN_CONTROL before starting vornctl.
    const std::string asUser = setpriv + " --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) +
                               " --clear-groups env -u XDG_RUNTIME_DIR -u VORN_SOCKET -u VORN_CONTROL " +
                               VORNCTL_BINARY;
    // When the second user cannot even run --help, the folder is removed and the test is skipped
    // rather than failed.
    if (std::system((asUser + " --help >/dev/null 2>&1").c_str()) != 0) {
        fs::remove_all(folder, ec);
        GTEST_SKIP() << "a second user cannot run " << VORNCTL_BINARY;
    }
    {
        const fakePeer peer(control, {"ok status of someone else\n"}, std::chrono::milliseconds(0));
        ASSERT_TRUE(peer.bound());
        ::chmod(control.c_str(), 0777);
        const std::string line = asUser + " status 2>&1";
        std::string out;
        std::FILE* pipe = ::popen(line.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        const int status = ::pclose(pipe);
        // The peer is still waiting for a command: connecting ends its wait.
        uniqueFd unblock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // vornctl never sent a command, so the peer is still polling for a client. This connection
        // and its two bytes let it accept, read, answer and return, so its destructor need not
        // wait out the 20 s.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, control.c_str(), sizeof address.sun_path - 1);
        ::connect(unblock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::send(unblock.get(), "x\n", 2, MSG_NOSIGNAL);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
        EXPECT_EQ(out.find("someone else"), std::string::npos) << out;
        EXPECT_NE(out.find("vornctl: " + folder + " is refused as the private socket folder: a folder owned by uid 0"),
                  std::string::npos)
            << out;
    }
    fs::remove_all(folder, ec);
}

// The same 300 unpaced frames run twice, the second time with the control socket flooded by
// connections and bad input. The printed messages must match byte for byte, and all 300 datagrams
// must be sent.
TEST(ControlSocket, HostileClientsNeitherCrashNorChangeTheFrames) {
    // The same file run twice, once under attack: the messages must be the
    // same, all of them, and the run must end normally.
    const std::vector<std::string> args = {"--source", "demo:unpaced:frames=300", "--print-messages"};
    tempFolder quietFolder;
    const vornRun quiet = runVorn(quietFolder, args);
    ASSERT_TRUE(quiet.result.exitedWith(0)) << quiet.result.transcript();

    tempFolder folder;
    const std::string control = folder.file("vorn-control");
    std::atomic<bool> done{false};
    std::atomic<int> connected{0};
    // Connects 53 clients, then sends from all of them every 2 ms until done. MSG_DONTWAIT keeps
    // full buffers from blocking the thread, so it notices done promptly, and MSG_NOSIGNAL turns a
    // closed connection into an error instead of SIGPIPE.
    std::thread attacker([&] {
        if (!waitForSocket(control))
            return;
        // A failed connect yields an empty uniqueFd rather than ending the thread, and connected
        // counts only the connections that succeeded.
        auto connectOne = [&] {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, control.c_str(), sizeof address.sun_path - 1);
            uniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return uniqueFd();
            ++connected;
            return fd;
        };
        std::vector<uniqueFd> crowd;
        for (int i = 0; i < 50; ++i)
            crowd.push_back(connectOne());
        // A megabyte of 'x' with no newline, sent in whatever pieces the socket accepts, so its
        // command line never ends.
        uniqueFd huge = connectOne();
        uniqueFd binary = connectOne();
        uniqueFd lazy = connectOne(); // never reads
        const std::string megabyte(1 << 20, 'x');
        std::size_t hugeSent = 0;
        // "vision" is followed by every byte value from 0 to 255, NUL and control bytes included,
        // then a newline.
        std::string garbage = "vision";
        for (int c = 0; c < 256; ++c)
            garbage += static_cast<char>(c);
        garbage += '\n';
        while (!done) {
            for (uniqueFd& fd : crowd)
                ::send(fd.get(), "status\n", 7, MSG_NOSIGNAL | MSG_DONTWAIT);
            // hugeSent records how much was accepted, so each round resumes where the last
            // stopped; a refused send leaves it unchanged.
            if (hugeSent < megabyte.size()) {
                const ssize_t n = ::send(huge.get(), megabyte.data() + hugeSent, megabyte.size() - hugeSent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    hugeSent += static_cast<std::size_t>(n);
            }
            ::send(binary.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // Twenty commands per round on a client whose answers are never read, so those answers
            // pile up unread.
            for (int i = 0; i < 20; ++i)
                ::send(lazy.get(), "status\n", 7, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::string> attackedArgs = args;
    attackedArgs.insert(attackedArgs.end(), {"--control", control});
    const vornRun attacked = runVorn(folder, attackedArgs);
    done = true;
    attacker.join();
    ASSERT_TRUE(attacked.result.exitedWith(0)) << attacked.result.transcript();
    // More than 50 connections got through, which is more than the crowd alone could provide.
    EXPECT_GT(connected.load(), 50);
    EXPECT_EQ(attacked.result.out, quiet.result.out);
    EXPECT_EQ(attacked.datagrams.size(), 300u);
}

// A handwritten script drives calibration and settings at fixed input frames over 80 unpaced
// frames. The messages must follow those frames exactly, and a second run must print the same.
TEST(Script, ReplaysAtTheGivenInputFramesAndAgainTheSame) {
    tempFolder folder;
    // Comment and blank lines are allowed; every other line is a frame number and a command, and
    // two commands may share a frame, as frame 50 does here.
    writeFile(folder.file("session.txt"),
              "# calibrate early, then tune\n"
              "10 calibrate\n"
              "13 next\n"
              "16 next\n"
              "19 next\n"
              "\n"
              "22 next\n"
              "40 vision off\n"
              "45 vision on\n"
              "50 level happy 0.9\n"
              "50 reinitialise\n");
    const std::vector<std::string> args = {"--source", "demo:unpaced:frames=80", "--script", "session.txt",
                                           "--print-messages", "--no-control"};
    const vornRun first = runVorn(folder, args);
    ASSERT_TRUE(first.result.exitedWith(0)) << first.result.transcript();
    // Frames 0-9 ordinary, 10-18 calibration (three each), 19-39 ordinary
    // again, 40-44 nothing (vision off), 45-79 ordinary.
    ASSERT_EQ(first.datagrams.size(), 10u + 9u + 21u + 35u);
    // The message index equals the frame number up to frame 39, since nothing is dropped before
    // vision goes off at 40, and every later expected step is 0 anyway. For example, message 14 (i
    // = 13) is frame 13, the first frame of step 2.
    for (std::size_t i = 0; i < first.datagrams.size(); ++i) {
        const int expected = i < 10 ? 0 : i < 13 ? 1 : i < 16 ? 2 : i < 19 ? 3 : 0;
        EXPECT_EQ(stepOf(first.datagrams[i]), expected) << "message " << i + 1;
    }
    tempFolder again;
    fs::copy_file(folder.file("session.txt"), again.file("session.txt"));
    const vornRun second = runVorn(again, args);
    EXPECT_EQ(second.result.out, first.result.out);
}

// Replaying a script while recording must write the same lines back under a header line, with
// commands repeated at one frame kept in their order.
TEST(Script, ARecordedSessionRepeatsTheActionsAtTheirFrames) {
    tempFolder folder;
    writeFile(folder.file("in.txt"), "3 box off\n7 calibrate\n9 next\n9 next\n12 next\n12 next\n20 level sad 0.25\n");
    const vornRun run = runVorn(folder, {"--source", "demo:unpaced:frames=30", "--script", "in.txt",
                                         "--record-script", "out.txt", "--no-control"});
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    EXPECT_EQ(readFile(folder.file("out.txt")),
              "# vorn session: FRAME COMMAND, replay with vorn --headless --script\n"
              "3 box off\n7 calibrate\n9 next\n9 next\n12 next\n12 next\n20 level sad 0.25\n");
}

TEST(Script, ABadLineIsRefusedBeforeTheRunWithItsNumber) {
    tempFolder folder;
    writeFile(folder.file("bad.txt"), "0 box off\n# fine\n12 box sideways\n");
    const vornRun run = runVorn(folder, {"--source", "demo:unpaced:frames=10", "--script", "bad.txt"});
    EXPECT_TRUE(run.result.exitedWith(1));
    EXPECT_EQ(run.result.err, "Error: bad.txt: line 3: box needs on or off\n");
    EXPECT_TRUE(run.datagrams.empty());
    EXPECT_FALSE(fs::exists(folder.file("emotion.cfg")));
}

TEST(Script, AScriptThatCannotBeReadIsRefusedWithTheReason) {
    struct row {
        const char* what;
        std::function<void(const tempFolder&)> prepare;
        const char* err;
    } table[] = {
        {"a folder", [](const tempFolder& f) { fs::create_directory(f.file("s.txt")); },
         "Error: s.txt: is a folder, not a script\n"},
        {"no such file", [](const tempFolder&) {}, "Error: s.txt: cannot be read: No such file or directory\n"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        tempFolder folder;
        // The first row makes s.txt a directory; the second leaves it absent, so the error carries
        // the system's text for a missing file.
        r.prepare(folder);
        const vornRun run = runVorn(folder, {"--source", "demo:unpaced:frames=5", "--script", "s.txt"});
        EXPECT_TRUE(run.result.exitedWith(1)) << run.result.transcript();
        EXPECT_EQ(run.result.err, r.err);
        EXPECT_TRUE(run.datagrams.empty());
    }
}

// Frames run from 0 to 9, so a line at frame 9 runs and one at frame 10 or later does not.
TEST(Script, LinesTheRunDidNotReachAreCounted) {
    struct row {
        const char* script;
        const char* warning; // empty: every line ran, nothing said
    } table[] = {
        {"0 box off\n9 box on\n", ""},
        {"0 box off\n# past the end\n10 box on\n", "vorn: warning: 1 script line was not reached (the run ended "
                                                   "before line 3, frame 10)\n"},
        {"2 box off\n20 box on\n30 level happy 0.3\n", "vorn: warning: 2 script lines were not reached (the run "
                                                       "ended before line 2, frame 20)\n"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.script);
        tempFolder folder;
        writeFile(folder.file("s.txt"), r.script);
        const vornRun run =
            runVorn(folder, {"--source", "demo:unpaced:frames=10", "--script", "s.txt", "--no-control"});
        EXPECT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
        // Checks both ways: the words "not reached" must appear exactly when a warning is
        // expected, so an unwanted warning also fails.
        EXPECT_EQ(run.result.err.find("not reached") != std::string::npos, *r.warning != '\0') << run.result.err;
        if (*r.warning) {
            EXPECT_NE(run.result.err.find(r.warning), std::string::npos) << run.result.err;
        }
    }
}

// Three ways the session record cannot be written; each must end the run with exit 1, the system's
// reason for the failure, and no settings file.
TEST(Script, ASessionRecordThatCannotBeWrittenIsAnErrorWithTheReason) {
    // Enough actions to pass a file size limit of 1 KiB part way through.
    std::string many;
    // Three hundred lines alternating box off and box on, one per frame, each between 9 and 12
    // bytes ("150 box off\n" is 12), so the record passes 1 KiB after roughly a hundred lines.
    for (int frame = 0; frame < 300; ++frame)
        many += std::to_string(frame) + (frame % 2 ? " box on\n" : " box off\n");
    struct row {
        const char* what;
        std::string record;   // --record-script
        bool sizeLimit;       // run under a file size limit of 1 KiB
        const char* expected; // the error line
    } table[] = {
        {"a full device from the start", "/dev/full", false,
         "Error: cannot write the session record /dev/full: No space left on device\n"},
        {"a folder", ".", false, "Error: cannot write the session record .: Is a directory\n"},
        {"a limit reached during the run", "out.txt", true,
         "Error: cannot write the session record out.txt: File too large\n"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        tempFolder folder;
        datagramReceiver receiver(folder.file("kelvat"));
        writeFile(folder.file("in.txt"), many);
        // Every option is written out because this run is started through testSupport::runProgram,
        // possibly by way of /bin/sh, rather than through runVorn.
        std::vector<std::string> args = {"--headless", "--socket", folder.file("kelvat"), "--broadcast",
                                         "127.0.0.1", "--source", "demo:unpaced:frames=300", "--script", "in.txt",
                                         "--record-script", r.record, "--no-control"};
        std::string program = VORN_BINARY;
        // sh receives the script, then VORN_BINARY as $0 and the vorn options as $@. exec replaces
        // the shell, so the ignored XFSZ and the file size limit carry over and the exit status is
        // vorn's own.
        if (r.sizeLimit) {
            // Ignored, SIGXFSZ turns into a write error (EFBIG) as a full disk would.
            args.insert(args.begin(), {"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"", VORN_BINARY});
            program = "/bin/sh";
        }
        testSupport::programSetup setup;
        setup.workingDirectory = folder.path();
        setup.environment = {{"VORN_BROADCAST_ADDRESS", "127.0.0.1"}};
        const runResult run = testSupport::runProgram(program, args, setup);
        EXPECT_TRUE(run.exitedWith(1)) << run.transcript();
        EXPECT_NE(run.err.find(r.expected), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(folder.file("emotion.cfg"))) << "an error end writes no settings";
    }
}

TEST(Script, ALiveSourceIsRefused) {
    tempFolder folder;
    writeFile(folder.file("s.txt"), "0 box off\n");
    const vornRun run = runVorn(folder, {"--source", "demo", "--script", "s.txt"});
    EXPECT_TRUE(run.result.exitedWith(1));
    EXPECT_NE(run.result.err.find("--script needs a source that is not live"), std::string::npos)
        << run.result.err;
}

// A socket already bound and listening at taken stands for another program. vorn must fail when
// the path comes from --control, but only warn and run on when the same path comes from
// VORN_CONTROL.
TEST(ControlSocket, ANamedSocketInUseIsAnErrorAndTheDefaultOneOnlyAWarning) {
    tempFolder folder;
    const std::string taken = folder.file("taken");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, taken.c_str(), sizeof address.sun_path - 1);
    uniqueFd holder(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder.get(), 1), 0);

    const vornRun named = runVorn(folder, {"--source", "demo:unpaced:frames=5", "--control", taken});
    EXPECT_TRUE(named.result.exitedWith(1));
    EXPECT_EQ(named.result.err, "Error: control socket: another program is listening on " + taken + "\n");

    ::setenv("VORN_CONTROL", taken.c_str(), 1);
    // VORN_CONTROL is set only around this run and unset right after, so later tests do not
    // inherit it.
    const vornRun byDefault = runVorn(folder, {"--source", "demo:unpaced:frames=5"});
    ::unsetenv("VORN_CONTROL");
    EXPECT_TRUE(byDefault.result.exitedWith(0)) << byDefault.result.transcript();
    EXPECT_NE(byDefault.result.err.find("vorn: warning: no control socket: another program is listening on"),
              std::string::npos);
}

// A datagram socket named by NOTIFY_SOCKET stands in for the service manager, with WATCHDOG_USEC
// asking for pings. The notes must start with READY=1, end with STOPPING=1 and hold at least two
// WATCHDOG=1 in between.
TEST(Service, ReadinessAndWatchdogReachTheNotifySocket) {
    tempFolder folder;
    const std::string notifyPath = folder.file("notify");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
    uniqueFd notify(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(notify.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // Read as systemd does, at once: a full queue would hold the sender up.
    std::vector<std::string> notes;
    std::atomic<bool> done{false};
    // The 20 ms poll timeout lets the thread see done soon after it is set; the test reads notes
    // only after the join, so no lock is needed.
    std::thread manager([&] {
        char buffer[512];
        while (!done) {
            pollfd p{notify.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(notify.get(), buffer, sizeof buffer, 0);
            if (n > 0)
                notes.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    });
    ::setenv("NOTIFY_SOCKET", notifyPath.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "100000", 1); // a ping at least every 50 ms while frames flow
    const vornRun run = runVorn(folder, {"--source", "demo", "--frames", "30", "--no-control"});
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    // Gives datagrams sent just before vorn exited time to be read before the reader stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    manager.join();
    ASSERT_TRUE(run.result.exitedWith(0)) << run.result.transcript();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), "READY=1");
    int pings = 0;
    for (const std::string& n : notes)
        pings += n == "WATCHDOG=1";
    // 100000 µs is 100 ms, so a run of about a second has room for many pings, and two is a low
    // bar.
    EXPECT_GE(pings, 2) << "30 live frames take about a second";
    EXPECT_EQ(notes.back(), "STOPPING=1");
}

#ifdef VORN_TEST_UNIT
TEST(Service, TheUnitFilePassesSystemdAnalyzeVerify) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    const std::string command = std::string("systemd-analyze verify --man=no '") + VORN_TEST_UNIT + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    // Only lines about our unit count; a container's own units may be odd.
    // (The manual pages it names are checked once installed: --man=no.)
    std::string ours;
    std::istringstream lines(out);
    // Keeps only the lines that mention vorn; the unit passes when there are none and the tool
    // exits with 0.
    for (std::string line; std::getline(lines, line);)
        if (line.find("vorn") != std::string::npos)
            ours += line + "\n";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(ours, "");
}
#endif

// Runs vorn with its standard output on a pipe whose reader is gone, as in
// `vorn --print-messages | head -1` once head has its line.
runResult runIntoClosedPipe(const tempFolder& folder, std::vector<std::string> args) {
    // dead's read end is closed at once, so its write end becomes a standard output with no
    // reader. unused and errPipe are the stdout and stderr pair that openOutputPipes and
    // collectChild work on. Any failure before the fork returns with started still false.
    int dead[2];
    int unused[2];
    int errPipe[2];
    runResult result;
    if (::pipe2(dead, O_CLOEXEC) != 0)
        return result;
    ::close(dead[0]);
    if (!testSupport::openOutputPipes(unused, errPipe, O_CLOEXEC)) {
        ::close(dead[1]);
        return result;
    }
    args.insert(args.begin(), {"--headless", "--socket", folder.file("kelvat"), "--broadcast", "127.0.0.1",
                               "--port", "47999"});
    testSupport::programSetup setup;
    setup.workingDirectory = folder.path();
    setup.environment = {{"VORN_BROADCAST_ADDRESS", "127.0.0.1"}, {"VORN_BROADCAST_PORT", "47999"}};
    const testSupport::preparedExec exec(VORN_BINARY, args, setup);
    // A broken pipe must reach vorn as it reaches it from a shell.
    ::signal(SIGPIPE, SIG_DFL);
    // The child gets the dead write end as standard output. The parent then closes its own copy,
    // so the child holds the only descriptor on that pipe.
    const pid_t pid = ::fork();
    if (pid == 0)
        exec.run(dead[1], errPipe[1]);
    ::close(dead[1]);
    if (pid < 0) {
        testSupport::closeOutputPipes(unused, errPipe);
        return result;
    }
    result.started = true;
    testSupport::collectChild(pid, unused, errPipe, result, std::chrono::seconds(90),
                              std::chrono::milliseconds(20), [] {});
    return result;
}

// Writing messages into a pipe with no reader must end vorn with exit 1 and an error rather than
// death by SIGPIPE, and must still print the summary, remove the control socket and write no
// settings.
TEST(OrderlyEnd, MessagesIntoAClosedPipeAreAnErrorWithTheUsualEnd) {
    tempFolder folder;
    datagramReceiver receiver(folder.file("kelvat"));
    const std::string control = folder.file("vorn-control");
    const runResult run =
        runIntoClosedPipe(folder, {"--source", "demo:unpaced:frames=50", "--print-messages", "--control", control});
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.exitedWith(1)) << "signal " << run.signal << "\n" << run.transcript();
    EXPECT_NE(run.err.find("Error: cannot write the messages to standard output: Broken pipe\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" frames processed, "), std::string::npos) << "the summary still comes";
    EXPECT_FALSE(fs::exists(control)) << "the socket goes with the program";
    EXPECT_FALSE(fs::exists(folder.file("emotion.cfg"))) << "an error end writes no settings";
}

// SIGTERM arrives while vorn is still blocked opening a FIFO source. It must exit normally, remove
// its control socket and never send a message.
TEST(OrderlyEnd, AStopSignalWhileTheSourceOpensLeavesNoSocketBehind) {
    // The source is a pipe nobody writes yet: vorn waits in opening it, with
    // its control socket already open, until the test lets it go on.
    tempFolder folder;
    const std::string fifo = folder.file("feed");
    // Opening a FIFO for reading blocks until a writer opens it, and that is what holds vorn in
    // the opening.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string control = folder.file("vorn-control");
    datagramReceiver receiver(folder.file("kelvat"));
    bool sent = false;
    // The callback runs repeatedly while vorn runs. The first time the control socket exists it
    // sends SIGTERM; on each later call it opens the FIFO for writing and closes it at once, which
    // gives the reader an empty stream.
    const runResult run = vornProcess::run(
        VORN_BINARY,
        {"--headless", "--source", "filesrc location=" + fifo + " ! decodebin ! videoconvert", "--control", control},
        folder.path(), folder.file("kelvat"), [&](pid_t pid, const runResult&) {
            std::error_code ec;
            if (!sent && fs::is_socket(control, ec)) {
                ::kill(pid, SIGTERM);
                sent = true;
            } else if (sent) {
                // An empty stream: the opening ends and so does the run.
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                // A nonblocking open for writing fails while no reader has the FIFO open, and the
                // next call simply tries again.
                if (fd >= 0)
                    ::close(fd);
            }
        });
    ASSERT_TRUE(sent) << run.transcript();
    EXPECT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.transcript();
    EXPECT_FALSE(fs::exists(control)) << "the socket goes with the program";
    EXPECT_TRUE(receiver.drain().empty());
}

const std::string strace = "/usr/bin/strace";

// Empty when strace can inject faults here, else why not.
std::string straceUnusable() {
    if (!fs::exists(strace))
        return "strace is not installed";
    // A trial trace of /bin/true must exit with 0 before any test relies on strace injecting
    // faults.
    if (!testSupport::runProgram(strace, {"-qq", "-o", "/dev/null", "/bin/true"}, {}).exitedWith(0))
        return "strace cannot trace here";
    return {};
}

// vorn --headless in `folder` with `vornArgs`, under strace injecting the
// fault `injection` into every call of `call` it names (strace's "inject="
// form); the channel is pinned to the folder's socket and 127.0.0.1.
runResult runWithFault(const tempFolder& folder, const std::string& call, const std::string& injection,
                       const std::vector<std::string>& vornArgs) {
    testSupport::programSetup setup;
    setup.workingDirectory = folder.path();
    // A leak check cannot run under a tracer; in a sanitizer build it would
    // end the traced run with an error of its own.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    // Any ASAN_OPTIONS already set are kept, with detect_leaks=0 appended after a colon.
    setup.environment = {{"VORN_BROADCAST_ADDRESS", "127.0.0.1"},
                         {"VORN_BROADCAST_PORT", "47999"},
                         {"ASAN_OPTIONS", std::string(sanitizerOptions ? sanitizerOptions : "") + ":detect_leaks=0"}};
    // Removed from the child's environment, so a NOTIFY_SOCKET this process happens to have never
    // reaches vorn.
    setup.unset = {"NOTIFY_SOCKET"};
    // -f follows child processes and threads, -qq and -o /dev/null discard strace's own output so
    // stderr holds only vorn's, and trace= limits tracing to the one call that the inject= rule
    // names.
    std::vector<std::string> args = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                     "inject=" + call + ":" + injection, VORN_BINARY, "--headless", "--socket",
                                     folder.file("kelvat"), "--broadcast", "127.0.0.1", "--port", "47999"};
    args.insert(args.end(), vornArgs.begin(), vornArgs.end());
    return testSupport::runProgram(strace, args, setup);
}

TEST(OrderlyEnd, AChannelThatFailsEndsTheRunInOrder) {
    // A send error that is neither a full nor an absent receiver, injected by
    // strace into the fifth message: the run ends as after any error, with the
    // recording whole and the control socket gone, not at once in the middle.
    if (const std::string why = straceUnusable(); !why.empty())
        GTEST_SKIP() << why;
    tempFolder folder;
    datagramReceiver receiver(folder.file("kelvat"));
    const std::string control = folder.file("vorn-control");
    const std::string recording = folder.file("out.avi");
    // when=5 makes only the fifth sendto fail with EPERM, so four messages arrive before the error
    // ends the run.
    const runResult run = runWithFault(folder, "sendto", "error=EPERM:when=5",
                                       {"--source", "demo:unpaced:frames=40", "--control", control, "--record", recording});
    EXPECT_TRUE(run.exitedWith(1)) << "signal " << run.signal << "\n" << run.transcript();
    EXPECT_NE(run.err.find("ERROR: Unable to write to mailslot 1\n"
                           "Error: the messages cannot be sent: Operation not permitted\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("vorn: 5 frames processed, 0 dropped, 4 messages sent"), std::string::npos) << run.err;
    // Counted at the receiver as well, so the summary's 4 must match what actually arrived.
    EXPECT_EQ(receiver.drain().size(), 4u);
    EXPECT_FALSE(fs::exists(control)) << "the socket goes with the program";
    EXPECT_FALSE(fs::exists(folder.file("emotion.cfg"))) << "an error end writes no settings";
    ASSERT_TRUE(fs::exists(recording));
    EXPECT_EQ(aviDamage(recording), "") << "the recording is closed, not cut off";
}

// Every connect fails with ENETUNREACH, both to the folder socket and for the broadcast fallback.
// vorn must stop with exactly the two mailslot errors and with its control socket removed.
TEST(OrderlyEnd, AChannelThatCannotOpenLeavesNoControlSocket) {
    // No receiver at the socket and no route for the fallback (strace fails
    // its connect, as a machine without a network does): the run is refused
    // with the two errors, and the control socket made just before is gone.
    if (const std::string why = straceUnusable(); !why.empty())
        GTEST_SKIP() << why;
    tempFolder folder;
    const std::string control = folder.file("vorn-control");
    const runResult run =
        runWithFault(folder, "connect", "error=ENETUNREACH", {"--source", "demo:unpaced:frames=5", "--control", control});
    EXPECT_TRUE(run.exitedWith(1)) << "signal " << run.signal << "\n" << run.transcript();
    // Exact equality: no other line, not even a summary, may be printed on this refusal.
    EXPECT_EQ(run.err, "ERROR: Unable to create local mailslot 101\nERROR: Unable to create broadcast mailslot 101\n");
    EXPECT_FALSE(fs::exists(control)) << "the socket goes with the program";
    EXPECT_FALSE(fs::exists(folder.file("emotion.cfg")));
}

} // namespace
