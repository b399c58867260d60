/*
 * Holds one process-wide picture cache: shared() builds it on first call with the bundle's images
 * folder, and setFolder() swaps the folder and empties the cache.
 */
#include "ui/OVImages.h"

#include "platform/BundleResources.h"

namespace ui {

OVImages &OVImages::shared() {
    static OVImages images = [] {
        OVImages bundled;
        bundled.folder_ = QString::fromStdString(platform::bundleResourcePath("images"));
        return bundled;
    }();
    return images;
}

const UIImagePair &OVImages::named(const QString &name) {
    OVImages &images = shared();
    auto found = images.images_.find(name);
    // A miss rasterises folder/name.svg once and keeps it; for example "close-hover" reads
    // close-hover.svg.
    if (found == images.images_.end())
        found = images.images_
                    .emplace(name, UIImagePair::fromSvg(images.folder_ + QLatin1Char('/') + name +
                                                        QStringLiteral(".svg")))
                    .first;
    return found->second;
}

void OVImages::setFolder(const QString &folder) {
    OVImages &images = shared();
    images.folder_ = folder;
    images.images_.clear();
}

}  // namespace ui
