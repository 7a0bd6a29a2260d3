// emotion.cfg: load, save and reload, including files that are not what
// they should be. Every test runs in a fresh temporary directory.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "settings/configFile.h"
#include "settings/visionSettings.h"
#include "tests/support/childProcess.h"
#include "toolkit/messageBox.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh mkdtemp folder as its working directory, since configFileName is a
// relative name. TearDown restores the previous directory before removing the folder and all it
// holds.
class configFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousDirectory = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "vorn-config-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable buffer. A null
        // result fails the test before any file is touched.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        fs::current_path(directory);
        // As a run does, start from a load: what an earlier test left at
        // emotion.cfg (a folder that could not be read) is forgotten.
        loadSettingsFile();
        visionSettings = visionSettingsRecord{};
        // Message boxes are collected instead of shown, so tests can count and compare them.
        setMessageBoxHandler([this](const std::string& text) { boxes.push_back(text); });
    }
    void TearDown() override {
        setMessageBoxHandler({});
        fs::current_path(previousDirectory);
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // Binary and truncating, so the file holds exactly the given bytes, zero bytes and carriage
    // returns included.
    static void writeFile(const std::string& content) {
        std::ofstream file(configFileName, std::ios::binary | std::ios::trunc);
        file << content;
    }
    static std::string readFile() {
        std::ifstream file(configFileName, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

    fs::path previousDirectory;
    fs::path directory;
    std::vector<std::string> boxes;
};

// The five values the file holds, in file order.
struct fields {
    double happy, sad, anger, surprise;
    std::uint32_t minSize;
};

void expectFields(const fields& expected) {
    EXPECT_EQ(visionSettings.happyLevel, expected.happy);
    EXPECT_EQ(visionSettings.sadLevel, expected.sad);
    EXPECT_EQ(visionSettings.angerLevel, expected.anger);
    EXPECT_EQ(visionSettings.surpriseLevel, expected.surprise);
    EXPECT_EQ(visionSettings.minObjectSize, expected.minSize);
}

// What a load leaves when there is no file or no usable field.
const fields initial{0.2, 0.5, 0.5, 0.5, 100};

TEST_F(configFileTest, WithoutAFileLoadSetsTheDefaultsAndRebuildsTheGrid) {
    // Teach one cell something so that the rebuild shows.
    pipelineState().modelGrid.buildRows(5);
    pixelModelGS& cell = pipelineState().modelGrid.cell(4, 4);
    const float sample[3] = {1, 2, 3};
    cell.probability(sample);
    cell.update();
    ASSERT_EQ(cell.modeCount(), 1);
    visionSettings.reinitialiseRequested = true;

    loadSettings();
    expectFields(initial);
    EXPECT_TRUE(visionSettings.drawBox);
    EXPECT_FALSE(visionSettings.drawCross);
    EXPECT_FALSE(visionSettings.drawBinary);
    EXPECT_TRUE(visionSettings.emotionsOn);
    EXPECT_TRUE(visionSettings.visionOn);
    EXPECT_FALSE(visionSettings.reinitialiseRequested);
    EXPECT_EQ(visionSettings.modelModes, 5.0f);
    EXPECT_EQ(visionSettings.modelMatchDeviations, 3.0f);
    EXPECT_EQ(visionSettings.modelLearningRate, 0.001f);
    EXPECT_EQ(visionSettings.modelBackgroundWeight, 0.8f);
    EXPECT_EQ(visionSettings.modelInitialDeviation, 2.0f);
    EXPECT_EQ(visionSettings.modelMinBrightness, 0.7f);
    EXPECT_EQ(cell.modeCount(), 0);
    EXPECT_EQ(cell.maxModes(), 5);
    EXPECT_EQ(cell.matchDeviations(), 3.0f);
    EXPECT_TRUE(boxes.empty()) << "a missing file is not reported";
    EXPECT_FALSE(fs::exists(configFileName)) << "loading creates nothing";

    saveSettings();
    // Save writes the five values in file order, separated by spaces, ending in one newline.
    EXPECT_EQ(readFile(), "0.2 0.5 0.5 0.5 100\n");
}

// What loading writes on standard error.
std::string loadWarnings() {
    std::ostringstream captured;
    std::streambuf* previous = std::cerr.rdbuf(captured.rdbuf());
    loadSettings();
    std::cerr.rdbuf(previous);
    return captured.str();
}

TEST_F(configFileTest, ABadFieldIsNamedWithItsLineAndTheOthersAreStillRead) {
    struct row {
        const char* content;
        fields expected;
        const char* warning; // the whole of standard error
    } table[] = {
        {"0.1 0.2 0.3 0.4 250\n", {0.1, 0.2, 0.3, 0.4, 250}, ""},
        {"0.3 0.4", {0.3, 0.4, 0.5, 0.5, 100}, ""},
        {"0.3 x 0.6 0.6 250", {0.3, 0.5, 0.6, 0.6, 250},
         "vorn: warning: emotion.cfg line 1: sadLevel 'x' is not a number from -100 to 100; it stays 0.5\n"},
        {"0.1\n0.2\n\nbad\n0.4 250", {0.1, 0.2, 0.5, 0.4, 250},
         "vorn: warning: emotion.cfg line 4: angerLevel 'bad' is not a number from -100 to 100; it stays 0.5\n"},
        {"  0.1\t0.2\n\n0.3\r\n 0.4   250 and more text", {0.1, 0.2, 0.3, 0.4, 250}, ""},
        {"0.1 0.2 0.3 0.4 100.7", {0.1, 0.2, 0.3, 0.4, 100}, ""},
        {"0.1 0.2 0.3 0.4abc 9", {0.1, 0.2, 0.3, 0.4, 9}, ""},
        {"1.7 -0.2 0.5 0.5 4000000000", {1.7, -0.2, 0.5, 0.5, 4000000000u}, ""},
        {"0.1 0.2 0.3 0.4 4294967295", {0.1, 0.2, 0.3, 0.4, 4294967295u}, ""},
        {"0.1 0.2 0.3 0.4 4294967296", {0.1, 0.2, 0.3, 0.4, 100},
         "vorn: warning: emotion.cfg line 1: minObjectSize '4294967296' is not a whole number from 0 to "
         "4294967295; it stays 100\n"},
        {"0.1 0.2 0.3 0.4 99999999999999999999999", {0.1, 0.2, 0.3, 0.4, 100}, "minObjectSize"},
        {"0.1 0.2 0.3 0.4 -5", {0.1, 0.2, 0.3, 0.4, 100}, "minObjectSize '-5'"},
        {"0.1 0.2 0.3 0.4 -0", {0.1, 0.2, 0.3, 0.4, 100}, "minObjectSize '-0'"},
        {"0.1 0.2 0.3 0.4 +7", {0.1, 0.2, 0.3, 0.4, 7}, ""},
        {"1e999 0.2 0.3 0.4 7", {0.2, 0.2, 0.3, 0.4, 7}, "happyLevel '1e999'"},
        {"0.1 nan 0.3 0.4 7", {0.1, 0.5, 0.3, 0.4, 7}, "sadLevel 'nan'"},
        {"2.5e-1 1E0 .5 5. 0", {0.25, 1.0, 0.5, 5.0, 0}, ""},
        {"", initial, ""},
        {"\n\n   \t", initial, ""},
        {"0,25 0.5 0.5 0.5 7", {0.0, 0.5, 0.5, 0.5, 7}, ""},
        // An editor's byte order mark before the first number.
        {"\xEF\xBB\xBF" "0.1 0.2 0.3 0.4 250\n", {0.1, 0.2, 0.3, 0.4, 250}, ""},
        {"0.1 \x01\x02 0.3 0.4 250", {0.1, 0.5, 0.3, 0.4, 250}, "sadLevel '?" "?' is not"},
    };
    // Each row starts from a fresh record. The last row's expected text is split as '?' "?' so no
    // trigraph forms; unprintable bytes are expected to show as question marks.
    for (const row& r : table) {
        visionSettings = visionSettingsRecord{};
        writeFile(r.content);
        SCOPED_TRACE(std::string("file: \"") + r.content + "\"");
        const std::string warnings = loadWarnings();
        expectFields(r.expected);
        // An empty expected warning demands silence, one ending in a newline demands that exact
        // text, and any other must appear somewhere in it.
        if (*r.warning == '\0')
            EXPECT_EQ(warnings, "");
        else if (std::string(r.warning).ends_with("\n"))
            EXPECT_EQ(warnings, r.warning);
        else
            EXPECT_NE(warnings.find(r.warning), std::string::npos) << warnings;
        // Each row has at most one bad field, so at most one warning line.
        EXPECT_LE(std::count(warnings.begin(), warnings.end(), '\n'), 1) << "one line for one bad field";
    }
}

// Each level is tried in each of the four positions, with the other levels at 0.25 and the size at
// 7. A refused level keeps that field's default and writes a warning; an accepted one is stored
// with no warning. The bounds ±100 are inclusive, so 100.001 is refused.
TEST_F(configFileTest, LevelsMustBeFiniteAndWithinAHundred) {
    // Levels outside 0-1 stay usable, but one that is not a finite number
    // within +-100 is a bad field: it keeps its value, the others are read.
    struct row {
        const char* level;
        bool accepted;
        double value;
    } table[] = {
        {"1e308", false, 0},  {"-1e308", false, 0}, {"inf", false, 0},  {"nan", false, 0},
        {"-101", false, 0},   {"100.001", false, 0}, {"100", true, 100}, {"-100", true, -100},
        {"99.5", true, 99.5}, {"1e-300", true, 1e-300},
    };
    for (const row& r : table) {
        SCOPED_TRACE(std::string("level ") + r.level);
        for (int field = 0; field < 4; ++field) {
            std::string content;
            for (int k = 0; k < 4; ++k)
                content += (k == field ? std::string(r.level) : std::string("0.25")) + " ";
            content += "7";
            visionSettings = visionSettingsRecord{};
            writeFile(content);
            const std::string warnings = loadWarnings();
            const double* levels[4] = {&visionSettings.happyLevel, &visionSettings.sadLevel,
                                       &visionSettings.angerLevel, &visionSettings.surpriseLevel};
            const double defaults[4] = {0.2, 0.5, 0.5, 0.5};
            for (int k = 0; k < 4; ++k) {
                const double expected = k != field ? 0.25 : (r.accepted ? r.value : defaults[k]);
                EXPECT_EQ(*levels[k], expected) << "field " << field << ", level " << k;
            }
            EXPECT_EQ(visionSettings.minObjectSize, 7u) << "field " << field;
            EXPECT_EQ(warnings.empty(), r.accepted) << warnings;
        }
    }
}

TEST_F(configFileTest, HostileFilesNeitherCrashNorHang) {
    // A fixed seed gives the same garbage on every run.
    std::mt19937 random(12345);
    std::string garbage(200000, '\0');
    for (char& c : garbage) {
        c = static_cast<char>(random() & 0xFF);
        if (c >= '0' && c <= '9')
            c = 'Z'; // no field that starts with a number by chance
    }
    garbage[0] = 'Z'; // not a number: the first field is bad

    struct row {
        const char* what;
        std::string content;
        bool defaults; // every field keeps its value
    } table[] = {
        {"binary garbage", garbage, true},
        {"ten megabytes of digits", std::string(10 * 1024 * 1024, '9'), true},
        {"long run of zeros", "0." + std::string(500000, '0') + "1 0.2 0.3 0.4 5", false},
        {"numbers after a megabyte of blanks", std::string(1024 * 1024, ' ') + "0.1 0.2 0.3 0.4 5", true},
        {"zero bytes", std::string(1000, '\0'), true},
    };
    // Every row except the long run of zeros must leave all fields at their defaults, including
    // the numbers that come after a megabyte of blanks. No load may take 10 s or ask for the grid
    // to be rebuilt.
    for (const row& r : table) {
        visionSettings = visionSettingsRecord{};
        writeFile(r.content);
        const auto start = std::chrono::steady_clock::now();
        loadSettings();
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        SCOPED_TRACE(r.what);
        if (r.defaults)
            expectFields(initial);
        EXPECT_LT(seconds, 10.0);
        EXPECT_FALSE(visionSettings.reinitialiseRequested);
    }
}

// With a folder at the name, load gives the defaults, save leaves the folder in place, and reload
// reports one box.
TEST_F(configFileTest, SpecialFilesAreNeitherReadNorWritten) {
    // A directory and a pipe without a writer (opening it would block).
    fs::create_directory(configFileName);
    loadSettings();
    expectFields(initial);
    saveSettings();
    EXPECT_TRUE(fs::is_directory(configFileName));
    reloadSettings();
    ASSERT_EQ(boxes.size(), 1u);
    fs::remove(configFileName);

    // A pipe with no writer would block a reader that opens it. The value set before the load must
    // survive, and save must leave the pipe in place.
    ASSERT_EQ(mkfifo(configFileName, 0600), 0);
    visionSettings.happyLevel = 0.9;
    loadSettings();
    EXPECT_EQ(visionSettings.happyLevel, 0.9);
    saveSettings();
    EXPECT_TRUE(fs::is_fifo(configFileName));
}

// Values are written with six significant digits, in exponent form for very small or very large
// numbers. So 0.123456789 becomes 0.123457, 123456789 becomes 1.23457e+08, and 1.0 loses its
// decimals.
TEST_F(configFileTest, SavedValuesReadBackTheSame) {
    struct row {
        fields values;
        const char* text;
    } table[] = {
        {{0.2, 0.5, 0.5, 0.5, 100}, "0.2 0.5 0.5 0.5 100\n"},
        {{0.29, 0.07, 1.0, 0.35, 225}, "0.29 0.07 1 0.35 225\n"},
        {{1.7, -0.2, 0.0, 0.5, 4000000000u}, "1.7 -0.2 0 0.5 4000000000\n"},
        {{0.123456789, 1e-7, 123456789.0, 0.5, 0}, "0.123457 1e-07 1.23457e+08 0.5 0\n"},
    };
    for (const row& r : table) {
        visionSettings.happyLevel = r.values.happy;
        visionSettings.sadLevel = r.values.sad;
        visionSettings.angerLevel = r.values.anger;
        visionSettings.surpriseLevel = r.values.surprise;
        visionSettings.minObjectSize = r.values.minSize;
        saveSettings();
        EXPECT_EQ(readFile(), r.text);
    }
    // Slider positions times 0.01 come back as the same doubles. (From a fresh
    // record: the anger level of 123456789 above is no longer a level one can read.)
    visionSettings = visionSettingsRecord{};
    // 35 × 0.01 is written as 0.35, so the load must give exactly the literal 0.35.
    visionSettings.happyLevel = 35 * 0.01;
    visionSettings.sadLevel = 7 * 0.01;
    visionSettings.minObjectSize = 250;
    saveSettings();
    visionSettings = visionSettingsRecord{};
    loadSettings();
    EXPECT_EQ(visionSettings.happyLevel, 0.35);
    EXPECT_EQ(visionSettings.sadLevel, 0.07);
    EXPECT_EQ(visionSettings.minObjectSize, 250u);
}

// What a save left in the folder: every name, and the text of emotion.cfg.
std::vector<std::string> folderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    // Sorting makes the comparison independent of directory order.
    std::sort(names.begin(), names.end());
    return names;
}

// True only for a single line that has both the save-warning prefix and the kept-file suffix.
bool isOneSaveWarning(const std::string& err) {
    return err.starts_with("vorn: warning: emotion.cfg not saved: ") &&
           err.ends_with("; the old file is kept\n") && std::count(err.begin(), err.end(), '\n') == 1;
}

// runInChild injects each failure in a child, so resource limits and identity changes end with it.
// The folder mode is set before the child runs and put back to 0700 after, so the parent can read
// and clean up. The child must exit 0 with one warning, leave the old text, and leave no other
// file.
TEST_F(configFileTest, AFailedSaveKeepsTheOldFileAndSaysSoOnce) {
    const std::string old = "0.9 0.8 0.7 0.6 42\n";
    const bool root = ::geteuid() == 0;
    struct row {
        const char* what;
        std::function<void()> inject; // runs in the saving child
        mode_t folderMode;
    } table[] = {
        {"a full disk (a file size limit of 4 bytes)",
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             // SIGXFSZ is ignored, so writing past the 4-byte limit fails with an error instead of
             // ending the child.
             const rlimit limit{4, 4};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         0700},
#ifndef __SANITIZE_ADDRESS__
        // The sanitizers' own checks need descriptors, so this row runs in
        // the plain build only.
        {"no descriptor left for the new file",
         [] {
             // dup returns the lowest free descriptor. Closing it and setting the limit to that
             // number leaves no descriptor the next open may use.
             const int lowest = ::dup(0);
             ::close(lowest);
             const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
             ::setrlimit(RLIMIT_NOFILE, &limit);
         },
         0700},
#endif
        // Root may write anywhere: the child becomes nobody for this one.
        {"a folder the user may not write",
         [root] {
             // If dropping root fails, the child exits with 3, which fails the exit-status check
             // instead of the row running as root.
             if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                 std::_Exit(3);
         },
         0555},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        writeFile(old);
        ::chmod(directory.c_str(), r.folderMode);
        visionSettings.happyLevel = 0.35;
        const auto result = testSupport::runInChild([&r] {
            r.inject();
            saveSettings();
        });
        ::chmod(directory.c_str(), 0700);
        EXPECT_TRUE(result.exitedWith(0));
        EXPECT_TRUE(isOneSaveWarning(result.err)) << result.err;
        EXPECT_EQ(readFile(), old);
        EXPECT_EQ(folderNames(), std::vector<std::string>{configFileName}) << "no temporary file left behind";
    }
}

// The child loads first. saveSettingsSafely must then refuse, giving the reason recorded at load,
// and saveSettings must refuse with a warning. out holds the refusal and err holds both warnings.
TEST_F(configFileTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // The user's values may be in it: a save would replace them by the defaults.
    const std::string values = "0.9 0.8 0.7 0.6 42\n";
    const bool root = ::geteuid() == 0;
    struct row {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> inChild; // before the load
        const char* reason;
        std::function<bool()> unchanged;
    } table[] = {
        {"a folder", [] { fs::create_directory(configFileName); }, [] {}, "it is a folder",
         [] { return fs::is_directory(fs::symlink_status(configFileName)); }},
        {"a link that loops", [] { fs::create_symlink(configFileName, configFileName); }, [] {},
         "Too many levels of symbolic links",
         [] { return fs::read_symlink(configFileName) == fs::path(configFileName); }},
        // Root reads anything: the child becomes nobody for this one.
        {"a file the user may not read",
         [&] {
             // Mode 0 denies reading the file. The folder is opened to everyone so the child can
             // still reach the file after dropping root.
             writeFile(values);
             ::chmod(configFileName, 0);
             ::chmod(directory.c_str(), 0777);
         },
         [root] {
             if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                 std::_Exit(3);
         },
         "Permission denied",
         [&] {
             ::chmod(configFileName, 0600);
             // The mode was restored just above, so the text can be read and compared.
             return fs::is_regular_file(fs::symlink_status(configFileName)) && readFile() == values;
         }},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        fs::remove(configFileName);
        r.prepare();
        const auto result = testSupport::runInChild([&r] {
            r.inChild();
            loadSettingsFile();
            std::string why;
            std::cout << (saveSettingsSafely(why) ? "saved" : "refused: " + why) << std::endl;
            saveSettings();
        });
        ::chmod(directory.c_str(), 0700);
        EXPECT_TRUE(result.exitedWith(0)) << result.err;
        const std::string reason = r.reason;
        EXPECT_EQ(result.out, "refused: it could not be read when vorn started (" + reason + ")\n");
        EXPECT_EQ(result.err, "vorn: warning: emotion.cfg cannot be read: " + reason +
                                  "; the defaults are used and it is not written over\n"
                                  "vorn: warning: emotion.cfg not saved: it could not be read when vorn started (" +
                                  reason + "); the old file is kept\n");
        EXPECT_TRUE(r.unchanged());
        EXPECT_EQ(folderNames(), std::vector<std::string>{configFileName}) << "no temporary file left behind";
    }
}

// Save must replace a link at the name with a regular file and never write through it. A dangling
// link's target is not created, and a link owned by another user is kept with one warning.
TEST_F(configFileTest, SaveReplacesALinkOfItsOwnAndNeverWritesThroughIt) {
    const std::string target = "target.cfg";
    const std::string targetText = "0.9 0.9 0.9 0.9 9\n";
    struct row {
        const char* what;
        bool targetExists;
        bool otherOwner; // the link belongs to nobody
    } table[] = {
        {"a dangling link", false, false},
        {"a link to a file", true, false},
        {"a link to a file, owned by another user", true, true},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.what);
        if (r.otherOwner && ::geteuid() != 0) {
            // GTEST_SKIP ends the whole test; the root-only row is last, so the earlier rows have
            // already been checked.
            GTEST_SKIP() << "changing a link's owner needs root";
        }
        fs::remove(configFileName);
        fs::remove(target);
        if (r.targetExists) {
            std::ofstream(target, std::ios::binary) << targetText;
        }
        fs::create_symlink(target, configFileName);
        if (r.otherOwner) {
            // lchown changes the owner of the link itself, not of its target.
            ASSERT_EQ(::lchown(configFileName, 65534, 65534), 0);
        }
        visionSettings.happyLevel = 0.35;
        visionSettings.minObjectSize = 100;

        const auto result = testSupport::runInChild([] { saveSettings(); });
        EXPECT_TRUE(result.exitedWith(0));
        EXPECT_EQ(fs::exists(target), r.targetExists) << "a dangling link's target is not created";
        if (r.targetExists) {
            std::ifstream file(target, std::ios::binary);
            std::ostringstream content;
            content << file.rdbuf();
            EXPECT_EQ(content.str(), targetText) << "the link's target is untouched";
        }
        if (r.otherOwner) {
            EXPECT_TRUE(fs::is_symlink(configFileName));
            EXPECT_TRUE(isOneSaveWarning(result.err)) << result.err;
            EXPECT_NE(result.err.find("symbolic link owned by another user"), std::string::npos);
        } else {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(configFileName)));
            EXPECT_EQ(readFile(), "0.35 0.5 0.5 0.5 100\n");
            EXPECT_EQ(result.err, "");
        }
    }
}

