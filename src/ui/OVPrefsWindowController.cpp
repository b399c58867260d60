/*
 * Builds the preferences window's General, Controls and Douban tabs and wires each control to the
 * user preferences, the playback host, the Douban client, the keychain, the login items and the
 * optional Last.fm bridge. Plain on/off switches go through addSwitch, which records each box with
 * its getter so that initializeViews can set them all from the stored values. The Douban tab is a
 * sign-in form whose state flushDoubanPrefsView rebuilds from the client. Answers from the bridge,
 * the keychain and the client guard against a destroyed controller with QPointer.
 */
#include "ui/OVPrefsWindowController.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "engine/PlaybackHost.h"
#include "integrations/lastfm/LastFMBridge.h"
#include "platform/BundleResources.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "ui/OVAppDelegate.h"
#include "ui/OVPrefCaptchaView.h"
#include "ui/OVShortcutRecorder.h"

namespace ui {

namespace {

// The order matches the quality menu's indices 0, 1 and 2, which both toggleBitRate and
// initializeViews rely on.
constexpr std::array<uint32_t, 3> kBitRates = {64, 128, 192};
// Wide enough for the longest switch title; every tab shares it so the window keeps its width.
constexpr int kTabWidth = 520;
// The red-heart channel's place in the flat channel list.
constexpr int32_t kRedHeartChannelIndex = 1;

// Resolves the name as a path inside the program's bundled resources.
QIcon bundleIcon(const char *name) {
    return QIcon(QString::fromStdString(platform::bundleResourcePath(name)));
}

// Every tab uses this layout: labels right-aligned, fields kept at their size hint, and margins
// twice the style's left margin on all four sides.
QFormLayout *makeForm(QWidget *view) {
    auto *form = new QFormLayout(view);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignHCenter | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    const int margin = view->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    form->setContentsMargins(margin * 2, margin * 2, margin * 2, margin * 2);
    return form;
}

// A range of 0..0 turns the progress bar into an indeterminate busy indicator. It stays hidden
// until an operation starts, and it is sized to about three quarters of a text line so it fits
// beside a checkbox or a button.
QProgressBar *makeBusyIndicator(QWidget *parent, const char *name) {
    auto *indicator = new QProgressBar(parent);
    indicator->setObjectName(QString::fromLatin1(name));
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedWidth(72);
    indicator->setMaximumHeight(parent->fontMetrics().height() * 3 / 4);
    indicator->hide();
    return indicator;
}

// A hint under a group of controls, in the smaller, quieter text such hints take.
QLabel *makeHint(const QString &text, QWidget *parent) {
    auto *hint = new QLabel(text, parent);
    hint->setWordWrap(true);
    QFont font = hint->font();
    // A 10-point font becomes 9 points.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    hint->setFont(font);
    hint->setForegroundRole(QPalette::PlaceholderText);
    return hint;
}

}  // namespace

// lastFM may be null; the Last.fm row then stays disabled. The login items are keyed by this
// executable's path.
OVPrefsWindowController::OVPrefsWindowController(OVAppDelegate &delegate,
                                                 engine::PlaybackHost &host, DoubanClient &client,
                                                 platform::Preferences &domain,
                                                 platform::Keychain &keychain, LastFMBridge *lastFM,
                                                 QObject *parent)
    : OVCorePrefsWindowController(parent),
      delegate_(delegate),
      host_(host),
      client_(client),
      domain_(domain),
      keychain_(keychain),
      lastFM_(lastFM),
      preferences_(domain),
      loginItems_(QCoreApplication::applicationFilePath().toStdString()) {
    if (lastFM_ != nullptr) {
        // The bridge keeps its blocks for its whole life, which may be longer than this one's.
        QPointer<OVPrefsWindowController> self(this);
        // Either outcome of an authorization ends the wait and updates the Last.fm row.
        lastFM_->addAuthorizationDidCompleteBlock([self](bool failed) {
            if (self) {
                self->lastFMAuthorizationDidEnd(failed);
            }
        });
        // A refusal counts only while this window started the authorization, so a refusal from
        // elsewhere leaves the box as it is.
        lastFM_->addAuthorizationRefusedBlock([self](const std::string &) {
            if (self && self->authorizingLastFM_) {
                self->lastFMAuthorizationDidEnd(true);
            }
        });
    }
}

OVPrefsWindowController::~OVPrefsWindowController() = default;

// Adds the tabs in this order. The General icon comes from the desktop theme, falling back to a
// standard style icon.
void OVPrefsWindowController::setupToolbar() {
    const QIcon general =
        QIcon::fromTheme(QStringLiteral("preferences-system"),
                         QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    addView(makeGeneralView(), generalIdentifier(), general);
    addView(makeControlsView(), controlsIdentifier(), bundleIcon("images/control.svg"));
    addView(makeDoubanView(), doubanIdentifier(), bundleIcon("images/douban.svg"));
}

QCheckBox *OVPrefsWindowController::addSwitch(const char *name, const QString &title,
                                              bool (OVUserPreferences::*get)(),
                                              void (OVUserPreferences::*set)(bool),
                                              std::function<void(bool)> apply) {
    // The box is created without a parent; adding it to a form row reparents it.
    auto *box = new QCheckBox(title);
    box->setObjectName(QString::fromLatin1(name));
    // The store, not the box, says what the switch was: a flip always writes its negation.
    connect(box, &QCheckBox::clicked, this, [this, box, get, set, apply] {
        const bool enabled = !(preferences_.*get)();
        (preferences_.*set)(enabled);
        // By the time clicked fires, Qt has already toggled the box, so it is set again here to
        // match the stored value.
        box->setChecked(enabled);
        if (apply) {
            apply(enabled);
        }
    });
    // Keeps the getter so initializeViews can later set this box from the store.
    switches_.emplace_back(box, [this, get] { return (preferences_.*get)(); });
    return box;
}

QWidget *OVPrefsWindowController::makeGeneralView() {
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("generalPrefsView"));
    view->setMinimumWidth(kTabWidth);
    QFormLayout *form = makeForm(view);

    // The switches given no apply callback only change the stored value.
    form->addRow(tr("Notifications:"),
                 addSwitch("buttonEnableUserNotification", tr("Announce each new song"),
                           &OVUserPreferences::hasUserNotificationEnabled,
                           &OVUserPreferences::setHasUserNotificationEnabled, nullptr));
    form->addRow(tr("Chat status:"),
                 addSwitch("buttonUpdateIChatStatus", tr("Show the song as my chat status"),
                           &OVUserPreferences::hasAutomaticUpdatingIChatStatusEnabled,
                           &OVUserPreferences::setHasAutomaticUpdatingIChatStatusEnabled, nullptr));

    // The Last.fm switch is not built through addSwitch, because turning it on may first need an
    // authorization with its own busy indicator.
    auto *lastFMRow = new QHBoxLayout;
    buttonScrobbleToLastFM_ = new QCheckBox(tr("Scrobble songs to Last.fm"));
    buttonScrobbleToLastFM_->setObjectName(QStringLiteral("buttonScrobbleToLastFM"));
    connect(buttonScrobbleToLastFM_, &QCheckBox::clicked, this,
            &OVPrefsWindowController::toggleScrobbleToLastFM);
    progressIndicatorScrobbleToLastFM_ =
        makeBusyIndicator(view, "progressIndicatorScrobbleToLastFM");
    lastFMRow->addWidget(buttonScrobbleToLastFM_);
    lastFMRow->addWidget(progressIndicatorScrobbleToLastFM_);
    lastFMRow->addStretch();
    form->addRow(tr("Last.fm:"), lastFMRow);

    // Start at login is not a stored preference; the box mirrors whether the login item is
    // present.
    buttonStartAtLogin_ = new QCheckBox(tr("Start Orvella when I log in"));
    buttonStartAtLogin_->setObjectName(QStringLiteral("buttonStartAtLogin"));
    connect(buttonStartAtLogin_, &QCheckBox::clicked, this,
            &OVPrefsWindowController::toggleStartAtLogin);
    form->addRow(tr("Startup:"), buttonStartAtLogin_);
    // An empty label puts this switch under the Startup row.
    form->addRow(
        QString(),
        addSwitch("buttonAutomaticPlayingMusicAfterLaunching",
                  tr("Start playing as Orvella starts"),
                  &OVUserPreferences::hasAutomaticPlayingMusicAfterLaunchingEnabled,
                  &OVUserPreferences::setHasAutomaticPlayingMusicAfterLaunchingEnabled, nullptr));

    // The switches given an apply callback also pass the new value to the delegate at once.
    form->addRow(
        tr("Panel:"),
        addSwitch("buttonShowInDock", tr("Show in the taskbar"),
                  &OVUserPreferences::hasDockIconEnabled, &OVUserPreferences::setHasDockIconEnabled,
                  [this](bool shows) { delegate_.setShowsDockIcon(shows); }));
    form->addRow(QString(),
                 addSwitch("buttonHidesOnDeactivate", tr("Hide when another window is active"),
                           &OVUserPreferences::hasHidesOnDeactivateEnabled,
                           &OVUserPreferences::setHasHidesOnDeactivateEnabled,
                           [this](bool hides) { delegate_.setHidesOnDeactivate(hides); }));

    form->addRow(tr("Visualizers:"),
                 addSwitch("buttonEnableAudioMeterVisualizer", tr("Show the meter under the panel"),
                           &OVUserPreferences::hasAudioMeterVisualizerEnabled,
                           &OVUserPreferences::setHasAudioMeterVisualizerEnabled,
                           [this](bool on) { delegate_.setMeterVisualizerEnabled(on); }));
    form->addRow(QString(),
                 addSwitch("buttonEnableLyricsVisualizer", tr("Show lyrics on the desktop"),
                           &OVUserPreferences::hasLyricsVisualizerEnabled,
                           &OVUserPreferences::setHasLyricsVisualizerEnabled,
                           [this](bool on) { delegate_.setLyricsVisualizerEnabled(on); }));

    buttonBitRate_ = new QComboBox;
    buttonBitRate_->setObjectName(QStringLiteral("buttonBitRate"));
    for (uint32_t rate : kBitRates) {
        buttonBitRate_->addItem(tr("%1 kbit/s").arg(rate));
    }
    // activated fires only when the user picks an item, so setCurrentIndex in initializeViews does
    // not change the rate.
    connect(buttonBitRate_, &QComboBox::activated, this, &OVPrefsWindowController::toggleBitRate);
    form->addRow(tr("Stream quality:"), buttonBitRate_);
    return view;
}

QWidget *OVPrefsWindowController::makeControlsView() {
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("controlsPrefsView"));
    view->setMinimumWidth(kTabWidth);
    QFormLayout *form = makeForm(view);

