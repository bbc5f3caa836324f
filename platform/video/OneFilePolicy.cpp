// The one-local-file policy: the elements that would make playbin follow a playlist or a
// reference movie are refused by their class, and its one source reads the one file.
#include "video/OneFilePolicy.h"

#include "utils/ofHandOver.h"

#include <cstring>
#include <memory>
#include <string>

const char* const kOneFileRefused = "ofVideoPlayer-refused";

namespace {

// Why an element is refused, or nullptr when it may stay.
const char* refusal(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return nullptr;
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass == nullptr) return nullptr;
    const bool fileSource = std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "filesrc") == 0;
    if (std::strstr(klass, "Adaptive")) return "a streaming playlist";
    if (std::strstr(klass, "Network")) return "a network stream description";
    if (std::strstr(klass, "Source") && !fileSource) return "a source other than the file";
    return nullptr;
}

GstPadProbeReturn dropEverything(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

// The element stays in the bin (it cannot be taken out from here) but never sees a byte,
// and the load is told at once. Its bin may still start it by hand: a source is left with
// no address to open.
void refuse(GstElement* pipeline, GstElement* element, const char* why) {
    gst_element_set_locked_state(element, TRUE);
    GParamSpec* location = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "location");
    if (location != nullptr && location->value_type == G_TYPE_STRING && (location->flags & G_PARAM_WRITABLE))
        g_object_set(element, "location", "", nullptr);
    GstIterator* pads = gst_element_iterate_sink_pads(element);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        gst_pad_add_probe(GST_PAD(g_value_get_object(&item)), GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM, dropEverything,
                          nullptr, nullptr);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);

    GstElementFactory* factory = gst_element_get_factory(element);
    const char* name = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME) : "";
    std::string what = std::string(why) + " (" + (name ? name : "") + ")";
    if (GstBus* bus = gst_element_get_bus(pipeline)) {
        GstStructure* s = gst_structure_new(kOneFileRefused, "what", G_TYPE_STRING, what.c_str(), nullptr);
        gst_bus_post(bus, gst_message_new_application(GST_OBJECT(pipeline), s));
        gst_object_unref(bus);
    }
}

// playbin puts a queue of three decoded frames in front of the video sink, so that the
// decoder runs ahead while the sink waits for the clock. Each waiting frame holds its
// decoder buffer: at 4K a whole frame of waiting costs 12 MB, and one is enough to keep
// the decoder busy while the frame before it is converted and handed over.
constexpr guint kDecodedFramesAhead = 1;

void onElementSetup(GstElement* pipeline, GstElement* element, gpointer) {
    if (const char* why = refusal(element)) {
        refuse(pipeline, element, why);
        return;
    }
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "queue") == 0 &&
        std::strcmp(GST_OBJECT_NAME(element), "vqueue") == 0)
        g_object_set(element, "max-size-buffers", kDecodedFramesAhead, nullptr);
}

// playbin follows a reference movie by itself, starting a new source for the address it
// names: the one source allowed reads the one file the player was given. The name is made
// on the loop thread, read here on a streaming thread and freed with playbin.
void onSourceSetup(GstElement* pipeline, GstElement* source, gpointer file) {
    if (const char* why = refusal(source)) {
        refuse(pipeline, source, why);
        return;
    }
    gchar* location = nullptr;
    g_object_get(source, "location", &location, nullptr);
    bool same = false;
    {
        ofHandOverScope handOver;
        same = location != nullptr && std::strcmp(location, static_cast<const char*>(file)) == 0;
    }
    g_free(location);
    if (!same) refuse(pipeline, source, "a reference to another file");
}

}  // namespace

void applyOneFilePolicy(GstElement* playbin, const char* file) {
    g_signal_connect(playbin, "element-setup", G_CALLBACK(onElementSetup), nullptr);
    gchar* name = g_strdup(file);
    ofHandOver();
    g_signal_connect_data(playbin, "source-setup", G_CALLBACK(onSourceSetup), name,
                          [](gpointer held, GClosure*) {
                              ofHandOver();
                              g_free(held);
                          },
                          GConnectFlags(0));
}
