/*
 * Keeps passwords as a two-level JSON object in one file. Every call reads the whole file, and
 * each change writes it back whole through AtomicFile. load() treats a missing file as empty and
 * reports text that does not parse. save, read and remove each hold mutex_ for their whole
 * read-modify-write cycle, so calls made in this process never interleave.
 */
#include "platform/FileKeychain.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/BundleInfo.h"
#include "platform/KeyValueJson.h"
#include "platform/XdgPaths.h"

namespace platform {

namespace {

// "/a/b" gives "/a", "/b" gives "/" so the root is kept rather than emptied, and a bare "b" gives
// ".".
std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

FileKeychain::FileKeychain(std::string path) : path_(std::move(path)) {}

Result<PreferenceValues> FileKeychain::load(bool *damaged) {
    FileContents file = readWholeFile(path_);
    // A missing file is an empty keychain, not an error, so the first save creates the file.
    if (file.error == ENOENT) {
        return PreferenceValues();
    }
    if (file.error != 0) {
        return Error{"cannot read the keychain file " + path_ + ": " + std::strerror(file.error)};
    }
    auto items = decodeKeyValueJson(file.bytes);
    if (!items) {
        // Only a parse failure sets *damaged; read errors such as EACCES return earlier and leave
        // it unset, so save() never moves aside a file it merely could not read.
        if (damaged) {
            *damaged = true;
        }
        return Error{"the keychain file " + path_ + " is damaged: " + items.error()};
    }
    return items;
}

Status FileKeychain::store(const PreferenceValues &items) {
    // The 0700 folder is created before every write, because nothing else ensures that it exists.
    if (!makeFolders(folderOf(path_), 0700)) {
        return Error{"cannot make the folder of " + path_ + ": " + std::strerror(errno)};
    }
    auto text = encodeKeyValueJson(items);
    if (!text) {
        return Error{"cannot write the keychain file " + path_ + ": " + text.error()};
    }
    return AtomicFile::write(path_, text.value());
}

Status FileKeychain::save(std::string_view service, std::string_view account,
                          std::string_view password) {
    std::lock_guard lock(mutex_);
    bool damaged = false;
    auto loaded = load(&damaged);
    PreferenceValues items;
    if (loaded) {
        items = std::move(loaded).value();
    } else if (damaged) {
        // Keep it for the user to look at rather than write over it.
        std::string aside = path_ + ".damaged";
        // If the damaged file cannot be renamed aside, the save fails rather than overwrite it. If
        // the rename works, items stays empty, so the new file holds only this one password.
        if (::rename(path_.c_str(), aside.c_str()) != 0) {
            return Error{loaded.error()};
        }
        std::fprintf(stderr, "%s: %s; it was moved to %s.\n", std::string(bundle::kName).c_str(),
                     loaded.error().c_str(), aside.c_str());
    } else {
        return Error{loaded.error()};
    }
    // A service whose value is a scalar rather than an object is replaced by an empty dictionary,
    // which drops that scalar, so the account can be stored.
    auto it = items.try_emplace(std::string(service), PreferenceDictionary()).first;
    if (!std::holds_alternative<PreferenceDictionary>(it->second)) {
        it->second = PreferenceDictionary();
    }
    std::get<PreferenceDictionary>(it->second)[std::string(account)] = std::string(password);
    return store(items);
}

Result<std::optional<std::string>> FileKeychain::read(std::string_view service,
                                                      std::string_view account) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (!loaded) {
        return Error{loaded.error()};
    }
    const PreferenceValues &items = loaded.value();
    auto serviceItems = items.find(service);
    if (serviceItems == items.end()) {
        return std::optional<std::string>();
    }
    auto *accounts = std::get_if<PreferenceDictionary>(&serviceItems->second);
    if (!accounts) {
        return std::optional<std::string>();
    }
    auto item = accounts->find(account);
    // An account whose value is not a string, such as a number or boolean, reads as no item rather
    // than as an error.
    if (item == accounts->end() || !std::holds_alternative<std::string>(item->second)) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::get<std::string>(item->second));
}

Status FileKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    auto loaded = load();
    if (!loaded) {
        return Error{loaded.error()};
    }
    PreferenceValues items = std::move(loaded).value();
    auto serviceItems = items.find(service);
    if (serviceItems == items.end()) {
        return success();
    }
    auto *accounts = std::get_if<PreferenceDictionary>(&serviceItems->second);
    if (!accounts) {
        return success();
    }
    auto item = accounts->find(account);
    if (item == accounts->end()) {
        return success();
    }
    accounts->erase(item);
    // A service left with no accounts is erased too, so removing its last password leaves no empty
    // object in the file.
    if (accounts->empty()) {
        items.erase(serviceItems);
    }
    return store(items);
}

}  // namespace platform