    // The media keys reach Orvella through the desktop's player interface, which reads the
    // switch on each command.
    form->addRow(tr("Keyboard:"),
                 addSwitch("buttonEnableMediaKeys", tr("Control playback with the media keys"),
                           &OVUserPreferences::hasMediaKeysEnabled,
                           &OVUserPreferences::setHasMediaKeysEnabled,
                           [this](bool on) { delegate_.setMediaKeysEnabled(on); }));
    form->addRow(
        tr("Remote:"),
        addSwitch("buttonEnableRemoteControl", tr("Control playback with an infrared remote"),
                  &OVUserPreferences::hasRemoteControlEnabled,
                  &OVUserPreferences::setHasRemoteControlEnabled,
                  [this](bool on) { delegate_.setRemoteControlEnabled(on); }));

    // Both arrays are indexed by the action number that hotKeyDidChange and kHotKeyKeys also use.
    const std::array<QString, 4> titles = {tr("Trash song:"), tr("Like or unlike:"),
                                           tr("Open album page:"), tr("Show or hide panel:")};
    const std::array<const char *, 4> names = {"shortcutRecorderBan", "shortcutRecorderRateUnrate",
                                               "shortcutRecorderShowInfoPage",
                                               "shortcutRecorderToggleWindow"};
    // Leaves twice the form's row spacing between the switches above and the shortcuts heading.
    form->addItem(new QSpacerItem(0, form->verticalSpacing() * 2));
    auto *heading =
        new QLabel(QStringLiteral("<b>%1</b>").arg(tr("Shortcuts in every application")));
    form->addRow(heading);
    for (int action = 0; action < 4; ++action) {
        auto *recorder = new OVShortcutRecorder;
        recorder->setObjectName(QString::fromLatin1(names[action]));
        recorder->setMinimumWidth(200);
        // action is captured by value, so each recorder reports its own index.
        connect(
            recorder, &OVShortcutRecorder::keyComboDidChange, this,
            [this, action](uint32_t flags, int32_t code) { hotKeyDidChange(action, flags, code); });
        shortcutRecorders_[action] = recorder;
        form->addRow(titles[action], recorder);
    }
    form->addRow(QString(),
                 makeHint(tr("Click a field, then press the keys with Ctrl, Alt or Super. "
                             "Backspace clears it."),
                          view));
    return view;
}

