/*
 * Drives one receiver through the Reflexon2 client adapter. Discovery callbacks turn receiver
 * announcements into shared Device records, and runLogin carries every login entry point through
 * connect, property checks and login. The sharing and receive operations then start and stop
 * streams on the adapter. Media-renderer playback goes through a DLNA client guarded by mDlnaLock,
 * and a progress thread exists only while a video plays. Adapter events arrive by direct
 * connection and are re-emitted as the engine's signals. The receiver's property record is
 * replaced under mPropertyLock so predicates asked from another thread get whole copies, and
 * ClientInfo setters, which emit, are called outside the engine's locks.
 */
#include "engine/ClientEngineBase.h"

#include "common/reflexon2/BaseStationStatus.h"
#include "common/reflexon2/SenderProperty.h"
#include "engine/DLNAClient.h"
#include "engine/EngineLog.h"
#include "engine/ProgressUpdateThread.h"
#include "engine/ReceiverThumbnail.h"
#include "sdk/SdkResult.h"
#include "sdk/discovery/Discovery.h"

#include <QMutexLocker>
#include <QVideoFrame>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

using namespace Reflexon2;

namespace
{
// One row maps an exact product and vendor pair to the receiver type shown to the user.
struct ReceiverTypeRow
{
    unsigned int product;
    unsigned int vendor;
    Device::ReceiverType type;
};

// Searched from the top by checkTypeFromBSProperty and the first row matching both numbers wins,
// so a pair that repeated an earlier row would never be reached.
const ReceiverTypeRow kReceiverTypeTable[] = {
    {0x100, 0x20000000, Device::PL_SW_ANDROID},     {0x200, 0x20000000, Device::PL_SW_IOS},
    {0x300, 0x20000000, Device::PL_SW_WINDOWS},     {0x400, 0x20000000, Device::PL_SW_MAC},
    {0x9120, 0x20000050, Device::PL_HW_PROJECTOR},  {0x9610, 0x20000050, Device::PL_HW_PROJECTOR},
    {0x8880, 0x20000050, Device::PL_HW_PROJECTOR},  {0x42200, 0x20000090, Device::PL_HW_PROJECTOR},
    {0x43200, 0x20000090, Device::PL_HW_PROJECTOR}, {0x77000, 0x20000090, Device::PL_HW_PROJECTOR},
    {0x9000, 0x20000090, Device::PL_HW_PROJECTOR},  {0x3200, 0x20000090, Device::PL_HW_PROJECTOR},
    {0x5200, 0x20000090, Device::PL_HW_PROJECTOR},  {0x100, 0x200000A0, Device::PL_SW_ANDROID},
    {0x101, 0x200000A0, Device::PL_SW_ANDROID},     {0x10, 0x200000E0, Device::PL_SW_ANDROID},
    {0x10, 0x20000030, Device::SHARP_TV},           {0x10, 0x20000800, Device::PL_SW_WINDOWS},
    {0x20, 0x20000800, Device::PL_SW_WINDOWS},      {0x40, 0x20000800, Device::PL_SW_WINDOWS},
    {0x80, 0x20000800, Device::PL_SW_MAC},          {0x20, 0x20000200, Device::PL_SW_ANDROID},
    {0x40, 0x20000200, Device::PL_SW_ANDROID},      {0x80, 0x20000200, Device::PL_SW_WINDOWS},
    {0x110, 0x20000200, Device::PL_SW_WINDOWS},     {0x120, 0x20000200, Device::PL_SW_WINDOWS},
    {0x140, 0x20000200, Device::PL_SW_MAC},         {0x10, 0x20000400, Device::PL_SW_ANDROID},
    {0x20, 0x20000400, Device::PL_SW_ANDROID},      {0x40, 0x20000400, Device::PL_SW_WINDOWS},
    {0x80, 0x20000400, Device::PL_SW_WINDOWS},      {0x110, 0x20000400, Device::PL_SW_MAC},
    {0x120, 0x20000400, Device::PL_SW_MAC},         {0x10, 0x20001000, Device::PL_SW_WINDOWS},
    {0x20, 0x20001000, Device::PL_SW_WINDOWS},
};
// Fails the build when a row is added or removed without changing this count, so a table edit has
// to be deliberate.
static_assert(sizeof(kReceiverTypeTable) / sizeof(kReceiverTypeTable[0]) == 35, "35 receiver types");

constexpr int kConferenceRefused = -6528316;
// Returned by the moderation and renderer calls when there is no adapter, or when the renderer
// could not be prepared.
constexpr int kNoClient = -1;

// Layouts 1 to 4 are the quarter layouts: they are sent as JPEG, and a failed start is reported as
// sendImageResult rather than mirrorResult.
bool isQuarter(int layout)
{
    return layout >= 1 && layout <= 4;
}

// Clamps a layout to what ClientInfo can show: 3 stays 3, while 0 or 7 become FULL_SCREEN. The raw
// value is still kept in mLayoutType.
ClientInfo::LayoutType shownLayout(int layout)
{
    return isQuarter(layout) ? static_cast<ClientInfo::LayoutType>(layout) : ClientInfo::FULL_SCREEN;
}

QString addressText(const unsigned char ip[4])
{
    return QString::asprintf("%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
}
} // namespace

// Runs as the discovery callback registered by startDiscovery with the engine as context, on
// whichever thread the discovery layer calls it from. Announcements from other products are
// dropped.
void DISCOVERY_CALLBACK_FUNCTION(const BaseStationProperty* property, void* context)
{
    if (!context || !property)
        return;
    auto* engine = static_cast<ClientEngineBase*>(context);
    if (property->ProductID != SUPPORTED_PRODUCT_ID)
        return;
    const QString ip = addressText(property->IpAddress);
    // The same IP always yields the same Device, so each repeated announcement refreshes that
    // record's name and type instead of adding a new device.
    Device* device = ClientEngineBase::deviceFor(ip);
    device->setName(ClientEngineBase::receiverName(*property, ip));
    device->setType(ClientEngineBase::checkTypeFromBSProperty(property));
    Q_EMIT engine->deviceAppended(device);
}

// The adapter's events are wired before anything can connect. The renderer controller is given
// this engine as its owner.
ClientEngineBase::ClientEngineBase(QObject*)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mRFXClient = new Reflexon2ClientAPI;
    connectRFX2Callback(mRFXClient);
    mDLNAClient = std::make_unique<DLNAClient>(this);
}

ClientEngineBase::~ClientEngineBase()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    {
        // Any progress thread is stopped under the renderer lock before the controller it polls
        // goes away.
        std::lock_guard<std::mutex> guard(mDlnaLock);
        stopProgressThreadLocked();
    }
    // The renderer's stop must not reach an engine that is going.
    mDLNAClient->detachEngine();
    mDLNAClient.reset();
    // Discovery holds this engine as its callback context, so it must stop before the object is
    // torn down.
    StopDiscovery();
    // The adapter's threads must not reach this half-destroyed engine.
    QObject::disconnect(mRFXClient, nullptr, this, nullptr);
    delete mRFXClient;
    mRFXClient = nullptr;
}

// Keyed by IP text. The static mutex makes lookups from the discovery callback and from logins on
// other threads safe against each other.
Device* ClientEngineBase::deviceFor(const QString& ip)
{
    // Devices handed to the user interface stay valid for the whole run: the
    // registry owns them and lets them go only when the process exits.
    static std::mutex lock;
    static std::map<QString, std::unique_ptr<Device>> devices;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<Device>& device = devices[ip];
    if (!device)
        device = std::make_unique<Device>(QString(), ip, Device::UNKNOWN);
    return device.get();
}

