// The control socket on its own: lines in, answers out, owner-only, and
// hostile clients contained without ever blocking the caller.

#include <gtest/gtest.h>

#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "messaging/controlServer.h"
#include "messaging/uniqueFd.h"
#include "tests/support/childProcess.h"
#include "tests/support/countedAllocations.h"
#include "tests/support/tempFolder.h"

namespace {

// Returns an empty uniqueFd when connect fails so callers can test the result directly; strncpy
// copies at most size minus one bytes, leaving the zeroed last byte as terminator.
uniqueFd connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    uniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return uniqueFd();
    return fd;
}

// Sends without blocking and gives up on the first error or full buffer; tests that send more than
// fits must service the server between calls themselves.
void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN)
            return; // closed by the server
        else
            return; // the test services the server between sends where it matters
    }
}

class controlServerTest : public ::testing::Test {
protected:
    // Every fixture test starts with the server listening at vorn-control inside a fresh temporary
    // folder.
    void SetUp() override {
        path = folder.file("vorn-control");
        std::string why;
        ASSERT_TRUE(server.open(path, why)) << why;
    }
    // Services the server until `client` has a whole answer line (or EOF).
    std::string answer(int client, int rounds = 200) {
        // The result may hold more than one line, or a partial line when the rounds run out; each
        // round services the server once, reads without waiting and sleeps 1 ms.
        std::string got;
        for (int i = 0; i < rounds; ++i) {
            server.service(handler);
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
            if (n == 0 || got.find('\n') != std::string::npos)
                break;
            ::poll(nullptr, 0, 1);
        }
        return got;
    }
    bool closedByServer(int client) {
        // Counts the connection closed on end of file or a reset within 200 serviced rounds of 1
        // ms.
        for (int i = 0; i < 200; ++i) {
            server.service(handler);
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            ::poll(nullptr, 0, 1);
        }
        return false;
    }

    testSupport::tempFolder folder{"vorn-control"};
    std::string path;
    controlServer server;
    // Answers each line with "ok " and the line, so every answer shows exactly which text the
    // server handed over.
    controlServer::lineHandler handler = [](const std::string& line) { return "ok " + line; };
};

TEST_F(controlServerTest, AnswersEachLineInOrderOnOneConnection) {
    uniqueFd client = connectTo(path);
    ASSERT_TRUE(client);
    // The carriage return before the newline is stripped: the answer is "ok status", not "ok
    // status\r".
    sendAll(client.get(), "status\r\nvision off\n");
    std::string got = answer(client.get());
    // The two answers may arrive in separate reads, so a second call collects the rest.
    if (got.find("vision") == std::string::npos)
        got += answer(client.get());
    EXPECT_EQ(got, "ok status\nok vision off\n");
}

TEST_F(controlServerTest, AClientThatHangsUpAfterSendingStillGetsEveryAnswer) {
    uniqueFd client = connectTo(path);
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "line " + std::to_string(i) + "\n";
    sendAll(client.get(), lines);
    ::shutdown(client.get(), SHUT_WR);
    std::string got;
    for (int i = 0; i < 500; ++i) {
        server.service(handler);
        char buffer[4096];
        const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        if (n == 0)
            break;
    }
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "ok line " + std::to_string(i) + "\n";
    EXPECT_EQ(got, expected);
    // After end of file and the last answer the client is removed from the server's count.
    EXPECT_EQ(server.clientCount(), 0u);
}

TEST_F(controlServerTest, TheSocketIsOwnerOnlyWhateverTheUmask) {
    server.close();
    // A zero umask would leave a new socket open to everyone; the mode below must still be 0600.
    const mode_t previous = ::umask(0);
    std::string why;
    const bool opened = server.open(path, why);
    ::umask(previous);
    ASSERT_TRUE(opened) << why;
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing of the staging folder is left beside it.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"vorn-control"});
}

