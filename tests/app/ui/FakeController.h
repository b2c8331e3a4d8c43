/*
 * Declares a QObject test double whose invokables the QML window calls in place of the real
 * controller's. A test sets the public fields before or between its steps, for example a setting,
 * a capability keyed by query and address, or a name-to-address pair. The invokables answer from
 * those fields, and most of them also append a line to calls through record. Apart from three
 * invokables that emit, the window hears from the fake only when a test raises a signal itself.
 * The test then compares calls with what the window should have asked for.
 */
#pragma once

#include <QCursor>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>

// Stands in for the controller under the window: the same invokables and
// signals (a test holds them to the real class), every call recorded as
// "name(arg, arg)", answers taken from settable maps.
class FakeController : public QObject
{
    Q_OBJECT
public:
    // Holds every recorded call in order, for example "setLayoutType(512)". It only grows, so a
    // test clears it before the step it checks.
    QStringList calls;
    // Backs getSettingsValue, setSettingsValue, setExtendDisplay and getHotkeyValue. A missing key
    // reads as an invalid QVariant.
    QVariantMap settings;
    // Answer per receiver address for the capability queries, by query name.
    QVariantMap capabilities;
    // Maps a name to an address for getIPbyName. An unknown name answers an empty string.
    QVariantMap names;
    // This is what isSwitchAudioDevice answers; no invokable changes it.
    bool switchAudioDevice = true;
    QString firstDeviceName;
    QUrl favoritesUrl;
    // This is what getDlnaVolume answers. setDlnaVolume only records its argument and leaves this
    // field as it is.
    int dlnaVolume = 40;
    // What playing a video answers, by receiver address: its length in seconds, or an error.
    QMap<QString, int> dlnaVideoResults;
    // Participants of a moderated session: operating system and protocol by client id.
    QMap<int, int> osTypes;
    // A client id missing from either map answers 0.
    QMap<int, int> protocolTypes;
    // Why the last untrusted receiver was refused.
    QString refusal = QStringLiteral("the receiver's certificate, room, has expired");

    Q_INVOKABLE QVariant getSettingsValue(QString key) { return settings.value(key); }
    Q_INVOKABLE void setSettingsValue(QString key, QVariant value);
    // A case-sensitive suffix test: "a.pem" is true and "a.PEM" is false.
    Q_INVOKABLE bool isCertificateFile(QString path) { return path.endsWith(QStringLiteral(".pem")); }
    Q_INVOKABLE bool isSwitchAudioDevice() { return switchAudioDevice; }
    Q_INVOKABLE void switchAudioProjection() { record("switchAudioProjection"); }
    Q_INVOKABLE void setAudioProjecton(bool isEnable) { record("setAudioProjecton", isEnable); }
    Q_INVOKABLE bool setUoIP(bool isEnable, QString ip) { return record("setUoIP", isEnable, ip); }
    Q_INVOKABLE QString getFirstDeviceName() { return firstDeviceName; }
    Q_INVOKABLE QString getDisconnectAudioDeviceName() { return m_disconnectAudioDeviceName; }
    // Stored without being recorded, so it never appears in calls.
    Q_INVOKABLE void setDisconnectAudioDeviceName(QString name) { m_disconnectAudioDeviceName = name; }
    Q_INVOKABLE void updateApp() { record("updateApp"); }
    Q_INVOKABLE void stopDownloadApp() { record("stopDownloadApp"); }
    Q_INVOKABLE void confirmHotkey() { record("confirmHotkey"); }
    Q_INVOKABLE void answerCompanionRequest(bool accepted) { record("answerCompanionRequest", accepted); }
    Q_INVOKABLE void answerReceiverSuggestion(bool accepted) { record("answerReceiverSuggestion", accepted); }
    Q_INVOKABLE QString readEULA() { return QStringLiteral("Terms."); }
    Q_INVOKABLE QString getTestingResult() { return QString(); }
    Q_INVOKABLE QString getTestingAppLog() { return QString(); }
    // The real pointer, which the window tests move.
    Q_INVOKABLE QPoint pointerPosition() { return QCursor::pos(); }

