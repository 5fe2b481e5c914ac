#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QtEndian>

// A file laid out as a container (the current format's header, a seal of its own, a box) that opens under no
// password: what stands in the place of a stored entry's container where only its presence matters. Each call draws
// a seal of its own, as each write of a container does.
inline QByteArray standInContainer(const QByteArray& content = QByteArrayLiteral("container")) {
    const auto random = [](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        return bytes;
    };
    QByteArray container = QByteArrayLiteral("OSTRV2");
    container.append(char(2)).append(char(2));
    char iterations[4];
    qToBigEndian<quint32>(1000, iterations);
    container.append(iterations, 4);
    container.append(random(32)); // salt
    container.append(random(12)); // nonce
    container.append(content);
    container.append(random(16)); // tag
    return container;
}