// Prefers the receiver's host name, then its Wi-Fi SSID, and falls back to the IP text when both
// are empty.
QString ClientEngineBase::receiverName(const BaseStationProperty& property, const QString& ip)
{
    if (!property.HostName.empty())
        return QString::fromStdString(property.HostName);
    if (!property.WiFiSSID.empty())
        return QString::fromStdString(property.WiFiSSID);
    return ip;
}

// A null property or an unlisted pair gives UNKNOWN.
Device::ReceiverType ClientEngineBase::checkTypeFromBSProperty(const BaseStationProperty* property)
{
    if (!property)
        return Device::UNKNOWN;
    for (const ReceiverTypeRow& row : kReceiverTypeTable)
        if (row.product == property->ProductID && row.vendor == property->VendorID)
            return row.type;
    return Device::UNKNOWN;
}

// Wall-clock milliseconds since the epoch, so the value can jump when the system clock is changed.
int64_t ClientEngineBase::getTimestamp()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// An object that is not a Reflexon2ClientAPI is ignored. Every connection is direct, so each slot
// runs on the thread the adapter emits from, and not on this object's thread.
void ClientEngineBase::connectRFX2Callback(QObject* adapter)
{
    auto* a = qobject_cast<Reflexon2ClientAPI*>(adapter);
    if (!a)
        return;
    // Direct connections also let the bool and int slot results reach the adapter, which a queued
    // connection could not return.
    const auto d = Qt::DirectConnection;
    using A = Reflexon2ClientAPI;
    using E = ClientEngineBase;
    connect(a, &A::sgOnConnectClose, this, &E::onRFXConnectClose, d);
    connect(a, &A::sgOnForwardMessage, this, &E::onRFXForwardMessage, d);
    connect(a, &A::sgOnSenderStart, this, &E::onSenderStart, d);
    connect(a, &A::sgOnSenderStop, this, &E::onSenderStop, d);
    connect(a, &A::sgOnSenderPause, this, &E::onSenderPause, d);
    connect(a, &A::sgOnSenderResume, this, &E::onSenderResume, d);
    connect(a, &A::sgOnSenderResolutionChanged, this, &E::onSenderResolutionChanged, d);
    connect(a, &A::sgOnSenderRequestChangeScreenParam, this, &E::onSenderRequestChangeScreenParam, d);
    connect(a, &A::sgOnSenderRequestMute, this, &E::onSenderRequestMute, d);
    connect(a, &A::sgOnSenderRequestFullFrame, this, &E::onSenderRequestFullFrame, d);
    connect(a, &A::sgOnSenderDisconnect, this, &E::onSenderDisconnect, d);
    connect(a, &A::sgOnSenderVideoDisconnect, this, &E::onSenderVideoDisconnect, d);
    connect(a, &A::sgOnSenderAudioDisconnect, this, &E::onSenderAudioDisconnect, d);
    connect(a, &A::sgOnSenderPointerNotification, this, &E::onSenderPointerNotification, d);
    connect(a, &A::sgOnSenderTouchNotification, this, &E::onSenderTouchNotification, d);
    connect(a, &A::sgOnSenderKeyboardNotification, this, &E::onSenderKeyboardNotification, d);
    connect(a, &A::sgOnSenderKeyboardStringNotification, this, &E::onSenderKeyboardStringNotification, d);
    connect(a, &A::sgOnSenderMouseNotification, this, &E::onSenderMouseNotification, d);
    connect(a, &A::sgOnSenderABSMouseNotification, this, &E::onSenderABSMouseNotification, d);
    connect(a, &A::sgOnSenderRequestThumbnail, this, &E::onSenderRequestThumbnail, d);
    connect(a, &A::sgOnSenderStopThumbnail, this, &E::onSenderStopThumbnail, d);
    connect(a, &A::sgOnSenderThumbnailDisconnect, this, &E::onSenderThumbnailDisconnect, d);
    connect(a, &A::sgOnSenderPeerGenderChanged, this, &E::onSenderPeerGenderChanged, d);
    connect(a, &A::sgOnModerationStartResult, this, &E::onModerationStartResult, d);
    connect(a, &A::sgOnModerationStreamStatusChanged, this, &E::onModerationStreamStatusChanged, d);
    connect(a, &A::sgOnModerationThumbnail, this, &E::onModerationThumbnail, d);
    connect(a, &A::sgOnModerationClientLoggedIn, this, &E::onModerationClientLoggedIn, d);
    connect(a, &A::sgOnModerationClientLoggedOut, this, &E::onModerationClientLoggedOut, d);
    connect(a, &A::sgOnModerationStateChanged, this, &E::onModerationStateChanged, d);
}

// Removes the close, forward and sender connections made by connectRFX2Callback; the six
// moderation connections made there are not removed here.
void ClientEngineBase::disconnectRFX2Callback(QObject* adapter)
{
    auto* a = qobject_cast<Reflexon2ClientAPI*>(adapter);
    if (!a)
        return;
    using A = Reflexon2ClientAPI;
    using E = ClientEngineBase;
    disconnect(a, &A::sgOnConnectClose, this, &E::onRFXConnectClose);
    disconnect(a, &A::sgOnForwardMessage, this, &E::onRFXForwardMessage);
    disconnect(a, &A::sgOnSenderStart, this, &E::onSenderStart);
    disconnect(a, &A::sgOnSenderStop, this, &E::onSenderStop);
    disconnect(a, &A::sgOnSenderPause, this, &E::onSenderPause);
    disconnect(a, &A::sgOnSenderResume, this, &E::onSenderResume);
    disconnect(a, &A::sgOnSenderResolutionChanged, this, &E::onSenderResolutionChanged);
    disconnect(a, &A::sgOnSenderRequestChangeScreenParam, this, &E::onSenderRequestChangeScreenParam);
    disconnect(a, &A::sgOnSenderRequestMute, this, &E::onSenderRequestMute);
    disconnect(a, &A::sgOnSenderRequestFullFrame, this, &E::onSenderRequestFullFrame);
    disconnect(a, &A::sgOnSenderDisconnect, this, &E::onSenderDisconnect);
    disconnect(a, &A::sgOnSenderVideoDisconnect, this, &E::onSenderVideoDisconnect);
    disconnect(a, &A::sgOnSenderAudioDisconnect, this, &E::onSenderAudioDisconnect);
    disconnect(a, &A::sgOnSenderPointerNotification, this, &E::onSenderPointerNotification);
    disconnect(a, &A::sgOnSenderTouchNotification, this, &E::onSenderTouchNotification);
    disconnect(a, &A::sgOnSenderKeyboardNotification, this, &E::onSenderKeyboardNotification);
    disconnect(a, &A::sgOnSenderKeyboardStringNotification, this, &E::onSenderKeyboardStringNotification);
    disconnect(a, &A::sgOnSenderMouseNotification, this, &E::onSenderMouseNotification);
    disconnect(a, &A::sgOnSenderABSMouseNotification, this, &E::onSenderABSMouseNotification);
    disconnect(a, &A::sgOnSenderRequestThumbnail, this, &E::onSenderRequestThumbnail);
    disconnect(a, &A::sgOnSenderStopThumbnail, this, &E::onSenderStopThumbnail);
    disconnect(a, &A::sgOnSenderThumbnailDisconnect, this, &E::onSenderThumbnailDisconnect);
    disconnect(a, &A::sgOnSenderPeerGenderChanged, this, &E::onSenderPeerGenderChanged);
}

void ClientEngineBase::startDiscovery()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    StartDiscovery(DISCOVERY_CALLBACK_FUNCTION, this);
}

