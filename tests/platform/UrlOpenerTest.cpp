/*
 * Checks platform::openUrl against a shell script named xdg-open that FakeXdgOpen puts first on
 * PATH. The script writes each argument it receives on its own line to a log file, so a test can
 * compare that log with the URL it passed. The tests check three things: shell metacharacters
 * reach the launcher as one literal argument, strings that are not http(s) URLs or that look like
 * options are refused, and a PATH with no launcher gives an error naming xdg-open.
 */
#include "platform/UrlOpener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/TemporaryFolder.h"

using namespace std::chrono_literals;

namespace {

// A stand-in browser launcher on PATH that records its arguments, one per line.
class FakeXdgOpen {
public:
    // /usr/bin and /bin stay on PATH after the folder so the script's printf and mv still resolve.
    // path_ is declared after folder_, so the folder exists before PATH names it.
    FakeXdgOpen() : path_("PATH", (folder_.path() + ":/usr/bin:/bin").c_str()) {
        // The script writes to a .part file and then renames it, so the log appears whole at once
        // and waitForArguments never reads a half-written record.
        std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                             log() + ".part && mv " + log() + ".part " + log() + "\n";
        TemporaryFolder::write(folder_ / "xdg-open", script);
        ::chmod((folder_ / "xdg-open").c_str(), 0755);
    }
    std::string log() const { return folder_ / "arguments"; }
    // The launcher is detached, so its record appears a little later.
    std::string waitForArguments() const {
        // The loop polls up to 500 times at 10 ms, about five seconds. If the log never appears,
        // read is still called and the test's comparison fails.
        for (int i = 0; i < 500 && !std::filesystem::exists(log()); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return TemporaryFolder::read(log());
    }
    const std::string &folder() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
    ScopedEnvironment path_;
};

}  // namespace

TEST(UrlOpenerTest, PassesTheUrlAsOneArgumentWithoutAShell) {
    FakeXdgOpen launcher;
    const std::string url = "https://example.org/a b?x=1;touch${IFS}pwned&y=$(id)`id`'\"";
    auto status = platform::openUrl(url);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(launcher.waitForArguments(), url + "\n");
    // If the URL had been run through a shell, the embedded touch would have created this file.
    EXPECT_FALSE(std::filesystem::exists(launcher.folder() + "/pwned"));
}

TEST(UrlOpenerTest, RefusesWhatIsNotAWebUrl) {
    FakeXdgOpen launcher;
    // Each entry must be refused: the empty string, a scheme with no host, other schemes, strings
    // starting with a dash that a launcher could take as an option, and a leading space.
    for (const char *url : {"", "http://", "file:///etc/passwd", "--help", "-http://x",
                            "javascript:alert(1)", "ftp://example.org/", " https://x"}) {
        auto status = platform::openUrl(url);
        EXPECT_FALSE(status.ok()) << url;
    }
    // The scheme is matched without regard to case, and the URL reaches the launcher unchanged
    // rather than lowercased.
    EXPECT_TRUE(platform::openUrl("HTTP://Example.org/").ok());
    EXPECT_EQ(launcher.waitForArguments(), "HTTP://Example.org/\n");
}

TEST(UrlOpenerTest, MissingLauncherIsReported) {
    TemporaryFolder empty;
    // PATH holds only an empty folder, so no xdg-open can be found.
    ScopedEnvironment path("PATH", empty.path().c_str());
    auto status = platform::openUrl("https://example.org/");
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("xdg-open"), std::string::npos) << status.error();
}
