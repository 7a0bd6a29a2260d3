// A video whose decoder is missing names the decoder and the Debian package
// that provides it. The decoders are hidden by giving them rank "none" in
// this process, which is what decodebin sees on a machine without them.

#include "capture/imageSource.h"
#include "capture/missingDecoder.h"

#include "captureTestMedia.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every decoder that takes `caps` has rank none while this lives.
class hiddenDecoders {
public:
    // Lists decoders at every rank, keeps those whose sink pads can take `caps`, and records each
    // one's rank before setting it to none.
    explicit hiddenDecoders(const char* caps) {
        GstCaps* wanted = gst_caps_from_string(caps);
        GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
        // With FALSE a decoder qualifies when its sink caps merely intersect `wanted`, so a
        // decoder declaring wider caps than the clip's is hidden as well.
        GList* taking = gst_element_factory_list_filter(all, wanted, GST_PAD_SINK, FALSE);
        for (GList* item = taking; item != nullptr; item = item->next) {
            auto* feature = GST_PLUGIN_FEATURE(item->data);
            // The extra reference keeps the feature alive after the lists are freed below; the
            // destructor gives it back.
            hidden_.emplace_back(GST_PLUGIN_FEATURE(gst_object_ref(feature)), gst_plugin_feature_get_rank(feature));
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
        }
        gst_plugin_feature_list_free(taking);
        gst_plugin_feature_list_free(all);
        gst_caps_unref(wanted);
    }
    // Puts back each recorded rank so the next clip and later tests find their decoders again,
    // then drops the reference taken in the constructor.
    ~hiddenDecoders() {
        for (auto& [feature, rank] : hidden_) {
            gst_plugin_feature_set_rank(feature, rank);
            gst_object_unref(feature);
        }
    }
    // Copies are refused because two owners would restore and unref the same features twice.
    hiddenDecoders(const hiddenDecoders&) = delete;
    hiddenDecoders& operator=(const hiddenDecoders&) = delete;

private:
    // Each hidden feature paired with the rank it had before it was set to none.
    std::vector<std::pair<GstPluginFeature*, guint>> hidden_;
};

// Looks the factory up by name and gives back the reference that the lookup returns.
bool installed(const char* factory) {
    GstElementFactory* found = gst_element_factory_find(factory);
    if (found != nullptr)
        gst_object_unref(found);
    return found != nullptr;
}

TEST(MissingDecoder, TheErrorNamesTheDecoderAndItsPackage) {
    std::string error;
    // The capture library has to be set up before any pipeline below is parsed or run.
    ASSERT_TRUE(initCaptureLibrary(&error)) << error;
    struct clip {
        const char* name;
        const char* encoder;
        const char* tail;
        const char* decodes;  // the caps whose decoders are hidden
        const char* expected; // the error after "<path>: "
    };
    // Each clip is encoded with `encoder`, muxed by `tail`, and then opened with the decoders for
    // `decodes` hidden; `expected` is a regular expression.
    const std::vector<clip> clips = {
        {"divx.avi", "avenc_mpeg4", "avimux", "video/mpeg,mpegversion=4",
         "no .*MPEG-4.* decoder is installed \\(the Debian package gstreamer1\\.0-libav provides it\\)"},
        {"phone.mp4", "x264enc", "h264parse ! mp4mux", "video/x-h264",
         "no H\\.264 .*decoder is installed \\(the Debian package gstreamer1\\.0-libav provides it\\)"},
    };
    for (const clip& c : clips) {
        SCOPED_TRACE(c.name);
        // Without its encoder the clip cannot be made, so that case is skipped rather than failed.
        if (!installed(c.encoder)) {
            std::cout << "skipped " << c.name << ": " << c.encoder << " is not installed\n";
            continue;
        }
        captureTest::tempFolder folder("missing-decoder");
        const std::string path = folder.file(c.name);
        // Writes six 64x48 test frames through the encoder and muxer into the clip file.
        GstElement* maker = captureTest::parsePipeline(
            "videotestsrc num-buffers=6 ! video/x-raw,width=64,height=48 ! videoconvert ! " + std::string(c.encoder) +
                " ! " + c.tail + " ! filesink location=" + path,
            error);
        ASSERT_NE(maker, nullptr) << error;
        ASSERT_TRUE(captureTest::runToEnd(maker, error)) << error;
        gst_object_unref(maker);
        {
            imageSource playable(path);
            ASSERT_TRUE(playable.isValid()) << playable.errorText();
        }
        // Lives until the end of this pass, so ranks are restored before the next clip is made.
        hiddenDecoders hidden(c.decodes);
        imageSource source(path);
        EXPECT_FALSE(source.isValid());
        EXPECT_TRUE(std::regex_match(source.errorText(), std::regex(path + ": " + c.expected))) << source.errorText();
    }
}

// The details of decodebin's missing-plug-in error, as GStreamer 1.22 writes
// them; the first decoder the video needs is named.
TEST(MissingDecoder, TheErrorDetailsNameTheDecoder) {
    // Each row pairs decodebin's details with the message expected from them. In the second row
    // the AAC line comes first, but the H.264 line is the one named. An empty result is expected
    // for audio alone, a missing name, a name without caps, text without a "Missing decoder" line,
    // and empty input.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Missing decoder: DivX MPEG-4 Version 4 (video/x-divx, divxversion=(int)4, framerate=(fraction)30/1, "
         "width=(int)64, height=(int)48, parsed=(boolean)true)\n",
         "no DivX MPEG-4 Version 4 decoder is installed (the Debian package gstreamer1.0-libav provides it)"},
        {"no suitable plugins found:\nMissing decoder: MPEG-4 AAC (audio/mpeg, mpegversion=(int)4)\n"
         "Missing decoder: H.264 (High Profile) (video/x-h264, stream-format=(string)avc)\n",
         "no H.264 (High Profile) decoder is installed (the Debian package gstreamer1.0-libav provides it)"},
        {"Missing decoder: VP9 (video/x-vp9)",
         "no VP9 decoder is installed (the Debian package gstreamer1.0-plugins-good provides it)"},
        {"Missing decoder: MPEG-4 AAC (audio/mpeg, mpegversion=(int)4)\n", ""},
        {"Missing decoder: (video/x-h264)\n", ""},
        {"Missing decoder: H.264\n", ""},
        {"../gst/playback/gstdecodebin2.c(4719): gst_decode_bin_expose (): no suitable plugins found", ""},
        {"", ""},
    };
    for (const auto& [details, expected] : rows)
        EXPECT_EQ(missingDecoderFromErrorDetails(details), expected) << details;
}

TEST(MissingDecoder, PackagesByMediaType) {
    // The last row shows that a media type not in the table still maps to gstreamer1.0-libav.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"video/x-h264", "gstreamer1.0-libav"},       {"video/x-h265", "gstreamer1.0-libav"},
        {"video/mpeg", "gstreamer1.0-libav"},         {"video/x-vp9", "gstreamer1.0-plugins-good"},
        {"video/x-theora", "gstreamer1.0-plugins-base"}, {"video/x-av1", "gstreamer1.0-plugins-bad"},
        {"video/x-unheard-of", "gstreamer1.0-libav"},
    };
    for (const auto& [type, package] : rows)
        EXPECT_EQ(debianPackageFor(type), package) << type;
}

} // namespace
