// What serving the control socket costs the frame loop, which calls
// service() once between every two frames: with nobody connected, with 50
// quiet clients, and with 50 clients each sending a status request per frame
// while one more floods lines and never reads its answers.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/controlServer.h"
#include "messaging/uniqueFd.h"

namespace {

struct fixture {
    fixture() {
        char pattern[] = "/tmp/vorn-control-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        path = folder + "/vorn-control";
        std::string why;
        server.open(path, why);
    }
    ~fixture() {
        server.close();
        ::rmdir(folder.c_str());
    }
    uniqueFd connect() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        uniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }
    std::string folder;
    std::string path;
    controlServer server;
    controlServer::lineHandler handler = [](const std::string&) {
        return std::string("ok vision=on emotions=on box=on cross=off binary=off happy=0.2 sad=0.5 anger=0.5 "
                           "surprise=0.5 min-size=100 frame=1234 capture-fps=30.0 processing-fps=30.0");
    };
};

void BM_controlServer_idle(benchmark::State& state) {
    fixture f;
    std::vector<uniqueFd> clients;
    for (int i = 0; i < state.range(0); ++i)
        clients.push_back(f.connect());
    f.server.service(f.handler);
    for (auto _ : state)
        f.server.service(f.handler);
}
BENCHMARK(BM_controlServer_idle)->Arg(0)->Arg(50);

void BM_controlServer_busyAndHostile(benchmark::State& state) {
    fixture f;
    std::vector<uniqueFd> clients;
    for (int i = 0; i < 50; ++i)
        clients.push_back(f.connect());
    uniqueFd flood = f.connect();
    const std::string burst(4000, '\n');
    char sink[65536];
    for (auto _ : state) {
        state.PauseTiming();
        for (uniqueFd& c : clients) {
            ::send(c.get(), "status\n", 7, MSG_NOSIGNAL | MSG_DONTWAIT);
            while (::recv(c.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
        if (f.server.clientCount() <= 50)
            flood = f.connect(); // dropped for not reading: it comes back
        ::send(flood.get(), burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        state.ResumeTiming();
        f.server.service(f.handler);
    }
}
BENCHMARK(BM_controlServer_busyAndHostile);

} // namespace

BENCHMARK_MAIN();
