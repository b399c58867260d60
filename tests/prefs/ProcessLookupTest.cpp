/*
 * Checks prefs::processIdentifierForName against real child processes. NamedProcess copies
 * /bin/sleep under a chosen file name, forks, and execs the copy to sleep 30 seconds. It then
 * polls /proc/<pid>/comm until that name shows up, and its destructor kills and reaps the child.
 * The tests cover exact matching, names longer than the kernel's comm field, and -1 for unknown or
 * empty names.
 */
#include "prefs/ProcessLookup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/TemporaryFolder.h"

namespace {

// Runs a copy of sleep under a chosen file name, so its command name is known.
class NamedProcess {
public:
    NamedProcess(const TemporaryFolder &folder, const std::string &name) {
        std::string program = folder / name;
        // The copy gives the process its own program file name; owner_all makes it executable.
        std::filesystem::copy_file("/bin/sleep", program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(program.c_str(), program.c_str(), "30", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Wait until the exec has renamed the child.
        std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
        for (int i = 0; i < 500; ++i) {
            // comm holds at most 15 characters plus a newline, hence the substr. If it never
            // matches within about five seconds, the loop just ends.
            if (TemporaryFolder::read(comm) == name.substr(0, 15) + "\n") {
                break;
            }
            ::usleep(10000);
        }
    }
    ~NamedProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

}  // namespace

TEST(ProcessLookupTest, FindsARunningProcessByItsCommandName) {
    TemporaryFolder folder;
    // Appending this test's pid keeps the name unlikely to clash with another running process.
    std::string name = "orv" + std::to_string(::getpid());
    NamedProcess process(folder, name);
    EXPECT_EQ(prefs::processIdentifierForName(name), process.pid());
    // Dropping the last character must not match, so the lookup compares whole names, not
    // prefixes.
    EXPECT_EQ(prefs::processIdentifierForName(name.substr(0, name.size() - 1)), -1)
        << "a prefix is not the name";
}

TEST(ProcessLookupTest, NamesLongerThanTheKernelKeepsMatchTheProgramFile) {
    TemporaryFolder folder;
    // This name is longer than 15 characters, so comm holds only a prefix. The full name must
    // still be found, and a different name sharing those 15 characters must give -1.
    std::string name = "orvella-long-sleeper-" + std::to_string(::getpid());
    NamedProcess process(folder, name);
    EXPECT_EQ(prefs::processIdentifierForName(name), process.pid());
    EXPECT_EQ(prefs::processIdentifierForName(name.substr(0, 15) + "-something-else"), -1);
}

TEST(ProcessLookupTest, UnknownOrEmptyNameAnswersMinusOne) {
    EXPECT_EQ(prefs::processIdentifierForName("no-such-process-orvella"), -1);
    EXPECT_EQ(prefs::processIdentifierForName(""), -1);
}