QWidget *OVPrefsWindowController::makeDoubanView() {
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("doubanPrefsView"));
    view->setMinimumWidth(kTabWidth);
    QFormLayout *form = makeForm(view);

    labelAccount_ = new QLabel(view);
    labelAccount_->setObjectName(QStringLiteral("labelAccount"));
    labelAccount_->setWordWrap(true);
    form->addRow(labelAccount_);

    textFieldEmail_ = new QLineEdit(view);
    textFieldEmail_->setObjectName(QStringLiteral("textFieldEmail"));
    // Every field takes the captcha's width, so the column's fields and the image line up.
    textFieldEmail_->setMinimumWidth(OVPrefCaptchaView::kWidth);
    textFieldEmail_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    form->addRow(tr("E-mail:"), textFieldEmail_);
    textFieldPassword_ = new QLineEdit(view);
    textFieldPassword_->setObjectName(QStringLiteral("textFieldPassword"));
    textFieldPassword_->setEchoMode(QLineEdit::Password);
    textFieldPassword_->setMinimumWidth(OVPrefCaptchaView::kWidth);
    form->addRow(tr("Password:"), textFieldPassword_);

    captchaView_ = new OVPrefCaptchaView(client_, view);
    captchaView_->setObjectName(QStringLiteral("captchaView"));
    textFieldLabelCaptcha_ = new QLabel(tr("Captcha:"), view);
    textFieldLabelCaptcha_->setObjectName(QStringLiteral("textFieldLabelCaptcha"));
    // The captcha label is kept as a widget so that hiding the captcha view's row with
    // setRowVisible hides the label with it.
    form->addRow(textFieldLabelCaptcha_, captchaView_);
    textFieldCaptcha_ = new QLineEdit(view);
    textFieldCaptcha_->setObjectName(QStringLiteral("textFieldCaptcha"));
    textFieldCaptcha_->setPlaceholderText(tr("The characters in the image"));
    textFieldCaptcha_->setMinimumWidth(OVPrefCaptchaView::kWidth);
    form->addRow(QString(), textFieldCaptcha_);

    // As wide as the fields, so that the sign-in button lines up with their right edge.
    auto *buttonRow = new QWidget(view);
    buttonRow->setMinimumWidth(OVPrefCaptchaView::kWidth);
    auto *buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttonRegister_ = new QPushButton(tr("Create Account..."), buttonRow);
    buttonRegister_->setObjectName(QStringLiteral("buttonRegister"));
    // Without this, Return pressed while focus is on this button would trigger it instead of the
    // default sign-in button.
    buttonRegister_->setAutoDefault(false);
    connect(buttonRegister_, &QPushButton::clicked, this,
            [this] { openMainSitePage("/accounts/register"); });
    progressIndicator_ = makeBusyIndicator(buttonRow, "progressIndicator");
    buttonLogin_ = new QPushButton(buttonRow);
    buttonLogin_->setObjectName(QStringLiteral("buttonLogin"));
    buttonLogin_->setDefault(true);
    connect(buttonLogin_, &QPushButton::clicked, this, &OVPrefsWindowController::toggleLogin);
    buttons->addWidget(buttonRegister_);
    buttons->addStretch();
    buttons->addWidget(progressIndicator_);
    buttons->addWidget(buttonLogin_);
    form->addRow(QString(), buttonRow);
    // Return in any field of the form signs in.
    for (QLineEdit *field : {textFieldEmail_, textFieldPassword_, textFieldCaptcha_}) {
        // The fields are disabled while a sign-in is running, so Return cannot start a second one.
        connect(field, &QLineEdit::returnPressed, buttonLogin_, &QPushButton::click);
    }

    // The warning stays hidden until the keychain reports file storage. It is set as plain text,
    // so the path is never read as markup.
    labelKeychainWarning_ = makeHint(QString(), view);
    labelKeychainWarning_->setObjectName(QStringLiteral("labelKeychainWarning"));
    labelKeychainWarning_->setTextFormat(Qt::PlainText);
    labelKeychainWarning_->hide();
    form->addRow(labelKeychainWarning_);
    return view;
}

