/*
 * Drives the preferences window controller through its real Qt widgets against the simulated
 * station set up by StationEngineTest. Each test finds controls by object name, clicks or types
 * into them, and pumps the main loop together with Qt's events. It then checks the preferences
 * store, the keychain, files under a temporary XDG config folder, the requests the station
 * recorded, and what the host and client report. Message boxes are answered by a zero-delay timer
 * queued before the click that opens them. Browser opens are caught either by URL handlers or by a
 * shell script put first on PATH.
 */
#include "ui/OVPrefsWindowController.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Form.h"
#include "Station.h"
#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "engine/PlaybackHost.h"
#include "integrations/lastfm/CoreLastFMEngine.h"
#include "integrations/lastfm/LastFMBridge.h"
#include "integrations/lastfm/URLEventDispatcher.h"
#include "platform/FileKeychain.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "prefs/OVUserPreferences.h"
#include "support/KeychainCalls.h"
#include "support/MainLoop.h"
#include "support/StationEngineTest.h"
#include "support/TemporaryFolder.h"
#include "ui/OVAppDelegate.h"
#include "ui/OVMenuController.h"
#include "ui/OVPrefCaptchaView.h"
#include "ui/OVShortcutRecorder.h"
#include "ui/OVWindow.h"

// The preferences window over the real client and host, the station behind both, and the
// delegate that the window asks for what a switch must do beyond storing it.
namespace {

using namespace std::chrono_literals;

// The main run loop and Qt's events together, until done() holds or limit passes.
bool runMainUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 15s) {
    // Each poll drains pending Qt events first, so queued signals, timers and network replies get
    // to run between checks of done(); callers treat a true result as done() having held within
    // the limit.
    return testsupport::runMainUntil(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        limit);
}
void runMainFor(std::chrono::milliseconds duration) {
    // A predicate that never holds makes the loop run for the whole duration; the result is thrown
    // away because it can only say the limit passed.
    runMainUntil([] { return false; }, duration);
}

