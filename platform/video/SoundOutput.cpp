// The movies' sound: which sink a new pipeline gets, real or silent.
#include "video/SoundOutput.h"

#include "utils/ofLog.h"

#include <cstring>

namespace {

const char* const kModule = "ofVideoPlayer";

// autoaudiosink, finding no usable device, quietly substitutes a fake sink; probing once
// saves every later movie from retrying each sound system at load time.
bool soundDeviceFound() {
    static const bool found = [] {
        GstElement* probe = gst_element_factory_make("autoaudiosink", nullptr);
        if (probe == nullptr) return false;
        gst_object_ref_sink(probe);
        bool real = false;
        if (gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE && GST_IS_BIN(probe)) {
            GstIterator* it = gst_bin_iterate_elements(GST_BIN(probe));
            GValue item = G_VALUE_INIT;
            while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
                GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
                const char* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
                if (std::strcmp(name, "fakesink") != 0 && std::strcmp(name, "fakeaudiosink") != 0) real = true;
                g_value_reset(&item);
            }
            g_value_unset(&item);
            gst_iterator_free(it);
        }
        gst_element_set_state(probe, GST_STATE_NULL);
        gst_object_unref(probe);
        if (!real) ofLogNotice(kModule, "no sound device found: movies play silently");
        return real;
    }();
    return found;
}

}  // namespace

GstElement* makeAudioSink(bool clockSync) {
    if (clockSync && soundDeviceFound()) return gst_element_factory_make("autoaudiosink", nullptr);
    GstElement* silent = gst_element_factory_make("fakesink", nullptr);
    if (silent) g_object_set(silent, "sync", clockSync ? TRUE : FALSE, nullptr);
    return silent;
}