void ClientEngineBase::stopDiscovery()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Only the receiver search stops: a refreshed list keeps the video that
    // plays, and the renderer controller lives as long as this engine.
    StopDiscovery();
}

// ---- logins -------------------------------------------------------------------------------------------------------

bool ClientEngineBase::productSupported() const
{
    // A unified-protocol receiver reports no product id: its TLS handshake
    // against the trusted authority is what vouches for it.
    return mRFXClient->GetProtocolType() == PROTOCOL_UNIFIED || mBaseStationProperty.ProductID == SUPPORTED_PRODUCT_ID;
}

// Shared body of every login entry point. It connects when needed, reads the receiver's capability
// and property, applies the product and host-name checks, logs in, and opens send stream 0. Each
// outcome goes out as loginResult. Mirroring logins are quiet: they skip the product check and
// report only code requests, login failures, a missing send stream and success.
void ClientEngineBase::runLogin(LoginKind kind, Device* given, const QString& ip, const QString& loginCode,
                                bool checkHostName, const QString& hostName, bool mirroring)
{
    const bool quiet = kind == LoginKind::Mirroring; // reports only code and login outcomes
    const bool byDevice = kind == LoginKind::ByDevice;
    Device* device = given;
    // Connect failures report the Device for the IP, or the given one for a ByDevice login, while
    // most receiver-info failures outside ByDevice report a null device.
    auto report = [this](Device* d, LoginResultCode code) { Q_EMIT loginResult(d, code); };

    SenderProperty sender;
    sender.OSType = static_cast<::Reflexon2::OSType>(mOSType);
    // A quiet login continues past this failure; every other kind reports
    // LOGIN_RECEIVER_INFO_FAILED and stops.
    if (mRFXClient->SetSenderProperty(&sender) < 0) {
        ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->SetSenderProperty error";
        if (!quiet) {
            report(byDevice ? device : nullptr, LOGIN_RECEIVER_INFO_FAILED);
            return;
        }
    }

    // Only a Valdor login with checkHostName set compares names. It compares against the host name
    // in the property record, so it has to run after that record is refreshed.
    auto hostMatches = [&]() {
        if (kind != LoginKind::Valdor || !checkHostName)
            return true;
        if (QString::fromStdString(mBaseStationProperty.HostName) == hostName)
            return true;
        ENGINE_LOG(LogDebug) << "ClientEngineBase::Host name and IP not match";
        report(nullptr, LOGIN_RECEIVER_INFO_FAILED);
        return false;
    };
    // Drops the connection before reporting, so a refused receiver is not left connected.
    auto refuseProduct = [&]() {
        if (quiet || productSupported())
            return false;
        mRFXClient->Disconnect();
        report(nullptr, LOGIN_RECEIVER_NOT_SUPPORTED);
        return true;
    };

    if (!mRFXClient->IsConnected()) {
        ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->IsConnected false";
        ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->Connect IP: " << ip;
        const QByteArray address = ip.toLatin1();
        // The timeout is passed in seconds. An untrusted-certificate refusal is told apart from
        // other connect errors so the user can be shown why.
        if (mRFXClient->Connect(address.constData(), 0, kConnectTimeoutSeconds) < 0) {
            const bool untrusted = mRFXClient->GetErrorCode() == Reflexon2::sdkerr::kUntrustedReceiver;
            if (!untrusted) {
                ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->Connect error:" << mRFXClient->GetErrorCode();
                if (!quiet)
                    report(byDevice ? device : deviceFor(ip), LOGIN_CONNECT_FAILED);
                return;
            }
            const QString refusal = QString::fromStdString(mRFXClient->GetErrorDetail());
            ENGINE_LOG(LogWarn) << "ClientEngineBase::login to " << ip << " refused, error "
                                << mRFXClient->GetErrorCode() << ", certificate not trusted: " << refusal;
            if (!quiet) {
                Device* refused = byDevice ? device : deviceFor(ip);
                // The refusal text is stored on the Device, so the interface can show it beside
                // LOGIN_RECEIVER_NOT_TRUSTED.
                if (refused)
                    refused->setRefusal(refusal);
                report(refused, LOGIN_RECEIVER_NOT_TRUSTED);
            }
            return;
        }
        if (mRFXClient->GetBaseStationCapability(&mBaseStationCapability) < 0) {
            ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->GetBaseStationCapability error:"
                                 << mRFXClient->GetErrorCode();
            if (!quiet)
                report(byDevice ? device : nullptr, LOGIN_RECEIVER_INFO_FAILED);
            return;
        }
        if (!refreshBaseStationProperty()) {
            ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->GetBaseStationProperty error:"
                                 << mRFXClient->GetErrorCode();
            if (!quiet)
                report(byDevice ? device : nullptr, LOGIN_RECEIVER_INFO_FAILED);
            return;
        }
        // The product check comes before any Device is made or appended.
        if (refuseProduct() || !hostMatches())
            return;
        // A ByDevice login already holds its Device. Other logins get or create the one for the IP
        // and announce it as they would a discovered receiver.
        if (!byDevice) {
            device = deviceFor(ip);
            device->setName(receiverName(mBaseStationProperty, ip));
            device->setType(checkTypeFromBSProperty(&mBaseStationProperty));
            Q_EMIT deviceAppended(device);
        }
    } else {
        // Already connected: the checks use the property record read when that connection was
        // made.
        if (refuseProduct() || !hostMatches())
            return;
        if (!device)
            device = deviceFor(ip);
    }

    // Set once this call's login is accepted: a step failing after it leaves
    // the receiver again, so no client stays logged in behind a failure.
    bool loggedInNow = false;
    if (!mRFXClient->isLoggedIn()) {
        const bool alphanumeric = mBaseStationProperty.LoginCodeAlph;
        const LoginResultCode codeRequired = alphanumeric ? LOGIN_ALPHANUMERIC_CODE_REQUIRED : LOGIN_CODE_REQUIRED;
        // A receiver that asks for a code gets none sent empty: the user is asked for the
        // alphanumeric or numeric kind the receiver announced.
        if (mBaseStationProperty.RequestLoginCode && loginCode.isEmpty()) {
            report(device, codeRequired);
            return;
        }
        // The code itself never reaches a log line.
        ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->Login code given: " << !loginCode.isEmpty();
        const QByteArray user = mUserName.toUtf8();
        // ByDevice logins send the code as Latin-1, where a character outside it becomes '?'. The
        // other kinds send UTF-8.
        const QByteArray code = byDevice ? loginCode.toLatin1() : loginCode.toUtf8();
        const int result = mRFXClient->Login(user.constData(), code.constData());
        if (result < 0) {
            ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->Login error ret: " << result;
            // A quiet login whose receiver asks for a code treats any login failure as a request
            // for the code.
            if (quiet && mBaseStationProperty.RequestLoginCode)
                report(device, codeRequired);
            else
                report(device, LOGIN_FAILED);
            return;
        }
        // Both records are read again once logged in. Here any non-zero capability result counts
        // as failure, where before login only a negative one did. A failure drops the connection.
        if (!refreshBaseStationProperty() || mRFXClient->GetBaseStationCapability(&mBaseStationCapability) != 0) {
            ENGINE_LOG(LogDebug) << "ClientEngineBase::GetBaseStation Info error " << mRFXClient->GetErrorCode();
            mRFXClient->Disconnect();
            if (!quiet)
                report(device, LOGIN_RECEIVER_INFO_FAILED);
            return;
        }
        loggedInNow = true;
    }

    // Reached with a session from before this call, or with the one just made. Without either it
    // ends with no report.
    if (!mRFXClient->isLoggedIn())
        return;
    // Stream 0 is opened only when it is not already open, so logging in again over a live session
    // keeps its stream.
    if (mRFXClient->getSendStream(0) == nullptr && mRFXClient->OpenSendStream(0, true, true) < 0) {
        // Without its send stream the login is of no use.
        ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->OpenSendStream error:" << mRFXClient->GetErrorCode();
        // A session that existed before this call is kept; only one this call created is dropped.
        if (loggedInNow)
            mRFXClient->Disconnect();
        report(device, LOGIN_RECEIVER_INFO_FAILED);
        return;
    }
    // Reapplies the web-slide and aspect-ratio switches the user set earlier to the new stream.
    if (byDevice) {
        mRFXClient->setWebSlide(0, mWebSlide);
        mRFXClient->setKeepAspectRatio(0, mKeepAspectRatio);
    }
    mCurrentDevice = device;
    // Arms onRFXConnectClose to report the next loss of this connection once.
    mLossPending = true;
    report(device, LOGIN_SUCCESS);
    // Mirroring starts only after LOGIN_SUCCESS has been emitted, so listeners see the login
    // first.
    if (kind == LoginKind::Mirroring && mirroring)
        startMirroring(mCurrentDevice);
}

