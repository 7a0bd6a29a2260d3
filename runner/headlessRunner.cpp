#include "runner/headlessRunner.h"

#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "capture/aviCompleteness.h"
#include "capture/frameRecorder.h"
#include "capture/imageSource.h"
#include "capture/listSources.h"
#include "messaging/messageStream.h"
#include "pipeline/backgroundSubtraction.h"
#include "pipeline/pipeline.h"
#include "runner/frameLoop.h"
#include "runner/operatorSession.h"
#include "runner/messageTee.h"
#include "runner/runMeters.h"
#include "runner/runReport.h"
#include "runner/runVerdict.h"
#include "runner/sourceOpening.h"
#include "settings/configFile.h"
#include "settings/visionSettings.h"
#include "toolkit/QMXrgbImage.h"
#include "toolkit/messageBox.h"
#include "toolkit/stopSignals.h"

namespace {

// The frames a source lends are buffers of a megabyte or more that it
// allocates for every frame, several alive at once. By default malloc hands
// such memory back to the kernel and maps it anew, and each page then
// faults again on its first touch (about as costly as the copy the lending
// saves); kept, the buffers are reused as they are.
void keepFrameSizedMemory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

// Longest wait for a receiver whose queue is full (file sources only).
constexpr auto receiverWaitLimit = std::chrono::milliseconds(1000);

// For the length of a run every datagram passes a tee (--print-messages and
// the meters see it there) and the pipeline's messages go to `err`; both are
// put back when the run is over, whatever way it ends.
class runChannelScope {
public:
    runChannelScope(const commandLineOptions& options, bool live, runMeters& meters, std::ostream& out,
                    std::ostream& err) {
        tee_ = std::make_shared<messageTee>(
            messageStream.transport() ? messageStream.setTransport(nullptr) : nullptr,
            options.printMessages ? &out : nullptr,
            [&meters](std::string_view text, const sendResult& result) { meters.messageSent(text, result); });
        messageStream.setTransport(tee_);
        // Files are processed as fast as the receiver takes their messages;
        // live sources never wait for it.
        if (!live)
            tee_->setWaitWhenFull(receiverWaitLimit);
        // A channel that fails ends the run after its frame, not the process
        // at once: the recording is closed and the control socket removed.
        tee_->setHoldsSendFailure(true);
        setMessageBoxHandler([&err](const std::string& text) { err << text << std::endl; });
    }
    ~runChannelScope() {
        messageStream.setTransport(tee_->inner());
        setMessageBoxHandler({});
    }
    runChannelScope(const runChannelScope&) = delete;
    runChannelScope& operator=(const runChannelScope&) = delete;