// A locale that writes 0,5 and groups thousands.
struct commaPunctuation : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(configFileTest, FormatDoesNotDependOnTheProgramLocale) {
    // The locale takes ownership of the facet. The previous global locale is restored before the
    // checks, so a failed expectation cannot leave it installed.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new commaPunctuation));
    visionSettings.happyLevel = 0.25;
    visionSettings.minObjectSize = 4000000;
    saveSettings();
    const std::string written = readFile();
    writeFile("0.75 0.5 0.5 0.5 1234567");
    loadSettings();
    std::locale::global(previous);
    EXPECT_EQ(written, "0.25 0.5 0.5 0.5 4000000\n");
    EXPECT_EQ(visionSettings.happyLevel, 0.75);
    EXPECT_EQ(visionSettings.minObjectSize, 1234567u);
}

// Reload reads the second token as a whole number, so '0.5' gives 0. A negative, missing or
// non-numeric value leaves the size alone. A first token of 99 characters still works; one of 100
// does not. Only the missing file shows a box.
TEST_F(configFileTest, ReloadTakesTheValueAfterALabel) {
    reloadSettings();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Cant find config file (emotion.cfg)");

    struct row {
        std::string content;
        std::uint32_t expected; // 77: unchanged
    } table[] = {
        {"minimum 250\n", 250},
        {"\n  size\t\t400 junk", 400},
        {"0.2 0.5 0.5 0.5 100\n", 0}, // what the save writes: the second number's integer part
        {std::string(99, 'a') + " 12", 12},
        {std::string(100, 'a') + " 12", 77},
        {"label -5", 77},
        {"label", 77},
        {"label x", 77},
        {"", 77},
    };
    for (const row& r : table) {
        // Each row starts from 77, so 77 afterwards means the size was left unchanged.
        visionSettings.minObjectSize = 77;
        writeFile(r.content);
        reloadSettings();
        EXPECT_EQ(visionSettings.minObjectSize, r.expected) << "file: \"" << r.content << "\"";
    }
    EXPECT_EQ(boxes.size(), 1u) << "only the missing file is reported";
}

} // namespace
