#pragma once
// What the two stage-on-a-raw-file programs share: their command line
// (FILE WIDTH HEIGHT), reading whole BGRx frames, and the clocks they report.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace benchSupport {

// Processor time of the whole process: on a machine shared with other work
// it leaves out the time the program waited for a core.
inline double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Mean of the frames after the first. The first frame of either program
// also makes its models (memory the process touches for the first time, whose
// cost on a virtual machine depends on the host), a cost of the start rather
// than of the frames' rhythm; the script shows the rhythm alone beside the
// whole mean.
inline double meanAfterFirst(const std::vector<double>& inOrder) {
    if (inOrder.size() < 2)
        return 0.0;
    double sum = 0.0;
    for (std::size_t k = 1; k < inOrder.size(); ++k)
        sum += inOrder[k];
    return sum / static_cast<double>(inOrder.size() - 1);
}

// A raw BGRx file read one whole frame at a time.
class rawFrameFile {
public:
    // Reads `program FILE WIDTH HEIGHT`; false after a line on stderr.
    bool open(int argc, char** argv, const char* program, int maxWidth, int maxHeight) {
        if (argc != 4) {
            std::fprintf(stderr, "usage: %s FILE WIDTH HEIGHT\n", program);
            return false;
        }
        width = std::atoi(argv[2]);
        height = std::atoi(argv[3]);
        file_ = std::fopen(argv[1], "rb");
        if (!file_ || width < 2 || height < 2 || width > maxWidth || height > maxHeight) {
            std::fprintf(stderr, "%s: cannot use %s at %dx%d\n", program, argv[1], width, height);
            return false;
        }
        frame.resize(static_cast<std::size_t>(width) * height * 4);
        return true;
    }
    ~rawFrameFile() {
        if (file_)
            std::fclose(file_);
    }
    bool next() { return std::fread(frame.data(), 1, frame.size(), file_) == frame.size(); }

    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> frame;

private:
    std::FILE* file_ = nullptr;
};

} // namespace benchSupport
