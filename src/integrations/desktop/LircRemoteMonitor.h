#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

class FrontApplicationTracker;

// An infrared remote through LIRC: a client of lircd's socket that turns the remote's buttons
// into codes 0 play/pause, 1 next, 2 previous, 3 volume up, 4 volume down, 5 menu. It listens
// while the user's switch ("HasRemoteControlEnabled") is on and no other media player is the most
// recent; while lircd is away it looks for it again now and then.
//
// Main thread.
class LircRemoteMonitor : public QObject {
public:
    using Handler = std::function<void(uint32_t code, bool pressed, bool repeat)>;

    static constexpr const char *kDefaultSocketPath = "/var/run/lirc/lircd";
    // Longer lines are not lircd's: they are dropped.
    static constexpr size_t kMaximumLineLength = 512;

    // The tracker outlives the monitor.
    explicit LircRemoteMonitor(FrontApplicationTracker &tracker,
                               std::string socketPath = kDefaultSocketPath,
                               std::chrono::milliseconds retryInterval = std::chrono::seconds(10));
    ~LircRemoteMonitor() override;

    // The code of a lircd button name, if it is one of the remote's.
    static std::optional<uint32_t> codeForButton(std::string_view name);

    void setKeyActionCallback(Handler handler);
    void enable();
    void disable();
    bool isEnabled() const { return enabled_; }
    // Connected to lircd now.
    bool isConnected() const { return fd_ >= 0; }

private:
    void startListening();
    void stopListening();
    void connectToDaemon();
    void closeConnection();
    void readAvailable();
    void handleLine(std::string_view line);

    const std::string socketPath_;
    bool enabled_ = false;
    bool listening_ = false;
    bool secondary_ = false;  // another media player is the most recent
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
    std::string pending_;      // the start of a line not yet ended
    bool discarding_ = false;  // inside a line past kMaximumLineLength
    Handler handler_;
};

}  // namespace desktop
