/*
 * Builds a mailto: link for a support request and hands it to the desktop. composeEmail() checks
 * for an address, takes the finished link from mailtoLink() and parses it strictly before opening
 * it. The body is either the system information block or blank space around a marker line. Subject
 * and body are percent-encoded separately, then joined with the separators of the query.
 */
#include "services/SupportManager.h"

#include "BuildSettings.h"
#include "platform/base/SystemInfo.h"
#include "platform/desktop/DesktopServices.h"

#include <QUrl>

namespace {

const QString kIssueMarker = QStringLiteral("--- Please describe your issue below ---");

QString orUnknown(const QString& value) {
    return value.isEmpty() ? QStringLiteral("Unknown") : value;
}

} // namespace

SupportManager& SupportManager::shared() {
    static SupportManager* manager = new SupportManager(QString::fromUtf8(BuildSettings::supportEmail),
                                                        QString::fromUtf8(BuildSettings::buildNumber));
    return *manager;
}

SupportManager::SupportManager(QString supportEmail, QString buildNumber, QStringList modelSources, QObject* parent)
    : QObject(parent)
    , m_supportEmail(std::move(supportEmail))
    , m_buildNumber(std::move(buildNumber))
    , m_modelSources(std::move(modelSources)) {}

QByteArray SupportManager::encodeQueryComponent(const QString& text) {
    static const QByteArray kept = QByteArrayLiteral("!$&'()*+,-./:;=?@_~");
    const QByteArray utf8 = text.toUtf8();
    QByteArray encoded;
    // Three bytes per input byte is the worst case, reached when every byte is escaped, so
    // appending never has to reallocate.
    encoded.reserve(utf8.size() * 3);
    for (const char byte : utf8) {
        // Plain char may be signed. A byte such as 0xC3 would then be negative, and the shift
        // below would give a negative index into the hex digits.
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c < 0x80 && kept.contains(char(c)));
        if (plain) {
            encoded.append(char(c));
        } else {
            static const char hex[] = "0123456789ABCDEF";
            // High half first, then low half: a space (0x20) becomes %20 and a newline %0A.
            // Characters outside ASCII are escaped byte by byte, so "é", which is C3 A9 in UTF-8,
            // becomes %C3%A9.
            encoded.append('%').append(hex[c >> 4]).append(hex[c & 0xF]);
        }
    }
    return encoded;
}

QString SupportManager::collectSystemInformation() const {
    QString info = QStringLiteral("\n--- System Information ---\n");
    info += QStringLiteral("App Version: ") + orUnknown(SystemInfo::applicationVersion()) + QStringLiteral(" (Build ") +
            orUnknown(m_buildNumber) + QStringLiteral(")\n");
    info += QStringLiteral("Application ID: ") + QLatin1String(bundleIdentifier) + QLatin1Char('\n');
    info += QStringLiteral("OS Version: ") + SystemInfo::operatingSystemVersion() + QLatin1Char('\n');
    info += QStringLiteral("Computer Model: ") + SystemInfo::hardwareModel(m_modelSources) + QLatin1Char('\n');
    info += QLatin1Char('\n') + kIssueMarker + QLatin1Char('\n');
    return info;
}

QString SupportManager::mailtoLink(bool includeSystemInfo) const {
    // The + operators bind tighter than the conditional, so the marker and its blank lines belong
    // to the second choice only. collectSystemInformation() adds the marker itself.
    const QString body =
        includeSystemInfo ? collectSystemInformation() : QStringLiteral("\n\n") + kIssueMarker + QStringLiteral("\n\n");
    return QStringLiteral("mailto:") + m_supportEmail + QStringLiteral("?subject=") +
           QString::fromLatin1(encodeQueryComponent(QLatin1String(subject))) + QStringLiteral("&body=") +
           QString::fromLatin1(encodeQueryComponent(body));
}

void SupportManager::composeEmail(bool includeSystemInfo) {
    if (!hasSupportAddress())
        return;
    // The link is already percent-encoded, so it is parsed as encoded text. Strict mode makes
    // malformed input invalid instead of repairing it, and the test below then drops it.
    const QUrl url = QUrl::fromEncoded(mailtoLink(includeSystemInfo).toUtf8(), QUrl::StrictMode);
    if (!url.isValid())
        return;
    DesktopServices::shared().openUrl(url);
}
