/*
 * Turns a path into a file URI, has GStreamer's discoverer read it synchronously and takes the
 * title from the tags found; a step that fails gives an empty string.
 */
#include "device/MediaTags.h"

#include "device/GstHandles.h"

#include <QFile>
#include <QFileInfo>
#include <gst/pbutils/pbutils.h>

using namespace gsthandles;

namespace {
constexpr GstClockTime kReadFor = 2 * GST_SECOND;

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct DiscovererInfoUnref
{
    void operator()(GstDiscovererInfo* info) const { gst_discoverer_info_unref(info); }
};
} // namespace

QString taggedTitle(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        return {};
    // Needed before other GStreamer calls; once the library is initialised, later calls return at
    // once.
    if (gst_init_check(nullptr, nullptr, nullptr) == FALSE)
        return {};
    std::unique_ptr<GstDiscoverer, GObjectUnref> discoverer(gst_discoverer_new(kReadFor, nullptr));
    if (!discoverer)
        return {};
    CharPtr uri(
        gst_filename_to_uri(QFile::encodeName(file.absoluteFilePath()).constData(), nullptr));
    if (!uri)
        return {};
    std::unique_ptr<GstDiscovererInfo, DiscovererInfoUnref> info(
        gst_discoverer_discover_uri(discoverer.get(), uri.get(), nullptr));
    if (!info)
        return {};
    // The tag list still belongs to info, so info must outlive its use.
    const GstTagList* tags = gst_discoverer_info_get_tags(info.get());
    gchar* raw = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, GST_TAG_TITLE, &raw))
        return {};
    // The tag lookup hands over a newly allocated copy, which is the caller's to release.
    CharPtr title(raw);
    return QString::fromUtf8(title.get()).trimmed();
}
