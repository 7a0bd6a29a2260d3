// The channel over real sockets: a receiver bound in a temporary directory,
// the opening order and its texts, the loopback fallback, a receiver that
// stops reading or goes away. Nothing leaves this machine: the fallback
// target is always 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "messaging/localSocketTransport.h"
#include "messaging/messageStream.h"
#include "messaging/recordingTransport.h"
#include "messaging/udpBroadcastTransport.h"
#include "toolkit/QMXrgbImage.h"
#include "tests/support/childProcess.h"
#include "tests/support/datagramReceiver.h"
#include "tests/support/messageStreamFixture.h"

namespace {

// Builds a 320 by 240 frame with unit scales that the gaze tests pass to sendGazeMessage; its
// pixel data stays zeroed because only the geometry fields are set, and the expected message texts
// below depend on these exact width and height values.
QMXrgbImage frame320x240() {
    QMXrgbImage frame{};
    frame.width = 320;
    frame.height = 240;
    frame.scaleX = frame.scaleY = frame.scaleZ = 1.0f;
    frame.rowStep = 1;
    frame.memoryFormat = 4;
    return frame;
}

// A receiver bound to a Unix datagram socket, as the graphics side would be.
using localReceiver = testSupport::unixDatagramSocket;
using udpReceiver = testSupport::loopbackUdpReceiver;

struct childResult {
    // Stays -1 when the child was killed or stopped by a signal, so a crash never matches an
    // expected status of 0 or 1.
    int exitStatus = -1; // -1 when it did not exit normally
    std::string out, err;
};

// Runs `body` in a child process with its stdout and stderr captured, each
// on its own pipe or both on one (to see their order); the child ends with
// exit(0) after `body` unless body ends it first.
childResult runInChild(const std::function<void()>& body, bool mergeStreams = false) {
    // The child's own copy of stderr is pointed at stdout before body runs, so in merged mode the
    // captured out text shows both streams in the order they were written and err stays empty.
    const testSupport::childResult r = testSupport::runInChild([&] {
        if (mergeStreams)
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
        body();
    });
    // A failed fork is raised as an exception rather than returned, so a case can never pass with
    // empty output from a child that never ran.
    if (!r.started)
        throw std::runtime_error("fork failed");
    // Only a normal exit keeps its code; otherwise -1 goes out through childResult so the tests
    // compare it like any other status.
    return {r.exited ? r.exitCode : -1, r.out, r.err};
}

channelOptions optionsFor(const std::string& socketPath, std::uint16_t port,
                          const std::string& address = "127.0.0.1") {
    channelOptions options;
    options.socketPath = socketPath;
    options.broadcastAddress = address;
    options.broadcastPort = port;
    return options;
}

class channelTest : public testSupport::messageStreamTest {};

TEST_F(channelTest, localReceiverGetsWholeDatagramsInOrder) {
    localReceiver receiver(socketPath);
    ::testing::internal::CaptureStdout();
    // Port 9 is never listened to here; the local receiver is bound first, so the fallback is
    // never reached and only the local success line is printed.
    openMessageChannel(optionsFor(socketPath, 9));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "local connection open\n");

    // Resetting to 1 makes the first datagram carry number 1 whatever the shared stream sent in
    // earlier tests.
    messageStream.resetSequence(1);
    // Columns 0, 32, ..., 320 give eleven messages, the last one exactly at the frame's width, so
    // the extremes of the horizontal range are checked.
    for (int column = 0; column <= 320; column += 32)
        sendGazeMessage(frame320x240(), column, 120, emotionCode::none, 0.0f, 0);
    const std::vector<std::string> got = receiver.drain();
    ASSERT_EQ(got.size(), 11u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string prefix = std::to_string(i + 1) + " ";
        // Each datagram starts with its sequence number and a space: message i (from 0) carries i
        // + 1.
        EXPECT_EQ(got[i].compare(0, prefix.size(), prefix), 0) << got[i];
        EXPECT_EQ(got[i].back(), '\0');
        // find returning the last index proves the terminating zero byte is the only one, so the
        // receiver gets exactly one text per datagram.
        EXPECT_EQ(got[i].find('\0'), got[i].size() - 1) << "one zero byte, at the end";
        EXPECT_EQ(got[i].find('\n'), std::string::npos);
    }
    EXPECT_EQ(got[0], std::string("1 -1.00394 0 9 0 0") + '\0');
    EXPECT_EQ(got[1], std::string("2 -0.788111 0 9 0 0") + '\0');
    EXPECT_EQ(got[10], std::string("11 1.00394 0 9 0 0") + '\0');
    // bytesWritten holds the size of the last datagram only, not a running total over the eleven.
    EXPECT_EQ(messageStream.bytesWritten, got[10].size());
}

