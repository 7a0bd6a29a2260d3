#pragma once
// When GStreamer lacks a decoder, the user is told which one (GStreamer's
// own description, e.g. "H.264 (High Profile) decoder") and which Debian
// package provides it.

#include <gst/gst.h>

#include <string>

// The Debian package that provides a decoder (or demuxer) for `mediaType`
// (a caps name such as "video/x-h264"); FFmpeg's plug-in for anything unknown.
std::string debianPackageFor(const std::string& mediaType);
// "no H.264 (High Profile) decoder is installed (the Debian package gstreamer1.0-libav provides it)"
std::string missingDecoderText(const std::string& description, const std::string& mediaType);
// The media type a missing-plugin message asks for; empty when it names none.
std::string missingPluginMediaType(GstMessage* message);