void ClientEngineBase::login(Device* device, QString loginCode)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // A null device is ignored and no loginResult is emitted for it.
    if (!device)
        return;
    runLogin(LoginKind::ByDevice, device, device->getIP(), loginCode, false, QString(), false);
}

void ClientEngineBase::loginByIP(QString ip, QString loginCode)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    runLogin(LoginKind::ByIP, nullptr, ip, loginCode, false, QString(), false);
}

void ClientEngineBase::loginByIP_VALDOR(QString ip, QString loginCode, bool checkHostName, QString hostName)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    runLogin(LoginKind::Valdor, nullptr, ip, loginCode, checkHostName, hostName, false);
}

void ClientEngineBase::mirroringByIP(QString ip, QString loginCode, bool mirroring, bool reveVoz)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mIsReveVoz = reveVoz;
    runLogin(LoginKind::Mirroring, nullptr, ip, loginCode, false, QString(), mirroring);
}

void ClientEngineBase::loginByName(QString name)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // getIpByName does a blocking host lookup. An empty name or a failed lookup is reported as a
    // receiver-info failure with no device.
    const QString ip = getIpByName(name);
    if (ip.isEmpty()) {
        ENGINE_LOG(LogDebug) << "ClientEngineBase::getIpByName error";
        Q_EMIT loginResult(nullptr, LOGIN_RECEIVER_INFO_FAILED);
        return;
    }
    // No code is given, so a receiver that asks for one answers with a code request.
    loginByIP(ip, QString());
}

QString ClientEngineBase::getIpByName(QString name)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << ", strName = " << name;
    if (name.isEmpty())
        return QString();
    // QHostInfo::fromName blocks this thread until the lookup ends.
    const QHostInfo info = QHostInfo::fromName(name);
    if (info.error() != QHostInfo::NoError) {
        ENGINE_LOG(LogDebug) << Q_FUNC_INFO << ", host lookup error, error code = " << static_cast<int>(info.error());
        return QString();
    }
    // The first address is taken as is, so a name that resolves to IPv6 first yields IPv6 text.
    return info.addresses().isEmpty() ? QString() : info.addresses().first().toString();
}

void ClientEngineBase::logout(Device* device)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // The sharing type is read once, so each stop below acts on the state found at entry.
    const ClientInfo::SharingType type = mClientInfo->sharingType();
    if (type == ClientInfo::SCREEN_MIRROR)
        stopMirroring(device);
    if (mIsReceiving)
        stopReceive(device);
    if (type == ClientInfo::LIVE_CAMERA)
        stopCameraSharing(device);
    else if (type == ClientInfo::SHARE_IMAGE)
        stopSendImage(device);
    // Disarmed before the deliberate disconnect, so the close it causes does not emit
    // connectClose.
    mLossPending = false;
    mRFXClient->Disconnect();
    mIsReceiving = false;
    mClientInfo->setStreamState(ClientInfo::STREAM_STOP);
    ENGINE_LOG(LogDebug) << "ClientEngineBase::logout done";
}

void ClientEngineBase::disconnectByIP(QString)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (mRFXClient->IsConnected()) {
        // Disarmed first for the same reason as in logout. The IP argument is unused: the adapter
        // holds a single connection.
        mLossPending = false;
        mRFXClient->Disconnect();
    }
}

void ClientEngineBase::showDeviceInfo(QString)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

// ---- sharing ------------------------------------------------------------------------------------------------------

QSize ClientEngineBase::startSendVideo(Device* device, QSize size, LayoutActionTypeEnum layout, int* refusal)
{
    ENGINE_LOG(LogDebug) << "ClientEngineBase::startSendVideo width: " << size.width() << " height: " << size.height();
    // Cleared on each start, and set again only when a failure here has been reported.
    mStartReported = false;
    if (!mRFXClient->isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->isLoggedIn false";
        // Not logged in gives (-1, -1) with no signal and nothing written to refusal.
        return QSize(-1, -1);
    }
    if (mClientInfo->sharingType() == ClientInfo::SHARE_IMAGE)
        stopSendImage(device);
    // Zoom layouts carry H.264 like every layout outside the quarters, so the
    // declared codec matches the encoded frames.
    const VIDEO_CODEC_FORMAT codec = isQuarter(layout) ? VIDEO_CODEC_JPEG : VIDEO_CODEC_H264;
    // Every layout outside the quarters uses H.264, including the zoom layouts; quarters use JPEG.
    const int result = mRFXClient->StartSend(0, size.width(), size.height(), layout, codec);
    if (result < 0) {
        // With a refusal pointer the caller takes the error and reports it itself. Without one,
        // the signal is chosen by layout: quarters report sendImageResult and the rest report
        // mirrorResult.
        mStartReported = true;
        if (refusal)
            *refusal = result;
        else if (isQuarter(layout))
            Q_EMIT sendImageResult(device, result);
        else
            Q_EMIT mirrorResult(device, result);
        return QSize(-1, -1);
    }
    // The adapter adjusts the requested size to what stream 0 will carry; the camera path uses
    // that as the send size.
    return mRFXClient->calcPreferredSizeByStream(0, size);
}

void ClientEngineBase::stopSendVideo(Device*)
{
    ENGINE_LOG(LogDebug) << "void ClientEngineBase::stopSendVideo(Device *)";
    mRFXClient->StopSend(0);
    ENGINE_LOG(LogDebug) << "ClientEngineBase::stopSendVideo done";
}

void ClientEngineBase::startMirroring(Device*)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

void ClientEngineBase::stopMirroring(Device*)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

void ClientEngineBase::pauseMirroring(Device*)
{
    mRFXClient->Pause(0);
    mClientInfo->setStreamState(ClientInfo::STREAM_PAUSE);
}

void ClientEngineBase::resumeMirroring(Device*)
{
    mRFXClient->Resume(0);
    mClientInfo->setStreamState(ClientInfo::STREAM_START);
}

void ClientEngineBase::stopSendImage(Device*)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    mRFXClient->StopSend(0);
    mClientInfo->setStreamState(ClientInfo::STREAM_STOP);
}

void ClientEngineBase::stopSendImage(Device*, int streamId)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " streamId:" << streamId;
    mRFXClient->StopSend(streamId);
    mClientInfo->setStreamState(ClientInfo::STREAM_STOP);
}

