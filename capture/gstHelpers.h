#pragma once
// Inside the capture layer only: owning holders for GStreamer and GLib
// objects (each frees itself with the right call), the one way a GError or
// an error message becomes text, and small helpers the source kinds share.

#include <gst/gst.h>

#include <memory>
#include <string>

namespace gstHold {
struct objectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct capsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct messageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
struct sampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
struct structureFree {
    void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};
struct errorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct gFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
} // namespace gstHold

using gstElementPtr = std::unique_ptr<GstElement, gstHold::objectUnref>;
using gstPadPtr = std::unique_ptr<GstPad, gstHold::objectUnref>;
using gstBusPtr = std::unique_ptr<GstBus, gstHold::objectUnref>;
using gstBufferPoolPtr = std::unique_ptr<GstBufferPool, gstHold::objectUnref>;
using gstFactoryPtr = std::unique_ptr<GstElementFactory, gstHold::objectUnref>;
using gstCapsPtr = std::unique_ptr<GstCaps, gstHold::capsUnref>;
using gstMessagePtr = std::unique_ptr<GstMessage, gstHold::messageUnref>;
using gstSamplePtr = std::unique_ptr<GstSample, gstHold::sampleUnref>;
using gstStructurePtr = std::unique_ptr<GstStructure, gstHold::structureFree>;
using gErrorPtr = std::unique_ptr<GError, gstHold::errorFree>;
using gCharPtr = std::unique_ptr<gchar, gstHold::gFree>;

// A GError's message, or `fallback` when there is none.
std::string errorText(const GError* error, const std::string& fallback = "unknown GStreamer error");
// The text of an error message on a bus (its GError; the debug detail is dropped).
std::string errorMessageText(GstMessage* message, const std::string& fallback = "unknown GStreamer error");

// `text` on one line: line breaks become spaces, trailing spaces go.
std::string oneLine(const std::string& text);
std::string lowerCase(std::string text);

// A new element of `factory`, or null with "the GStreamer element X is not installed".
gstElementPtr makeElement(const char* factory, std::string& error);
// Caps from their text form.
gstCapsPtr capsFrom(const std::string& text);
// True when `element` was made by the factory named `factory`.
bool madeBy(GstElement* element, const char* factory);

// A readable, non-empty regular file, or the reason it is not.
bool checkReadable(const std::string& path, std::string& error);
