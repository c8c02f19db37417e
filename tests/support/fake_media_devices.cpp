/*
 * Registers a GStreamer device provider that reports a list of fake devices set by the test and
 * hides the other providers. Probing turns each list entry into a device object that carries its
 * index; creating an element looks that index up again and makes a test source or sink. The list
 * is shared under a mutex, and a provider already started is updated when the list changes. A
 * counter follows the elements that still exist.
 */
#include "support/fake_media_devices.hpp"

#include <atomic>
#include <gst/gst.h>
#include <mutex>

namespace tav::test {

namespace {

constexpr const char* kProviderName = "tavelinfakedevices";

std::mutex devicesMutex;
QList<FakeMediaDevice> currentDevices;
// Atomic because an element may be released on a different thread from the one that created it.
std::atomic<int> liveElements{0};

// The parent struct must come first, since GObject treats a pointer to the instance as a pointer
// to its parent type. The index is a position in currentDevices.
struct TavFakeDevice {
    GstDevice parent;
    int index;
};
struct TavFakeDeviceClass {
    GstDeviceClass parent_class;
};

struct TavFakeProvider {
    GstDeviceProvider parent;
};
struct TavFakeProviderClass {
    GstDeviceProviderClass parent_class;
};

GType fakeDeviceType();

// Looks the index up in the list as it is now, not as it was when probed. With index 2 and a list
// since cut to two entries, the result is null.
GstElement* createElement(GstDevice* device, const gchar* name) {
    const int index = reinterpret_cast<TavFakeDevice*>(device)->index;
    QString kind;
    {
        std::lock_guard lock(devicesMutex);
        if (index < 0 || index >= currentDevices.size()) {
            return nullptr;
        }
        // Copies the kind so that the element is made after the lock is released.
        kind = currentDevices.at(index).kind;
    }
    GstElement* element = nullptr;
    if (kind == QLatin1String("audioinput")) {
        element = gst_element_factory_make("audiotestsrc", name);
        // A live source produces data in real time, as a capture device does; here it is a 440 Hz
        // tone.
        g_object_set(element, "is-live", TRUE, "freq", 440.0, "volume", 0.4, nullptr);
    } else if (kind == QLatin1String("videoinput")) {
        element = gst_element_factory_make("videotestsrc", name);
        g_object_set(element, "is-live", TRUE, nullptr);
    } else {
        element = gst_element_factory_make("fakesink", name);
    }
    if (element) {
        ++liveElements;
        // The weak reference calls back when the element is disposed, so the count falls whoever
        // drops the last reference.
        g_object_weak_ref(
            G_OBJECT(element), [](gpointer, GObject*) { --liveElements; }, nullptr);
    }
    return element;
}

GList* probe(GstDeviceProvider*) {
    std::lock_guard lock(devicesMutex);
    GList* devices = nullptr;
    for (int index = 0; index < currentDevices.size(); ++index) {
        const FakeMediaDevice& fake = currentDevices.at(index);
        // Any kind other than the two inputs becomes an audio sink with audio caps.
        const bool audio = fake.kind != QLatin1String("videoinput");
        const char* deviceClass = fake.kind == QLatin1String("audioinput")   ? "Audio/Source"
                                  : fake.kind == QLatin1String("videoinput") ? "Video/Source"
                                                                             : "Audio/Sink";
        GstCaps* caps = gst_caps_new_empty_simple(audio ? "audio/x-raw" : "video/x-raw");
        GstStructure* properties =
            gst_structure_new("fake-device", "fake.index", G_TYPE_INT, index, nullptr);
        gpointer device = g_object_new(fakeDeviceType(), "display-name",
                                       fake.label.toUtf8().constData(), "device-class", deviceClass,
                                       "caps", caps, "properties", properties, nullptr);
        reinterpret_cast<TavFakeDevice*>(device)->index = index;
        // The device keeps its own reference to the caps and its own copy of the structure, so the
        // local ones are released.
        gst_caps_unref(caps);
        gst_structure_free(properties);
        // A new device has a floating reference; sinking it gives the list one real reference,
        // which whoever frees the list must drop.
        devices = g_list_append(devices, gst_object_ref_sink(device));
    }
    return devices;
}

void deviceClassInit(gpointer klass, gpointer) {
    GST_DEVICE_CLASS(klass)->create_element = &createElement;
}

void deviceInit(GTypeInstance* instance, gpointer) {
    // Stays out of range until probe sets the index, so createElement returns null for a device
    // made any other way.
    reinterpret_cast<TavFakeDevice*>(instance)->index = -1;
}

void providerClassInit(gpointer klass, gpointer) {
    auto* providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->probe = &probe;
    gst_device_provider_class_set_static_metadata(providerClass, "Fake media devices",
                                                  "Source/Audio/Video", "Test devices", "Tavelin");
}

// Hides every other provider, so real devices of the machine never mix into a test.
void providerInit(GTypeInstance* instance, gpointer) {
    auto* provider = GST_DEVICE_PROVIDER(instance);
    // GST_RANK_NONE is the lowest rank, so the list holds providers of every rank, this one
    // included; hence the name check below.
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
    for (GList* item = factories; item; item = item->next) {
        const gchar* name = GST_OBJECT_NAME(item->data);
        if (g_strcmp0(name, kProviderName) != 0) {
            gst_device_provider_hide_provider(provider, name);
        }
    }
    gst_plugin_feature_list_free(factories);
}

GType fakeDeviceType() {
    // The function-local static registers the type once, as GObject does not accept the same type
    // name twice.
    static const GType type = g_type_register_static_simple(
        GST_TYPE_DEVICE, "TavFakeDevice", sizeof(TavFakeDeviceClass), &deviceClassInit,
        sizeof(TavFakeDevice), &deviceInit, GTypeFlags(0));
    return type;
}

GType fakeProviderType() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_DEVICE_PROVIDER, "TavFakeProvider", sizeof(TavFakeProviderClass),
        &providerClassInit, sizeof(TavFakeProvider), &providerInit, GTypeFlags(0));
    return type;
}

