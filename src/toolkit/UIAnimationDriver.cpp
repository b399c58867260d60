/*
 * Drives all animations from one shared frame clock. Layers, one-shot blocks and per-frame
 * callbacks register here, and each registration starts the clock. Every tick advances the layers,
 * reports their damage, runs the blocks and callbacks, and stops the clock once nothing is left.
 * The clock is made on first use, and its tick handler captures the driver, a function-local
 * static.
 */
#include "toolkit/UIAnimationDriver.h"

#include <algorithm>

#include "toolkit/UILayer.h"
#include "toolkit/UITimerFrameClock.h"

UIAnimationDriver &UIAnimationDriver::shared() {
    static UIAnimationDriver driver;
    return driver;
}

void UIAnimationDriver::setClock(std::unique_ptr<UIFrameClock> clock) {
    const bool running = m_clock && m_clock->isRunning();
    if (m_clock)
        m_clock->stop();
    m_clock = std::move(clock);
    m_clock->setTickHandler([this] { tick(); });
    // Frame time is read from the new clock so that it stays in that clock's time base.
    m_frameTime = m_clock->now();
    if (running)
        m_clock->start();
}

UIFrameClock &UIAnimationDriver::clock() {
    if (!m_clock)
        setClock(std::make_unique<UITimerFrameClock>());
    return *m_clock;
}

double UIAnimationDriver::mediaTime() {
    // While the clock runs, media time stays at the last tick, so every animation sampled during
    // one frame sees the same time.
    if (!clock().isRunning())
        m_frameTime = clock().now();
    return m_frameTime;
}

void UIAnimationDriver::layerDidAddAnimation(UILayer *layer) {
    // Duplicates are skipped so that a layer advances once per tick, however many animations it
    // has.
    if (std::find(m_layers.begin(), m_layers.end(), layer) == m_layers.end())
        m_layers.push_back(layer);
    start();
}

void UIAnimationDriver::layerWillBeDestroyed(UILayer *layer) {
    std::erase(m_layers, layer);
}

void UIAnimationDriver::postToNextFrame(std::function<void()> block) {
    m_pending.push_back(std::move(block));
    start();
}

UIAnimationDriver::FrameCallbackId UIAnimationDriver::addFrameCallback(
    std::function<void(double time)> callback) {
    m_frameCallbacks.emplace_back(++m_lastFrameCallbackId, std::move(callback));
    start();
    return m_lastFrameCallbackId;
}

void UIAnimationDriver::removeFrameCallback(FrameCallbackId id) {
    std::erase_if(m_frameCallbacks, [id](const auto &entry) { return entry.first == id; });
}

void UIAnimationDriver::start() {
    if (!clock().isRunning()) {
        m_frameTime = clock().now();
        clock().start();
    }
}

void UIAnimationDriver::tick() {
    std::vector<QRectF> before;
    before.reserve(m_layers.size());
    // The rects are taken before the frame time moves, so the damage covers where each layer was
    // as well as where it ends up.
    for (const UILayer *layer : m_layers)
        before.push_back(layer->presentationSubtreeRect());
    m_frameTime = clock().now();

    // Callbacks posted from here on belong to the next frame, so a long chain cannot starve it.
    std::vector<std::function<void()>> ready;
    ready.swap(m_pending);

    // Iterating a copy keeps before[i] lined up with layers[i]. Layers whose advance returns false
    // drop out of the list.
    std::vector<UILayer *> layers = m_layers;
    std::vector<UILayer *> stillAnimating;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        UILayer *layer = layers[i];
        if (layer->advanceAnimations(m_frameTime))
            stillAnimating.push_back(layer);
        layer->propagateDamage(before[i].united(layer->presentationSubtreeRect()));
    }
    m_layers = std::move(stillAnimating);

    std::vector<std::function<void()>> callbacks;
    // Blocks posted while the layers advanced run in this frame, after the earlier ones; blocks
    // posted by those blocks wait for the next tick.
    callbacks.swap(m_pending);
    for (auto &block : ready)
        block();
    for (auto &block : callbacks)
        block();

    // A callback may remove itself or others while running.
    std::vector<FrameCallbackId> ids;
    for (const auto &entry : m_frameCallbacks)
        ids.push_back(entry.first);
    for (FrameCallbackId id : ids) {
        auto it = std::find_if(m_frameCallbacks.begin(), m_frameCallbacks.end(),
                               [id](const auto &entry) { return entry.first == id; });
        if (it != m_frameCallbacks.end()) {
            // The callback is copied before the call, so removing its entry from inside it does
            // not destroy the function while it runs. Callbacks added during the loop first run at
            // the next frame.
            std::function<void(double)> callback = it->second;
            callback(m_frameTime);
        }
    }

    if (m_layers.empty() && m_pending.empty() && m_frameCallbacks.empty())
        clock().stop();
}
