#pragma once

#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>

#include "prefs/OVUserPreferences.h"
#include "ui/OVCorePrefsWindowController.h"
#include "ui/OVLoginItemManager.h"

class DoubanClient;
class LastFMBridge;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace engine {
class PlaybackHost;
}

namespace platform {
class Keychain;
class Preferences;
}  // namespace platform

namespace ui {

class OVAppDelegate;
class OVPrefCaptchaView;
class OVShortcutRecorder;

// Orvella's preferences: the General, Controls and Douban tabs. Every control shows the value
// in force when the window opens and applies a change at once; the Douban tab is the account's
// sign-in form. Controls carry the names of what they drive ("buttonShowInDock", ...).
// Main thread.
class OVPrefsWindowController : public OVCorePrefsWindowController {
    Q_OBJECT

public:
    // Hot-key actions, in the order of their preference keys.
    enum HotKeyAction { HotKeyBan, HotKeyRateUnrate, HotKeyShowInfoPage, HotKeyToggleWindow };
    static constexpr std::array<const char *, 4> kHotKeyKeys = {
        "HotKeyBan", "HotKeyRateUnrate", "HotKeyShowInfoPage", "HotKeyToggleWindow"};
    // Told of a recorded combination after it is stored, to grab it; flags 0 or code -1 is none.
    using HotKeyHook = std::function<void(int action, uint32_t flags, int32_t code)>;

    // Everything given outlives the controller; lastFM may be null (no Last.fm in this run).
    // The keychain is the one the client keeps the account's e-mail and password in.
    OVPrefsWindowController(OVAppDelegate &delegate, engine::PlaybackHost &host,
                            DoubanClient &client, platform::Preferences &domain,
                            platform::Keychain &keychain, LastFMBridge *lastFM,
                            QObject *parent = nullptr);
    ~OVPrefsWindowController() override;

    void setHotKeyHook(HotKeyHook hook) { hotKeyHook_ = std::move(hook); }

    static QString generalIdentifier() { return tr("General"); }
    static QString controlsIdentifier() { return tr("Controls"); }
    static QString doubanIdentifier() { return tr("Douban"); }

protected:
    void setupToolbar() override;
    void initializeViews() override;
    void viewDidAppear(const QString &identifier) override;

private:
    QWidget *makeGeneralView();
    QWidget *makeControlsView();
    QWidget *makeDoubanView();
    // A check box in the form, named after the control it is, flipping `key`'s switch.
    QCheckBox *addSwitch(const char *name, const QString &title, bool (OVUserPreferences::*get)(),
                         void (OVUserPreferences::*set)(bool), std::function<void(bool)> apply);

    void toggleScrobbleToLastFM();
    void lastFMAuthorizationDidEnd(bool failed);
    void toggleStartAtLogin();
    void toggleBitRate(int index);
    void hotKeyDidChange(int action, uint32_t flags, int32_t code);

    // The Douban tab.
    void flushDoubanPrefsView();
    void toggleLogin();
    void signInDidComplete(bool failed);
    void showSignInFailure();
    void openMainSitePage(const char *path);
    void setSignInFormEnabled(bool enabled);

    OVAppDelegate &delegate_;        // outlives the controller
    engine::PlaybackHost &host_;     // outlives the controller
    DoubanClient &client_;           // outlives the controller
    platform::Preferences &domain_;  // outlives the controller
    platform::Keychain &keychain_;   // outlives the controller
    LastFMBridge *const lastFM_;     // outlives the controller; may be null
    OVUserPreferences preferences_;  // over domain_
    OVLoginItemManager loginItems_;
    HotKeyHook hotKeyHook_;
    bool authorizingLastFM_ = false;
    bool signingIn_ = false;  // a sign-in is on its way
    uint64_t flush_ = 0;      // counts flushes; keychain answers of an older one are dropped

    // Controls, owned by their tab views. Each switch with what reads it at show.
    std::vector<std::pair<QCheckBox *, std::function<bool()>>> switches_;
    QCheckBox *buttonScrobbleToLastFM_ = nullptr;
    QProgressBar *progressIndicatorScrobbleToLastFM_ = nullptr;
    QCheckBox *buttonStartAtLogin_ = nullptr;
    QComboBox *buttonBitRate_ = nullptr;
    std::array<OVShortcutRecorder *, 4> shortcutRecorders_{};
    QLabel *labelAccount_ = nullptr;
    QLineEdit *textFieldEmail_ = nullptr;
    QLineEdit *textFieldPassword_ = nullptr;
    OVPrefCaptchaView *captchaView_ = nullptr;
    QLabel *textFieldLabelCaptcha_ = nullptr;
    QLineEdit *textFieldCaptcha_ = nullptr;
    QPushButton *buttonLogin_ = nullptr;
    QPushButton *buttonRegister_ = nullptr;
    QProgressBar *progressIndicator_ = nullptr;
    QLabel *labelKeychainWarning_ = nullptr;
};

}  // namespace ui
