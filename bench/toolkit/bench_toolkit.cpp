#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <memory>

#include "../../tests/toolkit/ManualFrameClock.h"
#include "PanelTree.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UINSView.h"

namespace {
constexpr int kWidth = 202;
constexpr int kHeight = 263;

// One full frame of the panel at 2x while one view fades in and out: the animation advances a
// frame, then the whole window is composited into a 2x image.
void BM_PanelFrame(benchmark::State &state) {
    auto clock = std::make_unique<ManualFrameClock>();
    ManualFrameClock *frames = clock.get();
    UIAnimationDriver::shared().setClock(std::move(clock));

    UINSView nsView;
    nsView.resize(kWidth, kHeight);
    auto root = std::make_unique<UIView>();
    UIView *pulsing = buildPanelTree(*root);
    nsView.setRootView(std::move(root));
    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(1.0);
    UIViewAnimation::setAnimationRepeatCount(1e9);
    UIViewAnimation::setAnimationRepeatAutoreverses(true);
    pulsing->setAlpha(0.2);
    UIView::commitAnimations();

    const double scale = nsView.backingScaleFactor();
    QImage target(static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale),
                  QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(scale);
    const QRegion everything(0, 0, kWidth, kHeight);
    for (auto _ : state) {
        frames->advance(1.0 / 60.0);
        QPainter painter(&target);
        nsView.composite(painter, everything);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["scale"] = scale;
    pulsing->layer().removeAllAnimations();
    frames->advance(1.0);
}
BENCHMARK(BM_PanelFrame)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char **argv) {
    // The panel's Retina case: every bitmap at two pixels per point.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
