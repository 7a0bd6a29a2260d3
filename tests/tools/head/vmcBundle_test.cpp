// The VMC output as an avatar program receives it: a liblo server in the test
// takes real bundles on 127.0.0.1, from the sender unit and from the running
// vorn-head bridge, which must also survive hostile datagrams.

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tests/support/spawnedProgram.h"
#include "tests/support/tempFolder.h"
#include "tools/head/vmcSender.h"

namespace {

using namespace std::chrono_literals;

// One OSC message as received: its address, its type tag string, and one argument per tag, holding
// an int, a float or a string.
struct oscMessage {
    std::string path;
    std::string types;
    std::vector<std::variant<int, float, std::string>> args;
};

// A liblo server on an ephemeral port that keeps every message and counts
// bundles.
class vmcReceiver {
public:
    // With no port given, liblo binds a free port, which port() reports to the sender under test.
    vmcReceiver() {
        server_ = lo_server_new(nullptr, nullptr);
        if (!server_)
            throw std::runtime_error("lo_server_new failed");
        // A null path and type spec make this handler receive every message, whatever its address
        // or types.
        lo_server_add_method(server_, nullptr, nullptr, &vmcReceiver::onMessage, this);
        // The bundle handlers bracket the messages of each bundle, which lets onMessage tell
        // bundled messages from loose ones.
        lo_server_add_bundle_handlers(server_, &vmcReceiver::onBundleStart, &vmcReceiver::onBundleEnd, this);
    }
    ~vmcReceiver() { lo_server_free(server_); }
    int port() const { return lo_server_get_port(server_); }

    // Receives until `bundles` bundles have been completed or about 10 s pass.
    bool waitForBundles(int bundles) {
        // Up to 1000 polls of 10 ms each, so about 10 s; it stops as soon as enough bundles are
        // complete.
        for (int i = 0; i < 1000 && completed_.size() < static_cast<std::size_t>(bundles); ++i)
            lo_server_recv_noblock(server_, 10);
        return completed_.size() >= static_cast<std::size_t>(bundles);
    }
    const std::vector<std::vector<oscMessage>>& bundles() const { return completed_; }
    int messagesOutsideBundles() const { return outside_; }

private:
    static int onBundleStart(lo_timetag, void* self) {
        static_cast<vmcReceiver*>(self)->open_ = true;
        static_cast<vmcReceiver*>(self)->current_.clear();
        return 0;
    }
    static int onBundleEnd(void* self) {
        auto* r = static_cast<vmcReceiver*>(self);
        // The finished bundle is copied into completed_ before open_ drops, so any later message
        // counts as outside.
        r->completed_.push_back(r->current_);
        r->open_ = false;
        return 0;
    }
    static int onMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self) {
        auto* r = static_cast<vmcReceiver*>(self);
        oscMessage m{path, types, {}};
        // liblo's arguments are only 4-byte aligned: copied out, never read
        // through the union.
        for (int i = 0; i < argc; ++i) {
            const void* raw = argv[i];
            switch (types[i]) {
            case 'i': {
                std::int32_t value;
                std::memcpy(&value, raw, sizeof value);
                m.args.emplace_back(static_cast<int>(value));
                break;
            }
            case 'f': {
                float value;
                std::memcpy(&value, raw, sizeof value);
                m.args.emplace_back(value);
                break;
            }
            // Strings are copied out of liblo's argument memory; any other type tag is recorded as
            // "?" so argument positions still line up with the tags.
            case 's': m.args.emplace_back(std::string(static_cast<const char*>(raw))); break;
            default: m.args.emplace_back(std::string("?"));
            }
        }
        // Messages arriving while no bundle is open are only counted, not kept.
        if (r->open_)
            r->current_.push_back(m);
        else
            ++r->outside_;
        return 0;
    }

    lo_server server_ = nullptr;
    bool open_ = false;
    std::vector<oscMessage> current_;
    std::vector<std::vector<oscMessage>> completed_;
    int outside_ = 0;
};

