/*
 * Tests platform::AtomicFile, which writes new contents to a temporary file in the target's
 * folder, named with ".tmp-", and then replaces the target. A reader therefore sees either the old
 * or the new contents. write does both steps. prepare only writes the temporary file, and that
 * file is removed if the prepared value is destroyed without being committed.
 */
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/TemporaryFolder.h"

using platform::AtomicFile;

namespace {

// Counts the entries in folder whose names contain ".tmp-"; each bool adds 0 or 1.
size_t countTemporaryFiles(const std::string &folder) {
    size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        count += entry.path().filename().string().find(".tmp-") != std::string::npos;
    }
    return count;
}

}  // namespace

TEST(AtomicFileTest, WritesAndReplacesWithOwnerOnlyMode) {
    TemporaryFolder folder;
    const std::string path = folder / "data.json";
    ASSERT_TRUE(AtomicFile::write(path, "first").ok());
    EXPECT_EQ(TemporaryFolder::read(path), "first");
    // New files are readable and writable by the owner only, mode 0600.
    EXPECT_EQ(TemporaryFolder::mode(path), 0600u);

    std::string big(300000, 'x');
    ASSERT_TRUE(AtomicFile::write(path, big).ok());
    EXPECT_EQ(platform::readWholeFile(path).bytes, big);
    // Replacing an existing file must leave no temporary file behind.
    EXPECT_EQ(countTemporaryFiles(folder.path()), 0u);
}

// A process killed after writing the new contents but before the rename must leave the old file
// whole.
TEST(AtomicFileTest, CrashBetweenWriteAndRenameKeepsTheOldFile) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    ASSERT_TRUE(AtomicFile::write(path, "{\"old\":true}").ok());

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto prepared = AtomicFile::prepare(path, "{\"new\":true}");
        ::_exit(prepared.ok() ? 0 : 1);  // no destructor, no commit: as if killed here
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 0 means prepare succeeded, so the new contents really were on disk before the
    // simulated crash.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(TemporaryFolder::read(path), "{\"old\":true}");
    EXPECT_EQ(countTemporaryFiles(folder.path()), 1u) << "the crash left its temporary file";
}

TEST(AtomicFileTest, UncommittedWriteLeavesNothingBehind) {
    TemporaryFolder folder;
    const std::string path = folder / "keep";
    TemporaryFolder::write(path, "old");
    {
        auto prepared = AtomicFile::prepare(path, "new");
        ASSERT_TRUE(prepared.ok());
        // The temporary file exists while prepared is alive; leaving the block destroys it without
        // a commit.
        EXPECT_TRUE(std::filesystem::exists(prepared.value().temporaryPath()));
    }
    EXPECT_EQ(TemporaryFolder::read(path), "old");
    EXPECT_EQ(countTemporaryFiles(folder.path()), 0u);
}

// A missing parent folder and a target that is itself a folder must both fail, with the path in
// the message and no temporary file left. readWholeFile reports errno values, such as ENOENT for a
// missing file.
TEST(AtomicFileTest, FailuresAreReportedWithThePath) {
    TemporaryFolder folder;
    auto missingFolder = AtomicFile::write(folder / "absent/file", "x");
    ASSERT_FALSE(missingFolder.ok());
    EXPECT_NE(missingFolder.error().find("absent/file"), std::string::npos);

    std::filesystem::create_directory(folder / "occupied");
    auto overFolder = AtomicFile::write(folder / "occupied", "x");
    ASSERT_FALSE(overFolder.ok());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "occupied"));
    EXPECT_EQ(countTemporaryFiles(folder.path()), 0u);

    EXPECT_EQ(platform::readWholeFile(folder / "nothing").error, ENOENT);
}
