// The panel's costs on the main thread: a 500 x 500 JPEG arriving until the blurred panel is on
// screen (decode, blur, redraw, composite), a redraw of the hovered panel, and, after the
// figures, the wake-ups of a shown panel that nothing changes (timer events and paints, which must
// be 0). ORVELLA_IMAGES_DIR may point at a folder of the interface drawings.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>
#include <memory>

#include "app/PlaybackActions.h"
#include "douban/DoubanClient.h"
#include "engine/PlaybackHost.h"
#include "platform/FileKeychain.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "support/TemporaryFolder.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UINSView.h"
#include "ui/OVImages.h"
#include "ui/OVPanelNowPlayingView.h"
#include "ui/OVPanelView.h"
#include "ui/OVWindow.h"
#include "ui/OVWindowContentView.h"

namespace {

// The panel window over a client and host that reach no service.
struct Panel {
    // Members are built in declaration order, not the order of this list. The folder is declared
    // first, so its path exists before preferences, keychain and client use it.
    Panel()
        : preferences(folder / "preferences.json"),
          keychain(std::make_unique<platform::FileKeychain>(folder / "keychain.json")),
          client(preferences, keychain, folder / "channels.json"),
          host(client, preferences, "unix:/nonexistent"),
          actions(host, client),
          window(ui::OVWindow::TaskbarEntry::Shown, preferences) {
        auto root = std::make_unique<ui::OVPanelView>(
            QRectF(0, 0, ui::OVWindow::kPanelWidth, ui::OVWindow::kPanelHeight), host, client,
            actions);
        // The pointer is kept before the unique_ptr moves into the window, which then owns the
        // view.
        view = root.get();
        window.setRootView(std::move(root));
        window.show();
        nsView()->commit();
    }
    UINSView *nsView() { return window.contentView()->nsView(); }
    // Puts the pointer over the artwork, so that its blurred copy, the pill and the stars show.
    void hover() {
        const QPointF at(60, 100);
        // The global position comes from the view's own mapping, so the event's local and screen
        // points agree.
        QMouseEvent move(QEvent::MouseMove, at, nsView()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the move synchronously, so the hover has been handled by the time
        // this returns.
        QApplication::sendEvent(nsView(), &move);
    }
    // What the screen gets: the whole panel composited at 2x.
    void composite(QImage &screen) {
        QPainter painter(&screen);
        nsView()->composite(painter, QRegion(nsView()->rect()));
    }

    TemporaryFolder folder;
    platform::Preferences preferences;
    platform::Keychain keychain;
    DoubanClient client;
    engine::PlaybackHost host;
    app::PlaybackActions actions;
    ui::OVWindow window;
    ui::OVPanelView *view = nullptr;  // owned by window
};

// A global because benchmark functions receive only their State. main sets it before the
// benchmarks run and clears it before the panel is destroyed.
Panel *panel = nullptr;

QImage screenImage() {
    // 2 × the panel's point size in pixels, with a device pixel ratio of 2, so painting in points
    // fills the whole bitmap.
    QImage screen(ui::OVWindow::kPanelWidth * 2, ui::OVWindow::kPanelHeight * 2,
                  QImage::Format_ARGB32_Premultiplied);
    screen.setDevicePixelRatio(2.0);
    return screen;
}

QByteArray artworkJpeg() {
    QImage picture(500, 500, QImage::Format_RGB32);
    QPainter painter(&picture);
    QRadialGradient rings(250, 250, 250);
    // Eleven stops at 0, 0.1 … 1.0, with hues that step by 37 and wrap: the stop for i = 10 gets
    // 370 mod 360 = 10.
    for (int i = 0; i <= 10; ++i) {
        rings.setColorAt(i / 10.0, QColor::fromHsv((i * 37) % 360, 200, 230));
    }
    painter.fillRect(picture.rect(), rings);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return bytes;
}

void BM_ArtworkArrivalToBlurredPanel(benchmark::State &state) {
    const QByteArray jpeg = artworkJpeg();
    QImage screen = screenImage();
    ui::OVPanelNowPlayingView *art = panel->view->nowPlayingView();
    // The artwork is set once and the pointer is placed over it before the loop. Each iteration
    // then measures replacing artwork in a panel that is already hovered.
    art->setArtworkImage(QImage::fromData(jpeg), QUrl("https://music.example/subject/1"), 4.0f);
    panel->hover();
    // With animations off, each new artwork shows at once in the composite. They are turned back
    // on after the loop for later benchmarks and the idle check.
    UIViewAnimation::setAnimationsEnabled(false);
    for (auto _ : state) {
        // Decoding sits inside the loop, so the JPEG decode is part of each measured frame.
        const QImage decoded = QImage::fromData(jpeg);
        art->setArtworkImage(decoded, QUrl("https://music.example/subject/1"), 4.0f);
        panel->composite(screen);
        benchmark::DoNotOptimize(screen.constBits());
    }
    UIViewAnimation::setAnimationsEnabled(true);
    state.counters["jpeg_bytes"] = jpeg.size();
}
BENCHMARK(BM_ArtworkArrivalToBlurredPanel)->Unit(benchmark::kMillisecond);

void BM_HoveredPanelRedraw(benchmark::State &state) {
    QImage screen = screenImage();
    ui::OVPanelNowPlayingView *art = panel->view->nowPlayingView();
    art->setArtworkImage(QImage::fromData(artworkJpeg()), QUrl("https://music.example/subject/1"),
                         4.0f);
    panel->hover();
    for (auto _ : state) {
        art->redraw();
        panel->composite(screen);
        benchmark::DoNotOptimize(screen.constBits());
    }
    // Recorded so that a run in which the hover never took effect shows up in the output.
    state.counters["hovered"] = art->isHovering();
}
BENCHMARK(BM_HoveredPanelRedraw)->Unit(benchmark::kMicrosecond);

struct WakeUpCounter final : QObject {
    int timers = 0;
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        // Each comparison converts to 0 or 1, so only the matching counter grows.
        timers += event->type() == QEvent::Timer;
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

void runFor(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// Answers whether the shown panel, its artwork faded in and the pointer gone, stays asleep.
bool idlePanelSleeps() {
    panel->view->nowPlayingView()->setArtworkImage(QImage::fromData(artworkJpeg()),
                                                   QUrl("https://music.example/subject/1"), 4.0f);
    // Ends the hover left over from the benchmarks, so the hover-only layers can fade out.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel->nsView(), &leave);
    // Counting starts only after this wait, so the fades ending are not counted as idle wake-ups.
    runFor(1500);  // the fades end
    WakeUpCounter counter;
    qApp->installEventFilter(&counter);
    runFor(3000);
    qApp->removeEventFilter(&counter);
    // A frame clock that is still running counts as not asleep, even when no timer or paint event
    // arrived.
    const bool clockRuns = UIAnimationDriver::shared().clock().isRunning();
    std::printf("idle shown panel, 3000 ms: %d timer events, %d paints, frame clock %s\n",
                counter.timers, counter.paints, clockRuns ? "running" : "stopped");
    return counter.timers == 0 && counter.paints == 0 && !clockRuns;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Run before QApplication so that benchmark's own flags are removed from argv before Qt reads
    // it.
    benchmark::Initialize(&argc, argv);
    QApplication application(argc, argv);
    const QByteArray images = qgetenv("ORVELLA_IMAGES_DIR");
    // The environment variable, when set, overrides the folder built into the binary.
    ui::OVImages::setFolder(images.isEmpty() ? QStringLiteral(ORVELLA_IMAGES_DIR)
                                             : QString::fromLocal8Bit(images));
    // One panel serves every benchmark in turn, so hover and artwork left by one carry into the
    // next and into the idle check.
    auto shown = std::make_unique<Panel>();
    panel = shown.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The idle check runs after the benchmark figures, on the same shown panel.
    const bool sleeps = idlePanelSleeps();
    // Cleared before the panel is destroyed, so the global never points at a freed panel.
    panel = nullptr;
    shown.reset();
    // The exit status reflects only the idle check. The benchmark timings do not affect it.
    return sleeps ? 0 : 1;
}