// Checks one bundle against the pose it should carry, address by address.
void expectBundle(const std::vector<oscMessage>& bundle, double yaw, double pitch, std::array<float, 5> weights,
                  float minTime, float maxTime) {
    // A bundle must hold exactly ten messages in this order: the OK flag, the time, the root and
    // head transforms, five blend shape values, and the apply message.
    ASSERT_EQ(bundle.size(), 10u);
    EXPECT_EQ(bundle[0].path, "/VMC/Ext/OK");
    EXPECT_EQ(bundle[0].types, "i");
    EXPECT_EQ(std::get<int>(bundle[0].args[0]), 1);

    EXPECT_EQ(bundle[1].path, "/VMC/Ext/T");
    EXPECT_EQ(bundle[1].types, "f");
    EXPECT_GE(std::get<float>(bundle[1].args[0]), minTime);
    EXPECT_LE(std::get<float>(bundle[1].args[0]), maxTime);

    // The expected head rotation comes from the same unityHeadRotation the sender uses, so this
    // checks that the values are carried, not the rotation math.
    const std::array<double, 4> head = unityHeadRotation(yaw, pitch);
    const struct {
        const char* path;
        const char* name;
        std::array<double, 4> rotation;
    } places[] = {{"/VMC/Ext/Root/Pos", "root", {0, 0, 0, 1}}, {"/VMC/Ext/Bone/Pos", "Head", head}};
    for (int p = 0; p < 2; ++p) {
        const oscMessage& m = bundle[2 + p];
        SCOPED_TRACE(places[p].path);
        EXPECT_EQ(m.path, places[p].path);
        EXPECT_EQ(m.types, "sfffffff");
        ASSERT_EQ(m.args.size(), 8u);
        EXPECT_EQ(std::get<std::string>(m.args[0]), places[p].name);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::get<float>(m.args[1 + i]), 0.0f);
        // Floats sent over OSC are compared with a 1e-6 tolerance against the double expectations.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(std::get<float>(m.args[4 + i]), places[p].rotation[i], 1e-6) << "component " << i;
    }
    const char* names[] = {"Joy", "Angry", "Sorrow", "Surprised", "Neutral"};
    for (int i = 0; i < 5; ++i) {
        const oscMessage& m = bundle[4 + i];
        EXPECT_EQ(m.path, "/VMC/Ext/Blend/Val");
        EXPECT_EQ(m.types, "sf");
        ASSERT_EQ(m.args.size(), 2u);
        EXPECT_EQ(std::get<std::string>(m.args[0]), names[i]);
        EXPECT_NEAR(std::get<float>(m.args[1]), weights[i], 1e-6) << names[i];
    }
    EXPECT_EQ(bundle[9].path, "/VMC/Ext/Blend/Apply");
    EXPECT_EQ(bundle[9].types, "");
}

TEST(vmcSender, sendsOneCompleteBundlePerPose) {
    vmcReceiver receiver;
    vmcSender sender({"127.0.0.1", static_cast<std::uint16_t>(receiver.port())});
    headPose pose;
    pose.yaw = -0.6;
    pose.pitch = 0.25;
    // Emotion 1 at 0.75 gives Angry 0.75 and Neutral 0.25, as the first expected bundle shows; the
    // default pose then gives Neutral 1 alone.
    pose.expression = expressionFor(1, 0.75f);
    ASSERT_TRUE(sender.send(pose, 12.5));
    ASSERT_TRUE(sender.send(headPose{}, 13.0));
    ASSERT_TRUE(receiver.waitForBundles(2));
    expectBundle(receiver.bundles()[0], -0.6, 0.25, {0, 0.75f, 0, 0, 0.25f}, 12.5f, 12.5f);
    expectBundle(receiver.bundles()[1], 0, 0, {0, 0, 0, 0, 1}, 13.0f, 13.0f);
    EXPECT_EQ(receiver.messagesOutsideBundles(), 0);
    EXPECT_EQ(sender.sent(), 2u);
}

