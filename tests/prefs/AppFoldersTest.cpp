/*
 * Checks that the prefs folder functions build their paths from XDG_DATA_HOME and XDG_CACHE_HOME,
 * and fall back under HOME when a variable is unset, empty or relative. They create the folders,
 * but still return the path when creation fails. cachesFolder keeps its first answer for the rest
 * of the process.
 */
#include "prefs/AppFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/XdgPaths.h"
#include "support/TemporaryFolder.h"

TEST(AppFoldersTest, FoldersFollowTheXdgVariablesAndAreCreated) {
    TemporaryFolder root;
    ScopedEnvironment data("XDG_DATA_HOME", (root / "data").c_str());
    ScopedEnvironment cache("XDG_CACHE_HOME", (root / "cache").c_str());

    EXPECT_EQ(prefs::computeApplicationSupportFolder(), root / "data/Orvella");
    EXPECT_EQ(prefs::computeCachesFolder(), root / "cache/com.quillory.orvella");
    EXPECT_TRUE(std::filesystem::is_directory(root / "data/Orvella"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "cache/com.quillory.orvella"));
}

TEST(AppFoldersTest, UnsetEmptyOrRelativeVariablesFallBackToHome) {
    TemporaryFolder home;
    ScopedEnvironment homeVariable("HOME", home.path().c_str());
    // The cast gives all three elements the same type, const char *, which the braced list needs
    // before it can be deduced as one initializer_list.
    for (const char *value : {static_cast<const char *>(nullptr), "", "relative/dir"}) {
        ScopedEnvironment data("XDG_DATA_HOME", value);
        ScopedEnvironment cache("XDG_CACHE_HOME", value);
        ScopedEnvironment config("XDG_CONFIG_HOME", value);
        EXPECT_EQ(prefs::computeApplicationSupportFolder(), home / ".local/share/Orvella");
        EXPECT_EQ(prefs::computeCachesFolder(), home / ".cache/com.quillory.orvella");
        EXPECT_EQ(platform::xdgConfigHome(), home / ".config");
    }
    // The loop only compares paths, so this checks that the fallback data folder was also created
    // on disk.
    EXPECT_TRUE(std::filesystem::is_directory(home / ".local/share/Orvella"));
}

TEST(AppFoldersTest, FolderThatCannotBeMadeIsStillAnswered) {
    TemporaryFolder root;
    // root/file is a regular file, so no Orvella folder can be made inside it, yet the computed
    // path must still come back.
    TemporaryFolder::write(root / "file", "not a folder");
    ScopedEnvironment data("XDG_DATA_HOME", (root / "file").c_str());
    EXPECT_EQ(prefs::computeApplicationSupportFolder(), root / "file/Orvella");
}

TEST(AppFoldersTest, CachedFoldersAreComputedOnce) {
    TemporaryFolder root;
    ScopedEnvironment cache("XDG_CACHE_HOME", (root / "first").c_str());
    const std::string first = prefs::cachesFolder();
    // The variable changes after the first call, but cachesFolder must return the same string, and
    // both calls must return a reference to the same object.
    ScopedEnvironment moved("XDG_CACHE_HOME", (root / "second").c_str());
    EXPECT_EQ(prefs::cachesFolder(), first);
    EXPECT_EQ(&prefs::cachesFolder(), &prefs::cachesFolder());
}
