#pragma once

#include "engine/Container.h"

#include <QByteArray>
#include <QString>

// A container file as a protect writes one, under a password no test asks for: what stands in the place of a stored
// entry's container when only its presence matters. Each call draws a seal of its own.
inline QByteArray standInContainer(const QByteArray& content = QByteArrayLiteral("container")) {
    return Container::encryptContainerData(content, QStringLiteral("Stand-in-pass-1"));
}