TEST(vmcSender, targetParsing) {
    vmcTarget t;
    // Without a port the target gets 39539; unlike --udp, a host name such as localhost is taken.
    ASSERT_TRUE(parseVmcTarget("127.0.0.1", t));
    EXPECT_EQ(t.host, "127.0.0.1");
    EXPECT_EQ(t.port, 39539);
    ASSERT_TRUE(parseVmcTarget("localhost:40000", t));
    EXPECT_EQ(t.host, "localhost");
    EXPECT_EQ(t.port, 40000);
    // Refused: empty text, an empty host, port 0, a port past 65535, a non-numeric port, and an
    // empty port after the colon.
    for (const char* bad : {"", ":39539", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:x", "127.0.0.1:"})
        EXPECT_FALSE(parseVmcTarget(bad, t)) << bad;
}

// The real vorn-head, as a bridge without a window.
class bridgeProcess {
public:
    bridgeProcess(const std::string& socketPath, int vmcPort, const std::string& home) {
        testSupport::programSetup setup;
        // HOME and XDG_CONFIG_HOME point at the scratch folder so anything the bridge looks up
        // under them is there, and the display variables are removed so no display is reached.
        setup.environment = {{"HOME", home}, {"XDG_CONFIG_HOME", home}};
        setup.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        setup.fileMask = 0; // the socket must be owner-only whatever the umask
        // The command is prepared before fork, so the child only runs it.
        const testSupport::preparedExec exec(
            VORN_HEAD_PATH,
            {"--no-window", "--socket", socketPath, "--vmc", "127.0.0.1:" + std::to_string(vmcPort)}, setup);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0)
            exec.run(-1, null);
        if (null >= 0)
            ::close(null);
    }
    // A bridge never stopped is killed with SIGKILL and reaped, so a failing test leaves no
    // process behind.
    ~bridgeProcess() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Sends SIGTERM and returns the exit status (-1 if it did not exit).
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // ended_ keeps the destructor from killing or waiting for a pid already reaped.
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // kill with signal 0 only checks that the pid exists; waitpid with WNOHANG returns 0 while the
    // child has not exited, and reaps it if it has.
    bool running() const { return ::kill(pid_, 0) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

TEST(vmcBridge, hostileDatagramsDoNotStopIt) {
    testSupport::tempFolder dir("vorn-head-test");
    const std::string socketPath = dir.file("kelvat");
    vmcReceiver receiver;
    bridgeProcess bridge(socketPath, receiver.port(), dir.path());
    struct stat info {};
    // Waits up to 500 times 20 ms, about 10 s, for the bridge to create its socket file.
    for (int i = 0; i < 500 && ::lstat(socketPath.c_str(), &info) != 0; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(S_ISSOCK(info.st_mode)) << "vorn-head did not bind " << socketPath;
    // No group or other permission bits may be set; with fileMask 0 above, the bridge itself must
    // restrict them.
    EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << (info.st_mode & 0777);

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strcpy(to.sun_path, socketPath.c_str());
    auto send = [&](const std::string& bytes) {
        return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    // Lengths are given explicitly so the embedded and trailing zero bytes are part of each
    // datagram.
    const std::string hostile[] = {
        std::string(),                                   // empty
        std::string("1 0 0 9 0 0"),                      // no zero byte
        std::string("1 nan inf 0 1e308 0\0", 20),        // not numbers in range
        std::string("\xff\xfe\x00\x01 \x80", 6),         // binary
        std::string("2 0 0 0 0.5 0\0\0", 15),            // two zero bytes
        std::string(60000, '7'),                         // long
        std::string("3 5 5 0 0.5 0\0", 14),              // angles out of range
        std::string("4 0.1 0.1 99999999999999999999 0.5 0\0", 37),
    };
    // Each send only has to be accepted by the kernel; how the bridge handles it is judged by what
    // reaches the VMC receiver.
    for (const std::string& bytes : hostile)
        ASSERT_GE(send(bytes), 0);
    // The one valid message: horizontal 0.25, vertical -0.1, emotion 2 at 1.6; the expected
    // weights give Sorrow 1 and Neutral 0, so an intensity above 1 counts as full.
    ASSERT_GE(send(std::string("5 0.25 -0.1 2 1.6 0\0", 20)), 0);
    ASSERT_TRUE(receiver.waitForBundles(1)) << "no bundle after the hostile datagrams";
    // The valid datagram was sent last and Unix datagram sockets deliver in order, so the hostile
    // ones came before it, and none may have produced a bundle of its own.
    ASSERT_EQ(receiver.bundles().size(), 1u) << "a hostile datagram became a bundle";
    // The time is only checked against a loose 0 to 60 s window, since the bridge's clock is not
    // known here.
    expectBundle(receiver.bundles()[0], 0.25, -0.1, {0, 0, 1, 0, 0}, 0.0f, 60.0f);
    EXPECT_TRUE(bridge.running());
    ::close(fd);
    // SIGTERM must end the bridge with status 0 and remove its socket file.
    EXPECT_EQ(bridge.stop(), 0);
    EXPECT_NE(::lstat(socketPath.c_str(), &info), 0) << "the socket file was left behind";
}

} // namespace
