#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QTimer;
class X11IdleTime;

// Tells of the user's input anywhere in the session, from the first source that answers:
//   1. Mutter's idle monitor (a user-active watch, added again after each firing);
//   2. org.freedesktop.ScreenSaver's GetSessionIdleTime, read every 10 s;
//   3. the X11 screen-saver extension, read the same way, only in an X11 session;
//   4. left or right press, mouse move and key press in our own windows.
// A polled source tells of activity when the moment of the last input (now minus the idle time) moves forward.
// userActivity() comes on the GUI thread.
class IdleMonitor : public QObject {
    Q_OBJECT
public:
    enum class Source { none, mutter, screenSaver, x11, inApp };

    static constexpr const char* mutterService = "org.gnome.Mutter.IdleMonitor";
    static constexpr const char* mutterPath = "/org/gnome/Mutter/IdleMonitor/Core";
    static constexpr const char* mutterInterface = "org.gnome.Mutter.IdleMonitor";
    static constexpr const char* screenSaverService = "org.freedesktop.ScreenSaver";
    static constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
    static constexpr const char* screenSaverInterface = "org.freedesktop.ScreenSaver";
    // Seconds between two readings of a polled source.
    static constexpr int pollSeconds = 10;

    static IdleMonitor& shared();
    // Installs the shared monitor (taking it); for tests, before the first shared().
    static void setShared(IdleMonitor* monitor);

    // `x11Display` is the X display to ask ("" = none); by default $DISPLAY when the session is an X11 one.
    explicit IdleMonitor(QDBusConnection sessionBus, std::optional<QString> x11Display = std::nullopt,
                         QObject* parent = nullptr);
    ~IdleMonitor() override;

    // Chooses the source (asynchronously) and starts it. Later calls do nothing.
    void start();
    Source source() const { return m_source; }

    // The display of an X11 session from the environment, or "".
    static QString x11DisplayFromEnvironment();

signals:
    void userActivity();
    // The source was chosen.
    void sourceChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onWatchFired(uint id);

private:
    QCoro::Task<> choose();
    QCoro::Task<bool> tryMutter();
    QCoro::Task<bool> tryScreenSaver();
    bool tryX11();
    void useInApp();
    void startPolling();
    void poll();
    QCoro::Task<> pollScreenSaver();
    QCoro::Task<bool> addWatch();
    // A reading of the idle time (ms) taken now.
    void takeReading(qint64 idleMs);
    void setSource(Source source);

    QDBusConnection m_bus;
    QString m_x11Display;
    bool m_started = false;
    Source m_source = Source::none;
    std::optional<uint> m_watchId;
    QTimer* m_pollTimer = nullptr;
    std::optional<QDateTime> m_lastInput;
    bool m_pollInFlight = false;
    std::unique_ptr<X11IdleTime> m_x11;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
