// The real vorn-listen binary: it binds a socket in a temporary directory,
// gets messages from the channel and from a raw sender, and ends on --count
// or on a signal. UDP only on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ios>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messaging/localSocketTransport.h"
#include "messaging/messageStream.h"
#include "messaging/udpBroadcastTransport.h"
#include "toolkit/QMXrgbImage.h"
#include "tests/support/spawnedProgram.h"
#include "tests/support/messageStreamFixture.h"

namespace {

using namespace std::chrono_literals;

// Appends one zero byte. The receiver rejects datagrams that lack a terminating zero byte, so
// every well-formed test message goes through here; z("1 0 0 9 0 0") is 12 bytes.
std::string z(std::string text) { return text + '\0'; }

// Uses lstat, so a socket file counts as present without following links; tests use this to check
// that the listener removed its socket file on exit.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// vorn-listen running in a child process, its stdout and stderr on pipes.
struct listener : testSupport::spawnedProgram {
    explicit listener(std::vector<std::string> arguments)
        : spawnedProgram(VORN_LISTEN_PATH, std::move(arguments)) {}
};

// A blocking raw sender, so a test's datagrams are never lost to a full queue.
void sendRaw(const std::string& path, const std::vector<std::string>& datagrams) {
    // Connecting once sends every datagram to the same path, and a blocking send then waits for
    // room instead of dropping a datagram.
    uniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A 1 MiB send buffer leaves room for the 64 KiB datagram in the hostile test; the result is
    // not checked, because the kernel may cap the size.
    int size = 1 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // An ASSERT inside this void helper returns only from the helper, so the calling test carries
    // on after a failed send.
    for (const std::string& d : datagrams)
        ASSERT_EQ(::send(fd.get(), d.data(), d.size(), 0), static_cast<ssize_t>(d.size())) << std::strerror(errno);
}

// The search resumes at at + 1, so overlapping matches count: "aa" in "aaa" is found at 0 and at
// 1, giving 2.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Inherits socketPath, dir, messageStream and sendGazeMessage from testSupport::messageStreamTest.
class listenTest : public testSupport::messageStreamTest {};

TEST_F(listenTest, printsTheChannelsMessagesAndStopsAfterCount) {
    listener listen({"--socket", socketPath, "--count", "3"});
    // Waits until stderr shows the bound path before sending, so no message goes out before the
    // socket exists.
    ASSERT_TRUE(listen.waitForError("listening on " + socketPath)) << listen.err;

    int error = 0;
    // Sends through the messaging library's own transport to the same path, so this test covers
    // the real sending side as well.
    messageStream.setTransport(localSocketTransport::open(socketPath, error));
    ASSERT_NE(messageStream.transport(), nullptr) << error;
    // Starting at 1 makes the printed first fields 1, 2 and 3.
    messageStream.resetSequence(1);
    // In a 320 by 240 frame, the gaze point at the centre, 160,120, prints as angles 0 0, while
    // 200,60 and 32,120 print angles off the centre.
    QMXrgbImage frame{};
    frame.width = 320;
    frame.height = 240;
    frame.rowStep = 1;
    frame.memoryFormat = 4;
    // The printed line shows the emotion as code 0 and also as Happy, then intensity 0.4 and
    // calibration step 0; emotionCode::none prints as 9 and "none".
    sendGazeMessage(frame, 200, 60, emotionCode::happy, 0.4f, 0);
    sendGazeMessage(frame, 32, 120, emotionCode::happy, 0.0f, 2);
    sendGazeMessage(frame, 160, 120, emotionCode::none, 0.0f, 0);

    // With --count 3 the listener exits by itself with status 0 after the third datagram; finish()
    // collects that status.
    EXPECT_EQ(listen.finish(), 0) << listen.err;
    EXPECT_EQ(listen.out,
              "1 0.0978738 -0.0870572 0 0.4 0 Happy\n"
              "2 -0.788111 0 0 0 2 Happy\n"
              "3 0 0 9 0 0 none\n");
    EXPECT_NE(listen.err.find("3 datagrams, 0 malformed, 0 missing"), std::string::npos) << listen.err;
    // The listener removes its socket file on a normal exit.
    EXPECT_FALSE(exists(socketPath)) << "socket file left behind";
}

TEST_F(listenTest, hostileDatagramsAreReportedWithoutStoppingIt) {
    // Of these eight datagrams only the first and the last are well-formed. --count is set to all
    // eight, and the listener still exits, so --count counts every datagram, malformed ones
    // included.
    const std::vector<std::string> datagrams = {
        z("1 0 0 1 0.5 0"),
        "",                                          // empty
        std::string(65536, 'A'),                     // 64 KiB, no zero byte
        std::string("\xff\xfe\x00\x01 binary", 10),  // binary with a zero inside
        "2 0 0 9 0 0",                               // no terminating zero
        z(std::string("3 0 0\0 9 0 0", 12)),         // embedded zero
        z(z("4 0 0 9 0 0")),                         // two zeros at the end
        z("6 -0.5 0.1 3 1.2 0"),                     // skips sequence 5
    };
    listener listen({"--socket", socketPath, "--count", std::to_string(datagrams.size())});
    ASSERT_TRUE(listen.waitForError("listening on")) << listen.err;
    sendRaw(socketPath, datagrams);

    EXPECT_EQ(listen.finish(), 0) << listen.err;
    // Code 1 prints as Anger and code 3 as Surprise.
    EXPECT_EQ(listen.out, "1 0 0 1 0.5 0 Anger\n6 -0.5 0.1 3 1.2 0 Surprise\n");
    EXPECT_EQ(countOf(listen.err, "malformed datagram"), 6) << listen.err;
    // Each report names the byte count and the source, here "local" for the Unix socket.
    EXPECT_NE(listen.err.find("malformed datagram (0 bytes, local): empty datagram"), std::string::npos);
    EXPECT_NE(listen.err.find("malformed datagram (65536 bytes, local): no terminating zero byte"),
              std::string::npos);
    // Only well-formed messages move the sequence: 2 to 5 came malformed.
    EXPECT_NE(listen.err.find("sequence gap: expected 2, got 6 (4 messages missing)"), std::string::npos)
        << listen.err;
    // The six malformed datagrams raise no sequence reports of their own; only the jump from 1 to
    // 6 does.
    EXPECT_EQ(countOf(listen.err, "vorn-listen: sequence "), 1) << listen.err;
    // The 4 missing are sequences 2 to 5, which arrived only as malformed datagrams.
    EXPECT_NE(listen.err.find("8 datagrams, 6 malformed, 4 missing"), std::string::npos) << listen.err;
    EXPECT_FALSE(exists(socketPath));
}

// With --json each datagram becomes one JSON object per line: "source" is added, the emotion
// appears as both code and name (2 is Sad, 9 is none), and numbers keep their text form, such as
// 6.13672e-05.
TEST_F(listenTest, jsonLines) {
    listener listen({"--socket", socketPath, "--count", "2", "--json"});
    ASSERT_TRUE(listen.waitForError("listening on")) << listen.err;
    sendRaw(socketPath, {z("7 6.13672e-05 -0.335883 2 1.6 0"), z("8 0 0 9 0 1")});
    EXPECT_EQ(listen.finish(), 0) << listen.err;
    EXPECT_EQ(listen.out,
              "{\"source\":\"local\",\"sequence\":7,\"horizontalAngle\":6.13672e-05,"
              "\"verticalAngle\":-0.335883,\"emotionCode\":2,\"emotion\":\"Sad\","
              "\"emotionIntensity\":1.6,\"calibrationStep\":0}\n"
              "{\"source\":\"local\",\"sequence\":8,\"horizontalAngle\":0,\"verticalAngle\":0,"
              "\"emotionCode\":9,\"emotion\":\"none\",\"emotionIntensity\":0,\"calibrationStep\":1}\n");
}

TEST_F(listenTest, signalsEndItCleanly) {
    // A fresh listener per signal, with no --count, so only the signal can end it.
    for (int number : {SIGINT, SIGTERM}) {
        listener listen({"--socket", socketPath});
        ASSERT_TRUE(listen.waitForError("listening on")) << listen.err;
        ASSERT_TRUE(exists(socketPath));
        sendRaw(socketPath, {z("1 0 0 9 0 0")});
        // Waiting for the printed line makes the signal arrive after the message was handled;
        // otherwise out could still be empty.
        ASSERT_TRUE(listen.waitForOutput("none\n")) << listen.err;
        listen.signal(number);
        // Both signals must give exit status 0, the summary and the removal of the socket file.
        EXPECT_EQ(listen.finish(), 0) << strsignal(number) << ": " << listen.err;
        EXPECT_EQ(listen.out, "1 0 0 9 0 0 none\n");
        EXPECT_FALSE(exists(socketPath)) << strsignal(number);
    }
}

// `vorn-listen | head -n 2`: when the reader has gone, the next line's write
// fails; it stops with its summary and removes the socket file.
TEST_F(listenTest, aReaderThatGoesAwayEndsItCleanly) {
    // The shell passes VORN_LISTEN_PATH as $0 and socketPath as $1. The listener's own status is
    // echoed to stderr, because the status of a plain sh pipeline is that of head.
    testSupport::spawnedProgram pipeline("/bin/sh", {"-c", "{ \"$0\" --socket \"$1\"; echo \"listen status $?\" >&2; } | head -n 2",
                                                     VORN_LISTEN_PATH, socketPath});
    ASSERT_TRUE(pipeline.waitForError("listening on")) << pipeline.err;
    sendRaw(socketPath, {z("1 0 0 9 0 0"), z("2 0 0 9 0 0")});
    // head has printed its two lines and is exiting.
    ASSERT_TRUE(pipeline.waitForOutput("2 0 0 9 0 0 none\n")) << pipeline.err;
    // head may not have closed its end yet: a line more until the listener
    // has gone.
    uniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // The bound of 197 datagrams 20 ms apart stops the loop after about four seconds if the
    // listener never goes away.
    for (std::uint32_t sequence = 3; sequence < 200; ++sequence) {
        const std::string datagram = z(std::to_string(sequence) + " 0 0 9 0 0");
        if (::sendto(sender.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address) < 0)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(pipeline.finish(), 0) << pipeline.err;
    EXPECT_NE(pipeline.err.find("listen status 0"), std::string::npos) << pipeline.err;
    EXPECT_NE(pipeline.err.find("vorn-listen: standard output closed, stopping"), std::string::npos) << pipeline.err;
    // Starts with a space because the total depends on how many extra datagrams arrived before the
    // listener stopped.
    EXPECT_NE(pipeline.err.find(" datagrams, 0 malformed, 0 missing"), std::string::npos) << pipeline.err;
    // Only head's two lines reach the test.
    EXPECT_EQ(pipeline.out, "1 0 0 9 0 0 none\n2 0 0 9 0 0 none\n");
    EXPECT_FALSE(exists(socketPath)) << "socket file left behind";
}

TEST_F(listenTest, staleSocketIsReplacedButALiveReceiverOrOtherFileIsNot) {
    {
        // Bound and closed: the file stays behind, as after a crash.
        uniqueFd stale(::socket(AF_UNIX, SOCK_DGRAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    {
        // The first listener takes over the stale file and keeps it live for the next step.
        listener first({"--socket", socketPath, "--count", "1"});
        ASSERT_TRUE(first.waitForError("listening on")) << first.err;

        listener second({"--socket", socketPath});
        // Status 1, not the 2 used for option errors, and the first listener's socket is left as
        // it is.
        EXPECT_EQ(second.finish(), 1);
        EXPECT_NE(second.err.find("another receiver is bound to " + socketPath), std::string::npos)
            << second.err;

        // The first listener still gets datagrams after the refused second one.
        sendRaw(socketPath, {z("1 0 0 9 0 0")});
        EXPECT_EQ(first.finish(), 0);
        EXPECT_EQ(first.out, "1 0 0 9 0 0 none\n");
    }
    const std::string plainFile = dir.path() + "/plain";
    std::system(("echo keep > '" + plainFile + "'").c_str());
    // A regular file at the socket path makes the listener exit with status 1 and leave the file
    // untouched.
    listener third({"--socket", plainFile});
    EXPECT_EQ(third.finish(), 1);
    EXPECT_NE(third.err.find("exists and is not a socket"), std::string::npos) << third.err;
    EXPECT_TRUE(exists(plainFile));
}

TEST_F(listenTest, receivesUdpOnLoopback) {
    std::uint16_t port = 0;
    {
        // Binding to port 0 has the kernel pick a free port. The probe is closed at the end of the
        // block so that the listener can bind that port.
        uniqueFd probe(::socket(AF_INET, SOCK_DGRAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // --no-local skips the Unix socket, which is why socketPath must not exist at the end.
    listener listen({"--no-local", "--udp", "127.0.0.1:" + std::to_string(port), "--count", "2"});
    ASSERT_TRUE(listen.waitForError("listening on UDP 127.0.0.1:" + std::to_string(port))) << listen.err;
    int error = 0;
    auto transport = udpBroadcastTransport::open("127.0.0.1", port, error);
    ASSERT_TRUE(transport) << error;
    for (const std::string& d : {z("1 0.1 0.2 0 0.3 0"), z("2 0.1 0.2 0 0.3 0")})
        ASSERT_TRUE(transport->send(d.data(), d.size()).ok);
    EXPECT_EQ(listen.finish(), 0) << listen.err;
    EXPECT_EQ(listen.out, "1 0.1 0.2 0 0.3 0 Happy\n2 0.1 0.2 0 0.3 0 Happy\n");
    EXPECT_FALSE(exists(socketPath));
}

TEST_F(listenTest, socketIsOwnerOnlyWhateverTheUmask) {
    // umask(0) would make a newly bound socket readable by everyone unless the listener sets its
    // permissions itself. The old mask is restored as soon as the child has started.
    const mode_t previous = ::umask(0); // the child inherits it
    listener listen({"--socket", socketPath, "--count", "1"});
    ::umask(previous);
    ASSERT_TRUE(listen.waitForError("listening on")) << listen.err;
    struct stat info {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0);
    // No group or other bits may be set; a failure prints the permission bits in octal.
    EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << (info.st_mode & 0777);
    sendRaw(socketPath, {z("1 0 0 9 0 0")});
    EXPECT_EQ(listen.finish(), 0) << listen.err;
}

// UDP from two loopback addresses; only the allowed one is printed.
TEST_F(listenTest, udpAcceptsOnlyAllowedSenders) {
    auto boundTo = [](const char* address, std::uint16_t port) {
        uniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &where.sin_addr);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where), 0) << address;
        return fd;
    };
    std::uint16_t port = 0;
    {
        uniqueFd probe = boundTo("127.0.0.1", 0);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    listener listen({"--no-local", "--udp", "127.0.0.1:" + std::to_string(port), "--allow", "127.0.0.2",
                     "--allow", "127.0.0.3", "--count", "2"});
    ASSERT_TRUE(listen.waitForError("listening on UDP")) << listen.err;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto sendFrom = [&](const uniqueFd& fd, const std::string& datagram) {
        ASSERT_EQ(::sendto(fd.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
                           sizeof target),
                  static_cast<ssize_t>(datagram.size()));
    };
    const uniqueFd stranger = boundTo("127.0.0.1", 0), friendly = boundTo("127.0.0.2", 0),
                   other = boundTo("127.0.0.3", 0);
    // The stranger's two datagrams are rejected and do not count toward --count 2, so the listener
    // ends only after the friendly ones. Its sequences 7 and 8 leave no trace in the sequence
    // check.
    sendFrom(stranger, z("7 0 0 1 1 0"));
    sendFrom(stranger, z("8 0 0 1 1 0"));
    sendFrom(friendly, z("1 0 0 9 0 0"));
    sendFrom(other, z("2 0 0 9 0 0"));
    EXPECT_EQ(listen.finish(), 0) << listen.err;
    EXPECT_EQ(listen.out, "1 0 0 9 0 0 none\n2 0 0 9 0 0 none\n");
    // Two rejections from one address give a single report line; the summary still counts both.
    EXPECT_EQ(countOf(listen.err, "rejected a datagram from 127.0.0.1"), 1) << listen.err;
    EXPECT_NE(listen.err.find("2 datagrams, 0 malformed, 0 missing in sequence gaps, 2 rejected"),
              std::string::npos)
        << listen.err;
}

// Each bad option must exit with status 2 and print its message together with the usage line on
// stderr.
TEST_F(listenTest, optionErrorsAndHelp) {
    struct {
        std::vector<std::string> arguments;
        int exitStatus;
        const char* err;
    } cases[] = {
        {{"--count", "0"}, 2, "--count needs a positive number"},
        {{"--count", "x"}, 2, "--count needs a positive number"},
        {{"--count"}, 2, "--count needs a value"},
        {{"--udp", "127.0.0.1"}, 2, "--udp needs ADDR:PORT"},
        {{"--udp", "localhost:5000"}, 2, "--udp needs ADDR:PORT"},
        {{"--udp", "127.0.0.1:70000"}, 2, "--udp needs ADDR:PORT"},
        {{"--no-local"}, 2, "--no-local needs --udp"},
        {{"--loud"}, 2, "unknown option '--loud'"},
        {{"--socket", std::string(120, 'a')}, 2, "socket path must have"},
        {{"--allow", "127.0.0.2"}, 2, "--allow needs --udp"},
        {{"--udp", "127.0.0.1:5000", "--allow", "localhost"}, 2, "--allow needs a numeric IPv4 address"},
    };
    for (const auto& c : cases) {
        listener listen(c.arguments);
        EXPECT_EQ(listen.finish(), c.exitStatus) << c.err;
        EXPECT_NE(listen.err.find(c.err), std::string::npos) << listen.err;
        EXPECT_NE(listen.err.find("usage: vorn-listen"), std::string::npos);
    }
    listener help({"--help"});
    EXPECT_EQ(help.finish(), 0);
    // rfind with position 0 checks that stdout starts with the usage line; --help exits with 0.
    EXPECT_EQ(help.out.rfind("usage: vorn-listen", 0), 0u) << help.out;
    // The help text must explain how the default socket path is chosen.
    for (const char* rule : {"$XDG_RUNTIME_DIR/kelvat, else /run/user/<uid>/kelvat",
                             "when that folder is yours and closed to others,", "else /tmp/vorn-<uid>/kelvat)"})
        EXPECT_NE(help.out.find(rule), std::string::npos) << rule << "\n" << help.out;
}

} // namespace
