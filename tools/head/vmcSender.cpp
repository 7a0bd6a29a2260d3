/*
 * Turns a head pose into one VMC bundle per call and sends it through liblo to the address fixed
 * at construction. The liblo address sits behind the private address struct, which frees it in its
 * destructor. Each bundle lives in a bundleGuard for a single send, so a failed send leaks
 * nothing. parseVmcTarget and vmcBlendName are free helpers, and send counts each outcome in sent_
 * or failed_.
 */
#include "tools/head/vmcSender.h"

#include <lo/lo.h>

#include <charconv>
#include <stdexcept>

struct vmcSender::address {
    lo_address handle = nullptr;
    ~address() {
        if (handle)
            lo_address_free(handle);
    }
};

namespace {
// A bundle that frees itself and the messages added to it.
struct bundleGuard {
    // The LO_TT_IMMEDIATE time tag asks the receiver to apply the bundle on arrival.
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    ~bundleGuard() { lo_bundle_free_recursive(bundle); }
    lo_message add(const char* path) {
        lo_message message = lo_message_new();
        lo_bundle_add_message(bundle, path, message);
        return message;
    }
};

// Fills one place message: the name, a zero position of three floats, then the four rotation
// values in array order, narrowed to float.
void addPlace(lo_message message, const char* name, const std::array<double, 4>& rotation) {
    lo_message_add_string(message, name);
    for (int i = 0; i < 3; ++i)
        lo_message_add_float(message, 0.0f);
    for (double q : rotation)
        lo_message_add_float(message, static_cast<float>(q));
}
} // namespace

bool parseVmcTarget(std::string_view text, vmcTarget& target) {
    // rfind takes the last colon, so "host:1:2" splits into host "host:1" and port "2". Without a
    // colon, substr(0, npos) keeps the whole text as the host and the default port stays.
    const std::size_t colon = text.rfind(':');
    vmcTarget result;
    result.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
        const std::string_view portText = text.substr(colon + 1);
        unsigned port = 0;
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // Rejects a sign, trailing characters, 0 and anything over 65535. For example "pc:70000"
        // fails here and leaves target unchanged.
        if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535)
            return false;
        result.port = static_cast<std::uint16_t>(port);
    }
    if (result.host.empty())
        return false;
    target = result;
    return true;
}

const char* vmcBlendName(expressionChannel channel) {
    switch (channel) {
    case expressionChannel::joy: return "Joy";
    case expressionChannel::angry: return "Angry";
    case expressionChannel::sorrow: return "Sorrow";
    case expressionChannel::surprised: return "Surprised";
    case expressionChannel::neutral: return "Neutral";
    }
    // Reached only for a value outside the named enumerators.
    return "Neutral";
}

vmcSender::vmcSender(const vmcTarget& target) : address_(std::make_unique<address>()) {
    address_->handle = lo_address_new(target.host.c_str(), std::to_string(target.port).c_str());
    if (!address_->handle)
        throw std::runtime_error("cannot use VMC address " + target.host + ":" + std::to_string(target.port));
}

vmcSender::~vmcSender() = default;

bool vmcSender::send(const headPose& pose, double secondsSinceStart) {
    bundleGuard bundle;
    lo_message_add_int32(bundle.add("/VMC/Ext/OK"), 1);
    lo_message_add_float(bundle.add("/VMC/Ext/T"), static_cast<float>(secondsSinceStart));
    addPlace(bundle.add("/VMC/Ext/Root/Pos"), "root", {0.0, 0.0, 0.0, 1.0});
    addPlace(bundle.add("/VMC/Ext/Bone/Pos"), "Head", unityHeadRotation(pose.yaw, pose.pitch));
    // One Blend/Val message per channel, with index i naming the channel through the cast. An
    // index past the named channels would be sent as "Neutral".
    for (int i = 0; i < expressionChannels; ++i) {
        lo_message blend = bundle.add("/VMC/Ext/Blend/Val");
        lo_message_add_string(blend, vmcBlendName(static_cast<expressionChannel>(i)));
        lo_message_add_float(blend, static_cast<float>(pose.expression.weight[i]));
    }
    // Apply carries no arguments and comes after every Val message in the same bundle.
    bundle.add("/VMC/Ext/Blend/Apply");
    // A negative return is counted as a failure, and the guard still frees the bundle.
    if (lo_send_bundle(address_->handle, bundle.bundle) < 0) {
        ++failed_;
        return false;
    }
    ++sent_;
    return true;
}