// Brings every control in line with its store each time this is called: the switches, Last.fm,
// start at login, the stream quality, the shortcuts and the keychain warning.
void OVPrefsWindowController::initializeViews() {
    for (auto &[box, enabled] : switches_) {
        box->setChecked(enabled());
    }
    const bool connected = lastFM_ != nullptr && lastFM_->isAuthorized();
    // The box is ticked only when the bridge is authorized and scrobbling is also switched on.
    buttonScrobbleToLastFM_->setChecked(connected && preferences_.hasLastFMScrobblingEnabled());
    buttonScrobbleToLastFM_->setEnabled(lastFM_ != nullptr && !authorizingLastFM_);
    buttonStartAtLogin_->setChecked(loginItems_.isPresent());
    const uint32_t rate = client_.bitRate();
    // Any rate other than 192 or 128 shows as the first item; 96, for example, shows as 64.
    buttonBitRate_->setCurrentIndex(rate == 192 ? 2 : rate == 128 ? 1 : 0);
    for (int action = 0; action < 4; ++action) {
        uint32_t flags = 0;
        int32_t code = OVShortcutRecorder::kNoCode;
        if (auto stored = domain_.dictionaryValue(kHotKeyKeys[action])) {
            // Numbers in the stored dictionary may come back as integers or as doubles; this reads
            // either kind.
            auto number = [&stored](const char *field) -> std::optional<int64_t> {
                const auto found = stored->find(field);
                if (found == stored->end()) {
                    return std::nullopt;
                }
                if (const int64_t *integer = std::get_if<int64_t>(&found->second)) {
                    return *integer;
                }
                const double *real = std::get_if<double>(&found->second);
                // A double outside -1..4294967295 counts as missing, so the casts below get the
                // default instead. A double inside that range is truncated, so 3.7 becomes 3.
                if (real != nullptr && *real >= -1.0 && *real <= 4294967295.0) {
                    return static_cast<int64_t>(*real);
                }
                return std::nullopt;
            };
            // When the dictionary or a field is missing, the recorder gets flags 0 and kNoCode.
            flags = static_cast<uint32_t>(number("flags").value_or(0));
            code = static_cast<int32_t>(number("code").value_or(OVShortcutRecorder::kNoCode));
        }
        shortcutRecorders_[action]->setKeyCombo(flags, code);
    }
    // The keychain reports its storage kind asynchronously; the QPointer drops an answer that
    // comes after the controller is destroyed.
    keychain_.storage(
        [self = QPointer<OVPrefsWindowController>(this)](const platform::KeychainStorage &storage) {
            if (!self) {
                return;
            }
            const bool file = storage.kind == platform::KeychainStorage::Kind::File;
            self->labelKeychainWarning_->setText(
                file ? tr("No keyring service is running, so your e-mail and password are kept in "
                          "%1, readable only by you.")
                           .arg(QString::fromStdString(storage.path))
                     : QString());
            self->labelKeychainWarning_->setVisible(file);
            // Showing or hiding the warning changes the tab's height, so the window is resized to
            // fit.
            self->fitWindowToView();
        });
}

