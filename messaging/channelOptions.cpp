/*
 * Works out where the result channel sends and whether its folder must be vetted first.
 * defaultChannelOptions picks a socket path from XDG_RUNTIME_DIR, a closed /run/user folder or
 * /tmp/vorn-<uid>. channelOptionsFromEnvironment then passes each set variable through
 * setChannelOption, the one place values are checked. checkPrivateDirectory and
 * privateDirectoryRefusal vet a per-user folder and explain a refusal.
 */
#include "messaging/channelOptions.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "toolkit/fatalError.h"

std::string privateSocketDirectory() {
    return "/tmp/vorn-" + std::to_string(static_cast<unsigned long>(::getuid()));
}

std::string userRuntimeDirectory() {
    return "/run/user/" + std::to_string(static_cast<unsigned long>(::getuid()));
}

std::string fallbackSocketDirectory(const std::string& runtimeDirectory) {
    struct stat info {};
    // lstat does not follow a link, so a symbolic link at this path is not a folder here; any
    // group or other bit, even read, sends the socket to /tmp instead.
    if (::lstat(runtimeDirectory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 077) == 0)
        return runtimeDirectory;
    return privateSocketDirectory();
}

std::string defaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty value is ignored; an absolute one is used without any ownership check.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/" + socketName;
    return fallbackSocketDirectory() + "/" + socketName;
}

channelOptions defaultChannelOptions() {
    channelOptions options;
    options.socketPath = defaultSocketPath();
    // The trailing slash keeps the prefix exact: for uid 10, /tmp/vorn-100/kelvat is not under
    // /tmp/vorn-10. With uid 1000 and XDG_RUNTIME_DIR=/run/user/1000 the flag is true; for a
    // folder under the home directory it is false.
    options.privateDirectory = options.socketPath.starts_with(privateSocketDirectory() + "/") ||
                               options.socketPath.starts_with(userRuntimeDirectory() + "/");
    options.broadcastAddress = defaultBroadcastAddress;
    options.broadcastPort = defaultBroadcastPort;
    return options;
}

bool setChannelOption(channelOptions& options, std::string_view name, std::string_view value,
                      std::string& error) {
    if (name == "socket") {
        sockaddr_un probe{};
        // sun_path must also hold the terminating zero, so the longest path is one byte shorter
        // than the array.
        if (value.empty() || value.size() >= sizeof probe.sun_path) {
            error = "socket path must have 1 to " + std::to_string(sizeof probe.sun_path - 1) +
                    " characters: '" + std::string(value) + "'";
            return false;
        }
        options.socketPath = std::string(value);
        // A path the user names is the user's choice; only our own default
        // directory under /tmp needs the ownership check.
        options.privateDirectory = false;
        return true;
    }
    if (name == "broadcast-address") {
        in_addr address{};
        const std::string text(value);
        // Only a dotted-quad address parses and host names fail; the text is kept, not the parsed
        // address.
        if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
            error = "broadcast address must be a numeric IPv4 address: '" + text + "'";
            return false;
        }
        options.broadcastAddress = text;
        return true;
    }
    if (name == "broadcast-port") {
        unsigned port = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
        // from_chars takes no sign or blank, so "80x" leaves end short and "+80" fails at once;
        // too large a value sets ec. The range check makes the cast below lossless.
        if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) {
            error = "broadcast port must be a number from 1 to 65535: '" + std::string(value) + "'";
            return false;
        }
        options.broadcastPort = static_cast<std::uint16_t>(port);
        return true;
    }
    error = "unknown channel option '" + std::string(name) + "'";
    return false;
}

bool applyChannelEnvironment(channelOptions& options, std::string& error) {
    static const struct {
        const char* variable;
        const char* option;
    } table[] = {
        {"VORN_SOCKET", "socket"},
        {"VORN_BROADCAST_ADDRESS", "broadcast-address"},
        {"VORN_BROADCAST_PORT", "broadcast-port"},
    };
    // Variables apply in table order, and the first bad one stops the rest while earlier ones stay
    // set; its reason is prefixed with the variable, as in "VORN_BROADCAST_PORT: broadcast port
    // must be ...".
    for (const auto& entry : table) {
        const char* value = std::getenv(entry.variable);
        if (!value)
            continue;
        if (!setChannelOption(options, entry.option, value, error)) {
            error = std::string(entry.variable) + ": " + error;
            return false;
        }
    }
    return true;
}

channelOptions channelOptionsFromEnvironment() {
    channelOptions options = defaultChannelOptions();
    std::string error;
    if (!applyChannelEnvironment(options, error)) {
        fatalExit(std::cerr, "ERROR: " + error);
    }
    return options;
}

int checkPrivateDirectory(const std::string& directory, bool create) {
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        if (errno != ENOENT || !create)
            return errno;
        // EEXIST is accepted because another process may make the folder between the two calls;
        // the second lstat judges whatever is there now.
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (::lstat(directory.c_str(), &info) != 0)
            return errno;
    }
    // Anyone could have made it first: it must be ours and closed to others,
    // or they could read our messages or swap the socket.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)))
        return EACCES;
    // Only group and other write bits are refused, so a 0755 folder passes here, though
    // fallbackSocketDirectory would not pick it.
    return 0;
}

namespace {
std::string userName(uid_t uid) {
    std::string text = "uid " + std::to_string(static_cast<unsigned long>(uid));
    if (const passwd* entry = ::getpwuid(uid))
        text += std::string(" (") + entry->pw_name + ")";
    return text;
}
} // namespace

std::string privateDirectoryRefusal(const std::string& directory, int error) {
    struct stat info {};
    if (error != EACCES || ::lstat(directory.c_str(), &info) != 0)
        return directory + ": " + std::strerror(error);
    char mode[8];
    // Permission bits only, in four octal digits: a sticky, world-writable folder prints 1777.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    const char* what = S_ISDIR(info.st_mode) ? "folder" : S_ISLNK(info.st_mode) ? "symbolic link" : "file";
    return directory + " is refused as the private socket folder: a " + what + " owned by " +
           userName(info.st_uid) + " with mode " + mode + ", but it must be a folder of " +
           userName(::getuid()) + " that nobody else may write to; remove it (or chmod 700 it if it is "
           "yours), or set XDG_RUNTIME_DIR or VORN_SOCKET to a folder of your own";
}
