#pragma once

#include <functional>

// The one clock that drives every toolkit animation. It ticks only between start() and stop(),
// so an idle window costs no wake-ups. Tests substitute a clock they advance by hand.
// Main thread only.
class UIFrameClock {
public:
    virtual ~UIFrameClock() = default;

    // Media time in seconds; only differences matter.
    virtual double now() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Called once per frame while running.
    void setTickHandler(std::function<void()> handler) { m_tickHandler = std::move(handler); }

protected:
    void tick() {
        if (m_tickHandler)
            m_tickHandler();
    }

private:
    std::function<void()> m_tickHandler;
};
