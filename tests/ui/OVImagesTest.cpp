#include <gtest/gtest.h>

#include "ui/OVImages.h"

namespace {

TEST(OVImagesTest, APictureIsLoadedOnceByNameAndAnUnknownNameIsEmpty) {
    const UIImagePair &menubar = ui::OVImages::named(QStringLiteral("menubar"));
    ASSERT_FALSE(menubar.isNull());
    EXPECT_EQ(menubar.imageForScale(2.0).width(), 2 * menubar.imageForScale(1.0).width());
    // Loading others keeps what was handed out valid and unchanged.
    EXPECT_TRUE(ui::OVImages::named(QStringLiteral("no-such-picture")).isNull());
    EXPECT_EQ(&ui::OVImages::named(QStringLiteral("menubar")), &menubar);
}

}  // namespace
