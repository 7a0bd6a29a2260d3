#pragma once
// When GStreamer lacks a decoder, the user is told which one (GStreamer's
// own description, e.g. "H.264 (High Profile) decoder") and which Debian
// package provides it.

#include <gst/gst.h>

#include <string>
#include <string_view>

// The Debian package that provides a decoder (or demuxer) for `mediaType`
// (a caps name such as "video/x-h264"); FFmpeg's plug-in for anything unknown.
std::string debianPackageFor(const std::string& mediaType);
// "no H.264 (High Profile) decoder is installed (the Debian package gstreamer1.0-libav provides it)"
std::string missingDecoderText(const std::string& description, const std::string& mediaType);
// False for a media type whose decoder the video does not need (audio,
// subtitles).
bool neededForVideo(std::string_view mediaType);
// The media type a missing-plugin message asks for; empty when it names none.
std::string missingPluginMediaType(GstMessage* message);
// The same text from a missing-plug-in error's details, which list each
// missing decoder as "Missing decoder: DivX MPEG-4 Version 4 (video/x-divx,
// ...)": the first video one; empty when they name none. The error carries
// what the separate missing-plugin message says, so the reason reaches the
// user even when that message is not seen before the error.
std::string missingDecoderFromErrorDetails(const std::string& details);
