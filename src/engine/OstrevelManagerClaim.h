#pragma once

#include "engine/OstrevelManager.h"
#include "platform/fs/PathObjects.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

// An operation's hold on an item (or a path): taken by claim(), given back when the operation ends, however it ends.
class OstrevelManager::Claim {
public:
    Claim(QSet<QString>& claims, QString key)
        : m_claims(&claims)
        , m_key(std::move(key)) {
        m_claims->insert(m_key);
    }
    Claim(Claim&& other) noexcept
        : m_claims(std::exchange(other.m_claims, nullptr))
        , m_key(std::move(other.m_key)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
        if (m_claims)
            m_claims->remove(m_key);
    }

private:
    QSet<QString>* m_claims;
    QString m_key;
};

// An operation let in by OstrevelManager::enter(): the item as the list holds it, the objects it acts on, its claim,
// and the busy flag it raised, lowered once it is destroyed (at once, or once the caller has resumed).
class OstrevelManager::Entered {
public:
    Entered(OstrevelManager& engine, Claim claim, ProtectedItem item, PathObjects objects, std::optional<BusyFlag> flag,
            bool lowerLater);
    Entered(Entered&& other) noexcept;
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered();

    static void lowerFlag(OstrevelManager& engine, const QString& id, BusyFlag flag, bool later);

    ProtectedItem item;
    PathObjects objects;
    // The objects were the user's (shown at the act's first sheet, or at the press), or those an automatic lock acts
    // on only while they are where the unlock placed the item: compared again at each of the work's compares.
    bool wasShown = true;
    // Where a locked item was locked, as far as the path still leads there (refuseIfNotWhereLocked()).
    std::optional<LockedPlace> lockedPlace;

private:
    QPointer<OstrevelManager> m_engine;
    Claim m_claim;
    std::optional<BusyFlag> m_flag;
    bool m_lowerLater = false;
};

// Lowers a busy flag from a task of its own once the operation has ended, however it ended: the caller resumes
// first and may still read the flag raised.
class DeferredLowering {
public:
    DeferredLowering(OstrevelManager* engine, std::function<void(OstrevelManager&)> lower)
        : m_engine(engine)
        , m_lower(std::move(lower)) {}
    DeferredLowering(const DeferredLowering&) = delete;
    DeferredLowering& operator=(const DeferredLowering&) = delete;
    ~DeferredLowering() {
        QTimer::singleShot(0, m_engine, [engine = m_engine, lower = std::move(m_lower)] {
            if (engine)
                lower(*engine);
        });
    }

private:
    QPointer<OstrevelManager> m_engine;
    std::function<void(OstrevelManager&)> m_lower;
};

// The folder that holds an item must take new entries for a lock (the placeholder), an unlock or a removal (the
// staged plaintext) and a duplicate (the copy). A folder that cannot (a read-only mount, an immutable folder, no
// rights; the kernel is asked) is refused before anything is written, in words that name no temporary object.
namespace FolderWrites {
// Whether this process may create and remove entries in the folder that holds `itemPath`.
bool canWriteBeside(const QString& itemPath);
// The same of the folder open as `folder` (O_PATH will do).
bool canWriteIn(int folder);
// "“m.txt” cannot be locked: its folder cannot be written.", for `what` = "“m.txt” cannot be locked".
QString refusalText(const QString& what);
// Throws OstrevelError::accessDenied with that text when the folder of `itemPath` cannot be written.
void refuseUnwritable(const QString& itemPath, const QString& what);
// The same of the folder open as `folder`.
void refuseUnwritableIn(int folder, const QString& what);
// `what` for an item: "“m.txt” cannot be " + `done`.
QString cannotBe(const QString& itemName, const QString& done);
// `what` for a removal of protection: "Protection cannot be removed from “m.txt”".
QString cannotRemoveProtection(const QString& itemName);
} // namespace FolderWrites
