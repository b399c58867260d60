/*
 * Manages an autostart desktop entry for the given program. add() makes the user's autostart
 * folder if needed and writes the whole entry through an atomic file write. isPresent() reads the
 * entry back line by line, and remove() deletes it. madeFolder_ remembers that add() created the
 * folder, so remove() can try to take that folder away again.
 */
#include "ui/OVLoginItemManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/XdgPaths.h"

namespace ui {

namespace {

std::string autostartFolder() {
    return platform::xdgConfigHome() + "/autostart";
}

// Exec= quoting of the desktop entry format: a path with spaces or quotes stays one argument.
std::string quotedExec(const std::string &program) {
    // Backslashes the characters that stay special inside double quotes; for example a"b comes out
    // as "a\"b".
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

OVLoginItemManager::OVLoginItemManager(std::string program) : program_(std::move(program)) {}

std::string OVLoginItemManager::entryPath() const {
    return autostartFolder() + "/orvella.desktop";
}

bool OVLoginItemManager::isPresent() const {
    std::ifstream entry(entryPath());
    if (!entry) {
        return false;
    }
    bool startsUs = false;
    std::string line;
    while (std::getline(entry, line)) {
        if (line == "Hidden=true") {
            return false;
        }
        if (line.rfind("Exec=", 0) == 0) {
            const std::string exec = line.substr(5);
            // The last Exec= line decides, and both the quoted form add() writes and a bare path
            // count as this program.
            startsUs = exec == quotedExec(program_) || exec == program_;
        }
    }
    return startsUs;
}

platform::Status OVLoginItemManager::add() {
    struct stat folder {};
    // Looked up before makeFolders so that a folder created by this call is told apart from one
    // already there.
    const bool folderExisted = ::stat(autostartFolder().c_str(), &folder) == 0;
    if (!platform::makeFolders(autostartFolder(), 0700)) {
        return platform::Error{"could not make the folder " + autostartFolder()};
    }
    madeFolder_ = madeFolder_ || !folderExisted;
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Orvella\n"
             "Comment=Personal internet radio in the tray\n"
             "Exec="
          << quotedExec(program_)
          << "\n"
             "Icon=orvella\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n";
    return platform::AtomicFile::write(entryPath(), entry.str());
}

platform::Status OVLoginItemManager::remove() {
    // An entry already missing counts as removed rather than an error.
    if (std::remove(entryPath().c_str()) != 0 && errno != ENOENT) {
        return platform::Error{"could not remove " + entryPath() + ": " + std::strerror(errno)};
    }
    if (madeFolder_) {
        // Fails, as it should, when something else has put an entry there since.
        ::rmdir(autostartFolder().c_str());
        madeFolder_ = false;
    }
    return platform::success();
}

}  // namespace ui