// Takes the addresses that would go to the browser.
class BrowserStandIn : public QObject {
    Q_OBJECT

public:
    // Registers this object for both schemes, so QDesktopServices::openUrl lands in open() instead
    // of a real browser; Qt finds the method by name, which is why open is Q_INVOKABLE.
    BrowserStandIn() {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~BrowserStandIn() override {
        // Both handlers are removed on destruction, so a later test does not call into a destroyed
        // object through a stale registration.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Keeps every URL in the order it was asked for, so a test can compare the whole sequence at
    // once.
    Q_INVOKABLE void open(const QUrl &url) { opened.push_back(url.toString().toStdString()); }

    std::vector<std::string> opened;
};

// Answers the message box that opens next, modal or not, with the button titled `button`,
// and keeps what it said.
struct AnsweredBox {
    // Filled in order: the box's main text, its informative text, then each button title as the
    // box lists them.
    std::vector<std::string> texts;
};
// Must be called before the action that opens the box: a modal exec() blocks the caller but still
// runs the event loop, which fires this zero-delay timer. seen is captured by reference and must
// outlive the box. ASSERT_NE inside the lambda only leaves the lambda. Every button whose title
// equals `button` is clicked; if none matches, nothing is clicked.
void answerNextBox(AnsweredBox &seen, const QString &button) {
    QTimer::singleShot(0, [&seen, button] {
        QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.texts.push_back(box->text().toStdString());
        seen.texts.push_back(box->informativeText().toStdString());
        for (QAbstractButton *each : box->buttons()) {
            seen.texts.push_back(each->text().toStdString());
        }
        for (QAbstractButton *each : box->buttons()) {
            if (each->text() == button) {
                each->click();
            }
        }
    });
}

class OVPrefsWindowControllerTest : public testsupport::StationEngineTest {
protected:
    // Order matters here: the standard preferences object is created, the main-site endpoint is
    // stored, the delegate is built and launched, and only then is the controller made over that
    // launched delegate.
    OVPrefsWindowControllerTest() : StationEngineTest(Catalog::Station) {
        // Made before the configuration folder moves: it lives as long as the process.
        platform::Preferences::standard();
        // Points the main-site endpoint at a fixed base, so the reset-password and register links
        // can be checked as exact strings in the failed sign-in test.
        preferences_.setString(Douban::endpointPreferenceKey(Douban::Endpoint::MainSite),
                               "https://main.example");
        delegate_ = std::make_unique<ui::OVAppDelegate>(*host_, *client_);
        // Tests dereference delegate_->window() and open the delegate's menu, so launching must
        // come before any test body runs.
        delegate_->applicationDidFinishLaunching();
        controller_ = makeController(keychain_);
    }
    ~OVPrefsWindowControllerTest() override {
        // The controller is released before the delegate because it was built over a reference to
        // that delegate.
        controller_.reset();
        delegate_.reset();
    }

    std::unique_ptr<ui::OVPrefsWindowController> makeController(platform::Keychain &keychain,
                                                                LastFMBridge *lastFM = nullptr) {
        auto controller = std::make_unique<ui::OVPrefsWindowController>(
            *delegate_, *host_, *client_, preferences_, keychain, lastFM);
        controller->setHotKeyHook([this](int action, uint32_t flags, int32_t code) {
            hotKeys_.push_back({action, static_cast<int64_t>(flags), code});
        });
        return controller;
    }

    template <class Control>
    Control *find(const char *name) const {
        // Looks up descendants of the window by objectName; a missing control adds a non-fatal
        // failure that names it and returns null.
        Control *control = controller_->window()->findChild<Control *>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    QWidget *toolbarButton(const QString &label) const {
        // Returns the widget for the first toolbar action whose text equals the label, so QTest
        // can click it with modifiers held like a real user.
        auto *toolbar = controller_->window()->findChild<QToolBar *>();
        for (QAction *item : toolbar->actions()) {
            if (item->text() == label) {
                return toolbar->widgetForAction(item);
            }
        }
        ADD_FAILURE() << "no tab " << label.toStdString();
        return nullptr;
    }
    std::vector<station::RecordedRequest> requestsTo(const std::string &path) const {
        std::vector<station::RecordedRequest> matching;
        // Matches on the exact path only; callers parse the query separately with
        // station::parseForm.
        for (station::RecordedRequest &request : station_->requests()) {
            if (request.path == path) {
                matching.push_back(std::move(request));
            }
        }
        return matching;
    }
    // The solution of the captcha on show, once its image has arrived.
    std::string shownCaptchaSolution() {
        // Waits for the image, then takes the id from the query of the latest image request and
        // asks the station's radio for the answer. It returns an empty string when no image
        // request was recorded; an unparsable query falls back to empty fields, so the id looked
        // up is empty.
        auto *captcha = find<ui::OVPrefCaptchaView>("captchaView");
        EXPECT_TRUE(runMainUntil([&] { return !captcha->captchaImage().isNull(); }));
        const auto images = requestsTo("/misc/captcha");
        if (images.empty()) {
            return {};
        }
        const auto fields = station::parseForm(images.back().query);
        return station_->radio().captchaSolution(fields.value_or(station::FormFields{})["id"]);
    }
    void fillSignInForm(const std::string &solution) {
        find<QLineEdit>("textFieldEmail")->setText("listener@example.com");
        find<QLineEdit>("textFieldPassword")->setText("orvella");
        find<QLineEdit>("textFieldCaptcha")->setText(QString::fromStdString(solution));
    }

    TemporaryFolder configuration_;
    // Declared after configuration_, so the folder exists when XDG_CONFIG_HOME is pointed at it;
    // the autostart test relies on that folder as the config home.
    ScopedEnvironment configHome_{"XDG_CONFIG_HOME", configuration_.path().c_str()};
    std::unique_ptr<ui::OVAppDelegate> delegate_;
    std::unique_ptr<ui::OVPrefsWindowController> controller_;
    struct HotKey {
        int action;
        int64_t flags;
        int32_t code;
        // Defaulted equality lets EXPECT_EQ compare whole vectors of recorded hot keys.
        bool operator==(const HotKey &) const = default;
    };
    std::vector<HotKey> hotKeys_;
};

TEST_F(OVPrefsWindowControllerTest, EachSwitchShowsTheStoreAndWritesTheNegationOfIt) {
    struct Case {
        const char *control;
        const char *key;
    };
    // Each pair ties a check box's object name to the preference key it must show and write.
    const std::vector<Case> cases = {
        {"buttonEnableUserNotification", "HasUserNotificationEnabled"},
        {"buttonUpdateIChatStatus", "HasAutomaticUpdatingIChatStatusEnabled"},
        {"buttonAutomaticPlayingMusicAfterLaunching",
         "HasAutomaticPlayingMusicAfterLaunchingEnabled"},
        {"buttonHidesOnDeactivate", "HasHidesOnDeactivateEnabled"},
        {"buttonEnableAudioMeterVisualizer", "HasAudioMeterVisualizerEnabled"},
        {"buttonEnableLyricsVisualizer", "HasLyricsVisualizerEnabled"},
        {"buttonEnableMediaKeys", "HasMediaKeysEnabled"},
        {"buttonEnableRemoteControl", "HasRemoteControlEnabled"},
    };
    // Both starting values are tried, so a switch that only ever writes true or only ever writes
    // false fails one of the passes.
    for (const bool stored : {true, false}) {
        for (const Case &each : cases) {
            preferences_.setBool(each.key, stored);
        }
        // Shown after the store is written, so the boxes must read the store when the window
        // appears.
        controller_->showWindow();
        for (const Case &each : cases) {
            SCOPED_TRACE(each.control);
            auto *box = find<QCheckBox>(each.control);
            EXPECT_EQ(box->isChecked(), stored);
            box->click();
            EXPECT_EQ(preferences_.boolValue(each.key), !stored);
            EXPECT_EQ(box->isChecked(), !stored);
            // Changed behind the window's back: the store, not the box, says what to flip.
            preferences_.setBool(each.key, stored);
            box->click();
            // For example, with stored true the first click writes false and unchecks the box; the
            // store is then set back to true, and the second click must write false again, where
            // flipping the unchecked box would have given true.
            EXPECT_EQ(preferences_.boolValue(each.key), !stored);
        }
    }
}

TEST_F(OVPrefsWindowControllerTest, TheTaskbarEntryGoesAfterARelaunchAndComesAtOnce) {
    ui::OVWindow &panel = *delegate_->window();
    controller_->showWindow();
    auto *box = find<QCheckBox>("buttonShowInDock");
    ASSERT_TRUE(box->isChecked());

    // The click below opens a modal alert whose exec() would block, so the answer is queued first;
    // "Later" declines the relaunch.
    AnsweredBox alert;
    answerNextBox(alert, "Later");
    box->click();
    EXPECT_EQ(alert.texts, (std::vector<std::string>{
                               "You must now restart Orvella",
                               "Your new setting for the Dock icon won't show up until you "
                               "relaunch this application.",
                               "Relaunch Now", "Later"}));
    EXPECT_EQ(preferences_.boolValue("HasDockIconEnabled"), false);
    EXPECT_FALSE(box->isChecked());
    // The preference is already off, but the entry stays until the program starts again.
    EXPECT_EQ(panel.taskbarEntry(), ui::OVWindow::TaskbarEntry::Shown);

    // As the next launch would start it.
    panel.setTaskbarEntry(ui::OVWindow::TaskbarEntry::Hidden);
    // Turning the switch back on needs no relaunch: the entry comes back at once.
    box->click();
    EXPECT_EQ(preferences_.boolValue("HasDockIconEnabled"), true);
    EXPECT_EQ(panel.taskbarEntry(), ui::OVWindow::TaskbarEntry::Shown);
}

TEST_F(OVPrefsWindowControllerTest, ThePanelHidesOnDeactivationWhileTheSwitchIsOn) {
    ui::OVWindow &panel = *delegate_->window();
    controller_->showWindow();
    auto *box = find<QCheckBox>("buttonHidesOnDeactivate");
    ASSERT_FALSE(box->isChecked());
    // Shows the panel, then emits the state change directly instead of really deactivating the
    // application, and reports whether the panel is still visible afterwards.
    auto deactivate = [&] {
        panel.show();
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        return panel.isVisible();
    };
    EXPECT_TRUE(deactivate());
    box->click();
    EXPECT_FALSE(deactivate());
    box->click();
    EXPECT_TRUE(deactivate());
}

TEST_F(OVPrefsWindowControllerTest, TheSameBitRateKeepsPlayingAndAnotherRestartsAtIt) {
    host_->play();
    ASSERT_TRUE(runMainUntil([&] { return host_->currentTrack() != nullptr; }));
    Douban::Track *playing = host_->currentTrack();
    controller_->showWindow();
    auto *rates = find<QComboBox>("buttonBitRate");
    ASSERT_EQ(rates->currentIndex(), 0);
    ASSERT_EQ(rates->count(), 3);

    // Cleared so only requests caused by the combo box are counted below.
    station_->clearRequests();
    // Emitting activated directly acts like a user picking the item on show; choosing the rate
    // already in force must not fetch a new playlist or touch the current track.
    rates->activated(0);
    runMainFor(300ms);
    EXPECT_TRUE(requestsTo("/j/mine/playlist").empty());
    EXPECT_EQ(host_->currentTrack(), playing);
    EXPECT_TRUE(host_->isPlaying());

    // activated alone does not move the shown index, so the index is set first, as a real pick
    // would do.
    rates->setCurrentIndex(2);
    rates->activated(2);
    ASSERT_TRUE(runMainUntil([&] { return !requestsTo("/j/mine/playlist").empty(); }));
    const auto fields = station::parseForm(requestsTo("/j/mine/playlist").front().query);
    // The restart at the new rate shows up as the kbps field of the next playlist request; index 2
    // gives 192 here.
    EXPECT_EQ(fields.value_or(station::FormFields{})["kbps"], "192");
    EXPECT_EQ(client_->bitRate(), 192u);
    EXPECT_TRUE(host_->isPlaying());

    // Shown again, the window says what is in force.
    controller_->window()->close();
    controller_->showWindow();
    EXPECT_EQ(rates->currentIndex(), 2);
}

TEST_F(OVPrefsWindowControllerTest, StartingAtLoginTwiceLeavesTheAutostartFolderAsItWas) {
    // XDG_CONFIG_HOME points at configuration_, so this is where the entry is expected.
    const std::string folder = configuration_ / "autostart";
    const std::string entry = folder + "/orvella.desktop";
    // First pass: the folder is absent and the controller must create it. Second pass: the folder
    // already holds another program's entry, which must survive.
    for (const bool folderExisted : {false, true}) {
        SCOPED_TRACE(folderExisted);
        if (folderExisted) {
            std::filesystem::create_directories(folder);
            TemporaryFolder::write(folder + "/other.desktop", "[Desktop Entry]\nExec=other\n");
        }
        controller_->showWindow();
        auto *box = find<QCheckBox>("buttonStartAtLogin");
        EXPECT_FALSE(box->isChecked());

        box->click();
        EXPECT_TRUE(box->isChecked());
        // The entry must start the running executable, quoted in its Exec line.
        const std::string text = TemporaryFolder::read(entry);
        EXPECT_NE(
            text.find("Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\"\n"),
            std::string::npos)
            << text;
        // Showing the window again re-reads the entry from disk, so the box must still be checked.
        controller_->showWindow();
        EXPECT_TRUE(box->isChecked());

        box->click();
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(std::filesystem::exists(entry));
        // The folder is removed only when this switch created it: present afterwards exactly when
        // it existed before.
        EXPECT_EQ(std::filesystem::exists(folder), folderExisted);
        if (folderExisted) {
            EXPECT_TRUE(std::filesystem::exists(folder + "/other.desktop"));
        }
    }

    // An entry of another program under our name, or one the user hid, is not ours.
    for (const char *text : {"[Desktop Entry]\nExec=/usr/bin/other\n",
                             "[Desktop Entry]\nExec=\"/nowhere\"\nHidden=true\n"}) {
        TemporaryFolder::write(entry, text);
        controller_->showWindow();
        // Each text is written under our own file name, yet the box must read it as not starting
        // this program.
        EXPECT_FALSE(find<QCheckBox>("buttonStartAtLogin")->isChecked()) << text;
    }
}

TEST_F(OVPrefsWindowControllerTest, TheMenusAndTheChannelSwitcherOpenTheirTabs) {
    QAction *preferences = nullptr;
    // The last action titled "Preferences..." wins; the assertion below only needs that one
    // exists.
    for (QAction *item : delegate_->menuController()->menu()->actions()) {
        if (item->text() == "Preferences...") {
            preferences = item;
        }
    }
    ASSERT_NE(preferences, nullptr);
    preferences->trigger();
    // The menu goes through the delegate, which keeps its own controller apart from controller_,
    // so that one is checked.
    ui::OVPrefsWindowController *shown = delegate_->prefsWindowController();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->window()->isVisible());
    EXPECT_EQ(shown->currentIdentifier(), "General");
    EXPECT_EQ(shown->window()->windowTitle(), "General");

    // Opening a named tab through the delegate puts focus on the email field, so the user can type
    // at once.
    delegate_->showPreferences(QStringLiteral("Douban"));
    EXPECT_EQ(shown->currentIdentifier(), "Douban");
    EXPECT_EQ(shown->window()->focusWidget(),
              shown->window()->findChild<QLineEdit *>(QStringLiteral("textFieldEmail")));
    // Closed so the delegate's window does not stay open into the fixture's teardown.
    shown->window()->close();
}

TEST_F(OVPrefsWindowControllerTest, ACrossFadeSlowsWithShiftAndLeavesTheNewTabInFocus) {
    controller_->showWindow();
    const QSize general = controller_->window()->size();

    struct Case {
        bool shiftSlows;
        Qt::KeyboardModifiers modifiers;
        const char *tab;
        int milliseconds;
    };
    // Shift held with slowing on makes the fade five times longer (250 to 1250 ms); with slowing
    // off, Shift is ignored.
    for (const Case &each : {Case{true, Qt::NoModifier, "Controls", 250},
                             Case{true, Qt::ShiftModifier, "Douban", 1250},
                             Case{false, Qt::ShiftModifier, "General", 250}}) {
        SCOPED_TRACE(each.tab);
        controller_->setShiftSlowsAnimation(each.shiftSlows);
        QTest::mouseClick(toolbarButton(each.tab), Qt::LeftButton, each.modifiers);
        EXPECT_EQ(controller_->currentIdentifier(), each.tab);
        // Read right after the click, while the fade runs; the test takes a duration of 0 to mean
        // no fade is in progress.
        EXPECT_EQ(controller_->crossFadeDuration(), each.milliseconds);
        // Released so the held modifier does not carry over into the next case.
        QTest::keyRelease(controller_->window(), Qt::Key_Shift);
        ASSERT_TRUE(runMainUntil([&] { return controller_->crossFadeDuration() == 0; }));
        runMainFor(50ms);
    }
    // After the round trip back to General, the window must have resized back to that tab's size.
    EXPECT_EQ(controller_->window()->size(), general);

    QTest::mouseClick(toolbarButton("Douban"), Qt::LeftButton);
    // Focus moves to the email field only once the fade ends, so the test waits for it.
    ASSERT_TRUE(runMainUntil(
        [&] { return controller_->window()->focusWidget() == find<QLineEdit>("textFieldEmail"); }));
    // Only the tab on show is left; the others are hidden.
    EXPECT_TRUE(find<QWidget>("doubanPrefsView")->isVisible());
    EXPECT_FALSE(find<QWidget>("generalPrefsView")->isVisible());
    EXPECT_FALSE(find<QWidget>("controlsPrefsView")->isVisible());
}

TEST_F(OVPrefsWindowControllerTest, SigningInWithTheCaptchaSendsTheCookiesAndSigningOutStops) {
    controller_->showWindow("Douban");
    ASSERT_EQ(find<QPushButton>("buttonLogin")->text(), "Connect");
    fillSignInForm(shownCaptchaSolution());
    // The form locks and the progress bar shows as soon as the request is sent, before the station
    // answers.
    find<QPushButton>("buttonLogin")->click();
    EXPECT_FALSE(find<QLineEdit>("textFieldEmail")->isEnabled());
    // isVisibleTo is used because it depends only on the bar's own visibility within the window.
    EXPECT_TRUE(find<QProgressBar>("progressIndicator")->isVisibleTo(controller_->window()));
    ASSERT_TRUE(runMainUntil([&] { return client_->isSignedIn(); }));
    runMainFor(100ms);

    EXPECT_FALSE(find<QProgressBar>("progressIndicator")->isVisibleTo(controller_->window()));
    EXPECT_EQ(find<QPushButton>("buttonLogin")->text(), "Disconnect");
    // The account label shows the name the station returned for the signed-in user.
    EXPECT_NE(find<QLabel>("labelAccount")->text().indexOf("Listener"), -1);
    EXPECT_FALSE(find<QPushButton>("buttonRegister")->isEnabled());
    EXPECT_FALSE(find<QWidget>("captchaView")->isVisible());
    EXPECT_FALSE(find<QWidget>("textFieldCaptcha")->isVisible());
    EXPECT_EQ(testsupport::readNow(keychain_, DoubanClient::kKeychainService, "Email").value(),
              "listener@example.com");

    // Shown again: the fields hold what the keychain kept.
    controller_->window()->close();
    controller_->showWindow("Douban");
    // The password is filled from the keychain asynchronously, so the test waits for it before
    // reading the other fields.
    ASSERT_TRUE(
        runMainUntil([&] { return find<QLineEdit>("textFieldPassword")->text() == "orvella"; }));
    EXPECT_EQ(find<QLineEdit>("textFieldEmail")->text(), "listener@example.com");
    EXPECT_FALSE(find<QLineEdit>("textFieldEmail")->isEnabled());

    station_->clearRequests();
    host_->play();
    ASSERT_TRUE(runMainUntil([&] { return !requestsTo("/j/mine/playlist").empty(); }));
    // Signed in, the client must send its session cookies with playlist requests.
    EXPECT_NE(requestsTo("/j/mine/playlist").front().header("Cookie"), "");

    // The same button signs out when it reads "Disconnect".
    find<QPushButton>("buttonLogin")->click();
    EXPECT_FALSE(client_->isSignedIn());
    EXPECT_EQ(find<QPushButton>("buttonLogin")->text(), "Connect");
    EXPECT_TRUE(find<QLineEdit>("textFieldEmail")->isEnabled());
    EXPECT_EQ(find<QLineEdit>("textFieldEmail")->text(), "");
    EXPECT_TRUE(find<QWidget>("captchaView")->isVisible());
    EXPECT_EQ(controller_->window()->focusWidget(), find<QLineEdit>("textFieldEmail"));
    // Signing out also deletes the stored email from the keychain, not just the session.
    EXPECT_EQ(testsupport::readNow(keychain_, DoubanClient::kKeychainService, "Email").value(),
              std::nullopt);
    station_->clearRequests();
    host_->skip();
    ASSERT_TRUE(runMainUntil([&] { return !requestsTo("/j/mine/playlist").empty(); }));
    // After sign-out no Cookie header may be sent at all, not even an empty one.
    EXPECT_FALSE(requestsTo("/j/mine/playlist").front().hasHeader("Cookie"));
}

TEST_F(OVPrefsWindowControllerTest, AFailedSignInShowsTheSheetWithANewCaptcha) {
    BrowserStandIn browser;
    controller_->showWindow("Douban");
    const std::string solution = shownCaptchaSolution();
    // Appending a digit makes the captcha answer wrong while the email and password stay valid.
    fillSignInForm(solution + "0");
    const size_t imagesBefore = requestsTo("/misc/captcha").size();
    find<QPushButton>("buttonLogin")->click();
    // Shown again while the answer is on its way, the form stays as it was sent.
    controller_->showWindow("Douban");
    // Showing the window again while the request is in flight must not reset the locked form.
    EXPECT_FALSE(find<QLineEdit>("textFieldEmail")->isEnabled());
    EXPECT_EQ(find<QLineEdit>("textFieldCaptcha")->text().toStdString(), solution + "0");

    QMessageBox *sheet = nullptr;
    ASSERT_TRUE(runMainUntil([&] {
        // The failure sheet is a child of the window found by object name; it is polled because it
        // appears only once the station's answer is handled.
        sheet = controller_->window()->findChild<QMessageBox *>("signInFailureSheet");
        return sheet != nullptr && sheet->isVisible();
    }));
    EXPECT_FALSE(client_->isSignedIn());
    EXPECT_EQ(sheet->text(), "Cannot connect to your Douban account");
    EXPECT_EQ(sheet->informativeText(),
              "Your email, password or captcha was entered incorrectly. Please ensure your "
              "email, password and captcha are all correct, and then try again.");
    // Window-modal: it blocks only the preferences window, not the whole application.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    std::vector<std::string> buttons;
    for (QAbstractButton *button : sheet->buttons()) {
        buttons.push_back(button->text().toStdString());
    }
    EXPECT_EQ(buttons.size(), 2u);
    EXPECT_EQ(sheet->defaultButton()->text(), "Try Again");
    // The form is the user's again, with a new image to read.
    EXPECT_TRUE(find<QLineEdit>("textFieldEmail")->isEnabled());
    EXPECT_EQ(find<QLineEdit>("textFieldEmail")->text(), "listener@example.com");
    // The used captcha answer is cleared, and a fresh image is requested, because the captcha
    // already sent is spent.
    EXPECT_EQ(find<QLineEdit>("textFieldCaptcha")->text(), "");
    EXPECT_TRUE(runMainUntil([&] { return requestsTo("/misc/captcha").size() > imagesBefore; }));

    for (QAbstractButton *button : sheet->buttons()) {
        if (button->text() == "Reset Password") {
            // This sheet button and the Register button below open pages under the main-site
            // endpoint stored by the fixture, in click order.
            button->click();
        }
    }
    find<QPushButton>("buttonRegister")->click();
    EXPECT_EQ(browser.opened,
              (std::vector<std::string>{"https://main.example/accounts/resetpassword",
                                        "https://main.example/accounts/register"}));
}

TEST_F(OVPrefsWindowControllerTest, AClickOnTheCaptchaFetchesANewOneButNeverTwoAtOnce) {
    controller_->showWindow("Douban");
    shownCaptchaSolution();
    auto *captcha = find<ui::OVPrefCaptchaView>("captchaView");
    const QImage first = captcha->captchaImage();
    // Counted from here so only fetches caused by the clicks below are measured.
    const size_t before = requestsTo("/j/new_captcha").size();

    // The second click comes while the first one's captcha is on its way: the id the sign-in
    // sends must stay that of the image on show.
    QTest::mouseClick(captcha, Qt::LeftButton);
    // Two clicks in a row must yield one fetch: a click while a captcha is on its way is dropped,
    // so the id the form would send stays that of the image that ends up on show.
    QTest::mouseClick(captcha, Qt::LeftButton);
    ASSERT_TRUE(runMainUntil([&] { return captcha->captchaImage() != first; }));
    runMainFor(200ms);
    // The extra wait gives a second fetch time to appear if one had been started.
    EXPECT_EQ(requestsTo("/j/new_captcha").size(), before + 1);

    // Once the first fetch has finished, a click fetches again.
    QTest::mouseClick(captcha, Qt::LeftButton);
    ASSERT_TRUE(runMainUntil([&] { return requestsTo("/misc/captcha").size() == before + 2; }));
    EXPECT_EQ(requestsTo("/j/new_captcha").size(), before + 2);
}

TEST_F(OVPrefsWindowControllerTest, AKeychainInAFileIsToldOnTheDoubanTab) {
    // The third Keychain argument describes a keychain kept in a file at this path.
    const std::string path = folder_ / "file-keychain.json";
    platform::Keychain fileKeychain(std::make_unique<platform::FileKeychain>(path),
                                    {platform::KeychainStorage::Kind::File, path, "none"});
    for (const bool file : {false, true}) {
        // Each pass replaces controller_ with one over the keychain under test.
        controller_ = makeController(file ? fileKeychain : keychain_);
        controller_->showWindow("Douban");
        auto *warning = find<QLabel>("labelKeychainWarning");
        // Gives the tab time to settle before the warning's visibility is read.
        runMainFor(100ms);
        EXPECT_EQ(warning->isVisible(), file);
        if (file) {
            // The warning names the file, so the user knows where the secrets are kept.
            EXPECT_NE(warning->text().indexOf(QString::fromStdString(path)), -1);
        }
        controller_->window()->close();
    }
}

TEST_F(OVPrefsWindowControllerTest, AHotKeyIsRecordedStoredAndHandedOn) {
    // The stored dictionary must be shown as Ctrl+Alt+P in the Rate/Unrate recorder.
    preferences_.setDictionary("HotKeyRateUnrate", {{"flags", int64_t{12}}, {"code", int64_t{33}}});
    controller_->showWindow("Controls");
    auto *rateUnrate = find<ui::OVShortcutRecorder>("shortcutRecorderRateUnrate");
    EXPECT_EQ(rateUnrate->text(), "Ctrl+Alt+P");
    auto *ban = find<ui::OVShortcutRecorder>("shortcutRecorderBan");
    EXPECT_EQ(ban->text(), "");

    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        const char *text;
        // Besides -2, these are the flags the press must store and hand on; code is the code
        // stored with them.
        int64_t flags;  // -2: nothing recorded
        int32_t code;
        const char *shown;
    };
    // Letters with no modifier or only Shift are refused; a bare Control only shows the pending
    // prefix; Escape keeps the last shortcut; Backspace clears it, storing flags 0 and code -1.
    const std::vector<Press> presses = {
        {Qt::Key_B, Qt::NoModifier, 56, "b", -2, 0, ""},
        {Qt::Key_B, Qt::ShiftModifier, 56, "B", -2, 0, ""},
        // As X11 sends it: the state before the press, which Qt turns into the state after.
        {Qt::Key_Control, Qt::NoModifier, 37, "", -2, 0, "Ctrl+"},
        {Qt::Key_B, Qt::ControlModifier | Qt::AltModifier, 56, "\x02", 12, 56, "Ctrl+Alt+B"},
        {Qt::Key_F5, Qt::ShiftModifier, 71, "", 1, 71, "Shift+F5"},
        {Qt::Key_T, Qt::MetaModifier | Qt::ShiftModifier, 28, "T", 65, 28, "Meta+Shift+T"},
        {Qt::Key_Escape, Qt::NoModifier, 9, "\x1b", -2, 0, "Meta+Shift+T"},
        {Qt::Key_Backspace, Qt::NoModifier, 22, "\b", 0, -1, ""},
    };
    std::vector<HotKey> expected;
    for (const Press &press : presses) {
        SCOPED_TRACE(press.shown);
        // Built by hand with a native scan code, since the recorder stores that scan code as the
        // code (56 for B), and with the text X11 would send.
        QKeyEvent event(QEvent::KeyPress, press.key, press.modifiers, press.scanCode, 0, 0,
                        QString::fromLatin1(press.text));
        QApplication::sendEvent(ban, &event);
        // Each accepted press must both reach the hot-key hook and be written to the HotKeyBan
        // dictionary.
        if (press.flags != -2) {
            expected.push_back({ui::OVPrefsWindowController::HotKeyBan, press.flags, press.code});
            const auto stored = preferences_.dictionaryValue("HotKeyBan");
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(std::get<int64_t>(stored->at("flags")), press.flags);
            EXPECT_EQ(std::get<int64_t>(stored->at("code")), press.code);
        }
        EXPECT_EQ(hotKeys_, expected);
        // The recorder's text after each press, including a pending prefix or a kept shortcut.
        EXPECT_EQ(ban->text().toStdString(), press.shown);
    }
    // The other recorders were left alone.
    EXPECT_EQ(std::get<int64_t>(preferences_.dictionaryValue("HotKeyRateUnrate")->at("code")), 33);
    EXPECT_FALSE(preferences_.dictionaryValue("HotKeyShowInfoPage").has_value());
}

// The Last.fm box against the station's authorization page and API, with a stand-in browser
// launcher on PATH that keeps the page it is asked to open.
TEST_F(OVPrefsWindowControllerTest, TheLastFMBoxWaitsForTheAuthorizationAndThenScrobbles) {
    // The script appends each URL it is given as one line to this file, so the test can read the
    // page it was sent to.
    const std::string opened = folder_ / "opened";
    TemporaryFolder::write(folder_ / "xdg-open",
                           "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened + "\n");
    ::chmod((folder_ / "xdg-open").c_str(), 0755);
    // The test folder goes first on PATH, so the script is found before any system launcher.
    ScopedEnvironment path("PATH", (folder_.path() + ":/usr/bin:/bin").c_str());
    for (auto endpoint : {Douban::Endpoint::LastFMWeb, Douban::Endpoint::LastFMAPI}) {
        // Both Last.fm endpoints point at the station, which serves the authorization page and the
        // API.
        preferences_.setString(Douban::endpointPreferenceKey(endpoint), station_->baseUrl());
    }
    URLEventDispatcher dispatcher;
    LastFMBridge lastFM(preferences_, keychain_, dispatcher, folder_ / "scrobbles.json");
    controller_ = makeController(keychain_, &lastFM);
    controller_->showWindow();
    auto *box = find<QCheckBox>("buttonScrobbleToLastFM");
    auto *indicator = find<QProgressBar>("progressIndicatorScrobbleToLastFM");
    // Scrobbling is on by default, but nothing is connected.
    EXPECT_FALSE(box->isChecked());

    // Clicks the box and answers the page the browser was sent to; a spoilt token fails.
    size_t pages = 0;
    // While the authorization is pending, the box stays unchecked and disabled and the progress
    // bar shows; once the callback is handled, the box is enabled again and the bar hides.
    auto authorize = [&](bool spoilt) {
        box->click();
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
        EXPECT_TRUE(indicator->isVisible());
        auto openedPages = [&] {
            const std::string text = TemporaryFolder::read(opened);
            return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        };
        // Waits for a new line in the file, so each call reads the page opened by its own click.
        ASSERT_TRUE(runMainUntil([&] { return openedPages() > pages; }, 5s));
        std::string lines = TemporaryFolder::read(opened);
        lines.pop_back();
        // For example, with "a\nb\n" in the file, pop_back leaves "a\nb" and rfind finds index 1,
        // giving "b"; with one line, rfind returns npos and npos + 1 wraps to 0.
        const std::string page = lines.substr(lines.rfind('\n') + 1);
        ++pages;
        httplib::Client browser(station_->baseUrl());
        // The base URL is cut off, since the client already holds it and Get takes only the path
        // and query.
        auto answer = browser.Get(page.substr(station_->baseUrl().size()));
        ASSERT_TRUE(answer && answer->status == 302);
        // The redirect target goes through the dispatcher like a URL the system hands back; a
        // digit added to it spoils the token.
        dispatcher.dispatchURL(answer->get_header_value("Location") + (spoilt ? "0" : ""));
        ASSERT_TRUE(runMainUntil([&] { return box->isEnabled(); }));
        EXPECT_FALSE(indicator->isVisible());
    };
    // Turned off first, so the failed attempt must leave the preference off rather than just leave
    // a default in place.
    preferences_.setBool("HasLastFMScrobblingEnabled", false);
    authorize(true);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(preferences_.boolValue("HasLastFMScrobblingEnabled"), false);

    authorize(false);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(preferences_.boolValue("HasLastFMScrobblingEnabled"), true);

    // Once connected, a click turns scrobbling off without a new authorization.
    box->click();
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(preferences_.boolValue("HasLastFMScrobblingEnabled"), false);
    // Released here while lastFM and dispatcher, which live on this stack frame, still exist,
    // since the controller was given a pointer to the bridge.
    controller_.reset();
}

}  // namespace

#include "OVPrefsWindowControllerTest.moc"