void ClientEngineBase::startReceive(Device* device)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (!mRFXClient->isLoggedIn()) {
        ENGINE_LOG(LogDebug) << "ClientEngineBase::mRFXClient->IsConnected false";
        return;
    }
    // Caps the receive size at 1920x1080. For example, a receiver allowing 3840x2160 receives
    // 1920x1080, and one allowing 1280x720 keeps 1280x720.
    int width = std::min<int>(mBaseStationCapability.usMaxWidth, 1920);
    int height = std::min<int>(mBaseStationCapability.usMaxHeight, 1080);
    // Receiving uses stream 1, while sending uses stream 0.
    mRFXClient->StartRecv(1, width, height, VIDEO_CODEC_H264);
    startRecvThread(device);
    Q_EMIT recvResolutionChanged(QRect(0, 0, width, height));
    mIsReceiving = true;
}

void ClientEngineBase::stopReceive(Device*)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // The receive thread is stopped before the adapter stream it reads from.
    stopRecvThread();
    mRFXClient->StopRecv(1);
    mIsReceiving = false;
}

void ClientEngineBase::startCameraSharing(Device* device, QSize size)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    QSize preferred;
    {
        QMutexLocker lock(&mMutex);
        // The layout is read once under the lock, so StartSend, the encoder and the send thread
        // all use the same value even if it changes meanwhile.
        const int layout = mLayoutType;
        // No refusal pointer is passed, so a failed start is already reported as sendImageResult
        // or mirrorResult before stopLiveCamera follows.
        preferred = startSendVideo(device, size, static_cast<LayoutActionTypeEnum>(layout));
        // Only non-quarter layouts need the encoder, since quarters go out as JPEG.
        if (!isQuarter(layout))
            startVideoEncoder(size.width(), size.height());
        startSendCameraThread(size.width(), size.height(), preferred.width(), preferred.height(),
                              static_cast<LayoutActionTypeEnum>(layout));
        // Remembered so changeLayoutType can restart the camera at the same size.
        mCameraSize = size;
    }
    // Its setter emits: after the lock is let go.
    mClientInfo->setSharingType(ClientInfo::LIVE_CAMERA);
    ENGINE_LOG(LogDebug) << "ClientEngineBase::startCameraSharing done";
    if (preferred.width() <= 0 || preferred.height() <= 0) {
        ENGINE_LOG(LogDebug) << "ClientEngineBase::startCameraSharing: startSendVideo fail";
        Q_EMIT stopLiveCamera(device);
    }
}

void ClientEngineBase::sendCameraFrame(Device*, QVideoFrame frame)
{
    // The same mutex as start and stop, so no frame reaches a send thread that is being torn down.
    QMutexLocker lock(&mMutex);
    // A frame that cannot be mapped is skipped.
    if (!frame.map(QAbstractVideoBuffer::ReadOnly))
        return;
    prepareCameraFrame(frame);
    frame.unmap();
}

void ClientEngineBase::stopCameraSharing(Device* device)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    {
        QMutexLocker lock(&mMutex);
        // Stopped in the reverse order of startCameraSharing: send thread, then the stream, then
        // the encoder.
        stopSendCameraThread();
        stopSendVideo(device);
        stopVideoEncoder();
    }
    mClientInfo->setStreamState(ClientInfo::STREAM_STOP);
    ENGINE_LOG(LogDebug) << "ClientEngineBase::stopCameraSharing done";
}

QSize ClientEngineBase::cameraSize() const
{
    // changeLayoutType reads this before stopCameraSharing, taking the mutex in a separate step.
    QMutexLocker lock(&mMutex);
    return mCameraSize;
}

// These hooks only log here. startCameraSharing calls the encoder before the send thread,
// stopCameraSharing calls them in reverse, and sendCameraFrame hands each mapped frame to
// prepareCameraFrame.
void ClientEngineBase::startVideoEncoder(int, int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::stopVideoEncoder()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::startSendCameraThread(int, int, int, int, LayoutActionTypeEnum)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::stopSendCameraThread()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::prepareCameraFrame(QVideoFrame)
{
}

void ClientEngineBase::startRecvThread(Device*)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

void ClientEngineBase::stopRecvThread()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

void ClientEngineBase::sendPoint(Device*, int x, int y)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Pointer id 0 is sent on stream 1. Each coordinate is narrowed to unsigned short, so -1
    // becomes 65535 and 70000 becomes 4464.
    PointerParamType pointer;
    pointer.id = 0;
    pointer.x = static_cast<unsigned short>(x);
    pointer.y = static_cast<unsigned short>(y);
    const int result = mRFXClient->SendPointerNotification(1, pointer);
    ENGINE_LOG(LogDebug) << "SendPointerNotification: x: " << pointer.x << " y: " << pointer.y << " ret: " << result;
}

void ClientEngineBase::startSendImage(Device*)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    ENGINE_LOG(LogDebug) << "ClientEngineBase::startSendImage not implemented";
}