    // The settings window and the address completion.
    QString appVersion = QStringLiteral("0.1");
    QString userName;
    bool extendDisplaySupported = true;
    // extendDisplaySwitches decides whether setExtendDisplay(true) takes effect.
    // extendDisplaySupported is only what supportExtendDisplay answers.
    bool extendDisplaySwitches = true;
    QUrl historyUrl;
    Q_INVOKABLE QString getAppVersion() { return appVersion; }
    Q_INVOKABLE QString getUserName() { return userName; }
    Q_INVOKABLE void setUsername(QString name) { record("setUsername", name); }
    // Counts UTF-8 bytes and caps the count at 99: "abc" gives 3, "é" gives 2, and 200 ASCII
    // characters give 99.
    Q_INVOKABLE int caculateCharArraySize(QString text) { return std::min(99, int(text.toUtf8().size())); }
    Q_INVOKABLE void setRemoteControl(bool enable) { record("setRemoteControl", enable); }
    Q_INVOKABLE void setRevevoz(bool enable, QString code) { record("setRevevoz", enable, code); }
    Q_INVOKABLE void transferFavoriteFormat() { record("transferFavoriteFormat"); }
    Q_INVOKABLE bool setExtendDisplay(bool isEnable);
    Q_INVOKABLE bool supportExtendDisplay() { return extendDisplaySupported; }
    Q_INVOKABLE QString getHotkeyValue(QString name);
    Q_INVOKABLE QString transformHotkeyValue(QString name);
    Q_INVOKABLE QString getCurrentKeyFromCode(uint code);
    Q_INVOKABLE void updateHotkey(int indexNew, int indexOld, QString hotkeyValue)
    {
        record("updateHotkey", indexNew, indexOld, hotkeyValue);
    }
    Q_INVOKABLE void setHotkey(int index, QString hotkeyValue) { record("setHotkey", index, hotkeyValue); }
    Q_INVOKABLE void resetHotkey() { record("resetHotkey"); }
    Q_INVOKABLE void refreshHotkeyItems()
    {
        record("refreshHotkeyItems");
        // The call is recorded before the signal goes out, so any handler of the signal already
        // finds it in calls.
        Q_EMIT requestRefreshItems();
    }
    Q_INVOKABLE void registerHotkey() { record("registerHotkey"); }
    Q_INVOKABLE void unregisterHotkey() { record("unregisterHotkey"); }
    Q_INVOKABLE QUrl getAutoCompletionHistoryUrl() { return historyUrl; }

    Q_INVOKABLE QUrl getFavoritesFileUrl() { return favoritesUrl; }
    Q_INVOKABLE void addFavoriteDevice(QString name, QString IP) { record("addFavoriteDevice", name, IP); }
    Q_INVOKABLE void removeFavoriteDevice(QString name, QString IP) { record("removeFavoriteDevice", name, IP); }
    Q_INVOKABLE void updateAutoCompletionHistory(QString keyword) { record("updateAutoCompletionHistory", keyword); }

    // Like every bool invokable built on record, this answers true once the call is recorded,
    // whatever the address.
    Q_INVOKABLE bool login(QString strInput) { return record("login", strInput); }
    Q_INVOKABLE bool loginWithCode(QString deviceIP, QString loginCode)
    {
        return record("loginWithCode", deviceIP, loginCode);
    }
    Q_INVOKABLE bool disconnectByIP(QString deviceIP) { return record("disconnectByIP", deviceIP); }
    Q_INVOKABLE bool logout(QString deviceIP) { return record("logout", deviceIP); }
    Q_INVOKABLE bool logoutAll() { return record("logoutAll"); }
    Q_INVOKABLE bool showDeviceInfo(QString deviceIP) { return record("showDeviceInfo", deviceIP); }
    Q_INVOKABLE QString getIPbyName(QString deviceName) { return names.value(deviceName).toString(); }
    Q_INVOKABLE bool startMirroring(QString deviceIP) { return record("startMirroring", deviceIP); }
    Q_INVOKABLE bool pauseMirroring(QString deviceIP) { return record("pauseMirroring", deviceIP); }
    Q_INVOKABLE bool resumeMirroring(QString deviceIP) { return record("resumeMirroring", deviceIP); }
    Q_INVOKABLE bool stopMirroring(QString deviceIP) { return record("stopMirroring", deviceIP); }
    Q_INVOKABLE bool startMirroring_VALDOR(QString deviceIP) { return record("startMirroring_VALDOR", deviceIP); }
    Q_INVOKABLE void setLayoutType(int layoutType) { record("setLayoutType", layoutType); }
    Q_INVOKABLE void refreshDeviceList() { record("refreshDeviceList"); }

