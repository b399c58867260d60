/*
 * Keeps observers as shared registrations in the order they were added. post copies the matching
 * ones first and skips any that are flagged as removed, so observers may add or remove observers
 * while a post runs.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter &NotificationCenter::defaultCenter() {
    static NotificationCenter *center = new NotificationCenter();  // lives as long as the process
    return *center;
}

void NotificationCenter::addObserver(const void *owner, std::string_view name, Observer observer) {
    registrations_.push_back(std::make_shared<Registration>(
        Registration{owner, std::string(name), std::move(observer)}));
}

void NotificationCenter::removeObserver(const void *owner) {
    // The flag is set before erasing so that it reaches a registration still held in a running
    // post's snapshot, which then skips that registration.
    std::erase_if(registrations_, [owner](const std::shared_ptr<Registration> &registration) {
        if (registration->owner != owner) {
            return false;
        }
        registration->removed = true;
        return true;
    });
}

void NotificationCenter::post(std::string_view name, const Object &object) {
    // A snapshot, because observers may add and remove observers while this post runs.
    std::vector<std::shared_ptr<Registration>> matching;
    for (const auto &registration : registrations_) {
        if (registration->name == name) {
            matching.push_back(registration);
        }
    }
    // The shared_ptrs keep each registration and its observer alive even if they are removed
    // during this loop.
    for (const auto &registration : matching) {
        if (!registration->removed) {
            registration->observer(object);
        }
    }
}

}  // namespace platform
