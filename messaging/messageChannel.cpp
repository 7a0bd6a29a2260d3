// Opening the result channel: a receiver on this machine first, the network
// second, and the process ends when neither can be reached.

#include <cerrno>
#include <iostream>
#include <string>

#include "messaging/localSocketTransport.h"
#include "messaging/messageStream.h"
#include "messaging/udpBroadcastTransport.h"
#include "toolkit/fatalError.h"

std::string tryOpenMessageChannel(const channelOptions& options) {
    int error = 0;
    std::unique_ptr<datagramTransport> transport;
    if (options.privateDirectory) {
        const std::string directory = options.socketPath.substr(0, options.socketPath.rfind('/'));
        error = checkPrivateDirectory(directory, false);
        // A folder that exists but cannot be trusted is worth a word: someone
        // may have made it to push us onto the network.
        if (error != 0 && error != ENOENT)
            std::cerr << "ERROR: " << privateDirectoryRefusal(directory, error) << std::endl;
    }
    if (error == 0)
        transport = localSocketTransport::open(options.socketPath, error);
    if (transport) {
        std::cout << "local connection open" << std::endl;
        messageStream.setTransport(std::move(transport));
        return {};
    }
    std::cerr << "ERROR: Unable to create local mailslot " << static_cast<unsigned>(error) << std::endl;

    transport = udpBroadcastTransport::open(options.broadcastAddress, options.broadcastPort, error);
    if (!transport)
        return "ERROR: Unable to create broadcast mailslot " + std::to_string(static_cast<unsigned>(error));
    std::cout << "broadcasting to network" << std::endl;
    messageStream.setTransport(std::move(transport));
    return {};
}

void openMessageChannel(const channelOptions& options) {
    if (const std::string failure = tryOpenMessageChannel(options); !failure.empty())
        fatalExit(std::cerr, failure);
}