// The Douban tab is rebuilt from the client each time it is shown, then the e-mail field takes the
// focus.
void OVPrefsWindowController::viewDidAppear(const QString &identifier) {
    if (identifier == doubanIdentifier()) {
        flushDoubanPrefsView();
        textFieldEmail_->setFocus(Qt::OtherFocusReason);
    }
}

void OVPrefsWindowController::toggleScrobbleToLastFM() {
    if (lastFM_ == nullptr) {
        return;
    }
    // When the bridge is not yet authorized, a click starts an authorization instead of flipping
    // the store. The box stays unticked and disabled until lastFMAuthorizationDidEnd runs.
    if (!lastFM_->isAuthorized()) {
        authorizingLastFM_ = true;
        progressIndicatorScrobbleToLastFM_->show();
        // Unticks the box that the click just ticked.
        buttonScrobbleToLastFM_->setChecked(false);
        buttonScrobbleToLastFM_->setEnabled(false);
        lastFM_->authorize();
        return;
    }
    // When authorized, a click flips the stored value, as addSwitch does.
    const bool enabled = !preferences_.hasLastFMScrobblingEnabled();
    preferences_.setHasLastFMScrobblingEnabled(enabled);
    buttonScrobbleToLastFM_->setChecked(enabled);
}

void OVPrefsWindowController::lastFMAuthorizationDidEnd(bool failed) {
    // Cleared before the window check so a later refusal no longer counts. If the window is gone,
    // its controls are not touched.
    authorizingLastFM_ = false;
    if (!window()) {
        return;
    }
    progressIndicatorScrobbleToLastFM_->hide();
    buttonScrobbleToLastFM_->setEnabled(true);
    if (failed) {
        buttonScrobbleToLastFM_->setChecked(false);
        return;
    }
    // A successful authorization also switches scrobbling on, so one click both authorizes and
    // enables it.
    preferences_.setHasLastFMScrobblingEnabled(true);
    buttonScrobbleToLastFM_->setChecked(true);
}

