// The receiving library in-process: what a tool gets for each datagram, the
// wake-up descriptor, the non-blocking reads for a tool's own event loop, a
// live receiver never taken over, the socket file it leaves behind (none),
// and the UDP address form.

#include "tools/messageReceiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/childProcess.h"
#include "tests/support/tempFolder.h"

namespace {

// A new unconnected socket for each datagram, closed when uniqueFd goes out of scope on return.
void sendTo(const std::string& path, const std::string& datagram) {
    uniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::sendto(fd.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                       sizeof address),
              static_cast<ssize_t>(datagram.size()));
}

// Copies the fields a test checks from each receivedDatagram; irregularity is empty when there is
// none.
struct seen {
    std::string source;
    bool ok;
    std::string problem;
    std::string irregularity;
};

TEST(MessageReceiver, ChecksEachDatagramFollowsTheSequenceAndWakesOnTheWakeFd) {
    testSupport::tempFolder dir{"vorn-receiver-test"};
    receiverOptions options;
    options.socketPath = dir.path() + "/kelvat";
    std::string error;
    {
        auto receiver = messageReceiver::open(options, error);
        ASSERT_TRUE(receiver) << error;
        // Sequence 1 arrives well-formed, 3 arrives without a zero byte, and 4 arrives
        // well-formed. 3 does not count, so 2 and 3 are reported missing.
        sendTo(options.socketPath, std::string("1 0 0 9 0 0") + '\0');
        sendTo(options.socketPath, "3 0 0 9 0 0"); // no zero byte
        sendTo(options.socketPath, std::string("4 0 0 9 0 0") + '\0'); // 2 and 3 missing
        std::vector<seen> all;
        // Returning true asks the receiver to keep going.
        const auto record = [&](const receivedDatagram& d) {
            all.push_back({d.sourceName, d.check.ok, d.check.problem, d.sequenceIrregularity.value_or("")});
            return true;
        };
        // With -1 there is no wake descriptor. One call may hand on fewer than all three
        // datagrams, so the loop calls again until three are seen.
        while (all.size() < 3)
            ASSERT_EQ(receiver->receive(-1, record, error), messageReceiver::wakeReason::datagrams) << error;
        ASSERT_EQ(all.size(), 3u);
        EXPECT_TRUE(all[0].ok);
        EXPECT_EQ(all[0].source, "local");
        EXPECT_FALSE(all[1].ok);
        EXPECT_EQ(all[1].problem, "no terminating zero byte");
        EXPECT_EQ(all[1].irregularity, "") << "a malformed datagram does not move the sequence";
        EXPECT_NE(all[2].irregularity.find("expected 2, got 4"), std::string::npos) << all[2].irregularity;
        EXPECT_EQ(receiver->received(), 3u);
        EXPECT_EQ(receiver->malformed(), 1u);
        EXPECT_EQ(receiver->missing(), 2u);

        // A byte already waiting on the pipe, with nothing on the socket, makes receive return
        // wakeFd at once.
        int wake[2];
        ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
        ASSERT_EQ(::write(wake[1], "x", 1), 1);
        EXPECT_EQ(receiver->receive(wake[0], record, error), messageReceiver::wakeReason::wakeFd);
        ::close(wake[0]);
        ::close(wake[1]);

        sendTo(options.socketPath, std::string("5 0 0 9 0 0") + '\0');
        // A callback that returns false makes receive return stopped.
        EXPECT_EQ(receiver->receive(-1, [](const receivedDatagram&) { return false; }, error),
                  messageReceiver::wakeReason::stopped);
    }
    // Destroying the receiver at the end of the block removes its socket file.
    struct stat info {};
    EXPECT_NE(::lstat(options.socketPath.c_str(), &info), 0) << "socket file removed";
}

