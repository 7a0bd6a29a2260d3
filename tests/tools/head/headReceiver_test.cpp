// vorn-head's receiving: the local socket bound in a scratch folder, checked
// datagrams handed on, malformed ones and sequence gaps counted, the socket
// file removed at the end, and a live receiver never taken over.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/tempFolder.h"
#include "tools/head/headReceiver.h"

namespace {

void sendTo(const std::string& path, const std::string& bytes) {
    uniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strcpy(to.sun_path, path.c_str());
    ASSERT_EQ(::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
}

std::string z(const char* text) { return std::string(text) + '\0'; }

TEST(headReceiver, countsMalformedAndGapsAndHandsOnTheRest) {
    testSupport::tempFolder dir("vorn-head-receiver");
    const std::string path = dir.file("kelvat");
    receiveOptions options;
    options.socketPath = path;
    struct stat info {};
    {
        headReceiver receiver(options);
        sendTo(path, z("1 0.1 -0.2 0 0.4 0"));
        sendTo(path, z("2 0.1 -0.2 3 1.6 0"));
        sendTo(path, "3 0.1 -0.2 3 1.6 0"); // no zero byte
        sendTo(path, z("6 -1.00394 0.335883 9 0 2"));
        std::vector<gazeMessage> got;
        std::vector<std::string> problems;
        receiver.readFrom(
            receiver.descriptors().at(0), [&](const gazeMessage& m) { got.push_back(m); },
            [&](const std::string& p) { problems.push_back(p); });
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[1].emotionCode, 3);
        EXPECT_FLOAT_EQ(got[1].emotionIntensity, 1.6f);
        EXPECT_FLOAT_EQ(got[2].horizontalAngle, -1.00394f);
        EXPECT_EQ(got[2].calibrationStep, 2);
        const receiveCounts& counts = receiver.counts();
        EXPECT_EQ(counts.received, 4u);
        EXPECT_EQ(counts.malformed, 1u);
        EXPECT_EQ(counts.gaps, 1u);
        EXPECT_EQ(counts.missing, 2u); // 4 and 5 (3 arrived, malformed)
        EXPECT_EQ(problems.size(), 2u);

        // A second receiver on the same path is refused; the first keeps it.
        EXPECT_THROW(headReceiver{options}, std::runtime_error);
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    }
    EXPECT_NE(::lstat(path.c_str(), &info), 0) << "the socket file was left behind";
}

TEST(headReceiver, udpAddressParsing) {
    std::string address;
    std::uint16_t port = 0;
    ASSERT_TRUE(parseUdpAddress("127.0.0.1:47474", address, port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, 47474);
    for (const char* bad : {"", "127.0.0.1", "localhost:47474", "127.0.0.1:0", "127.0.0.1:70000", "1.2.3:5"})
        EXPECT_FALSE(parseUdpAddress(bad, address, port)) << bad;
}

} // namespace