void OVPrefsWindowController::toggleStartAtLogin() {
    const bool present = loginItems_.isPresent();
    const platform::Status changed = present ? loginItems_.remove() : loginItems_.add();
    // The box is set from the login items read again after the change, so it shows the real state
    // even when the change failed.
    buttonStartAtLogin_->setChecked(loginItems_.isPresent());
    if (!changed) {
        // The warning opens window-modal without blocking and deletes itself when closed.
        auto *box = new QMessageBox(QMessageBox::Warning, tr("Start at Login"),
                                    present ? tr("Orvella could not stop starting at login.")
                                            : tr("Orvella could not set itself to start at login."),
                                    QMessageBox::Ok, window());
        box->setInformativeText(QString::fromStdString(changed.error()));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    }
}

void OVPrefsWindowController::toggleBitRate(int index) {
    // An index of -1, or any index out of range, falls back to 64 kbit/s.
    const uint32_t rate = index >= 0 && index < static_cast<int>(kBitRates.size())
                              ? kBitRates[static_cast<size_t>(index)]
                              : kBitRates[0];
    // Choosing the current rate again does nothing; a different rate goes through the host.
    if (rate != client_.bitRate()) {
        host_.changeBitRate(rate);
    }
}

void OVPrefsWindowController::hotKeyDidChange(int action, uint32_t flags, int32_t code) {
    // Flags are stored as the signed 32-bit value widened to 64 bits: 0x80000000 is stored as
    // -2147483648, and initializeViews' cast back to uint32_t restores 0x80000000.
    domain_.setDictionary(kHotKeyKeys[static_cast<size_t>(action)],
                          {{"flags", static_cast<int64_t>(static_cast<int32_t>(flags))},
                           {"code", static_cast<int64_t>(code)}});
    // The hook is optional and runs after the store is written.
    if (hotKeyHook_) {
        hotKeyHook_(action, flags, code);
    }
}

void OVPrefsWindowController::setSignInFormEnabled(bool enabled) {
    for (QWidget *control :
         std::initializer_list<QWidget *>{textFieldEmail_, textFieldPassword_, textFieldCaptcha_,
                                          captchaView_, buttonRegister_, buttonLogin_}) {
        control->setEnabled(enabled);
    }
}

// flush_ is bumped on each rebuild, so keychain reads started by an earlier rebuild find a
// different number and are dropped.
void OVPrefsWindowController::flushDoubanPrefsView() {
    // The form stays as the user sent it until the answer comes.
    if (signingIn_) {
        return;
    }
    const uint64_t flush = ++flush_;
    // makeDoubanView installed a QFormLayout on the captcha view's parent; this cast depends on
    // that.
    auto *form = static_cast<QFormLayout *>(captchaView_->parentWidget()->layout());
    if (client_.isSignedIn()) {
        const QString name = QString::fromStdString(client_.accountName());
        labelAccount_->setText(
            name.isEmpty() ? tr("You are signed in to Douban.")
                           : tr("You are signed in to Douban as %1.").arg(name.toHtmlEscaped()));
        // Signed in, only the Disconnect button and the captcha controls stay enabled, and the
        // captcha rows are hidden. The e-mail and password are shown from the keychain in disabled
        // fields.
        setSignInFormEnabled(true);
        textFieldEmail_->setEnabled(false);
        textFieldPassword_->setEnabled(false);
        buttonRegister_->setEnabled(false);
        buttonLogin_->setText(tr("Disconnect"));
        form->setRowVisible(captchaView_, false);
        form->setRowVisible(textFieldCaptcha_, false);
        QPointer<OVPrefsWindowController> self(this);
        for (QLineEdit *field : {textFieldEmail_, textFieldPassword_}) {
            // The keychain entries are named "Email" and "Password" under the client's service.
            const char *account = field == textFieldEmail_ ? "Email" : "Password";
            keychain_.read(DoubanClient::kKeychainService, account,
                           [self, flush, field](platform::Result<std::optional<std::string>> item) {
                               // Fills the field only when the controller still exists, no newer
                               // rebuild has begun, and the read succeeded with an item.
                               if (self && flush == self->flush_ && item.ok() && item.value()) {
                                   field->setText(QString::fromStdString(*item.value()));
                               }
                           });
        }
        fitWindowToView();
        return;
    }
    labelAccount_->setText(
        tr("Sign in to hear your personal channels and keep the songs you like."));
    setSignInFormEnabled(true);
    textFieldEmail_->clear();
    textFieldPassword_->clear();
    textFieldCaptcha_->clear();
    buttonLogin_->setText(tr("Connect"));
    form->setRowVisible(captchaView_, true);
    form->setRowVisible(textFieldCaptcha_, true);
    fitWindowToView();
    // Signed out, the form is emptied and a new captcha is fetched. refresh does nothing if a
    // fetch is already running.
    captchaView_->refresh();
}

