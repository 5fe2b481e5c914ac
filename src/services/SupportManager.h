#pragma once

#include "platform/base/SystemInfo.h"

#include <QObject>
#include <QString>
#include <QStringList>

// Starts a support request in the user's own mail client: a mailto: link to the support address with a fixed
// subject and, on request, a block of system information in the body. Sends nothing itself and reports nothing.
class SupportManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* subject = "Cobaltwren Support Request";
    static constexpr const char* bundleIdentifier = "com.dorvanti.cobaltwren";

    // The support address and build number of the build.
    static SupportManager& shared();
    // `buildNumber` empty reads "Unknown"; the hardware model is read from the first of `modelSources` naming one.
    SupportManager(QString supportEmail, QString buildNumber, QStringList modelSources = SystemInfo::modelSources(),
                   QObject* parent = nullptr);

    QString supportEmail() const { return m_supportEmail; }
    // The build names a support address: without one there is nobody to write to.
    bool hasSupportAddress() const { return !m_supportEmail.trimmed().isEmpty(); }

    // Builds the link and hands it to the desktop; a link that does not form a URL, or one without an address, is
    // dropped.
    void composeEmail(bool includeSystemInfo);

    // The link that composeEmail() opens.
    QString mailtoLink(bool includeSystemInfo) const;
    // Percent-encodes every byte of the UTF-8 form except ASCII letters, digits and ! $ & ' ( ) * + , - . / : ; = ? @
    // _ ~ (the set of a URL's query).
    static QByteArray encodeQueryComponent(const QString& text);

private:
    QString collectSystemInformation() const;

    QString m_supportEmail;
    QString m_buildNumber;
    QStringList m_modelSources;
};
