#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// The process's notification center: user-interface pieces post named events and every piece
// that shows the affected state observes them. Main thread only; no lock.
class NotificationCenter {
public:
    // What a notification carries: nothing, an integer, a boolean or a pointer the poster owns.
    using Object = std::variant<std::monostate, int64_t, bool, const void *>;
    using Observer = std::function<void(const Object &object)>;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // The process's default center.
    static NotificationCenter &defaultCenter();

    // owner is any token unique to the observing object (usually its address); observers of a
    // name run in the order they were added.
    void addObserver(const void *owner, std::string_view name, Observer observer);
    // Removes every observer of owner. One removed during a post is not called afterwards.
    void removeObserver(const void *owner);
    // Observers added by an observer of this post first hear the next post.
    void post(std::string_view name, const Object &object = {});

private:
    struct Registration {
        const void *owner;
        std::string name;
        Observer observer;
        bool removed = false;
    };

    std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace platform