void OVPrefsWindowController::toggleLogin() {
    // Signing out returns the tab to the empty sign-in form.
    if (client_.isSignedIn()) {
        client_.signOut();
        flushDoubanPrefsView();
        textFieldEmail_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The e-mail and the captcha answer are trimmed; the password is sent as typed.
    const std::string email = textFieldEmail_->text().trimmed().toStdString();
    const std::string password = textFieldPassword_->text().toStdString();
    const std::string solution = textFieldCaptcha_->text().trimmed().toStdString();
    setSignInFormEnabled(false);
    progressIndicator_->show();
    // While set, flushDoubanPrefsView leaves the disabled form as it is until the answer comes.
    signingIn_ = true;
    client_.signIn(email, password, solution,
                   [self = QPointer<OVPrefsWindowController>(this)](bool failed) {
                       if (self) {
                           self->signInDidComplete(failed);
                       }
                   });
}

void OVPrefsWindowController::signInDidComplete(bool failed) {
    signingIn_ = false;
    progressIndicator_->hide();
    // On failure the form is enabled again, the captcha is cleared and replaced, and the failure
    // sheet opens.
    if (failed) {
        setSignInFormEnabled(true);
        // The old characters belong to the image that is about to be replaced.
        textFieldCaptcha_->clear();
        captchaView_->refresh();
        textFieldEmail_->setFocus(Qt::OtherFocusReason);
        showSignInFailure();
        return;
    }
    // On success the tab is rebuilt in its signed-in state.
    flushDoubanPrefsView();
    // The red-heart channel has nothing to play until the account is known.
    const DoubanClient::ChannelList &channels = client_.channels();
    // The count check keeps at() within the list. Playback starts only when the current channel is
    // the red-heart one and nothing is playing yet.
    if (channels.count() > kRedHeartChannelIndex &&
        client_.currentChannel() == channels.at(kRedHeartChannelIndex) && !host_.isPlaying()) {
        host_.play();
    }
}

void OVPrefsWindowController::showSignInFailure() {
    // The sheet starts with no buttons, then gets Try Again as the default and Reset Password.
    // Either button closes the sheet, which deletes itself.
    auto *sheet = new QMessageBox(QMessageBox::Warning, tr("Douban Account"),
                                  tr("Cannot connect to your Douban account"),
                                  QMessageBox::NoButton, window(), Qt::Sheet);
    sheet->setObjectName(QStringLiteral("signInFailureSheet"));
    sheet->setInformativeText(
        tr("Your email, password or captcha was entered incorrectly. Please ensure your email, "
           "password and captcha are all correct, and then try again."));
    QPushButton *tryAgain = sheet->addButton(tr("Try Again"), QMessageBox::AcceptRole);
    QPushButton *reset = sheet->addButton(tr("Reset Password"), QMessageBox::ResetRole);
    sheet->setDefaultButton(tryAgain);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // Reset Password also opens the site's reset page in the browser.
    connect(reset, &QPushButton::clicked, this,
            [this] { openMainSitePage("/accounts/resetpassword"); });
    sheet->open();
}

void OVPrefsWindowController::openMainSitePage(const char *path) {
    // The page is the main site's base URL from the endpoint settings followed by the given path.
    const std::string page = Douban::endpointURL(domain_, Douban::Endpoint::MainSite) + path;
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(page)))) {
        // A browser that fails to open is only reported on standard error.
        std::fprintf(stderr, "orvella: could not open %s in the browser\n", page.c_str());
    }
}

}  // namespace ui
