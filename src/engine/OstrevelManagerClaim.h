#pragma once

#include "engine/OstrevelManager.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <QTimer>

#include <functional>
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
