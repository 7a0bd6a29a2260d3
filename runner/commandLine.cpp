/*
 * Turns the command line into commandLineOptions through one table of option rows, each with its
 * names, value label, help text and a handler that checks the value and stores it.
 * parseCommandLine feeds the table to parseOptions and turns an error into a message.
 * commandLineUsage formats the same table for --help, so parsing and help list the same options.
 * After a parse, applySettingOverrides copies the switches that were given into the vision
 * settings, and messageChannelOptions lays the channel values over those from the environment.
 */
#include "runner/commandLine.h"

#include <charconv>
#include <string_view>

#include "messaging/channelOptions.h"
#include "settings/visionSettings.h"
#include "toolkit/optionTable.h"

#ifndef VORN_VERSION
// Used only when the build defines no version of its own.
#define VORN_VERSION "1.0.0"
#endif

namespace {

// Whole-string unsigned decimal; rejects signs, blanks and trailing text.
template <typename T>
bool parseUnsigned(const std::string& text, T& value) {
    // The first character must be a digit, so a sign or a leading blank is refused before
    // from_chars sees it; e.g. "+5" and " 5" both fail.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Both an out-of-range number (ec set) and trailing text (ptr stopping short, as at the x of
    // "12x") fail.
    return ec == std::errc() && ptr == end;
}

// The channel's own checks, so a bad value is refused before anything starts.
// Empty when `value` is fine for the channel option `name`, else the reason,
// led by the command-line option as the user knows it.
std::string channelProblem(std::string_view name, const std::string& value, const char* option) {
    // A throwaway channelOptions is probed, so checking a value changes no real setting.
    channelOptions probe;
    std::string why;
    if (setChannelOption(probe, name, value, why))
        return {};
    // For example, a refused port gives "--port: " followed by the channel's own reason.
    return std::string(option) + ": " + why;
}

// A switch row: sets `field` to `on`.
commandOption switchRow(std::vector<std::string> names, std::optional<bool>& field, bool on,
                        std::string label = {}, std::string help = {}) {
    // The value label is empty and the handler ignores its argument and always succeeds. field is
    // captured by reference, so the options must outlive the table.
    return {std::move(names), "", std::move(help), [&field, on](const std::string&) {
                field = on;
                return std::string();
            },
            label, !label.empty()};
}

// Sets a plain bool to true and nothing sets it back, so a flag given twice acts as if given once.
commandOption flagRow(std::vector<std::string> names, bool& field, std::string help,
                      std::string label = {}) {
    return {std::move(names), "", std::move(help), [&field](const std::string&) {
                field = true;
                return std::string();
            },
            std::move(label)};
}

// Every option of vorn, in the order --help lists them. The rows write into `o`.
// Longer than a function should be because it is data: one row per option,
// its help text beside its check, so the two cannot drift apart.
std::vector<commandOption> optionTable(commandLineOptions& o) {
    // Row order is the --help order. The table is built anew for each parse and each usage text,
    // with handlers bound to the options passed in.
    return {
        flagRow({"--headless"}, o.headless, "run without a window; needs no display"),
        {{"--source"}, "SRC",
         "image source (default: the first camera):\n"
         "  camera | /dev/videoN | NAME    a camera\n"
         "  demo[:unpaced][:frames=N]      the built-in demo scene\n"
         "  FILE or URI                    a video or image file\n"
         "  DIR/frame%05d.png              a numbered image sequence\n"
         "  \"videotestsrc ! ...\"           a GStreamer pipeline\n"
         "files and sequences: every frame, as fast as possible;\n"
         "live sources: always the newest frame, others dropped",
         [&o](const std::string& v) -> std::string {
             // Only an empty value is refused; any other text is stored unchecked.
             if (v.empty())
                 return "--source needs a non-empty value";
             o.source = v;
             return {};
         }, {}},
        {{"--frames"}, "N", "stop after N processed frames",
         [&o](const std::string& v) -> std::string {
             std::uint64_t n = 0;
             // Zero is refused too, so frameLimit is at least 1; a number beyond uint64's range
             // already fails in parseUnsigned.
             if (!parseUnsigned(v, n) || n == 0)
                 return "--frames needs a positive whole number, got '" + v + "'";
             o.frameLimit = n;
             return {};
         }, {}},
        {{"--record"}, "OUT",
         "record the annotated frames: a name with a %d pattern\n"
         "(frame%05d.png) writes lossless PNGs, otherwise a video\n"
         "chosen by extension: .webm/.mkv (VP8), .avi (MJPEG),\n"
         ".ogv (Theora)",
         [&o](const std::string& v) -> std::string {
             if (v.empty())
                 return "--record needs a file name";
             o.recordPath = v;
             return {};
         }, {}},
        flagRow({"--print-messages"}, o.printMessages,
                "write every message sent as one line to standard output"),
        flagRow({"--realtime"}, o.realtime,
                "play files, image sequences and pipelines without a clock\n"
                "at their own frame rate (30 fps where they have none), as\n"
                "the window does, instead of as fast as possible"),
        {{"--socket"}, "PATH",
         "Unix datagram socket of the receiver on this machine\n"
         "(default $VORN_SOCKET, else $XDG_RUNTIME_DIR/kelvat,\n"
         "else /run/user/<uid>/kelvat when that folder is yours\n"
         "and closed to others, else /tmp/vorn-<uid>/kelvat)",
         [&o](const std::string& v) {
             // The path is stored only if the channel accepts it. The handler returns the reason,
             // or an empty string on success.
             std::string problem = channelProblem("socket", v, "--socket");
             if (problem.empty())
                 o.socketPath = v;
             return problem;
         }, {}},
        {{"--broadcast", "--broadcast-address"}, "ADDR",
         "numeric IPv4 address of the UDP fallback used when no local\n"
         "receiver listens (default $VORN_BROADCAST_ADDRESS, else\n"
         "255.255.255.255); also --broadcast-address",
         [&o](const std::string& v) {
             std::string problem = channelProblem("broadcast-address", v, "--broadcast");
             if (problem.empty())
                 o.broadcastAddress = v;
             return problem;
         }, {}},
        {{"--port", "--broadcast-port"}, "N",
         "UDP port of the fallback (default $VORN_BROADCAST_PORT, else\n"
         "47474); also --broadcast-port",
         [&o](const std::string& v) {
             std::string problem = channelProblem("broadcast-port", v, "--port");
             // std::stoi is reached only after the channel has accepted the text as a port.
             if (problem.empty())
                 o.port = std::stoi(v);
             return problem;
         }, {}},
        switchRow({"--emotions"}, o.emotionsOn, true, "--emotions, --no-emotions",
                  "estimate emotions (default on)"),
        switchRow({"--no-emotions"}, o.emotionsOn, false),
        switchRow({"--draw-box"}, o.drawBox, true, "--draw-box, --no-box",
                  "boxes around the objects (default on)"),
        switchRow({"--no-box"}, o.drawBox, false),
        switchRow({"--draw-cross"}, o.drawCross, true, "--draw-cross, --no-cross",
                  "crosses on the objects (default off)"),
        switchRow({"--no-cross"}, o.drawCross, false),
        switchRow({"--draw-binary"}, o.drawBinary, true, "--draw-binary, --no-binary",
                  "model state and foreground mask (default off)"),
        switchRow({"--no-binary"}, o.drawBinary, false),
        flagRow({"--latency"}, o.reportLatency,
                "at the end, print the median and 99th percentile of the\n"
                "time from a frame leaving the queue to its message"),
        {{"--control"}, "PATH",
         "the control socket for vornctl (default $VORN_CONTROL, else\n"
         "vorn-control beside the receiver's socket)",
         [&o](const std::string& v) -> std::string {
             // As with --source, only an empty path is refused.
             if (v.empty())
                 return "--control needs a socket path";
             o.controlPath = v;
             return {};
         }, {}},
        flagRow({"--no-control"}, o.noControl, "no control socket"),
        {{"--script"}, "FILE",
         "replay operator commands: lines 'FRAME COMMAND', each run\n"
         "just before that input frame (sources that are not live)",
         [&o](const std::string& v) -> std::string {
             if (v.empty())
                 return "--script needs a file name";
             o.scriptPath = v;
             return {};
         }, {}},
        {{"--record-script"}, "FILE", "write the operator's actions as such a script",
         [&o](const std::string& v) -> std::string {
             if (v.empty())
                 return "--record-script needs a file name";
             o.recordScriptPath = v;
             return {};
         }, {}},
        flagRow({"--list-sources"}, o.listSources, "list the cameras (name and device) and exit"),
        flagRow({"--help", "-h"}, o.help, "show this help and exit", "-h, --help"),
        flagRow({"--version"}, o.version, "show the version and exit"),
    };
}

// Where --help puts the first line of each option's text; the switch pairs
// line theirs up further right.
constexpr std::size_t helpColumn = 24;
// A switch pair's joined label, such as "--draw-binary, --no-binary" at 26 characters, already
// runs past column 24, so their help starts further right.
constexpr std::size_t switchHelpColumn = 34;

} // namespace