    const messageTee& tee() const { return *tee_; }

private:
    std::shared_ptr<messageTee> tee_;
};

// A recording that cannot be written is a usage error: refuse it before
// anything starts.
bool recordPathUsable(const commandLineOptions& options, std::ostream& err) {
    std::string why;
    if (options.recordPath.empty())
        return true;
    if (!frameRecorder::checkOutputPath(options.recordPath, why)) {
        err << "Error: " << why << std::endl;
        return false;
    }
    // The recording would be written over the frames still to be read.
    if (const std::string clash = recordingOverwritesSource(options.source, options.recordPath); !clash.empty()) {
        err << "Error: cannot record to " << options.recordPath << ": it would overwrite the source "
            << clash << std::endl;
        return false;
    }
    return true;
}

// One frame through the pipeline, then into the recording. The frame is ours
// (the queue handed its buffer over), so the pipeline may draw into it while
// the source fills the next one. Without the overlay (nothing is recorded)
// the pipeline writes the frame only to show a calibration point, so a
// frame the source lent is otherwise read in place, not copied first.
std::string processOneFrame(rgbaImage& frame, runMeters& meters, frameRecorder* recorder,
                            frameLoopSteps::clock::time_point queued,
                            frameLoopSteps::clock::time_point leftQueue) {
    std::uint8_t* pixels = processingWritesFrame() ? frame.pixels() : const_cast<std::uint8_t*>(std::as_const(frame).pixels());
    QMXrgbImage header = makeFrameHeader(pixels, frame.width(), frame.height());
    meters.frameStarted(queued, leftQueue);
    processVisionFrame(header);
    meters.frameFinished();
    std::string why;
    if (recorder && !recorder->write(frame.pixels(), frame.width(), frame.height(), why))
        return why;
    return {};
}

runVerdict judge(const openedSource& opened, const frameLoopEnd& loop,
                 const commandLineOptions& options) {
    runEnd end;
    end.sourceText = opened.reportedText();
    end.description = loop.description;
    end.kind = opened.request.kind;
    end.live = loop.live;
    end.streamEnded = loop.streamEnded;
    end.state = loop.state;
    end.endMessage = loop.endMessage;
    end.interrupted = loop.interrupted;
    end.reachedLimit = options.frameLimit && loop.processed >= *options.frameLimit;
    end.processed = loop.processed;
    end.knownFrames = loop.knownFrames;
    if (opened.request.kind == sourceKind::imageSequence)
        end.firstIndex = std::max(0LL, firstSequenceIndex(end.sourceText));
    // Only worth reading the file again when it ended by itself.
    if (const std::string file = localFileOf(opened.request);
        !file.empty() && loop.streamEnded && loop.state != streamState::failed && !loop.interrupted)
        end.fileDamage = aviDamage(file);
    return judgeRunEnd(end);
}

// A script names input frames, which only a source that is not live
// delivers the same way every time.
bool scriptFitsSource(const operatorSession& operatorControl, const imageSource& source,
                      const commandLineOptions& options, std::ostream& err) {
    if (!source.isLive() || !operatorControl.hasScript())
        return true;
    err << "Error: --script needs a source that is not live (a file, an image sequence or "
           "demo:unpaced); "
        << (options.source.empty() ? std::string("camera") : options.source) << " is live" << std::endl;
    return false;
}

// What the frame loop does around each frame: the operator's commands
// before it and between frames, the pipeline, the recording and the
// meters for it.
frameLoopSteps frameSteps(operatorSession& operatorControl, runMeters& meters, frameRecorder* recorder,
                          const runChannelScope& channel, bool& warnedSlowReceiver, std::ostream& err) {
    frameLoopSteps steps;
    steps.applyPendingCommands = [&operatorControl] { operatorControl.beforeFrame(); };
    steps.betweenFrames = [&operatorControl] {
        operatorControl.service(); // never waits: the frames are not held up
        return !operatorControl.quitRequested();
    };
    steps.processFrame = [&, recorder](rgbaImage& frame, auto queued, auto leftQueue) {
        std::string failure = processOneFrame(frame, meters, recorder, queued, leftQueue);
        if (const int error = channel.tee().sendFailure(); error != 0 && failure.empty()) {
            // The channel's own line first, as when it ends the process itself.
            err << "ERROR: Unable to write to mailslot " << error << std::endl;
            failure = std::string("the messages cannot be sent: ") + std::strerror(error);
        }
        if (failure.empty() && !channel.tee().linesFailure().empty())
            failure = "cannot write the messages to standard output: " + channel.tee().linesFailure();
        operatorControl.frameDone();
        if (channel.tee().gaveUpWaiting() && !warnedSlowReceiver) {
            err << "vorn: warning: the receiver does not take messages; no longer waiting for it" << std::endl;
            warnedSlowReceiver = true;
        }
        return failure;
    };
    return steps;
}

// The lines at the end of a run: warning, stop signal, error, recording, summary, latency.
void reportRunEnd(const frameLoopEnd& loop, const runVerdict& verdict, const std::string& failure,
                  const frameRecorder* recorder, const runMeters& meters, int stopSignal,
                  const commandLineOptions& options, std::ostream& err) {
    if (!verdict.warning.empty())
        err << "vorn: warning: " << verdict.warning << std::endl;
    if (loop.interrupted)
        err << "vorn: stopped by "
            << (stopSignal == SIGTERM ? "SIGTERM" : stopSignal == SIGHUP ? "SIGHUP" : "SIGINT") << std::endl;
    if (!failure.empty())
        err << "Error: " << failure << std::endl;
    if (recorder && failure.empty() && recorder->framesWritten() > 0)
        err << "vorn: " << recorder->framesWritten() << " annotated frames recorded to "
            << options.recordPath << " (" << frameRecorder::formatName(options.recordPath) << ")"
            << std::endl;
    err << summaryLine(loop.processed, loop.dropped, meters.messagesSent(), loop.meanFps,
                       meters.messagesLost())
        << std::endl;
    if (options.reportLatency)
        err << latencyLine(summariseLatencies(meters.latenciesMs()),
                           summariseLatencies(meters.sinceQueuedMs()))
            << std::endl;
}

// SIGHUP (the terminal or the ssh session went away) ends the run as SIGTERM
// does, unless vorn was started with it ignored (nohup).
bool hangUpIgnored() {
    struct sigaction current {};
    return ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

std::string listSourcesText() {
    return describeSources(listCameras());
}

int runHeadless(const commandLineOptions& options) {
    keepFrameSizedMemory();
    return runHeadless(options, std::cout, std::cerr);
}

int runHeadless(const commandLineOptions& options, std::ostream& out, std::ostream& err) {
    // A reader of --print-messages that goes away (| head) is a write error
    // of ours to report, not a reason to die without the orderly end.
    ::signal(SIGPIPE, SIG_IGN);
    // The first SIGINT, SIGTERM or SIGHUP ends the run cleanly; the same
    // signal again a second or more later ends a stuck process at once.
    // Watched from here on, before the control socket exists, so a signal
    // while the source opens cannot leave its file behind.
    const stopSignals stop(hangUpIgnored() ? std::initializer_list<int>{SIGINT, SIGTERM}
                                           : std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP},
                           stopSignals::secondSignal::defaultAction);
    if (!recordPathUsable(options, err))
        return 1;
    // The operator's script and control socket: a bad script line is
    // refused before anything starts.
    operatorSession operatorControl;
    if (!operatorControl.start(options, err))
        return 1;

    // The result channel. When nothing opens the run ends here, through the
    // destructors, so the control socket's file goes with it.
    if (const std::string failure = tryOpenMessageChannel(messageChannelOptions(options)); !failure.empty()) {
        err << failure << std::endl;
        return 1;
    }

    // The model grid's rows (up to 36 MB of models) take about as long to
    // build as a source takes to open, so the two overlap. The builder aims
    // at the rows of a 640 x 480 frame (the size cameras open at when they
    // offer it), and at the source's own rows once it tells its frame size;
    // whatever rows the frames cover beyond those, the first frame builds.
    // Then it readies the rest of the memory a frame works in.
    // A failure here leaves the state unbuilt; loadSettings below then
    // builds it again on this thread and reports the failure there.
    std::atomic<int> gridRowsWanted = gridRowsCovering(480);
    std::jthread gridBuilder([&gridRowsWanted] {
        try {
            prebuildModelGrid(gridRowsWanted);
            prepareFrameMemory(gridRowsWanted);
        } catch (...) {
        }
    });
    const openedSource opened = openHeadlessSource(options.source, options.realtime);
    if (!opened.source) {
        err << opened.error << std::endl;
        return 1;
    }
    imageSource& source = *opened.source;
    if (int width = 0, height = 0; source.videoSize(width, height))
        gridRowsWanted = gridRowsCovering(height);
    if (!scriptFitsSource(operatorControl, source, options, err))
        return 1;
    operatorControl.setSource(source.description(), {}); // capture rate: the frames taken

    // Settings, then the command line's switches for this run.
    gridBuilder.join();
    chooseBackgroundThreads(source.isLive());
    loadSettingsBeforeFirstFrame();
    applySettingOverrides(options, visionSettings);

    runMeters meters(options.reportLatency);
    const runChannelScope channel(options, source.isLive(), meters, out, err);
    std::unique_ptr<frameRecorder> recorder;
    if (!options.recordPath.empty())
        recorder = std::make_unique<frameRecorder>(options.recordPath, recordingRate(source, opened.request));
    // Nobody sees a frame that is not recorded: no overlay, and frames the
    // source can lend come without a copy.
    setFrameAnnotation(recorder != nullptr);
    source.setLendsFrames(recorder == nullptr);
    // This process runs one source: a file's reading gives way to the sweep.
    source.setYieldsToConsumer(true);

    bool warnedSlowReceiver = false;
    const frameLoopSteps steps =
        frameSteps(operatorControl, meters, recorder.get(), channel, warnedSlowReceiver, err);
    const std::optional<frameLoopEnd> loop = runFrameLoop(source, options.frameLimit, stop, steps, err);
    if (!loop) {
        err << "Error: " << source.description() << " cannot be connected" << std::endl;
        return 1;
    }

    std::string failure = loop->failure;
    if (std::string why; recorder && !recorder->finish(why) && failure.empty())
        failure = why;
    // The head kept its messages, but the session cannot be replayed.
    if (failure.empty())
        failure = operatorControl.recordFailure();
    const runVerdict verdict = judge(opened, *loop, options);
    if (failure.empty())
        failure = verdict.failure;
    if (loop->stoppedByOperator)
        err << "vorn: stopped by quit" << std::endl;
    if (std::string first; const std::size_t left = operatorControl.scriptLinesLeft(first))
        err << "vorn: warning: " << left << (left == 1 ? " script line was" : " script lines were")
            << " not reached (the run ended before " << first << ")" << std::endl;
    reportRunEnd(*loop, verdict, failure, recorder.get(), meters, stop.signalNumber(), options, err);
    if (!failure.empty())
        return 1;
    // A normal end, Ctrl-C included: keep the settings for the next run.
    operatorControl.stopping();
    saveSettings();
    return 0;
}

std::optional<int> answerWithoutRunning(const commandLineParse& parsed) {
    if (!parsed.ok) {
        std::cerr << "vorn: " << parsed.error << "\nTry 'vorn --help'." << std::endl;
        return 1;
    }
    const commandLineOptions& options = parsed.options;
    if (options.help) {
        std::cout << commandLineUsage("vorn");
        return 0;
    }
    if (options.version) {
        std::cout << versionText();
        return 0;
    }
    if (options.listSources) {
        std::cout << listSourcesText();
        return 0;
    }
    return std::nullopt;
}
