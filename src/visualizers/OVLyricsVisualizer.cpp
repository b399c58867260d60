/*
 * Keeps a text view showing the lyric line that playback has reached on the host's current track.
 * A track starting triggers fetchLyrics(). Each progress report refetches when the host has moved
 * to a track other than track_, and otherwise advances the parsed timeline. fetchLyrics() cancels
 * any fetch in flight, retains the new track through setTrack(), clears the old lyrics and shows
 * artist and title until didFetchLyrics() parses the answer. Between progress reports, a
 * single-shot timer wakes progress() at the next line's time.
 */
#include "visualizers/OVLyricsVisualizer.h"

#include <cmath>

#include "douban/DoubanClient.h"
#include "engine/PlaybackHost.h"
#include "platform/NotificationCenter.h"
#include "visualizers/OVLyricsVisualizerTextView.h"

namespace visualizers {

namespace {

// A line further away than this is left to the next progress call, which comes once a second
// while playing; a paused player thus wakes at most once for the lyrics.
constexpr uint64_t kLongestLineWaitMilliseconds = 1100;

// Builds the string from the view's UTF-8 bytes with an explicit length, since a view's data need
// not end in a null.
QString fromXString(const XString &text) {
    return QString::fromUtf8(text.view().data(), qsizetype(text.view().size()));
}

}  // namespace

OVLyricsVisualizer::OVLyricsVisualizer(engine::PlaybackHost &host, DoubanClient &client,
                                       lyrics::LyricsFetcher &fetcher, QWidget *parent)
    : UINSView(parent), host_(host), client_(client), fetcher_(fetcher) {
    // The widget is transparent and ignores the mouse, so only the text view's own drawing shows.
    setOpaque(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Ownership passes to setRootView; textView_ keeps only a pointer, used by setText() and
    // text().
    auto view = std::make_unique<OVLyricsVisualizerTextView>(QRectF(QPointF(0, 0), size()));
    textView_ = view.get();
    setRootView(std::move(view));

    // The timer is single-shot and restarted by each scheduleNextLine(), so at most one wake is
    // pending.
    nextLineTimer_.setSingleShot(true);
    nextLineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&nextLineTimer_, &QTimer::timeout, this, [this] {
        // The wake is dropped if playback has stopped or moved to another track since the timer
        // was set; the next notification takes over.
        if (host_.state() == engine::PlaybackHost::State::Playing &&
            host_.currentTrack() == track_) {
            progress(host_.positionMilliseconds());
        }
    });

    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, engine::kPlaybackHostTrackWillPlayNotification,
                       [this](const platform::NotificationCenter::Object &) { fetchLyrics(); });
    center.addObserver(this, engine::kPlaybackHostProgressNotification,
                       [this](const platform::NotificationCenter::Object &object) {
                           // A payload that is not an int64 is ignored.
                           const int64_t *milliseconds = std::get_if<int64_t>(&object);
                           if (!milliseconds) {
                               return;
                           }
                           // Comparing with the retained track is safe: it cannot be reused.
                           if (host_.currentTrack() != track_) {
                               fetchLyrics();
                           }
                           // Negative positions are clamped to 0, since converting them to
                           // unsigned would wrap to a huge time.
                           progress(uint64_t(std::max<int64_t>(*milliseconds, 0)));
                       });
    // Picks up a track that is already playing when the view is made.
    fetchLyrics();
}

OVLyricsVisualizer::~OVLyricsVisualizer() {
    // The pending fetch is cancelled because its callback captures this. Releasing track_ balances
    // the retain made in setTrack().
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (fetch_ != 0) {
        fetcher_.cancel(fetch_);
    }
    setTrack(nullptr);
}

const std::optional<QString> &OVLyricsVisualizer::text() const {
    return textView_->text();
}

// The new track is retained before the old one is released. Setting the same track again therefore
// never drops its last reference in between.
void OVLyricsVisualizer::setTrack(Douban::Track *track) {
    if (track) {
        client_.retainTrack(track);
    }
    if (track_) {
        client_.releaseTrack(track_);
    }
    track_ = track;
}

void OVLyricsVisualizer::fetchLyrics() {
    // With nothing playing, the lyrics already shown and any fetch in flight are left as they are.
    Douban::Track *track = host_.currentTrack();
    if (!track) {
        return;
    }
    // Only one fetch is kept in flight, so an answer for the previous track cannot arrive after
    // the switch.
    if (fetch_ != 0) {
        fetcher_.cancel(fetch_);
        fetch_ = 0;
    }
    nextLineTimer_.stop();
    setTrack(track);
    lyrics_.reset();
    // With lyrics_ cleared, this shows the artist and title, the title alone, or nothing while the
    // fetch runs.
    showCurrentLine();
    fetch_ = fetcher_.fetchLyrics(track->title.view(), track->artist.view(), track->sid.view(),
                                  [this](std::optional<std::string> text) {
                                      // fetch_ is cleared first, so a refetch started from
                                      // didFetchLyrics() does not try to cancel the finished id.
                                      fetch_ = 0;
                                      didFetchLyrics(std::move(text));
                                  });
}

void OVLyricsVisualizer::didFetchLyrics(std::optional<std::string> text) {
    // The fetch of an earlier track is cancelled when the track changes, so this is track_'s.
    if (host_.currentTrack() != track_) {
        fetchLyrics();
        return;
    }
    // No text leaves the title line showing. lyrics_ stays empty, so progress() does nothing.
    if (!text) {
        return;
    }
    lyrics_ = lyrics::parseLyrics(*text);
    showCurrentLine();
    // Moves straight to the current position instead of waiting up to a second for the next
    // progress report.
    progress(host_.positionMilliseconds());
}

void OVLyricsVisualizer::progress(uint64_t milliseconds) {
    if (!lyrics_) {
        return;
    }
    // The position is passed in seconds. The text view is updated only when advanceTo() reports
    // that the current line changed.
    if (lyrics_->advanceTo(double(milliseconds) / 1000.0)) {
        showCurrentLine();
    }
    // The timer is rescheduled on every progress report, so it follows seeks.
    scheduleNextLine(milliseconds);
}

void OVLyricsVisualizer::scheduleNextLine(uint64_t milliseconds) {
    nextLineTimer_.stop();
    const lyrics::LyricsTimeline::Line *next = lyrics_->nextLine();
    // With no next line, or when not playing, no timer is set. Progress reports resume the
    // schedule once playback goes on.
    if (!next || host_.state() != engine::PlaybackHost::State::Playing) {
        return;
    }
    // A line shows once playback is past its time, so wake a millisecond after it.
    const double due = std::floor(next->time * 1000.0) + 1.0;
    // Clamped at 0, so a line already due fires at once.
    const double wait = std::max(due - double(milliseconds), 0.0);
    if (wait <= double(kLongestLineWaitMilliseconds)) {
        nextLineTimer_.start(int(wait));
    }
}

void OVLyricsVisualizer::showCurrentLine() {
    std::optional<QString> text;
    // An empty timeline falls back to the title line, the same as having no lyrics. Without a
    // title, the text is nothing.
    if (lyrics_ && !lyrics_->empty()) {
        text = QString::fromStdString(lyrics_->currentLine()->text);
    } else if (track_ && !track_->title.isEmpty()) {
        text = track_->artist.isEmpty() ? fromXString(track_->title)
                                        : QStringLiteral("%1 - %2").arg(fromXString(track_->artist),
                                                                        fromXString(track_->title));
    }
    textView_->setText(std::move(text));
}

}  // namespace visualizers
