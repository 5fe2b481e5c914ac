#pragma once

#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <optional>

// A display of the test's own (Xvfb) of the given size, with a window manager when one of those named is installed
// (the positions a real one gives are what the tests are about) and, when asked and installed, a tray host
// (trayer); stopped with the object.
struct ScreenWithWindowManager {
    QProcess server;
    QProcess manager;
    QProcess tray;
    QString display;
    QString managerName;
    bool trayStarted = false;

    explicit ScreenWithWindowManager(const QString& size = QStringLiteral("1280x720"), bool withTray = false) {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                      size + QStringLiteral("x24")});
        if (!server.waitForStarted(10000))
            return;
        QByteArray out;
        for (int i = 0; i < 100 && !out.contains('\n'); ++i) {
            server.waitForReadyRead(100);
            out += server.readAllStandardOutput();
        }
        if (!out.contains('\n'))
            return;
        display = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        for (const char* name : {"openbox", "xfwm4", "evilwm"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
                continue;
            manager.setProcessEnvironment(environment);
            manager.start(QString::fromLatin1(name), {});
            if (manager.waitForStarted(10000)) {
                managerName = QString::fromLatin1(name);
                QTest::qWait(500); // it takes the screen over
            }
            break;
        }
        if (withTray && !QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
            tray.setProcessEnvironment(environment);
            // A panel at the top of the screen, as a desktop's tray area is.
            tray.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("24")});
            trayStarted = tray.waitForStarted(10000);
        }
    }
    ~ScreenWithWindowManager() {
        for (QProcess* process : {&tray, &manager, &server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            process->waitForFinished(5000);
        }
    }

    // The variables that start a child process of the test on this display.
    QMap<QString, QString> childVariables() const {
        return {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                {QStringLiteral("DISPLAY"), display},
                // X libraries keep caches to the end of the process: no leak report from the child.
                {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")}};
    }
};

// Runs xdotool on the display the process is on; true when it ran and exited with 0.
inline bool xdotool(const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    if (output)
        *output = tool.readAllStandardOutput();
    return true;
}

// Where the X server has the window (its client area's top-left on the screen), translated to the root window by
// xwininfo. xdotool's getwindowgeometry adds a reparented window's offset in its frame a second time.
inline std::optional<QPoint> serverPosition(QWidget* window) {
    QProcess tool;
    tool.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    std::optional<int> x;
    std::optional<int> y;
    for (const QString& line : QString::fromLatin1(tool.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString field = line.trimmed();
        if (field.startsWith(QLatin1String("Absolute upper-left X:")))
            x = field.section(QLatin1Char(':'), 1).trimmed().toInt();
        else if (field.startsWith(QLatin1String("Absolute upper-left Y:")))
            y = field.section(QLatin1Char(':'), 1).trimmed().toInt();
    }
    if (!x || !y)
        return std::nullopt;
    return QPoint(*x, *y);
}