// Runs its body on the first call only, and initialises GStreamer only if the program has not done
// so.
void registerOnce() {
    static const bool registered = [] {
        if (!gst_is_initialized()) {
            gst_init(nullptr, nullptr);
        }
        return gst_device_provider_register(nullptr, kProviderName, GST_RANK_PRIMARY + 1,
                                            fakeProviderType());
    }();
    (void)registered;
}

} // namespace

void useFakeMediaDevices(QList<FakeMediaDevice> devices) {
    registerOnce();
    {
        // The lock must end with this block: probe takes the same non-recursive mutex below and
        // would deadlock.
        std::lock_guard lock(devicesMutex);
        currentDevices = std::move(devices);
    }
    // A provider that another monitor started (the media player's, say) keeps the list it
    // had then; it is told of the change as a real one would be.
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name(kProviderName);
    if (!provider) {
        return;
    }
    // The factory hands out one shared provider, so this sees whether a monitor has started it.
    if (gst_device_provider_is_started(provider)) {
        GList* old = gst_device_provider_get_devices(provider);
        // The whole list is replaced, even entries that did not change: going from two devices to
        // three gives two removals and three additions.
        for (GList* item = old; item; item = item->next) {
            gst_device_provider_device_remove(provider, GST_DEVICE(item->data));
        }
        g_list_free_full(old, gst_object_unref);
        GList* fresh = probe(provider);
        for (GList* item = fresh; item; item = item->next) {
            gst_device_provider_device_add(provider, GST_DEVICE(item->data));
        }
        // Drops the references from probe; the provider holds its own to the devices added.
        g_list_free_full(fresh, gst_object_unref);
    }
    gst_object_unref(provider);
}

// Back at zero once every element made by createElement has been disposed, which lets a test
// detect one left behind.
int liveFakeDeviceElements() {
    return liveElements.load();
}

} // namespace tav::test
