#pragma once

#include "engine/OstrevelManager.h"

#include <QSet>
#include <QString>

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