TEST_F(controlServerTest, EveryPathAnAddressCanHoldIsOpened) {
    // The longest path a socket address holds (107 bytes), and others near
    // it: longer than the staging folder's path has room for beside them.
    server.close();
    // 107 is the sun_path size minus its terminating zero.
    const std::size_t longest = sizeof(sockaddr_un{}.sun_path) - 1;
    for (const std::string name : {"c", "vorn-control"}) {
        std::string deep = folder.path() + "/";
        // The directory is sized so its path, a slash and the name total exactly 107 characters;
        // with a 20-character folder path and name "c", deep grows from 21 to 105 characters and
        // the full path to 107.
        deep += std::string(longest - deep.size() - 1 - name.size(), 'd');
        ASSERT_TRUE(std::filesystem::create_directory(deep));
        for (const std::string& named : {deep + "/" + name, folder.file(name)}) {
            SCOPED_TRACE(named);
            // This local server shadows the fixture's; it is destroyed at the end of each pass,
            // after which the deep directory is expected to be empty.
            controlServer server;
            std::string why;
            ASSERT_TRUE(server.open(named, why)) << why;
            struct stat info {};
            ASSERT_EQ(::lstat(named.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            uniqueFd client = connectTo(named);
            ASSERT_TRUE(client);
            sendAll(client.get(), "status\n");
            std::string got;
            for (int i = 0; i < 200 && got.find('\n') == std::string::npos; ++i) {
                server.service(handler);
                char buffer[64];
                const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    got.append(buffer, static_cast<std::size_t>(n));
                ::poll(nullptr, 0, 1);
            }
            EXPECT_EQ(got, "ok status\n");
        }
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(deep))
            entries.push_back(entry.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{}) << "nothing of the staging is left";
        std::filesystem::remove(deep);
    }
    // One byte more is refused as too long, before anything is made.
    const std::string tooLong = folder.path() + "/" + std::string(longest - folder.path().size(), 'x');
    std::string why;
    EXPECT_FALSE(server.open(tooLong, why));
    EXPECT_NE(why.find("control socket path must have 1 to 107 characters"), std::string::npos) << why;
}

TEST_F(controlServerTest, AnotherUserCannotConnect) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user 'nobody'";
    // The folder is open to everyone here, so only the socket's own mode
    // keeps the other user out.
    ::chmod(folder.path().c_str(), 0755);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const std::string target = path;
    const testSupport::childResult result = testSupport::runInChild([uid, gid, target] {
        // Groups and gid are dropped before the uid, because once the uid is no longer root the
        // other two calls would fail.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, target.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Exit 1 means the other user got in, 2 some error other than EACCES, 3 a failure to
        // switch user; only 0 passes.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            ::_exit(1);
        ::_exit(errno == EACCES ? 0 : 2);
    });
    EXPECT_TRUE(result.exitedWith(0)) << "exit " << result.exitCode;
}

TEST_F(controlServerTest, ADeadProgramsSocketIsReplacedAndALiveOneRefused) {
    controlServer second;
    std::string why;
    // The fixture's server is still listening on path, so a second server must refuse it and leave
    // it alone.
    EXPECT_FALSE(second.open(path, why));
    EXPECT_EQ(why, "another program is listening on " + path);

    // A socket file whose program is gone.
    const std::string stale = folder.file("stale");
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        // The stream socket is closed when the block ends, leaving a socket file that no program
        // listens on, which open may replace.
        uniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    EXPECT_TRUE(second.open(stale, why)) << why;

    // A message receiver's live datagram socket is not taken for a dead one.
    const std::string receiver = folder.file("receiver");
    sockaddr_un receiverAddress{};
    receiverAddress.sun_family = AF_UNIX;
    std::strncpy(receiverAddress.sun_path, receiver.c_str(), sizeof receiverAddress.sun_path - 1);
    uniqueFd receiving(::socket(AF_UNIX, SOCK_DGRAM, 0));
    ASSERT_EQ(::bind(receiving.get(), reinterpret_cast<const sockaddr*>(&receiverAddress), sizeof receiverAddress), 0);
    controlServer fourth;
    // A datagram socket at the path is not taken over even though a stream connect to it fails;
    // its file must remain.
    EXPECT_FALSE(fourth.open(receiver, why));
    EXPECT_EQ(why, receiver + " is another kind of socket (a message receiver's?), not replacing it");
    struct stat kept {};
    EXPECT_EQ(::stat(receiver.c_str(), &kept), 0);
    EXPECT_TRUE(S_ISSOCK(kept.st_mode));

    const std::string plainFile = folder.file("plain");
    { std::FILE* f = std::fopen(plainFile.c_str(), "w"); std::fclose(f); }
    controlServer third;
    EXPECT_FALSE(third.open(plainFile, why));
    EXPECT_EQ(why, plainFile + " exists and is not a socket");
}