    Q_INVOKABLE bool isConnectWithRFXv1(QString strIP) { return capability("v1", strIP); }
    Q_INVOKABLE bool isConnectWithRFXv2(QString strIP) { return capability("v2", strIP); }
    Q_INVOKABLE bool isDlnaSupported(QString strIP) { return capability("dlna", strIP); }
    Q_INVOKABLE bool is4to1SplitSupported(QString strIP) { return capability("split", strIP); }
    Q_INVOKABLE bool isModerationSupported(QString strIP) { return capability("moderation", strIP); }
    Q_INVOKABLE bool isOneToManySupported(QString strInput) { return capability("oneToMany", strInput); }
    // Answers at once, as the real one does once the renderer has answered.
    Q_INVOKABLE int setDlnaVideo(QString deviceIp, QString file)
    {
        record("setDlnaVideo", deviceIp, file);
        // Emitted before the method returns, so the window's handlers run inside the call. An
        // address missing from dlnaVideoResults reports 0.
        Q_EMIT dlnaVideoReady(deviceIp, dlnaVideoResults.value(deviceIp));
        return 0;
    }
    Q_INVOKABLE void setVideoPlayingState(int state) { record("setVideoPlayingState", state); }
    Q_INVOKABLE int getDlnaVolume() { return dlnaVolume; }
    Q_INVOKABLE void setDlnaVolume(int volume) { record("setDlnaVolume", volume); }
    Q_INVOKABLE void seekDlnaVideo(int position) { record("seekDlnaVideo", position); }

    // The password is recorded too: the fake has no secret to keep.
    Q_INVOKABLE void startModeration(QString deviceIP, QString password)
    {
        record("startModeration", deviceIP, password);
    }
    Q_INVOKABLE void stopModeration(QString deviceIP) { record("stopModeration", deviceIP); }
    Q_INVOKABLE void startStream(QString deviceIP, int streamID, int mode)
    {
        record("startStream", deviceIP, streamID, mode);
    }
    Q_INVOKABLE void stopStream(QString deviceIP, int streamID) { record("stopStream", deviceIP, streamID); }
    Q_INVOKABLE void closeStream(QString deviceIP, int streamID) { record("closeStream", deviceIP, streamID); }
    Q_INVOKABLE int getOSTypeByClientID(int clientID) { return osTypes.value(clientID); }
    Q_INVOKABLE int getProtocolTypeByClientID(int clientID) { return protocolTypes.value(clientID); }
    Q_INVOKABLE QString getModertorName() { return QStringLiteral("moderator"); }
    Q_INVOKABLE QString getRefusal() { return refusal; }
    Q_INVOKABLE QString getModertorType() { return QStringLiteral("web"); }

Q_SIGNALS:
    // Within the fake, only switchExtendDisplay, requestRefreshItems and dlnaVideoReady are
    // emitted, each by its own invokable. The other signals are left for a test to emit when it
    // plays the controller's replies.
    void loginSuccess(QString deviceIP, QString deviceName);
    void loginFail(QString deviceIP);
    void lackCode(QString deviceIP, QString deviceName, bool isAlphabet);
    void muteAudio();
    void hotkeyStartMirroring();
    void hotkeyPauseMirroring();
    void hotkeyStopMirroring();
    void notifyEvent(int eventCode, QString msg);
    void nearcueDevice(QString deviceName, QString deviceIP);
    void requestSaveTestingResult();
    void requestChangeTestingResult();
    void requestShowAutotestingWindow();
    void switchExtendDisplay();
    void reloadHotkey();
    void requestRefreshItems();
    void moderationStartSuccess(int clientID);
    void moderationStartFail(int errorCode);
    void downloadProgress(qint64 received, qint64 total);
    void companionConfirmationClosed();
    void receiverSuggestionClosed();
    void dlnaVideoReady(QString deviceIP, int duration);
    void dlnaVolumeChanged(int volume);
    void oneToManySupportChanged(QString deviceIP, bool supported);

private:
    template <typename... Args>
    bool record(const char* name, const Args&... args)
    {
        const QStringList parts{QVariant(args).toString()...};
        calls << QString::fromLatin1(name) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
        return true;
    }
    // A missing entry reads as false through QVariant::toBool.
    bool capability(const char* query, const QString& address) const
    {
        return capabilities.value(QString::fromLatin1(query) + QLatin1Char(':') + address).toBool();
    }

    // Backs getDisconnectAudioDeviceName and setDisconnectAudioDeviceName.
    QString m_disconnectAudioDeviceName;
};
