#include "toolkit/replaceFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// SIGINT and SIGTERM held back in this thread while it lives.
class stopSignalsHeld {
public:
    stopSignalsHeld() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
    }
    ~stopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    stopSignalsHeld(const stopSignalsHeld&) = delete;
    stopSignalsHeld& operator=(const stopSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// The temporary file: closed, and removed unless it was renamed into place.
class temporaryFile {
public:
    ~temporaryFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    temporaryFile() = default;
    temporaryFile(const temporaryFile&) = delete;
    temporaryFile& operator=(const temporaryFile&) = delete;

    // A new name beside `path`; O_EXCL and O_NOFOLLOW, so nothing another user
    // placed there beforehand is opened. The mode is left to the umask.
    bool create(const std::string& path) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1));
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Closes the descriptor; a late write error shows up here on some file systems.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    // After the rename the name belongs to the new file.
    void release() { path_.clear(); }

private:
    int fd_ = -1;
    std::string path_;
};

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable. Best effort: the file is in place either way.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string failure(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

} // namespace

bool replaceFile(const std::string& path, std::string_view text, std::string& reason) {
    const stopSignalsHeld held;

    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        reason = failure("cannot look at it", errno);
        return false;
    }
    if (exists && S_ISLNK(old.st_mode) && old.st_uid != ::geteuid()) {
        reason = "it is a symbolic link owned by another user";
        return false;
    }
    if (exists && !S_ISLNK(old.st_mode) && !S_ISREG(old.st_mode)) {
        reason = "it is not a regular file";
        return false;
    }

    temporaryFile file;
    if (!file.create(path)) {
        reason = failure("cannot create a temporary file beside it", errno);
        return false;
    }
    // A replaced regular file keeps its permissions and, when we may, its owner.
    if (exists && S_ISREG(old.st_mode)) {
        if (::geteuid() == 0 && old.st_uid != 0)
            (void)::fchown(file.fd(), old.st_uid, old.st_gid);
        ::fchmod(file.fd(), old.st_mode & 07777);
    }
    if (!writeAll(file.fd(), text)) {
        reason = failure("write failed", errno);
        return false;
    }
    if (::fsync(file.fd()) != 0) {
        reason = failure("flush to disk failed", errno);
        return false;
    }
    if (!file.close()) {
        reason = failure("close failed", errno);
        return false;
    }
    if (::rename(file.path().c_str(), path.c_str()) != 0) {
        reason = failure("rename failed", errno);
        return false;
    }
    file.release();
    syncFolder(folderOf(path));
    return true;
}