TEST(MessageReceiver, RefusesAFileThatIsNotASocketAndAForeignFolder) {
    testSupport::tempFolder dir{"vorn-receiver-test"};
    std::string error;
    receiverOptions options;
    options.socketPath = dir.path() + "/plain";
    ::close(::open(options.socketPath.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    EXPECT_FALSE(messageReceiver::open(options, error));
    EXPECT_EQ(error, options.socketPath + " exists and is not a socket; not touching it");

    const std::string open = dir.path() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // chmod is needed because the mode given to mkdir is reduced by the umask.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    options.socketPath = open + "/kelvat";
    // With privateDirectory set, a folder that others can write to is refused before anything is
    // bound in it.
    options.privateDirectory = true;
    EXPECT_FALSE(messageReceiver::open(options, error));
    EXPECT_EQ(error.rfind(open + " is refused as the private socket folder", 0), 0u) << error;
}

// As a tool with its own event loop uses it: everything waiting is read in
// one call, which never blocks.
TEST(MessageReceiver, ReadAvailableHandsOnWhatIsWaitingAndCountsMalformedAndGaps) {
    testSupport::tempFolder dir{"vorn-receiver-test"};
    receiverOptions options;
    options.socketPath = dir.path() + "/kelvat";
    std::string error;
    struct stat info {};
    {
        auto receiver = messageReceiver::open(options, error);
        ASSERT_TRUE(receiver) << error;
        // Without UDP the receiver has exactly one descriptor, the Unix socket.
        ASSERT_EQ(receiver->descriptors().size(), 1u);
        const int fd = receiver->descriptors()[0];
        const auto z = [](const char* text) { return std::string(text) + '\0'; };
        // Sequences 1 and 2 are well-formed, 3 lacks its zero byte and 6 is well-formed. The jump
        // from 2 to 6 is one irregularity with 3 missing.
        sendTo(options.socketPath, z("1 0.1 -0.2 0 0.4 0"));
        sendTo(options.socketPath, z("2 0.1 -0.2 3 1.6 0"));
        sendTo(options.socketPath, "3 0.1 -0.2 3 1.6 0"); // no zero byte
        sendTo(options.socketPath, z("6 -1.00394 0.335883 9 0 2"));
        std::vector<gazeMessage> got;
        std::vector<std::string> irregularities;
        const auto record = [&](const receivedDatagram& d) {
            if (d.check.ok)
                got.push_back(d.check.message);
            if (d.sequenceIrregularity)
                irregularities.push_back(*d.sequenceIrregularity);
            return true;
        };
        ASSERT_TRUE(receiver->readAvailable(fd, record, error)) << error;
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[1].emotionCode, 3);
        EXPECT_FLOAT_EQ(got[1].emotionIntensity, 1.6f);
        EXPECT_FLOAT_EQ(got[2].horizontalAngle, -1.00394f);
        EXPECT_EQ(got[2].calibrationStep, 2);
        EXPECT_EQ(receiver->received(), 4u);
        EXPECT_EQ(receiver->malformed(), 1u);
        EXPECT_EQ(receiver->irregularities(), 1u);
        EXPECT_EQ(irregularities.size(), 1u);
        EXPECT_EQ(receiver->missing(), 3u); // 3 to 5 (3 arrived malformed, which does not count)

        // With nothing waiting, readAvailable returns true without blocking and counts nothing.
        EXPECT_TRUE(receiver->readAvailable(fd, record, error)) << "nothing waiting: returns at once";
        EXPECT_EQ(receiver->received(), 4u);
        sendTo(options.socketPath, z("7 0 0 9 0 0"));
        sendTo(options.socketPath, z("8 0 0 9 0 0"));
        // A callback asking to stop gives false with an empty error. Datagram 8 stays queued, so
        // received rises only to 5.
        EXPECT_FALSE(receiver->readAvailable(fd, [](const receivedDatagram&) { return false; }, error));
        EXPECT_EQ(error, "") << "asked to stop, not failed";
        EXPECT_EQ(receiver->received(), 5u) << "the second datagram waits for the next read";

        // A second receiver on the same path is refused; the first keeps it.
        std::string refusal;
        // While the first receiver lives, opening the same path fails and leaves its socket file
        // in place.
        EXPECT_FALSE(messageReceiver::open(options, refusal));
        EXPECT_EQ(refusal, "another receiver is bound to " + options.socketPath);
        EXPECT_EQ(::lstat(options.socketPath.c_str(), &info), 0);
    }
    EXPECT_NE(::lstat(options.socketPath.c_str(), &info), 0) << "the socket file was left behind";
}

// A malformed datagram between 317 and 318 is counted as malformed only,
// whatever its first field says.
TEST(MessageReceiver, MalformedDatagramsDoNotMoveTheSequence) {
    // Each bad first field would otherwise suggest a jump far ahead, a restart, a step back or a
    // gap; each case uses a fresh receiver.
    const std::string malformed[] = {
        std::string("4000000000 x") + '\0',      // far ahead: billions "missing" at 318
        std::string("1 0 0 9 0 0 7") + '\0',     // would look like a restart
        std::string("316 0 0 9 0 0"),            // no zero byte, a step back
        std::string("5000 0 0 4 0 0") + '\0',    // unknown emotion code, a gap
    };
    for (const std::string& bad : malformed) {
        testSupport::tempFolder dir{"vorn-receiver-test"};
        receiverOptions options;
        options.socketPath = dir.path() + "/kelvat";
        std::string error;
        auto receiver = messageReceiver::open(options, error);
        ASSERT_TRUE(receiver) << error;
        sendTo(options.socketPath, std::string("317 0 0 9 0 0") + '\0');
        sendTo(options.socketPath, bad);
        sendTo(options.socketPath, std::string("318 0 0 9 0 0") + '\0');
        std::vector<std::string> irregularities;
        ASSERT_TRUE(receiver->readAvailable(receiver->descriptors()[0], [&](const receivedDatagram& d) {
            if (d.sequenceIrregularity)
                irregularities.push_back(*d.sequenceIrregularity);
            return true;
        }, error)) << error;
        // printableBytes shows the datagram readably in failure messages.
        const std::string shown = printableBytes(bad);
        EXPECT_EQ(receiver->received(), 3u) << shown;
        EXPECT_EQ(receiver->malformed(), 1u) << shown;
        EXPECT_EQ(receiver->missing(), 0u) << shown;
        EXPECT_EQ(receiver->irregularities(), 0u) << shown;
        // gtest evaluates the streamed message only on failure, that is, when irregularities is
        // not empty, so front() is safe to call here.
        EXPECT_TRUE(irregularities.empty()) << shown << ": " << irregularities.front();
    }
}

TEST(MessageReceiver, OnlyARefusedProbeMeansAStaleSocket) {
    // Only ECONNREFUSED and ENOENT mean that a socket file may be replaced; any other probe error
    // leaves it alone.
    const std::pair<int, bool> cases[] = {
        {ECONNREFUSED, true}, {ENOENT, true}, // nobody bound, or the file went meanwhile
        {EACCES, false}, {EPERM, false}, {EAGAIN, false}, {ENOBUFS, false}, {EINTR, false},
    };
    for (const auto& [error, stale] : cases)
        EXPECT_EQ(isStaleSocketError(error), stale) << std::strerror(error);
}

// A second user's receiver in a folder open to everyone (plain and sticky)
// must neither replace a live socket nor blame the address: as root, the
// second receiver runs as nobody in a forked child.
TEST(MessageReceiver, AnotherUsersLiveSocketIsNotReplaced) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the second receiver as another user";
    testSupport::tempFolder dir{"vorn-receiver-test"};
    // 0711 lets the unprivileged child pass through the temporary folder to the test folders
    // inside it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    // Both a plain world-writable folder and a sticky one are tried.
    for (const mode_t mode : {mode_t(0777), mode_t(01777)}) {
        const std::string folder = dir.path() + ((mode & S_ISVTX) ? "/sticky" : "/open");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        receiverOptions options;
        options.socketPath = folder + "/kelvat";
        std::string error;
        const auto first = messageReceiver::open(options, error);
        ASSERT_TRUE(first) << error;
        struct stat before {}, after {};
        ASSERT_EQ(::lstat(options.socketPath.c_str(), &before), 0);

        // The child drops to uid and gid 65534 and exits with 3 if it cannot. It reports its
        // refusal on stderr and exits with 1 if open failed.
        const testSupport::childResult other = testSupport::runInChild([&options] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                std::_Exit(3);
            std::string refusal;
            const bool opened = messageReceiver::open(options, refusal) != nullptr;
            std::fputs(refusal.c_str(), stderr);
            std::_Exit(opened ? 0 : 1);
        });
        EXPECT_TRUE(other.exitedWith(1)) << other.exitCode << " " << other.err;
        // The probe as another user fails with EACCES, which is not a stale-socket error, so the
        // message names a possible receiver and not the address.
        EXPECT_EQ(other.err,
                  "another receiver may be bound to " + options.socketPath + ", not replacing it: Permission denied");
        ASSERT_EQ(::lstat(options.socketPath.c_str(), &after), 0) << "the live socket was removed";
        // The same inode shows that the file was not removed and bound again.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the live socket was replaced";
    }
}

TEST(MessageReceiver, UdpAddressForm) {
    // A numeric IPv4 address and a port are parsed into network byte order, and udpAddressText
    // turns the result back into the same text.
    const std::optional<sockaddr_in> address = parseUdpAddress("127.0.0.1:47474");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->sin_family, AF_INET);
    EXPECT_EQ(ntohl(address->sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(address->sin_port), 47474);
    EXPECT_EQ(udpAddressText(*address), "127.0.0.1:47474");
    // Rejected are: no port, a host name, port 0 or above 65535, a short address, trailing
    // characters, a negative port and an empty address.
    for (const char* bad : {"", "127.0.0.1", "localhost:47474", "127.0.0.1:0", "127.0.0.1:70000", "1.2.3:5",
                            "127.0.0.1:47474x", "127.0.0.1:-1", ":47474"})
        EXPECT_FALSE(parseUdpAddress(bad)) << bad;
}

} // namespace
