#pragma once
// Runs the real vorn binary for the end-to-end tests: in its own working
// folder, with standard output and error captured, a time limit, and a test
// receiver bound to a Unix datagram socket in that folder. Every run is given
// that socket and 127.0.0.1 as the fallback address, so nothing leaves the
// machine.

#include "tests/support/datagramReceiver.h"
#include "tests/support/spawnedProgram.h"
#include "tests/support/tempFolder.h"

#include <chrono>
#include <string>
#include <vector>

namespace vornProcess {

// Each run's working folder.
class tempFolder : public testSupport::tempFolder {
public:
    tempFolder() : testSupport::tempFolder("vorn-runner") {}
};

using testSupport::datagramReceiver;
using runResult = testSupport::programResult;
using watcher = testSupport::programWatcher;

// Runs `program` with `args` in `workingDirectory`. The channel is pinned to
// `socketPath` and 127.0.0.1 on the command line and in the environment.
inline runResult run(const std::string& program, std::vector<std::string> args,
                     const std::string& workingDirectory, const std::string& socketPath,
                     watcher watch = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    args.insert(args.begin(), {"--socket", socketPath, "--broadcast", "127.0.0.1", "--port", "47999"});
    testSupport::programSetup setup;
    setup.workingDirectory = workingDirectory;
    setup.environment = {{"VORN_SOCKET", socketPath},
                         {"VORN_BROADCAST_ADDRESS", "127.0.0.1"},
                         {"VORN_BROADCAST_PORT", "47999"}};
    return testSupport::runProgram(program, std::move(args), setup, std::move(watch), limit);
}

} // namespace vornProcess
