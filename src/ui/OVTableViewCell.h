#pragma once

#include <QString>
#include <memory>
#include <string>

#include "toolkit/UITableViewCell.h"
#include "toolkit/UITextRenderer.h"

class QPainter;

namespace ui {

// One row of the channel browser: an alternating grey band with the row's text, the hover
// picture when selected, an arrow when the row leads to a further level, and an animated wave
// while the row holds the playing channel. Main thread only.
class OVTableViewCell final : public UITableViewCell {
public:
    static constexpr double kRowHeight = 27.0;
    // The wave cycles through its four pictures in this time.
    static constexpr double kWaveCycleSeconds = 1.2;

    OVTableViewCell(int style, std::string reuseIdentifier);
    ~OVTableViewCell() override;

    // A filler row has an empty text and neither mark.
    void setItem(const QString &text, bool leadsFurther, bool nowPlaying);
    const QString &text() const { return text_; }
    bool leadsFurther() const { return leadsFurther_; }
    bool showsNowPlaying() const { return nowPlaying_; }
    UIView &nowPlayingIndicator() { return *nowPlayingIndicator_; }

    // Starts the wave when the row holds the playing channel and its table is on show, stops it
    // otherwise; the table calls it whenever it comes into or goes out of sight.
    void updateNowPlayingAnimation();

    bool acceptsFirstMouse(const UIEvent &) const override { return true; }
    void prepareForReuse() override;
    void didMoveToWindow() override;
    void mouseMoved(const UIEvent &event) override;
    void drawRect(QPainter &painter, const QRectF &dirtyRect) override;

private:
    bool shouldAnimateWave() const;
    void startWave();
    void stopWave();

    QString text_;
    bool leadsFurther_ = false;
    bool nowPlaying_ = false;
    UITextRenderer textRenderer_;
    UIView *nowPlayingIndicator_;  // subview
    // The backing scale the running wave's pictures were taken at; 0 while it does not run.
    double waveScale_ = 0.0;
    bool waveStartPending_ = false;
    // Lets a wave start queued for the next run-loop turn find the cell gone.
    std::shared_ptr<OVTableViewCell *> alive_ = std::make_shared<OVTableViewCell *>(this);
};

}  // namespace ui