commandLineParse parseCommandLine(const std::vector<std::string>& arguments) {
    commandLineParse result;
    // The handlers write straight into result.options, so a successful parse returns them with no
    // copying.
    const std::optional<optionParseError> error = parseOptions(optionTable(result.options), arguments);
    if (!error)
        return result;
    using kind = optionParseError::kind;
    result.ok = false;
    // Each error kind gets its own message. A badValue passes on the handler's reason, e.g. the
    // --frames text with the value quoted.
    switch (error->what) {
    case kind::unknownOption: result.error = "unknown option '" + error->name + "' (see --help)"; break;
    case kind::unexpectedArgument: result.error = "unexpected argument '" + error->name + "'"; break;
    case kind::missingValue: result.error = error->name + " needs a value"; break;
    case kind::valueNotTaken: result.error = error->name + " takes no value"; break;
    case kind::badValue: result.error = error->reason; break;
    }
    return result;
}

commandLineParse parseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to skip the program name in argv[0].
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return parseCommandLine(arguments);
}

std::string commandLineUsage(const std::string& programName) {
    // The usage text needs only the table's names and help, so the handlers are bound to an
    // options object that is never used.
    commandLineOptions unused;
    return "Usage: " + programName + " [options]\n"
           "Talvenor Vision System front end: watches a camera, finds the target and sends\n"
           "one gaze and emotion message per processed frame.\n"
           "\n"
           "Options:\n" +
           formatOptionList(optionTable(unused), helpColumn, switchHelpColumn) +
           "\n"
           "The emotion levels and the minimum object size are read from emotion.cfg in the\n"
           "working directory at start and written back at a normal end (also after Ctrl-C).\n"
           "Exit status: 0 after a normal end, 1 after an error.\n";
}

