/*
 * Lists audio inputs, audio outputs and video inputs through the GStreamer device monitor and
 * turns a chosen identifier back into a source element. A listing fills a table from identifier to
 * GstDevice, and opening a source looks the identifier up there, listing again on a miss. The
 * table holds one reference per device, and each new listing replaces it.
 */
#include "platform/media/media_devices.hpp"

#include <QCryptographicHash>
#include <gst/gst.h>

namespace tav {

namespace {

QString kindOf(GstDevice* device) {
    gchar* deviceClass = gst_device_get_device_class(device);
    const QString text = QString::fromUtf8(deviceClass ? deviceClass : "");
    g_free(deviceClass);
    // Whole segments are compared, so their order and extra segments don't matter: "Audio/Source"
    // and "Source/Audio" both give audioinput, while "Video/Sink" gives an empty kind, which
    // devices() skips.
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("Audio")) && parts.contains(QStringLiteral("Source"))) {
        return QStringLiteral("audioinput");
    }
    if (parts.contains(QStringLiteral("Audio")) && parts.contains(QStringLiteral("Sink"))) {
        return QStringLiteral("audiooutput");
    }
    if (parts.contains(QStringLiteral("Video")) && parts.contains(QStringLiteral("Source"))) {
        return QStringLiteral("videoinput");
    }
    return {};
}

// Providers give no identifier of their own; their properties (card and node names, device
// paths) together with the class and the name are stable for as long as the device exists.
QString identifierOf(GstDevice* device, const QString& kind, const QString& label) {
    QByteArray material = kind.toUtf8() + '\n' + label.toUtf8() + '\n';
    if (GstStructure* properties = gst_device_get_properties(device)) {
        gchar* text = gst_structure_to_string(properties);
        material += text;
        g_free(text);
        gst_structure_free(properties);
    }
    // 32 hex digits keep the first 16 of the digest's 32 bytes.
    return QString::fromLatin1(
        QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex().left(32));
}

} // namespace

GstMediaDevices::GstMediaDevices() {
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
}

GstMediaDevices::~GstMediaDevices() {
    forget();
}

// Drops the references taken in devices(); clearing the table alone would leak them, since it
// holds raw pointers.
void GstMediaDevices::forget() {
    for (GstDevice* device : std::as_const(_devices)) {
        gst_object_unref(device);
    }
    _devices.clear();
}

QList<MediaDeviceInfo> GstMediaDevices::devices() {
    forget();
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* found = gst_device_monitor_get_devices(monitor);
    QList<MediaDeviceInfo> result;
    for (GList* item = found; item; item = item->next) {
        auto* device = GST_DEVICE(item->data);
        const QString kind = kindOf(device);
        if (kind.isEmpty()) {
            continue;
        }
        gchar* name = gst_device_get_display_name(device);
        const QString label = QString::fromUtf8(name ? name : "");
        g_free(name);
        QString id = identifierOf(device, kind, label);
        if (_devices.contains(id)) {
            continue; // the same device reported twice
        }
        // The table needs its own reference because freeing the list below releases the one the
        // list holds.
        _devices.insert(id, GST_DEVICE(gst_object_ref(device)));
        result.append(MediaDeviceInfo{kind, label, id});
    }
    // Also releases the entries skipped by the loop, so its continue paths need no unref.
    g_list_free_full(found, gst_object_unref);
    gst_object_unref(monitor);
    return result;
}

// An identifier still unknown after the fresh listing gives nullptr, so callers must check the
// result.
GstElement* GstMediaDevices::createSource(const QString& deviceId) {
    if (!_devices.contains(deviceId)) {
        devices();
    }
    GstDevice* device = _devices.value(deviceId);
    return device ? gst_device_create_element(device, nullptr) : nullptr;
}

} // namespace tav
