// Replacing a file through a new one renamed over it: what is left in the
// folder, the permissions kept, the signal mask given back. (That stop signals
// wait while the file is written was checked by hand with strace.)

#include "toolkit/replaceFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/tempFolder.h"

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes, so the comparisons below see exactly what was written, with no
// newline translation.
std::string contentOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Counts every entry in the folder, whatever its kind, so a temporary file left next to the target
// would raise the count above one.
int entriesIn(const std::string& folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++n;
    return n;
}

TEST(replaceFile, WritesANewFileAndReplacesAnOldOneKeepingItsPermissions) {
    testSupport::tempFolder folder("vorn-replace-test");
    const std::string path = folder.file("settings.txt");
    std::string reason;

    ASSERT_TRUE(replaceFile(path, "first\n", reason)) << reason;
    EXPECT_EQ(contentOf(path), "first\n");

    // Mode 0640 is set only before the second write, so the later check shows the replacement
    // takes the old file's permissions rather than a default.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(replaceFile(path, "second, longer\n", reason)) << reason;
    EXPECT_EQ(contentOf(path), "second, longer\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entriesIn(folder.path()), 1) << "no temporary file left behind";
}

// A directory at the path is refused by name and stays a directory; a path whose parent folder is
// missing fails with the system's error text in reason.
TEST(replaceFile, LeavesAnythingButAFileOrAnOwnLinkAlone) {
    testSupport::tempFolder folder("vorn-replace-test");
    const std::string path = folder.file("settings.txt");
    fs::create_directory(path);
    std::string reason;
    EXPECT_FALSE(replaceFile(path, "text\n", reason));
    EXPECT_EQ(reason, "it is not a regular file");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(entriesIn(folder.path()), 1);

    EXPECT_FALSE(replaceFile(folder.file("missing/settings.txt"), "text\n", reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

TEST(replaceFile, GivesTheSignalMaskBack) {
    testSupport::tempFolder folder("vorn-replace-test");
    sigset_t before, after;
    // A null new set with SIG_SETMASK only reads the current mask.
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    // SIGTERM must start unblocked, so a call that left it blocked would show up as a difference
    // below.
    ASSERT_EQ(sigismember(&before, SIGTERM), 0);
    std::string reason;
    ASSERT_TRUE(replaceFile(folder.file("a"), "x", reason)) << reason;
    EXPECT_FALSE(replaceFile(folder.path(), "x", reason)); // a failing call gives the mask back too
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
}

} // namespace