// With no VORN_VERSION from the build this gives "vorn 1.0.0" and a newline.
std::string versionText() {
    return std::string("vorn ") + VORN_VERSION + "\n";
}

void applySettingOverrides(const commandLineOptions& options, visionSettingsRecord& settings) {
    // Only a switch given on the command line overrides its setting; an empty optional leaves the
    // current value as it is.
    if (options.emotionsOn)
        settings.emotionsOn = *options.emotionsOn;
    if (options.drawBox)
        settings.drawBox = *options.drawBox;
    if (options.drawCross)
        settings.drawCross = *options.drawCross;
    if (options.drawBinary)
        settings.drawBinary = *options.drawBinary;
}

channelOptions messageChannelOptions(const commandLineOptions& options) {
    // Environment values come first, and each command-line value given replaces its own, e.g.
    // --port 5000 replaces $VORN_BROADCAST_PORT.
    channelOptions channel = channelOptionsFromEnvironment();
    std::string ignored; // every value was checked while parsing
    if (!options.socketPath.empty())
        setChannelOption(channel, "socket", options.socketPath, ignored);
    if (!options.broadcastAddress.empty())
        setChannelOption(channel, "broadcast-address", options.broadcastAddress, ignored);
    if (options.port)
        setChannelOption(channel, "broadcast-port", std::to_string(*options.port), ignored);
    return channel;
}