void ClientEngineBase::sendImage(Device*, uchar*, int, int, int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

void ClientEngineBase::sendImage(Device*, QString, QRect)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

void ClientEngineBase::sendImage(Device*, QString, QRect, int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    ENGINE_LOG(LogDebug) << "ClientEngineBase::sendImage not implemented";
}

void ClientEngineBase::sendImageById(Device*, QString, QRect)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

// The gallery queries have nothing to offer here: empty lists, zero counts and null images.
QList<QString> ClientEngineBase::getVideoFolderList()
{
    return {};
}
int ClientEngineBase::getVideoAmount(QString)
{
    return 0;
}
QList<QString> ClientEngineBase::getVideos(QString)
{
    return {};
}
QString ClientEngineBase::getVideoFileByIdentifier(QString, QString)
{
    return QString();
}
QList<QString> ClientEngineBase::getAlbumList()
{
    return {};
}
int ClientEngineBase::getPhotoAmount(QString)
{
    return 0;
}
QList<QString> ClientEngineBase::getAlbumPhotos(QString)
{
    return {};
}
QImage ClientEngineBase::getPhotoImage(QString, int)
{
    return QImage();
}
QImage ClientEngineBase::getPhotoByIdentifier(QString)
{
    return QImage();
}

// ---- media-renderer playback --------------------------------------------------------------------------------------

namespace
{
// Renderer and local address must share the first three parts to count as one block.
constexpr uint32_t kDlnaBlockMask = 0xFFFFFF00u; // 255.255.255.0

// Dotted text as a number; text that does not give four numbers counts as 0.
uint32_t dottedValue(const QString& text)
{
    int a = 0, b = 0, c = 0, d = 0;
    const QByteArray bytes = text.toLatin1();
    if (std::sscanf(bytes.constData(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4)
        return 0;
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}
} // namespace

QString ClientEngineBase::chooseDlnaLocalAddress(const QString& renderer, const QList<QHostAddress>& locals)
{
    const uint32_t r = dottedValue(renderer);
    for (const QHostAddress& local : locals) {
        if (local.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString text = local.toString();
        if (text == QStringLiteral("127.0.0.1"))
            continue;
        const uint32_t l = dottedValue(text);
        if ((l & kDlnaBlockMask) <= r && r <= (l | ~kDlnaBlockMask))
            return text;
    }
    return QString();
}

int ClientEngineBase::getMediaDuration(QString)
{
    // The argument is unused: the duration comes from the media source the controller already
    // holds. Anything not positive becomes 0.
    const int duration = mDLNAClient->GetMediaDuration();
    return duration > 0 ? duration : 0;
}

int ClientEngineBase::setDlnaVideo(QString deviceIp, QString file)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Held for the whole setup, so it does not interleave with a play, pause or stop change.
    std::lock_guard<std::mutex> guard(mDlnaLock);
    const QString path = QString(file).remove(QStringLiteral("file://"));
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        ENGINE_LOG(LogError) << "ClientEngineBase:: " << file << " isn't existed.";
        return kNoClient;
    }
    // While a video is already being shared, the open renderer connection is reused and not opened
    // again.
    if (mClientInfo->sharingType() != ClientInfo::VIDEO_STREAM) {
        const QByteArray ip = deviceIp.toLatin1();
        if (mDLNAClient->ConnectOpen(ip.constData()) < 0) {
            ENGINE_LOG(LogError) << "ClientEngineBase:: mDLNAClient->ConnectOpen failed";
            return kNoClient;
        }
    }
    const QString local = chooseDlnaLocalAddress(deviceIp, QNetworkInterface::allAddresses());
    ENGINE_LOG(LogDebug) << "ClientEngineBase:: Set video file " << path;
    // Decoded from UTF-8 into the wide text the controller takes; a path
    // longer than its buffer is refused rather than cut to another file.
    const std::wstring wide = path.toStdWString();
    if (wide.size() >= static_cast<size_t>(kDlnaPathMax)) {
        ENGINE_LOG(LogError) << "ClientEngineBase:: the file path is too long for playback";
        return kNoClient;
    }
    const QByteArray host = local.toLatin1();
    const int result = mDLNAClient->MediaSourceByLocalFile(wide.c_str(), host.constData(), kDlnaMediaPort, 0);
    // A negative controller result is passed back unchanged; success returns the duration in
    // seconds, which may be 0.
    if (result < 0)
        return result;
    const int duration = getMediaDuration(path);
    mDLNAClient->SetMediaInfoParas(static_cast<unsigned int>(duration), info.size(), 0);
    // Kept so setDlnaPlayingState can reopen the connection to this renderer if it dropped.
    mDlnaDeviceIP = deviceIp;
    return duration;
}

// The caller holds mDlnaLock. StopUpdate asks the thread to end and wait blocks until it has, so
// the object is never deleted while running. With no thread it does nothing.
void ClientEngineBase::stopProgressThreadLocked()
{
    if (!mProgressThread)
        return;
    mProgressThread->StopUpdate();
    mProgressThread->wait();
    delete mProgressThread;
    mProgressThread = nullptr;
}

bool ClientEngineBase::hasProgressThread() const
{
    std::lock_guard<std::mutex> guard(mDlnaLock);
    return mProgressThread != nullptr;
}

int ClientEngineBase::setDlnaPlayingState(ClientInfo::StreamState state)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " state:" << static_cast<int>(state);
    // The shown state changes after the lock is let go: its setters emit.
    ClientInfo::StreamState shown = ClientInfo::STREAM_STOP;
    bool show = false;
    bool clearProgress = false;
    bool video = false;
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(mDlnaLock);
        const ClientInfo::StreamState current = mClientInfo->streamState();
        // Asking for the current state changes nothing and returns 0.
        if (state == current)
            return 0;
        // Every change ends the progress thread; only the START branch starts a new one.
        stopProgressThreadLocked();
        switch (state) {
        case ClientInfo::STREAM_START: {
            if (!mDLNAClient->GetConnectionState()) {
                const QByteArray ip = mDlnaDeviceIP.toLatin1();
                // Reconnects to the renderer remembered by setDlnaVideo; its result is not
                // checked, so Play reports any failure.
                mDLNAClient->ConnectOpen(ip.constData());
            }
            // From pause, playback resumes; from any other state, it plays from the start.
            result = current == ClientInfo::STREAM_PAUSE ? mDLNAClient->PauseResume() : mDLNAClient->Play();
            // Only a renderer that plays is shown as playing.
            if (result < 0) {
                ENGINE_LOG(LogError) << "ClientEngineBase:: DLNA play failed: " << result;
                // The return leaves the block and releases the lock, with no thread started and
                // nothing shown.
                return result;
            }
            // From pause, the shown state becomes START. From stop, only the sharing type is set
            // here and the stream state is left alone.
            show = current == ClientInfo::STREAM_PAUSE;
            shown = ClientInfo::STREAM_START;
            mProgressThread = new ProgressUpdateThread(this);
            mProgressThread->setObjectName(QStringLiteral("DlnaProgress"));
            mProgressThread->start(QThread::InheritPriority);
            video = true;
            break;
        }
        case ClientInfo::STREAM_PAUSE:
            // The pause result is returned, but the PAUSE state is shown whatever it was.
            result = mDLNAClient->PauseResume();
            show = true;
            shown = ClientInfo::STREAM_PAUSE;
            break;
        default:
            // Every other requested state is treated as stop, which also resets the shown progress
            // to 0.
            result = mDLNAClient->Stop();
            clearProgress = true;
            show = true;
            shown = ClientInfo::STREAM_STOP;
            break;
        }
    }
    // Each setter is called only for a real change, after the lock is gone.
    if (clearProgress && mClientInfo->videoProgress() != 0)
        mClientInfo->setVideoProgress(0);
    if (show)
        mClientInfo->setStreamState(shown);
    if (video)
        mClientInfo->setSharingType(ClientInfo::VIDEO_STREAM);
    return result;
}

void ClientEngineBase::checkDlnaProgress()
{
    // Written only when the value changed, so an unchanged poll emits nothing.
    const int progress = mDLNAClient->GetMediaProgress();
    if (progress != mClientInfo->videoProgress())
        mClientInfo->setVideoProgress(progress);
}

int ClientEngineBase::seekDlnaVideo(int position)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    const int result = mDLNAClient->SeekMediaFile(position);
    // The shown progress follows the seek at once instead of waiting for a progress update.
    checkDlnaProgress();
    return result;
}

int ClientEngineBase::getDlnaVolume()
{
    return mDLNAClient->GetVolLevel();
}
int ClientEngineBase::setDlnaVolume(int volume)
{
    return mDLNAClient->SetVolLevel(volume);
}
int ClientEngineBase::pauseResumeDlnaVideo()
{
    return mDLNAClient->PauseResume();
}

int ClientEngineBase::discoverDMR(QString ip)
{
    // Only legacy-protocol receivers are searched for a renderer. The result is always 0.
    if (mBaseStationProperty.ProtocolType == PROTOCOL_LEGACY) {
        const QByteArray address = ip.toLatin1();
        mDLNAClient->DMRDiscover(address.constData());
    }
    return 0;
}

int ClientEngineBase::setDlnaMuteState()
{
    return mDLNAClient->SetMuteState();
}
int ClientEngineBase::getDlnaMuteState()
{
    return mDLNAClient->GetMuteState();
}
void ClientEngineBase::setRepeat(bool repeat)
{
    mDLNAClient->SetRepeat(repeat);
}
int ClientEngineBase::getMaxVolLevel()
{
    return mDLNAClient->GetMaxVolLevel();
}
int ClientEngineBase::getMinVolLevel()
{
    return mDLNAClient->GetMinVolLevel();
}

void ClientEngineBase::showProgressDialog()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::hideProgressDialog()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

// ---- layout, predicates, switches ---------------------------------------------------------------------------------