TEST_F(channelTest, fullReceiverQueueDropsWithoutBlockingAndCounterAdvances) {
    localReceiver receiver(socketPath);
    int error = 0;
    auto transport = localSocketTransport::open(socketPath, error);
    ASSERT_TRUE(transport) << error;
    mailslotStream channel;
    channel.setTransport(std::move(transport));
    // The injected clock is frozen at its epoch, so every warning falls within one and the same
    // second and the rate limit allows just one.
    auto now = mailslotStream::clock::time_point{};
    channel.setClock([&now] { return now; });

    // The receiver reads nothing; its queue fills and further messages are lost.
    ::testing::internal::CaptureStderr();
    const int sent = 2000;
    for (int i = 0; i < sent; ++i) {
        channel << "frame " << i;
        channel.endMessage();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The counter advances for dropped messages too: after 2000 messages, with the first numbered
    // 1, the next number is 2001.
    EXPECT_EQ(channel.sequence, static_cast<std::uint32_t>(sent + 1));
    EXPECT_GT(channel.droppedCount(), 0u);
    EXPECT_EQ(err.find("WARNING"), err.rfind("WARNING")) << "one warning within the second: " << err;
    EXPECT_NE(err.find("WARNING"), std::string::npos);

    // What did arrive is whole, in order, and the first message is number 1.
    std::vector<std::string> got = receiver.drain();
    ASSERT_FALSE(got.empty());
    // Received plus dropped equals the number sent, so no message is both lost and uncounted.
    EXPECT_EQ(got.size() + channel.droppedCount(), static_cast<std::size_t>(sent));
    // Datagram i is numbered i + 1 and carries frame i, so what arrived is an unbroken run from
    // the start and every loss comes after the queue filled.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], std::to_string(i + 1) + " frame " + std::to_string(i) + '\0');

    // Once the receiver reads again, the next message arrives with its own number.
    channel << "again";
    channel.endMessage();
    got = receiver.drain();
    ASSERT_EQ(got.size(), 1u);
    // Numbered 2001 because the 2000 earlier sends, delivered or dropped, each took a number.
    EXPECT_EQ(got[0], std::to_string(sent + 1) + " again" + '\0');
}

TEST_F(channelTest, receiverThatGoesAwayLosesMessagesAndARestartedOneGetsTheNext) {
    auto receiver = std::make_unique<localReceiver>(socketPath);
    int error = 0;
    auto transport = localSocketTransport::open(socketPath, error);
    ASSERT_TRUE(transport);
    // A zero reconnect interval lets the transport try the socket again on the very next send
    // instead of waiting.
    transport->setReconnectInterval(std::chrono::milliseconds(0));
    mailslotStream channel;
    // The transport is shared so the test can still ask whether it is connected after handing it
    // to the stream.
    auto shared = std::shared_ptr<localSocketTransport>(std::move(transport));
    channel.setTransport(shared);

    channel << "before";
    channel.endMessage();
    EXPECT_EQ(receiver->drain().size(), 1u);

    receiver.reset(); // receiver ends; its socket file goes too
    ::testing::internal::CaptureStderr();
    channel << "while away";
    channel.endMessage();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The message sent while nobody is bound is lost and counted, with the transport marked
    // disconnected.
    EXPECT_EQ(channel.droppedCount(), 1u);
    EXPECT_FALSE(shared->connected());
    EXPECT_NE(err.find("WARNING"), std::string::npos) << err;

    receiver = std::make_unique<localReceiver>(socketPath);
    channel << "after";
    channel.endMessage();
    const std::vector<std::string> got = receiver->drain();
    ASSERT_EQ(got.size(), 1u);
    // Number 3: "before" took 1 and the lost "while away" took 2, so the restarted receiver sees a
    // gap rather than a renumbering.
    EXPECT_EQ(got[0], std::string("3 after") + '\0');
}

TEST_F(channelTest, openingWithoutReceiverFailsWithTheSystemError) {
    int error = 0;
    // With nothing bound at the path the open fails and the error output parameter holds the
    // system's ENOENT.
    EXPECT_FALSE(localSocketTransport::open(socketPath, error));
    EXPECT_EQ(error, ENOENT);
    // A socket file nobody is bound to any more.
    { localReceiver gone(socketPath + "2"); }
    {
        // The socket is bound and then closed when the scope ends, leaving a socket file that
        // refuses connections, which open must report as ECONNREFUSED.
        uniqueFd stale(::socket(AF_UNIX, SOCK_DGRAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (socketPath + "3").c_str());
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    EXPECT_FALSE(localSocketTransport::open(socketPath + "3", error));
    EXPECT_EQ(error, ECONNREFUSED);
    // 200 characters cannot fit in a Unix socket address, so the open is refused with
    // ENAMETOOLONG.
    EXPECT_FALSE(localSocketTransport::open(std::string(200, 'x'), error));
    EXPECT_EQ(error, ENAMETOOLONG);
}

TEST_F(channelTest, openingOrderAndTexts) {
    udpReceiver loopback;
    struct {
        const char* name;
        bool receiverBound;
        std::string address;
        int exitStatus;
        std::string out, err;
    } cases[] = {
        {"local receiver", true, "127.0.0.1", 0, "local connection open\n", ""},
        {"fallback to loopback", false, "127.0.0.1", 0, "broadcasting to network\n",
         "ERROR: Unable to create local mailslot 2\n"},
        {"neither opens", false, "not-an-address", 1, "",
         "ERROR: Unable to create local mailslot 2\nERROR: Unable to create broadcast mailslot 22\n"},
        {"local receiver, bad fallback never tried", true, "not-an-address", 0,
         "local connection open\n", ""},
    };
    // Each case binds its own receiver, which goes away at the end of the iteration, so the next
    // case starts with no socket file.
    for (const auto& c : cases) {
        std::unique_ptr<localReceiver> receiver;
        if (c.receiverBound)
            receiver = std::make_unique<localReceiver>(socketPath);
        // openMessageChannel runs in a child because in the "neither opens" case it ends the
        // process with status 1, which would end the test run itself.
        const childResult r = runInChild([&] {
            openMessageChannel(optionsFor(socketPath, loopback.port(), c.address));
        });
        EXPECT_EQ(r.exitStatus, c.exitStatus) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// Streams are merged so the order is visible: the local failure text must come before the notice
// that broadcasting has begun.
TEST_F(channelTest, fallbackReportsLocalFailureFirstThenSendsOverLoopback) {
    udpReceiver loopback;
    const childResult r = runInChild(
        [&] {
            openMessageChannel(optionsFor(socketPath, loopback.port()));
            sendGazeMessage(frame320x240(), 200, 60, emotionCode::happy, 0.4f, 0);
            sendGazeMessage(frame320x240(), 160, 120, emotionCode::none, 0.0f, 0);
        },
        true);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "ERROR: Unable to create local mailslot 2\nbroadcasting to network\n");
    // Both messages reach the loopback receiver in order, numbered from 1 in the new process.
    EXPECT_EQ(loopback.receive(), std::string("1 0.0978738 -0.0870572 0 0.4 0") + '\0');
    EXPECT_EQ(loopback.receive(), std::string("2 0 0 9 0 0") + '\0');
}

TEST_F(channelTest, defaultDirectoryUnderTmpMustBePrivate) {
    struct {
        const char* name;
        mode_t mode;
        bool expectLocal;
    } cases[] = {
        {"private", 0700, true},
        {"group-writable", 0770, false},
        {"world-writable", 0777, false},
    };
    udpReceiver loopback;
    for (const auto& c : cases) {
        // The same folder serves every case: mkdir fails silently after the first iteration and
        // only the chmod that follows sets the mode under test.
        const std::string sub = dir.path() + "/private";
        ::mkdir(sub.c_str(), 0700);
        // The receiver is bound before the mode changes, so a refusal in the looser cases comes
        // from the folder check, not from a missing socket.
        localReceiver receiver(sub + "/kelvat");
        ::chmod(sub.c_str(), c.mode);
        channelOptions options = optionsFor(sub + "/kelvat", loopback.port());
        // Only with privateDirectory set is the folder's mode checked; a group- or world-writable
        // folder then makes the channel skip the local socket and fall back to loopback.
        options.privateDirectory = true;
        const childResult r = runInChild([&] { openMessageChannel(options); });
        EXPECT_EQ(r.exitStatus, 0) << c.name;
        if (c.expectLocal) {
            EXPECT_EQ(r.out, "local connection open\n") << c.name;
        } else {
            EXPECT_EQ(r.out, "broadcasting to network\n") << c.name;
            // The refusal is explained first (its wording has a test of its own).
            EXPECT_EQ(r.err.rfind("ERROR: " + sub + " is refused", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("\nERROR: Unable to create local mailslot 13\n"), std::string::npos) << c.name;
        }
    }
    // Not a directory at all (a symbolic link to one is refused too).
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    // checkPrivateDirectory(path, create): a symbolic link is refused with EACCES even when it
    // points at a private directory, and a missing one gives ENOENT unless create is set.
    EXPECT_EQ(checkPrivateDirectory(link, false), EACCES);
    EXPECT_EQ(checkPrivateDirectory(dir.path() + "/missing", false), ENOENT);
    // With create set the missing directory is made, returns 0 and gets mode 0700 as checked
    // below.
    EXPECT_EQ(checkPrivateDirectory(dir.path() + "/made", true), 0);
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() + "/made").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A send that fails with the errno the test sets, as a network fault would.
int injectedSendError = 0;
// Has the signature of sendto so it can replace the transport's send; it always fails with the
// errno held in injectedSendError.
ssize_t failingSend(int, const void*, std::size_t, int, const sockaddr*, socklen_t) {
    errno = injectedSendError;
    return -1;
}

// Passing network faults lose the datagram with the receiver's warning; the
// rest stays fatal with the channel's error and status 1.
TEST_F(channelTest, udpNetworkFaultsLoseDatagramsOthersEndTheRun) {
    udpReceiver loopback;
    struct {
        int error;
        bool transient;
    } cases[] = {
        {ENETUNREACH, true}, {EHOSTUNREACH, true}, {ENETDOWN, true},    {EHOSTDOWN, true},
        {ENOBUFS, true},     {EAGAIN, true},       {EADDRNOTAVAIL, true}, {ECONNREFUSED, true},
        {EPERM, false},      {EBADF, false},       {EMSGSIZE, false},
    };
    // Each case runs in a child, so the fatal errors that end the process with status 1 leave the
    // rest of the table to run.
    for (const auto& c : cases) {
        const childResult r = runInChild([&] {
            int error = 0;
            auto transport = udpBroadcastTransport::open("127.0.0.1", loopback.port(), error);
            // Status 3 marks a failed setup, distinct from the 0 and 1 the cases expect.
            if (!transport)
                std::_Exit(3);
            transport->setSendFunction(&failingSend);
            // Written in the child after fork, so each case's value lives only in that child's
            // copy of the global.
            injectedSendError = c.error;
            messageStream.setTransport(std::move(transport));
            sendGazeMessage(frame320x240(), 160, 120, emotionCode::none, 0.0f, 0);
            std::cout << "lost " << messageStream.droppedCount() << std::endl;
        });
        if (c.transient) {
            EXPECT_EQ(r.exitStatus, 0) << std::strerror(c.error) << ": " << r.err;
            EXPECT_EQ(r.out, "lost 1\n") << std::strerror(c.error);
            // A transient error costs one message and one warning naming the system's error text;
            // the process goes on to print the dropped count.
            EXPECT_EQ(r.err, std::string("WARNING: receiver not taking messages (") + std::strerror(c.error) +
                                 "); 1 message dropped\n");
        } else {
            EXPECT_EQ(r.exitStatus, 1) << std::strerror(c.error);
            // A fatal send error ends the run with status 1 and an error that carries the errno
            // number itself.
            EXPECT_EQ(r.err, "ERROR: Unable to write to mailslot " + std::to_string(c.error) + "\n");
        }
    }
}

// The folder under /run/user is used only when it is ours and closed to others.
TEST_F(channelTest, runtimeFolderBeforeTmpOnlyWhenPrivate) {
    const std::string runtime = dir.path() + "/run-user";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // chmod after mkdir sets the mode exactly, since mkdir's mode is reduced by the umask.
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    // A folder owned by the caller with mode 0700 is used as it stands; 0750 or a missing folder
    // sends the choice to privateSocketDirectory.
    EXPECT_EQ(fallbackSocketDirectory(runtime), runtime);
    ASSERT_EQ(::chmod(runtime.c_str(), 0750), 0);
    EXPECT_EQ(fallbackSocketDirectory(runtime), privateSocketDirectory());
    EXPECT_EQ(fallbackSocketDirectory(dir.path() + "/missing"), privateSocketDirectory());
    // Only root can give the folder to uid 65534; then a 0700 folder owned by someone else is
    // refused as well.
    if (::getuid() == 0) {
        ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
        EXPECT_EQ(fallbackSocketDirectory(runtime), privateSocketDirectory()) << "owned by nobody";
    }
}

// A refused folder is explained: its owner, its mode and what to do.
TEST_F(channelTest, refusedFolderSaysWhoOwnsItAndWhatToDo) {
    udpReceiver loopback;
    const std::string sub = dir.path() + "/vorn-folder";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
    std::string owner = "uid " + std::to_string(::getuid());
    // Root owns what it creates, so the folder is given to uid 65534 and set to 0755; the refusal
    // then names that owner and mode instead of the caller and 0777.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(sub.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
        owner = "uid 65534";
    }
    channelOptions options = optionsFor(sub + "/kelvat", loopback.port());
    options.privateDirectory = true;
    const childResult r = runInChild([&] { openMessageChannel(options); });
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "broadcasting to network\n");
    const std::string mode = ::getuid() == 0 ? "0755" : "0777";
    EXPECT_EQ(r.err.rfind("ERROR: " + sub + " is refused as the private socket folder: a folder owned by " +
                              owner, 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("with mode " + mode), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("remove it"), std::string::npos) << r.err;
    // After the explanation the local failure line still follows, with the channel falling back to
    // loopback and exiting 0.
    EXPECT_NE(r.err.find("\nERROR: Unable to create local mailslot 13\n"), std::string::npos) << r.err;
}

TEST(channelOptions, defaultsEnvironmentAndProgramOptions) {
    ::unsetenv("VORN_SOCKET");
    ::unsetenv("VORN_BROADCAST_ADDRESS");
    ::unsetenv("VORN_BROADCAST_PORT");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    // With XDG_RUNTIME_DIR set to an absolute path the socket goes there and the folder check
    // stays off, since that folder is not one this program creates.
    channelOptions options = defaultChannelOptions();
    EXPECT_EQ(options.socketPath, "/run/user/4242/kelvat");
    EXPECT_FALSE(options.privateDirectory);
    EXPECT_EQ(options.broadcastAddress, "255.255.255.255");
    EXPECT_EQ(options.broadcastPort, 47474);

    // An empty or relative XDG_RUNTIME_DIR is ignored, and the socket path then needs the private
    // folder check.
    for (const char* unusable : {"", "relative/dir"}) {
        ::setenv("XDG_RUNTIME_DIR", unusable, 1);
        options = defaultChannelOptions();
        // /tmp/vorn-<uid> unless this machine has a private /run/user/<uid>.
        EXPECT_EQ(options.socketPath, fallbackSocketDirectory() + "/kelvat");
        EXPECT_TRUE(options.privateDirectory);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(defaultChannelOptions().socketPath, fallbackSocketDirectory() + "/kelvat");

    ::setenv("VORN_SOCKET", "/tmp/elsewhere/k", 1);
    ::setenv("VORN_BROADCAST_ADDRESS", "127.0.0.1", 1);
    ::setenv("VORN_BROADCAST_PORT", "5000", 1);
    std::string error;
    options = defaultChannelOptions();
    // Settings from the environment replace the defaults; an explicit VORN_SOCKET turns the folder
    // check off.
    ASSERT_TRUE(applyChannelEnvironment(options, error)) << error;
    EXPECT_EQ(options.socketPath, "/tmp/elsewhere/k");
    EXPECT_FALSE(options.privateDirectory);
    EXPECT_EQ(options.broadcastAddress, "127.0.0.1");
    EXPECT_EQ(options.broadcastPort, 5000);

    ::setenv("VORN_BROADCAST_PORT", "70000", 1);
    // 70000 is above the largest UDP port, 65535, so it is refused and the error names the
    // variable.
    EXPECT_FALSE(applyChannelEnvironment(options, error));
    EXPECT_NE(error.find("VORN_BROADCAST_PORT"), std::string::npos) << error;
    // channelOptionsFromEnvironment prints the error and exits with status 1 instead of returning
    // a flag.
    EXPECT_EXIT(channelOptionsFromEnvironment(), ::testing::ExitedWithCode(1),
                "^ERROR: VORN_BROADCAST_PORT: broadcast port");
    ::unsetenv("VORN_SOCKET");
    ::unsetenv("VORN_BROADCAST_ADDRESS");
    ::unsetenv("VORN_BROADCAST_PORT");

    struct {
        const char* name;
        const char* value;
        bool ok;
    } table[] = {
        {"broadcast-port", "1", true},          {"broadcast-port", "65535", true},
        {"broadcast-port", "0", false},         {"broadcast-port", "65536", false},
        {"broadcast-port", "12x", false},       {"broadcast-port", "", false},
        {"broadcast-port", "-5", false},        {"broadcast-address", "127.0.0.1", true},
        {"broadcast-address", "127.0.0.255", true}, {"broadcast-address", "localhost", false},
        {"broadcast-address", "1.2.3", false},  {"broadcast-address", "::1", false},
        {"socket", "/tmp/x", true},             {"socket", "", false},
        {"color", "red", false},
    };
    // Each row starts from fresh defaults so a rejected value cannot leave an earlier row's
    // setting behind.
    for (const auto& row : table) {
        channelOptions o = defaultChannelOptions();
        EXPECT_EQ(setChannelOption(o, row.name, row.value, error), row.ok) << row.name << "=" << row.value;
    }
    channelOptions o;
    // 108 bytes leaves no room for the terminating zero in a 108-byte socket address, so this path
    // is refused.
    EXPECT_FALSE(setChannelOption(o, "socket", std::string(108, 'a'), error));
}

TEST(udpTransport, refusesBadTargetsAndSendsToLoopback) {
    int error = 0;
    // 300 is not a valid byte of an IPv4 address, and port 0 is refused too; both report EINVAL.
    EXPECT_FALSE(udpBroadcastTransport::open("300.1.1.1", 5000, error));
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(udpBroadcastTransport::open("127.0.0.1", 0, error));
    EXPECT_EQ(error, EINVAL);

    udpReceiver receiver;
    auto transport = udpBroadcastTransport::open("127.0.0.1", receiver.port(), error);
    ASSERT_TRUE(transport) << error;
    const std::string datagram = std::string("7 0 0 9 0 0") + '\0';
    const sendResult result = transport->send(datagram.data(), datagram.size());
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.dropped);
    // bytesWritten counts the trailing zero byte, so the whole 12-byte datagram is reported sent.
    EXPECT_EQ(result.bytesWritten, datagram.size());
    EXPECT_EQ(receiver.receive(), datagram);
}

TEST(udpTransport, noListenerOnTheTargetIsNotAFailure) {
    int port = 0;
    {
        // The receiver is destroyed at the end of this block, leaving a port that was free a
        // moment ago and is now very likely closed.
        udpReceiver closedAgain; // a port that was free a moment ago
        port = closedAgain.port();
    }
    int error = 0;
    auto transport = udpBroadcastTransport::open("127.0.0.1", static_cast<std::uint16_t>(port), error);
    ASSERT_TRUE(transport);
    // Three sends instead of one, so a refusal reported only by a later send would also make the
    // test fail.
    for (int i = 0; i < 3; ++i) {
        const sendResult result = transport->send("1 0 0 9 0 0", 12);
        EXPECT_TRUE(result.ok) << "send " << i << " errno " << result.errorNumber;
    }
}

} // namespace
