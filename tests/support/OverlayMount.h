#pragma once

#include "support/MountNamespace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

// An overlay whose layers lie on two file systems: its folders report the overlay's device, the files made through
// it their upper layer's. Mounted by a child body in a mount namespace of its own, at <folder>/merged over
// <folder>/lower, with the upper layer on a tmpfs at <folder>/layers; both are unmounted when the object goes.
class OverlayMount {
public:
    // Names the folder to the child body.
    static constexpr const char* folderVariable = "COBALTWREN_OVERLAY_FOLDER";

    // Runs the child body `test` ("Suite.Name") in a private mount namespace, `folder` (with its "lower") named to it,
    // and expects it to pass; skipped where no namespace or no overlay can be had here.
    static void expectChildPasses(const QString& test, const QString& folder) {
        MountNamespace::expectChildPasses(test, {{QString::fromLatin1(folderVariable), folder}}, 120000,
                                          QStringLiteral("mounting an overlay needs root"), {"overlay refused"});
    }

    // In the child body: the folder named to it.
    static QString childFolder() { return qEnvironmentVariable(folderVariable); }

    // In the child body: mounts the overlay in `folder`; error() tells why not. A mount the kernel refuses says
    // "overlay refused", which refused() reads as a reason to skip.
    explicit OverlayMount(const QString& folder)
        : m_layers(folder + QStringLiteral("/layers"))
        , m_merged(folder + QStringLiteral("/merged")) {
        if (folder.isEmpty()) {
            m_error = QStringLiteral("no folder is named in ") + QString::fromLatin1(folderVariable);
            return;
        }
        QDir().mkpath(m_layers);
        QDir().mkpath(m_merged);
        if (::mount("cobaltwren-test", native(m_layers).constData(), "tmpfs", 0, "size=16m") != 0) {
            m_error = refusal();
            return;
        }
        m_layersMounted = true;
        QDir().mkpath(m_layers + "/upper");
        QDir().mkpath(m_layers + "/work");
        const QByteArray options =
            native("lowerdir=" + folder + "/lower,upperdir=" + m_layers + "/upper,workdir=" + m_layers + "/work");
        if (::mount("overlay", native(m_merged).constData(), "overlay", 0, options.constData()) != 0) {
            m_error = refusal();
            return;
        }
        m_mergedMounted = true;
    }
    ~OverlayMount() {
        if (m_mergedMounted)
            ::umount2(native(m_merged).constData(), MNT_DETACH);
        if (m_layersMounted)
            ::umount2(native(m_layers).constData(), MNT_DETACH);
    }
    OverlayMount(const OverlayMount&) = delete;
    OverlayMount& operator=(const OverlayMount&) = delete;

    // Why the overlay is not mounted, or empty.
    const QString& error() const { return m_error; }
    // The overlay's own folder.
    const QString& merged() const { return m_merged; }

private:
    static QByteArray native(const QString& path) { return QFile::encodeName(path); }
    static QString refusal() {
        return QStringLiteral("overlay refused: ") + QString::fromLocal8Bit(std::strerror(errno));
    }

    QString m_layers;
    QString m_merged;
    QString m_error;
    bool m_layersMounted = false;
    bool m_mergedMounted = false;
};
