/*
 * Builds and runs a preferences window with a toolbar of checkable, mutually exclusive actions,
 * each of which brings up one tab view. showWindow builds the window on first use, calls
 * initializeViews, and opens the requested tab or the first one. Every tab switch sizes the
 * fixed-size window to the new view's measured frame. The switch happens at once, or, when
 * crossFade_ is set and the window is visible, through a linear fade and resize. When that
 * animation ends it tidies the views and tells the tab through viewDidAppear. current_ names the
 * tab on show, and each step keys on it.
 */
#include "ui/OVCorePrefsWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QVariantAnimation>

#include <algorithm>

namespace ui {

namespace {

constexpr int kToolbarIconSize = 32;

}  // namespace

OVCorePrefsWindowController::OVCorePrefsWindowController(QObject *parent) : QObject(parent) {}

OVCorePrefsWindowController::~OVCorePrefsWindowController() {
    // Stopped first, because its frame and finish handlers reach into window_ and the views.
    if (viewAnimation_) {
        viewAnimation_->stop();
    }
}

void OVCorePrefsWindowController::buildWindow() {
    // Has no parent widget; owned only by window_.
    window_ = std::make_unique<QMainWindow>(
        nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window_->setObjectName(QStringLiteral("OVPreferencesWindow"));
    // The toolbar is the window's only navigation: nothing may hide it.
    window_->setContextMenuPolicy(Qt::NoContextMenu);
    toolbar_ = new QToolBar(window_.get());
    toolbar_->setObjectName(QStringLiteral("OVCorePreferencesToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    // Keeps the toolbar from being switched off through its own toggle action.
    toolbar_->toggleViewAction()->setVisible(false);
    window_->addToolBar(Qt::TopToolBarArea, toolbar_);
    toolbarGroup_ = new QActionGroup(window_.get());
    toolbarGroup_->setExclusive(true);
    contentSubview_ = new QWidget(window_.get());
    window_->setCentralWidget(contentSubview_);
    // Escape and the platform's Close key both hide the window; the controller and its views stay.
    for (const QKeySequence &close :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto *shortcut = new QShortcut(close, window_.get());
        connect(shortcut, &QShortcut::activated, window_.get(), &QWidget::close);
    }
    // Runs last, once toolbar_, toolbarGroup_ and contentSubview_ all exist.
    setupToolbar();
}

// Needs buildWindow to have run, since it uses contentSubview_, toolbarGroup_ and toolbar_. The
// label serves as both identifier and title; adding the same label twice lists it twice in the
// order but keeps only the newest view and action.
void OVCorePrefsWindowController::addView(QWidget *view, const QString &label, const QIcon &image) {
    view->setParent(contentSubview_);
    view->hide();
    // Measured in the style and fonts it is drawn with.
    view->ensurePolished();
    toolbarIdentifiers_.push_back(label);
    toolbarViews_[label] = view;
    auto *item = new QAction(image, label, toolbarGroup_);
    item->setCheckable(true);
    // Alt+1, Alt+2, ...: the tabs without the mouse.
    if (toolbarIdentifiers_.size() <= 9) {
        item->setShortcut(
            QKeySequence(Qt::ALT | (Qt::Key_0 + static_cast<int>(toolbarIdentifiers_.size()))));
    }
    toolbar_->addAction(item);
    toolbarItems_[label] = item;
    // A click switches with animation; showWindow's switch does not.
    connect(item, &QAction::triggered, this,
            [this, label] { displayViewForIdentifier(label, true); });
}

void OVCorePrefsWindowController::showWindow(const QString &identifier) {
    if (!window_) {
        buildWindow();
    }
    initializeViews();
    if (toolbarIdentifiers_.empty()) {
        return;
    }
    // An unknown or empty identifier falls back to the first tab added.
    const QString shown =
        toolbarViews_.count(identifier) != 0 ? identifier : toolbarIdentifiers_.front();
    displayViewForIdentifier(shown, false);
    // Centred only while hidden, so a window already on screen stays where it is.
    if (!window_->isVisible()) {
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), window_->size());
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Called on every showWindow, even when that tab was already on show.
    viewDidAppear(shown);
}

void OVCorePrefsWindowController::viewDidAppear(const QString &) {}

// The width is the largest of the view's hint, the view's minimum and the toolbar's hint. For
// example, with 300, 320 and 360 the width is 360, and the height is the toolbar's hint plus the
// larger of the view's height at 360 and its minimum height.
QSize OVCorePrefsWindowController::frameSizeForView(const QWidget *view) const {
    const int width =
        std::max({view->sizeHint().width(), view->minimumWidth(), toolbar_->sizeHint().width()});
    // Wrapped text is as tall as the width makes it.
    const QLayout *layout = view->layout();
    const int height = layout != nullptr && layout->hasHeightForWidth()
                           ? layout->totalHeightForWidth(width)
                           : view->sizeHint().height();
    return {width, toolbar_->sizeHint().height() + std::max(height, view->minimumHeight())};
}

void OVCorePrefsWindowController::fitWindowToView() {
    // Skipped while a fade runs; the fade's end measures the frame itself.
    if (!window_ || current_.isEmpty() || crossFadeDuration() != 0) {
        return;
    }
    QWidget *view = toolbarViews_[current_];
    // Laid out first, so the measurement reflects the view's current contents.
    if (QLayout *layout = view->layout()) {
        layout->activate();
    }
    const QSize frame = frameSizeForView(view);
    view->setGeometry(0, 0, frame.width(), frame.height() - toolbar_->sizeHint().height());
    setFrameSize(frame);
}

void OVCorePrefsWindowController::setFrameSize(const QSize &size) {
    // Fixed size: the user cannot resize the window, and every frame change comes through here.
    window_->setFixedSize(size);
}

void OVCorePrefsWindowController::displayViewForIdentifier(const QString &identifier,
                                                           bool animate) {
    const auto found = toolbarViews_.find(identifier);
    if (found == toolbarViews_.end()) {
        return;
    }
    QWidget *newView = found->second;
    QWidget *oldView = current_.isEmpty() ? nullptr : toolbarViews_[current_];
    // The toolbar follows switches made in code as well as clicks.
    toolbarItems_[identifier]->setChecked(true);
    // A fade cut short leaves a view half shown; only the one on show stays.
    for (auto &[label, view] : toolbarViews_) {
        // The outgoing view keeps its effect and stays visible, so a fade can start from it.
        if (view != oldView) {
            view->setGraphicsEffect(nullptr);
            if (view != newView) {
                view->hide();
            }
        }
    }
    // A current tab that is hidden, as on the window's first show, still goes on to be shown and
    // sized.
    if (newView == oldView && newView->isVisible()) {
        return;
    }
    current_ = identifier;
    window_->setWindowTitle(identifier);
    const QSize frame = frameSizeForView(newView);
    newView->setGeometry(0, 0, frame.width(), frame.height() - toolbar_->sizeHint().height());
    if (animate && crossFade_ && oldView != nullptr && window_->isVisible()) {
        crossFadeView(oldView, newView);
        return;
    }
    // An instant switch ends any fade still running, so its frames no longer resize the window.
    if (viewAnimation_) {
        viewAnimation_->stop();
    }
    if (oldView != nullptr && oldView != newView) {
        oldView->setGraphicsEffect(nullptr);
        oldView->hide();
    }
    newView->show();
    setFrameSize(frame);
}

void OVCorePrefsWindowController::crossFadeView(QWidget *oldView, QWidget *newView) {
    if (viewAnimation_) {
        viewAnimation_->stop();
    }
    // Holding Shift picks the slow duration, but only when shiftSlowsAnimation_ is set.
    const bool slow =
        shiftSlowsAnimation_ && QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    auto *fadeOut = new QGraphicsOpacityEffect(oldView);
    oldView->setGraphicsEffect(fadeOut);
    auto *fadeIn = new QGraphicsOpacityEffect(newView);
    fadeIn->setOpacity(0.0);
    newView->setGraphicsEffect(fadeIn);
    newView->show();
    newView->raise();

    // The size is interpolated along with the opacities: from 400×300 to 500×200, progress 0.5
    // gives 450×250.
    const QSize from = window_->size();
    const QSize to = frameSizeForView(newView);
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(slow ? kSlowCrossFadeMilliseconds : kCrossFadeMilliseconds);
    animation->setEasingCurve(QEasingCurve::Linear);
    // Guarded, because a later setGraphicsEffect deletes these effects while the animation may
    // still send values.
    QPointer<QGraphicsOpacityEffect> out(fadeOut);
    QPointer<QGraphicsOpacityEffect> in(fadeIn);
    connect(
        animation, &QVariantAnimation::valueChanged, this,
        [this, out, in, from, to](const QVariant &value) {
            const double progress = value.toDouble();
            if (out) {
                out->setOpacity(1.0 - progress);
            }
            if (in) {
                in->setOpacity(progress);
            }
            setFrameSize(QSize(qRound(from.width() + (to.width() - from.width()) * progress),
                               qRound(from.height() + (to.height() - from.height()) * progress)));
        });
    // Captured now, so a finish that belongs to an earlier switch is ignored.
    const QString identifier = current_;
    connect(animation, &QVariantAnimation::finished, this,
            [this, identifier] { animationDidEnd(identifier); });
    viewAnimation_ = animation;
    // The animation deletes itself when it stops or finishes.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

int OVCorePrefsWindowController::crossFadeDuration() const {
    // Reads as zero unless a fade is running; fitWindowToView uses this as its test.
    return viewAnimation_ && viewAnimation_->state() == QAbstractAnimation::Running
               ? viewAnimation_->duration()
               : 0;
}

void OVCorePrefsWindowController::animationDidEnd(const QString &identifier) {
    // On the next turn of the loop, once the last frame is painted.
    QTimer::singleShot(0, this, [this, identifier] {
        if (identifier != current_) {
            return;
        }
        QWidget *shown = toolbarViews_[current_];
        // Every view loses its effect, the shown one included, so it draws at full opacity.
        for (auto &[label, view] : toolbarViews_) {
            view->setGraphicsEffect(nullptr);
            if (view != shown) {
                view->hide();
            }
        }
        // Measured again, which covers any changes made during the fade.
        setFrameSize(frameSizeForView(shown));
        // Cleared before the tab is told, so the focus the tab asks for stays.
        if (QWidget *focused = window_->focusWidget()) {
            focused->clearFocus();
        }
        viewDidAppear(identifier);
    });
}

}  // namespace ui