bool ClientEngineBase::changeLayoutType(int layoutType)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " layoutType:" << layoutType;
    // With stream 0 neither started nor paused, the layout is only stored and the next start uses
    // it.
    const int status = mRFXClient->getSendStreamStatus(0);
    if (status != SendScreenStreamAPI::kStarted && status != SendScreenStreamAPI::kPaused) {
        mLayoutType = layoutType;
        return true;
    }
    const int protocol = mBaseStationProperty.ProtocolType;
    // Native-protocol receivers change the layout on the live stream without restarting it.
    if (protocol == PROTOCOL_NATIVE) {
        mLayoutType = layoutType;
        mRFXClient->changeLayout(0, static_cast<LayoutActionTypeEnum>(layoutType));
        return true;
    }
    if (protocol != PROTOCOL_LEGACY)
        return true;
    BaseStationStatus receiverStatus;
    mRFXClient->GetBaseStationStatus(&receiverStatus);
    // A legacy receiver in conference mode refuses. The shown layout is set back to the stored one
    // so the interface drops the rejected choice, and false is returned.
    if (receiverStatus.ConferenceMode) {
        Q_EMIT mirrorResult(mCurrentDevice, kConferenceRefused);
        mClientInfo->setLayoutType(shownLayout(mLayoutType));
        return false;
    }
    Device* device = mCurrentDevice;
    switch (mClientInfo->sharingType()) {
    // Legacy receivers need the stream restarted, so the camera is stopped and started again at
    // its remembered size with the new layout.
    case ClientInfo::LIVE_CAMERA: {
        const QSize size = cameraSize();
        stopCameraSharing(device);
        mLayoutType = layoutType;
        startCameraSharing(device, size);
        break;
    }
    case ClientInfo::SCREEN_MIRROR:
        stopMirroring(device);
        mLayoutType = layoutType;
        startMirroring(device);
        // A mirror that was paused before the restart is paused again, so the change does not
        // resume it.
        if (status == SendScreenStreamAPI::kPaused)
            pauseMirroring(device);
        break;
    default:
        break;
    }
    return true;
}

void ClientEngineBase::switchAutoLayout()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::startNearcue()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::stopNearcue()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

void ClientEngineBase::closestNearcue(Device* device)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << (device ? device->getName() : QString());
    // Reported only when no session is logged in.
    if (device && !mRFXClient->isLoggedIn())
        Q_EMIT nearcueResult(device);
}

void ClientEngineBase::unregisterHotkey()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::registerHotkey()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::registerHotkey(uint, QString)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
QString ClientEngineBase::getCurrentKeyFromCode(quint32)
{
    return QString();
}
bool ClientEngineBase::isAZERTYKeyboard()
{
    return false;
}
void ClientEngineBase::setAudioProjecton(bool on)
{
    // Atomic, so the flag can be read from other threads without a lock.
    mAudioProjection = on;
}
void ClientEngineBase::mutePC(bool)
{
}
bool ClientEngineBase::isMutePC()
{
    return mMutePC;
}
bool ClientEngineBase::isSwitchAudioDevice()
{
    return mSwitchAudioDevice;
}
void ClientEngineBase::switchAudioProjection()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::setRemoteControl(bool on)
{
    mRemoteControl = on;
}
bool ClientEngineBase::isRemoteControl()
{
    return mRemoteControl;
}
bool ClientEngineBase::setUoIP(bool, QString)
{
    return true;
}
bool ClientEngineBase::isToken()
{
    return false;
}
QString ClientEngineBase::getAppVersion()
{
    return QStringLiteral("Reflexon v0.0.0.1");
}
void ClientEngineBase::updateApp()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::stopDownloadApp()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::checkForUpdate(bool)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
bool ClientEngineBase::activateExtendDisplay(bool)
{
    return true;
}
bool ClientEngineBase::setExtendDisplay(bool)
{
    return true;
}
void ClientEngineBase::reInitializMirroringResources()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

void ClientEngineBase::screenShot(Device*, QString)
{
    ENGINE_LOG(LogDebug) << "ClientEngineBase::screenShot not implemented";
}

void ClientEngineBase::setRevevoz(bool on, QString code)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << on;
    // An empty code counts as off.
    const bool enable = on && !code.isEmpty();
    // The responder is created lazily, only when enabling with a code; an off request before that
    // does nothing. Its two signals are forwarded as the engine's own, connected once at creation.
    // It is parented to this engine.
    if (!mCompanion) {
        if (!enable)
            return;
        mCompanion = new CompanionResponder([this] { return getUserName(); }, mCompanionOptions, this);
        connect(mCompanion, &CompanionResponder::sgConfirmStart, this, &ClientEngine::companionStartRequested);
        connect(mCompanion, &CompanionResponder::loginByDefaultIP, this, &ClientEngine::loginByDefaultIP);
    }
    // One responder whatever the number of calls; off forgets the code.
    mCompanion->setRevevoz(enable, code);
}

void ClientEngineBase::answerCompanionStart(quint64 requestId, bool accepted)
{
    // Without a responder there is no request to answer, so the call is ignored.
    if (mCompanion)
        mCompanion->confirmStart(requestId, accepted);
}

void ClientEngineBase::setWebSlide(bool on)
{
    // Stored so runLogin can reapply it after a ByDevice login, and pushed to stream 0 now.
    mWebSlide = on;
    if (mRFXClient)
        mRFXClient->setWebSlide(0, on);
}

void ClientEngineBase::setUserName(QString name)
{
    mUserName = name;
}
QString ClientEngineBase::getUserName()
{
    return mUserName;
}
void ClientEngineBase::shareIntent()
{
}

void ClientEngineBase::setKeepAspectRatio(bool keep)
{
    // Stored for reapplying after a ByDevice login, and pushed to stream 0 now.
    mKeepAspectRatio = keep;
    if (mRFXClient)
        mRFXClient->setKeepAspectRatio(0, keep);
}

void ClientEngineBase::setLog()
{
}
QString ClientEngineBase::getTestingResult()
{
    return QString();
}
QString ClientEngineBase::getTestingAppLog()
{
    return QString();
}
void ClientEngineBase::downloadDriver(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

Reflexon2::BaseStationProperty ClientEngineBase::baseStationProperty() const
{
    // Returns a copy taken under the lock, so a reader on another thread never sees a record
    // halfway through a refresh.
    std::lock_guard<std::mutex> lock(mPropertyLock);
    return mBaseStationProperty;
}

bool ClientEngineBase::refreshBaseStationProperty()
{
    // Fetched into a local record first, so the lock is held only for the assignment and a failed
    // fetch leaves the old record whole.
    Reflexon2::BaseStationProperty fresh;
    if (mRFXClient->GetBaseStationProperty(&fresh) < 0)
        return false;
    std::lock_guard<std::mutex> lock(mPropertyLock);
    mBaseStationProperty = std::move(fresh);
    return true;
}

// The window asks these while the receiver's queue may refresh the record.
bool ClientEngineBase::isConnectWithRFXv1(Device*)
{
    return baseStationProperty().ProtocolType == PROTOCOL_LEGACY;
}
bool ClientEngineBase::isConnectWithRFXv2(Device*)
{
    return baseStationProperty().ProtocolType == PROTOCOL_NATIVE;
}
bool ClientEngineBase::isReveVoz(Device*)
{
    return mIsReveVoz;
}
bool ClientEngineBase::is4to1SplitSupported(Device*)
{
    return baseStationProperty().ProtocolType == PROTOCOL_LEGACY;
}

bool ClientEngineBase::isModerationSupported(Device*)
{
    const Reflexon2::BaseStationProperty property = baseStationProperty();
    // Both fields come from one copy, so they describe the same refresh.
    return property.ProtocolType == PROTOCOL_NATIVE && property.ClientModeration;
}

bool ClientEngineBase::isDlnaSupported(Device* device)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // Read once into a local, so the check below works on one device even if the current device
    // changes meanwhile.
    Device* current = mCurrentDevice;
    if (!isConnectWithRFXv1(device) || !current)
        return false;
    const auto subnet = QHostAddress::parseSubnet(current->getIP() + QStringLiteral("/255.255.255.0"));
    for (const QHostAddress& local : QNetworkInterface::allAddresses()) {
        if (local.protocol() != QAbstractSocket::IPv4Protocol || local == QHostAddress(QHostAddress::LocalHost))
            continue;
        if (local.isInSubnet(subnet))
            return true;
    }
    return false;
}

