// vorn-listen: receives the gaze messages that vorn sends, prints one line per
// datagram and reports malformed datagrams and gaps in the sequence on stderr.
// It binds the local socket that vorn looks for first (and, on request, a UDP
// address for the broadcast fallback).

#include <netinet/in.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/channelOptions.h"
#include "messaging/messageCheck.h"
#include "toolkit/optionTable.h"
#include "toolkit/stopSignals.h"
#include "tools/messageReceiver.h"

namespace {

struct listenOptions {
    channelOptions channel = defaultChannelOptions();
    bool local = true;
    receiverOptions receive; // the socket is filled in from `channel` when `local`
    std::uint64_t count = 0; // 0: no limit
    bool json = false;
    bool help = false;
};

std::string noError() { return {}; }

// Every option, in the order --help lists them. The rows write into `o`.
std::vector<commandOption> optionTable(listenOptions& o) {
    return {
        {{"--socket"}, "PATH", socketOptionHelp,
         [&o](const std::string& v) {
             std::string error;
             setChannelOption(o.channel, "socket", v, error);
             return error;
         }, {}},
        {{"--udp"}, "ADDR:PORT",
         "also receive UDP on this IPv4 address and port\n"
         "(0.0.0.0:47474 receives vorn's default broadcast);\n"
         "UDP is unauthenticated: anyone who reaches the port can send",
         [&o](const std::string& v) { return takeUdpOption(o.receive, v); }, {}},
        {{"--allow"}, "ADDR",
         "accept UDP only from this sender address (repeatable);\n"
         "others are counted as rejected",
         [&o](const std::string& v) { return takeAllowOption(o.receive, v); }, {}},
        {{"--no-local"}, "", "do not bind the local socket (needs --udp)",
         [&o](const std::string&) { o.local = false; return noError(); }, {}},
        {{"--count"}, "N", "stop after N datagrams",
         [&o](const std::string& v) {
             const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.count);
             if (ec != std::errc() || end != v.data() + v.size() || o.count == 0)
                 return "--count needs a positive number: '" + v + "'";
             return noError();
         }, {}},
        {{"--json"}, "", "one JSON object per line instead of plain text",
         [&o](const std::string&) { o.json = true; return noError(); }, {}},
        {{"--help", "-h"}, "", "this text",
         [&o](const std::string&) { o.help = true; return noError(); }, {}},
    };
}

constexpr std::size_t helpColumn = 19;

std::string usage() {
    listenOptions unused;
    std::string synopsis = "usage: vorn-listen";
    for (const commandOption& row : optionTable(unused))
        if (row.names.front() != "--help")
            synopsis += " [" + row.names.front() + (row.valueName.empty() ? "" : " " + row.valueName) + "]";
    return synopsis + "\n"
           "\n"
           "Receives vorn's gaze messages and prints one line per datagram: the six\n"
           "fields as received and the emotion's name. Malformed datagrams and gaps in\n"
           "the sequence are reported on stderr. Ctrl-C ends it.\n"
           "\n" +
           formatOptionList(optionTable(unused), helpColumn);
}

[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "vorn-listen: " << message << "\n" << usage();
    std::exit(2);
}

listenOptions parseArguments(int argc, char** argv) {
    listenOptions options;
    std::string error;
    if (!applyChannelEnvironment(options.channel, error))
        usageError(error);
    const std::optional<optionParseError> problem =
        parseOptions(optionTable(options), std::vector<std::string>(argv + 1, argv + argc));
    if (problem) {
        using kind = optionParseError::kind;
        switch (problem->what) {
        case kind::unknownOption:
        case kind::unexpectedArgument: usageError("unknown option '" + problem->name + "'");
        case kind::missingValue: usageError(problem->name + " needs a value");
        case kind::valueNotTaken: usageError(problem->name + " takes no value");
        case kind::badValue: usageError(problem->reason);
        }
    }
    if (options.help) {
        std::cout << usage();
        std::exit(0);
    }
    if (std::string why = receiverOptionsProblem(options.receive, options.local); !why.empty())
        usageError(why);
    return options;
}

// Returns 0, or the errno of a failed write to standard output (e.g. EPIPE
// when the reader went away, as after `| head`).
int printDatagram(const receivedDatagram& d, bool json) {
    int outputError = 0;
    if (d.check.ok) {
        const std::string line =
            json ? formatMessageJson(d.check.message).insert(1, std::string("\"source\":\"") + d.sourceName + "\",")
                 : formatMessageLine(d.check.message);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            outputError = errno != 0 ? errno : EIO;
    } else {
        std::cerr << "vorn-listen: malformed datagram (" << d.size << " bytes, " << d.sourceName
                  << "): " << d.check.problem << ": \"" << printableBytes(d.bytes) << "\"" << std::endl;
    }
    if (d.sequenceIrregularity)
        std::cerr << "vorn-listen: " << *d.sequenceIrregularity << std::endl;
    return outputError;
}

} // namespace

int main(int argc, char** argv) {
    const listenOptions options = parseArguments(argc, argv);

    // Signals wake the receive loop, so it ends cleanly and the receiver
    // removes the socket file.
    stopSignals signals({SIGINT, SIGTERM, SIGHUP});
    // A reader that goes away (`| head`) ends the loop through the failed
    // write instead of killing the program before its summary and clean-up.
    ::signal(SIGPIPE, SIG_IGN);

    receiverOptions where = options.receive;
    if (options.local) {
        where.socketPath = options.channel.socketPath;
        where.privateDirectory = options.channel.privateDirectory;
    }
    std::string error;
    const std::unique_ptr<messageReceiver> receiver = messageReceiver::open(where, error);
    if (!receiver) {
        std::cerr << "vorn-listen: " << error << std::endl;
        return 1;
    }
    receiver->onRejected([](const std::string& address) {
        std::cerr << "vorn-listen: rejected a datagram from " << address
                  << " (not allowed; further ones from it are only counted)" << std::endl;
    });
    if (options.local)
        std::cerr << "vorn-listen: listening on " << where.socketPath << std::endl;
    if (where.udp)
        std::cerr << "vorn-listen: listening on UDP " << udpAddressText(*where.udp) << std::endl;

    int outputError = 0;
    const auto onDatagram = [&](const receivedDatagram& d) {
        errno = 0;
        outputError = printDatagram(d, options.json);
        return outputError == 0 && (options.count == 0 || receiver->received() < options.count);
    };
    int exitStatus = 0;
    for (;;) {
        const messageReceiver::wakeReason woke = receiver->receive(signals.readFd(), onDatagram, error);
        if (woke == messageReceiver::wakeReason::failed) {
            std::cerr << "vorn-listen: " << error << std::endl;
            exitStatus = 1;
            break;
        }
        if (woke != messageReceiver::wakeReason::datagrams)
            break;
    }
    // A closed pipe is the reader's normal way to say it has enough; any
    // other failure to write is an error.
    if (outputError == EPIPE) {
        std::cerr << "vorn-listen: standard output closed, stopping" << std::endl;
    } else if (outputError != 0) {
        std::cerr << "vorn-listen: cannot write to standard output: " << std::strerror(outputError) << std::endl;
        exitStatus = 1;
    }

    std::cerr << "vorn-listen: " << receiver->received() << " datagrams, " << receiver->malformed()
              << " malformed, " << receiver->missing() << " missing in sequence gaps";
    if (!options.receive.allowedSenders.empty())
        std::cerr << ", " << receiver->rejected() << " rejected";
    std::cerr << std::endl;
    return exitStatus;
}
