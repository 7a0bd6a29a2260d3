#include "runner/messageTee.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

messageTee::messageTee(std::shared_ptr<datagramTransport> inner, std::ostream* lines, observer watch)
    : inner_(std::move(inner)), lines_(lines), watch_(std::move(watch)) {}

sendResult messageTee::send(const char* bytes, std::size_t count) {
    // After a held failure the run is ending: nothing more goes out.
    if (sendFailure_ != 0)
        return {true, false, count, 0};
    sendResult result{true, false, count, 0};
    if (inner_) {
        result = inner_->send(bytes, count);
        if (result.ok && result.dropped && waitLimit_.count() > 0) {
            const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
            while (result.ok && result.dropped && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                result = inner_->send(bytes, count);
            }
            if (result.dropped) {
                waitLimit_ = std::chrono::milliseconds(0);
                gaveUp_ = true;
            }
        }
    }
    ++seen_;
    // The datagram ends with one zero byte; the line shows the text only.
    std::string_view text(bytes, count);
    if (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    // A failed write ends the process in the channel; it was never sent.
    if (lines_ && result.ok && linesFailure_.empty()) {
        // A write that failed earlier (the channel's start-up line into a
        // closed pipe) left the stream failed without a reason: try afresh.
        lines_->clear();
        errno = 0;
        lines_->write(text.data(), static_cast<std::streamsize>(text.size()));
        *lines_ << '\n';
        lines_->flush();
        if (!*lines_)
            linesFailure_ = errno != 0 ? std::strerror(errno) : "write failed";
    }
    if (watch_)
        watch_(text, result);
    if (!result.ok && holdsSendFailure_) {
        sendFailure_ = result.errorNumber != 0 ? result.errorNumber : EIO;
        return {true, false, count, 0};
    }
    return result;
}
