#pragma once

#include <QString>
#include <map>

#include "toolkit/UIImagePair.h"

namespace ui {

// The interface pictures by name ("like-button" is images/like-button.svg), each rasterised once,
// on first use, into its image pair. A name without a readable drawing gives an empty pair.
//
// Main thread.
class OVImages {
public:
    static const UIImagePair &named(const QString &name);

    // The folder the drawings are read from: the bundle's images folder unless a test sets its
    // own before the first picture is asked for.
    static void setFolder(const QString &folder);

private:
    static OVImages &shared();

    QString folder_;
    // A map, so the references handed out stay valid as pictures are added.
    std::map<QString, UIImagePair> images_;
};

}  // namespace ui