TEST_F(controlServerTest, ClosingRemovesTheSocketFile) {
    // Closing takes the socket file away, so a later open at the same path finds nothing to
    // refuse.
    server.close();
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The runner services the socket between every two frames: connected
// clients with nothing to say must not cost an allocation each time.
TEST_F(controlServerTest, ServicingIdleClientsAllocatesNothing) {
    uniqueFd first = connectTo(path);
    uniqueFd second = connectTo(path);
    ASSERT_TRUE(first && second);
    sendAll(first.get(), "status\n");
    // One answered line first, so each connection has already done its first allocations before
    // counting starts.
    EXPECT_EQ(answer(first.get()), "ok status\n");
    ASSERT_EQ(server.clientCount(), 2u);
    testSupport::allocationCount.start();
    for (int i = 0; i < 100; ++i)
        server.service(handler);
    EXPECT_EQ(testSupport::allocationCount.stop(), 0u);
    EXPECT_EQ(server.clientCount(), 2u);
}

// What a client sends before it shuts down its side: a last line without its
// newline was dropped unanswered; lines at the limit are taken, one byte
// more is refused, with or without the newline.
TEST_F(controlServerTest, TheLastLineBeforeTheClientEndsIsAnsweredWithinTheLimit) {
    // longestLine from default limits is the largest line accepted; one byte more is refused.
    const std::string atLimit(controlServerLimits{}.longestLine, 'a');
    const struct {
        const char* name;
        std::string sent;
        std::string expected;
    } cases[] = {
        {"no newline", "status", "ok status\n"},
        {"two lines, the last without", "status\nvision off", "ok status\nok vision off\n"},
        {"carriage return only", "status\r", "ok status\n"},
        {"the limit with newline", atLimit + "\n", "ok " + atLimit + "\n"},
        {"the limit without", atLimit, "ok " + atLimit + "\n"},
        {"one over with newline", atLimit + "b\n", "error: line too long\n"},
        {"one over without", atLimit + "b", "error: line too long\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uniqueFd client = connectTo(path);
        ASSERT_TRUE(client);
        sendAll(client.get(), c.sent);
        ::shutdown(client.get(), SHUT_WR);
        std::string got;
        for (int i = 0; i < 500; ++i) {
            server.service(handler);
            char buffer[8192];
            const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
            if (n == 0)
                break;
            ::poll(nullptr, 0, 1);
        }
        EXPECT_EQ(got, c.expected);
        // Each case's connection is closed by the server after its last answer, so none carries
        // over to the next case.
        EXPECT_EQ(server.clientCount(), 0u);
    }
}

TEST_F(controlServerTest, AOneMegabyteLineIsRefusedAndTheConnectionClosed) {
    uniqueFd client = connectTo(path);
    ASSERT_TRUE(client);
    const std::string huge(1 << 20, 'a');
    std::size_t sent = 0;
    std::string got;
    // Feed it while the server reads; it stops reading after the limit.
    for (int i = 0; i < 400 && sent < huge.size(); ++i) {
        const ssize_t n = ::send(client.get(), huge.data() + sent, huge.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN)
            break;
        server.service(handler);
    }
    got = answer(client.get());
    EXPECT_EQ(got, "error: line too long\n");
    // Besides the refusal, the connection must also be closed so the rest of the line is never
    // read.
    EXPECT_TRUE(closedByServer(client.get()));
    // The server still serves others.
    uniqueFd other = connectTo(path);
    sendAll(other.get(), "status\n");
    EXPECT_EQ(answer(other.get()), "ok status\n");
}

TEST_F(controlServerTest, BinaryBytesAreRefusedAndTheConnectionGoesOn) {
    uniqueFd client = connectTo(path);
    std::string binary = "vision ";
    binary += '\0';
    // Holds NUL, 0x01, 0xff and 0x7f bytes; the line is refused but the connection stays open for
    // the next one.
    binary += "\x01\xff\x7f on\n";
    sendAll(client.get(), binary);
    EXPECT_EQ(answer(client.get()), "error: binary bytes refused\n");
    sendAll(client.get(), "status\n");
    EXPECT_EQ(answer(client.get()), "ok status\n");
}

TEST_F(controlServerTest, FiftyClientsAtOnceAreAllAnswered) {
    std::vector<uniqueFd> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(connectTo(path));
        ASSERT_TRUE(clients.back()) << i;
    }
    for (int i = 0; i < 50; ++i)
        sendAll(clients[i].get(), "client " + std::to_string(i) + "\n");
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(answer(clients[i].get()), "ok client " + std::to_string(i) + "\n");
    EXPECT_EQ(server.clientCount(), 50u);
    // Clearing the vector closes all fifty descriptors; a few service rounds let the server notice
    // every end of file.
    clients.clear();
    for (int i = 0; i < 5; ++i)
        server.service(handler);
    EXPECT_EQ(server.clientCount(), 0u);
}

TEST_F(controlServerTest, ClientsBeyondTheLimitAreTurnedAway) {
    controlServerLimits limits;
    limits.maxClients = 2;
    controlServer small(limits);
    std::string why;
    const std::string smallPath = folder.file("small");
    ASSERT_TRUE(small.open(smallPath, why)) << why;
    // All three connect before the server runs at all; one service round accepts two and turns the
    // third away.
    uniqueFd a = connectTo(smallPath), b = connectTo(smallPath), c = connectTo(smallPath);
    small.service(handler);
    EXPECT_EQ(small.clientCount(), 2u);
    char buffer[64];
    // A blocking read is enough because the refusal was written during the service call above.
    const ssize_t n = ::recv(c.get(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "error: too many clients\n");
}

TEST_F(controlServerTest, AClientThatNeverReadsIsDroppedWithoutBlockingTheServer) {
    uniqueFd lazy = connectTo(path);
    // A small receive buffer makes the lazy client's side fill quickly, so the server's output
    // queue for it grows until the server drops it.
    int small = 4096;
    ::setsockopt(lazy.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Each line is answered with 2000 bytes, so four lines per round add 8000 bytes that are never
    // read.
    controlServer::lineHandler wordy = [](const std::string&) { return std::string(2000, 'x'); };
    uniqueFd reader = connectTo(path);
    bool dropped = false;
    for (int i = 0; i < 2000 && !dropped; ++i) {
        sendAll(lazy.get(), "status\nstatus\nstatus\nstatus\n");
        server.service(wordy); // returns every time: never waits for the client
        // A count of 1 means only the reader is left, since the reader stays connected throughout.
        dropped = server.clientCount() == 1;
    }
    EXPECT_TRUE(dropped);
    // The well-behaved client is still served.
    sendAll(reader.get(), "status\n");
    std::string got;
    for (int i = 0; i < 100 && got.find('\n') == std::string::npos; ++i) {
        server.service(handler);
        char buffer[256];
        const ssize_t n = ::recv(reader.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "ok status\n");
}

TEST(controlSocketPath, SitsBesideTheReceiversSocketUnlessNamed) {
    ::unsetenv("VORN_CONTROL");
    ::setenv("VORN_SOCKET", "/srv/talk/kelvat", 1);
    // Without VORN_CONTROL the control socket goes into the directory of VORN_SOCKET, named
    // vorn-control.
    EXPECT_EQ(defaultControlSocketPath(), "/srv/talk/vorn-control");
    ::setenv("VORN_CONTROL", "/elsewhere/ctl", 1);
    EXPECT_EQ(defaultControlSocketPath(), "/elsewhere/ctl");
    ::unsetenv("VORN_CONTROL");
    ::unsetenv("VORN_SOCKET");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(defaultControlSocketPath(), "/run/user/1000/vorn-control");
    ::unsetenv("XDG_RUNTIME_DIR");
    // With none of these variables set the path is the per-user folder under /tmp, named by the
    // numeric uid.
    EXPECT_EQ(defaultControlSocketPath(), "/tmp/vorn-" + std::to_string(::getuid()) + "/vorn-control");
}

} // namespace