bool ClientEngineBase::isOneToManySupported(Device* device)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    ENGINE_LOG(LogDebug) << "Protocol:" << static_cast<int>(mBaseStationProperty.ProtocolType);
    // An existing connection answers yes without asking the receiver.
    if (mRFXClient->IsConnected())
        return true;
    if (!device)
        return false;
    SenderProperty sender;
    sender.OSType = static_cast<::Reflexon2::OSType>(mOSType);
    if (mRFXClient->SetSenderProperty(&sender) < 0)
        return false;
    const QByteArray address = device->getIP().toLatin1();
    // Probes with the short probe timeout. The capability and property read on success stay in the
    // engine's records after the probe disconnects.
    if (mRFXClient->Connect(address.constData(), 0, PROTOCOL_AUTO, kProbeTimeoutSeconds) < 0)
        return false;
    const bool ok = mRFXClient->GetBaseStationCapability(&mBaseStationCapability) >= 0 && refreshBaseStationProperty();
    mRFXClient->Disconnect();
    return ok;
}

// ---- moderation ---------------------------------------------------------------------------------------------------

int ClientEngineBase::startModeration(Device*, QString password)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    if (!mRFXClient)
        return kNoClient;
    // The password is sent as Latin-1, where a character outside it becomes '?'.
    const QByteArray secret = password.toLatin1();
    return mRFXClient->ModerationStart(secret.constData());
}

int ClientEngineBase::stopModeration(Device*)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    return mRFXClient ? mRFXClient->ModerationStop() : kNoClient;
}

int ClientEngineBase::startStream(Device*, int streamId, int mode)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // The mode integer is passed straight through as the receiver's presentation level.
    return mRFXClient ? mRFXClient->ModerationStreamStart(streamId, static_cast<PresentLevelTypeEnum>(mode))
                      : kNoClient;
}

int ClientEngineBase::stopStream(Device*, int streamId)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    return mRFXClient ? mRFXClient->ModerationStreamStop(streamId) : kNoClient;
}

int ClientEngineBase::closeStream(Device*, int streamId)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    return mRFXClient ? mRFXClient->ModerationStreamClose(streamId) : kNoClient;
}

// ---- SDK event slots ----------------------------------------------------------------------------------------------

void ClientEngineBase::onRFXConnectClose()
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Device* device = mCurrentDevice;
    // With no current device, the armed flag is left as it is.
    if (!device) {
        ENGINE_LOG(LogDebug) << " not connected to any device";
        return;
    }
    // One loss per connection, however many layers report it.
    if (mLossPending.exchange(false))
        Q_EMIT connectClose(device->getIP());
}

void ClientEngineBase::onRFXForwardMessage(int, size_t, const char*, std::string&)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

bool ClientEngineBase::onSenderStart(int, ScreenParamType*, LayoutActionTypeEnum nLayoutAction)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << "nLayoutAction: " << static_cast<int>(nLayoutAction);
    // The raw layout is stored, while ClientInfo is given its clamped form.
    mLayoutType = nLayoutAction;
    mClientInfo->setLayoutType(shownLayout(nLayoutAction));
    Q_EMIT receiveSenderStartEvent();
    return true;
}

void ClientEngineBase::onSenderStop(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT receiveSenderStopEvent();
}

void ClientEngineBase::onSenderPause(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderResume(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderResolutionChanged(int, uint, uint)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

bool ClientEngineBase::onSenderRequestChangeScreenParam(int, ScreenParamType)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    return true;
}

bool ClientEngineBase::onSenderRequestMute(int nStreamID, bool bMute)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO << " stream ID:" << nStreamID << " mute:" << (bMute ? 1 : 0);
    return true;
}

bool ClientEngineBase::onSenderRequestFullFrame(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    return true;
}

void ClientEngineBase::onSenderDisconnect(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT receiveSenderDisconnectEvent();
}

void ClientEngineBase::onSenderVideoDisconnect(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderAudioDisconnect(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderPointerNotification(int, PointerParamType)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderTouchNotification(int, TouchNotificationParams)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderKeyboardNotification(int, KeybordNotificationParams)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderKeyboardStringNotification(int, std::string)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderMouseNotification(int, MouseNotificationParams)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderABSMouseNotification(int, int, int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

int ClientEngineBase::onSenderRequestThumbnail(int, VideoParamType)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    return 0;
}

void ClientEngineBase::onSenderStopThumbnail(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}
void ClientEngineBase::onSenderThumbnailDisconnect(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
}

bool ClientEngineBase::onSenderPeerGenderChanged(int)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    return false;
}

void ClientEngineBase::onModerationStartResult(int nErrorCode, int nClientID)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT moderationStartResult(nErrorCode, nClientID);
}

void ClientEngineBase::onModerationStreamStatusChanged(ModerationStreamStatus status)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // The unsigned cast keeps negative statuses out of this branch. Statuses 0 to 2 are forwarded
    // as status changes, with layout.
    if (static_cast<unsigned>(status.nProjectionStatus) <= 2) {
        Q_EMIT moderationStreamStatusChanged(status.nGlobalStreamID, status.nProjectionStatus, status.nLayoutAction);
        return;
    }
    // Status 199 is handled as a new stream: 192x108 JPEG thumbnails are asked for it, and it is
    // announced with status 0.
    if (status.nProjectionStatus == 199) {
        if (mRFXClient) {
            const VideoParamType thumbnails(192, 108, VIDEO_CODEC_JPEG, 1, 1, 80, 0, false);
            mRFXClient->ModerationRequestThumbnail(status.nGlobalStreamID, thumbnails);
        }
        Q_EMIT moderationStreamAdded(status.nClientID, status.nGlobalStreamID,
                                     QString::fromStdString(status.StreamName), 0, status.nLayoutAction);
        return;
    }
    // Status 200 removes the stream; any other status is dropped.
    if (status.nProjectionStatus == 200)
        Q_EMIT moderationStreamRemoved(status.nGlobalStreamID);
}

void ClientEngineBase::onModerationThumbnail(int nGlobalStreamID, VideoFrame thumbnail)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // The longest side is capped at kMaxThumbnailSide. Data that does not decode is dropped with
    // no signal.
    const QImage image = decodeReceiverThumbnail(thumbnail.GetData(), thumbnail.GetDataSize(), kMaxThumbnailSide);
    if (image.isNull())
        return;
    // Converted so every thumbnail reaches listeners in one pixel format.
    Q_EMIT moderationThumbnailReceived(nGlobalStreamID, image.convertToFormat(QImage::Format_RGB32));
}

void ClientEngineBase::onModerationClientLoggedIn(ModerationClientInformation info)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT moderationClientLoggedIn(info.nClientID, info.OSType, info.ProtocolType);
}

void ClientEngineBase::onModerationClientLoggedOut(int nClientID)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    Q_EMIT moderationClientLoggedOut(nClientID);
}

void ClientEngineBase::onModerationStateChanged(ModerationState state, ModeratorInformation moderator)
{
    ENGINE_LOG(LogDebug) << Q_FUNC_INFO;
    // An unknown moderator type leaves the type text empty.
    QString type;
    switch (moderator.moderatorType) {
    case MODERATOR_OSD:
        type = QStringLiteral("OSD");
        break;
    case MODERATOR_WEB:
        type = QStringLiteral("Web");
        break;
    case MODERATOR_CLIENT:
        type = QStringLiteral("Client");
        break;
    default:
        break;
    }
    Q_EMIT moderationStateChanged(state == MODERATION_ENABLED, type, QString::fromStdString(moderator.moderatorName));
}
