#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QMainWindow;
class QToolBar;
class QVariantAnimation;
class QWidget;

namespace ui {

// A preferences window of toolbar tabs: one toolbar button per tab, the window sized to the tab
// on show, and a cross-fade between tabs (slowed while Shift is held, so the fade can be
// watched). A subclass supplies the tabs. The window is built on first show and kept.
// Main thread.
class OVCorePrefsWindowController : public QObject {
    Q_OBJECT

public:
    explicit OVCorePrefsWindowController(QObject *parent = nullptr);
    ~OVCorePrefsWindowController() override;

    // Shows the tab labelled `identifier`, or the first tab when it is empty or unknown, with
    // every control read afresh from what it shows.
    void showWindow(const QString &identifier = QString());

    // Null until first shown.
    QMainWindow *window() const { return window_.get(); }
    // The label of the tab on show.
    QString currentIdentifier() const { return current_; }

    bool crossFade() const { return crossFade_; }
    void setCrossFade(bool crossFade) { crossFade_ = crossFade; }
    bool shiftSlowsAnimation() const { return shiftSlowsAnimation_; }
    void setShiftSlowsAnimation(bool slows) { shiftSlowsAnimation_ = slows; }
    // The length of the cross-fade under way, in milliseconds; 0 when none runs.
    int crossFadeDuration() const;

    static constexpr int kCrossFadeMilliseconds = 250;
    static constexpr int kSlowCrossFadeMilliseconds = 1250;

protected:
    // Adds the tabs with addView(); called once, as the window is built.
    virtual void setupToolbar() = 0;
    // Reads every control's value afresh; called on each showWindow().
    virtual void initializeViews() = 0;
    // A tab has come on show and settled.
    virtual void viewDidAppear(const QString &identifier);

    // The controller keeps the view; the label is the tab's identifier and title.
    void addView(QWidget *view, const QString &label, const QIcon &image);
    void displayViewForIdentifier(const QString &identifier, bool animate);
    // Sizes the window to the tab on show again, after rows of it came or went.
    void fitWindowToView();

private:
    void buildWindow();
    void crossFadeView(QWidget *oldView, QWidget *newView);
    // The window's size with `view` as its content.
    QSize frameSizeForView(const QWidget *view) const;
    void setFrameSize(const QSize &size);
    void animationDidEnd(const QString &identifier);

    std::unique_ptr<QMainWindow> window_;
    QToolBar *toolbar_ = nullptr;           // owned by window_
    QActionGroup *toolbarGroup_ = nullptr;  // owned by window_
    QWidget *contentSubview_ = nullptr;     // owned by window_
    std::vector<QString> toolbarIdentifiers_;
    std::map<QString, QWidget *> toolbarViews_;  // owned by contentSubview_
    std::map<QString, QAction *> toolbarItems_;  // owned by toolbarGroup_
    QString current_;
    QPointer<QVariantAnimation> viewAnimation_;
    bool crossFade_ = true;
    bool shiftSlowsAnimation_ = true;
};

}  // namespace ui
