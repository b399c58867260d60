// Counts the wake-ups of a shown window view: timer events, paints and animation frames, first
// while nothing changes, then while one view animates, then idle again. The idle counts must be 0.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "PanelTree.h"
#include "toolkit/UINSView.h"

namespace {
// Counts by watching every event that passes the application-wide filter. Returning false lets
// each event go on to its receiver, so counting changes nothing.
struct WakeUpCounter final : QObject {
    int timers = 0;
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Timer)
            ++timers;
        else if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    void reset() { timers = paints = 0; }
};

// Keeps handling events until the wall-clock time has passed, with each call limited to 50 ms.
void runFor(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void report(const char *phase, const WakeUpCounter &counter, int milliseconds) {
    std::printf("%-28s %5d ms: %4d timer events, %4d paints\n", phase, milliseconds, counter.timers,
                counter.paints);
}
}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    UINSView nsView;
    nsView.resize(202, 263);
    auto root = std::make_unique<UIView>();
    UIView *pulsing = buildPanelTree(*root);
    nsView.setRootView(std::move(root));
    nsView.show();
    // The first paint runs before the filter is installed, so it is not counted as a wake-up.
    runFor(300);  // first paint

    WakeUpCounter counter;
    application.installEventFilter(&counter);
    runFor(2000);
    report("shown, idle", counter, 2000);
    // Saved here because the reset below clears the counts before the exit test reads them.
    const int idleTimers = counter.timers, idlePaints = counter.paints;

    counter.reset();
    // The 0.5 s fade sits inside a 1000 ms window, so this phase is only reported. Its counts are
    // never checked.
    UIView::animateWithDuration(0.5, [&] { pulsing->setAlpha(0.2); });
    runFor(1000);
    report("0.5 s fade, then idle", counter, 1000);

    counter.reset();
    runFor(2000);
    report("idle after the fade", counter, 2000);
    application.removeEventFilter(&counter);
    // The exit status is 0 only when both idle phases saw zero timer events and zero paints.
    return idleTimers == 0 && idlePaints == 0 && counter.timers == 0 && counter.paints == 0 ? 0 : 1;
}
